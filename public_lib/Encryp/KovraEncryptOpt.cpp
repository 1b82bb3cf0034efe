/*
 * Turns a text into Base64 of its AES blocks and back. Both directions use whatever alphabet
 * CKorvaBase64 currently holds, so init must run first if another one was set.
 */
#include "KovraEncryptOpt.h"

#include "KorvaBase64.h"
#include "KovraAES.h"

#include <cstdlib>
#include <cstring>

namespace korvaEncrypt {

void CKovraEncryptOpt::init() {
    CKorvaBase64::init("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=");
}

std::string CKovraEncryptOpt::encrypt(const char* key, char* text) {
    const int n = static_cast<int>(std::strlen(text));
    CKovraAES aes(reinterpret_cast<const std::uint8_t*>(key));
    // n was measured beforehand because ciphertext may contain zero bytes; 20 characters become
    // two blocks, and 32 bytes are encoded.
    aes.Cipher(text, n == 0 ? 16 : n);
    return CKorvaBase64::encode(text, (n + 15) / 16 * 16);
}

char* CKovraEncryptOpt::decrypt(const char* key, const char* text, char* ret, int* output_size) {
    char* buf = nullptr;
    int size = 0;
    const bool ok = CKorvaBase64::decode(text, &buf, size);
    *output_size = size;
    if (!ok) {
        return ret;
    }
    // Only the decoded blocks are deciphered: the zero fill behind a text of
    // whole blocks would otherwise turn into a tail of garbage.
    const int blocks = (CKorvaBase64::decoded_bytes(text) + 15) / 16 * 16;
    CKovraAES aes(reinterpret_cast<const std::uint8_t*>(key));
    aes.InvCipher(buf, blocks < size ? blocks : size);
    // The text ends at its first zero byte, and ret is zeroed from there up to the full size.
    const std::size_t len = strnlen(buf, static_cast<std::size_t>(size));
    std::memcpy(ret, buf, len);
    std::memset(ret + len, 0, static_cast<std::size_t>(size) - len);
    std::free(buf);
    return ret;
}

std::string CKovraEncryptOpt::MykeyDisposs(const char* text, int len) {
    std::string s(text);
    if (static_cast<int>(s.size()) < len) {
        // Pads on the left with '0': "12" with len 4 becomes "0012", while a longer text is not
        // cut.
        s.insert(0, static_cast<std::size_t>(len) - s.size(), '0');
    }
    return s;
}

} // namespace korvaEncrypt
