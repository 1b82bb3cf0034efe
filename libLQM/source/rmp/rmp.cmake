# platforms: linux windows
add_library(lqm_rmp STATIC
  ${CMAKE_CURRENT_LIST_DIR}/flow_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/simple_congestion_ctrl_sender.cpp
  ${CMAKE_CURRENT_LIST_DIR}/simple_congestion_ctrl_recver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rmp_wire.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rmp_decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rmp_encode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rmp_configure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rmp_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rxp_send_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rxp_dual_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rmp_timer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rmp_node.cpp)
target_link_libraries(lqm_rmp PUBLIC lqm_event_engine lqm_utils lqm_common)
target_link_libraries(LQM INTERFACE lqm_rmp)

# The sender's parts: member table, send window, repairers, repair manager.
target_sources(lqm_rmp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/member_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/send_wnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rmp_repairer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repairer_manager.cpp)

# The node of a reliable channel: protocol, members, sending pass, topics.
target_sources(lqm_rmp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/rxp_node.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rxp_node_channels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rxp_node_dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rxp_node_members.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rxp_node_timer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rxp_node_send.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rxp_node_topics.cpp)
# The pieces' shared helpers: source/rmp/*_detail.h.
target_include_directories(lqm_rmp PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)
target_link_libraries(lqm_rmp PUBLIC lqm_data_struct)

# Receiver side: the receive window and the receiver topic.
target_sources(lqm_rmp PRIVATE ${CMAKE_CURRENT_LIST_DIR}/recv_wnd.cpp)
set(_rmp_rx_topic_sources
  ${CMAKE_CURRENT_LIST_DIR}/rmp_rx_topic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rmp_rx_topic_dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rmp_rx_topic_join.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rmp_rx_topic_senders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rmp_rx_topic_ack_nak.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rmp_rx_topic_delivery.cpp)
target_sources(lqm_rmp PRIVATE ${_rmp_rx_topic_sources})
# The message copies have sizes known only at run time; GCC's inline rep movs
# is several times slower than the library's memcpy for 100-byte messages.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/recv_wnd.cpp ${_rmp_rx_topic_sources}
    PROPERTIES COMPILE_OPTIONS "-mstringop-strategy=libcall")
endif()
