/*
 * Checks the arguments, then picks a cipher, digest or codec object by the type value and lets it
 * fill the caller's buffer. Encrypt and Decrypt return -1 for bad arguments, and 0 with nothing
 * written for a type they have no case for. The Base64 variants chain two such passes through a
 * scratch vector: cipher then encode, or decode then cipher. Signing goes to SM2, and GetPubkey
 * turns a certificate's key into hex.
 */
#include "BaseEncrypt.h"

#include "AesEncryp.h"
#include "DesEncryp.h"
#include "Encryp_BASE64.h"
#include "Encryp_RSA.h"
#include "KovraEncryptOpt.h"
#include "OpensslHMACEncryp.h"
#include "OpensslMd5.h"
#include "OpensslSM2Encryp.h"
#include "OpensslSM4Encryp.h"
#include "Sm3Encryp.h"
#include "TevoSm4.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace korvaEncrypt {

namespace {
constexpr int k_scratch = 4096;

// Integer division drops the remainder: 17 with block 16 gives 32 / 16 * 16 = 32, and 16 gives 31
// / 16 * 16 = 16.
int round_up(int n, int block) { return (n + block - 1) / block * block; }

// RSA is not listed because its cases test the key themselves. HMAC counts only when encrypting,
// as Decrypt has no case for it.
bool needs_key(ENCRYPT_TYPE type, bool encrypting) {
    switch (type) {
        case ENCRYPT_TYPE_OPESSL_AES_ECB:
        case ENCRYPT_TYPE_OPESSL_AES_CBC:
        case ENCRYPT_TYPE_OPESSL_DES_ECB:
        case ENCRYPT_TYPE_OPESSL_DES_CBC:
        case ENCRYPT_TYPE_TEVO_AES:
        case ENCRYPT_TYPE_SM2:
        case ENCRYPT_TYPE_SM4:
        case ENCRYPT_TYPE_OPENSSL_SM4_ECB:
        case ENCRYPT_TYPE_OPENSSL_SM4_CBC:
            return true;
        case ENCRYPT_TYPE_HMAC_SM3:
            return encrypting;
        default:
            return false;
    }
}

// Changes the pointer type only; no terminator is added.
const char* text(const u8* p) { return reinterpret_cast<const char*>(p); }

int sm4_evp(bool enc, ENCRYPT_TYPE type, const u8* key, const u8* input, int n, u8* output, int* output_size) {
    static const u8 zero_iv[16] = {};
    // The third field is 1 when n is a whole number of 16-byte blocks: 32 gives 1, 20 gives 0.
    const s_encrpt_data d{input, static_cast<std::size_t>(n), n % 16 == 0 ? 1 : 0, zero_iv, key};
    const bool cbc = type == ENCRYPT_TYPE_OPENSSL_SM4_CBC;
    COpensslSM4Encryp sm4;
    return enc ? sm4.Encrypt(d, cbc, output, output_size) : sm4.Decrypt(d, cbc, output, output_size);
}

// The text cipher works on a bounded copy: only the caller's n bytes are read
// and the caller's buffer is left as it was.
int tevo_aes_encrypt(const u8* key, const u8* input, int n, u8* output, int* output_size) {
    // The text ends at its first zero byte or after n bytes. Empty text still takes one block of
    // 16; 17 characters take 32.
    const int len = static_cast<int>(strnlen(text(input), static_cast<std::size_t>(n)));
    const int rounded = len == 0 ? 16 : round_up(len, 16);
    std::vector<char> work(static_cast<std::size_t>(rounded) + 1, '\0');
    // Copies up to the block boundary but never beyond n. With n = 20 and a zero at index 5,
    // rounded is 16, so 16 bytes are copied and the caller's bytes after the zero stay in the
    // block. With 20 full characters, 20 are copied and the rest stays zero.
    std::memcpy(work.data(), input, static_cast<std::size_t>(n < rounded ? n : rounded));
    work[static_cast<std::size_t>(len)] = '\0';
    CKovraEncryptOpt::init();
    const std::string b64 = CKovraEncryptOpt::encrypt(text(key), work.data());
    std::memcpy(output, b64.data(), b64.size());
    *output_size = static_cast<int>(b64.size());
    return 0;
}

int tevo_aes_decrypt(const u8* key, const u8* input, int n, u8* output, int* output_size) {
    // decrypt gets a C string, so the copy supplies a terminator without reading past n.
    const std::string b64(text(input), strnlen(text(input), static_cast<std::size_t>(n)));
    CKovraEncryptOpt::init();
    // If decrypt leaves this at 0, the reported size is n, the input's length.
    int size = 0;
    CKovraEncryptOpt::decrypt(text(key), b64.c_str(), reinterpret_cast<char*>(output), &size);
    *output_size = size != 0 ? size : n;
    return 0;
}
} // namespace

// output needs room for the rounded result, not just input_size: 20 bytes under SM4 report 32.
// output_size must be valid, since several cases write through it.
int CBaseEncrypt::Encrypt(ENCRYPT_TYPE type, const u8* key, u8* input, int input_size, u8* output, int* output_size) {
    if (!input || input_size <= 0 || !output) {
        return -1;
    }
    if (needs_key(type, true) && !key) {
        return -1;
    }
    switch (type) {
        case ENCRYPT_TYPE_OPESSL_AES_ECB:
        case ENCRYPT_TYPE_OPESSL_AES_CBC:
            return CAesEncryp().Crypt(key, type == ENCRYPT_TYPE_OPESSL_AES_CBC, true, input, input_size, output,
                                      output_size);
        case ENCRYPT_TYPE_OPESSL_DES_ECB:
        case ENCRYPT_TYPE_OPESSL_DES_CBC:
            return CDesEncryp().Crypt(text(key), type == ENCRYPT_TYPE_OPESSL_DES_CBC, true, input, input_size, output,
                                      output_size);
        case ENCRYPT_TYPE_TEVO_AES:
            return tevo_aes_encrypt(key, input, input_size, output, output_size);
        case ENCRYPT_TYPE_RSA:
            if (!key) {
                return -1;
            }
            return CEncryp_RSA(text(key)).PublicEncrypt(input, input_size, output, output_size);
        case ENCRYPT_TYPE_SM2:
            return COpensslSM2Encryp().Encrypt(text(key), input, input_size, output, output_size);
        case ENCRYPT_TYPE_SM3:
            // SM3's 32 are raw bytes; the 32 of MD5 below are hex characters, two for each of its
            // 16 bytes.
            if (CSm3Encryp().Digest(input, static_cast<std::size_t>(input_size), output) != 0) {
                return -1;
            }
            *output_size = 32;
            return 0;
        case ENCRYPT_TYPE_SM4:
            if (CSm4Encryp().EncrypData(key, input, input_size, output) != 0) {
                return -1;
            }
            *output_size = round_up(input_size, 16);
            return 0;
        case ENCRYPT_TYPE_BASE64:
            return CEncryp_BASE64().Encode(input, input_size, output, output_size);
        case ENCRYPT_TYPE_OPENSSL_MD5:
            if (COpensslMd5().DigestHex(input, static_cast<std::size_t>(input_size), reinterpret_cast<char*>(output)) !=
                0) {
                return -1;
            }
            *output_size = 32;
            return 0;
        case ENCRYPT_TYPE_OPENSSL_SM4_ECB:
        case ENCRYPT_TYPE_OPENSSL_SM4_CBC:
            return sm4_evp(true, type, key, input, input_size, output, output_size);
        case ENCRYPT_TYPE_HMAC_SM3:
            return COpensslHMACEncryp().HmacSm3Hex(text(key), input, static_cast<std::size_t>(input_size),
                                                   reinterpret_cast<char*>(output), output_size);
        default:
            return 0;
    }
}

int CBaseEncrypt::Decrypt(ENCRYPT_TYPE type, const u8* key, u8* input, int input_size, u8* output, int* output_size) {
    if (!input || input_size < 1 || !output) {
        return -1;
    }
    if (needs_key(type, false) && !key) {
        return -1;
    }
    switch (type) {
        case ENCRYPT_TYPE_SM4:
            if (CSm4Encryp().DecrypData(key, input, input_size, output) != 0) {
                return -1;
            }
            *output_size = round_up(input_size, 16);
            return 0;
        case ENCRYPT_TYPE_OPESSL_AES_ECB:
        case ENCRYPT_TYPE_OPESSL_AES_CBC:
            return CAesEncryp().Crypt(key, type == ENCRYPT_TYPE_OPESSL_AES_CBC, false, input, input_size, output,
                                      output_size);
        case ENCRYPT_TYPE_RSA:
            if (!key) {
                return -1;
            }
            return CEncryp_RSA(text(key)).PrivateDecrypt(input, input_size, output, output_size);
        case ENCRYPT_TYPE_BASE64:
            return CEncryp_BASE64().Decode(input, input_size, output, output_size);
        case ENCRYPT_TYPE_OPESSL_DES_ECB:
        case ENCRYPT_TYPE_OPESSL_DES_CBC:
            return CDesEncryp().Crypt(text(key), type == ENCRYPT_TYPE_OPESSL_DES_CBC, false, input, input_size, output,
                                      output_size);
        case ENCRYPT_TYPE_TEVO_AES:
            return tevo_aes_decrypt(key, input, input_size, output, output_size);
        case ENCRYPT_TYPE_OPENSSL_SM4_ECB:
        case ENCRYPT_TYPE_OPENSSL_SM4_CBC:
            return sm4_evp(false, type, key, input, input_size, output, output_size);
        case ENCRYPT_TYPE_SM2:
            return COpensslSM2Encryp().Decrypt(text(key), input, input_size, output, output_size);
        default:
            return 0;
    }
}

int CBaseEncrypt::EncryptWithBase64(ENCRYPT_TYPE type, const u8* key, u8* input, int input_size, u8* output,
                                    int* output_size) {
    // A negative size has to be refused before the cast to size_t, where it would wrap and spoil
    // the size of scratch.
    if (input_size < 0) {
        return -1;
    }
    // Room for the largest expansion of any type (RSA blocks, padding, SM2
    // framing, the text cipher's Base64), so the scratch cannot overflow.
    std::vector<u8> scratch(static_cast<std::size_t>(k_scratch) + 2 * static_cast<std::size_t>(input_size));
    // Starts at 0 so that a type without a case leaves an empty result, which the Base64 pass
    // below refuses with -1.
    int len = 0;
    const int r = Encrypt(type, key, input, input_size, scratch.data(), &len);
    if (r < 0) {
        return r;
    }
    return Encrypt(ENCRYPT_TYPE_BASE64, nullptr, scratch.data(), len, output, output_size);
}

int CBaseEncrypt::DecryptWithBase64(ENCRYPT_TYPE type, const u8* key, u8* input, int input_size, u8* output,
                                    int* output_size) {
    std::vector<u8> scratch(k_scratch);
    // The decoded bytes have to fit 4095, which is 4095 / 3 * 4 = 5460 Base64 characters.
    int len = k_scratch - 1; // one byte kept for the terminator
    int r = Decrypt(ENCRYPT_TYPE_BASE64, nullptr, input, input_size, scratch.data(), &len);
    if (r < 0) {
        return r;
    }
    // Lets the next step read the decoded bytes as a C string; len must be at most 4095 to stay
    // inside scratch.
    scratch[static_cast<std::size_t>(len)] = 0;
    // If nothing was decoded, len is 0 and Decrypt refuses it with -1. Positive results become 0,
    // so the length comes from output_size alone.
    r = Decrypt(type, key, scratch.data(), len, output, output_size);
    return r < 0 ? r : 0;
}

// The type is tested before the key, so a null key is an error for SM2 alone; other types return 0
// with nothing written.
int CBaseEncrypt::Sign(ENCRYPT_TYPE type, const u8* key, u8* input, int input_size, u8* output, int* output_size,
                       const u8* sm2_id) {
    if (!input || input_size <= 0 || !output) {
        return -1;
    }
    if (type != ENCRYPT_TYPE_SM2) {
        return 0;
    }
    if (!key) {
        return -1;
    }
    return COpensslSM2Encryp().Sign(text(key), input, input_size, output, output_size, text(sm2_id));
}

int CBaseEncrypt::Verify(ENCRYPT_TYPE type, const u8* key, u8* input, int input_size, u8* sig_data, int sig_len,
                         const u8* sm2_id) {
    if (!input || input_size <= 0 || !sig_data) {
        return -1;
    }
    if (type != ENCRYPT_TYPE_SM2) {
        return 0;
    }
    if (!key) {
        return -1;
    }
    return COpensslSM2Encryp().Verify(text(key), input, input_size, sig_data, sig_len, text(sm2_id));
}

// hex_pubkey needs 2n + 1 bytes for a key of n bytes. An uncompressed SM2 point has 65, 04
// followed by X and Y of 32 each, which makes 131.
int CBaseEncrypt::GetPubkey(s_cert_info info, u8* hex_pubkey) {
    if (!info.cert_path || !hex_pubkey) {
        return -1;
    }
    std::unique_ptr<FILE, decltype(&std::fclose)> fp(std::fopen(info.cert_path, "rb"), std::fclose);
    if (!fp) {
        return -1;
    }
    X509* cert = nullptr;
    if (info.type == SM2_CERT_TYPE_PEM) {
        cert = PEM_read_X509(fp.get(), nullptr, nullptr, nullptr);
    } else if (info.type == SM2_CERT_TYPE_DER) {
        cert = d2i_X509_fp(fp.get(), nullptr);
    } else {
        return -1;
    }
    // Takes ownership before the null test, as unique_ptr does not call its deleter on null. From
    // here each return frees the certificate.
    std::unique_ptr<X509, decltype(&X509_free)> owner(cert, X509_free);
    if (!cert) {
        return -1;
    }
    // This lends a pointer into cert: it must not be freed and lasts just as long as owner.
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert);
    if (!bits || ASN1_STRING_length(bits) <= 0) {
        return -1;
    }
    const unsigned char* data = ASN1_STRING_get0_data(bits);
    const int n = ASN1_STRING_length(bits);
    char* out = reinterpret_cast<char*>(hex_pubkey);
    for (int i = 0; i < n; ++i) {
        // Size 3 holds two digits and a terminator, which the next byte's digits overwrite: 0x04,
        // 0x0A becomes 040A.
        std::snprintf(out + 2 * i, 3, "%02X", data[i]);
    }
    out[2 * n] = '\0';
    return 0;
}

const char* CBaseEncrypt::GetCurrentVersion() { return "1.0.0.1"; }

} // namespace korvaEncrypt
