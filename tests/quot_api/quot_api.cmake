# platforms: linux
set(_quot_api_support ${PROJECT_SOURCE_DIR}/tests/support/scripted_peer.cpp)
korva_test(quot_api_requests_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quot_api_requests_test.cpp ${_quot_api_support}
  LIBS q5_quot_api INCLUDES ${CMAKE_CURRENT_LIST_DIR} LABELS threaded TIMEOUT 240)
korva_test(quot_api_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quot_api_e2e_test.cpp ${_quot_api_support}
  LIBS q5_quot_api INCLUDES ${CMAKE_CURRENT_LIST_DIR} LABELS threaded TIMEOUT 300)
korva_test(quot_api_slow_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quot_api_slow_test.cpp ${_quot_api_support}
  LIBS q5_quot_api INCLUDES ${CMAKE_CURRENT_LIST_DIR} LABELS threaded slow TIMEOUT 600)
korva_waits(quot_api_slow_test)
