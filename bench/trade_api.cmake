# platforms: linux
korva_bench(trade_api_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/trade_api_bench.cpp LIBS q5_trade_api)
