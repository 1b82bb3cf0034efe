# platforms: linux windows
korva_test(lqm_smart_enc_dec_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/smart_enc_dec_test.cpp
  LIBS LQM PkgConfig::LZ4)
