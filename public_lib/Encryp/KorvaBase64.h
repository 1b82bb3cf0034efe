#pragma once
// The facade's own Base64 over a process-wide alphabet. init rewrites the
// alphabet: no call may run beside it.

#include <string>

namespace korvaEncrypt {

// Table-driven Base64 over a process-wide alphabet that init rewrites: not
// for concurrent use.
class CKorvaBase64 {
public:
    static void init(const char* alphabet);
    static std::string encode(const char* data, int data_len);
    // Allocates *out (release with free) and zero-fills it to a multiple of 16;
    // out_len = that size. false only when the buffer cannot be allocated.
    static bool decode(const char* text, char** out, int& out_len);
    // How many bytes decode writes before its zero fill.
    static int decoded_bytes(const char* text);

    static char m_base[1024];
};

} // namespace korvaEncrypt
