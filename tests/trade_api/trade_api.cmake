set(_trade_api_support ${PROJECT_SOURCE_DIR}/tests/support/scripted_peer.cpp)
foreach(_t trade_api_session_test trade_api_shared_path_test)
  korva_test(${_t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_t}.cpp ${_trade_api_support}
    LIBS q5_trade_api korva_keys LABELS threaded TIMEOUT 300)
  if(TARGET ${_t})
    target_include_directories(${_t} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  endif()
endforeach()
