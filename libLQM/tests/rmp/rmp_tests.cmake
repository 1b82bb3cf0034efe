# platforms: linux windows
set(_rmp_frames ${PROJECT_SOURCE_DIR}/tests/support/rmp_frames.cpp)
set(_netns ${PROJECT_SOURCE_DIR}/tests/support/netns_fixture.cpp)
korva_test(flow_controller_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/flow_controller_test.cpp LIBS lqm_rmp)
korva_test(rmp_wire_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rmp_wire_test.cpp ${_rmp_frames} LIBS lqm_rmp)
korva_test(rmp_congestion_ctrl_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/congestion_ctrl_test.cpp LIBS lqm_rmp)
korva_test(rmp_configure_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rmp_configure_test.cpp LIBS lqm_rmp)
korva_test(rmp_node_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rmp_node_test.cpp ${_rmp_frames}
  ${PROJECT_SOURCE_DIR}/tests/support/alloc_counter.cpp ${PROJECT_SOURCE_DIR}/tests/support/recv_fault.cpp
  LIBS lqm_rmp ${CMAKE_DL_LIBS})
korva_test(rmp_netns_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rmp_netns_test.cpp ${_netns} LIBS lqm_rmp
  LINUX_ONLY "multicast sockets in a network namespace of its own (fork, unshare)")
korva_test(flow_controller_threaded_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/flow_controller_threaded_test.cpp
  LIBS lqm_rmp LABELS threaded)

# The sender's parts.
korva_test(rmp_member_manager_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/member_manager_test.cpp ${_rmp_frames} LIBS lqm_rmp)
korva_test(rmp_send_wnd_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/send_wnd_test.cpp ${_rmp_frames} LIBS lqm_rmp)
korva_test(rmp_repairer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rmp_repairer_test.cpp ${_rmp_frames} LIBS lqm_rmp)
korva_test(rmp_repairer_manager_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/repairer_manager_test.cpp ${_rmp_frames}
  LIBS lqm_rmp)
korva_test(rmp_repair_threaded_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/repair_threaded_test.cpp ${_rmp_frames}
  LIBS lqm_rmp LABELS threaded)
korva_test(rxp_node_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rxp_node_test.cpp ${_rmp_frames}
  ${PROJECT_SOURCE_DIR}/tests/support/rmp_scripted_receiver.cpp LIBS lqm_rmp)

# Receiver side.
korva_test(recv_wnd_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/recv_wnd_test.cpp ${_rmp_frames} LIBS lqm_rmp)
set(_rmp_scripted_sender ${PROJECT_SOURCE_DIR}/tests/support/rmp_frames.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/rmp_scripted_sender.cpp)
korva_test(rmp_rx_topic_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rmp_rx_topic_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rmp_rx_topic_rules_test.cpp ${_rmp_scripted_sender}
  LIBS lqm_rmp)
korva_test(rmp_rx_topic_soak_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rmp_rx_topic_soak_test.cpp ${_rmp_scripted_sender}
  LIBS lqm_rmp LABELS slow TIMEOUT 600)
korva_waits(rmp_rx_topic_soak_test)
korva_test(rmp_rx_topic_threaded_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rmp_rx_topic_threaded_test.cpp
  ${_rmp_scripted_sender} LIBS lqm_rmp LABELS threaded)
