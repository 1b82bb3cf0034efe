# platforms: linux windows
korva_test(mem_mgr_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mem_mgr_test.cpp LIBS lqm_memory)
