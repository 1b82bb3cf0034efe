// Reliable channels end to end: real nodes through the creators and the
// package handlers, rup on loopback.
#include <gtest/gtest.h>

#include "rxp_e2e_fixture.h"

namespace rxp_test {
namespace {

TEST(RxpE2E, RupPairCarriesBothDirectionsInOrder) {
    quiet_log();
    rup_pair p;
    // Each sender has its receiver joined (the topics' own event 1 comes earlier).
    const std::string why = p.open(10000ms);
    EXPECT_TRUE(why.empty()) << why;
    ASSERT_TRUE(p.l && p.c);

#ifdef _WIN32
    // Every post wakes the engine, a round trip to Wine's server: 100,000 each way
    // at 5% loss, written in bursts, are rup_pair_loss_test's.
    constexpr uint64_t k_n = 20000;
#else
    constexpr uint64_t k_n = 100000;
#endif
    std::thread tl([&] {
        for (uint64_t i = 0; i < k_n; ++i) {
            const uint32_t len = 64 + static_cast<uint32_t>(i * 7919 % (896 - 64 + 1));
            while (!post_counted(*p.l, i, len)) {
                std::this_thread::yield();
            }
        }
    });
    for (uint64_t i = 0; i < k_n; ++i) {
        const uint32_t len = 64 + static_cast<uint32_t>(i * 104729 % (896 - 64 + 1));
        while (!post_counted(*p.c, i, len)) {
            std::this_thread::yield();
        }
    }
    tl.join();
    EXPECT_TRUE(p.wait_for(k_n, 20000ms)) << p.dump();
    EXPECT_EQ(p.at_listener.faults.load(), 0u) << p.at_listener.first_fault;
    EXPECT_EQ(p.at_connector.faults.load(), 0u) << p.at_connector.first_fault;
}

} // namespace
} // namespace rxp_test
