add_library(lqm_csp_channel STATIC
  ${CMAKE_CURRENT_LIST_DIR}/csp_address.cpp)
target_link_libraries(lqm_csp_channel PUBLIC lqm_common)
target_link_libraries(LQM INTERFACE lqm_csp_channel)
