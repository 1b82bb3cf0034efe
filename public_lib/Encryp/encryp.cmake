# platforms: linux windows
# Key settings: one definition each, read by the collector and the trade login
# through the generated korva_keys.h. Defaults are development keys whose private
# halves sit in tests/support/keys; production builds set their own.
set(KORVA_SM4_KEY "ce3839a38769fc8089f587fd0c212425" CACHE STRING
    "SM4 key of the terminal-information layer (= ENCRYPT_KEY), 32 hex digits")
set(KORVA_RSA_FORMAL_PUBKEY "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAqAGb/rW/obuj6YUD3qJtvAhFS5MPFWxg843r0MtxSmJJS1FgfrUMEiHcEakpZlPwfKeSel+gHBRWQD1CUfwBQE8ja0c81f/M5P8e1LnySEIarIz13wtIB+vjI6DfHp5LSS5N2sLPwch1lpLTF3rcKnbJyxC8rIM1t5DRYGhxVw7ltp6Z7MbSbEqT/tBCN+J6legm16TZeDVJlpSYel3QpVrzbx6Avex3GeDt5OX33gNfwY2oiUSxtz+urBo20xaEB2wBEXLw5tqvYsi8uToKfavZbabFp30QqhD8S4HOcHRUEglnqhOts2Vg1FDDo7B2xWUBtUD9xELrbkfxF1E5SwIDAQAB" CACHE STRING
    "Formal RSA-2048 public key, Base64 SubjectPublicKeyInfo DER, one line")
set(KORVA_RSA_TEST_PUBKEY "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAqTI4Y2j4174uNb8pw6wy9iZRjfB225YZqKyxnj5qyJWdYamZz7VHZaEBphnYCMAhVJ+ZCjqtc8u+0lu1BpgosR6hT2VmiYRAAHzcH3S0Nl7BYp5jKkFRFJU6Y69a9DrdeoWBRCg3uRaHKMxMmGuSdzCKNF6XKoev8iTZZ9ESO9DBxWqkCqoQa1z0AfKyawmZFLh+RouU0QU7OQeDiOCGE+w7x7E2/1VZrB3SCdQbwnfO6fCWGKnwReHwpWoSnAdy3EjEiG3I1Oq56PKNkRj2IgiEXvq3cY5eN+aYSBUowybdnBlLx5HNUiFWopQaPwb5vwC+ywD4r4+qAHpgJmOcqwIDAQAB" CACHE STRING
    "Test RSA-2048 public key, Base64 SubjectPublicKeyInfo DER, one line")

if(NOT KORVA_SM4_KEY MATCHES "^[0-9A-Fa-f]+$")
  message(FATAL_ERROR "KORVA_SM4_KEY must be 32 hex digits")
endif()
string(LENGTH "${KORVA_SM4_KEY}" _korva_sm4_len)
if(NOT _korva_sm4_len EQUAL 32)
  message(FATAL_ERROR "KORVA_SM4_KEY must be 32 hex digits")
endif()
foreach(_korva_k KORVA_RSA_FORMAL_PUBKEY KORVA_RSA_TEST_PUBKEY)
  if(NOT ${_korva_k} MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "${_korva_k} must be one line of Base64")
  endif()
endforeach()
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
