# platforms: linux
# cmake -P build_description_check.cmake: the build description's remote loses its credentials.
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/build_description.cmake)
set(_cases
  "https://user:secret@example.com/org/repo.git=https://example.com/org/repo.git"
  "https://ghp_token@example.com/repo=https://example.com/repo"
  "http://u:p@ss@example.com:8080/x=http://example.com:8080/x"
  "ssh://git@example.com:22/repo.git=ssh://example.com:22/repo.git"
  "git@example.com:org/repo.git=example.com:org/repo.git"
  "https://example.com/a@b=https://example.com/a@b"
  "file:///srv/git/repo.git=file:///srv/git/repo.git"
  "/work/main=/work/main")
set(_bad 0)
foreach(_c IN LISTS _cases)
  string(FIND "${_c}" "=" _at)
  string(SUBSTRING "${_c}" 0 ${_at} _in)
  math(EXPR _at "${_at} + 1")
  string(SUBSTRING "${_c}" ${_at} -1 _want)
  korva_strip_url_credentials(_got "${_in}")
  if(NOT _got STREQUAL _want)
    message(SEND_ERROR "${_in}: ${_got}, expected ${_want}")
    set(_bad 1)
  endif()
endforeach()
if(_bad)
  message(FATAL_ERROR "credentials left in a remote")
endif()
