#pragma once
// SM2 encryption and signatures through OpenSSL. Stateless: any thread.

#include <cstdint>

namespace korvaEncrypt {

// SM2 on its own curve. Keys are hex texts: X then Y (128 digits) for the
// public operations, d (64) to decrypt, d X Y (192) to sign.
class COpensslSM2Encryp {
public:
    int Encrypt(const char* key, const std::uint8_t* in, int n, std::uint8_t* out, int* out_len);
    int Decrypt(const char* key, const std::uint8_t* in, int n, std::uint8_t* out, int* out_len);
    int Sign(const char* key, const std::uint8_t* in, int n, std::uint8_t* out, int* out_len, const char* id);
    int Verify(const char* key, const std::uint8_t* in, int n, const std::uint8_t* sig, int sig_len, const char* id);
};

} // namespace korvaEncrypt
