# platforms: linux
# rmp beside its anchors (NORM, OpenPGM, the bare datagram loop) under the lossy
# shim's LD_PRELOAD form, which sanitizer builds leave out. Each anchor is built
# in only when its package is there.
if(NOT WIN32 AND KORVA_BUILD_BENCH AND KORVA_SANITIZE STREQUAL "")
  set(_anchor_libs ZUB LQM ${CMAKE_DL_LIBS})
  set(_anchor_defs LOSSY_UDP_PRELOAD_PATH="$<TARGET_FILE:lossy_udp_preload>")
  foreach(_anchor NORM:norm:libnorm-dev PGM:openpgm-5.3:libpgm-dev)
    string(REPLACE ":" ";" _anchor "${_anchor}")
    list(GET _anchor 0 _var)
    list(GET _anchor 1 _module)
    list(GET _anchor 2 _package)
    pkg_check_modules(${_var} QUIET IMPORTED_TARGET ${_module})
    if(${_var}_FOUND)
      list(APPEND _anchor_libs PkgConfig::${_var})
      list(APPEND _anchor_defs KORVA_ANCHOR_${_var}=1)
    else()
      message(STATUS "korva: rmp_anchor_bench without its ${_var} anchor: ${_package} is missing (scripts/setup installs it)")
      list(APPEND _anchor_defs KORVA_ANCHOR_${_var}=0)
    endif()
  endforeach()
  korva_bench(rmp_anchor_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/rmp_anchor_bench.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/netns_fixture.cpp LIBS ${_anchor_libs}
    INCLUDES ${PROJECT_SOURCE_DIR}/tests/rxp DEFINES ${_anchor_defs})
  add_dependencies(rmp_anchor_bench lossy_udp_preload)
endif()
