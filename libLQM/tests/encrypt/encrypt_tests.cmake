# platforms: linux windows
korva_test(lqm_smart_enc_dec_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/smart_enc_dec_test.cpp
  LIBS LQM PkgConfig::LZ4)
korva_fuzz(lqm_smart_enc_dec_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/smart_enc_dec_fuzz.cpp
  LIBS LQM
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus)
