# tickprobe's configuration readers, apart so the tests and the fuzzer take them too.
add_library(tickprobe_config STATIC ${CMAKE_CURRENT_LIST_DIR}/ReadConfigFile.cpp)
target_include_directories(tickprobe_config PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tickprobe_config PUBLIC probe_common)

korva_test(tickprobe_config_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/config_test.cpp
  INCLUDES ${PROJECT_SOURCE_DIR}/client/api_trigger/common/tests
  LIBS tickprobe_config)
