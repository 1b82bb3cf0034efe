add_library(lqm_rmp STATIC ${CMAKE_CURRENT_LIST_DIR}/flow_controller.cpp)
target_link_libraries(lqm_rmp PUBLIC lqm_headers)
target_link_libraries(LQM INTERFACE lqm_rmp)
