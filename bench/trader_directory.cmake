# platforms: linux
korva_bench(trader_directory_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/trader_directory_bench.cpp LIBS q5_trade_api)
