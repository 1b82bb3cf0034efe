# platforms: linux windows
add_library(lqm_memory STATIC
  ${CMAKE_CURRENT_LIST_DIR}/mem_mgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/inner_tmp_buffer.cpp)
target_link_libraries(lqm_memory PUBLIC lqm_common)
target_link_libraries(LQM INTERFACE lqm_memory)
