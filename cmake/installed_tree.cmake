# Steps of the scripts (cmake -P) that build programs against an installed tree, as an
# application does. They run in ${_work}. LIBDIR: the tree's library folder below its prefix
# (the build's CMAKE_INSTALL_LIBDIR; default lib).
if(NOT LIBDIR)
  set(LIBDIR lib)
endif()

# run(<command...>): its output in run_out; a failure removes ${_work} and ends the script.
function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${_work} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out
    ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    file(REMOVE_RECURSE ${_work})
    message(FATAL_ERROR "failed (${_rc}): ${ARGN}\n${_out}\n${_err}")
  endif()
  set(run_out "${_out}" PARENT_SCOPE)
endfunction()

# pkg_config_build(<prefix> <package> <source> <program> [flags...]): compiles one C++ file with
# ${CXX} and what pkg-config gives for <package> from <prefix>/<LIBDIR>/pkgconfig, and an rpath to the
# prefix's libraries.
function(pkg_config_build prefix pkg source program)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  run(pkg-config --cflags --libs ${pkg})
  separate_arguments(_pc UNIX_COMMAND "${run_out}")
  run(${CXX} -std=c++17 -Wall -Wextra -Werror ${ARGN} ${source} ${_pc} -Wl,-rpath,${prefix}/${LIBDIR} -o ${program})
endfunction()
