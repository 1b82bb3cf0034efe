/*
 * Does SM2 encryption, decryption, signing and verification with keys given as hex text. Each call
 * checks its arguments and the key length, has make_key build an OpenSSL key from the digits, and
 * runs one operation on it: pkey_crypt for encryption and decryption, digest_init and the EVP
 * digest calls for signatures. Output is built in a local buffer and copied to the caller once the
 * operation has succeeded. Nothing is kept between calls.
 */
#include "OpensslSM2Encryp.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace korvaEncrypt {

namespace {
using pkey_ptr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using pctx_ptr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using mdctx_ptr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using bn_ptr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

constexpr int k_scalar_digits = 64;

// Exactly 64 hex digits into a big number; anything else is refused.
bn_ptr parse_scalar(const char* hex) {
    // The copy cuts out 64 characters, because BN_hex2bn would otherwise read on into the next
    // number of a longer key. The caller has checked that they exist.
    std::string part(hex, k_scalar_digits);
    BIGNUM* bn = nullptr;
    // BN_hex2bn returns how many characters it used, so a stray character after 10 digits gives 10
    // and is refused. A minus sign is counted too, so a negative number of 63 digits also gives 64
    // and needs the sign test.
    if (BN_hex2bn(&bn, part.c_str()) != k_scalar_digits || BN_is_negative(bn)) {
        BN_free(bn);
        bn = nullptr;
    }
    return bn_ptr(bn, BN_free);
}

// d (may be null) and X Y (may be null) into an SM2 key.
pkey_ptr make_key(const char* d_hex, const char* xy_hex) {
    pkey_ptr none(nullptr, EVP_PKEY_free);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    if (!bld) {
        return none;
    }
    char group[] = "SM2";
    if (OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) != 1) {
        return none;
    }
    // The builder keeps pointers to d and point until OSSL_PARAM_BLD_to_param copies their values,
    // so both must outlive the blocks that push them.
    bn_ptr d(nullptr, BN_free);
    std::uint8_t point[65];
    if (xy_hex) {
        bn_ptr x = parse_scalar(xy_hex), y = parse_scalar(xy_hex + k_scalar_digits);
        if (!x || !y) {
            return none;
        }
        // An uncompressed point is the byte 0x04, X in bytes 1 to 32 and Y in 33 to 64.
        // BN_bn2binpad pads on the left, so an X of 5 still fills 32 bytes and Y keeps its place.
        point[0] = 0x04;
        if (BN_bn2binpad(x.get(), point + 1, 32) != 32 || BN_bn2binpad(y.get(), point + 33, 32) != 32) {
            return none;
        }
        if (OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point) != 1) {
            return none;
        }
    }
    if (d_hex) {
        d = parse_scalar(d_hex);
        if (!d || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1) {
            return none;
        }
    }
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()), OSSL_PARAM_free);
    pctx_ptr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr), EVP_PKEY_CTX_free);
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) {
        return none;
    }
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &key, d_hex ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return none;
    }
    return pkey_ptr(key, EVP_PKEY_free);
}

int pkey_crypt(EVP_PKEY* key, bool enc, const std::uint8_t* in, int n, std::vector<std::uint8_t>& out) {
    pctx_ptr ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    if (!ctx || (enc ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1) {
        return -1;
    }
    // The first call has no output buffer and puts an upper bound in len; the second writes and
    // sets len to the true size. The last resize drops the unused bytes.
    std::size_t len = 0;
    const auto sz = static_cast<std::size_t>(n);
    if ((enc ? EVP_PKEY_encrypt(ctx.get(), nullptr, &len, in, sz)
             : EVP_PKEY_decrypt(ctx.get(), nullptr, &len, in, sz)) != 1) {
        return -1;
    }
    out.resize(len);
    if ((enc ? EVP_PKEY_encrypt(ctx.get(), out.data(), &len, in, sz)
             : EVP_PKEY_decrypt(ctx.get(), out.data(), &len, in, sz)) != 1) {
        return -1;
    }
    out.resize(len);
    return 0;
}

// A digest context for SM3 signing or verifying with the distinguishing id set.
// The key context stays owned by pctx.
bool digest_init(EVP_MD_CTX* mctx, EVP_PKEY_CTX* pctx, EVP_PKEY* key, bool sign, const char* id) {
    // The id enters the SM2 hash ahead of the message, so it is set before the init call. As mctx
    // does not take ownership of pctx, pctx must outlive it.
    if (id && EVP_PKEY_CTX_set1_id(pctx, id, std::strlen(id)) != 1) {
        return false;
    }
    EVP_MD_CTX_set_pkey_ctx(mctx, pctx);
    return (sign ? EVP_DigestSignInit(mctx, nullptr, EVP_sm3(), nullptr, key)
                 : EVP_DigestVerifyInit(mctx, nullptr, EVP_sm3(), nullptr, key)) == 1;
}

// Marks the output as empty text after a failed operation; *out_len keeps its old value. Rejected
// arguments return -1 earlier, before out is touched.
int fail(std::uint8_t* out) {
    out[0] = 0;
    return -1;
}
} // namespace

int COpensslSM2Encryp::Encrypt(const char* key, const std::uint8_t* in, int n, std::uint8_t* out, int* out_len) {
    if (!key || !in || !out || !out_len || n <= 0) {
        return -1;
    }
    if (std::strlen(key) != 2 * k_scalar_digits) {
        return -1;
    }
    pkey_ptr k = make_key(nullptr, key);
    std::vector<std::uint8_t> buf;
    if (!k || pkey_crypt(k.get(), true, in, n, buf) != 0) {
        return fail(out);
    }
    // out needs room for the whole ciphertext, which is longer than n because it also carries a
    // curve point and a hash.
    std::memcpy(out, buf.data(), buf.size());
    *out_len = static_cast<int>(buf.size());
    return 0;
}

int COpensslSM2Encryp::Decrypt(const char* key, const std::uint8_t* in, int n, std::uint8_t* out, int* out_len) {
    if (!key || !in || !out || !out_len || n <= 0) {
        return -1;
    }
    if (std::strlen(key) != k_scalar_digits) {
        return -1;
    }
    pkey_ptr k = make_key(key, nullptr);
    std::vector<std::uint8_t> buf;
    if (!k || pkey_crypt(k.get(), false, in, n, buf) != 0) {
        return fail(out);
    }
    std::memcpy(out, buf.data(), buf.size());
    // The NUL is not counted, so out needs one byte more than *out_len reports.
    out[buf.size()] = 0;
    *out_len = static_cast<int>(buf.size());
    return 0;
}

int COpensslSM2Encryp::Sign(const char* key, const std::uint8_t* in, int n, std::uint8_t* out, int* out_len,
                            const char* id) {
    if (!key || !in || !out || !out_len || n <= 0) {
        return -1;
    }
    if (std::strlen(key) != 3 * k_scalar_digits) {
        return -1;
    }
    pkey_ptr k = make_key(key, key + k_scalar_digits);
    if (!k) {
        return fail(out);
    }
    pctx_ptr pctx(EVP_PKEY_CTX_new(k.get(), nullptr), EVP_PKEY_CTX_free);
    mdctx_ptr mctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!pctx || !mctx || !digest_init(mctx.get(), pctx.get(), k.get(), true, id)) {
        return fail(out);
    }
    std::size_t len = 0;
    if (EVP_DigestSignUpdate(mctx.get(), in, static_cast<std::size_t>(n)) != 1 ||
        EVP_DigestSignFinal(mctx.get(), nullptr, &len) != 1) {
        return fail(out);
    }
    std::vector<std::uint8_t> scratch(8192);
    // len goes in as the largest possible size and comes back as the size written, which can be
    // smaller because the DER encoding varies in length.
    if (len > scratch.size() || EVP_DigestSignFinal(mctx.get(), scratch.data(), &len) != 1) {
        return fail(out);
    }
    std::memcpy(out, scratch.data(), len);
    *out_len = static_cast<int>(len);
    return 0;
}

int COpensslSM2Encryp::Verify(const char* key, const std::uint8_t* in, int n, const std::uint8_t* sig, int sig_len,
                              const char* id) {
    if (!key || !in || !sig || n <= 0 || sig_len <= 0) {
        return -1;
    }
    if (std::strlen(key) != 2 * k_scalar_digits) {
        return -1;
    }
    pkey_ptr k = make_key(nullptr, key);
    if (!k) {
        return -1;
    }
    pctx_ptr pctx(EVP_PKEY_CTX_new(k.get(), nullptr), EVP_PKEY_CTX_free);
    mdctx_ptr mctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!pctx || !mctx || !digest_init(mctx.get(), pctx.get(), k.get(), false, id)) {
        return -1;
    }
    // A mismatch gives 0 and an error may give a negative value; both become -1. The id must be
    // the one used to sign.
    return EVP_DigestVerify(mctx.get(), sig, static_cast<std::size_t>(sig_len), in, static_cast<std::size_t>(n)) == 1
               ? 0
               : -1;
}

} // namespace korvaEncrypt
