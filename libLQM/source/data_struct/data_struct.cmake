# platforms: linux windows
add_library(lqm_data_struct STATIC
  ${CMAKE_CURRENT_LIST_DIR}/itc_ntf_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/itc_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/itc_channel_de.cpp
  ${CMAKE_CURRENT_LIST_DIR}/itc_mgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/itc_reader.cpp)
target_link_libraries(lqm_data_struct PUBLIC lqm_memory lqm_common)
target_link_libraries(LQM INTERFACE lqm_data_struct)
