# platforms: linux windows
add_library(zub_channel STATIC
  ${CMAKE_CURRENT_LIST_DIR}/csp_channe_zub.cpp
  ${CMAKE_CURRENT_LIST_DIR}/csp_channel_api.cpp)
target_link_libraries(zub_channel PUBLIC zub_pkg_core lqm_csp_channel lqm_data_struct lqm_utils lqm_common)
target_link_libraries(ZUB INTERFACE zub_channel)
