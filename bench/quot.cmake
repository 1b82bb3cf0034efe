# platforms: linux
korva_bench(quot_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/quot_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/alloc_counter.cpp
  LIBS q5_quot_native)
korva_bench(quot_api_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/quot_api_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/alloc_counter.cpp LIBS q5_quot_api)
korva_bench(quot_latency_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/quot_latency_bench.cpp LIBS q5_quot_api)
