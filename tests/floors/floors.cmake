# platforms: linux
# The floor check of cmake/floors.cmake on a scratch project of interface targets, one configure a
# case: an upward link fails naming both ends, a library the table lacks fails naming it, and links
# down or on one floor pass. Run by ctest as a script (cmake -P this file).
if(CMAKE_SCRIPT_MODE_FILE)
  # <case>|<expected result>|<text the output must hold>...
  set(_cases
    "up|fail|scratch_low \\(floor low\\) links scratch_mid \\(floor mid\\)|scratch_sub \\(floor mid\\) links scratch_high \\(floor high\\)|scratch_mid \\(floor mid\\) links scratch_program \\(floor high\\)"
    "unlisted|fail|library scratch_stray .* has no floor: add it to .*/cmake/floors.cmake"
    "down|pass")
  include(${KORVA_SOURCE}/cmake/scratch_check.cmake)
  foreach(_c IN LISTS _cases)
    string(REPLACE "|" ";" _c "${_c}")
    list(POP_FRONT _c _case _expect)
    set(_work ${WORK}/${_case})
    file(REMOVE_RECURSE ${_work})
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${SCRATCH} -B ${_work} -G ${GENERATOR} -DSCRATCH_CASE=${_case}
      -DKORVA_SOURCE=${KORVA_SOURCE} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out TIMEOUT 60)
    scratch_verdict(${_case} ${_expect} "${_rc}" "${_out}" ${_c})
  endforeach()
  scratch_end()
  return()
endif()

if(KORVA_BUILD_TESTS)
  add_test(NAME floors_check
    COMMAND ${CMAKE_COMMAND} -DSCRATCH=${CMAKE_CURRENT_LIST_DIR}/scratch -DWORK=${PROJECT_BINARY_DIR}/test-work/floors
      -DGENERATOR=${CMAKE_GENERATOR} -DKORVA_SOURCE=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(floors_check PROPERTIES TIMEOUT 60)
endif()
