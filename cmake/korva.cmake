# Shared build helpers. Each component folder includes every *.cmake fragment
# below it (sorted by path), so a new piece adds a fragment of its own that
# names its files relative to CMAKE_CURRENT_LIST_DIR.

# What the ThreadSanitizer run and the fuzz run build.
add_custom_target(korva_threaded_tests)
add_custom_target(korva_fuzzers)

# Fragments are found by a glob so that a new piece needs no edit of a shared
# list (branches add fragments side by side without touching one file);
# sources never are: every fragment names its files. A build folder inside
# the tree holds generated *.cmake files, which are not fragments.
# A fragment's first line names the trees that take it:
#   # platforms: linux windows     (or linux, or windows, alone)
# A fragment without that line fails configure.
macro(korva_include_fragments)
  file(GLOB_RECURSE _korva_frags CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(FILTER _korva_frags EXCLUDE REGEX "/CMakeFiles/|/(cmake_install|CTestTestfile)\\.cmake$")
  list(SORT _korva_frags)
  if(WIN32)
    set(_korva_platform windows)
  else()
    set(_korva_platform linux)
  endif()
  foreach(_f IN LISTS _korva_frags)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${_f}" _korva_in_build)
    if(NOT _korva_in_build OR PROJECT_BINARY_DIR STREQUAL PROJECT_SOURCE_DIR)
      file(STRINGS ${_f} _korva_platforms LIMIT_COUNT 1)
      if(NOT _korva_platforms MATCHES "^# platforms:(( linux| windows)+)$")
        message(FATAL_ERROR "${_f}: the first line of a fragment must name its trees, "
          "as \"# platforms: linux windows\", \"# platforms: linux\" or \"# platforms: windows\"")
      endif()
      if("${CMAKE_MATCH_1} " MATCHES " ${_korva_platform} ")
        include(${_f})
      endif()
    endif()
  endforeach()
endmacro()

# Support sources that many test programs list are compiled once, each into a
# static library of its own that those programs link (a change to a header
# below them recompiled some seventy copies): <file stem>|<libraries whose
# headers it includes>. Their code reads no definition of the programs.
set(_korva_shared_support
  "scripted_peer|lqm_utils"
  "rmp_frames|lqm_headers"
  "netns_fixture|"
  "rmp_scripted_sender|lqm_common"
  "rmp_soak|lqm_rmp")

# _korva_test_code(<target>): the test code's own optimisation (KORVA_TEST_OPT),
# in trees whose build type optimises. A later -O overrides the build type's.
function(_korva_test_code target)
  if(KORVA_TEST_OPT AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    target_compile_options(${target} PRIVATE ${KORVA_TEST_OPT})
  endif()
endfunction()

# _korva_support_libraries(<sources var> <libraries var>): moves the shared
# support sources out of the list into libraries, made at first use.
function(_korva_support_libraries sources_var libs_var)
  set(_kept "")
  set(_libs "")
  foreach(_src IN LISTS ${sources_var})
    set(_lib "")
    foreach(_entry IN LISTS _korva_shared_support)
      string(REPLACE "|" ";" _entry "${_entry}")
      list(GET _entry 0 _stem)
      if(_src STREQUAL "${PROJECT_SOURCE_DIR}/tests/support/${_stem}.cpp")
        set(_lib korva_support_${_stem})
        if(NOT TARGET ${_lib})
          add_library(${_lib} STATIC ${_src})
          target_include_directories(${_lib} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
          list(SUBLIST _entry 1 -1 _deps)
          target_link_libraries(${_lib} PRIVATE ${_deps} Threads::Threads)
          _korva_test_code(${_lib})
        endif()
      endif()
    endforeach()
    if(_lib)
      list(APPEND _libs ${_lib})
    else()
      list(APPEND _kept ${_src})
    endif()
  endforeach()
  set(${sources_var} ${_kept} PARENT_SCOPE)
  set(${libs_var} ${_libs} PARENT_SCOPE)
endfunction()

# The one definition behind korva_test, korva_bench and korva_fuzz.
#   SOURCES <src...>     the program's files
#   LIBS <lib...>        linked privately
#   INCLUDES <dir...>    extra include folders (tests/support is always there)
#   DEFINES <def...>     compile definitions
#   LABELS <label...>    test only: CTest labels
#   TIMEOUT <s>          test only, default 120
#   CASES <case...>      test only: each gtest case (its TEST name, or name/index
#                        of a parameterised one) a CTest entry
#                        <name>.<case> of its own, so ctest -j overlaps cases that
#                        mostly wait; <name> runs the cases not listed
#   CORPUS <dir>         fuzzer only: the seed corpus scripts/fuzz passes
#                        (<layer>/fuzz/corpus/<name>)
#   BASELINES <pkg...>   benchmark only: packages of the comparison baseline
function(_korva_program kind name)
  cmake_parse_arguments(P "" "TIMEOUT;CORPUS" "SOURCES;LIBS;INCLUDES;DEFINES;LABELS;BASELINES;CASES" ${ARGN})
  if(P_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "korva_${kind}(${name}): unknown arguments ${P_UNPARSED_ARGUMENTS}")
  endif()
  set(_only_tests LABELS TIMEOUT CASES)
  set(_only_bench BASELINES)
  set(_only_fuzz CORPUS)
  foreach(_k tests bench fuzz)
    if(NOT kind STREQUAL _k)
      foreach(_opt IN LISTS _only_${_k})
        if(DEFINED P_${_opt})
          message(FATAL_ERROR "korva_${kind}(${name}): ${_opt} is not an option here")
        endif()
      endforeach()
    endif()
  endforeach()
  # Every benchmark is built against its baseline, or not at all: a figure
  # without its baseline in the same run means nothing.
  foreach(_pkg IN LISTS P_BASELINES)
    find_package(${_pkg} QUIET)
    if(NOT ${_pkg}_FOUND)
      message(STATUS "korva: ${name} left out, its baseline ${_pkg} is missing (scripts/setup installs it)")
      return()
    endif()
  endforeach()

  _korva_support_libraries(P_SOURCES _support)
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${_support} ${P_LIBS} Threads::Threads)
  target_include_directories(${name} PRIVATE ${P_INCLUDES} ${PROJECT_SOURCE_DIR}/tests/support)
  if(P_DEFINES)
    target_compile_definitions(${name} PRIVATE ${P_DEFINES})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${kind})

  if(kind STREQUAL "tests")
    if(NOT TARGET korva_gtest_main)
      add_library(korva_gtest_main STATIC ${PROJECT_SOURCE_DIR}/tests/support/gtest_skip_main.cpp)
      target_link_libraries(korva_gtest_main PUBLIC GTest::gtest)
      _korva_test_code(korva_gtest_main)
      # gtest's headers take some 3 of a small test file's 4 seconds of
      # compiling: parsed once a tree, the test programs reuse that.
      # Its files compile as the programs' do (-fPIE, not a library's -fPIC):
      # else the compiler turns the shared header down.
      if(KORVA_TEST_PCH)
        if(NOT WIN32)
          set_target_properties(korva_gtest_main PROPERTIES POSITION_INDEPENDENT_CODE OFF)
          target_compile_options(korva_gtest_main PRIVATE -fPIE)
        endif()
        target_precompile_headers(korva_gtest_main PRIVATE <gtest/gtest.h>)
      endif()
    endif()
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock korva_gtest_main)
    _korva_test_code(${name})
    if(KORVA_TEST_PCH)
      target_precompile_headers(${name} REUSE_FROM korva_gtest_main)
    endif()
    # Each test runs in a scratch folder of its own, so the log files the
    # programs write land in the build tree, never beside the sources.
    if(NOT P_TIMEOUT)
      set(P_TIMEOUT 120)
    endif()
    # The listed cases, then the entry of the rest (a case not listed still
    # runs there).
    set(_entries "")
    set(_rest "")
    foreach(_case IN LISTS P_CASES)
      # A parameterised case is named with its index: case/0.
      if(NOT _case MATCHES "^[A-Za-z0-9_]+(/[0-9]+)?$")
        message(FATAL_ERROR "korva_test(${name}): bad case ${_case}")
      endif()
      string(REPLACE "/" "_" _entry "${_case}")
      list(APPEND _entries "${name}.${_entry}|--gtest_filter=*.${_case}")
      string(APPEND _rest ":*.${_case}")
    endforeach()
    if(_rest)
      string(SUBSTRING "${_rest}" 1 -1 _rest)
      list(APPEND _entries "${name}|--gtest_filter=-${_rest}")
    else()
      list(APPEND _entries "${name}|")
    endif()
    foreach(_e IN LISTS _entries)
      string(REPLACE "|" ";" _e "${_e}")
      list(GET _e 0 _test)
      list(GET _e 1 _args)
      set(_work ${PROJECT_BINARY_DIR}/test-work/${_test})
      file(MAKE_DIRECTORY ${_work})
      add_test(NAME ${_test} COMMAND ${name} ${_args} WORKING_DIRECTORY ${_work})
      # A skipped case would exit 0 and count as passed; gtest_skip_main.cpp
      # exits 77 instead. (A skip pattern on the output would hide a failure
      # in the same program.)
      # Two CTest slots each (run_tests doubles -j): korva_waits gives the
      # entries that mostly sleep one.
      set_tests_properties(${_test} PROPERTIES TIMEOUT ${P_TIMEOUT} SKIP_RETURN_CODE 77 PROCESSORS 2)
      if(P_LABELS)
        set_tests_properties(${_test} PROPERTIES LABELS "${P_LABELS}")
      endif()
    endforeach()
    # Registered but not built where KORVA_SLOW_TESTS is off: such a tree
    # runs ctest -LE slow.
    set(_built TRUE)
    if(NOT KORVA_SLOW_TESTS AND "slow" IN_LIST P_LABELS)
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
      set(_built FALSE)
    endif()
    # The ThreadSanitizer run builds only what it runs.
    if(_built AND "threaded" IN_LIST P_LABELS)
      add_dependencies(korva_threaded_tests ${name})
    endif()
  elseif(kind STREQUAL "bench")
    target_link_libraries(${name} PRIVATE benchmark::benchmark)
  elseif(kind STREQUAL "fuzz")
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    if(P_CORPUS)
      file(WRITE ${PROJECT_BINARY_DIR}/fuzz/${name}.corpus "${P_CORPUS}\n")
    endif()
    add_dependencies(korva_fuzzers ${name})
  endif()
endfunction()

# korva_test(<name> SOURCES <src...> [LIBS ...] [INCLUDES ...] [DEFINES ...] [LABELS ...] [TIMEOUT <s>]
#            [CASES <case...>]
#            [LINUX_ONLY <reason>])
# Labels: "threaded" also runs under ThreadSanitizer in CI; "slow" is left out of quick runs.
# LINUX_ONLY keeps a test that needs a Linux facility out of the Windows tree, with its reason.
function(korva_test name)
  cmake_parse_arguments(L "" "LINUX_ONLY" "" ${ARGN})
  if(WIN32 AND L_LINUX_ONLY)
    message(STATUS "korva: ${name} is Linux only: ${L_LINUX_ONLY}")
    return()
  endif()
  if(KORVA_BUILD_TESTS)
    _korva_program(tests ${name} ${L_UNPARSED_ARGUMENTS})
  endif()
endfunction()

# korva_waits(<test entry...>)
# Entries that spend most of their time waiting on deadlines (a link kept for
# minutes, a silence timed out) take one slot, so two of them run beside a
# busy one on the same core count.
function(korva_waits)
  foreach(_t IN LISTS ARGN)
    if(TEST ${_t})
      set_tests_properties(${_t} PROPERTIES PROCESSORS 1)
    endif()
  endforeach()
endfunction()

# korva_bench(<name> SOURCES <src...> [LIBS ...] [INCLUDES ...] [DEFINES ...] [BASELINES <pkg...>])
function(korva_bench name)
  if(KORVA_BUILD_BENCH)
    _korva_program(bench ${name} ${ARGN})
  endif()
endfunction()

# korva_fuzz(<name> SOURCES <src...> [LIBS ...] [INCLUDES ...] [DEFINES ...] [CORPUS <dir>])
# Built only with -DKORVA_FUZZ=ON under clang; scripts/fuzz runs each for a bounded time.
function(korva_fuzz name)
  if(KORVA_FUZZ)
    _korva_program(fuzz ${name} ${ARGN})
  endif()
endfunction()

# korva_install_pkg_config(<library> <description> <component> [<include subfolder>])
# Installs <library>.pc beside the CMake package config. Its prefix is found from the file's own
# place (${pcfiledir}), so the tree works wherever it is installed or unpacked. Its Cflags name the
# include folder, or its subfolder that holds the library's headers.
function(korva_install_pkg_config lib description component)
  set(PC_INCLUDE_SUBDIR "")
  if(ARGC GREATER 3)
    set(PC_INCLUDE_SUBDIR "/${ARGV3}")
  endif()
  set(_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH _pc_to_prefix /${_pc_dir} /)
  string(REGEX REPLACE "/$" "" _pc_to_prefix "${_pc_to_prefix}")
  set(PC_NAME ${lib})
  set(PC_DESCRIPTION "${description}")
  set(PC_PREFIX "\${pcfiledir}/${_pc_to_prefix}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/korva_api.pc.in ${PROJECT_BINARY_DIR}/${lib}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${lib}.pc DESTINATION ${_pc_dir} COMPONENT ${component})
endfunction()
