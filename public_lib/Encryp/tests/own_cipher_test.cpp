/*
 * Checks the library's own SM4, AES, Base64 and text cipher against published vectors, OpenSSL and
 * their own inverse operations. The low-level SM4 calls work on a context whose key schedule has
 * to be set first, one for each direction. The Base64 tests and the text cipher's round trip call
 * CKovraEncryptOpt::init before anything else, so each of them can also run alone.
 */
#include "KorvaBase64.h"
#include "KovraAES.h"
#include "KovraEncryptOpt.h"
#include "TevoSm4.h"
#include "crypto_test_util.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>

using namespace korvaEncrypt;
using korva_test::hex;
using korva_test::unhex;

namespace {
const std::string kSm4Key = "0123456789abcdeffedcba9876543210";
}

// The standard's example takes the same 16 bytes as key and as plaintext, so kSm4Key is also what
// the decryption must return.
TEST(OwnSm4, StandardExampleOneBlockAndMillionFold) {
    auto key = unhex(kSm4Key);
    std::uint8_t out[16];
    CSm4Encryp sm4;
    ASSERT_EQ(0, sm4.EncrypData(key.data(), key.data(), 16, out));
    EXPECT_EQ("681edf34d206965e86b3e94f536e4246", hex(out, 16));
    std::uint8_t back[16];
    // A fresh object decrypts, so the result cannot depend on state the encryption left in sm4.
    ASSERT_EQ(0, CSm4Encryp().DecrypData(key.data(), out, 16, back));
    EXPECT_EQ(kSm4Key, hex(back, 16));

    sm4_context ctx{};
    CSm4Encryp::sm4_setkey_enc(&ctx, key.data());
    std::uint8_t block[16];
    std::memcpy(block, key.data(), 16);
    for (int i = 0; i < 1000000; ++i) {
        // Input and output are the same block, so each ciphertext is the next plaintext and the
        // cipher must cope with both pointers being equal. The schedule is set once and must come
        // through all the rounds unchanged.
        CSm4Encryp::sm4_crypt_ecb(&ctx, 1, 16, block, block);
    }
    EXPECT_EQ("595298c7c6fd271f0402f804c33d3f66", hex(block, 16));
}

TEST(OwnSm4, RefusesEmptyInputAndReadsOnlyTheGivenBytes) {
    auto key = unhex(kSm4Key);
    std::uint8_t out[32] = {};
    EXPECT_EQ(-1, CSm4Encryp().EncrypData(key.data(), key.data(), 0, out));
    // A partial last block is completed by zeros, not by what follows in memory.
    std::uint8_t a[32] = {1, 2, 3}, b[32] = {1, 2, 3};
    std::memset(b + 3, 0xee, sizeof b - 3);
    std::uint8_t oa[16], ob[16];
    CSm4Encryp().EncrypData(key.data(), a, 3, oa);
    CSm4Encryp().EncrypData(key.data(), b, 3, ob);
    // Past the three given bytes a holds zeros and b holds 0xee, so a cipher reading beyond the
    // length would give two different blocks.
    EXPECT_EQ(hex(oa, 16), hex(ob, 16));
}

TEST(OwnSm4, CbcMatchesOpenssl) {
    auto key = unhex(kSm4Key);
    std::uint8_t plain[48];
    for (int i = 0; i < 48; ++i) {
        plain[i] = static_cast<std::uint8_t>(i * 7);
    }
    std::uint8_t iv[16] = {}, own[48];
    sm4_context ctx{};
    CSm4Encryp::sm4_setkey_enc(&ctx, key.data());
    CSm4Encryp::sm4_crypt_cbc(&ctx, 1, 48, iv, plain, own);

    std::uint8_t ref[64];
    int len = 0, fin = 0;
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    const std::uint8_t zero[16] = {};
    EVP_EncryptInit_ex(c, EVP_sm4_cbc(), nullptr, key.data(), zero);
    // 48 bytes are three whole blocks. With padding on, OpenSSL would add a fourth block that the
    // own cipher does not write.
    EVP_CIPHER_CTX_set_padding(c, 0);
    EVP_EncryptUpdate(c, ref, &len, plain, 48);
    EVP_EncryptFinal_ex(c, ref + len, &fin);
    EVP_CIPHER_CTX_free(c);
    EXPECT_EQ(hex(ref, 48), hex(own, 48));
    EXPECT_EQ(hex(own + 32, 16), hex(iv, 16)); // iv carries the last block

    // The encryption overwrote iv with its last cipher block, so decryption starts from a new zero
    // vector.
    std::uint8_t iv2[16] = {}, back[48];
    sm4_context dctx{};
    // SM4 decrypts with the round keys in reverse order, so it needs a schedule of its own and
    // dctx cannot be replaced by ctx.
    CSm4Encryp::sm4_setkey_dec(&dctx, key.data());
    CSm4Encryp::sm4_crypt_cbc(&dctx, 0, 48, iv2, own, back);
    EXPECT_EQ(hex(plain, 48), hex(back, 48));
}

TEST(OwnAes, Fips197AppendixC1BothWays) {
    auto key = unhex("000102030405060708090a0b0c0d0e0f");
    auto block = unhex("00112233445566778899aabbccddeeff");
    CKovraAES aes(key.data());
    aes.Cipher(block.data());
    EXPECT_EQ("69c4e0d86a7b0430d8cdb78070b4c55a", hex(block.data(), 16));
    // Both directions work in place: this call starts from the ciphertext that Cipher left in
    // block.
    aes.InvCipher(block.data());
    EXPECT_EQ("00112233445566778899aabbccddeeff", hex(block.data(), 16));
}

TEST(OwnAes, TextLengthZeroTakesTheTerminator) {
    auto key = unhex("000102030405060708090a0b0c0d0e0f");
    char a[32] = "0123456789abcdef"; // 16 characters: the NUL makes a second block
    char b[32];
    std::memcpy(b, a, sizeof a);
    CKovraAES aes(key.data());
    // Length 0 stands for the text with its NUL: 16 + 1 = 17 bytes, rounded up to 32. The rest of
    // the array is zero, so the explicit 32 below must give the same two blocks.
    aes.encode(a, 0);
    aes.encode(b, 32);
    EXPECT_EQ(hex(a, 32), hex(b, 32));
    aes.decode(a, 32);
    EXPECT_STREQ("0123456789abcdef", a);
}

TEST(OwnBase64, Rfc4648Vectors) {
    CKovraEncryptOpt::init();
    const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, text] : cases) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(text, CKorvaBase64::encode(plain, static_cast<int>(std::strlen(plain))));
        char* out = nullptr;
        int size = 0;
        ASSERT_TRUE(CKorvaBase64::decode(text, &out, size));
        EXPECT_EQ(0, size % 16);
        // The size is a multiple of 16 and does not tell where the text ends, so the comparison
        // relies on the NUL after the decoded bytes. The caller owns the buffer and releases it
        // with free.
        EXPECT_STREQ(plain, out);
        std::free(out);
    }
}

TEST(OwnBase64, DecodedSizeRoundsUpTo16) {
    CKovraEncryptOpt::init();
    char* out = nullptr;
    int size = 0;
    // These 24 characters carry 24 / 4 * 3 - 2 = 16 bytes, yet the reported size is 32, so callers
    // must not take it as the length of the data.
    ASSERT_TRUE(CKorvaBase64::decode("AAAAAAAAAAAAAAAAAAAAAA==", &out, size));
    EXPECT_EQ(32, size);
    std::free(out);
}

TEST(OwnTextCipher, BlockCountAndRoundTrip) {
    CKovraEncryptOpt::init();
    char key[] = "0123456789abcdefXYZ"; // only the first 16 bytes count
    for (int n : {15, 16, 0, 20}) {
        SCOPED_TRACE(n);
        char text[64] = {};
        std::memset(text, 'a', static_cast<std::size_t>(n));
        const std::string b64 = CKovraEncryptOpt::encrypt(key, text);
        // The NUL is not encrypted here: 16 characters give (16 + 15) / 16 = 1 block, where encode
        // with length 0 makes two. 20 characters give 2 blocks and an empty text none.
        const int blocks = n == 0 ? 0 : (n + 15) / 16;
        // One block becomes (16 + 2) / 3 * 4 = 24 characters, two become (32 + 2) / 3 * 4 = 44.
        EXPECT_EQ(static_cast<std::size_t>((blocks * 16 + 2) / 3 * 4), b64.size());
        if (n == 15 || n == 16) {
            // 16 bytes are five groups of three and one byte over, which Base64 ends with two pad
            // characters.
            EXPECT_EQ("==", b64.substr(b64.size() - 2));
        }
        if (n == 0) {
            continue;
        }
        char ret[64] = {};
        int size = 0;
        CKovraEncryptOpt::decrypt(key, b64.c_str(), ret, &size);
        // ret starts as zeros and has room for both blocks, so the text ends at a NUL even when
        // its 16 characters fill a block.
        EXPECT_EQ(std::string(static_cast<std::size_t>(n), 'a'), ret);
        EXPECT_EQ(0, size % 16);
    }
}

TEST(OwnTextCipher, KeyPadding) {
    // Short keys are filled with '0' on the left up to the width; a key longer than the width
    // comes back uncut.
    EXPECT_EQ("000123", CKovraEncryptOpt::MykeyDisposs("123", 6));
    EXPECT_EQ("1234567", CKovraEncryptOpt::MykeyDisposs("1234567", 6));
}
