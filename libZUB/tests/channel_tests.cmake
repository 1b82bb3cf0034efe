# platforms: linux windows
set(_zub_peer ${PROJECT_SOURCE_DIR}/tests/support/scripted_peer.cpp)
foreach(_t csp_channel_api single_engine reconnect_writers soak)
  set(_labels threaded)
  set(_timeout 120)
  if(_t STREQUAL "soak")
    set(_labels threaded slow)
    set(_timeout 240)
  endif()
  korva_test(zub_${_t}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_t}_test.cpp ${_zub_peer}
    LIBS zub_engine PkgConfig::LZ4 LABELS ${_labels} TIMEOUT ${_timeout})
endforeach()
korva_waits(zub_soak_test)
korva_test(zub_recv_alloc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recv_alloc_test.cpp ${_zub_peer} ${PROJECT_SOURCE_DIR}/tests/support/alloc_counter.cpp
  LIBS zub_engine LABELS threaded)
