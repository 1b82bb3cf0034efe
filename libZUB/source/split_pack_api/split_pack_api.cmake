# platforms: linux windows
add_library(zub_split_pack_api STATIC ${CMAKE_CURRENT_LIST_DIR}/pack_tool_API_t.cpp ${CMAKE_CURRENT_LIST_DIR}/pack_tool_common.cpp)
target_link_libraries(zub_split_pack_api PUBLIC zub_headers lqm_common)
target_link_libraries(ZUB INTERFACE zub_split_pack_api)
