# platforms: linux windows
korva_test(zub_pack_tool_api_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pack_tool_api_test.cpp LIBS zub_split_pack_api)
korva_test(zub_pkg_recv_core_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pkg_recv_core_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/alloc_counter.cpp LIBS zub_pkg_core PkgConfig::LZ4)
korva_test(zub_pack_tool_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pack_tool_test.cpp LIBS zub_split_pack)
