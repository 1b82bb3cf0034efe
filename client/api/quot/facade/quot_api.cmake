# platforms: linux windows
# Quote public surface: the facade and its agent, and the installable shared library
# libq5_quot_korva_api that exports only the Api class.
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH _q5_quot_root)
add_library(q5_quot_api OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/KORVAMdApiImp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KORVAMdSpiAgent.cpp)
target_include_directories(q5_quot_api PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(q5_quot_api PUBLIC q5_quot_native q5_quot_public korva_encryp)
if(WIN32)
  # merlin.dll is made from these objects by ../dll.
  target_sources(q5_quot_api PRIVATE ${CMAKE_CURRENT_LIST_DIR}/quot_login_host_windows.cpp)
  target_link_libraries(q5_quot_api PUBLIC korva_win_collect)
  target_compile_definitions(q5_quot_api PUBLIC KORVA_MDAPI_BUILD)
  return()
endif()
target_sources(q5_quot_api PRIVATE ${CMAKE_CURRENT_LIST_DIR}/quot_login_host_linux.cpp)

set(_q5_quot_map ${_q5_quot_root}/q5_quot_korva_api.map)
add_library(q5_quot_korva_api SHARED)
target_link_libraries(q5_quot_korva_api PRIVATE q5_quot_api PkgConfig::LZ4)
include(GNUInstallDirs)
# Installed in a folder of their own, as the trade headers are (q5ftdcapi/): the folder is the
# namespace's name. The package config and the .pc file add it, so "KORVAMdApi.h" is found as is.
set(_q5_quot_include_dir ${CMAKE_INSTALL_INCLUDEDIR}/korvatorvikmdapi)
target_include_directories(q5_quot_korva_api PUBLIC
  $<BUILD_INTERFACE:${_q5_quot_root}/include>
  $<INSTALL_INTERFACE:${_q5_quot_include_dir}>)
target_link_options(q5_quot_korva_api PRIVATE -Wl,--version-script=${_q5_quot_map} -Wl,--no-undefined)
set_target_properties(q5_quot_korva_api PROPERTIES OUTPUT_NAME q5_quot_korva_api LINK_DEPENDS ${_q5_quot_map}
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
# The name an application links against, in this build as from the installed package.
add_library(q5_quot_korva_api::q5_quot_korva_api ALIAS q5_quot_korva_api)

include(CMakePackageConfigHelpers)
set(_q5_quot_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/q5_quot_korva_api)
# Components: the library (quote) and what building against it needs (quote_dev); cmake/packaging.cmake
# makes a Debian package of each.
install(TARGETS q5_quot_korva_api EXPORT q5_quot_korva_api_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT quote)
install(FILES
  ${_q5_quot_root}/include/KORVAMdApi.h
  ${_q5_quot_root}/include/KORVAApiStruct.h
  ${_q5_quot_root}/include/KORVAApiDataType.h
  DESTINATION ${_q5_quot_include_dir} COMPONENT quote_dev)
install(EXPORT q5_quot_korva_api_targets NAMESPACE q5_quot_korva_api:: FILE q5_quot_korva_api-targets.cmake
  DESTINATION ${_q5_quot_cmake_dir} COMPONENT quote_dev)
configure_package_config_file(${_q5_quot_root}/q5_quot_korva_api-config.cmake.in
  ${PROJECT_BINARY_DIR}/q5_quot_korva_api-config.cmake INSTALL_DESTINATION ${_q5_quot_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/q5_quot_korva_api-config-version.cmake
  VERSION ${KORVA_API_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/q5_quot_korva_api-config.cmake
  ${PROJECT_BINARY_DIR}/q5_quot_korva_api-config-version.cmake DESTINATION ${_q5_quot_cmake_dir} COMPONENT quote_dev)
korva_install_pkg_config(q5_quot_korva_api "Korva futures trading client: the quote library" quote_dev korvatorvikmdapi)

if(KORVA_BUILD_TESTS)
  add_test(NAME q5_quot_korva_api_exports
    COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:q5_quot_korva_api> -DMAP=${_q5_quot_map}
      -P ${PROJECT_SOURCE_DIR}/cmake/exported_symbols_check.cmake)
  add_test(NAME q5_quot_korva_api_consumer
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DCONSUMER=${PROJECT_SOURCE_DIR}/tests/consumer/quot -DEXE=quot_api_consumer
      "-DEXPECT=init 61, released" -DPKG=q5_quot_korva_api -DSANITIZE=${KORVA_SANITIZE}
      -DCXX=${CMAKE_CXX_COMPILER} -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
      -P ${PROJECT_SOURCE_DIR}/cmake/install_consumer_check.cmake)
  set_tests_properties(q5_quot_korva_api_consumer PROPERTIES TIMEOUT 300)
endif()
