# platforms: linux
korva_bench(rxp_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/rxp_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/netns_fixture.cpp LIBS ZUB LQM ${CMAKE_DL_LIBS}
  INCLUDES ${PROJECT_SOURCE_DIR}/tests/rxp)
