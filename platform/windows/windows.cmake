# The Windows system shims under the shared sources' POSIX calls, and their tests.
if(WIN32)
  target_include_directories(lqm_headers INTERFACE ${CMAKE_CURRENT_LIST_DIR}/include)
  target_link_libraries(lqm_headers INTERFACE ws2_32 psapi)
  target_sources(lqm_common PRIVATE ${CMAKE_CURRENT_LIST_DIR}/win_shims.cpp)
  # The reactor's poller on a completion port, in place of libLQM's epoll.cpp.
  target_sources(lqm_event_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/event_engine/epoll_iocp.cpp)
  target_link_libraries(lqm_event_engine PUBLIC ws2_32 mswsock)
  target_sources(lqm_csp_channel PRIVATE ${CMAKE_CURRENT_LIST_DIR}/csp_channel/csp_channel_tcp_client_iocp.cpp)
  # Of the reliable transport the socket channel needs only its flow control and port parsing.
  add_library(lqm_rmp STATIC
    ${PROJECT_SOURCE_DIR}/libLQM/source/rmp/flow_controller.cpp
    ${PROJECT_SOURCE_DIR}/libLQM/source/rmp/rmp_address.cpp)
  target_link_libraries(lqm_rmp PUBLIC lqm_event_engine lqm_utils lqm_common)

  korva_test(win_shims_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/win_shims_test.cpp LIBS LQM)
  korva_test(iocp_reactor_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/iocp_reactor_test.cpp
    LIBS lqm_event_engine LABELS threaded TIMEOUT 120)
  korva_test(iocp_timer_slow_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/iocp_timer_slow_test.cpp
    LIBS lqm_event_engine LABELS slow threaded TIMEOUT 60)

  # Every program links statically: no libstdc++, libgcc, libwinpthread or libcrypto DLL.
  add_test(NAME windows_static_imports
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/tests/check-imports.sh ${PROJECT_BINARY_DIR}/tests)

  # The Windows side of the cross harness (run from the Linux tree, not by ctest here).
  add_executable(cross_ping ${CMAKE_CURRENT_LIST_DIR}/tests/cross_ping.cpp)
  target_link_libraries(cross_ping PRIVATE ws2_32)
  set_target_properties(cross_ping PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
elseif(KORVA_WINDOWS_BUILD_DIR)
  # Linux tests that run programs of the Windows tree under Wine (scripts/test-windows).
  add_custom_target(korva_cross_tests)
  korva_test(windows_cross_ping_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/cross_ping_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/cross_runner.cpp
    LABELS windows TIMEOUT 120)
  target_compile_definitions(windows_cross_ping_test PRIVATE KORVA_WINDOWS_BUILD_DIR="${KORVA_WINDOWS_BUILD_DIR}")
  add_dependencies(korva_cross_tests windows_cross_ping_test)
endif()
