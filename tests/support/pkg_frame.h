#pragma once
// The 44-byte package header, encoded and decoded byte by byte at its wire
// offsets (little-endian), independent of the library's struct.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korva_test {

constexpr uint32_t k_pkg_hdr_len = 44;
constexpr uint32_t k_op_catch_all = 0xF0000001u;
constexpr uint32_t k_op_connect = 0xF0000002u;
constexpr uint32_t k_op_close = 0xF0000003u;

struct pkg_fields {
    uint32_t len = k_pkg_hdr_len;     // @0
    uint32_t opcode = 0;              // @4
    uint32_t pkg_len = k_pkg_hdr_len; // @8
    uint8_t proto = 2;                // @12
    uint8_t ver = 3;                  // @13
    uint8_t flags = 0;                // @14
    uint8_t spare = 0;                // @15
    uint64_t src_id = 0;              // @16
    uint64_t src_seq = 0;             // @24
    uint16_t segment_cnt = 1;         // @32
    uint16_t segment_seq = 0;         // @34
    uint8_t reserved0 = 0;            // @36
};

inline void put_le(std::string& s, size_t off, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) {
        s[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

inline uint64_t get_le(const void* p, size_t off, int width) {
    const auto* b = static_cast<const uint8_t*>(p) + off;
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) {
        v |= uint64_t{b[i]} << (8 * i);
    }
    return v;
}

inline std::string encode_hdr(const pkg_fields& f) {
    std::string s(k_pkg_hdr_len, '\0');
    put_le(s, 0, f.len, 4);
    put_le(s, 4, f.opcode, 4);
    put_le(s, 8, f.pkg_len, 4);
    put_le(s, 12, f.proto, 1);
    put_le(s, 13, f.ver, 1);
    put_le(s, 14, f.flags, 1);
    put_le(s, 15, f.spare, 1);
    put_le(s, 16, f.src_id, 8);
    put_le(s, 24, f.src_seq, 8);
    put_le(s, 32, f.segment_cnt, 2);
    put_le(s, 34, f.segment_seq, 2);
    put_le(s, 36, f.reserved0, 1);
    return s;
}

inline pkg_fields decode_hdr(const void* p) {
    pkg_fields f;
    f.len = static_cast<uint32_t>(get_le(p, 0, 4));
    f.opcode = static_cast<uint32_t>(get_le(p, 4, 4));
    f.pkg_len = static_cast<uint32_t>(get_le(p, 8, 4));
    f.proto = static_cast<uint8_t>(get_le(p, 12, 1));
    f.ver = static_cast<uint8_t>(get_le(p, 13, 1));
    f.flags = static_cast<uint8_t>(get_le(p, 14, 1));
    f.spare = static_cast<uint8_t>(get_le(p, 15, 1));
    f.src_id = get_le(p, 16, 8);
    f.src_seq = get_le(p, 24, 8);
    f.segment_cnt = static_cast<uint16_t>(get_le(p, 32, 2));
    f.segment_seq = static_cast<uint16_t>(get_le(p, 34, 2));
    f.reserved0 = static_cast<uint8_t>(get_le(p, 36, 1));
    return f;
}

// A plain, whole package: len = pkg_len = 44 + body.
inline std::string make_pkg(uint32_t opcode, const std::string& body, uint64_t src_seq = 0) {
    pkg_fields f;
    f.opcode = opcode;
    f.len = f.pkg_len = static_cast<uint32_t>(k_pkg_hdr_len + body.size());
    f.src_seq = src_seq;
    return encode_hdr(f) + body;
}

// A package with explicit header fields; len is the header plus the body as given.
inline std::string make_pkg(pkg_fields f, const std::string& body) {
    f.len = static_cast<uint32_t>(k_pkg_hdr_len + body.size());
    return encode_hdr(f) + body;
}

// Cuts body into segments of seg_body bytes (the last may be shorter), each a
// package of its own sharing opcode, src_id and src_seq.
inline std::vector<std::string> make_segments(uint32_t opcode, const std::string& body, size_t seg_body,
                                              uint64_t src_id, uint64_t src_seq) {
    std::vector<std::string> out;
    const size_t cnt = (body.size() + seg_body - 1) / seg_body;
    for (size_t i = 0; i < cnt; ++i) {
        const std::string part = body.substr(i * seg_body, seg_body);
        pkg_fields f;
        f.opcode = opcode;
        f.pkg_len = static_cast<uint32_t>(k_pkg_hdr_len + part.size());
        f.src_id = src_id;
        f.src_seq = src_seq;
        f.segment_cnt = static_cast<uint16_t>(cnt);
        f.segment_seq = static_cast<uint16_t>(i);
        out.push_back(make_pkg(f, part));
    }
    return out;
}

// Body of n bytes whose content depends on seed and position.
inline std::string pattern_body(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((seed * 131u + i * 7u + (i >> 8)) & 0xFF);
    }
    return s;
}

} // namespace korva_test
