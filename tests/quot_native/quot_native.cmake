# platforms: linux
set(_quot_support ${PROJECT_SOURCE_DIR}/tests/support/scripted_peer.cpp)
korva_test(quot_native_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quot_native_e2e_test.cpp ${_quot_support}
  LIBS q5_quot_native INCLUDES ${CMAKE_CURRENT_LIST_DIR} LABELS threaded TIMEOUT 240)
korva_test(quot_native_slow_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quot_native_slow_test.cpp ${_quot_support}
  LIBS q5_quot_native INCLUDES ${CMAKE_CURRENT_LIST_DIR} LABELS threaded slow TIMEOUT 600
  CASES answered_heartbeats_keep_a_logged_in_link_past_70s a_silent_front_is_cut_after_60s_and_a_short_package_counts
    hundred_drops_soak)
korva_waits(quot_native_slow_test.answered_heartbeats_keep_a_logged_in_link_past_70s
  quot_native_slow_test.a_silent_front_is_cut_after_60s_and_a_short_package_counts quot_native_slow_test.hundred_drops_soak)
korva_test(quote_front_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/quote_front_test.cpp ${_quot_support} LIBS zub_engine)
