/*
 * Checks how flow_controller turns a packet rate and a slice count into a token bucket, and how
 * that bucket fills, drains and changes size. The constructor fixes the number of slices, their
 * length in microseconds and the capacity of one slice; get_token() refills by the time it is
 * handed, and consume() takes tokens away. The later tests change the capacity between those calls
 * and look at which slice first sees the change. Time is a plain argument throughout, so no test
 * waits on a clock. Where a rate of 0 or the derived geometry is logged, the captured log text is
 * compared as well.
 */
#include "rmp/flow_controller.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "log_capture.h"

using nm_tarn_api::flow_controller;

namespace {

struct geometry_case {
    uint32_t pps, slices;
    uint32_t want_slices;
    uint64_t want_slice_us;
    uint32_t want_capacity;
};

TEST(flow_controller, slice_geometry) {
    // The slice length is 1,000,000 us divided by the slices kept, and the capacity is pps divided
    // by the same number. With 5,000,000 pps and 2,000,000 slices, 1,000,000 slices are kept, so
    // each lasts 1 us and holds 5 tokens.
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
    // The steps run on one controller, so each row depends on the rows above it. After the refill
    // at 50000 the next one is due at 51000, which is why 50999 still gives 0. The rows at 40000
    // also show that an unsigned difference with the clock behind the refill must not count as a
    // huge gap.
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
        // Consuming comes first, so a refill due at the same step hides what was taken: {5, 11999}
        // shows 0, while {0, 12000} is full again.
        fc.consume(s.consume);
        EXPECT_EQ(fc.get_token(s.now_us), s.want_tokens) << "at " << s.now_us;
    }
}

} // namespace

namespace {

struct rate_case {
    uint32_t pps, slices;
    uint32_t want_slices;
    uint64_t want_slice_us;
    uint32_t want_tokens;
};

TEST(flow_controller, rate_edges) {
    // 500 pps cannot fill 1000 slices with a whole token each, so 500 slices of 2000 us with one
    // token remain. A rate of 0 keeps one slice of a full second with no tokens in it.
    const rate_case cases[] = {
        {100000, 1000, 1000, 1000, 100}, {500, 1000, 500, 2000, 1},         {5, 1000, 5, 200000, 1},
        {0, 1000, 1, 1000000, 0},        {3000000, 2000000, 1000000, 1, 3}, {0xFFFFFFFFu, 1000, 1000, 1000, 4294967},
    };
    for (const auto& c : cases) {
        // The constructor writes the lines checked below, so the capture has to be emptied before
        // it runs, or a line from an earlier row could satisfy the check.
        korva_test::log_capture().clear();
        flow_controller fc(c.pps, c.slices);
        SCOPED_TRACE(testing::Message() << "pps=" << c.pps << " slices=" << c.slices);
        EXPECT_EQ(fc.get_slices(), c.want_slices);
        EXPECT_EQ(fc.get_slice_us(), c.want_slice_us);
        EXPECT_EQ(fc.get_max_capacity(), c.want_tokens);
        // One whole slice from time 0 is enough for a refill, so the bucket must show exactly one
        // slice of tokens, not two.
        EXPECT_EQ(fc.get_token(c.want_slice_us), c.want_tokens);
        char info[96];
        std::snprintf(info, sizeof(info), "max_capacity=%u,timeslice_gap=%juus\n", c.want_tokens,
                      static_cast<uintmax_t>(c.want_slice_us));
        EXPECT_TRUE(korva_test::log_capture().contains(info)) << info;
        // Comparing with c.pps == 0 checks both directions: the warning appears for a zero rate
        // and is absent for the other rows. Its cnt=1 is the slice count after 0 was raised to 1.
        EXPECT_EQ(korva_test::log_capture().contains("max_capacity_=0 no send at all,pps=0,cnt=1\n"), c.pps == 0);
    }
}

TEST(flow_controller, no_carry_over_between_slices) {
    flow_controller fc(100000, 1000);
    EXPECT_EQ(fc.get_token(1000), 100u);
    // 70 of 100 are used, leaving 30 for the rest of the slice. If the rest were carried over, the
    // read at 2000 would give 130.
    fc.consume(70);
    EXPECT_EQ(fc.get_token(1500), 30u);
    EXPECT_EQ(fc.get_token(2000), 100u) << "the next slice starts full, nothing carried";
}

TEST(flow_controller, congestion_steps) {
    flow_controller fc(100000, 1000); // 100 a slice
    // 100 halves to 50 and then to 25, a quarter of the maximum. A further halving would give 12,
    // so the third call stays at 25.
    const uint32_t halving[] = {50, 25, 25};
    for (const uint32_t want : halving) {
        fc.decrease_capacity();
        EXPECT_EQ(fc.get_capacity(), want) << "never below a quarter";
    }
    // Each rise adds a tenth of the current capacity in whole numbers: 25 + 2 = 27, 27 + 2 = 29,
    // 29 + 2 = 31.
    const uint32_t rising[] = {27, 29, 31};
    for (const uint32_t want : rising) {
        fc.increase_capacity();
        EXPECT_EQ(fc.get_capacity(), want);
    }
    EXPECT_EQ(fc.get_token(5000), 31u) << "a new slice takes the changed capacity";

    flow_controller small(8000, 1000); // 8 a slice
    small.decrease_capacity();         // 4
    // The argument is a rate per second, not tokens per slice: 8000 over 1000 slices is 8. The
    // call also lifts the current capacity, halved to 4 above, back to that maximum.
    small.set_max_capacity(8000);
    EXPECT_EQ(small.get_capacity(), 8u);
    small.decrease_capacity();
    small.decrease_capacity(); // floor 2
    EXPECT_EQ(small.get_capacity(), 2u);
    small.increase_capacity(); // +1 when a tenth is 0
    small.increase_capacity();
    small.increase_capacity();
    EXPECT_EQ(small.get_capacity(), 5u);
    const uint32_t to_max[] = {6, 7, 8, 8};
    for (const uint32_t want : to_max) {
        small.increase_capacity();
        EXPECT_EQ(small.get_capacity(), want) << "capped at the maximum";
    }
}

TEST(flow_controller, set_max_capacity_keeps_the_slice_count) {
    flow_controller fc(100000, 1000);
    EXPECT_EQ(fc.get_token(1000), 100u);
    // 20000 over the 1000 slices chosen at construction gives 20 a slice. The tokens already
    // handed to the running slice are left alone until the next refill.
    fc.set_max_capacity(20000);
    EXPECT_EQ(fc.get_max_capacity(), 20u);
    EXPECT_EQ(fc.get_token(1500), 100u) << "this slice's tokens stay";
    EXPECT_EQ(fc.get_token(2000), 20u);
    korva_test::log_capture().clear();
    fc.set_max_capacity(0);
    // cnt=1000 shows that a later rate of 0 keeps the slice count, unlike a controller built with
    // 0, which ends up with one slice.
    EXPECT_TRUE(korva_test::log_capture().contains("pps=0 no send at all,pps=0,cnt=1000\n"));
    EXPECT_EQ(fc.get_token(3000), 0u);
}

} // namespace
