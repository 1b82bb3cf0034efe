# platforms: linux
korva_bench(rmp_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/rmp_bench.cpp LIBS lqm_rmp)
korva_bench(rmp_send_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/rmp_send_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/netns_fixture.cpp LIBS lqm_rmp)
korva_bench(rmp_sender_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/rmp_sender_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/rmp_frames.cpp LIBS lqm_rmp INCLUDES ${PROJECT_SOURCE_DIR}/libLQM/tests/rmp)
