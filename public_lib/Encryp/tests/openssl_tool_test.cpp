// The facade against the openssl command-line tool (Linux tree only: the Windows
// tree has no tool to compare with; base_encrypt_test keeps known answers for both).
#include "BaseEncrypt.h"
#include "C_BaseEncrypt.h"
#include "DesEncryp.h"
#include "crypto_test_util.h"

#define OPENSSL_SUPPRESS_DEPRECATED // DES_string_to_key is the reference for our own
#include <openssl/des.h>

#include <cctype>
#include <cstring>
#include <string>
#include <utility>

using namespace korvaEncrypt;
using korva_test::hex;
using korva_test::run;
using korva_test::temp_dir;
using korva_test::trim_nl;
using korva_test::write_file;

namespace {

// Views the string's own buffer without copying it, so the pointer holds only while the string
// lives and keeps its size.
u8* bytes(std::string& s) { return reinterpret_cast<u8*>(s.data()); }

} // namespace

TEST(EncryptAgainstOpensslTool, Sm3PasswordDigestWithBase64) {
    temp_dir dir;
    std::string password = "Secret#2024";
    // Copying size() + 1 bytes takes the terminator in, so the tool and the facade both digest 12
    // bytes: the 11 characters and the NUL.
    std::string with_nul(password.c_str(), password.size() + 1);
    write_file(dir.file("pw"), with_nul);
    const std::string expected = trim_nl(run("openssl dgst -sm3 -binary " + dir.file("pw") + " | openssl base64 -A"));
    // An SM3 digest has 32 bytes, and Base64 makes (32 + 2) / 3 * 4 = 44 characters of it. A tool
    // run that printed nothing stops the test here.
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
    // The digest is the last word of the tool's line. Without a space rfind gives npos, npos + 1
    // wraps to 0 and the whole line is kept.
    const std::string expected = trim_nl(out_line.substr(out_line.rfind(' ') + 1));
    ASSERT_EQ(64u, expected.size());

    std::string key = "korva-mac-key";
    u8 out[80];
    // The fill tells an untouched byte from a written zero: the string built from out below needs
    // a NUL at out[64], while out[65] must still hold 0x55.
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
    // The tool gets the eight raw key bytes through -K while the facade gets the key text, so the
    // ciphertexts can be compared only if the derivation agrees first.
    ASSERT_EQ(hex(ref, 8), hex(ours, 8));

    temp_dir dir;
    std::string plain = "thirteen byte"; // 13 bytes: the last block is completed by zeros
    // With -nopad the tool adds no padding, so the file carries the three zeros itself: 13 + 3 =
    // 16 bytes, two DES blocks.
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
        // Single DES lives in OpenSSL's legacy provider, and naming one provider stops the default
        // one from loading by itself, so both are named. The temporary string lives until the
        // whole expression ends, so data() stays valid while hex reads it.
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
        // Only the first 13 bytes are text; the other three of the 16 are the zeros that completed
        // the block.
        EXPECT_EQ(plain, std::string(reinterpret_cast<char*>(back), 13));
    }
}

TEST(EncryptAgainstOpensslTool, DesWeakKeyRefused) {
    // One of the four DES weak keys: all its round keys are equal, so encrypting twice gives the
    // plaintext back.
    const std::uint8_t weak[8] = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
    const std::uint8_t fine[8] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
    EXPECT_TRUE(CDesEncryp::IsWeakKey(weak));
    EXPECT_FALSE(CDesEncryp::IsWeakKey(fine));
}

TEST(GetPubkey, PemAndDerCertificates) {
    temp_dir dir;
    const std::string key = dir.file("k.pem"), pem = dir.file("c.pem"), der = dir.file("c.der");
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + key + " -out " + pem +
        " -subj /CN=korva -days 1 2>/dev/null");
    run("openssl x509 -in " + pem + " -outform DER -out " + der);
    const std::string spki = run("openssl x509 -in " + pem + " -pubkey -noout | openssl pkey -pubin -outform DER");
    ASSERT_GE(spki.size(), 65u);
    // The DER form of an EC public key ends with the uncompressed point, so the last 65 bytes are
    // the tag 04, 32 bytes of X and 32 of Y, however long the header before them is.
    std::string expected = hex(spki.data() + spki.size() - 65, 65); // 04 X Y
    for (auto& c : expected) {
        // GetPubkey is expected to write uppercase hex. The cast to unsigned char is needed
        // because toupper is undefined for negative values.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }

    for (auto [path, type] : {std::pair{pem, SM2_CERT_TYPE_PEM}, std::pair{der, SM2_CERT_TYPE_DER}}) {
        char hexkey[300] = {};
        s_cert_info info{path.data(), type};
        ASSERT_EQ(0, CBaseEncrypt::GetPubkey(info, reinterpret_cast<u8*>(hexkey)));
        EXPECT_EQ(expected, hexkey);
    }
    char hexkey[300];
    // Type 7 is neither of the two certificate types used above; a DER file read as PEM and a path
    // without a file must fail with -1 as well.
    EXPECT_EQ(-1, KorvaGetPubkey(const_cast<char*>(pem.c_str()), 7, reinterpret_cast<u8*>(hexkey)));
    EXPECT_EQ(-1, KorvaGetPubkey(const_cast<char*>(der.c_str()), SM2_CERT_TYPE_PEM, reinterpret_cast<u8*>(hexkey)));
    std::string missing = dir.file("none.pem");
    EXPECT_EQ(-1, KorvaGetPubkey(missing.data(), SM2_CERT_TYPE_PEM, reinterpret_cast<u8*>(hexkey)));
}
