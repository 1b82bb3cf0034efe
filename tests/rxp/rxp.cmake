korva_test(rxp_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rxp_e2e_test.cpp LIBS ZUB LQM LABELS threaded)
