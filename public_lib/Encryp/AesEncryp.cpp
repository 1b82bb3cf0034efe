/*
 * Chooses the AES-128 mode for evp_crypt and passes the rest through; CBC gets a fixed zero IV,
 * ECB a null one.
 */
#include "AesEncryp.h"

#include "evp_util.h"

namespace korvaEncrypt {

int CAesEncryp::Crypt(const std::uint8_t* key, bool cbc, bool enc, const std::uint8_t* in, int n, std::uint8_t* out,
                      int* out_len) {
    static const std::uint8_t zero_iv[16] = {};
    return evp_crypt(cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb(), key, cbc ? zero_iv : nullptr, enc,
                     evp_pad::zero_complete, in, n, out, out_len);
}

} // namespace korvaEncrypt
