# platforms: linux
# What both test programs share: the output functions, the latency statistics
# and the configuration reading core.
add_library(probe_common STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Common_Test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_accounts.cpp)
target_include_directories(probe_common PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(probe_common PUBLIC nlohmann_json::nlohmann_json Threads::Threads)

korva_test(probe_common_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/output_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/etm_static_test.cpp
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}/tests
  LIBS probe_common
  LABELS threaded)
