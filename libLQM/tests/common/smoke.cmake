# platforms: linux
korva_test(build_smoke_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/build_smoke_test.cpp LIBS LQM)
