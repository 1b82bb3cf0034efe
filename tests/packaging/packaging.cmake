# platforms: linux
# The Debian packages that cpack makes of this build: their control fields, their files (the
# libraries in the multiarch folder, as under /usr they belong), and the
# examples built and started against what they hold; the documents of the -dev packages also where
# cmake --install puts them. Not in sanitizer builds: packages are made of plain builds.
if(KORVA_BUILD_TESTS AND NOT WIN32 AND KORVA_SANITIZE STREQUAL "")
  list(JOIN KORVA_DEVELOPMENT_KEYS "," _dev_keys)
  add_test(NAME deb_packages
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DCPACK=${CMAKE_CPACK_COMMAND}
      -DEXAMPLES=${PROJECT_SOURCE_DIR}/examples -DDOCS=${PROJECT_SOURCE_DIR}/docs "-DDEV_KEYS=${_dev_keys}"
      -DWORK=${PROJECT_BINARY_DIR}/test-work/deb_packages
      -DCXX=${CMAKE_CXX_COMPILER} -DVERSION=${KORVA_API_VERSION} -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DLIBDIR=lib/${CMAKE_LIBRARY_ARCHITECTURE}
      -P ${PROJECT_SOURCE_DIR}/cmake/deb_packages_check.cmake)
  set_tests_properties(deb_packages PROPERTIES TIMEOUT 300)
endif()
