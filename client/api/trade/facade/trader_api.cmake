# platforms: linux windows
# Trade public surface: the public headers, the facade and its agent, the conversions, and the
# installable shared library libq5_korva_api that exports only the Api class. The agent and the
# facade are one target: Q5FtdcTraderApiImp.h holds the agent, and the agent's answers reach into
# the facade's session state.
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH _q5_trade_root)
add_library(q5_trade_api OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/Q5FtdcTraderApiImp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Q5FtdcTraderApiImp_orders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Q5FtdcTraderApiImp_queries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CQ5TraderSpiAgent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CQ5TraderSpiAgent_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CQ5TraderSpiAgent_orders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CQ5TraderSpiAgent_queries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trade_convert.cpp)
target_include_directories(q5_trade_api PUBLIC
  ${CMAKE_CURRENT_LIST_DIR}
  ${_q5_trade_root}/include)
target_link_libraries(q5_trade_api PUBLIC q5_trade_wire q5_ret_code lqm_common q5_trader_native korva_encryp
  PRIVATE korva_keys)

# The public headers alone, as C++11 and as C++17, with warnings as errors.
foreach(_std 11 17)
  add_library(q5_trader_api_header_cxx${_std} OBJECT ${CMAKE_CURRENT_LIST_DIR}/tests/public_header_compile.cpp)
  target_include_directories(q5_trader_api_header_cxx${_std} PRIVATE ${_q5_trade_root}/include)
  target_compile_options(q5_trader_api_header_cxx${_std} PRIVATE -Wall -Wextra -Werror -pedantic)
  set_target_properties(q5_trader_api_header_cxx${_std} PROPERTIES CXX_STANDARD ${_std} CXX_EXTENSIONS OFF)
endforeach()

if(WIN32)
  # kestrel.dll is made from these objects by ../dll.
  target_sources(q5_trade_api PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Q5FtdcTraderApiImp_windows.cpp)
  target_link_libraries(q5_trade_api PUBLIC korva_win_collect)
  target_compile_definitions(q5_trade_api PUBLIC Q5FTDCAPI_BUILD)
  return()
endif()
target_sources(q5_trade_api PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Q5FtdcTraderApiImp_linux.cpp)
target_link_libraries(q5_trade_api PUBLIC korva_collect)

set(_q5_api_map ${_q5_trade_root}/q5_korva_api.map)
add_library(q5_korva_api SHARED)
target_link_libraries(q5_korva_api PRIVATE q5_trade_api)
include(GNUInstallDirs)
target_include_directories(q5_korva_api PUBLIC
  $<BUILD_INTERFACE:${_q5_trade_root}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_options(q5_korva_api PRIVATE -Wl,--version-script=${_q5_api_map} -Wl,--no-undefined)
set_target_properties(q5_korva_api PROPERTIES OUTPUT_NAME q5_korva_api LINK_DEPENDS ${_q5_api_map}
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
# The name an application links against, in this build as from the installed package.
add_library(q5_korva_api::q5_korva_api ALIAS q5_korva_api)

include(CMakePackageConfigHelpers)
set(_q5_api_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/q5_korva_api)
# Components: the library (trade) and what building against it needs (trade_dev); cmake/packaging.cmake
# makes a Debian package of each.
install(TARGETS q5_korva_api EXPORT q5_korva_api_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT trade)
install(DIRECTORY ${_q5_trade_root}/include/q5ftdcapi DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT trade_dev)
install(EXPORT q5_korva_api_targets NAMESPACE q5_korva_api:: FILE q5_korva_api-targets.cmake
  DESTINATION ${_q5_api_cmake_dir} COMPONENT trade_dev)
configure_package_config_file(${_q5_trade_root}/q5_korva_api-config.cmake.in
  ${PROJECT_BINARY_DIR}/q5_korva_api-config.cmake INSTALL_DESTINATION ${_q5_api_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/q5_korva_api-config-version.cmake
  VERSION ${KORVA_API_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/q5_korva_api-config.cmake ${PROJECT_BINARY_DIR}/q5_korva_api-config-version.cmake
  DESTINATION ${_q5_api_cmake_dir} COMPONENT trade_dev)
korva_install_pkg_config(q5_korva_api "Korva futures trading client: the trade library" trade_dev)

korva_test(trader_api_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/trader_api_slots_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/trader_records_layout_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/trade_convert_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/trader_api_imp_test.cpp
  LIBS q5_trade_api)

korva_test(spi_agent_directory_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/spi_agent_directory_test.cpp
  LIBS q5_trade_api
  LABELS threaded)

korva_test(trade_queries_alloc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/trade_queries_alloc_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/alloc_counter.cpp
  LIBS q5_trade_api PkgConfig::LZ4)

if(KORVA_BUILD_TESTS)
  add_test(NAME q5_korva_api_exports
    COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:q5_korva_api> -DMAP=${_q5_api_map}
      -P ${PROJECT_SOURCE_DIR}/cmake/exported_symbols_check.cmake)
  add_test(NAME q5_korva_api_consumer
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DCONSUMER=${PROJECT_SOURCE_DIR}/tests/trader_api_consumer -DPKG=q5_korva_api -DSANITIZE=${KORVA_SANITIZE}
      -DCXX=${CMAKE_CXX_COMPILER} -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
      -P ${PROJECT_SOURCE_DIR}/cmake/install_consumer_check.cmake)
  set_tests_properties(q5_korva_api_consumer PROPERTIES TIMEOUT 300)
endif()
