# The pseudo-terminal driver and the automatic quote front the test-program tests use.
korva_test(probe_support_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/probe_support_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/scripted_peer.cpp
  LIBS zub_engine util LABELS threaded)
