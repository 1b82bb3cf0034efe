# Steps of the test scripts (cmake -P) that configure a scratch project once a case and check what
# each configure said.

# scratch_verdict(<case> <expected: pass or fail> <result code> <output> [<text>...]): the case passed
# where the configure returned 0; each text is a regular expression that the output, its lines
# joined, must match (with a leading !: must not match). A case that differs from what was expected
# is added to scratch_failures, with its output.
function(scratch_verdict case expect rc output)
  if(rc EQUAL 0)
    set(_got pass)
  else()
    set(_got fail)
  endif()
  string(REGEX REPLACE "\n *" " " _flat "${output}")
  foreach(_text IN LISTS ARGN)
    if(_text MATCHES "^!(.*)")
      if(_flat MATCHES "${CMAKE_MATCH_1}")
        string(APPEND _got ", with \"${CMAKE_MATCH_1}\"")
      endif()
    elseif(NOT _flat MATCHES "${_text}")
      string(APPEND _got ", without \"${_text}\"")
    endif()
  endforeach()
  if(NOT _got STREQUAL expect)
    set(scratch_failures "${scratch_failures}${case}: expected ${expect}, got ${_got}; its output:\n${output}\n"
      PARENT_SCOPE)
  endif()
endfunction()

# scratch_end(): the script fails naming each case that differed.
macro(scratch_end)
  if(scratch_failures)
    message(FATAL_ERROR "${scratch_failures}")
  endif()
endmacro()
