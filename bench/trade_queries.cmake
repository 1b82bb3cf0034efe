# platforms: linux
korva_bench(trade_queries_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/trade_queries_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/scripted_peer.cpp
  LIBS q5_trade_api PkgConfig::LZ4
  INCLUDES ${PROJECT_SOURCE_DIR}/tests/support)
