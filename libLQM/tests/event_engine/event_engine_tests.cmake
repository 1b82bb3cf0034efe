# platforms: linux windows
korva_test(event_handlers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/event_handlers_test.cpp
  LIBS lqm_event_engine)
korva_test(engine_threaded_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_threaded_test.cpp
  LIBS lqm_event_engine LABELS threaded TIMEOUT 180)
korva_test(signal_event_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/signal_event_test.cpp
  LIBS lqm_event_engine LABELS threaded
  LINUX_ONLY "signal events are Linux's (signalfd), Windows has none")
korva_test(timer_slow_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/timer_slow_test.cpp
  LIBS lqm_event_engine LABELS slow threaded)
korva_waits(timer_slow_test)
