# platforms: linux
set(_trade_queries_support ${PROJECT_SOURCE_DIR}/tests/support/scripted_peer.cpp)
foreach(_t trade_queries_request_test trade_queries_answer_test)
  korva_test(${_t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_t}.cpp ${_trade_queries_support}
    LIBS q5_trade_api korva_keys PkgConfig::LZ4 LABELS threaded TIMEOUT 300)
  if(TARGET ${_t})
    target_include_directories(${_t} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests/trade_api)
  endif()
endforeach()

korva_test(trade_queries_soak_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/trade_queries_soak_test.cpp ${_trade_queries_support}
  LIBS q5_trade_api korva_keys PkgConfig::LZ4 LABELS threaded slow TIMEOUT 600)
if(TARGET trade_queries_soak_test)
  target_include_directories(trade_queries_soak_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests/trade_api)
endif()
korva_waits(trade_queries_soak_test)
