# platforms: linux
korva_bench(log_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_bench.cpp LIBS lqm_common spdlog::spdlog BASELINES spdlog)
