/*
 * Runs RSA and SM2 through the facade: round trips, signatures and the keys it must refuse. Keys
 * go in as text, RSA as the Base64 body of a PEM file and SM2 as bare hex digits from a pair
 * generated for the test. The output of Encrypt or Sign, with the length it reported, is fed to
 * Decrypt or Verify, so those first calls are asserted and a failure ends the test. SM2 uses fresh
 * randomness, so its results are checked by the way back and not by fixed bytes.
 */
#include "BaseEncrypt.h"
#include "C_BaseEncrypt.h"
#include "crypto_test_util.h"
#include "korva_keys.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

using namespace korvaEncrypt;
using korva_test::hex;
using korva_test::pem_body;
using korva_test::read_file;

namespace {

u8* bytes(std::string& s) { return reinterpret_cast<u8*>(s.data()); }

std::string fixture(const char* name) { return std::string(KORVA_TEST_KEYS_DIR) + "/" + name; }

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        // The bytes run 7, 38, 69 and so on. As 31 is odd they repeat only after 256 steps, so
        // neighbouring 245-byte RSA chunks differ and a swapped or repeated chunk shows.
        s[i] = static_cast<char>((i * 31 + 7) & 0xff);
    }
    return s;
}

// A fresh SM2 key pair as the facade's hex texts.
struct sm2_pair {
    std::string d, x, y;
    sm2_pair() {
        EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
        BIGNUM* bn = nullptr;
        EVP_PKEY_get_bn_param(k, OSSL_PKEY_PARAM_PRIV_KEY, &bn);
        unsigned char raw[32];
        // Pads to 32 bytes on the left. A private value with a leading zero byte would otherwise
        // come out shorter than 64 hex digits, in about one pair of 256.
        BN_bn2binpad(bn, raw, 32);
        d = hex(raw, 32);
        unsigned char pub[65];
        std::size_t len = 0;
        EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &len);
        // The encoded point is the tag 04, then X at byte 1 and Y at byte 33. The facade's hex key
        // leaves the tag out.
        x = hex(pub + 1, 32);
        y = hex(pub + 33, 32);
        // EVP_PKEY_get_bn_param allocated the number because bn was null, so it is released here
        // along with the key.
        BN_free(bn);
        EVP_PKEY_free(k);
    }
};

} // namespace

TEST(Rsa, RoundTripAcrossSeveralChunks) {
    std::string pub = KORVA_RSA_TEST_PUBKEY;
    std::string priv = pem_body(fixture("rsa_test_private.pem"));
    // 392 Base64 characters are 294 bytes, the size of a 2048-bit RSA public key in DER with the
    // usual exponent 65537.
    ASSERT_EQ(392u, pub.size());
    // A 256-byte block holds at most 256 - 11 = 245 bytes under PKCS#1 v1.5 padding, so the sizes
    // lie below, on and just over one chunk, and 735 fills three exactly.
    for (std::size_t n : {static_cast<std::size_t>(1), static_cast<std::size_t>(245), static_cast<std::size_t>(246),
                          static_cast<std::size_t>(300), static_cast<std::size_t>(735)}) {
        SCOPED_TRACE(n);
        std::string plain = pattern(n);
        std::vector<u8> cipher(1024), back(1024);
        // The odd start value shows that Encrypt sets len and does not add to it.
        int len = -5, blen = 0;
        ASSERT_EQ(0, CBaseEncrypt::Encrypt(ENCRYPT_TYPE_RSA, bytes(pub), bytes(plain), static_cast<int>(n),
                                           cipher.data(), &len));
        // Chunks are rounded up: 246 bytes give (246 + 244) / 245 = 2 blocks or 512 bytes, and 735
        // give 3 blocks or 768, which fits the 1024-byte buffers.
        EXPECT_EQ(static_cast<int>((n + 244) / 245 * 256), len);
        ASSERT_EQ(0, CBaseEncrypt::Decrypt(ENCRYPT_TYPE_RSA, bytes(priv), cipher.data(), len, back.data(), &blen));
        EXPECT_EQ(plain, std::string(reinterpret_cast<char*>(back.data()), static_cast<std::size_t>(blen)));
    }
}

TEST(Rsa, KeyTextWithLineBreaksAndRefusals) {
    std::string pub = KORVA_RSA_TEST_PUBKEY;
    // A body that already has line breaks is used as it stands.
    std::string pem = read_file(fixture("rsa_test_private.pem"));
    // Drops the BEGIN line, and the next step drops all from the END marker on; the breaks between
    // the Base64 lines stay.
    std::string priv_lines = pem.substr(pem.find('\n') + 1);
    priv_lines = priv_lines.substr(0, priv_lines.find("-----END"));
    std::string plain = "record";
    u8 cipher[256], back[256];
    int len = 0, blen = 0;
    ASSERT_EQ(0, CBaseEncrypt::Encrypt(ENCRYPT_TYPE_RSA, bytes(pub), bytes(plain), 6, cipher, &len));
    ASSERT_EQ(0, CBaseEncrypt::Decrypt(ENCRYPT_TYPE_RSA, bytes(priv_lines), cipher, len, back, &blen));
    EXPECT_EQ(plain, std::string(reinterpret_cast<char*>(back), static_cast<std::size_t>(blen)));

    // The formal key is another key: its private half cannot read this.
    std::string formal_priv = pem_body(fixture("rsa_formal_private.pem"));
    EXPECT_EQ(-1, CBaseEncrypt::Decrypt(ENCRYPT_TYPE_RSA, bytes(formal_priv), cipher, len, back, &blen));
    std::string garbage = "bm90IGEga2V5";
    EXPECT_EQ(-1, CBaseEncrypt::Encrypt(ENCRYPT_TYPE_RSA, bytes(garbage), bytes(plain), 6, cipher, &len));
    EXPECT_EQ(-1, CBaseEncrypt::Encrypt(ENCRYPT_TYPE_RSA, nullptr, bytes(plain), 6, cipher, &len));
    // A public key is no private key.
    EXPECT_EQ(-1, CBaseEncrypt::Decrypt(ENCRYPT_TYPE_RSA, bytes(pub), cipher, 256, back, &blen));
}

TEST(Sm2, EncryptDecryptRoundTrip) {
    sm2_pair kp;
    // A public key is X and Y as 128 hex digits, a private key 64 digits.
    std::string pub = kp.x + kp.y, priv = kp.d;
    std::string plain = "sm2 plaintext";
    u8 cipher[256] = {}, back[64];
    int len = 0, blen = 0;
    ASSERT_EQ(0, CBaseEncrypt::Encrypt(ENCRYPT_TYPE_SM2, bytes(pub), bytes(plain), 13, cipher, &len));
    EXPECT_EQ(0x30, cipher[0]); // DER sequence
    // An SM2 ciphertext holds a point of two coordinates (64 bytes), a 32-byte digest and the 13
    // message bytes, 109 together; the DER headers come on top.
    EXPECT_GT(len, 13 + 96);
    // With the buffer full of 0x55 the string comparison passes only if Decrypt writes a NUL after
    // the 13 bytes.
    std::memset(back, 0x55, sizeof back);
    ASSERT_EQ(0, CBaseEncrypt::Decrypt(ENCRYPT_TYPE_SM2, bytes(priv), cipher, len, back, &blen));
    EXPECT_EQ(13, blen);
    EXPECT_STREQ("sm2 plaintext", reinterpret_cast<char*>(back));

    // Another private key fails and clears the first byte.
    sm2_pair other;
    std::string wrong = other.d;
    EXPECT_EQ(-1, CBaseEncrypt::Decrypt(ENCRYPT_TYPE_SM2, bytes(wrong), cipher, len, back, &blen));
    // back[0] still held the 's' of the first decryption, so a zero proves the failed call cleared
    // it.
    EXPECT_EQ(0, back[0]);
}

TEST(Sm2, SignVerifyRoundTrip) {
    sm2_pair kp;
    // Signing takes the private value followed by the public point, 192 hex digits; verifying
    // takes the 128 of the point alone.
    std::string sign_key = kp.d + kp.x + kp.y, verify_key = kp.x + kp.y;
    std::string msg = "order 42", id = "1234567812345678", other_id = "8765432187654321";
    u8 sig[160];
    int sig_len = 0;
    ASSERT_EQ(0, CBaseEncrypt::Sign(ENCRYPT_TYPE_SM2, bytes(sign_key), bytes(msg), 8, sig, &sig_len, bytes(id)));
    EXPECT_EQ(0x30, sig[0]);
    EXPECT_EQ(0, CBaseEncrypt::Verify(ENCRYPT_TYPE_SM2, bytes(verify_key), bytes(msg), 8, sig, sig_len, bytes(id)));
    EXPECT_EQ(0, KorvaVerify(ENCRYPT_TYPE_SM2, bytes(verify_key), bytes(msg), 8, sig, sig_len, bytes(id)));
    // SM2 mixes the signer's id into the signed digest, so the right key and message still fail
    // under another id. Only a non-zero result is asked for, which leaves the exact code open.
    EXPECT_NE(0,
              CBaseEncrypt::Verify(ENCRYPT_TYPE_SM2, bytes(verify_key), bytes(msg), 8, sig, sig_len, bytes(other_id)));
    std::string tampered = "order 43";
    EXPECT_NE(0,
              CBaseEncrypt::Verify(ENCRYPT_TYPE_SM2, bytes(verify_key), bytes(tampered), 8, sig, sig_len, bytes(id)));
}

TEST(Sm2, RefusedKeys) {
    sm2_pair kp;
    std::string msg = "m";
    u8 out[256];
    int len = 0;
    // The public keys are one digit short, one digit long, not hex, or a pair of coordinates off
    // the curve; the private keys are one digit short or not hex.
    struct {
        std::string key;
        bool decrypt;
    } cases[] = {
        {(kp.x + kp.y).substr(0, 127), false},
        {kp.x + kp.y + "0", false},
        {std::string(128, 'g'), false},       // not hex
        {kp.x + std::string(64, '1'), false}, // not on the curve
        {kp.d.substr(0, 63), true},
        {std::string(64, 'z'), true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.key);
        out[0] = 9;
        if (c.decrypt) {
            EXPECT_EQ(-1, CBaseEncrypt::Decrypt(ENCRYPT_TYPE_SM2, bytes(c.key), bytes(msg), 1, out, &len));
        } else {
            EXPECT_EQ(-1, CBaseEncrypt::Encrypt(ENCRYPT_TYPE_SM2, bytes(c.key), bytes(msg), 1, out, &len));
        }
    }
    // 128 digits in place of 192: the Y coordinate is left out.
    std::string short_sign = kp.d + kp.x;
    EXPECT_EQ(-1, CBaseEncrypt::Sign(ENCRYPT_TYPE_SM2, bytes(short_sign), bytes(msg), 1, out, &len, nullptr));
}
