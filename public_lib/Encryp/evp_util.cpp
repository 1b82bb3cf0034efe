/*
 * Runs a cipher over a whole buffer, fetches DES from OpenSSL's legacy provider and writes bytes
 * as hex. evp_crypt refuses a null cipher, so a failed lookup in legacy_cipher ends there as -1.
 */
#include "evp_util.h"

#include <openssl/provider.h>

#include <cstring>
#include <memory>
#include <vector>

namespace korvaEncrypt {

int evp_crypt(const EVP_CIPHER* cipher, const std::uint8_t* key, const std::uint8_t* iv, bool enc, evp_pad pad,
              const std::uint8_t* in, int n, std::uint8_t* out, int* out_len) {
    if (!cipher || !key || !in || !out || !out_len || n <= 0) {
        return -1;
    }
    const int bs = EVP_CIPHER_get_block_size(cipher);
    std::vector<std::uint8_t> completed;
    // PKCS#7 takes any length. Otherwise 20 bytes with a 16-byte block are refused or grow to (20
    // / 16 + 1) * 16 = 32; completed is declared outside because in then points into it.
    if (pad != evp_pad::pkcs7 && n % bs != 0) {
        if (pad == evp_pad::whole_blocks) {
            return -1;
        }
        completed.assign(in, in + n);
        completed.resize((n / bs + 1) * bs, 0);
        in = completed.data();
        n = static_cast<int>(completed.size());
    }
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, enc ? 1 : 0) != 1) {
        return -1;
    }
    EVP_CIPHER_CTX_set_padding(ctx.get(), pad == evp_pad::pkcs7 ? 1 : 0);
    int len = 0, fin = 0;
    if (EVP_CipherUpdate(ctx.get(), out, &len, in, n) != 1) {
        return -1;
    }
    // Enciphering 16 bytes under PKCS#7 gives 16 from the update and 16 more here, so out needs
    // that room.
    if (EVP_CipherFinal_ex(ctx.get(), out + len, &fin) != 1) {
        return -1;
    }
    *out_len = len + fin;
    return 0;
}

namespace {
// Members are initialised in this order, and the fetches rely on ctx and legacy above them.
struct legacy_ctx {
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* legacy = ctx ? OSSL_PROVIDER_load(ctx, "legacy") : nullptr;
    OSSL_PROVIDER* deflt = ctx ? OSSL_PROVIDER_load(ctx, "default") : nullptr;
    EVP_CIPHER* des_ecb = legacy ? EVP_CIPHER_fetch(ctx, "DES-ECB", nullptr) : nullptr;
    EVP_CIPHER* des_cbc = legacy ? EVP_CIPHER_fetch(ctx, "DES-CBC", nullptr) : nullptr;
    // Kept for the life of the process: ciphers handed out may be in use at exit.
};
} // namespace

const EVP_CIPHER* legacy_cipher(const char* name) {
    // Built once even under concurrent first calls; a provider that failed to load is not tried
    // again.
    static const legacy_ctx* lc = new legacy_ctx;
    if (std::strcmp(name, "DES-ECB") == 0) {
        return lc->des_ecb;
    }
    if (std::strcmp(name, "DES-CBC") == 0) {
        return lc->des_cbc;
    }
    return nullptr;
}

void to_hex(const std::uint8_t* in, std::size_t n, char* out) {
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[in[i] >> 4];
        out[2 * i + 1] = digits[in[i] & 0x0f];
    }
    out[2 * n] = '\0';
}

} // namespace korvaEncrypt
