# platforms: linux windows
add_library(lqm_csp_channel STATIC
  ${CMAKE_CURRENT_LIST_DIR}/csp_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/csp_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/csp_channel_open.cpp
  ${CMAKE_CURRENT_LIST_DIR}/csp_channel_datagram.cpp
  ${CMAKE_CURRENT_LIST_DIR}/csp_channel_tcp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/csp_channel_outputs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/csp_channel_recv.cpp
  ${CMAKE_CURRENT_LIST_DIR}/csp_channel_send.cpp)
# The TCP connect is the platform's: Windows builds its own from platform/windows.
if(NOT WIN32)
  target_sources(lqm_csp_channel PRIVATE ${CMAKE_CURRENT_LIST_DIR}/csp_channel_tcp_client.cpp)
endif()
target_sources(lqm_csp_channel PRIVATE ${CMAKE_CURRENT_LIST_DIR}/rmp_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_call.cpp
  ${CMAKE_CURRENT_LIST_DIR}/csp_channel_reliable.cpp)
target_link_libraries(lqm_csp_channel PUBLIC lqm_event_engine lqm_data_struct lqm_utils lqm_rmp lqm_memory lqm_common)
target_link_libraries(LQM INTERFACE lqm_csp_channel)
