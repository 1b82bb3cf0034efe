/*
 * Hashes a buffer with SM3 in one EVP call, accepting nothing but a 32-byte result.
 */
#include "Sm3Encryp.h"

#include <openssl/evp.h>

namespace korvaEncrypt {

int CSm3Encryp::Digest(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    unsigned int len = 0;
    return EVP_Digest(in, n, out, &len, EVP_sm3(), nullptr) == 1 && len == 32 ? 0 : -1;
}

} // namespace korvaEncrypt
