#pragma once
// Answer and notice packages of order entry, and the reference notices that fill the client's
// exchange and client-id directory, written at the protocol's byte offsets (never from the
// library's records). Answers come zeroed at their minimum body size; the tests set the fields
// they exercise at the offsets of the package tables.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "trade_fixtures/wire_image.h"

namespace trade_fixtures {

// Minimum body sizes of the order-side answers and notices.
inline std::size_t answer_body_size(std::uint32_t opcode) {
    switch (opcode) {
        case 1006:
            return 293;
        case 1007:
            return 347;
        case 1009:
            return 267;
        case 1010:
            return 413;
        case 1011:
            return 515;
        case 1015:
            return 270;
        case 1016:
            return 375;
        case 1018:
            return 227;
        case 1019:
            return 400;
        case 1020:
            return 382;
        case 1022:
            return 28;
        case 1023:
            return 217;
        case 1024:
            return 170;
        case 1026:
            return 21;
        case 1059:
            return 201;
        case 1060:
            return 414;
        case 1067:
            return 240;
        case 1068:
            return 278;
        case 1070:
            return 227;
        case 1071:
            return 282;
        default:
            return 0;
    }
}

inline package_image answer(std::uint32_t opcode) { return package_image(opcode, answer_body_size(opcode)); }

inline std::string as_string(const package_image& p) { return std::string(p.bytes().begin(), p.bytes().end()); }

// 1032: end flag u8 @0, count u16 @4, then 10-byte entries from @8 (code @0, 8 bytes; exchange u8 @9).
inline package_image variety_notice(const std::vector<std::pair<std::string, std::uint8_t>>& varieties) {
    package_image p(1032, 8 + 10 * varieties.size());
    p.u8(0, 1).u16(4, static_cast<std::uint16_t>(varieties.size()));
    for (std::size_t i = 0; i < varieties.size(); ++i) {
        p.text(8 + 10 * i, varieties[i].first.substr(0, 8)).u8(8 + 10 * i + 9, varieties[i].second);
    }
    return p;
}

// The key of a client id: account number in the high word, exchange - 1 and trading type below.
inline std::uint64_t client_key(std::uint32_t account_no, std::uint8_t exchange_id, std::uint8_t index) {
    return (static_cast<std::uint64_t>(account_no) << 32) + (static_cast<std::uint64_t>(exchange_id - 1) << 24) +
           (static_cast<std::uint64_t>(index) << 16);
}

struct client_entry {
    std::uint8_t exchange_id; // 1..6
    std::uint8_t index;       // 0..3
    std::string client_id;    // at most 24 characters
    std::uint64_t key;
};

// 1031, body 939: ids of 25 bytes at 100 * (exchange - 1) + 25 * index for exchanges 1..5, their
// u64 keys at 501 + 32 * (exchange - 1) + 8 * index; GFEX ids at 807 + 25 * index, keys at 907 + 8 * index.
inline package_image client_info_notice(const std::vector<client_entry>& entries) {
    package_image p(1031, 939);
    for (const auto& e : entries) {
        if (e.exchange_id == 6) {
            p.text(807 + 25 * e.index, e.client_id).u64(907 + 8 * e.index, e.key);
        } else {
            p.text(100 * (e.exchange_id - 1) + 25 * e.index, e.client_id)
                .u64(501 + 32 * (e.exchange_id - 1) + 8 * e.index, e.key);
        }
    }
    return p;
}

// 1039, the replay answer: kind u16 @6, account number u32 @8, flow number u64 @12, the notice from @20;
// its body is at least 535 bytes (room for the largest notice), zero after a shorter one.
inline package_image replay_answer(std::uint16_t kind, std::uint32_t account_no, std::uint64_t flow_no,
                                   const package_image& notice) {
    const std::size_t n = 20 + notice.body_size();
    package_image p(1039, n < 535 ? 535 : n);
    p.u16(6, kind).u32(8, account_no).u64(12, flow_no);
    p.text(20, std::string(reinterpret_cast<const char*>(notice.body()), notice.body_size()));
    return p;
}

} // namespace trade_fixtures
