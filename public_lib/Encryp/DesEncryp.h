#pragma once
// DES of the encryption facade through OpenSSL's legacy provider. Stateless: any
// thread.

#include <cstdint>

namespace korvaEncrypt {

class CDesEncryp {
public:
    // The classic DES string-to-key: fold the text into 8 bytes, odd parity,
    // CBC checksum of the text under that key, odd parity again.
    static int StringToKey(const char* text, std::uint8_t key[8]);
    // A weak or semi-weak key is refused like the checked key schedule does.
    static bool IsWeakKey(const std::uint8_t key[8]);

    // ECB or CBC (IV of 8 zero bytes) over ceil(n/8) blocks, the last one
    // completed by zero bytes; *out_len = n rounded up to 8.
    int Crypt(const char* key_text, bool cbc, bool enc, const std::uint8_t* in, int n, std::uint8_t* out, int* out_len);
};

} // namespace korvaEncrypt
