#pragma once
// Package images written byte by byte at explicit offsets, little-endian, independent of the
// library's records: a wrong offset in a record shows up as a difference against these bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace trade_fixtures {

inline constexpr std::size_t hdr_size = 44;

class package_image {
public:
    // A package with a fresh header (proto 2, ver 3, one segment) and a zeroed body.
    package_image(std::uint32_t opcode, std::size_t body_size, std::uint64_t src_seq = 0)
        : bytes_(hdr_size + body_size, 0) {
        const auto total = static_cast<std::uint32_t>(bytes_.size());
        put_le(0, total, 4);
        put_le(4, opcode, 4);
        put_le(8, total, 4);
        bytes_[12] = 2;
        bytes_[13] = 3;
        put_le(24, src_seq, 8);
        put_le(32, 1, 2);
    }

    // Offsets below count from the first body byte.
    package_image& u8(std::size_t off, std::uint8_t v) { return put(off, v, 1); }
    package_image& u16(std::size_t off, std::uint16_t v) { return put(off, v, 2); }
    package_image& u32(std::size_t off, std::uint32_t v) { return put(off, v, 4); }
    package_image& i32(std::size_t off, std::int32_t v) { return put(off, static_cast<std::uint32_t>(v), 4); }
    package_image& u64(std::size_t off, std::uint64_t v) { return put(off, v, 8); }
    package_image& i64(std::size_t off, std::int64_t v) { return put(off, static_cast<std::uint64_t>(v), 8); }
    package_image& f64(std::size_t off, double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return put(off, bits, 8);
    }
    // Exactly the text's bytes; the NUL after a shorter text is the zero already there.
    package_image& text(std::size_t off, std::string_view s) {
        check(hdr_size + off, s.size());
        std::memcpy(bytes_.data() + hdr_size + off, s.data(), s.size());
        return *this;
    }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    const std::uint8_t* body() const { return bytes_.data() + hdr_size; }
    std::size_t body_size() const { return bytes_.size() - hdr_size; }

private:
    package_image& put(std::size_t off, std::uint64_t v, std::size_t width) {
        put_le(hdr_size + off, v, width);
        return *this;
    }
    void put_le(std::size_t pos, std::uint64_t v, std::size_t width) {
        check(pos, width);
        for (std::size_t i = 0; i < width; ++i) {
            bytes_[pos + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    }
    void check(std::size_t pos, std::size_t width) const {
        if (pos + width > bytes_.size()) {
            throw std::out_of_range("field beyond the package");
        }
    }

    std::vector<std::uint8_t> bytes_;
};

} // namespace trade_fixtures
