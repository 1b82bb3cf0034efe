/*
 * Computes an HMAC with SM3 through OpenSSL's EVP_MAC interface and writes it as hex. Setup
 * failures return -1; init, update and final have their own codes -2, -3 and -4, and *out_len is
 * set only on success.
 */
#include "OpensslHMACEncryp.h"

#include "evp_util.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <cstring>
#include <memory>

namespace korvaEncrypt {

int COpensslHMACEncryp::HmacSm3Hex(const char* key, const std::uint8_t* in, std::size_t n, char* out, int* out_len) {
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), EVP_MAC_free);
    if (!mac) {
        return -1;
    }
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac.get()), EVP_MAC_CTX_free);
    if (!ctx) {
        return -1;
    }
    char digest[] = "SM3";
    // Length 0 lets OpenSSL measure the name itself; digest must stay alive until EVP_MAC_init has
    // read it.
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    // The key is taken as text, so it ends at its first zero byte.
    if (EVP_MAC_init(ctx.get(), reinterpret_cast<const unsigned char*>(key), std::strlen(key), params) != 1) {
        return -2;
    }
    if (EVP_MAC_update(ctx.get(), in, n) != 1) {
        return -3;
    }
    std::uint8_t md[EVP_MAX_MD_SIZE];
    std::size_t len = 0;
    if (EVP_MAC_final(ctx.get(), md, &len, sizeof md) != 1) {
        return -4;
    }
    // SM3 yields 32 bytes, so out receives 64 hex digits.
    to_hex(md, len, out);
    *out_len = static_cast<int>(2 * len);
    return 0;
}

} // namespace korvaEncrypt
