# cmake -DBUILD_DIR=<build> -DCONSUMER=<consumer project> [-DEXE=<program>] [-DEXPECT=<text>]
#       [-DSANITIZE=address|thread] [-DCXX=<compiler>] [-DPKG=<pkg-config package>]
#       [-DTOOLCHAIN=<file> -DEMULATOR=<runner>] [-DLIBDIR=<library folder>] -P install_consumer_check.cmake
# Installs the build into a fresh prefix, copies the consumer project out of the source tree,
# then configures, builds and runs it against the installed package only (and with PKG, builds
# its main.cpp once more with pkg-config and runs that too); each output must hold EXPECT (by
# default the trade consumer and its version line).
if(NOT EXE)
  set(EXE trader_api_consumer)
endif()
if(NOT DEFINED EXPECT)
  set(EXPECT "1.1.30.0")
endif()
string(RANDOM LENGTH 8 _tag)
set(_work "$ENV{TMPDIR}")
if(NOT _work)
  set(_work /tmp)
endif()
# Named by the program's stem: Wine does not start a program below a folder named "x.exe_...".
get_filename_component(_stem ${EXE} NAME_WE)
set(_work "${_work}/${_stem}_${_tag}")
file(REMOVE_RECURSE ${_work})
file(MAKE_DIRECTORY ${_work})

include(${CMAKE_CURRENT_LIST_DIR}/installed_tree.cmake)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${_work}/prefix)
file(COPY ${CONSUMER}/ DESTINATION ${_work}/src)

set(_flags "")
if(SANITIZE STREQUAL "address")
  set(_flags "-fsanitize=address,undefined")
elseif(SANITIZE STREQUAL "thread")
  set(_flags "-fsanitize=thread")
endif()
set(_cxx "")
if(CXX)
  set(_cxx -DCMAKE_CXX_COMPILER=${CXX})
endif()
# A cross-built consumer: configured with the toolchain file, run through the emulator.
# The toolchain searches packages under its sysroot only, so each package is named by its folder.
if(TOOLCHAIN)
  set(_cxx -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
  foreach(_pkg q5_korva_api q5_quot_korva_api)
    list(APPEND _cxx -D${_pkg}_DIR=${_work}/prefix/${LIBDIR}/cmake/${_pkg})
  endforeach()
endif()
# The toolchain's own linker flags (-static for MinGW) stay when there is no sanitizer to add.
set(_flag_args "")
if(NOT TOOLCHAIN)
  set(_flag_args "-DCMAKE_CXX_FLAGS=${_flags}" "-DCMAKE_EXE_LINKER_FLAGS=${_flags}")
endif()
run(${CMAKE_COMMAND} -S ${_work}/src -B ${_work}/build -DCMAKE_PREFIX_PATH=${_work}/prefix ${_cxx} ${_flag_args})
run(${CMAKE_COMMAND} --build ${_work}/build)
set(_programs ${_work}/build/${EXE})
# The same consumer once more through pkg-config (PKG: the package's name), a single compile.
if(PKG)
  pkg_config_build(${_work}/prefix ${PKG} ${_work}/src/main.cpp ${_work}/${EXE}_pc ${_flags})
  list(APPEND _programs ${_work}/${EXE}_pc)
endif()
foreach(_program IN LISTS _programs)
  run(${EMULATOR} ${_program})
  message(STATUS "${_program} said:\n${run_out}")
  string(FIND "${run_out}" "${EXPECT}" _at)
  if(_at LESS 0)
    file(REMOVE_RECURSE ${_work})
    message(FATAL_ERROR "${_program} did not print \"${EXPECT}\"")
  endif()
endforeach()
file(REMOVE_RECURSE ${_work})
