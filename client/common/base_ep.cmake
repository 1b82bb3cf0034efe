# platforms: linux windows
# The endpoint shared by both client libraries.
add_library(q5_base_ep STATIC ${CMAKE_CURRENT_LIST_DIR}/base_ep.cpp)
target_include_directories(q5_base_ep PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(q5_base_ep PUBLIC zub_engine)
# Its return codes by name: the header-only names of the return-code layer, which link nothing.
target_link_libraries(q5_base_ep PRIVATE q5_ret_code_names)
