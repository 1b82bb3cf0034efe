# platforms: linux
# The examples built against the installed tree (the examples_build fixture), then run end to end
# against demo_front. Not in sanitizer builds: the examples are built as an application builds
# them, and the libraries' own end-to-end tests run under the sanitizers.
if(KORVA_BUILD_TESTS AND TARGET tickprobe AND TARGET orderprobe AND NOT WIN32 AND KORVA_SANITIZE STREQUAL "")
  set(_examples_work ${PROJECT_BINARY_DIR}/test-work/examples_build)
  add_test(NAME examples_build
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DEXAMPLES=${PROJECT_SOURCE_DIR}/examples
      -DWORK=${_examples_work} -DCXX=${CMAKE_CXX_COMPILER} -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
      -P ${PROJECT_SOURCE_DIR}/cmake/examples_build.cmake)
  set_tests_properties(examples_build PROPERTIES FIXTURES_SETUP installed_examples TIMEOUT 300)

  korva_test(examples_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/examples_e2e_test.cpp
    DEFINES DEMO_BIN="${PROJECT_BINARY_DIR}/bin" EXAMPLES_BUILD="${_examples_work}")
  set_tests_properties(examples_e2e_test PROPERTIES FIXTURES_REQUIRED installed_examples)
  add_dependencies(examples_e2e_test demo_front)
endif()
