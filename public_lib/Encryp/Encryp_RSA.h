#pragma once
// RSA of the encryption facade through OpenSSL. One object per thread; distinct
// objects on any threads.

#include <cstdint>
#include <string>

namespace korvaEncrypt {

// RSA with PKCS#1 v1.5 padding over a key given as the Base64 body of a PEM
// key: SubjectPublicKeyInfo to encrypt, PKCS#1 RSAPrivateKey to decrypt.
class CEncryp_RSA {
public:
    explicit CEncryp_RSA(const char* key) : m_key(key) {}

    // Chunks of (key size - 11) bytes, one block each, appended.
    int PublicEncrypt(const std::uint8_t* in, int n, std::uint8_t* out, int* out_len);
    // Blocks of the key size, plaintexts appended.
    int PrivateDecrypt(const std::uint8_t* in, int n, std::uint8_t* out, int* out_len);

private:
    std::string pem(const char* label) const;

    std::string m_key;
};

} // namespace korvaEncrypt
