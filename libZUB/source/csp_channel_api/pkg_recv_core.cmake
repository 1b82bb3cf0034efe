# platforms: linux windows
# The receive core stands alone so that memory-fed users (fuzzer, benchmark) need no socket.
add_library(zub_pkg_core STATIC ${CMAKE_CURRENT_LIST_DIR}/pkg_recv_core.cpp)
target_link_libraries(zub_pkg_core PUBLIC zub_headers zub_split_pack_api lqm_encrypt lqm_memory lqm_common)
