# platforms: linux windows
# The Windows system shims under the shared sources' POSIX calls, and their tests.
if(WIN32)
  target_include_directories(lqm_headers INTERFACE ${CMAKE_CURRENT_LIST_DIR}/include)
  target_link_libraries(lqm_headers INTERFACE ws2_32 psapi)
  target_sources(lqm_common PRIVATE ${CMAKE_CURRENT_LIST_DIR}/win_shims.cpp)
  # The reactor's poller on a completion port, in place of libLQM's epoll.cpp.
  target_sources(lqm_event_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/event_engine/epoll_iocp.cpp)
  target_link_libraries(lqm_event_engine PUBLIC ws2_32 mswsock)
  target_sources(lqm_csp_channel PRIVATE ${CMAKE_CURRENT_LIST_DIR}/csp_channel/csp_channel_tcp_client_iocp.cpp)

  korva_test(win_shims_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/win_shims_test.cpp LIBS LQM)
  korva_test(iocp_reactor_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/iocp_reactor_test.cpp
    LIBS lqm_event_engine LABELS threaded TIMEOUT 120)
  # The channel on the port where its records outlive a close; the slow build
  # runs 1,000 channels and 1,000 engine teardowns, the quick one 100 of each.
  korva_test(iocp_channel_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/iocp_channel_test.cpp
    INCLUDES ${PROJECT_SOURCE_DIR}/libLQM/tests/csp_channel LIBS lqm_csp_channel LABELS threaded TIMEOUT 180)
  korva_test(iocp_channel_slow_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/iocp_channel_test.cpp
    INCLUDES ${PROJECT_SOURCE_DIR}/libLQM/tests/csp_channel LIBS lqm_csp_channel DEFINES IOCP_FULL_COUNTS=1
    LABELS threaded slow TIMEOUT 400)
  # The rup pair through the loss shim (the shim replaces the datagram calls of the whole program).
  korva_test(rup_pair_loss_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/rup_pair_loss_test.cpp
    INCLUDES ${PROJECT_SOURCE_DIR}/tests/rxp LIBS ZUB LQM lossy_udp LABELS threaded windows TIMEOUT 240)
  korva_test(rup_malformed_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/rup_malformed_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/rmp_frames.cpp
    INCLUDES ${PROJECT_SOURCE_DIR}/tests/rxp LIBS ZUB LQM LABELS threaded windows TIMEOUT 120)
  korva_test(iocp_timer_slow_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/iocp_timer_slow_test.cpp
    LIBS lqm_event_engine LABELS slow threaded TIMEOUT 60)

  # Every program links statically: no libstdc++, libgcc, libwinpthread or libcrypto DLL.
  add_test(NAME windows_static_imports
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/tests/check-imports.sh ${PROJECT_BINARY_DIR}/tests)

  # The Windows side of the cross harness (run from the Linux tree, not by ctest here).
  add_executable(cross_ping ${CMAKE_CURRENT_LIST_DIR}/tests/cross_ping.cpp)
  target_link_libraries(cross_ping PRIVATE ws2_32)
  set_target_properties(cross_ping PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  # The ping-pong timing program (Google Benchmark is not cross-built): run by hand.
  add_executable(iocp_pingpong ${CMAKE_CURRENT_LIST_DIR}/bench/iocp_pingpong.cpp)
  target_link_libraries(iocp_pingpong PRIVATE lqm_csp_channel Threads::Threads)
  set_target_properties(iocp_pingpong PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  # The rup pair beside a bare Winsock loop (run by hand).
  add_executable(rup_pair_bench ${CMAKE_CURRENT_LIST_DIR}/bench/rup_pair_bench.cpp)
  target_link_libraries(rup_pair_bench PRIVATE ZUB LQM Threads::Threads)
  target_include_directories(rup_pair_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/rxp ${PROJECT_SOURCE_DIR}/tests/support)
  set_target_properties(rup_pair_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  add_executable(cross_rup ${CMAKE_CURRENT_LIST_DIR}/tests/cross_rup.cpp)
  target_link_libraries(cross_rup PRIVATE ZUB LQM lossy_udp Threads::Threads)
  target_include_directories(cross_rup PRIVATE ${PROJECT_SOURCE_DIR}/tests/rxp ${PROJECT_SOURCE_DIR}/tests/support)
  set_target_properties(cross_rup PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  add_executable(rmp_group ${CMAKE_CURRENT_LIST_DIR}/tests/rmp_group.cpp)
  target_link_libraries(rmp_group PRIVATE ZUB LQM Threads::Threads)
  target_include_directories(rmp_group PRIVATE ${PROJECT_SOURCE_DIR}/tests/rxp ${PROJECT_SOURCE_DIR}/tests/support)
  set_target_properties(rmp_group PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  add_executable(cross_pkg ${CMAKE_CURRENT_LIST_DIR}/tests/cross_pkg.cpp)
  target_link_libraries(cross_pkg PRIVATE zub_engine Threads::Threads)
  target_include_directories(cross_pkg PRIVATE ${PROJECT_SOURCE_DIR}/libZUB/tests ${PROJECT_SOURCE_DIR}/tests/support)
  set_target_properties(cross_pkg PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
elseif(KORVA_WINDOWS_BUILD_DIR)
  # Linux tests that run programs of the Windows tree under Wine (scripts/test-windows).
  add_custom_target(korva_cross_tests)
  korva_test(windows_cross_ping_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/cross_ping_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/cross_runner.cpp
    LABELS windows TIMEOUT 120)
  target_compile_definitions(windows_cross_ping_test PRIVATE KORVA_WINDOWS_BUILD_DIR="${KORVA_WINDOWS_BUILD_DIR}")
  add_dependencies(korva_cross_tests windows_cross_ping_test)
  # The package channel of the Windows tree against the Linux scripted peer:
  # 20 drops in 10 s, and a soak of 200 drops in 60 s with handles and memory flat.
  foreach(_v "cross_pkg_test;10;20;windows" "cross_pkg_soak_test;60;200;windows slow")
    list(GET _v 0 _n)
    list(GET _v 1 _s)
    list(GET _v 2 _d)
    list(GET _v 3 _l)
    separate_arguments(_l)
    korva_test(windows_${_n}
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/cross_pkg_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/cross_runner.cpp
        ${PROJECT_SOURCE_DIR}/tests/support/scripted_peer.cpp
      LIBS lqm_utils lqm_common PkgConfig::LZ4
      DEFINES KORVA_WINDOWS_BUILD_DIR="${KORVA_WINDOWS_BUILD_DIR}" K_SECONDS=${_s} K_DROPS=${_d}
      LABELS ${_l} TIMEOUT 240)
    add_dependencies(korva_cross_tests windows_${_n})
  endforeach()
  # A Linux rup node against the Windows one (cross_rup.exe), without loss and at 5%.
  korva_test(windows_cross_rup_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/cross_rup_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/cross_runner.cpp
    INCLUDES ${PROJECT_SOURCE_DIR}/tests/rxp LIBS ZUB LQM lossy_udp
    DEFINES KORVA_WINDOWS_BUILD_DIR="${KORVA_WINDOWS_BUILD_DIR}" LABELS windows TIMEOUT 400)
  add_dependencies(korva_cross_tests windows_cross_rup_test)
  # rmp_group.exe inside a private network namespace, with a Wine server started there.
  korva_test(windows_rmp_group_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/rmp_group_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/cross_runner.cpp
      ${PROJECT_SOURCE_DIR}/tests/support/netns_fixture.cpp
    DEFINES KORVA_WINDOWS_BUILD_DIR="${KORVA_WINDOWS_BUILD_DIR}" LABELS windows TIMEOUT 300)
  add_dependencies(korva_cross_tests windows_rmp_group_test)
endif()
