# platforms: linux windows
# The collection flow both collector bodies share (and g_errMsg, the trimming helpers).
add_library(korva_collect_flow STATIC
  ${CMAKE_CURRENT_LIST_DIR}/collect_flow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common.cpp)
target_include_directories(korva_collect_flow PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(korva_collect_flow PUBLIC korva_encryp PRIVATE korva_keys)

if(NOT WIN32)
  add_library(korva_collect STATIC
    ${CMAKE_CURRENT_LIST_DIR}/korva_collect.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lterminal.cpp)
  target_include_directories(korva_collect PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(korva_collect PUBLIC korva_collect_flow korva_encryp PRIVATE korva_keys)

  korva_test(collect_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/probe_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/collector_test.cpp
    LIBS korva_collect korva_keys
    DEFINES KORVA_TEST_KEYS_DIR="${PROJECT_SOURCE_DIR}/tests/support/keys"
    LABELS threaded)
endif()
