# platforms: linux windows
# Quote wire records: the quote package bodies and their catalogue (headers only).
add_library(q5_quot_wire INTERFACE)
target_include_directories(q5_quot_wire INTERFACE ${CMAKE_CURRENT_LIST_DIR})
