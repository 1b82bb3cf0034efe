# The build description that get_platform_version prints: the project version, the compiler,
# the build folder, and the source repository's remote and commit as configure finds them
# ("unknown" only where the source is not a repository). The values go into one generated
# translation unit of a library of its own (lqm_build_description), so a new commit or another
# build folder recompiles that file alone and relinks only what prints the description.

# korva_strip_url_credentials(<out var> <url>): the url without the user and password of its
# authority ("https://user:token@host/x" gives "https://host/x", "user@host:x" gives "host:x").
function(korva_strip_url_credentials out url)
  if(url MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://")
    string(REGEX REPLACE "^([A-Za-z][A-Za-z0-9+.-]*://)[^/]*@" "\\1" url "${url}")
  elseif(url MATCHES "^[^/:]+@[^/]+:")
    string(REGEX REPLACE "^[^/:]+@" "" url "${url}")
  endif()
  set(${out} "${url}" PARENT_SCOPE)
endfunction()

# korva_build_description(<output .cpp> <template>): writes the translation unit from the
# template, with @KORVA_DESC_DATE@, _VERSION@, _TOOL@, _PATH@, _URL@ and _REVISION@ as C text.
function(korva_build_description out template)
  set(_rev "unknown")
  set(_url "unknown")
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} rev-parse --short HEAD
    OUTPUT_VARIABLE _git_rev OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _git_rc)
  if(_git_rc EQUAL 0 AND _git_rev)
    set(_rev "${_git_rev}")
    execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} config --get remote.origin.url
      OUTPUT_VARIABLE _git_url OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT _git_url)
      # A repository without a remote is its own location.
      set(_git_url "${PROJECT_SOURCE_DIR}")
    endif()
    korva_strip_url_credentials(_url "${_git_url}")
    # A commit or a checkout runs configure again, so the revision never goes stale.
    execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} rev-parse --absolute-git-dir
      OUTPUT_VARIABLE _git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    foreach(_f HEAD logs/HEAD)
      if(_git_dir AND EXISTS "${_git_dir}/${_f}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_git_dir}/${_f}")
      endif()
    endforeach()
  endif()
  set(_tool "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
  # The date changes only with the rest: configuring again with nothing new rewrites nothing.
  set(_key "${PROJECT_VERSION}|${_tool}|${PROJECT_BINARY_DIR}|${_url}|${_rev}")
  if(NOT _key STREQUAL "${KORVA_DESC_KEY}" OR NOT KORVA_DESC_MADE)
    string(TIMESTAMP _date "%Y-%m-%d %H:%M:%S")
    set(KORVA_DESC_KEY "${_key}" CACHE INTERNAL "")
    set(KORVA_DESC_MADE "${_date}" CACHE INTERNAL "")
  endif()
  set(_in_DATE "${KORVA_DESC_MADE}")
  set(_in_VERSION "${PROJECT_VERSION}")
  set(_in_TOOL "${_tool}")
  set(_in_PATH "${PROJECT_BINARY_DIR}")
  set(_in_URL "${_url}")
  set(_in_REVISION "${_rev}")
  foreach(_v DATE VERSION TOOL PATH URL REVISION)
    string(REPLACE "\\" "\\\\" _text "${_in_${_v}}")
    string(REPLACE "\"" "\\\"" _text "${_text}")
    set(KORVA_DESC_${_v} "${_text}")
    # What the build description test expects.
    set(KORVA_DESC_EXPECT_${_v} "${_in_${_v}}" PARENT_SCOPE)
  endforeach()
  configure_file(${template} ${out} @ONLY)
endfunction()
