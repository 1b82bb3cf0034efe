# platforms: linux
korva_test(quot_api_agent_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quot_api_agent_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/alloc_counter.cpp
  LIBS q5_quot_api INCLUDES ${PROJECT_SOURCE_DIR}/tests/quot_api)
