# platforms: linux
korva_test(quot_native_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quot_native_unit_test.cpp
  LIBS q5_quot_native INCLUDES ${PROJECT_SOURCE_DIR}/tests/quot_native)
