set(_quot_support ${PROJECT_SOURCE_DIR}/tests/support/scripted_peer.cpp)
korva_test(quot_native_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quot_native_unit_test.cpp
  LIBS q5_quot_native INCLUDES ${CMAKE_CURRENT_LIST_DIR})
korva_test(quot_native_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quot_native_e2e_test.cpp ${_quot_support}
  LIBS q5_quot_native INCLUDES ${CMAKE_CURRENT_LIST_DIR} LABELS threaded TIMEOUT 240)
korva_test(quot_native_slow_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quot_native_slow_test.cpp ${_quot_support}
  LIBS q5_quot_native INCLUDES ${CMAKE_CURRENT_LIST_DIR} LABELS threaded slow TIMEOUT 600)
korva_test(quote_front_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/quote_front_test.cpp ${_quot_support} LIBS zub_engine)
