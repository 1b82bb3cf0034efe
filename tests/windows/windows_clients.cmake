# platforms: linux windows
# Applications of the two DLLs (Windows tree) and the Linux tests that run them
# under Wine against the scripted fronts on 127.0.0.1 (scripts/test-windows).
if(WIN32)
  foreach(_v "merlin_client;merlin" "kestrel_client;kestrel")
    list(GET _v 0 _n)
    list(GET _v 1 _dll)
    add_executable(${_n} ${CMAKE_CURRENT_LIST_DIR}/${_n}.cpp)
    target_link_libraries(${_n} PRIVATE ${_dll} Threads::Threads psapi ws2_32)
    set_target_properties(${_n} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  endforeach()
elseif(KORVA_WINDOWS_BUILD_DIR)
  set(_cross ${PROJECT_SOURCE_DIR}/tests/support/cross_runner.cpp ${PROJECT_SOURCE_DIR}/tests/support/scripted_peer.cpp)
  # The quote DLL: a whole session and two Apis; the soak of 50 front restarts.
  # The trade DLL: logins, the test key, the exact account, four threads of inserts, the
  # private-flow file and a replay meeting live notices, the UDP insert, two Apis; the soak of 50
  # restarts of both fronts.
  foreach(_v "merlin_e2e_test;merlin_e2e_test;windows;0" "merlin_soak_test;merlin_e2e_test;windows slow;50"
      "kestrel_e2e_test;kestrel_e2e_test;windows;0" "kestrel_soak_test;kestrel_e2e_test;windows slow;50")
    list(GET _v 0 _n)
    list(GET _v 1 _src)
    list(GET _v 2 _l)
    list(GET _v 3 _r)
    separate_arguments(_l)
    korva_test(windows_${_n} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_src}.cpp ${_cross}
      LIBS lqm_utils lqm_common PkgConfig::LZ4 korva_encryp korva_keys
      DEFINES KORVA_WINDOWS_BUILD_DIR="${KORVA_WINDOWS_BUILD_DIR}" K_RESTARTS=${_r}
        KORVA_TEST_KEYS_DIR="${PROJECT_SOURCE_DIR}/tests/support/keys"
      LABELS ${_l} TIMEOUT 400)
    add_dependencies(korva_cross_tests windows_${_n})
  endforeach()
endif()
