# platforms: linux
# The pseudo-terminal driver and the automatic quote front the test-program tests use.
korva_test(probe_support_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/probe_support_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/scripted_peer.cpp
  LIBS zub_engine util LABELS threaded)

# tickprobe on a pseudo-terminal against the automatic front (once the program is built).
if(TARGET tickprobe AND KORVA_BUILD_TESTS)
  korva_test(tickprobe_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tickprobe_e2e_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/scripted_peer.cpp
    LIBS zub_engine util DEFINES TICKPROBE_PATH="$<TARGET_FILE:tickprobe>" LABELS threaded TIMEOUT 400)
  add_dependencies(tickprobe_e2e_test tickprobe)
endif()

# orderprobe on a pseudo-terminal against the scripted trade front (once the program is built).
if(TARGET orderprobe AND KORVA_BUILD_TESTS)
  korva_test(orderprobe_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/orderprobe_e2e_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/scripted_peer.cpp
    LIBS zub_engine util DEFINES ORDERPROBE_PATH="$<TARGET_FILE:orderprobe>" LABELS threaded TIMEOUT 400
    CASES EveryRequestTestReachesTheFrontWithItsNumbersAndFields TestAllAndLoginoutMenusReachTheFrontInOrder
      WarmUpOrdersReachTheFront)
  add_dependencies(orderprobe_e2e_test orderprobe)
  # Its performance mode, on its own: another file, another run. Each choice pauses twice, so
  # the file takes some 100 s, over 200 s under ThreadSanitizer on a loaded machine.
  korva_test(orderprobe_perf_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/orderprobe_perf_e2e_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/scripted_peer.cpp
    LIBS zub_engine util DEFINES ORDERPROBE_PATH="$<TARGET_FILE:orderprobe>" LABELS threaded TIMEOUT 900
    CASES MenuItemsRefusalsAndTearDown InsertAndQuoteInsertStreams CancelTestsCancelEachNoticeOnce
      CancelTestWithoutNoticesSendsInsertsOnly LimitAndContractFiles RefusedWithoutConnectionOrLogin
      NoticesPushedDuringACancelWalk)
  add_dependencies(orderprobe_perf_e2e_test orderprobe)
  korva_waits(orderprobe_perf_e2e_test.MenuItemsRefusalsAndTearDown orderprobe_perf_e2e_test.InsertAndQuoteInsertStreams
    orderprobe_perf_e2e_test.CancelTestsCancelEachNoticeOnce orderprobe_perf_e2e_test.CancelTestWithoutNoticesSendsInsertsOnly
    orderprobe_perf_e2e_test.LimitAndContractFiles orderprobe_perf_e2e_test.RefusedWithoutConnectionOrLogin
    orderprobe_perf_e2e_test.NoticesPushedDuringACancelWalk)
endif()
