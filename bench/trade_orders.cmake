# platforms: linux
korva_bench(trade_orders_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/trade_orders_bench.cpp LIBS q5_trade_api
  INCLUDES ${PROJECT_SOURCE_DIR}/tests/support)
