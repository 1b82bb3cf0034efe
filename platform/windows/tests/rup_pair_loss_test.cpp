// A rup pair under Wine through the engines' creators: 100,000 checksummed
// packages each way, each once and in order, with the loss shim dropping 5% of
// the datagrams each socket sends and 5% of those it receives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "lossy_udp.h"
#include "rxp_e2e_fixture.h"

namespace rxp_test {
namespace {

constexpr uint64_t k_n = 100000;

TEST(RupPairLoss, HundredThousandPackagesBothWaysAtFivePercent) {
    quiet_log();
    const lossy_udp_rates five{0.05, 0, 0};
    lossy_udp_configure(4909, &five, &five);
    rup_pair p;
    const std::string why = p.open(20000ms);
    ASSERT_TRUE(why.empty()) << why;

    const auto t0 = std::chrono::steady_clock::now();
    // Every wake-up of an engine is a round trip to Wine's server: the writers
    // wake theirs once a burst.
    std::thread tl([&] { post_counted_stream(*p.l, k_n, 7919); });
    post_counted_stream(*p.c, k_n, 104729);
    tl.join();
    EXPECT_TRUE(p.wait_for(k_n, 120000ms)) << p.dump();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(p.at_listener.faults.load(), 0u) << p.at_listener.first_fault;
    EXPECT_EQ(p.at_connector.faults.load(), 0u) << p.at_connector.first_fault;
    lossy_udp_counts sent{}, got{};
    lossy_udp_get_counts(LOSSY_UDP_SEND, &sent);
    lossy_udp_get_counts(LOSSY_UDP_RECV, &got);
    EXPECT_GT(sent.dropped, sent.seen / 40) << "the shim drops sends";
    EXPECT_GT(got.dropped, got.seen / 40) << "the shim drops receives";
    std::printf(
        "rup pair at 5%%: %ju packages each way in %.1f s; datagrams sent %ju (dropped %ju), received %ju "
        "(dropped %ju)\n",
        static_cast<uintmax_t>(k_n), s, static_cast<uintmax_t>(sent.seen), static_cast<uintmax_t>(sent.dropped),
        static_cast<uintmax_t>(got.seen), static_cast<uintmax_t>(got.dropped));
}

} // namespace
} // namespace rxp_test
