# platforms: linux windows
add_library(lqm_utils STATIC
  ${CMAKE_CURRENT_LIST_DIR}/addr_utils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/udp_socket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mudp_socket.cpp)
# Windows has its body of sys_utils in platform/windows.
if(NOT WIN32)
  target_sources(lqm_utils PRIVATE ${CMAKE_CURRENT_LIST_DIR}/sys_utils.cpp)
endif()
target_link_libraries(lqm_utils PUBLIC lqm_common)
target_link_libraries(LQM INTERFACE lqm_utils)
