/*
 * Cuts bodies into segments, feeds them one at a time to the joiner and checks whether it answers
 * stored, done or refused. The joiner keeps half-joined batches between calls, keyed by src_id and
 * src_seq, and segments may come in any order. The call that completes a batch leaves the joined
 * package in the caller's buffer, so the buffer and its length are read after PACK_DONE. After a
 * refusal the exception code tells the reason, and later feeds show whether the open batch
 * survived it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "pkg_frame.h"
#include "split_pack_api/pack_tool_API_t.h"

using namespace nm_tarn_api;
using korva_test::decode_hdr;
using korva_test::make_segments;
using korva_test::pattern_body;

namespace {

struct pack_fixture : ::testing::Test {
    pack_tool_API_t tool;
    std::vector<char> dst = std::vector<char>(4096);
    uint32_t out_len = 0;
    pack_exception_t exc;

    // The code is preset to -1, so a value left by an earlier call cannot pass for the answer to
    // this one.
    int feed(const std::string& seg, uint32_t dst_len = 4096) {
        exc.code_ = -1;
        return tool.pack(seg.data(), static_cast<uint32_t>(seg.size()), dst.data(), dst_len, out_len, exc);
    }
    std::string joined() const { return std::string(dst.data(), out_len); }
};

} // namespace

TEST_F(pack_fixture, joins_in_any_order_and_with_duplicates) {
    struct order_case {
        const char* name;
        size_t body_len;
        size_t seg_body;
        std::vector<int> order; // -1 repeats the previous segment
    };
    const order_case cases[] = {
        {"two in order", 150, 100, {0, 1}},
        {"two last first", 150, 100, {1, 0}},
        {"five in order", 450, 100, {0, 1, 2, 3, 4}},
        {"five last first", 450, 100, {4, 3, 2, 1, 0}},
        {"five mixed with duplicates", 500, 100, {2, -1, 4, 0, -1, 3, 1}},
        {"starts with segment one", 300, 100, {1, 0, 2}},
    };
    uint64_t seq = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = pattern_body(c.body_len, static_cast<uint32_t>(seq));
        const auto segs = make_segments(1234, body, c.seg_body, 9, seq);
        int prev = -1;
        size_t fed = 0;
        for (size_t k = 0; k < c.order.size(); ++k) {
            const bool dup = c.order[k] < 0;
            // A -1 feeds the segment at prev again, so an order must not start with one: there is
            // no segment at index -1.
            const int idx = dup ? prev : c.order[k];
            const int r = feed(segs[idx]);
            if (dup) {
                EXPECT_EQ(r, PACK_REFUSED);
                EXPECT_EQ(exc.code_, PACK_EXC_DUPLICATE);
                continue;
            }
            prev = idx;
            ++fed;
            if (fed < segs.size()) {
                ASSERT_EQ(r, PACK_STORED);
                EXPECT_EQ(exc.code_, PACK_EXC_NONE);
            } else {
                ASSERT_EQ(r, PACK_DONE);
            }
        }
        // The joined package keeps a single header: 450 body bytes in five segments give 494, not
        // 450 + 5 * 44.
        ASSERT_EQ(out_len, 44 + body.size());
        const auto f = decode_hdr(dst.data());
        EXPECT_EQ(f.len, out_len);
        EXPECT_EQ(f.pkg_len, out_len);
        EXPECT_EQ(f.opcode, 1234u);
        EXPECT_EQ(f.src_seq, seq);
        EXPECT_EQ(joined().substr(44), body);
        EXPECT_FALSE(tool.has_batch(9, seq));
        ++seq;
    }
}

// Three batches are open at once with the same opcode: (1, 50), (2, 50) and (1, 51). A joiner
// keyed by src_id or src_seq alone would mix two of them.
TEST_F(pack_fixture, interleaved_sources_and_batches_stay_apart) {
    const std::string a = pattern_body(250, 1), b = pattern_body(180, 2), c = pattern_body(300, 3);
    const auto sa = make_segments(7, a, 100, 1, 50);
    const auto sb = make_segments(7, b, 100, 2, 50); // same src_seq, other source
    const auto sc = make_segments(7, c, 100, 1, 51); // same source, next batch
    EXPECT_EQ(feed(sa[0]), PACK_STORED);
    EXPECT_EQ(feed(sb[1]), PACK_STORED);
    EXPECT_EQ(feed(sc[2]), PACK_STORED);
    EXPECT_EQ(feed(sa[2]), PACK_STORED);
    EXPECT_EQ(feed(sb[0]), PACK_DONE);
    EXPECT_EQ(joined().substr(44), b);
    EXPECT_EQ(feed(sc[0]), PACK_STORED);
    EXPECT_EQ(feed(sa[1]), PACK_DONE);
    EXPECT_EQ(joined().substr(44), a);
    EXPECT_EQ(feed(sc[1]), PACK_DONE);
    EXPECT_EQ(joined().substr(44), c);
}

TEST_F(pack_fixture, whole_package_is_copied) {
    const std::string p = korva_test::make_pkg(5, "hello");
    ASSERT_EQ(feed(p), PACK_DONE);
    EXPECT_EQ(joined(), p);
    // The package is 44 + 5 = 49 bytes. A 40-byte destination cannot hold even the header and
    // counts as a bad parameter; 44 bytes hold the header but not the body, which is reported as
    // too small.
    EXPECT_EQ(feed(p, 40), PACK_REFUSED);
    EXPECT_EQ(exc.code_, PACK_EXC_PARAM);
    EXPECT_EQ(feed(p, 44), PACK_REFUSED);
    EXPECT_EQ(exc.code_, PACK_EXC_DST_SMALL);
}

TEST_F(pack_fixture, refusals_leave_the_batch_intact) {
    const std::string body = pattern_body(350, 4);
    const auto segs = make_segments(77, body, 100, 3, 8); // 100,100,100,50
    ASSERT_EQ(feed(segs[0]), PACK_STORED);

    // Rebuilds segment i with a changed header or body. pkg_len is set after change() has run and
    // follows the new body, so a case meant for another check does not trip over a stale length.
    auto with = [&](size_t i, auto change, const std::string& new_body) {
        korva_test::pkg_fields f = decode_hdr(segs[i].data());
        change(f);
        f.pkg_len = static_cast<uint32_t>(44 + new_body.size());
        return korva_test::make_pkg(f, new_body);
    };
    struct bad_case {
        const char* name;
        std::string seg;
        int code;
    };
    const std::string b100 = body.substr(100, 100);
    // The first segment fixed the count at 4, the opcode at 77 and the segment body at 100. So 99
    // is wrong for a middle segment, 101 is wrong for the last, which may be shorter but not
    // longer, and seq 4 is past the end of 0 to 3. The cut segment has 100 of its 144 bytes.
    const bad_case cases[] = {
        {"segment count differs",
         with(
             1, [](auto& f) { f.segment_cnt = 5; }, b100),
         PACK_EXC_SEG_CNT},
        {"opcode differs",
         with(
             1, [](auto& f) { f.opcode = 78; }, b100),
         PACK_EXC_OPCODE},
        {"duplicate", segs[0], PACK_EXC_DUPLICATE},
        {"middle segment shorter",
         with(
             1, [](auto&) {}, b100.substr(0, 99)),
         PACK_EXC_SEG_LEN},
        {"last segment longer",
         with(
             3, [](auto&) {}, pattern_body(101, 1)),
         PACK_EXC_SEG_LEN},
        {"seq beyond count",
         with(
             1, [](auto& f) { f.segment_seq = 4; }, b100),
         PACK_EXC_SEG_SEQ},
        {"no body",
         with(
             1, [](auto&) {}, ""),
         PACK_EXC_PARAM},
        {"pkg_len above the bytes at hand", segs[1].substr(0, 100), PACK_EXC_PARAM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feed(c.seg), PACK_REFUSED);
        EXPECT_EQ(exc.code_, c.code);
    }
    EXPECT_EQ(feed(segs[3]), PACK_STORED);
    EXPECT_EQ(feed(segs[2]), PACK_STORED);
    ASSERT_EQ(feed(segs[1]), PACK_DONE);
    EXPECT_EQ(joined().substr(44), body);
}

// With the last segment stored first, its 80 bytes are a lower bound for the other one: 79 is
// refused and 100 accepted.
TEST_F(pack_fixture, later_segment_shorter_than_stored_last_is_refused) {
    const auto segs = make_segments(1, pattern_body(180, 5), 100, 1, 1); // 100, 80
    ASSERT_EQ(feed(segs[1]), PACK_STORED);
    korva_test::pkg_fields f = decode_hdr(segs[0].data());
    f.pkg_len = 44 + 79;
    EXPECT_EQ(feed(korva_test::make_pkg(f, pattern_body(79, 0))), PACK_REFUSED);
    EXPECT_EQ(exc.code_, PACK_EXC_SEG_LEN);
    EXPECT_EQ(feed(segs[0]), PACK_DONE);
}

// A source keeps at most five open batches. Batch 15 is the sixth and pushes out 10, the one with
// the lowest src_seq. Batch 5 is then itself the lowest, so it is dropped in the same call that
// returns PACK_STORED.
TEST_F(pack_fixture, sixth_batch_evicts_the_oldest) {
    for (uint64_t s = 10; s < 15; ++s) {
        ASSERT_EQ(feed(make_segments(1, pattern_body(150, 0), 100, 4, s)[0]), PACK_STORED);
    }
    ASSERT_EQ(feed(make_segments(1, pattern_body(150, 0), 100, 4, 15)[0]), PACK_STORED);
    EXPECT_EQ(tool.batch_count(4), 5u);
    EXPECT_FALSE(tool.has_batch(4, 10));
    EXPECT_TRUE(tool.has_batch(4, 15));
    // A new batch older than all open ones goes at once.
    EXPECT_EQ(feed(make_segments(1, pattern_body(150, 0), 100, 4, 5)[0]), PACK_STORED);
    EXPECT_FALSE(tool.has_batch(4, 5));
    EXPECT_TRUE(tool.has_batch(4, 11));
}

TEST_F(pack_fixture, destination_too_small) {
    const auto segs = make_segments(1, pattern_body(300, 6), 150, 2, 2);
    // The joined package needs 44 + 300 = 344 bytes: 400 is enough and 300 is not. Unlike the
    // refusals tested above, this one also discards the batch.
    ASSERT_EQ(feed(segs[0], 400), PACK_STORED);
    EXPECT_EQ(feed(segs[1], 300), PACK_REFUSED);
    EXPECT_EQ(exc.code_, PACK_EXC_DST_SMALL);
    EXPECT_FALSE(tool.has_batch(2, 2));

    // A batch that could never fit is refused at its first segment, without
    // reserving room for all its segments.
    korva_test::pkg_fields f;
    f.opcode = 1;
    f.src_id = 2;
    f.src_seq = 3;
    // 65535 segments of 4000 bytes would need about 262 MB, against a destination of 4096 bytes.
    f.segment_cnt = 65535;
    f.pkg_len = 44 + 4000;
    EXPECT_EQ(feed(korva_test::make_pkg(f, pattern_body(4000, 1))), PACK_REFUSED);
    EXPECT_EQ(exc.code_, PACK_EXC_DST_SMALL);
    f.segment_seq = 65534;
    EXPECT_EQ(feed(korva_test::make_pkg(f, pattern_body(4000, 1))), PACK_REFUSED);
    EXPECT_FALSE(tool.has_batch(2, 3));
}

// The three calls clear at different widths: one batch, one source with its batches, then
// everything.
TEST_F(pack_fixture, clear_functions) {
    ASSERT_EQ(feed(make_segments(1, pattern_body(150, 0), 100, 1, 1)[0]), PACK_STORED);
    ASSERT_EQ(feed(make_segments(1, pattern_body(150, 0), 100, 1, 2)[0]), PACK_STORED);
    ASSERT_EQ(feed(make_segments(1, pattern_body(150, 0), 100, 2, 1)[0]), PACK_STORED);
    tool.clear_dirty_data(1, 1);
    EXPECT_EQ(tool.batch_count(1), 1u);
    tool.remove_src(1);
    EXPECT_EQ(tool.src_count(), 1u);
    tool.clear_all();
    EXPECT_EQ(tool.src_count(), 0u);
    // A second segment after the clear starts a new batch rather than completing one.
    EXPECT_EQ(feed(make_segments(1, pattern_body(150, 0), 100, 2, 1)[1]), PACK_STORED);
}
