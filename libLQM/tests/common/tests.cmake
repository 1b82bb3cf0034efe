# platforms: linux windows
korva_test(lqm_log_default_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_default_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/alloc_counter.cpp LIBS lqm_common)
korva_test(lqm_base_utils_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_utils_test.cpp
  LIBS lqm_common lqm_build_description)
# The values configure gave the build description (cmake/build_description.cmake), which the
# test finds in the program.
if(TEST lqm_base_utils_test)
  set(_desc_env "KORVA_DESC_SOURCE=${PROJECT_SOURCE_DIR}")
  # A repository by its source folder, whatever git told configure: .git is a folder, or in a
  # worktree a file.
  if(EXISTS "${PROJECT_SOURCE_DIR}/.git")
    list(APPEND _desc_env "KORVA_DESC_REPOSITORY=1")
  else()
    list(APPEND _desc_env "KORVA_DESC_REPOSITORY=0")
  endif()
  foreach(_v DATE VERSION TOOL PATH URL REVISION)
    list(APPEND _desc_env "KORVA_DESC_${_v}=${KORVA_DESC_EXPECT_${_v}}")
  endforeach()
  set_tests_properties(lqm_base_utils_test PROPERTIES ENVIRONMENT "${_desc_env}")
  add_test(NAME lqm_build_description_check
    COMMAND ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_LIST_DIR}/build_description_check.cmake)
endif()
korva_test(lqm_sys_linux_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sys_linux_test.cpp LIBS lqm_common
  LINUX_ONLY "the Linux bodies of the executable path and the directory creation (/proc, mkdir modes)")
korva_test(lqm_log_format_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_format_test.cpp LIBS lqm_common)
korva_test(lqm_log_file_target_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_file_target_test.cpp LIBS lqm_common LABELS threaded)
korva_test(lqm_log_threads_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_threads_test.cpp LIBS lqm_common LABELS threaded)
korva_test(lqm_log_printf_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_printf_test.cpp LIBS lqm_common)
