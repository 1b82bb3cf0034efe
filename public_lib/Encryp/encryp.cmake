# platforms: linux windows
# The key header korva_keys.h, from the key settings of cmake/keys.cmake.
string(REGEX REPLACE "([0-9A-Fa-f][0-9A-Fa-f])" "0x\\1," KORVA_SM4_KEY_BYTES "${KORVA_SM4_KEY}")
string(REGEX REPLACE ",$" "" KORVA_SM4_KEY_BYTES "${KORVA_SM4_KEY_BYTES}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/korva_keys.h.in ${PROJECT_BINARY_DIR}/generated/korva_keys.h @ONLY)
add_library(korva_keys INTERFACE)
target_include_directories(korva_keys INTERFACE ${PROJECT_BINARY_DIR}/generated)

add_library(korva_encryp STATIC
  ${CMAKE_CURRENT_LIST_DIR}/BaseEncrypt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/C_BaseEncrypt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TevoSm4.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KovraAES.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaBase64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KovraEncryptOpt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OpensslSM4Encryp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Sm3Encryp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OpensslSM2Encryp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Encryp_RSA.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OpensslMd5.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OpensslHMACEncryp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DesEncryp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Encryp_BASE64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AesEncryp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/evp_util.cpp)
target_include_directories(korva_encryp PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(korva_encryp PUBLIC OpenSSL::Crypto)
target_compile_definitions(korva_encryp PRIVATE OPENSSL_API_COMPAT=30000 OPENSSL_NO_DEPRECATED)

korva_test(encryp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/own_cipher_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/base_encrypt_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/public_key_test.cpp
  LIBS korva_encryp korva_keys
  DEFINES KORVA_TEST_KEYS_DIR="${PROJECT_SOURCE_DIR}/tests/support/keys")
korva_test(encryp_tool_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/openssl_tool_test.cpp
  LIBS korva_encryp
  DEFINES KORVA_TEST_KEYS_DIR="${PROJECT_SOURCE_DIR}/tests/support/keys"
  LINUX_ONLY "compares with the openssl command-line tool, which the Windows tree does not have")
