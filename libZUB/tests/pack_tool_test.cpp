// The strict joiner of the 96-byte header variant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "pkg_frame.h"
#include "split_pack/pack_tool_t.h"

using namespace nm_tarn_api;
using korva_test::decode_hdr;
using korva_test::pattern_body;
using korva_test::pkg_fields;

namespace {

// 96-byte header: the 44-byte layout for its first 36 bytes, then zeros.
std::string seg96(uint64_t src_id, uint64_t src_seq, uint16_t cnt, uint16_t seq, const std::string& body,
                  uint32_t opcode = 5) {
    pkg_fields f;
    f.opcode = opcode;
    f.src_id = src_id;
    f.src_seq = src_seq;
    f.segment_cnt = cnt;
    f.segment_seq = seq;
    f.len = f.pkg_len = static_cast<uint32_t>(96 + body.size());
    // The 44 bytes from encode_hdr() and 52 zeros make up the 96-byte header.
    return korva_test::encode_hdr(f) + std::string(52, '\0') + body;
}

struct tool_fixture : ::testing::Test {
    pack_tool_t tool;
    std::vector<char> dst = std::vector<char>(8192);
    uint32_t out_len = 0;
    pack_exception_t exc;
    // The preset keeps the code of an earlier call from being taken for the result of this one.
    int feed(const std::string& s, uint32_t dst_len = 8192) {
        exc.code_ = -1;
        return tool.pack(s.data(), static_cast<uint32_t>(s.size()), dst.data(), dst_len, out_len, exc);
    }
};

} // namespace

TEST_F(tool_fixture, joins_in_order_and_tracks_batch_numbers) {
    const std::string a = pattern_body(100, 1), b = pattern_body(60, 2);
    EXPECT_EQ(feed(seg96(1, 10, 2, 0, a)), PACK_STORED);
    ASSERT_EQ(feed(seg96(1, 10, 2, 1, b)), PACK_DONE);
    ASSERT_EQ(out_len, 96u + 160u);
    EXPECT_EQ(decode_hdr(dst.data()).len, out_len);
    EXPECT_EQ(decode_hdr(dst.data()).pkg_len, out_len);
    EXPECT_EQ(std::string(dst.data() + 96, 160), a + b);
    ASSERT_NE(tool.find_src(1), nullptr);
    EXPECT_EQ(tool.find_src(1)->last_batch_, 10u);

    // Whole packages are left in place and move the batch number on.
    EXPECT_EQ(feed(seg96(1, 11, 1, 0, "whole")), PACK_WHOLE_IN_SRC);
    // The length, 96 + 5 = 101, is reported even though the package stays in the source buffer.
    EXPECT_EQ(out_len, 96u + 5u);
    EXPECT_EQ(tool.find_src(1)->last_batch_, 11u);
    // src_id 0 gives the joiner nothing to file the segment under, so it is handed back in place
    // although its count is 2.
    EXPECT_EQ(feed(seg96(0, 3, 2, 0, "no identity")), PACK_WHOLE_IN_SRC);
}

TEST_F(tool_fixture, refusals) {
    // This joiner takes segments strictly in order and one open batch per source. With segment 0
    // of batch 10 stored, source 1 may go on with segment 1 of the same count, opcode and 100-byte
    // body. The table departs from that in one respect at a time, then tries sources not seen
    // before.
    ASSERT_EQ(feed(seg96(1, 10, 3, 0, pattern_body(100, 1))), PACK_STORED);
    struct bad_case {
        const char* name;
        std::string seg;
        int result;
        int code;
    };
    const bad_case cases[] = {
        {"out of order", seg96(1, 10, 3, 2, pattern_body(50, 1)), PACK_REFUSED, PACK_EXC_SEG_SEQ},
        {"repeated", seg96(1, 10, 3, 0, pattern_body(100, 1)), PACK_REFUSED, PACK_EXC_SEG_SEQ},
        {"count differs", seg96(1, 10, 4, 1, pattern_body(100, 1)), PACK_REFUSED, PACK_EXC_SEG_CNT},
        {"opcode differs", seg96(1, 10, 3, 1, pattern_body(100, 1), 6), PACK_REFUSED, PACK_EXC_OPCODE},
        {"length differs", seg96(1, 10, 3, 1, pattern_body(99, 1)), PACK_REFUSED, PACK_EXC_SEG_LEN},
        {"new batch while one is open", seg96(1, 11, 2, 0, "x"), PACK_REFUSED, PACK_EXC_BATCH_NO},
        {"new source not at zero", seg96(2, 1, 2, 1, "x"), PACK_NEW_SRC_REFUSED, PACK_EXC_NEW_SRC_NOT_ZERO},
        {"seq beyond count", seg96(3, 1, 2, 2, "x"), PACK_REFUSED, PACK_EXC_SEG_SEQ},
        {"no body", seg96(3, 1, 2, 0, ""), PACK_REFUSED, PACK_EXC_PARAM},
        {"pkg_len above the bytes", seg96(3, 1, 2, 0, "abc").substr(0, 98), PACK_REFUSED, PACK_EXC_PARAM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feed(c.seg), c.result);
        EXPECT_EQ(exc.code_, c.code);
    }
    // The refusals must not have disturbed batch 10, so it goes on from segment 1. The last
    // segment may be shorter, here 10 bytes.
    EXPECT_EQ(feed(seg96(1, 10, 3, 1, pattern_body(100, 2))), PACK_STORED);
    EXPECT_EQ(feed(seg96(1, 10, 3, 2, pattern_body(10, 3))), PACK_DONE);
    // Batch numbers only grow.
    EXPECT_EQ(feed(seg96(1, 10, 2, 0, "again")), PACK_REFUSED);
    EXPECT_EQ(exc.code_, PACK_EXC_BATCH_NO);
    // A whole package has to pass the batch number check too: 9 is below the 10 just finished.
    EXPECT_EQ(feed(seg96(1, 9, 1, 0, "old whole")), PACK_REFUSED);
    EXPECT_EQ(exc.code_, PACK_EXC_BATCH_NO);
}

// 96 + 100 + 100 = 296 fits in 300 but not in 200, and that refusal drops the open batch, so batch
// 2 can be tried next. Its 60000 segments of 1000 bytes could never fit and are refused at the
// first one.
TEST_F(tool_fixture, destination_too_small) {
    EXPECT_EQ(feed(seg96(1, 1, 2, 0, pattern_body(100, 1)), 300), PACK_STORED);
    EXPECT_EQ(feed(seg96(1, 1, 2, 1, pattern_body(100, 1)), 200), PACK_REFUSED);
    EXPECT_EQ(exc.code_, PACK_EXC_DST_SMALL);
    EXPECT_TRUE(tool.find_src(1)->batches_.empty());
    EXPECT_EQ(feed(seg96(1, 2, 60000, 0, pattern_body(1000, 1))), PACK_REFUSED);
    EXPECT_EQ(exc.code_, PACK_EXC_DST_SMALL);
}

TEST_F(tool_fixture, many_sources_move_to_a_map) {
    for (uint64_t id = 1; id <= 21; ++id) {
        EXPECT_EQ(feed(seg96(id, 1, 2, 0, "seg")), PACK_STORED);
        // Up to 20 sources are held in a vector; the 21st makes the tool change to a map.
        EXPECT_EQ(tool.uses_map(), id == 21);
    }
    EXPECT_TRUE(korva_test::log_capture().contains("use map to store src info! src_id=0x15, vec_size=20"));
    EXPECT_EQ(tool.src_count(), 21u);
    // Source 7 began its batch before the change, so finishing it shows that open batches were
    // carried over.
    EXPECT_EQ(feed(seg96(7, 1, 2, 1, "end")), PACK_DONE);
    EXPECT_EQ(std::string(dst.data() + 96, 6), "segend");
    // Clearing a batch leaves its source known but without batches; remove_src() forgets the
    // source as well.
    tool.clear_dirty_data(8, 1);
    EXPECT_TRUE(tool.find_src(8)->batches_.empty());
    tool.remove_src(9);
    EXPECT_EQ(tool.find_src(9), nullptr);
    tool.clear_all();
    EXPECT_EQ(tool.src_count(), 0u);
}
