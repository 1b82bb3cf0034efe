#include "BaseEncrypt.h"
#include "C_BaseEncrypt.h"
#include "DesEncryp.h"
#include "crypto_test_util.h"

#define OPENSSL_SUPPRESS_DEPRECATED // DES_string_to_key is the reference for our own
#include <openssl/core_names.h>
#include <openssl/des.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

using namespace korvaEncrypt;
using korva_test::hex;
using korva_test::run;
using korva_test::temp_dir;
using korva_test::trim_nl;
using korva_test::unhex;
using korva_test::write_file;

namespace {

u8* bytes(std::string& s) { return reinterpret_cast<u8*>(s.data()); }

struct digest_case {
    ENCRYPT_TYPE type;
    std::string input;
    std::string expected; // hex of the bytes written, or the text for hex-writing types
};

} // namespace

TEST(EncryptKnownAnswers, Table) {
    const std::string k = "0123456789abcdeffedcba9876543210";
    const std::string k_bytes(reinterpret_cast<const char*>(unhex(k).data()), 16);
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
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.expected);
        std::string key = k_bytes;
        u8 out[128] = {};
        int len = 0;
        ASSERT_EQ(
            0, CBaseEncrypt::Encrypt(c.type, bytes(key), bytes(c.input), static_cast<int>(c.input.size()), out, &len));
        const bool text_out = c.type == ENCRYPT_TYPE_OPENSSL_MD5 || c.type == ENCRYPT_TYPE_BASE64;
        EXPECT_EQ(c.expected, text_out ? std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(len))
                                       : hex(out, static_cast<std::size_t>(len)));
        if (c.type == ENCRYPT_TYPE_OPENSSL_MD5) {
            EXPECT_EQ(0, out[32]);
        }
        if (c.type == ENCRYPT_TYPE_BASE64) {
            u8 back[64] = {};
            int room = sizeof back;
            ASSERT_EQ(0, CBaseEncrypt::Decrypt(ENCRYPT_TYPE_BASE64, nullptr, out, len, back, &room));
            EXPECT_EQ(c.input, std::string(reinterpret_cast<char*>(back), static_cast<std::size_t>(room)));
        }
    }
}

TEST(EncryptKnownAnswers, AesFips197C1BothTypes) {
    auto key = unhex("000102030405060708090a0b0c0d0e0f");
    auto plain = unhex("00112233445566778899aabbccddeeff");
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
    ASSERT_EQ(0, CBaseEncrypt::Decrypt(ENCRYPT_TYPE_OPESSL_AES_CBC, key.data(), out, 32, back, &blen));
    EXPECT_EQ(text, std::string(reinterpret_cast<char*>(back), 20));
    EXPECT_EQ(std::string(12, '\0'), std::string(reinterpret_cast<char*>(back) + 20, 12));
}

TEST(EncryptAgainstOpensslTool, Sm3PasswordDigestWithBase64) {
    temp_dir dir;
    std::string password = "Secret#2024";
    std::string with_nul(password.c_str(), password.size() + 1);
    write_file(dir.file("pw"), with_nul);
    const std::string expected = trim_nl(run("openssl dgst -sm3 -binary " + dir.file("pw") + " | openssl base64 -A"));
    ASSERT_EQ(44u, expected.size());

    u8 out[64] = {};
    int len = 0;
    ASSERT_EQ(0, CBaseEncrypt::EncryptWithBase64(ENCRYPT_TYPE_SM3, nullptr, bytes(with_nul),
                                                 static_cast<int>(with_nul.size()), out, &len));
    EXPECT_EQ(44, len);
    EXPECT_EQ(expected, std::string(reinterpret_cast<char*>(out), 44));
    EXPECT_EQ(0, out[44]); // nothing after the text
}

TEST(EncryptAgainstOpensslTool, HmacSm3) {
    temp_dir dir;
    std::string data = "terminal record to authenticate\n\x01\x02";
    write_file(dir.file("data"), data);
    const std::string out_line = run("openssl dgst -sm3 -hmac korva-mac-key " + dir.file("data"));
    const std::string expected = trim_nl(out_line.substr(out_line.rfind(' ') + 1));
    ASSERT_EQ(64u, expected.size());

    std::string key = "korva-mac-key";
    u8 out[80];
    std::memset(out, 0x55, sizeof out);
    int len = 0;
    ASSERT_EQ(0, CBaseEncrypt::Encrypt(ENCRYPT_TYPE_HMAC_SM3, bytes(key), bytes(data), static_cast<int>(data.size()),
                                       out, &len));
    EXPECT_EQ(64, len);
    EXPECT_EQ(expected, std::string(reinterpret_cast<char*>(out)));
    EXPECT_EQ(0x55, out[65]); // 65 bytes written, no more
}

TEST(EncryptAgainstOpensslTool, DesEcbAndCbc) {
    std::string key_text = "korva des key";
    std::uint8_t ours[8];
    ASSERT_EQ(0, CDesEncryp::StringToKey(key_text.c_str(), ours));
    DES_cblock ref;
    DES_string_to_key(key_text.c_str(), &ref);
    ASSERT_EQ(hex(ref, 8), hex(ours, 8));

    temp_dir dir;
    std::string plain = "thirteen byte"; // 13 bytes: the last block is completed by zeros
    write_file(dir.file("plain"), plain + std::string(3, '\0'));
    const std::string k = hex(ours, 8);
    struct {
        ENCRYPT_TYPE type;
        std::string cmd;
    } cases[] = {
        {ENCRYPT_TYPE_OPESSL_DES_ECB, "-des-ecb"},
        {ENCRYPT_TYPE_OPESSL_DES_CBC, "-des-cbc -iv 0000000000000000"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        const std::string expected = hex(run("openssl enc " + c.cmd + " -nopad -provider legacy -provider default -K " +
                                             k + " -in " + dir.file("plain"))
                                             .data(),
                                         16);
        u8 out[16], back[16];
        int len = 0, blen = 0;
        ASSERT_EQ(0, CBaseEncrypt::Encrypt(c.type, bytes(key_text), bytes(plain), 13, out, &len));
        EXPECT_EQ(16, len);
        EXPECT_EQ(expected, hex(out, 16));
        ASSERT_EQ(0, CBaseEncrypt::Decrypt(c.type, bytes(key_text), out, 16, back, &blen));
        EXPECT_EQ(plain, std::string(reinterpret_cast<char*>(back), 13));
    }
}

TEST(EncryptAgainstOpensslTool, DesWeakKeyRefused) {
    const std::uint8_t weak[8] = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
    const std::uint8_t fine[8] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
    EXPECT_TRUE(CDesEncryp::IsWeakKey(weak));
    EXPECT_FALSE(CDesEncryp::IsWeakKey(fine));
}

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
        EXPECT_EQ((c.cipher_len + 2) / 3 * 4, b64_len);
        u8 back[64];
        std::memset(back, 0xaa, sizeof back);
        int len = 0;
        ASSERT_EQ(0,
                  CBaseEncrypt::DecryptWithBase64(ENCRYPT_TYPE_OPENSSL_SM4_CBC, key.data(), b64, b64_len, back, &len));
        ASSERT_EQ(c.cipher_len, len);
        EXPECT_EQ(plain, std::string(reinterpret_cast<char*>(back), static_cast<std::size_t>(c.n)));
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
    EXPECT_EQ(-1, CBaseEncrypt::Sign(ENCRYPT_TYPE_SM2, nullptr, bytes(in), 3, out, &len, nullptr));
}

TEST(Facade, TevoAesRoundTripLeavesInputAlone) {
    std::string key = "0123456789abcdef";
    char text[] = "a text of some twenty-seven";
    const std::string before(text, sizeof text);
    u8 b64[128] = {};
    int len = 0;
    ASSERT_EQ(0, CBaseEncrypt::Encrypt(ENCRYPT_TYPE_TEVO_AES, bytes(key), reinterpret_cast<u8*>(text),
                                       static_cast<int>(sizeof text), b64, &len));
    EXPECT_EQ(44, len); // two blocks
    EXPECT_EQ(before, std::string(text, sizeof text));
    u8 back[64] = {};
    int blen = 0;
    ASSERT_EQ(0, CBaseEncrypt::Decrypt(ENCRYPT_TYPE_TEVO_AES, bytes(key), b64, len, back, &blen));
    EXPECT_STREQ(text, reinterpret_cast<char*>(back));
    EXPECT_EQ(48, blen); // the decoded buffer size, a multiple of 16
}
