korva_test(flow_controller_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/flow_controller_test.cpp LIBS lqm_rmp)
