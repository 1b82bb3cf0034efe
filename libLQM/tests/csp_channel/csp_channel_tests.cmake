korva_test(csp_address_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/csp_address_test.cpp LIBS lqm_csp_channel)
