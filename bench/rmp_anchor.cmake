# rmp beside its anchors (NORM, the bare datagram loop) under the lossy shim's
# LD_PRELOAD form, which sanitizer builds leave out. NORM is built in only when
# its package is there.
if(NOT WIN32 AND KORVA_BUILD_BENCH AND KORVA_SANITIZE STREQUAL "")
  pkg_check_modules(NORM QUIET IMPORTED_TARGET norm)
  set(_anchor_libs ZUB LQM ${CMAKE_DL_LIBS})
  set(_anchor_defs LOSSY_UDP_PRELOAD_PATH="$<TARGET_FILE:lossy_udp_preload>")
  if(NORM_FOUND)
    list(APPEND _anchor_libs PkgConfig::NORM)
    list(APPEND _anchor_defs KORVA_ANCHOR_NORM=1)
  else()
    message(STATUS "korva: rmp_anchor_bench without its NORM anchor: libnorm-dev is missing (scripts/setup installs it)")
    list(APPEND _anchor_defs KORVA_ANCHOR_NORM=0)
  endif()
  korva_bench(rmp_anchor_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/rmp_anchor_bench.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/netns_fixture.cpp LIBS ${_anchor_libs}
    INCLUDES ${PROJECT_SOURCE_DIR}/tests/rxp DEFINES ${_anchor_defs})
  add_dependencies(rmp_anchor_bench lossy_udp_preload)
endif()
