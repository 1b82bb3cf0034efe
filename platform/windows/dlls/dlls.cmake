# The Windows twins of the client libraries: kestrel.dll (trade) and merlin.dll
# (quote), with exports from their .def files alone, linked statically (no
# runtime or libcrypto DLL). Installed under the Linux package names, so
# find_package(q5_korva_api) gives q5_korva_api::q5_korva_api on kestrel.dll.
if(WIN32)
  include(GNUInstallDirs)
  include(CMakePackageConfigHelpers)
  foreach(_v "kestrel;q5_trade_api;q5_korva_api;trade" "merlin;q5_quot_api;q5_quot_korva_api;quot")
    list(GET _v 0 _dll)
    list(GET _v 1 _objs)
    list(GET _v 2 _pkg)
    list(GET _v 3 _dir)
    set(_src ${PROJECT_SOURCE_DIR}/client/api/${_dir})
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
      COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check-dll.sh $<TARGET_FILE:${_dll}> ${CMAKE_CURRENT_LIST_DIR}/${_dll}.def)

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
  endforeach()

  # The trade slot-order and record-layout tests as an application of kestrel.dll sees them.
  set(_trade ${PROJECT_SOURCE_DIR}/client/api/trade)
  korva_test(kestrel_abi_test
    SOURCES ${_trade}/facade/tests/trader_api_slots_test.cpp ${_trade}/facade/tests/trader_records_layout_test.cpp
    LIBS kestrel)

  # An application of both DLLs built from the installed tree only, run under Wine.
  add_test(NAME windows_dll_consumer
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DCONSUMER=${PROJECT_SOURCE_DIR}/tests/consumer/windows
      -DEXE=dll_consumer.exe "-DEXPECT=1.1.30.0 quot init 0 released both"
      -DTOOLCHAIN=${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw64.cmake -DEMULATOR=${PROJECT_BINARY_DIR}/wine-run
      -P ${PROJECT_SOURCE_DIR}/cmake/install_consumer_check.cmake)
  set_tests_properties(windows_dll_consumer PROPERTIES TIMEOUT 300)
endif()
