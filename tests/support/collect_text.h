#pragma once
// Test helper: takes a collector's result apart the way the trade login and
// the front do (the SM4 layer off, then the RSA record with the test key).
// KORVA_TEST_KEYS_DIR names the folder of the test keys.

#include "BaseEncrypt.h"
#include "C_BaseEncrypt.h"
#include "crypto_test_util.h"
#include "korva_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korva_test {

inline std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts(1);
    for (char c : s) {
        if (c == sep) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

struct outer_text {
    std::string rsa_b64;
    char status = 0;
    std::string error;
};

// Takes the SM4 layer off as the login does and splits "1@b64@status@error".
inline outer_text open_outer(const char* out, int len) {
    std::vector<std::uint8_t> in(out, out + len);
    std::vector<std::uint8_t> plain(2048, 0);
    int plain_len = 0;
    outer_text t;
    EXPECT_EQ(0, korvaEncrypt::CBaseEncrypt::DecryptWithBase64(ENCRYPT_TYPE_OPENSSL_SM4_CBC, ENCRYPT_KEY, in.data(),
                                                               len, plain.data(), &plain_len));
    EXPECT_EQ(0, plain_len % 16);
    const std::string text(reinterpret_cast<char*>(plain.data()));
    EXPECT_LT(text.size(), static_cast<std::size_t>(plain_len)); // its NUL is inside the sealed bytes
    const auto parts = split(text, '@');
    EXPECT_EQ(4u, parts.size()) << text;
    if (parts.size() != 4) {
        return t;
    }
    EXPECT_EQ("1", parts[0]);
    EXPECT_EQ(1u, parts[2].size());
    t.rsa_b64 = parts[1];
    t.status = parts[2].empty() ? 0 : parts[2][0];
    t.error = parts[3];
    return t;
}

// The eleven parts of the record inside the RSA layer.
inline std::vector<std::string> open_record(const std::string& rsa_b64, const char* private_key_file) {
    std::string key = pem_body(std::string(KORVA_TEST_KEYS_DIR) + "/" + private_key_file);
    std::vector<std::uint8_t> in(rsa_b64.begin(), rsa_b64.end());
    std::vector<std::uint8_t> plain(1024, 0);
    int len = 0;
    EXPECT_EQ(
        0, korvaEncrypt::CBaseEncrypt::DecryptWithBase64(ENCRYPT_TYPE_RSA, reinterpret_cast<std::uint8_t*>(key.data()),
                                                         in.data(), static_cast<int>(in.size()), plain.data(), &len));
    return split(std::string(reinterpret_cast<char*>(plain.data()), static_cast<std::size_t>(len)), '@');
}

} // namespace korva_test
