// The repair timer moves the capacity while the sender takes tokens.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "rmp/flow_controller.h"

using nm_tarn_api::flow_controller;

TEST(flow_controller_threaded, capacity_moves_while_tokens_are_taken) {
    flow_controller fc(1000000, 1000); // 1,000 a slice
    std::atomic<bool> done{false};
    // The timer halves once and raises twice per turn, so the capacity keeps moving between the
    // floor, 1000 / 4 = 250, and the maximum of 1000.
    std::thread timer([&] {
        while (!done.load(std::memory_order_relaxed)) {
            fc.decrease_capacity();
            fc.increase_capacity();
            fc.increase_capacity();
        }
    });
    uint32_t lowest = ~0U, highest = 0;
    for (uint64_t now = 0; now < 2000000; now += 250) {
        const uint32_t t = fc.get_token(now);
        // Only reads on a whole slice follow a refill and show a capacity. The three reads in
        // between see a bucket already lowered by consume() and could fall under 250 quite
        // properly.
        if (now % 1000 == 0) {
            lowest = std::min(lowest, t);
            highest = std::max(highest, t);
        }
        fc.consume(1);
    }
    done.store(true, std::memory_order_relaxed);
    timer.join();
    EXPECT_GE(lowest, 250u) << "never below a quarter";
    EXPECT_LE(highest, 1000u);
    EXPECT_GE(fc.get_capacity(), 250u);
    EXPECT_LE(fc.get_capacity(), 1000u);
}
