korva_test(event_handlers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/event_handlers_test.cpp
  LIBS lqm_event_engine)
