/*
 * Derives an 8-byte DES key from a text and runs ECB or CBC over a buffer with it. Crypt builds
 * the key through StringToKey, turns away the keys IsWeakKey lists, and only then reaches
 * evp_crypt. Both directions derive the key alike, so the same text must be given to encrypt and
 * to decrypt.
 */
#include "DesEncryp.h"

#include "evp_util.h"

#include <cstring>
#include <vector>

namespace korvaEncrypt {

namespace {
void set_odd_parity(std::uint8_t key[8]) {
    for (int i = 0; i < 8; ++i) {
        // Bit 0 is the parity bit and is cleared before counting, so its old value has no
        // influence: 0x03 becomes 0x02 (one bit set, already odd), 0x06 becomes 0x07.
        std::uint8_t b = key[i] & 0xfe;
        int ones = __builtin_popcount(b);
        key[i] = static_cast<std::uint8_t>(b | ((ones & 1) ? 0 : 1));
    }
}
} // namespace

bool CDesEncryp::IsWeakKey(const std::uint8_t key[8]) {
    static const std::uint8_t weak[16][8] = {
        {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
        {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E}, {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
        {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}, {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
        {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1}, {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
        {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1}, {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
        {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE}, {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
        {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E}, {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
        {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE}, {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1}};
    // All 8 bits of a byte are compared, parity included, so a key matches only if it already has
    // odd parity, as StringToKey leaves it.
    for (const auto& w : weak) {
        if (std::memcmp(w, key, 8) == 0) {
            return true;
        }
    }
    return false;
}

int CDesEncryp::StringToKey(const char* text, std::uint8_t key[8]) {
    std::memset(key, 0, 8);
    const int length = static_cast<int>(std::strlen(text));
    for (int i = 0; i < length; ++i) {
        std::uint8_t j = static_cast<std::uint8_t>(text[i]);
        // In each run of 16 characters the first 8 fill the key forwards, shifted left to keep the
        // parity bit free. The other 8 are bit-reversed and fill it backwards: character 9 lands
        // in key[6].
        if ((i % 16) < 8) {
            key[i % 8] ^= static_cast<std::uint8_t>(j << 1);
        } else {
            // Swapping nibbles, then bit pairs, then single bits reverses the byte: 0x61 goes to
            // 0x16, 0x49 and finally 0x86.
            j = static_cast<std::uint8_t>(((j << 4) & 0xf0) | ((j >> 4) & 0x0f));
            j = static_cast<std::uint8_t>(((j << 2) & 0xcc) | ((j >> 2) & 0x33));
            j = static_cast<std::uint8_t>(((j << 1) & 0xaa) | ((j >> 1) & 0x55));
            key[7 - (i % 8)] ^= j;
        }
    }
    set_odd_parity(key);
    if (length > 0) {
        // CBC checksum: the last ciphertext block of the zero-completed text, IV = the key.
        std::uint8_t iv[8];
        std::memcpy(iv, key, 8);
        // Room for the zero-completed text: 9 characters need 16 bytes.
        std::vector<std::uint8_t> buf((length + 7) / 8 * 8);
        int out_len = 0;
        if (evp_crypt(legacy_cipher("DES-CBC"), key, iv, true, evp_pad::zero_complete,
                      reinterpret_cast<const std::uint8_t*>(text), length, buf.data(), &out_len) != 0) {
            return -1;
        }
        // The last block depends on the whole text through CBC chaining, and it replaces the
        // folded key.
        std::memcpy(key, buf.data() + out_len - 8, 8);
    }
    // Ciphertext bytes have arbitrary parity, so it is set again; IsWeakKey depends on it.
    set_odd_parity(key);
    return 0;
}

int CDesEncryp::Crypt(const char* key_text, bool cbc, bool enc, const std::uint8_t* in, int n, std::uint8_t* out,
                      int* out_len) {
    std::uint8_t key[8];
    if (StringToKey(key_text, key) != 0 || IsWeakKey(key)) {
        return -1;
    }
    static const std::uint8_t zero_iv[8] = {};
    // A local length keeps *out_len untouched when evp_crypt fails.
    int len = 0;
    if (evp_crypt(legacy_cipher(cbc ? "DES-CBC" : "DES-ECB"), key, cbc ? zero_iv : nullptr, enc, evp_pad::zero_complete,
                  in, n, out, &len) != 0) {
        return -1;
    }
    *out_len = len;
    return 0;
}

} // namespace korvaEncrypt
