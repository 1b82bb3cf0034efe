#pragma once
// Shared steps of the OpenSSL-based ciphers: one EVP pass, the legacy provider,
// hex output. Any thread; the legacy context is made once on first use.

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>

namespace korvaEncrypt {

enum class evp_pad {
    pkcs7,         // standard padding
    zero_complete, // no padding; a last partial block is completed by zero bytes
    whole_blocks,  // no padding; a partial block is refused
};

// Runs one EVP cipher over n bytes into out; *out_len gets the bytes written.
int evp_crypt(const EVP_CIPHER* cipher, const std::uint8_t* key, const std::uint8_t* iv, bool enc, evp_pad pad,
              const std::uint8_t* in, int n, std::uint8_t* out, int* out_len);

// DES lives in the legacy provider in OpenSSL 3; it is fetched from a private
// library context so the application's default context is left alone.
const EVP_CIPHER* legacy_cipher(const char* name);

// Lower-case hex, two digits a byte, then a NUL.
void to_hex(const std::uint8_t* in, std::size_t n, char* out);

} // namespace korvaEncrypt
