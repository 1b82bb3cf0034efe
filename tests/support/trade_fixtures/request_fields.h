#pragma once
// A front's reading of the request packages it receives: per opcode the body size and the
// offsets of the fields that identify a request (its number, its account, its order numbers,
// its main text and exchange), from the request layouts' offsets (never the library's records).

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "pkg_frame.h"
#include "trade_fixtures/wire_image.h"

namespace trade_fixtures {

// Offsets from the first body byte; -1: the body has no such field.
struct request_layout {
    std::uint32_t opcode;
    std::size_t body;
    int request_id, request_id_width;
    int account;                  // 13-byte account text
    int account_no;               // u32
    int local_order_id, order_id; // i64
    int text, text_width;         // the instrument, combination or variety text
    int exchange;                 // u8
};

inline const request_layout* find_request_layout(std::uint32_t opcode) {
    // clang-format off
    static const request_layout k_layouts[] = {
        // opcode body  rid w   acct  no    local order text w    exch
        {1001,  852,  0,  4,  4,   -1,   -1,   -1,   -1,  0,   -1},
        {1003,  17,   0,  4,  4,   -1,   -1,   -1,   -1,  0,   -1},
        {1005,  227,  0,  8,  -1,  25,   8,    16,   54,  136, 24},
        {1008,  191,  0,  8,  -1,  46,   9,    17,   50,  136, 8},
        {1014,  232,  8,  8,  -1,  16,   0,    -1,   87,  136, 77},
        {1017,  191,  0,  8,  -1,  46,   9,    17,   50,  136, 8},
        {1021,  177,  0,  8,  -1,  8,    -1,   -1,   12,  136, 151},
        {1025,  12,   0,  4,  -1,  8,    -1,   -1,   -1,  0,   -1},
        {1028,  149,  0,  4,  5,   -1,   -1,   -1,   -1,  0,   -1},
        {1058,  620,  0,  4,  12,  25,   4,    -1,   62,  136, 30},
        {1066,  201,  0,  8,  -1,  16,   8,    -1,   45,  136, 182},
        {1069,  180,  0,  8,  -1,  8,    -1,   13,   42,  136, 12},
        {1501,  21,   0,  4,  4,   -1,   -1,   -1,   -1,  0,   -1},
        {1503,  178,  0,  4,  4,   -1,   21,   29,   41,  136, -1},
        {1505,  167,  0,  4,  4,   -1,   -1,   157,  17,  136, -1},
        {1507,  155,  0,  4,  4,   -1,   -1,   -1,   17,  136, -1},
        {1509,  155,  0,  4,  4,   -1,   -1,   -1,   17,  136, -1},
        {1511,  19,   0,  4,  4,   -1,   -1,   -1,   -1,  0,   17},
        {1513,  18,   0,  4,  4,   -1,   -1,   -1,   -1,  0,   17},
        {1515,  10,   0,  4,  -1,  -1,   -1,   -1,   -1,  0,   4},
        {1517,  156,  0,  4,  4,   -1,   -1,   -1,   17,  136, 154},
        {1523,  155,  0,  4,  4,   -1,   -1,   -1,   17,  136, -1},
        {1527,  156,  0,  4,  5,   -1,   -1,   -1,   18,  136, 4},
        {1529,  155,  0,  4,  4,   -1,   -1,   -1,   18,  136, 17},
        {1531,  159,  0,  8,  8,   -1,   -1,   -1,   21,  136, 158},
        {1533,  159,  0,  8,  8,   -1,   -1,   -1,   21,  136, 158},
        {1535,  178,  0,  8,  9,   -1,   159,  167,  22,  136, 8},
        {1539,  156,  0,  4,  4,   -1,   -1,   -1,   17,  136, 154},
        {1542,  17,   0,  4,  4,   -1,   -1,   -1,   -1,  0,   -1},
        {1546,  4,    0,  4,  -1,  -1,   -1,   -1,   -1,  0,   -1},
        {1548,  162,  0,  4,  4,   -1,   154,  -1,   17,  136, -1},
        {1550,  173,  0,  4,  12,  -1,   4,    165,  25,  136, 162},
        {1554,  27,   0,  4,  4,   -1,   -1,   -1,   18,  8,   17},
        {1556,  27,   0,  4,  -1,  -1,   -1,   -1,   5,   8,   4},
        {1558,  14,   0,  4,  -1,  -1,   -1,   -1,   5,   8,   4},
        {1560,  18,   0,  4,  4,   -1,   -1,   -1,   -1,  0,   17},
        {1562,  31,   0,  8,  9,   -1,   -1,   -1,   22,  8,   8},
        {1564,  142,  0,  4,  -1,  -1,   -1,   -1,   4,   136, 141},
    };
    // clang-format on
    for (const request_layout& l : k_layouts) {
        if (l.opcode == opcode) {
            return &l;
        }
    }
    return nullptr;
}

// What the front read; the fields the layout lacks stay empty.
struct request_fields {
    std::uint32_t opcode = 0;
    std::int64_t request_id = 0;
    std::optional<std::string> account, text;
    std::optional<std::uint32_t> account_no;
    std::optional<std::int64_t> local_order_id, order_id;
    std::optional<std::uint8_t> exchange;
};

// The fields of a whole package (header first); nothing for an opcode without a layout or a
// package whose length is not the header plus the layout's body.
inline std::optional<request_fields> decode_request(const std::string& pkg) {
    if (pkg.size() < hdr_size) {
        return std::nullopt;
    }
    const auto opcode = static_cast<std::uint32_t>(korva_test::get_le(pkg.data(), 4, 4));
    const request_layout* l = find_request_layout(opcode);
    if (l == nullptr || pkg.size() != hdr_size + l->body) {
        return std::nullopt;
    }
    const char* body = pkg.data() + hdr_size;
    auto uint_at = [body](int off, int width) {
        return korva_test::get_le(body, static_cast<std::size_t>(off), width);
    };
    auto text_at = [body](int off, int width) {
        return std::string(body + off, ::strnlen(body + off, static_cast<std::size_t>(width)));
    };
    request_fields f;
    f.opcode = opcode;
    f.request_id = static_cast<std::int64_t>(uint_at(l->request_id, l->request_id_width));
    if (l->account >= 0) {
        f.account = text_at(l->account, 13);
    }
    if (l->account_no >= 0) {
        f.account_no = static_cast<std::uint32_t>(uint_at(l->account_no, 4));
    }
    if (l->local_order_id >= 0) {
        f.local_order_id = static_cast<std::int64_t>(uint_at(l->local_order_id, 8));
    }
    if (l->order_id >= 0) {
        f.order_id = static_cast<std::int64_t>(uint_at(l->order_id, 8));
    }
    if (l->text >= 0) {
        f.text = text_at(l->text, l->text_width);
    }
    if (l->exchange >= 0) {
        f.exchange = static_cast<std::uint8_t>(uint_at(l->exchange, 1));
    }
    return f;
}

} // namespace trade_fixtures
