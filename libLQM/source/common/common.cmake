# platforms: linux windows
add_library(lqm_common STATIC
  ${CMAKE_CURRENT_LIST_DIR}/smart_utils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/time_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log/basic_file_target.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log/smart_lite_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log/smart_log_formatter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log/smart_log_handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log/smart_log_msg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log/smart_log_printf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log/smart_log_sync.cpp)
# Windows has these bodies in platform/windows.
if(NOT WIN32)
  target_sources(lqm_common PRIVATE ${CMAKE_CURRENT_LIST_DIR}/sys_linux.cpp)
endif()
target_link_libraries(lqm_common PUBLIC lqm_headers)

# The build description of get_platform_version, in a library of its own: a new commit
# changes it, and only what prints the description links it.
include(${PROJECT_SOURCE_DIR}/cmake/build_description.cmake)
korva_build_description(${CMAKE_CURRENT_BINARY_DIR}/platform_version.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform_version.cpp.in)
add_library(lqm_build_description STATIC ${CMAKE_CURRENT_BINARY_DIR}/platform_version.cpp)
target_link_libraries(lqm_build_description PUBLIC lqm_headers)

target_link_libraries(LQM INTERFACE lqm_common)
