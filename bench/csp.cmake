# platforms: linux
korva_bench(csp_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/csp_bench.cpp LIBS lqm_csp_channel)
