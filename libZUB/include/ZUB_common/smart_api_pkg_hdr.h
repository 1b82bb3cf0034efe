#pragma once
// The 44-byte header in front of every package on every connection. Integers are in the
// host's byte order (little-endian on every supported platform); nothing is converted.
// Layout and constants only: any thread.

#include <cstddef>
#include <cstdint>

namespace nm_tarn_api {

#pragma pack(push, 1)
struct smart_api_pkg_hdr {
    using len_t = std::uint32_t;
    using opcode_t = std::uint32_t;

    len_t len_;          // length as it travels, header included
    opcode_t opcode_;    // package type, the dispatch key
    len_t pkg_len_;      // plain length, header included; differs from len_ only for an encoded body
    std::uint8_t proto_; // always k_pkg_proto
    std::uint8_t ver_;   // always k_pkg_ver
    std::uint8_t flags_; // bit 2 compressed, bits 0-1 encode type
    std::uint8_t spare_;
    std::uint64_t src_id_;      // sender identity for reassembly; 0 from this side
    std::uint64_t src_seq_;     // per-channel package number, first package 1
    std::uint16_t segment_cnt_; // 1 = whole package
    std::uint16_t segment_seq_; // 0-based, below segment_cnt_
    std::uint8_t reserved_[8];  // byte 0 written 0, the rest neither written nor read
};
#pragma pack(pop)

// The values every package carries; a header with others is refused.
constexpr std::uint8_t k_pkg_proto = 2;
constexpr std::uint8_t k_pkg_ver = 3;
constexpr std::uint32_t k_pkg_hdr_len = 44;

// Local opcodes, above every protocol's range: the package channel's connect and
// close notices, and the catch-all key of a handler map.
constexpr std::uint32_t ZUB_OPCODE_CATCH_ALL = 0xF0000001u;
constexpr std::uint32_t ZUB_OPCODE_CONNECTED = 0xF0000002u;
constexpr std::uint32_t ZUB_OPCODE_CLOSED = 0xF0000003u;

static_assert(sizeof(smart_api_pkg_hdr) == k_pkg_hdr_len);
static_assert(offsetof(smart_api_pkg_hdr, len_) == 0);
static_assert(offsetof(smart_api_pkg_hdr, opcode_) == 4);
static_assert(offsetof(smart_api_pkg_hdr, pkg_len_) == 8);
static_assert(offsetof(smart_api_pkg_hdr, proto_) == 12);
static_assert(offsetof(smart_api_pkg_hdr, ver_) == 13);
static_assert(offsetof(smart_api_pkg_hdr, flags_) == 14);
static_assert(offsetof(smart_api_pkg_hdr, spare_) == 15);
static_assert(offsetof(smart_api_pkg_hdr, src_id_) == 16);
static_assert(offsetof(smart_api_pkg_hdr, src_seq_) == 24);
static_assert(offsetof(smart_api_pkg_hdr, segment_cnt_) == 32);
static_assert(offsetof(smart_api_pkg_hdr, segment_seq_) == 34);
static_assert(offsetof(smart_api_pkg_hdr, reserved_) == 36);

} // namespace nm_tarn_api
