# platforms: linux windows
add_library(lqm_encrypt STATIC ${CMAKE_CURRENT_LIST_DIR}/smart_enc_dec.cpp)
target_link_libraries(lqm_encrypt PUBLIC lqm_common PkgConfig::LZ4)
target_link_libraries(LQM INTERFACE lqm_encrypt)
