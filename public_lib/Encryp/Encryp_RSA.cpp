/*
 * Encrypts with an RSA public key and decrypts with a private one, cutting the input into pieces
 * because one RSA operation takes only a limited length. Both public methods wrap the stored key
 * text as PEM, parse it with read_key, insist on an RSA key and leave the loop to run. The key is
 * parsed anew on each call.
 */
#include "Encryp_RSA.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>

namespace korvaEncrypt {

namespace {
using pkey_ptr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using pctx_ptr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

pkey_ptr read_key(const std::string& pem, bool is_private) {
    // The BIO reads the string's memory without copying it, so pem must live until parsing ends;
    // the temporary passed by the callers does.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (!bio) {
        return pkey_ptr(nullptr, EVP_PKEY_free);
    }
    // A parse failure gives null, which becomes an empty pointer for the callers to test.
    EVP_PKEY* k = is_private ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                             : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    return pkey_ptr(k, EVP_PKEY_free);
}

int run(EVP_PKEY* key, bool enc, const std::uint8_t* in, int n, std::uint8_t* out, int* out_len) {
    pctx_ptr ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    if (!ctx || (enc ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        return -1;
    }
    const int block = EVP_PKEY_get_size(key);
    // The lower bound keeps chunk positive, so the loop advances; the upper one matches the size
    // of buf.
    if (block <= 11 || block > 1024) {
        return -1;
    }
    // PKCS#1 v1.5 padding takes at least 11 bytes. With a 2048-bit key the block is 256 and the
    // chunk 245, so 500 bytes go in as 245, 245 and 10 and come out as 768.
    const int chunk = enc ? block - 11 : block;
    *out_len = 0;
    std::uint8_t buf[1024];
    for (int off = 0; off < n; off += chunk) {
        const int len = n - off < chunk ? n - off : chunk;
        // Carries the room in buf into the call and the produced length out of it, so it must be
        // reset for each piece.
        std::size_t got = sizeof buf;
        const int r = enc ? EVP_PKEY_encrypt(ctx.get(), buf, &got, in + off, static_cast<std::size_t>(len))
                          : EVP_PKEY_decrypt(ctx.get(), buf, &got, in + off, static_cast<std::size_t>(len));
        if (r != 1) {
            return -1;
        }
        std::memcpy(out + *out_len, buf, got);
        *out_len += static_cast<int>(got);
    }
    return 0;
}
} // namespace

std::string CEncryp_RSA::pem(const char* label) const {
    std::string body = m_key;
    // A body without line breaks is cut into lines of 64 characters, so 100 become 64 and 36. A
    // body that has breaks keeps them and gains at most a final one, since the END line must start
    // on its own line.
    if (body.find('\n') == std::string::npos) {
        std::string wrapped;
        for (std::size_t i = 0; i < body.size(); i += 64) {
            wrapped.append(body, i, 64).push_back('\n');
        }
        body.swap(wrapped);
    } else if (body.back() != '\n') {
        body.push_back('\n');
    }
    return std::string("-----BEGIN ") + label + "-----\n" + body + "-----END " + label + "-----\n";
}

int CEncryp_RSA::PublicEncrypt(const std::uint8_t* in, int n, std::uint8_t* out, int* out_len) {
    if (!in || !out || !out_len || n <= 0) {
        return -1;
    }
    pkey_ptr key = read_key(pem("PUBLIC KEY"), false);
    // The PUBLIC KEY label also fits other algorithms, so the type is checked before RSA padding
    // is set.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        return -1;
    }
    return run(key.get(), true, in, n, out, out_len);
}

int CEncryp_RSA::PrivateDecrypt(const std::uint8_t* in, int n, std::uint8_t* out, int* out_len) {
    if (!in || !out || !out_len || n <= 0) {
        return -1;
    }
    pkey_ptr key = read_key(pem("RSA PRIVATE KEY"), true);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        return -1;
    }
    return run(key.get(), false, in, n, out, out_len);
}

} // namespace korvaEncrypt
