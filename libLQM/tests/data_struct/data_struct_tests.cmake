# platforms: linux windows
korva_test(itc_ring_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/itc_ring_test.cpp LIBS lqm_data_struct)
korva_test(itc_channel_de_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/itc_channel_de_test.cpp LIBS lqm_data_struct)
korva_test(itc_mgr_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/itc_mgr_test.cpp LIBS lqm_data_struct LABELS threaded)
korva_test(itc_channel_ex_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/itc_channel_ex_test.cpp LIBS lqm_data_struct)
korva_test(itc_channel_threaded_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/itc_channel_threaded_test.cpp
  LIBS lqm_data_struct LABELS threaded TIMEOUT 180)
korva_test(itc_mgr_threaded_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/itc_mgr_threaded_test.cpp
  LIBS lqm_data_struct LABELS threaded TIMEOUT 180)
korva_test(seqlock_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/seqlock_test.cpp LIBS lqm_data_struct LABELS threaded)
