#pragma once
// The C-named entries of the encryption facade. Threads as for CBaseEncrypt
// (BaseEncrypt.h).

// C-named twin of korvaEncrypt::CBaseEncrypt (the older revision the collector
// links against). Its selector has no HMAC-SM3: value 15 is its invalid value
// and, like any other unhandled value, succeeds without writing anything.
#include <cstdint>

enum { KORVA_C_ENCRYPT_TYPE_INVALID_VALUE = 15 };

extern "C" {
int KorvaEncrypt(int type, const std::uint8_t* key, std::uint8_t* input, int input_size, std::uint8_t* output,
                 int* output_size);
int KorvaDecrypt(int type, const std::uint8_t* key, std::uint8_t* input, int input_size, std::uint8_t* output,
                 int* output_size);
int KorvaEncryptWithBase64(int type, const std::uint8_t* key, std::uint8_t* input, int input_size, std::uint8_t* output,
                           int* output_size);
int KorvaDecryptWithBase64(int type, const std::uint8_t* key, std::uint8_t* input, int input_size, std::uint8_t* output,
                           int* output_size);
int KorvaSign(int type, const std::uint8_t* key, std::uint8_t* input, int input_size, std::uint8_t* output,
              int* output_size, const std::uint8_t* sm2_id);
int KorvaVerify(int type, const std::uint8_t* key, std::uint8_t* input, int input_size, std::uint8_t* sig_data,
                int sig_len, const std::uint8_t* sm2_id);
int KorvaGetPubkey(char* cert_path, unsigned type, std::uint8_t* hex_pubkey);
const char* KorvaGetCurrentVersion();
}
