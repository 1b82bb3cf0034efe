# platforms: linux windows
korva_test(lqm_sys_utils_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sys_utils_test.cpp LIBS LQM LABELS threaded
  LINUX_ONLY "fcntl descriptor flags and sched/pthread affinity; win_shims_test covers the Windows bodies")
korva_test(lqm_addr_utils_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/addr_utils_test.cpp LIBS LQM)
korva_test(lqm_udp_socket_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/udp_socket_test.cpp LIBS LQM)
korva_test(lqm_mudp_socket_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mudp_socket_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/netns_fixture.cpp LIBS LQM
  LINUX_ONLY "multicast in a network namespace of its own (fork, unshare)")
