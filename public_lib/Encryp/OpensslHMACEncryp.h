#pragma once
// HMAC-SM3 through OpenSSL. Stateless: any thread.

#include <cstddef>
#include <cstdint>

namespace korvaEncrypt {

class COpensslHMACEncryp {
public:
    // HMAC-SM3 keyed by a NUL-terminated text; the MAC is written as hex and a
    // NUL, *out_len = 64. Results: 0, -1 no context, -2 init, -3 update, -4 final.
    int HmacSm3Hex(const char* key, const std::uint8_t* in, std::size_t n, char* out, int* out_len);
};

} // namespace korvaEncrypt
