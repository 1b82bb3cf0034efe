# cmake -DBUILD_DIR=<build> -DEXAMPLES=<examples folder> -DWORK=<folder> -DCXX=<compiler>
#       [-DLIBDIR=<library folder>] -P examples_build.cmake
# Builds the examples as an application does: installs the build into WORK/prefix, copies the
# examples out of the source tree, builds both with CMake against the prefix (WORK/cmake/) and
# the trade example once more with pkg-config (WORK/pkg-config/trade_example).
set(_work ${WORK})
file(REMOVE_RECURSE ${_work})
file(MAKE_DIRECTORY ${_work}/pkg-config)
include(${CMAKE_CURRENT_LIST_DIR}/installed_tree.cmake)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${_work}/prefix)
file(COPY ${EXAMPLES}/ DESTINATION ${_work}/src)
run(${CMAKE_COMMAND} -S ${_work}/src -B ${_work}/cmake -DCMAKE_PREFIX_PATH=${_work}/prefix
  -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=-Werror")
run(${CMAKE_COMMAND} --build ${_work}/cmake)
pkg_config_build(${_work}/prefix q5_korva_api ${_work}/src/trade_example.cpp ${_work}/pkg-config/trade_example)
