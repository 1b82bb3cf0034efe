korva_test(lqm_log_default_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_default_test.cpp LIBS LQM)
