# platforms: linux windows
# The framework base. Each area below adds a static library of its own and
# links it into LQM, the one target the rest of the project links.
add_library(lqm_headers INTERFACE)
target_include_directories(lqm_headers INTERFACE ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(lqm_headers INTERFACE Threads::Threads)

add_library(LQM INTERFACE)
target_link_libraries(LQM INTERFACE lqm_headers)
