# platforms: linux
# orderprobe's configuration readers over the public trade records.
add_library(orderprobe_config STATIC ${CMAKE_CURRENT_LIST_DIR}/ReadConfigFile.cpp)
target_include_directories(orderprobe_config PUBLIC ${CMAKE_CURRENT_LIST_DIR}
  ${PROJECT_SOURCE_DIR}/client/api/trade/include)
target_link_libraries(orderprobe_config PUBLIC probe_common)

korva_test(orderprobe_config_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/config_test.cpp
  INCLUDES ${PROJECT_SOURCE_DIR}/client/api_trigger/common/tests
  LIBS orderprobe_config)

# The Spi and the request tests over the public trade header alone; its tests
# drive it with a fake Api.
add_library(orderprobe_spi STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CQ5FtdcTraderSpiTmp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/contract_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/performance_tests.cpp)
target_link_libraries(orderprobe_spi PUBLIC orderprobe_config)

korva_test(orderprobe_spi_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/spi_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/contract_test.cpp
  INCLUDES ${PROJECT_SOURCE_DIR}/client/api_trigger/common/tests
  LIBS orderprobe_spi
  LABELS threaded)

# The program links the trade library through its public header only.
if(TARGET q5_korva_api)
  add_executable(orderprobe ${CMAKE_CURRENT_LIST_DIR}/Main.cpp)
  target_link_libraries(orderprobe PRIVATE orderprobe_spi q5_korva_api)
  set_target_properties(orderprobe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endif()
