#pragma once
// The LZ4 envelope of a package body as a front writes it, built here from the
// envelope's byte layout: stored '0' | body, or compressed
// '1' | reserved | u16 big-endian block length | LZ4 block.

#include <lz4.h>

#include <string>

namespace korva_test {

inline std::string lz4_envelope(const std::string& body) {
    std::string out(4 + LZ4_compressBound(static_cast<int>(body.size())), '\0');
    const int n =
        LZ4_compress_default(body.data(), &out[4], static_cast<int>(body.size()), static_cast<int>(out.size() - 4));
    out[0] = '1';
    out[2] = static_cast<char>((n >> 8) & 0xFF);
    out[3] = static_cast<char>(n & 0xFF);
    out.resize(4 + static_cast<size_t>(n));
    return out;
}

inline std::string stored_envelope(const std::string& body) { return "0" + body; }

} // namespace korva_test
