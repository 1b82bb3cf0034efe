# The native trade layer: endpoints, request slots and posting, package dispatch.
add_library(q5_trader_native STATIC ${CMAKE_CURRENT_LIST_DIR}/q5_trader_api_imp.cpp)
target_include_directories(q5_trader_native PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(q5_trader_native PUBLIC q5_base_ep q5_trade_wire q5_ret_code PkgConfig::LZ4)
target_sources(q5_trader_native PRIVATE ${CMAKE_CURRENT_LIST_DIR}/q5_trader_api_imp_posting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/q5_trader_api_imp_udp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/q5_trader_api_imp_login.cpp
  ${CMAKE_CURRENT_LIST_DIR}/q5_trader_api_imp_private_flow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/q5_trader_api_imp_answers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/q5_trader_api_imp_compressed.cpp)
if(WIN32)
  target_sources(q5_trader_native PRIVATE ${CMAKE_CURRENT_LIST_DIR}/q5_trader_api_pf_windows.cpp)
  target_link_libraries(q5_trader_native PUBLIC korva_win_collect_core)
  return()
endif()
target_sources(q5_trader_native PRIVATE ${CMAKE_CURRENT_LIST_DIR}/q5_trader_api_pf_linux.cpp)

korva_test(q5_native_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/native_unit_test.cpp
  LIBS q5_trader_native)

korva_fuzz(q5_native_dispatch_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/native_dispatch_fuzz.cpp
  LIBS q5_trader_native CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus)
