korva_test(csp_address_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/csp_address_test.cpp LIBS lqm_csp_channel)
korva_test(csp_channel_open_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/csp_channel_open_test.cpp
  LIBS lqm_csp_channel LABELS threaded TIMEOUT 60)
korva_test(csp_channel_traffic_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/csp_channel_traffic_test.cpp
  LIBS lqm_csp_channel LABELS threaded TIMEOUT 180)
korva_test(csp_channel_send_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/csp_channel_send_test.cpp
  LIBS lqm_csp_channel ${CMAKE_DL_LIBS} LABELS threaded TIMEOUT 60
  LINUX_ONLY "replaces the system's send calls through the dynamic linker")
korva_test(csp_datagram_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/csp_datagram_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/netns_fixture.cpp LIBS lqm_csp_channel LABELS threaded TIMEOUT 60
  LINUX_ONLY "multicast runs in a network namespace")
