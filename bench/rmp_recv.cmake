# platforms: linux
korva_bench(rmp_recv_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/rmp_recv_bench.cpp LIBS lqm_rmp)
