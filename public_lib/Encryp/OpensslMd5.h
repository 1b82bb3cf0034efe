#pragma once
// MD5 through OpenSSL. Stateless: any thread.

#include <cstddef>
#include <cstdint>

namespace korvaEncrypt {

class COpensslMd5 {
public:
    // MD5 of n bytes as 32 lower-case hex digits and a NUL.
    int DigestHex(const std::uint8_t* in, std::size_t n, char* out);
};

} // namespace korvaEncrypt
