# The key settings of the terminal information: one definition each, read by the collector and the
# trade login through the generated korva_keys.h (public_lib/Encryp/encryp.cmake). The defaults are
# development keys whose private halves sit in tests/support/keys: configure warns while a setting
# holds its default, KORVA_REQUIRE_PRODUCTION_KEYS=ON makes that an error, and the Debian packages of
# such a tree say so (KORVA_DEVELOPMENT_KEYS: the settings still at their defaults).
set(_korva_dev_KORVA_SM4_KEY "ce3839a38769fc8089f587fd0c212425")
set(_korva_dev_KORVA_RSA_FORMAL_PUBKEY "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAqAGb/rW/obuj6YUD3qJtvAhFS5MPFWxg843r0MtxSmJJS1FgfrUMEiHcEakpZlPwfKeSel+gHBRWQD1CUfwBQE8ja0c81f/M5P8e1LnySEIarIz13wtIB+vjI6DfHp5LSS5N2sLPwch1lpLTF3rcKnbJyxC8rIM1t5DRYGhxVw7ltp6Z7MbSbEqT/tBCN+J6legm16TZeDVJlpSYel3QpVrzbx6Avex3GeDt5OX33gNfwY2oiUSxtz+urBo20xaEB2wBEXLw5tqvYsi8uToKfavZbabFp30QqhD8S4HOcHRUEglnqhOts2Vg1FDDo7B2xWUBtUD9xELrbkfxF1E5SwIDAQAB")
set(_korva_dev_KORVA_RSA_TEST_PUBKEY "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAqTI4Y2j4174uNb8pw6wy9iZRjfB225YZqKyxnj5qyJWdYamZz7VHZaEBphnYCMAhVJ+ZCjqtc8u+0lu1BpgosR6hT2VmiYRAAHzcH3S0Nl7BYp5jKkFRFJU6Y69a9DrdeoWBRCg3uRaHKMxMmGuSdzCKNF6XKoev8iTZZ9ESO9DBxWqkCqoQa1z0AfKyawmZFLh+RouU0QU7OQeDiOCGE+w7x7E2/1VZrB3SCdQbwnfO6fCWGKnwReHwpWoSnAdy3EjEiG3I1Oq56PKNkRj2IgiEXvq3cY5eN+aYSBUowybdnBlLx5HNUiFWopQaPwb5vwC+ywD4r4+qAHpgJmOcqwIDAQAB")
set(KORVA_SM4_KEY "${_korva_dev_KORVA_SM4_KEY}" CACHE STRING
    "SM4 key of the terminal-information layer (= ENCRYPT_KEY), 32 hex digits")
set(KORVA_RSA_FORMAL_PUBKEY "${_korva_dev_KORVA_RSA_FORMAL_PUBKEY}" CACHE STRING
    "Formal RSA-2048 public key, Base64 SubjectPublicKeyInfo DER, one line")
set(KORVA_RSA_TEST_PUBKEY "${_korva_dev_KORVA_RSA_TEST_PUBKEY}" CACHE STRING
    "Test RSA-2048 public key, Base64 SubjectPublicKeyInfo DER, one line")
option(KORVA_REQUIRE_PRODUCTION_KEYS "Fail configure while a key setting holds its development default" OFF)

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

set(KORVA_DEVELOPMENT_KEYS "")
foreach(_korva_k KORVA_SM4_KEY KORVA_RSA_FORMAL_PUBKEY KORVA_RSA_TEST_PUBKEY)
  set(_korva_v "${${_korva_k}}")
  if(_korva_k STREQUAL "KORVA_SM4_KEY")
    string(TOLOWER "${_korva_v}" _korva_v) # hex digits in either case are the same key
  endif()
  if(_korva_v STREQUAL "${_korva_dev_${_korva_k}}")
    list(APPEND KORVA_DEVELOPMENT_KEYS ${_korva_k})
  endif()
endforeach()
if(KORVA_DEVELOPMENT_KEYS)
  list(JOIN KORVA_DEVELOPMENT_KEYS ", " _korva_names)
  set(_korva_left "key settings left at their development defaults, which are public (and so are the RSA \
keys' private halves, in tests/support/keys/): ${_korva_names}")
  if(KORVA_REQUIRE_PRODUCTION_KEYS)
    message(FATAL_ERROR "KORVA_REQUIRE_PRODUCTION_KEYS is ON, and ${_korva_left}. Pass your own keys (README, \
\"Production keys\").")
  endif()
  message(WARNING "The ${_korva_left}. Never ship this build: pass your own keys (README, \"Production keys\"). \
-DKORVA_REQUIRE_PRODUCTION_KEYS=ON makes this an error.")
endif()
