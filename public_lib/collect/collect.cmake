add_library(korva_collect STATIC
  ${CMAKE_CURRENT_LIST_DIR}/korva_collect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lterminal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common.cpp)
target_include_directories(korva_collect PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(korva_collect PUBLIC korva_encryp PRIVATE korva_keys)

korva_test(collect_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/probe_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/collector_test.cpp
  LIBS korva_collect korva_keys
  DEFINES KORVA_TEST_KEYS_DIR="${PROJECT_SOURCE_DIR}/tests/support/keys")
