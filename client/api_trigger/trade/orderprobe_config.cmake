# orderprobe's configuration readers over the public trade records.
add_library(orderprobe_config STATIC ${CMAKE_CURRENT_LIST_DIR}/ReadConfigFile.cpp)
target_include_directories(orderprobe_config PUBLIC ${CMAKE_CURRENT_LIST_DIR}
  ${PROJECT_SOURCE_DIR}/client/api/trade/include)
target_link_libraries(orderprobe_config PUBLIC probe_common)

korva_test(orderprobe_config_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/config_test.cpp
  INCLUDES ${PROJECT_SOURCE_DIR}/client/api_trigger/common/tests
  LIBS orderprobe_config)
