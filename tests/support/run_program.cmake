# platforms: linux
# The harness that runs programs for the end-to-end and cross tests.
korva_test(run_program_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/run_program_test.cpp LINUX_ONLY "fork and /proc")
