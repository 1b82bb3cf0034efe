# platforms: linux windows
add_library(zub_split_pack STATIC ${CMAKE_CURRENT_LIST_DIR}/pack_tool_t.cpp)
target_link_libraries(zub_split_pack PUBLIC zub_split_pack_api zub_headers lqm_common)
target_link_libraries(ZUB INTERFACE zub_split_pack)
