korva_test(lqm_log_default_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_default_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/alloc_counter.cpp LIBS lqm_common)
korva_test(lqm_base_utils_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_utils_test.cpp LIBS lqm_common)
korva_test(lqm_sys_linux_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sys_linux_test.cpp LIBS lqm_common
  LINUX_ONLY "the Linux bodies of the executable path and the directory creation (/proc, mkdir modes)")
korva_test(lqm_log_format_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_format_test.cpp LIBS lqm_common)
korva_test(lqm_log_file_target_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_file_target_test.cpp LIBS lqm_common LABELS threaded)
korva_test(lqm_log_threads_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_threads_test.cpp LIBS lqm_common LABELS threaded)
korva_test(lqm_log_printf_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_printf_test.cpp LIBS lqm_common)
korva_fuzz(lqm_log_printf_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_printf_fuzz.cpp LIBS lqm_common)
