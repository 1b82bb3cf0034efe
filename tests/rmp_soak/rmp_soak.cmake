# platforms: linux
# The lossy shim's own test, both forms (the preload form is built where
# tests/support/lossy_udp.cmake builds it).
if(NOT WIN32 AND KORVA_BUILD_TESTS)
  set(_lossy_defs "")
  if(KORVA_SANITIZE STREQUAL "")
    add_executable(lossy_udp_probe ${CMAKE_CURRENT_LIST_DIR}/lossy_udp_probe.cpp)
    set_target_properties(lossy_udp_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    set(_lossy_defs LOSSY_UDP_PRELOAD_PATH="$<TARGET_FILE:lossy_udp_preload>"
      LOSSY_UDP_PROBE_PATH="$<TARGET_FILE:lossy_udp_probe>")
  endif()
  korva_test(lossy_udp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/lossy_udp_test.cpp LIBS lossy_udp
    DEFINES ${_lossy_defs} LABELS threaded TIMEOUT 120)
  if(KORVA_SANITIZE STREQUAL "")
    add_dependencies(lossy_udp_test lossy_udp_preload lossy_udp_probe)
  endif()
endif()

# Loss soaks: the library's receivers against a scripted sender, each a process.
if(NOT WIN32 AND KORVA_BUILD_TESTS)
  set(_soak ${PROJECT_SOURCE_DIR}/tests/support/rmp_soak.cpp ${PROJECT_SOURCE_DIR}/tests/support/rmp_frames.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/netns_fixture.cpp)
  # A case a CTest entry: ctest -j overlaps the drills that wait on time-outs.
  # TIMEOUT: above a case's own deadline (300 s) and its namespace's (60 s more).
  korva_test(rmp_soak_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rmp_soak_test.cpp ${_soak} LIBS lqm_rmp lossy_udp
    LABELS slow TIMEOUT 420
    CASES MillionPackagesAtFivePercentToThreeReceivers TenPercentBothWays FivePercentWithReorderAndDuplicates
      SenderKilledEachReceiverTimesOutOnce NonblockedReceiverAmongBlockingOnes)
  korva_test(rmp_soak_quick_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rmp_soak_quick_test.cpp ${_soak}
    LIBS lqm_rmp lossy_udp TIMEOUT 300)
endif()
if(NOT WIN32 AND KORVA_BUILD_TESTS)
  korva_test(rmp_receiver_cycles_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rmp_receiver_cycles_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/rmp_soak.cpp ${PROJECT_SOURCE_DIR}/tests/support/rmp_frames.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/rmp_scripted_sender.cpp LIBS lqm_rmp lossy_udp)
endif()

# The same soaks over the library's own channels, built by the engine's creators.
if(NOT WIN32 AND KORVA_BUILD_TESTS)
  set(_channel_soak ${_soak} ${PROJECT_SOURCE_DIR}/tests/support/rmp_channel_soak.cpp)
  korva_test(rmp_channel_soak_quick_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rmp_channel_soak_quick_test.cpp
    ${_channel_soak} LIBS ZUB LQM lossy_udp TIMEOUT 300)
  # TIMEOUT: above a case's own deadline (400 s) and its namespace's (60 s more).
  korva_test(rmp_channel_soak_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rmp_channel_soak_test.cpp ${_channel_soak}
    LIBS ZUB LQM lossy_udp LABELS slow TIMEOUT 520
    CASES MillionPackagesAtFivePercentToThreeReceivers TenPercentBothWays FivePercentWithReorderAndDuplicates
      RupPairFivePercentBothWays RupPairFivePercentBothWaysCoarseTimer KilledReceiverIsDroppedAndRejoins
      SenderKilledEachReceiverTimesOutOnce SenderRestartedOnTheSameAddress StoppedNonblockedReceiverCannotCatchUp
      NonblockedReceiverAmongBlockingOnes)
  # The longest start first, so that the drills that wait fill the other slots.
  set_tests_properties(rmp_channel_soak_test.MillionPackagesAtFivePercentToThreeReceivers
    rmp_soak_test.MillionPackagesAtFivePercentToThreeReceivers PROPERTIES COST 1000)
endif()
