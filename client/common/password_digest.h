#pragma once
// The login password as both client libraries send it: the Base64 text of the
// SM3 digest over the password's characters and one NUL, 48 bytes of it.
// Callers link the encryption facade.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "BaseEncrypt.h"

namespace q5_api {

// len is the password's length within its 41-byte field; the digest reads len + 1 bytes.
inline int password_digest(const char* text, std::size_t len, char (&out)[48]) {
    std::uint8_t buf[49] = {};
    int out_len = static_cast<int>(sizeof(buf)) - 1;
    std::uint8_t in[42] = {};
    const std::size_t n = len < 41 ? len : 41;
    std::memcpy(in, text, n);
    // SM3 takes no key.
    const int r = korvaEncrypt::CBaseEncrypt::EncryptWithBase64(ENCRYPT_TYPE_SM3, nullptr, in, static_cast<int>(n) + 1,
                                                                buf, &out_len);
    std::memcpy(out, buf, sizeof(out));
    return r;
}

} // namespace q5_api
