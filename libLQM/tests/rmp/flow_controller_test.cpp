#include "rmp/flow_controller.h"

#include <gtest/gtest.h>

using nm_tarn_api::flow_controller;

namespace {

struct geometry_case {
    uint32_t pps, slices;
    uint32_t want_slices;
    uint64_t want_slice_us;
    uint32_t want_capacity;
};

TEST(flow_controller, slice_geometry) {
    const geometry_case cases[] = {
        {1000, 1000, 1000, 1000, 1},                                                 // one token a millisecond
        {100, 1000, 100, 10000, 1},                                                  // slices capped at pps
        {5000, 1000, 1000, 1000, 5},       {0xFFFFFFFFu, 1000, 1000, 1000, 4294967}, // the default rate
        {10, 0, 1, 1000000, 10},                                                     // 0 slices become 1
        {0, 1000, 1, 1000000, 0},                                                    // capped to 0, then 1
        {5000000, 2000000, 1000000, 1, 5},                                           // capped at 1,000,000
        {1500, 1000, 1000, 1000, 1},                                                 // capacity rounds down
    };
    for (const auto& c : cases) {
        flow_controller fc(c.pps, c.slices);
        SCOPED_TRACE(testing::Message() << "pps=" << c.pps << " slices=" << c.slices);
        EXPECT_EQ(fc.get_slices(), c.want_slices);
        EXPECT_EQ(fc.get_slice_us(), c.want_slice_us);
        EXPECT_EQ(fc.get_capacity(), c.want_capacity);
        EXPECT_EQ(fc.get_token(0), c.want_capacity) << "bucket starts full";
    }
}

// One step: optionally consume, then ask for tokens at a time.
struct token_step {
    uint32_t consume;
    uint64_t now_us;
    uint32_t want_tokens;
};

TEST(flow_controller, refill_only_after_a_whole_slice) {
    flow_controller fc(5000, 1000); // 1 ms slices of 5 tokens
    const token_step steps[] = {
        {0, 10000, 5},                               // first look refills (already full)
        {3, 10500, 2},                               // half a slice later: no refill
        {9, 10999, 0},                               // over-consuming stops at 0
        {0, 11000, 5},                               // one whole slice since the refill at 10000
        {5, 11999, 0}, {0, 12000, 5}, {1, 12000, 4}, // same instant: no refill
        {0, 50000, 5},                               // a long gap refills once, to capacity only
        {0, 40000, 5},                               // a clock behind the last refill changes nothing
        {5, 40000, 0}, {0, 50999, 0},
    };
    for (const auto& s : steps) {
        fc.consume(s.consume);
        EXPECT_EQ(fc.get_token(s.now_us), s.want_tokens) << "at " << s.now_us;
    }
}

} // namespace
