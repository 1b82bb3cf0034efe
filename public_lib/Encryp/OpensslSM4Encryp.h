#pragma once
// SM4 through OpenSSL's EVP. Stateless: any thread.

#include <cstddef>
#include <cstdint>

namespace korvaEncrypt {

struct s_encrpt_data {
    const std::uint8_t* in_data;
    std::size_t in_data_len;
    int in_data_is_already_padded; // 1 when the length is a multiple of 16
    const std::uint8_t* in_ivec;   // 16 zero bytes
    const std::uint8_t* in_key;    // 16 bytes
};

// SM4 through EVP. Encryption pads with PKCS#7 unless the input is already a
// whole number of blocks; decryption never strips padding.
class COpensslSM4Encryp {
public:
    int Encrypt(const s_encrpt_data& d, bool cbc, std::uint8_t* out, int* out_len);
    int Decrypt(const s_encrpt_data& d, bool cbc, std::uint8_t* out, int* out_len);
};

} // namespace korvaEncrypt
