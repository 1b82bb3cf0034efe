/*
 * Tests the facade CBaseEncrypt and its C counterpart against known answers, round trips and
 * refused arguments. The tests share no data: each builds its own keys and buffers, calls the
 * facade by type and compares return value, reported length and bytes. Binary results are mostly
 * compared as hex, text results as they are. Some buffers and lengths are prefilled with marker
 * values, so that a write where none is expected shows up.
 */
#include "BaseEncrypt.h"
#include "C_BaseEncrypt.h"
#include "DesEncryp.h"
#include "crypto_test_util.h"

#include <cstring>
#include <string>
#include <vector>

using namespace korvaEncrypt;
using korva_test::hex;
using korva_test::unhex;

namespace {

// The facade takes writable byte pointers, so this views the string's own storage; the pointer
// holds until the string is resized or destroyed.
u8* bytes(std::string& s) { return reinterpret_cast<u8*>(s.data()); }

struct digest_case {
    ENCRYPT_TYPE type;
    std::string input;
    std::string expected; // hex of the bytes written, or the text for hex-writing types
};

} // namespace

TEST(EncryptKnownAnswers, Table) {
    const std::string k = "0123456789abcdeffedcba9876543210";
    // The vector from unhex lives until the end of this statement, by which time the string has
    // copied its 16 bytes.
    const std::string k_bytes(reinterpret_cast<const char*>(unhex(k).data()), 16);
    // The three SM4 rows agree because the input is a single full block: no padding is added, and
    // in CBC the XOR with a zero IV changes nothing.
    const digest_case cases[] = {
        {ENCRYPT_TYPE_SM3, "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {ENCRYPT_TYPE_SM4, k_bytes, "681edf34d206965e86b3e94f536e4246"},
        {ENCRYPT_TYPE_OPENSSL_SM4_ECB, k_bytes, "681edf34d206965e86b3e94f536e4246"},
        {ENCRYPT_TYPE_OPENSSL_SM4_CBC, k_bytes, "681edf34d206965e86b3e94f536e4246"}, // one block, zero IV
        {ENCRYPT_TYPE_OPENSSL_MD5, "a", "0cc175b9c0f1b6a831c399e269772661"},
        {ENCRYPT_TYPE_OPENSSL_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {ENCRYPT_TYPE_OPENSSL_MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {ENCRYPT_TYPE_BASE64, "f", "Zg=="},
        {ENCRYPT_TYPE_BASE64, "fo", "Zm8="},
        {ENCRYPT_TYPE_BASE64, "foo", "Zm9v"},
        {ENCRYPT_TYPE_BASE64, "fooba", "Zm9vYmE="},
        {ENCRYPT_TYPE_BASE64, "foobar", "Zm9vYmFy"},
    };
    // Copies each row, since bytes needs a string that is not const.
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.expected);
        std::string key = k_bytes;
        u8 out[128] = {};
        int len = 0;
        ASSERT_EQ(
            0, CBaseEncrypt::Encrypt(c.type, bytes(key), bytes(c.input), static_cast<int>(c.input.size()), out, &len));
        // These two types write text already; the others write raw bytes, which are turned to hex
        // to match the table.
        const bool text_out = c.type == ENCRYPT_TYPE_OPENSSL_MD5 || c.type == ENCRYPT_TYPE_BASE64;
        EXPECT_EQ(c.expected, text_out ? std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(len))
                                       : hex(out, static_cast<std::size_t>(len)));
        if (c.type == ENCRYPT_TYPE_OPENSSL_MD5) {
            EXPECT_EQ(0, out[32]);
        }
        if (c.type == ENCRYPT_TYPE_BASE64) {
            u8 back[64] = {};
            // Goes in as the size of back and comes out as the number of decoded bytes.
            int room = sizeof back;
            ASSERT_EQ(0, CBaseEncrypt::Decrypt(ENCRYPT_TYPE_BASE64, nullptr, out, len, back, &room));
            EXPECT_EQ(c.input, std::string(reinterpret_cast<char*>(back), static_cast<std::size_t>(room)));
        }
    }
}

TEST(EncryptKnownAnswers, AesFips197C1BothTypes) {
    auto key = unhex("000102030405060708090a0b0c0d0e0f");
    auto plain = unhex("00112233445566778899aabbccddeeff");
    // One block under a zero IV is the same in ECB and CBC, so both types share one expected
    // ciphertext.
    for (ENCRYPT_TYPE t : {ENCRYPT_TYPE_OPESSL_AES_ECB, ENCRYPT_TYPE_OPESSL_AES_CBC}) {
        u8 out[32] = {}, back[32] = {};
        int len = 0, blen = 0;
        ASSERT_EQ(0, CBaseEncrypt::Encrypt(t, key.data(), plain.data(), 16, out, &len));
        EXPECT_EQ(16, len);
        EXPECT_EQ("69c4e0d86a7b0430d8cdb78070b4c55a", hex(out, 16));
        ASSERT_EQ(0, CBaseEncrypt::Decrypt(t, key.data(), out, 16, back, &blen));
        EXPECT_EQ(hex(plain.data(), 16), hex(back, 16));
    }
    // A partial block is completed by zeros: 20 bytes report 32.
    std::string text = "twenty bytes of text";
    u8 out[32], back[32];
    int len = 0, blen = 0;
    ASSERT_EQ(0, CBaseEncrypt::Encrypt(ENCRYPT_TYPE_OPESSL_AES_CBC, key.data(), bytes(text), 20, out, &len));
    EXPECT_EQ(32, len);
    // Decryption strips nothing: the text returns with the 12 zeros that filled 20 bytes up to 32.
    ASSERT_EQ(0, CBaseEncrypt::Decrypt(ENCRYPT_TYPE_OPESSL_AES_CBC, key.data(), out, 32, back, &blen));
    EXPECT_EQ(text, std::string(reinterpret_cast<char*>(back), 20));
    EXPECT_EQ(std::string(12, '\0'), std::string(reinterpret_cast<char*>(back) + 20, 12));
}

// Known answers of the openssl tool (openssl_tool_test compares with it live).
TEST(EncryptKnownAnswers, Sm3LoginDigestAndBothDesTypes) {
    std::string password("123456", 7); // the text and its NUL
    u8 digest[64] = {};
    int len = 0;
    ASSERT_EQ(0, CBaseEncrypt::EncryptWithBase64(ENCRYPT_TYPE_SM3, nullptr, bytes(password),
                                                 static_cast<int>(password.size()), digest, &len));
    EXPECT_EQ("Bwmbu1X44tm238+piqO5EG8a9mwmTOYcvirM6r0Nzbk=", std::string(reinterpret_cast<char*>(digest), 44));
    // 32 digest bytes make (32 + 2) / 3 * 4 = 44 characters.
    EXPECT_EQ(44, len);

    std::string key_text = "korva des key"; // DES_string_to_key gives b046baec64c25dda
    std::string plain = "thirteen byte";    // the last block is completed by zeros
    // DES works on 8-byte blocks, so both answers share their first 16 hex digits; they part in
    // the second block, where CBC mixes in the first ciphertext block.
    struct {
        ENCRYPT_TYPE type;
        const char* expected;
    } cases[] = {
        {ENCRYPT_TYPE_OPESSL_DES_ECB, "4c246a0af4e8c55e392a4295ccdb3445"},
        {ENCRYPT_TYPE_OPESSL_DES_CBC, "4c246a0af4e8c55e18bf5a7133c42c7e"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.expected);
        u8 out[16], back[16];
        int olen = 0, blen = 0;
        ASSERT_EQ(0, CBaseEncrypt::Encrypt(c.type, bytes(key_text), bytes(plain), 13, out, &olen));
        EXPECT_EQ(16, olen);
        EXPECT_EQ(c.expected, hex(out, 16));
        ASSERT_EQ(0, CBaseEncrypt::Decrypt(c.type, bytes(key_text), out, 16, back, &blen));
        EXPECT_EQ(plain, std::string(reinterpret_cast<char*>(back), 13));
    }
}

// The lengths lie around the block limits: 16 and 32 bytes keep their size, while 1, 17 and 31 are
// padded to the next multiple of 16.
TEST(Sm4Cbc, PaddingAndLengths) {
    std::vector<unsigned char> key = unhex("00112233445566778899aabbccddeeff");
    struct {
        int n;
        int cipher_len;
    } cases[] = {{17, 32}, {32, 32}, {16, 16}, {1, 16}, {31, 32}};
    for (auto c : cases) {
        SCOPED_TRACE(c.n);
        std::string plain(static_cast<std::size_t>(c.n), 'p');
        u8 b64[128] = {};
        int b64_len = 0;
        ASSERT_EQ(0, CBaseEncrypt::EncryptWithBase64(ENCRYPT_TYPE_OPENSSL_SM4_CBC, key.data(), bytes(plain), c.n, b64,
                                                     &b64_len));
        // Base64 turns 3 bytes into 4 characters, rounded up: 16 cipher bytes give 24, and 32 give
        // 44.
        EXPECT_EQ((c.cipher_len + 2) / 3 * 4, b64_len);
        u8 back[64];
        // 0xaa differs from the plaintext letter and from the pad values, so the check after the
        // loop notices a byte written just past len.
        std::memset(back, 0xaa, sizeof back);
        int len = 0;
        ASSERT_EQ(0,
                  CBaseEncrypt::DecryptWithBase64(ENCRYPT_TYPE_OPENSSL_SM4_CBC, key.data(), b64, b64_len, back, &len));
        ASSERT_EQ(c.cipher_len, len);
        EXPECT_EQ(plain, std::string(reinterpret_cast<char*>(back), static_cast<std::size_t>(c.n)));
        // 17 bytes leave 15 pad bytes of value 15; for 16 and 32 pad is 0 and the loop does not
        // run.
        const int pad = c.cipher_len - c.n; // PKCS#7 bytes, left in place
        for (int i = c.n; i < c.cipher_len; ++i) {
            EXPECT_EQ(pad, back[i]);
        }
        EXPECT_EQ(0xaa, back[c.cipher_len]);
    }
    // A ciphertext that is not whole blocks is refused.
    u8 junk[20] = {}, out[32];
    int len = 0;
    EXPECT_EQ(-1, CBaseEncrypt::Decrypt(ENCRYPT_TYPE_OPENSSL_SM4_CBC, key.data(), junk, 20, out, &len));
}

TEST(Facade, UnhandledTypesWriteNothing) {
    std::string in = "abc";
    for (int t : {0, 6, 16, 17, 99}) {
        SCOPED_TRACE(t);
        // The 7s and the 42 are markers. An unhandled type returns 0 yet leaves both alone, so 0
        // by itself does not mean that output was produced; the Base64 form returns -1 instead.
        u8 out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
        int len = 42;
        EXPECT_EQ(0, CBaseEncrypt::Encrypt(static_cast<ENCRYPT_TYPE>(t), nullptr, bytes(in), 3, out, &len));
        EXPECT_EQ(0, CBaseEncrypt::Decrypt(static_cast<ENCRYPT_TYPE>(t), nullptr, bytes(in), 3, out, &len));
        EXPECT_EQ(42, len);
        EXPECT_EQ(7, out[0]);
        EXPECT_EQ(-1, CBaseEncrypt::EncryptWithBase64(static_cast<ENCRYPT_TYPE>(t), nullptr, bytes(in), 3, out, &len));
    }
    // The C twin has no HMAC-SM3: 15 is its invalid value.
    u8 out[80] = {7};
    int len = 42;
    EXPECT_EQ(0, KorvaEncrypt(15, nullptr, bytes(in), 3, out, &len));
    EXPECT_EQ(7, out[0]);
    EXPECT_EQ(-1, KorvaEncryptWithBase64(15, nullptr, bytes(in), 3, out, &len));
    EXPECT_STREQ("1.0.0.1", KorvaGetCurrentVersion());
    EXPECT_STREQ("1.0.0.1", CBaseEncrypt::GetCurrentVersion());
}

TEST(Facade, RefusedArguments) {
    std::string in = "0123456789abcdef";
    std::string key = "0123456789abcdef";
    u8 out[64];
    int len = 0;
    // Null input, zero length and null output are tried one at a time, so each refusal has a
    // single cause. SM3 needs no key.
    EXPECT_EQ(-1, CBaseEncrypt::Encrypt(ENCRYPT_TYPE_SM3, nullptr, nullptr, 3, out, &len));
    EXPECT_EQ(-1, CBaseEncrypt::Encrypt(ENCRYPT_TYPE_SM3, nullptr, bytes(in), 0, out, &len));
    EXPECT_EQ(-1, CBaseEncrypt::Encrypt(ENCRYPT_TYPE_SM3, nullptr, bytes(in), 3, nullptr, &len));
    EXPECT_EQ(-1, CBaseEncrypt::Decrypt(ENCRYPT_TYPE_BASE64, nullptr, bytes(in), 0, out, &len));
    EXPECT_EQ(-1, CBaseEncrypt::EncryptWithBase64(ENCRYPT_TYPE_SM3, nullptr, bytes(in), 0, out, &len));
    for (ENCRYPT_TYPE t :
         {ENCRYPT_TYPE_OPESSL_AES_ECB, ENCRYPT_TYPE_OPESSL_AES_CBC, ENCRYPT_TYPE_OPESSL_DES_ECB,
          ENCRYPT_TYPE_OPESSL_DES_CBC, ENCRYPT_TYPE_TEVO_AES, ENCRYPT_TYPE_RSA, ENCRYPT_TYPE_SM2, ENCRYPT_TYPE_SM4,
          ENCRYPT_TYPE_OPENSSL_SM4_ECB, ENCRYPT_TYPE_OPENSSL_SM4_CBC, ENCRYPT_TYPE_HMAC_SM3}) {
        SCOPED_TRACE(t);
        // 16 bytes are whole blocks for AES, DES and SM4, so for these the length is no ground for
        // refusal and the null key is what counts.
        EXPECT_EQ(-1, CBaseEncrypt::Encrypt(t, nullptr, bytes(in), 16, out, &len));
        if (t != ENCRYPT_TYPE_HMAC_SM3) {
            EXPECT_EQ(-1, CBaseEncrypt::Decrypt(t, nullptr, bytes(in), 16, out, &len));
        }
    }
    // Text that is not Base64 decodes to nothing.
    std::string bad = "!!!!";
    EXPECT_EQ(-1, CBaseEncrypt::DecryptWithBase64(ENCRYPT_TYPE_OPENSSL_SM4_CBC, bytes(key), bytes(bad), 4, out, &len));
    // Sign and Verify ignore the key for any type but SM2.
    EXPECT_EQ(0, CBaseEncrypt::Sign(ENCRYPT_TYPE_RSA, nullptr, bytes(in), 3, out, &len, nullptr));
    EXPECT_EQ(0, CBaseEncrypt::Verify(ENCRYPT_TYPE_SM3, nullptr, bytes(in), 3, out, 3, nullptr));
    // SM2 does need the key, so here null is refused.
    EXPECT_EQ(-1, CBaseEncrypt::Sign(ENCRYPT_TYPE_SM2, nullptr, bytes(in), 3, out, &len, nullptr));
}

TEST(Facade, TevoAesRoundTripLeavesInputAlone) {
    std::string key = "0123456789abcdef";
    char text[] = "a text of some twenty-seven";
    // sizeof takes in the closing NUL, 28 bytes in all. It is encrypted too, which lets the result
    // be compared as a C string later.
    const std::string before(text, sizeof text);
    u8 b64[128] = {};
    int len = 0;
    ASSERT_EQ(0, CBaseEncrypt::Encrypt(ENCRYPT_TYPE_TEVO_AES, bytes(key), reinterpret_cast<u8*>(text),
                                       static_cast<int>(sizeof text), b64, &len));
    // This type returns Base64 by itself: 28 bytes fill up to 32, and those give 44 characters.
    EXPECT_EQ(44, len); // two blocks
    EXPECT_EQ(before, std::string(text, sizeof text));
    u8 back[64] = {};
    int blen = 0;
    ASSERT_EQ(0, CBaseEncrypt::Decrypt(ENCRYPT_TYPE_TEVO_AES, bytes(key), b64, len, back, &blen));
    EXPECT_STREQ(text, reinterpret_cast<char*>(back));
    // 44 characters stand for at most 33 bytes, and 48 is the next multiple of 16, so blen is not
    // the text length.
    EXPECT_EQ(48, blen); // the decoded buffer size, a multiple of 16
}
