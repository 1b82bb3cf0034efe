set(_trade_api_support ${PROJECT_SOURCE_DIR}/tests/support/scripted_peer.cpp)
korva_test(trade_api_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/trade_api_session_test.cpp ${_trade_api_support}
  LIBS q5_trade_api LABELS threaded TIMEOUT 300)
if(TARGET trade_api_session_test)
  target_include_directories(trade_api_session_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()
