# korva_client_dll(<dll> <objects> <package>), called by the dll/ fragments of client/api/trade and
# client/api/quot: the Windows twins of the client libraries, kestrel.dll (trade) and merlin.dll
# (quote), made from the library's objects, with exports from their .def files alone (beside the
# calling fragment), linked statically (no runtime or libcrypto DLL). Installed under the Linux
# package names, so find_package(q5_korva_api) gives q5_korva_api::q5_korva_api on kestrel.dll.
# The library's include/ and package config are in the folder above the caller's.
if(WIN32)
  include(GNUInstallDirs)
  include(CMakePackageConfigHelpers)
  function(korva_client_dll _dll _objs _pkg)
    cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH _src)
    add_library(${_dll} SHARED ${CMAKE_CURRENT_LIST_DIR}/${_dll}_spi.cpp ${CMAKE_CURRENT_LIST_DIR}/${_dll}.def)
    target_link_libraries(${_dll} PRIVATE ${_objs} PkgConfig::LZ4)
    target_include_directories(${_dll} INTERFACE $<BUILD_INTERFACE:${_src}/include> $<INSTALL_INTERFACE:include>)
    target_link_options(${_dll} PRIVATE -static -Wl,--no-undefined)
    set_target_properties(${_dll} PROPERTIES PREFIX "" IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a" EXPORT_NAME ${_pkg}
      RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
    # Beside the test programs too, where Windows looks for a program's DLLs.
    add_custom_command(TARGET ${_dll} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/tests
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${_dll}> ${PROJECT_BINARY_DIR}/tests/)
    add_test(NAME ${_dll}_exports
      COMMAND sh ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check-dll.sh $<TARGET_FILE:${_dll}> ${CMAKE_CURRENT_LIST_DIR}/${_dll}.def)

    set(_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${_pkg})
    install(TARGETS ${_dll} EXPORT ${_pkg}_targets
      RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
    install(DIRECTORY ${_src}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    install(EXPORT ${_pkg}_targets NAMESPACE ${_pkg}:: FILE ${_pkg}-targets.cmake DESTINATION ${_cmake_dir})
    configure_package_config_file(${_src}/${_pkg}-config.cmake.in ${PROJECT_BINARY_DIR}/${_pkg}-config.cmake
      INSTALL_DESTINATION ${_cmake_dir})
    write_basic_package_version_file(${PROJECT_BINARY_DIR}/${_pkg}-config-version.cmake
      VERSION 1.1.30 COMPATIBILITY SameMajorVersion)
    install(FILES ${PROJECT_BINARY_DIR}/${_pkg}-config.cmake ${PROJECT_BINARY_DIR}/${_pkg}-config-version.cmake
      DESTINATION ${_cmake_dir})
  endfunction()
endif()
