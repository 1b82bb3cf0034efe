#pragma once
// Tables that pin a public interface's binary layout: the virtual-table slot of each member and
// the offset of each record field, checked against what natural alignment gives.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace korva_test {

// Under the Itanium C++ ABI a pointer to a virtual member holds 1 + its byte offset in the
// virtual table in its first word.
template <class Pmf>
std::uintptr_t slot_word(Pmf pmf) {
    static_assert(sizeof(Pmf) == 2 * sizeof(std::uintptr_t), "Itanium member pointer");
    std::uintptr_t word = 0;
    std::memcpy(&word, &pmf, sizeof(word));
    return word;
}

struct slot_row {
    int row;
    const char* name;
    std::uintptr_t word;
};

struct field_row {
    const char* name;
    std::size_t size;  // of the listed type
    std::size_t align; // natural alignment of the listed type
    std::size_t offset;
    bool same_type;
};

struct record_row {
    const char* name;
    std::size_t size;
    bool plain; // standard-layout and trivial
    std::vector<field_row> fields;
};

inline std::size_t align_up(std::size_t v, std::size_t a) { return (v + a - 1) / a * a; }

// Each field of the list at the next offset its alignment allows, of the listed type, and the
// record's size rounded up to its widest alignment; the record plain data.
inline void expect_natural_layout(const record_row& r) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(r.plain);
    std::size_t off = 0;
    std::size_t max_align = 1;
    for (const auto& f : r.fields) {
        off = align_up(off, f.align);
        EXPECT_EQ(f.offset, off) << f.name;
        EXPECT_TRUE(f.same_type) << f.name;
        off += f.size;
        max_align = f.align > max_align ? f.align : max_align;
    }
    EXPECT_EQ(r.size, align_up(off, max_align));
}

} // namespace korva_test

// Rows of a record table: a number field of type T, a text field of N chars, and the record.
#define LAYOUT_NUM(R, F, T) \
    korva_test::field_row { #F, sizeof(T), alignof(T), offsetof(R, F), std::is_same < decltype(R::F), T> ::value }
#define LAYOUT_TEXT(R, F, N) \
    korva_test::field_row { #F, N, 1, offsetof(R, F), std::is_same < decltype(R::F), char[N]> ::value }
#define LAYOUT_RECORD(R, ...)                                                                               \
    korva_test::record_row {                                                                                \
#R, sizeof(R), std::is_standard_layout < R> ::value&& std::is_trivial < R> ::value, { __VA_ARGS__ } \
    }
