#pragma once
// Standard Base64 through OpenSSL. Stateless: any thread.

#include <cstdint>

namespace korvaEncrypt {

// Standard Base64 through OpenSSL's filter, without line breaks.
class CEncryp_BASE64 {
public:
    // Writes the text without a terminator; *out_len = its length.
    int Encode(const std::uint8_t* in, int n, std::uint8_t* out, int* out_len);
    // *out_len: room in out on entry, decoded bytes on return; -1 when nothing decodes.
    int Decode(const std::uint8_t* in, int n, std::uint8_t* out, int* out_len);
};

} // namespace korvaEncrypt
