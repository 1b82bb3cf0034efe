# platforms: linux windows
korva_test(rxp_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rxp_e2e_test.cpp LIBS ZUB LQM LABELS threaded TIMEOUT 300)
korva_test(rxp_rmp_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rxp_rmp_e2e_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/netns_fixture.cpp LIBS ZUB LQM LABELS threaded TIMEOUT 300
  LINUX_ONLY "multicast in a network namespace of its own (fork, unshare)")
# Windows leaves out the rmp case: it needs a network namespace.
set(_rxp_netns ${PROJECT_SOURCE_DIR}/tests/support/netns_fixture.cpp)
if(WIN32)
  set(_rxp_netns "")
endif()
korva_test(rxp_channel_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rxp_channel_test.cpp ${_rxp_netns}
  LIBS ZUB LQM LABELS threaded TIMEOUT 300)
korva_test(rxp_churn_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rxp_churn_test.cpp LIBS ZUB LQM LABELS slow TIMEOUT 600)
korva_waits(rxp_churn_test)
korva_test(rxp_recv_node_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rxp_recv_node_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/rmp_frames.cpp ${PROJECT_SOURCE_DIR}/tests/support/rmp_scripted_sender.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/netns_fixture.cpp LIBS lqm_rmp TIMEOUT 120
  LINUX_ONLY "a multicast receiving node, whose group is joined in a network namespace of its own (fork, unshare)")
