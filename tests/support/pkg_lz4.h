#pragma once
// The LZ4 envelope of a package body as a front writes it, built here from the
// envelope's byte layout: stored '0' | body, or compressed
// '1' | reserved | u16 big-endian block length | LZ4 block.

#include <lz4.h>

#include <string>

#include "pkg_frame.h"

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

// A whole package whose body is enveloped: flags 0x04, pkg_len the decoded size.
inline std::string lz4_pkg(uint32_t opcode, const std::string& body) {
    pkg_fields f;
    f.opcode = opcode;
    f.flags = 0x04;
    f.pkg_len = static_cast<uint32_t>(k_pkg_hdr_len + body.size());
    return make_pkg(f, lz4_envelope(body));
}

inline std::string stored_envelope(const std::string& body) { return "0" + body; }

} // namespace korva_test
