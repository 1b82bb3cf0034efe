# platforms: linux windows
# The native trade layer: endpoints, request slots and posting, package dispatch.
# The Windows private-flow file builds in both trees, so that the Linux suite tests it.
add_library(q5_pf_text_file STATIC ${CMAKE_CURRENT_LIST_DIR}/pf_text_file.cpp)
target_include_directories(q5_pf_text_file PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(q5_pf_text_file PUBLIC lqm_common q5_trade_wire)

add_library(q5_trader_native STATIC
  ${CMAKE_CURRENT_LIST_DIR}/q5_trader_api_imp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/q5_trader_api_imp_posting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/q5_trader_api_imp_udp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/q5_trader_api_imp_login.cpp
  ${CMAKE_CURRENT_LIST_DIR}/q5_trader_api_imp_private_flow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/q5_trader_api_imp_answers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/q5_trader_api_imp_compressed.cpp)
target_include_directories(q5_trader_native PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(q5_trader_native PUBLIC q5_base_ep q5_trade_wire q5_ret_code PkgConfig::LZ4)
if(WIN32)
  target_sources(q5_trader_native PRIVATE ${CMAKE_CURRENT_LIST_DIR}/q5_trader_api_pf_windows.cpp)
  target_link_libraries(q5_trader_native PUBLIC q5_pf_text_file)
  return()
endif()
target_sources(q5_trader_native PRIVATE ${CMAKE_CURRENT_LIST_DIR}/q5_trader_api_pf_linux.cpp)

korva_test(q5_native_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/native_unit_test.cpp
  LIBS q5_trader_native)
korva_test(native_answers_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/native_answers_unit_test.cpp
  LIBS q5_trader_native PkgConfig::LZ4)

# Linux fixtures (line ends, log capture) test the Windows file here.
korva_test(pf_text_file_test LINUX_ONLY "Linux fixtures"
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/pf_text_file_test.cpp
  LIBS q5_pf_text_file)
