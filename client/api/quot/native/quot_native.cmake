# platforms: linux windows
# The native quote layer: the quote endpoint, request slots and dispatch.
add_library(q5_quot_native STATIC ${CMAKE_CURRENT_LIST_DIR}/q5_merlin_imp.cpp)
target_include_directories(q5_quot_native PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(q5_quot_native PUBLIC q5_base_ep q5_quot_wire q5_ret_code)
