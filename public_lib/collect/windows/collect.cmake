# platforms: linux windows
# The Windows collector and MAC lookup. What needs no Windows
# call builds in both trees and is tested in the Linux suite; the probes over
# the system calls build in the Windows tree only.
add_library(korva_win_collect_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/win_terminal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adapter_walk.cpp)
target_include_directories(korva_win_collect_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(korva_win_collect_core PUBLIC korva_collect_flow lqm_common)
if(WIN32)
  target_link_libraries(korva_win_collect_core PUBLIC ws2_32)
endif()

# Linux fixtures (inet_pton, line ends, log capture) test the Windows logic here.
korva_test(win_collect_logic_test LINUX_ONLY "Linux fixtures"
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/win_terminal_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/adapter_walk_test.cpp
  LIBS korva_win_collect_core)
# The collection's flow over fake probes needs no Linux fixture: both trees run it.
korva_test(win_collect_flow_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/win_collect_flow_test.cpp
  LIBS korva_win_collect_core korva_keys
  DEFINES KORVA_TEST_KEYS_DIR="${PROJECT_SOURCE_DIR}/tests/support/keys"
  LABELS threaded)

if(WIN32)
  add_library(korva_win_collect STATIC ${CMAKE_CURRENT_LIST_DIR}/win_probes.cpp)
  target_link_libraries(korva_win_collect PUBLIC korva_win_collect_core PRIVATE iphlpapi ws2_32)

  add_executable(win_sleeper ${CMAKE_CURRENT_LIST_DIR}/tests/win_sleeper.cpp)
  add_executable(win_marker ${CMAKE_CURRENT_LIST_DIR}/tests/win_marker.cpp)
  set_target_properties(win_sleeper win_marker PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  korva_test(win_probes_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/win_probes_test.cpp
    LIBS korva_win_collect q5_pf_text_file korva_keys
    DEFINES KORVA_TEST_KEYS_DIR="${PROJECT_SOURCE_DIR}/tests/support/keys"
    TIMEOUT 300)
  add_dependencies(win_probes_test win_sleeper win_marker)

  korva_test(win_collect_repeat_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/win_collect_repeat_test.cpp
    LIBS korva_win_collect
    LABELS slow TIMEOUT 3600)

  add_executable(win_facts_print ${CMAKE_CURRENT_LIST_DIR}/tests/win_facts_print.cpp)
  target_link_libraries(win_facts_print PRIVATE korva_win_collect)
  set_target_properties(win_facts_print PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
elseif(KORVA_WINDOWS_BUILD_DIR)
  korva_test(windows_facts_cross_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/win_facts_cross_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/cross_runner.cpp
    LABELS windows TIMEOUT 120)
  target_compile_definitions(windows_facts_cross_test PRIVATE KORVA_WINDOWS_BUILD_DIR="${KORVA_WINDOWS_BUILD_DIR}")
  # korva_cross_tests is made by platform/windows/windows.cmake, a later folder: the call waits for
  # the end of the top one.
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL add_dependencies korva_cross_tests
    windows_facts_cross_test)
endif()
