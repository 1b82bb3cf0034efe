#pragma once
// SM3 digests through OpenSSL. Stateless: any thread.

#include <cstddef>
#include <cstdint>

namespace korvaEncrypt {

class CSm3Encryp {
public:
    // 32-byte SM3 digest of n bytes.
    int Digest(const std::uint8_t* in, std::size_t n, std::uint8_t* out);
};

} // namespace korvaEncrypt
