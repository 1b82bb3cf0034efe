# platforms: linux
set(_native_support
  ${PROJECT_SOURCE_DIR}/tests/support/scripted_peer.cpp)
korva_test(native_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/native_e2e_test.cpp ${_native_support}
  LIBS q5_trader_native LABELS threaded TIMEOUT 240)
if(TARGET native_e2e_test)
  target_include_directories(native_e2e_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()
korva_test(native_slow_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/native_slow_test.cpp ${_native_support}
  LIBS q5_trader_native LABELS threaded slow TIMEOUT 600
  CASES answered_heartbeats_keep_a_link_for_three_minutes reconnect_soak_with_writers_on_both_links
    every_notice_once_across_random_drops/0 every_notice_once_across_random_drops/1
    every_notice_once_across_random_drops/2)
if(TARGET native_slow_test)
  target_include_directories(native_slow_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  # It mostly waits: started first, it ends under the other entries.
  set_tests_properties(native_slow_test.answered_heartbeats_keep_a_link_for_three_minutes PROPERTIES COST 1000)
  korva_waits(native_slow_test.answered_heartbeats_keep_a_link_for_three_minutes
    native_slow_test.every_notice_once_across_random_drops_0 native_slow_test.every_notice_once_across_random_drops_1
    native_slow_test.every_notice_once_across_random_drops_2)
endif()
korva_test(native_wire_table_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/native_wire_table_test.cpp ${_native_support}
  LIBS q5_trader_native LABELS threaded TIMEOUT 240)
korva_test(native_answers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/native_answers_test.cpp ${_native_support}
  LIBS q5_trader_native LABELS threaded TIMEOUT 300)
if(TARGET native_answers_test)
  target_include_directories(native_answers_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()
