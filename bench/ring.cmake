# platforms: linux
korva_bench(ring_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ring_bench.cpp LIBS lqm_data_struct Boost::headers
  BASELINES Boost)
