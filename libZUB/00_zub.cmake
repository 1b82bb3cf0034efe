# platforms: linux windows
# The package-channel layer. Areas below add static libraries and link them into ZUB.
add_library(zub_headers INTERFACE)
target_include_directories(zub_headers INTERFACE ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(zub_headers INTERFACE lqm_headers)

add_library(ZUB INTERFACE)
target_link_libraries(ZUB INTERFACE zub_headers LQM)
