# platforms: linux windows
korva_test(csp_address_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/csp_address_test.cpp LIBS lqm_csp_channel)
korva_test(csp_channel_open_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/csp_channel_open_test.cpp
  LIBS lqm_csp_channel LABELS threaded TIMEOUT 60)
korva_test(csp_channel_traffic_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/csp_channel_traffic_test.cpp
  LIBS lqm_csp_channel LABELS threaded TIMEOUT 180)
# Steps handed to the engine thread: a held engine's 50 ms bounds and a stopped engine's 30 s one.
korva_test(engine_call_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_call_test.cpp
  LIBS lqm_csp_channel LABELS threaded TIMEOUT 60)
korva_test(csp_channel_send_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/csp_channel_send_test.cpp
  LIBS lqm_csp_channel ${CMAKE_DL_LIBS} LABELS threaded TIMEOUT 60
  LINUX_ONLY "replaces the system's send calls through the dynamic linker")
# The ump cases run in a network namespace (fork, unshare), so Windows builds the
# udp ones only; windows_rmp_group_test runs ump under Wine in a namespace.
set(_csp_netns ${PROJECT_SOURCE_DIR}/tests/support/netns_fixture.cpp)
if(WIN32)
  set(_csp_netns "")
endif()
korva_test(csp_datagram_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/csp_datagram_test.cpp ${_csp_netns}
  ${PROJECT_SOURCE_DIR}/tests/support/recv_fault.cpp LIBS lqm_csp_channel ${CMAKE_DL_LIBS} LABELS threaded TIMEOUT 60)
