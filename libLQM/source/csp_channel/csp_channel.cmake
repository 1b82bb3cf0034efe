add_library(lqm_csp_channel STATIC
  ${CMAKE_CURRENT_LIST_DIR}/csp_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/csp_channel.cpp)
target_link_libraries(lqm_csp_channel PUBLIC lqm_event_engine lqm_data_struct lqm_utils lqm_rmp lqm_memory lqm_common)
target_link_libraries(LQM INTERFACE lqm_csp_channel)
