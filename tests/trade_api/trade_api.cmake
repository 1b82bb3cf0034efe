# platforms: linux
set(_trade_api_support ${PROJECT_SOURCE_DIR}/tests/support/scripted_peer.cpp)
foreach(_t trade_api_session_test trade_api_shared_path_test)
  korva_test(${_t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_t}.cpp ${_trade_api_support}
    LIBS q5_trade_api korva_keys LABELS threaded TIMEOUT 300)
  if(TARGET ${_t})
    target_include_directories(${_t} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  endif()
endforeach()
korva_test(trade_api_soak_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/trade_api_soak_test.cpp ${_trade_api_support}
  LIBS q5_trade_api LABELS threaded slow TIMEOUT 600)
if(TARGET trade_api_soak_test)
  target_include_directories(trade_api_soak_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()
korva_waits(trade_api_soak_test)
