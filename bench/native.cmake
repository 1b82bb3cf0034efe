# platforms: linux
korva_bench(native_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/native_bench.cpp LIBS q5_trader_native)
korva_bench(native_answers_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/native_answers_bench.cpp LIBS q5_trader_native PkgConfig::LZ4)
