# platforms: linux
korva_bench(zub_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/zub_bench.cpp LIBS zub_engine Boost::headers BASELINES Boost)
