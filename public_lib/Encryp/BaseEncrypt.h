#pragma once
// The encryption facade: one entry per operation, the algorithm chosen by
// ENCRYPT_TYPE. Any thread, except ENCRYPT_TYPE_TEVO_AES, which rewrites the
// process-wide Base64 alphabet (KorvaBase64.h): one such call at a time.

#include <cstdint>

// Algorithm selector of the encryption facade; the values travel between
// builds and must not move.
enum ENCRYPT_TYPE : int {
    ENCRYPT_TYPE_INIT = 0,
    ENCRYPT_TYPE_OPESSL_AES_ECB = 1,
    ENCRYPT_TYPE_OPESSL_AES_CBC = 2,
    ENCRYPT_TYPE_OPESSL_DES_ECB = 3,
    ENCRYPT_TYPE_OPESSL_DES_CBC = 4,
    ENCRYPT_TYPE_TEVO_AES = 5,
    ENCRYPT_TYPE_TEVO_DES = 6,
    ENCRYPT_TYPE_RSA = 7,
    ENCRYPT_TYPE_SM2 = 8,
    ENCRYPT_TYPE_SM3 = 9,
    ENCRYPT_TYPE_SM4 = 10,
    ENCRYPT_TYPE_BASE64 = 11,
    ENCRYPT_TYPE_OPENSSL_MD5 = 12,
    ENCRYPT_TYPE_OPENSSL_SM4_ECB = 13,
    ENCRYPT_TYPE_OPENSSL_SM4_CBC = 14,
    ENCRYPT_TYPE_HMAC_SM3 = 15,
    ENCRYPT_TYPE_INVALID_VALUE = 16,
};

enum sm2_cert_type : int {
    SM2_CERT_TYPE_PEM = 0,
    SM2_CERT_TYPE_DER = 1,
};

struct s_cert_info {
    char* cert_path;
    sm2_cert_type type;
};

namespace korvaEncrypt {

using u8 = std::uint8_t;

// Stateless facade: every operation writes into the caller's buffers and
// reports through its result (0 success, negative failure). Nothing throws.
class CBaseEncrypt {
public:
    static int Encrypt(ENCRYPT_TYPE type, const u8* key, u8* input, int input_size, u8* output, int* output_size);
    static int Decrypt(ENCRYPT_TYPE type, const u8* key, u8* input, int input_size, u8* output, int* output_size);
    static int EncryptWithBase64(ENCRYPT_TYPE type, const u8* key, u8* input, int input_size, u8* output,
                                 int* output_size);
    static int DecryptWithBase64(ENCRYPT_TYPE type, const u8* key, u8* input, int input_size, u8* output,
                                 int* output_size);
    static int Sign(ENCRYPT_TYPE type, const u8* key, u8* input, int input_size, u8* output, int* output_size,
                    const u8* sm2_id);
    static int Verify(ENCRYPT_TYPE type, const u8* key, u8* input, int input_size, u8* sig_data, int sig_len,
                      const u8* sm2_id);
    static int GetPubkey(s_cert_info info, u8* hex_pubkey);
    static const char* GetCurrentVersion();
};

} // namespace korvaEncrypt
