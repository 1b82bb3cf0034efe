/*
 * Gives the encryption facade a C-linkage surface: each call hands its arguments to the matching
 * static method of CBaseEncrypt and returns that result unchanged. Operation selectors pass
 * through from_c first, which folds numbers outside the older range into one invalid value. No
 * state is kept here, and the buffers stay the caller's.
 */
#include "C_BaseEncrypt.h"

#include "BaseEncrypt.h"

using korvaEncrypt::CBaseEncrypt;

namespace {
// The older selector ends at 15; 15 and above are its unhandled values.
ENCRYPT_TYPE from_c(int type) {
    // The check runs on the plain int, before the cast: 14 goes through as it is, while -1, 15 and
    // 40 all become ENCRYPT_TYPE_INVALID_VALUE. ENCRYPT_TYPE_HMAC_SM3, which is 15 in the enum,
    // therefore cannot be selected from here.
    if (type < 0 || type >= KORVA_C_ENCRYPT_TYPE_INVALID_VALUE) {
        return ENCRYPT_TYPE_INVALID_VALUE;
    }
    // Relies on 0 to 14 meaning the same in both selectors; renumbering ENCRYPT_TYPE would
    // silently switch algorithms for C callers.
    return static_cast<ENCRYPT_TYPE>(type);
}
} // namespace

extern "C" {

int KorvaEncrypt(int type, const std::uint8_t* key, std::uint8_t* input, int input_size, std::uint8_t* output,
                 int* output_size) {
    return CBaseEncrypt::Encrypt(from_c(type), key, input, input_size, output, output_size);
}

int KorvaDecrypt(int type, const std::uint8_t* key, std::uint8_t* input, int input_size, std::uint8_t* output,
                 int* output_size) {
    return CBaseEncrypt::Decrypt(from_c(type), key, input, input_size, output, output_size);
}

int KorvaEncryptWithBase64(int type, const std::uint8_t* key, std::uint8_t* input, int input_size, std::uint8_t* output,
                           int* output_size) {
    return CBaseEncrypt::EncryptWithBase64(from_c(type), key, input, input_size, output, output_size);
}

int KorvaDecryptWithBase64(int type, const std::uint8_t* key, std::uint8_t* input, int input_size, std::uint8_t* output,
                           int* output_size) {
    return CBaseEncrypt::DecryptWithBase64(from_c(type), key, input, input_size, output, output_size);
}

int KorvaSign(int type, const std::uint8_t* key, std::uint8_t* input, int input_size, std::uint8_t* output,
              int* output_size, const std::uint8_t* sm2_id) {
    return CBaseEncrypt::Sign(from_c(type), key, input, input_size, output, output_size, sm2_id);
}

int KorvaVerify(int type, const std::uint8_t* key, std::uint8_t* input, int input_size, std::uint8_t* sig_data,
                int sig_len, const std::uint8_t* sm2_id) {
    return CBaseEncrypt::Verify(from_c(type), key, input, input_size, sig_data, sig_len, sm2_id);
}

int KorvaGetPubkey(char* cert_path, unsigned type, std::uint8_t* hex_pubkey) {
    // The members are filled in declaration order, and only the pointer to the path is stored.
    s_cert_info info{cert_path, static_cast<sm2_cert_type>(type)};
    return CBaseEncrypt::GetPubkey(info, hex_pubkey);
}

const char* KorvaGetCurrentVersion() { return CBaseEncrypt::GetCurrentVersion(); }
}
