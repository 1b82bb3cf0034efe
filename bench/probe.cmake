# platforms: linux
korva_bench(probe_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/probe_bench.cpp LIBS probe_common)
