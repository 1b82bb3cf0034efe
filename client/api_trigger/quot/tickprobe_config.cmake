# platforms: linux
# tickprobe's configuration readers, apart so the tests and the fuzzer take them too.
add_library(tickprobe_config STATIC ${CMAKE_CURRENT_LIST_DIR}/ReadConfigFile.cpp)
target_include_directories(tickprobe_config PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tickprobe_config PUBLIC probe_common)

korva_test(tickprobe_config_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/config_test.cpp
  INCLUDES ${PROJECT_SOURCE_DIR}/client/api_trigger/common/tests
  LIBS tickprobe_config)

# The Spi over the public quote header alone; its test drives it with a fake Api.
add_library(tickprobe_spi STATIC ${CMAKE_CURRENT_LIST_DIR}/CQ5FtdcQuotSpiImp.cpp)
target_link_libraries(tickprobe_spi PUBLIC tickprobe_config q5_quot_public)

korva_test(tickprobe_spi_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/spi_test.cpp
  INCLUDES ${PROJECT_SOURCE_DIR}/client/api_trigger/common/tests
  LIBS tickprobe_spi
  LABELS threaded)

# The program links the quote library through its public header only.
if(TARGET q5_quot_korva_api)
  add_executable(tickprobe ${CMAKE_CURRENT_LIST_DIR}/Main.cpp)
  target_link_libraries(tickprobe PRIVATE tickprobe_spi q5_quot_korva_api)
  set_target_properties(tickprobe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endif()
