#pragma once
// The facade's own text cipher (own AES, then own Base64). init rewrites the
// shared Base64 alphabet: one call at a time.

#include <string>

namespace korvaEncrypt {

// Text cipher: own AES-128 ECB over a text, then own Base64. Shares the
// process-wide alphabet of CKorvaBase64.
class CKovraEncryptOpt {
public:
    static void init();
    // Enciphers ceil(strlen/16) blocks (one for an empty text) of `text` in place,
    // so the buffer must reach the next multiple of 16; returns their Base64.
    static std::string encrypt(const char* key, char* text);
    // ret must hold the full decoded size, which goes to *output_size.
    static char* decrypt(const char* key, const char* text, char* ret, int* output_size);
    static std::string MykeyDisposs(const char* text, int len);
};

} // namespace korvaEncrypt
