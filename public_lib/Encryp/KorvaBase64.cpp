/*
 * Encodes and decodes Base64 through the table m_base: positions 0 to 63 are the digits and
 * position 64 is the padding character that encode writes. Encoding indexes the table, while
 * decoding searches it, so a text only decodes correctly under the alphabet that produced it.
 * Decoding returns a buffer larger than its data, and decoded_bytes tells how much of it is data.
 */
#include "KorvaBase64.h"

#include <cstdlib>
#include <cstring>

namespace korvaEncrypt {

char CKorvaBase64::m_base[1024] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

void CKorvaBase64::init(const char* alphabet) {
    // Clearing first removes the tail of a longer earlier alphabet; copying one byte less than the
    // array keeps the terminator that value_of's search needs.
    std::memset(m_base, 0, sizeof m_base);
    std::strncpy(m_base, alphabet, sizeof m_base - 1);
}

std::string CKorvaBase64::encode(const char* data, int data_len) {
    std::string out;
    if (data_len <= 0) {
        return out;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    out.reserve(static_cast<std::size_t>((data_len + 2) / 3 * 4));
    for (int i = 0; i < data_len; i += 3) {
        const int left = data_len - i;
        // Missing bytes count as zero: the single byte 0x4D gives 0x4D0000, digits 19 and 16, and
        // with the standard alphabet the text TQ==.
        const unsigned v = (static_cast<unsigned>(in[i]) << 16) |
                           (left > 1 ? static_cast<unsigned>(in[i + 1]) << 8 : 0u) |
                           (left > 2 ? static_cast<unsigned>(in[i + 2]) : 0u);
        out.push_back(m_base[(v >> 18) & 63]);
        out.push_back(m_base[(v >> 12) & 63]);
        out.push_back(left > 1 ? m_base[(v >> 6) & 63] : m_base[64]);
        out.push_back(left > 2 ? m_base[v & 63] : m_base[64]);
    }
    return out;
}

namespace {
// Position of the last occurrence in the alphabet; a character outside it counts as 0.
unsigned value_of(char c) {
    const char* p = std::strrchr(CKorvaBase64::m_base, c);
    // The terminator is ruled out because strrchr would find it; the mask turns position 64, the
    // padding, into 0.
    return p && c != '\0' ? static_cast<unsigned>(p - CKorvaBase64::m_base) & 63u : 0u;
}

// '=' among the last three characters.
int pad_count(const char* text, int L) {
    int e = 0;
    // The loop looks for a literal '=', whatever the current alphabet holds at position 64.
    for (int i = L - 1; i >= 0 && i >= L - 3; --i) {
        if (text[i] == '=') {
            ++e;
        }
    }
    return e;
}
} // namespace

int CKorvaBase64::decoded_bytes(const char* text) {
    const int L = static_cast<int>(std::strlen(text));
    const int n = L - pad_count(text, L);
    // Four characters make 3 bytes, a rest of 3 or 2 makes 2 or 1, and a lone character makes
    // none; TQ== has n = 2 and gives 1.
    return 3 * (n / 4) + (n % 4 == 3 ? 2 : n % 4 == 2 ? 1 : 0);
}

bool CKorvaBase64::decode(const char* text, char** out, int& out_len) {
    const int L = static_cast<int>(std::strlen(text));
    const int e = pad_count(text, L);
    // An upper estimate, then rounded up to 16: 24 characters ending in == give 18 + 3 = 21, so 32
    // bytes, of which 16 are data.
    int size = 3 * (L / 4) + (e <= 1 ? 4 : e == 2 ? 3 : 2);
    size = (size + 15) / 16 * 16;
    out_len = size;
    *out = static_cast<char*>(std::calloc(static_cast<std::size_t>(size), 1));
    if (!*out) {
        return false;
    }
    auto* o = reinterpret_cast<unsigned char*>(*out);
    const int n = L - e;
    int k = 0;
    for (int i = 0; i < n; i += 4) {
        // The last group may be short; its missing digits count as 0 and only its complete bytes
        // are written.
        const int group = n - i < 4 ? n - i : 4;
        unsigned v = 0;
        for (int j = 0; j < 4; ++j) {
            v = (v << 6) | (j < group ? value_of(text[i + j]) : 0u);
        }
        if (group >= 2) {
            o[k++] = static_cast<unsigned char>(v >> 16);
        }
        if (group >= 3) {
            o[k++] = static_cast<unsigned char>(v >> 8);
        }
        if (group >= 4) {
            o[k++] = static_cast<unsigned char>(v);
        }
    }
    return true;
}

} // namespace korvaEncrypt
