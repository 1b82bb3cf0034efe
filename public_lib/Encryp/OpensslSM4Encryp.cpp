/*
 * Maps an SM4 request onto evp_crypt, choosing mode, IV and padding.
 */
#include "OpensslSM4Encryp.h"

#include "evp_util.h"

namespace korvaEncrypt {

int COpensslSM4Encryp::Encrypt(const s_encrpt_data& d, bool cbc, std::uint8_t* out, int* out_len) {
    // Without the flag, 32 bytes gain a padding block and give 48; with it they stay 32, and a
    // partial block is refused.
    return evp_crypt(cbc ? EVP_sm4_cbc() : EVP_sm4_ecb(), d.in_key, cbc ? d.in_ivec : nullptr, true,
                     d.in_data_is_already_padded ? evp_pad::whole_blocks : evp_pad::pkcs7, d.in_data,
                     static_cast<int>(d.in_data_len), out, out_len);
}

int COpensslSM4Encryp::Decrypt(const s_encrpt_data& d, bool cbc, std::uint8_t* out, int* out_len) {
    return evp_crypt(cbc ? EVP_sm4_cbc() : EVP_sm4_ecb(), d.in_key, cbc ? d.in_ivec : nullptr, false,
                     evp_pad::whole_blocks, d.in_data, static_cast<int>(d.in_data_len), out, out_len);
}

} // namespace korvaEncrypt
