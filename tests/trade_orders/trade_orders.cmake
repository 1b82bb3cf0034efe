# platforms: linux
set(_trade_orders_support ${PROJECT_SOURCE_DIR}/tests/support/scripted_peer.cpp)
foreach(_t order_requests_test order_answers_test order_udp_test)
  korva_test(${_t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_t}.cpp ${_trade_orders_support}
    LIBS q5_trade_api korva_keys LABELS threaded TIMEOUT 300)
  if(TARGET ${_t})
    target_include_directories(${_t} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests/trade_api)
  endif()
endforeach()

korva_test(order_soak_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/order_soak_test.cpp ${_trade_orders_support}
  LIBS q5_trade_api korva_keys LABELS threaded slow TIMEOUT 600)
if(TARGET order_soak_test)
  target_include_directories(order_soak_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests/trade_api)
endif()
korva_waits(order_soak_test)
