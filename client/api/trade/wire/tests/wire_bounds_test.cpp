// Reading and writing untrusted wire fields stays inside their bounds.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pkg_query_rsp.h"
#include "pkg_reference.h"
#include "wire_text.h"

using namespace ns_quarlo;

namespace {

// A field with guard bytes on both sides, to catch a write outside it.
struct guarded8 {
    char before = '#';
    char field[8];
    char after = '#';
};

} // namespace

TEST(WireText, PutKeepsTheBoundAndZeroFills) {
    struct row {
        const char* src;
        bool full; // put_text_full: the whole width may be used
        const char* want;
        std::size_t len;
    };
    const row rows[] = {
        {"", false, "", 0},
        {"abc", false, "abc", 3},
        {"abcdefg", false, "abcdefg", 7},
        {"abcdefgh", false, "abcdefg", 7}, // cut so the NUL fits
        {"abcdefghXYZ", false, "abcdefg", 7},
        {"abcdefgh", true, "abcdefgh", 8}, // fills the field, no NUL
        {"abcdefghXYZ", true, "abcdefgh", 8},
        {"ab", true, "ab", 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.src);
        guarded8 g;
        std::memset(g.field, 'Q', sizeof g.field); // stale bytes must not survive
        const std::string src = r.src;
        const std::size_t n = r.full ? put_text_full(g.field, src) : put_text(g.field, src);
        EXPECT_EQ(r.len, n);
        EXPECT_EQ(0, std::memcmp(g.field, r.want, n));
        for (std::size_t i = n; i < sizeof g.field; ++i) {
            EXPECT_EQ('\0', g.field[i]) << i;
        }
        EXPECT_EQ('#', g.before);
        EXPECT_EQ('#', g.after);
    }
}

TEST(WireText, PutFromAnUnterminatedArrayReadsNoFurtherThanIt) {
    // A source array with no NUL: only its own bytes are taken.
    struct {
        char src[4] = {'w', 'x', 'y', 'z'};
        char tail[4] = {'T', 'T', 'T', 'T'};
    } s;
    char field[16];
    EXPECT_EQ(4u, put_text(field, s.src));
    EXPECT_EQ("wxyz", std::string(field));
}

TEST(WireText, GetAndCopyStopAtTheWidth) {
    struct {
        char field[8] = {'1', '2', '3', '4', '5', '6', '7', '8'}; // full: no NUL inside
        char next[4] = {'N', 'E', 'X', 'T'};
    } full;
    EXPECT_EQ("12345678", get_text(full.field));
    EXPECT_EQ("1234", get_text(full.field, 4));
    EXPECT_EQ("12345678", get_text(full.field, 100));

    char shorter[5];
    EXPECT_EQ(4u, copy_text(shorter, full.field));
    EXPECT_STREQ("1234", shorter);
    char wide[16];
    EXPECT_EQ(8u, copy_text(wide, full.field));
    EXPECT_STREQ("12345678", wide);
    EXPECT_EQ(3u, copy_text(wide, full.field, 3));
    EXPECT_STREQ("123", wide);

    const char terminated[8] = {'a', 'b', '\0', 'z', 'z', 'z', 'z', 'z'};
    EXPECT_EQ("ab", get_text(terminated));
}

TEST(WireRecords, CountIsCutToWhatTheBodyHolds) {
    using head = pkg_max_risk_info; // 12-byte head, 188-byte records
    constexpr std::size_t rec = sizeof(head::record_type);
    struct row {
        std::uint16_t cnt;
        std::size_t body_len;
        std::size_t want;
    };
    const row rows[] = {
        {0, 12, 0},                 // head only
        {3, 12 + 3 * rec, 3},       // exact
        {3, 12 + 3 * rec + 50, 3},  // longer than needed
        {3, 12 + 2 * rec + 187, 2}, // last record one byte short
        {65535, 12 + rec, 1},       // a count the body does not back
        {2, 11, 0},                 // shorter than the head
    };
    std::vector<std::uint8_t> body(12 + 4 * rec, 0);
    for (const row& r : rows) {
        SCOPED_TRACE(r.body_len);
        std::memcpy(body.data() + 4, &r.cnt, 2);
        const auto v = records_of<head>(body.data(), r.body_len);
        EXPECT_EQ(r.want, v.size);
        if (v.size) {
            EXPECT_EQ(static_cast<const void*>(body.data() + 12), static_cast<const void*>(v.data));
        }
    }
    EXPECT_EQ(0u, records_of<head>(nullptr, 1000).size);
}

TEST(WireRecords, HeadsOfEightBytesAndSignedCounts) {
    std::vector<std::uint8_t> body(8 + 2 * sizeof(variety_info), 0);
    body[4] = 2;
    std::memcpy(body.data() + 8, "abcdefgh", 8); // a code that fills its 8 bytes
    body[8 + 9] = 3;
    const auto v = records_of<pkg_variety_info_nty>(body.data(), body.size());
    ASSERT_EQ(2u, v.size);
    EXPECT_EQ("abcdefgh", get_text(v[0].variety_id_));
    EXPECT_EQ(3, +v[0].exchange_id_);

    // 1555 counts in a signed 32-bit field: a negative count holds no record.
    std::vector<std::uint8_t> status(12 + 2 * sizeof(pkg_variety_status_rsp_data), 0);
    const std::int32_t negative = -1;
    std::memcpy(status.data() + 4, &negative, 4);
    EXPECT_EQ(0u, records_of<pkg_variety_status_qry_rsp>(status.data(), status.size()).size);
    const std::int32_t two = 2;
    std::memcpy(status.data() + 4, &two, 4);
    EXPECT_EQ(2u, records_of<pkg_variety_status_qry_rsp>(status.data(), status.size()).size);
}
