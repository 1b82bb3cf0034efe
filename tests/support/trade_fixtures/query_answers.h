#pragma once
// Query answers as a front sends them, from the answer layouts' offsets (never the library's
// records): records of fixed size, list packages (12- or 8-byte heads, the signed count of
// 1555), single-record bodies, and compressed answers cut into 1541 segments.

#include <lz4.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "trade_fixtures/wire_image.h"

namespace trade_fixtures {

// One answer record: zeroed bytes and little-endian setters at its offsets.
class answer_record {
public:
    explicit answer_record(std::size_t size) : b_(size, '\0') {}
    answer_record& u8(std::size_t off, std::uint8_t v) { return put(off, v, 1); }
    answer_record& u16(std::size_t off, std::uint16_t v) { return put(off, v, 2); }
    answer_record& u32(std::size_t off, std::uint32_t v) { return put(off, v, 4); }
    answer_record& i32(std::size_t off, std::int32_t v) { return put(off, static_cast<std::uint32_t>(v), 4); }
    answer_record& u64(std::size_t off, std::uint64_t v) { return put(off, v, 8); }
    answer_record& i64(std::size_t off, std::int64_t v) { return put(off, static_cast<std::uint64_t>(v), 8); }
    answer_record& f64(std::size_t off, double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return put(off, bits, 8);
    }
    answer_record& text(std::size_t off, std::string_view s) {
        check(off, s.size());
        std::memcpy(&b_[off], s.data(), s.size());
        return *this;
    }
    const std::string& bytes() const { return b_; }
    std::size_t size() const { return b_.size(); }

private:
    answer_record& put(std::size_t off, std::uint64_t v, std::size_t width) {
        check(off, width);
        for (std::size_t i = 0; i < width; ++i) {
            b_[off + i] = static_cast<char>(v >> (8 * i));
        }
        return *this;
    }
    void check(std::size_t off, std::size_t width) const {
        if (off + width > b_.size()) {
            throw std::out_of_range("field beyond the record");
        }
    }
    std::string b_;
};

// Where each record keeps its request id (width), error code (width) and last flag, and its size.
struct record_layout {
    std::uint32_t opcode; // of the list package (or the inner opcode of compressed answers)
    std::size_t size;
    std::size_t head; // 12, 8, or 0 for a single-record body
    std::size_t request_id_off, request_id_width;
    std::size_t error_off, error_width;
    std::size_t last_off; // size when the record has no flag
};

inline const record_layout& layout_of(std::uint32_t opcode) {
    static const record_layout k_layouts[] = {
        {1502, 206, 0, 4, 4, 0, 4, 206},    {1504, 325, 12, 4, 4, 0, 4, 324},   {1545, 325, 12, 4, 4, 0, 4, 324},
        {1506, 324, 12, 4, 4, 0, 4, 315},   {1508, 336, 12, 4, 8, 0, 4, 335},   {1510, 330, 12, 4, 8, 0, 4, 329},
        {1512, 463, 12, 0, 4, 458, 4, 462}, {1514, 271, 8, 0, 4, 266, 4, 270},  {1516, 14, 0, 0, 4, 9, 4, 13},
        {1518, 502, 0, 0, 4, 347, 4, 351},  {1524, 244, 8, 4, 8, 0, 4, 243},    {1528, 224, 12, 4, 8, 0, 4, 223},
        {1530, 215, 12, 0, 4, 210, 4, 214}, {1532, 184, 12, 0, 4, 181, 2, 183}, {1534, 171, 12, 0, 8, 168, 2, 170},
        {1536, 300, 12, 0, 8, 296, 2, 298}, {1540, 188, 12, 0, 4, 4, 4, 187},   {1543, 33, 0, 0, 4, 4, 4, 33},
        {1547, 17, 0, 0, 4, 17, 0, 17},     {1549, 198, 12, 4, 4, 0, 4, 197},   {1551, 294, 12, 0, 4, 4, 4, 293},
        {1555, 24, 12, 0, 4, 19, 4, 23},    {1557, 222, 12, 0, 4, 4, 4, 221},   {1559, 209, 12, 0, 4, 4, 4, 208},
        {1561, 57, 12, 0, 4, 4, 4, 56},     {1563, 464, 12, 4, 4, 0, 4, 463},   {1565, 496, 12, 0, 4, 4, 4, 495},
    };
    for (const auto& l : k_layouts) {
        if (l.opcode == opcode) {
            return l;
        }
    }
    throw std::invalid_argument("not a query answer opcode");
}

// A record of opcode with its request id, error code and last flag in place.
inline answer_record make_record(std::uint32_t opcode, std::uint64_t request_id, std::int32_t error, bool last) {
    const record_layout& l = layout_of(opcode);
    answer_record r(l.size);
    r.u64(0, 0); // keeps the size check honest for tiny records
    if (l.request_id_width == 8) {
        r.u64(l.request_id_off, request_id);
    } else {
        r.u32(l.request_id_off, static_cast<std::uint32_t>(request_id));
    }
    if (l.error_width == 2) {
        r.u16(l.error_off, static_cast<std::uint16_t>(error));
    } else if (l.error_width == 4) {
        r.i32(l.error_off, error);
    }
    if (l.last_off < l.size) {
        r.u8(l.last_off, last ? 1 : 0);
    }
    return r;
}

// A whole package: header and body.
inline std::string package_of(std::uint32_t opcode, const std::string& body) {
    package_image p(opcode, body.size());
    std::string out(p.bytes().begin(), p.bytes().end());
    std::memcpy(&out[hdr_size], body.data(), body.size());
    return out;
}

// A list package of records; count defaults to the number of records.
inline std::string list_package(std::uint32_t opcode, const std::vector<answer_record>& recs, bool end_flag = true,
                                std::int64_t count = -1) {
    const record_layout& l = layout_of(opcode);
    std::string body(l.head, '\0');
    body[0] = end_flag ? 1 : 0;
    const std::int64_t n = count < 0 ? static_cast<std::int64_t>(recs.size()) : count;
    const int count_width = opcode == 1555 ? 4 : 2;
    for (int i = 0; i < count_width; ++i) {
        body[4 + i] = static_cast<char>(static_cast<std::uint64_t>(n) >> (8 * i));
    }
    for (const auto& r : recs) {
        body += r.bytes();
    }
    return package_of(opcode, body);
}
// 1555 with a signed count written as given.
inline std::string variety_status_package(const std::vector<answer_record>& recs, std::int32_t count) {
    std::string body(12, '\0');
    body[0] = 1;
    for (int i = 0; i < 4; ++i) {
        body[4 + i] = static_cast<char>(static_cast<std::uint32_t>(count) >> (8 * i));
    }
    for (const auto& r : recs) {
        body += r.bytes();
    }
    return package_of(1555, body);
}

inline std::string single_package(std::uint32_t opcode, const answer_record& r) {
    return package_of(opcode, r.bytes());
}

// A compressed answer: the records' bytes as one LZ4 block, cut into segments of seg_bytes
// (817-byte segment records: request id u32 @0, error u32 @4, total length i32 @8, data length
// i32 @12, end flag @16, data @17), per_pkg segments a 1541 package (head: end flag @0, cnt
// u16 @4, inner opcode u32 @8). Segment s carries request id first_id + s.
inline std::vector<std::string> compressed_packages(std::uint32_t inner, const std::string& plain,
                                                    std::uint32_t first_id, std::size_t per_pkg = 3,
                                                    std::size_t seg_bytes = 800) {
    std::string block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(plain.size()))), '\0');
    block.resize(static_cast<std::size_t>(
        LZ4_compress_default(plain.data(), &block[0], static_cast<int>(plain.size()), static_cast<int>(block.size()))));
    std::vector<std::string> out;
    const std::size_t segs = std::max<std::size_t>(1, (block.size() + seg_bytes - 1) / seg_bytes);
    for (std::size_t first = 0; first < segs; first += per_pkg) {
        const std::size_t cnt = std::min(per_pkg, segs - first);
        answer_record b(12 + cnt * 817);
        b.u8(0, first + cnt == segs ? 1 : 0).u16(4, static_cast<std::uint16_t>(cnt)).u32(8, inner);
        for (std::size_t i = 0; i < cnt; ++i) {
            const std::size_t s = first + i;
            const std::size_t off = s * seg_bytes;
            const std::size_t n = off < block.size() ? std::min(seg_bytes, block.size() - off) : 0;
            const std::size_t at = 12 + i * 817;
            b.u32(at, first_id + static_cast<std::uint32_t>(s))
                .i32(at + 8, static_cast<std::int32_t>(plain.size()))
                .i32(at + 12, static_cast<std::int32_t>(n))
                .u8(at + 16, s + 1 == segs ? 1 : 0)
                .text(at + 17, std::string_view(block).substr(off, n));
        }
        out.push_back(package_of(1541, b.bytes()));
    }
    return out;
}

// One error segment: request id, error code, end flag, no data.
inline std::string compressed_error_package(std::uint32_t inner, std::uint32_t request_id, std::uint32_t error) {
    answer_record b(12 + 817);
    b.u8(0, 1).u16(4, 1).u32(8, inner).u32(12, request_id).u32(16, error).u8(12 + 16, 1);
    return package_of(1541, b.bytes());
}

inline std::string concat(const std::vector<answer_record>& recs) {
    std::string s;
    for (const auto& r : recs) {
        s += r.bytes();
    }
    return s;
}

} // namespace trade_fixtures
