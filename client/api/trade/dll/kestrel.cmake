# platforms: linux windows
# kestrel.dll, the Windows twin of libq5_korva_api (korva_client_dll, cmake/client_dll.cmake).
if(WIN32)
  korva_client_dll(kestrel q5_trade_api q5_korva_api)

  # The trade slot-order and record-layout tests as an application of kestrel.dll sees them.
  set(_trade ${PROJECT_SOURCE_DIR}/client/api/trade)
  korva_test(kestrel_abi_test
    SOURCES ${_trade}/facade/tests/trader_api_slots_test.cpp ${_trade}/facade/tests/trader_records_layout_test.cpp
    LIBS kestrel)

  # An application of both DLLs built from the installed tree only, run under Wine.
  add_test(NAME windows_dll_consumer
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DCONSUMER=${PROJECT_SOURCE_DIR}/tests/consumer/windows
      -DEXE=dll_consumer.exe "-DEXPECT=1.1.30.0 quot init 0 released both"
      -DTOOLCHAIN=${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw64.cmake -DEMULATOR=${PROJECT_BINARY_DIR}/wine-run
      -P ${PROJECT_SOURCE_DIR}/cmake/install_consumer_check.cmake)
  set_tests_properties(windows_dll_consumer PROPERTIES TIMEOUT 300)
endif()
