/*
 * Hashes a buffer with MD5 in one EVP call and turns the 16 bytes into text; out stays untouched
 * on failure.
 */
#include "OpensslMd5.h"

#include "evp_util.h"

namespace korvaEncrypt {

int COpensslMd5::DigestHex(const std::uint8_t* in, std::size_t n, char* out) {
    std::uint8_t md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(in, n, md, &len, EVP_md5(), nullptr) != 1 || len != 16) {
        return -1;
    }
    to_hex(md, len, out);
    return 0;
}

} // namespace korvaEncrypt
