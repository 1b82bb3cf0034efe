# platforms: linux
korva_test(smart_io_pool_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/smart_io_pool_test.cpp LIBS lqm_store)
korva_test(smart_io_records_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/smart_io_records_test.cpp LIBS lqm_store)
korva_test(store_event_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_event_test.cpp LIBS lqm_store)
korva_test(smart_io_process_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/smart_io_process_test.cpp LIBS lqm_store TIMEOUT 180)
korva_test(store_event_threaded_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_event_threaded_test.cpp LIBS lqm_store
  LABELS threaded TIMEOUT 180)
