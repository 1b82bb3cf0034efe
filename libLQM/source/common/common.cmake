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

# Build description of get_platform_version.
string(TIMESTAMP _lqm_build_date "%Y-%m-%d %H:%M:%S")
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} rev-parse --short HEAD
  OUTPUT_VARIABLE _lqm_git_rev OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} config --get remote.origin.url
  OUTPUT_VARIABLE _lqm_git_url OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT _lqm_git_rev)
  set(_lqm_git_rev "unknown")
endif()
if(NOT _lqm_git_url)
  set(_lqm_git_url "${PROJECT_SOURCE_DIR}")
endif()
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/smart_utils.cpp PROPERTIES COMPILE_DEFINITIONS
  "KORVA_BUILD_DATE=\"${_lqm_build_date}\";KORVA_BUILD_VERSION=\"${PROJECT_VERSION}\";KORVA_BUILD_TOOL=\"${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}\";KORVA_BUILD_PATH=\"${PROJECT_BINARY_DIR}\";KORVA_SVN_URL=\"${_lqm_git_url}\";KORVA_SVN_REVISION=\"${_lqm_git_rev}\"")

target_link_libraries(LQM INTERFACE lqm_common)
