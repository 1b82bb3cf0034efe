// Long runs of the native quote layer: silence at the real one-second tick,
// and a soak of 100 front drops.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "proc_stats.h"
#include "quot_fixture.h"

using namespace std::chrono_literals;
using quot_test::quot_on_front;
namespace qw = korva_test::quot_wire;

namespace {

constexpr uint32_t k_real_tick = q5_api::base_ep::k_tick_us;

TEST(quot_slow, answered_heartbeats_keep_a_logged_in_link_past_70s) {
    quot_on_front q(k_real_tick);
    ASSERT_EQ(q.start(), 0);
    ASSERT_TRUE(q.up());
    ASSERT_TRUE(q.login(0));
    // When each heartbeat arrived, polled every 10 ms, from the login answer on.
    std::vector<std::chrono::steady_clock::time_point> at{std::chrono::steady_clock::now()};
    const auto end = at[0] + 72s;
    while (std::chrono::steady_clock::now() < end) {
        const size_t n = q.front.count(qw::k_hb);
        while (at.size() < n + 1) {
            at.push_back(std::chrono::steady_clock::now());
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(q.spi.count("on_front_disconnected"), 0u);
    EXPECT_GE(at.size(), 13u);
    // The first 5 +- 1 s after the login answer, then every 5 +- 1 s.
    for (size_t i = 1; i < at.size(); ++i) {
        const auto gap = at[i] - at[i - 1];
        EXPECT_GE(gap, 4s) << i;
        EXPECT_LE(gap, 6s) << i;
    }
}

TEST(quot_slow, a_silent_front_is_cut_after_60s_and_a_short_package_counts) {
    quot_on_front q(k_real_tick);
    ASSERT_EQ(q.start(), 0);
    ASSERT_TRUE(q.up());
    std::this_thread::sleep_for(30s);
    // A short body is dropped, yet it is a sign of life.
    ASSERT_TRUE(q.front.peer().send_bytes(korva_test::make_pkg(2091, std::string(3, '\0'))));
    const auto last = std::chrono::steady_clock::now();
    ASSERT_TRUE(q.spi.wait_count("on_front_disconnected", 1, 75s));
    const auto cut = std::chrono::steady_clock::now() - last;
    EXPECT_GE(cut, 59s);
    EXPECT_LE(cut, 61500ms);
    EXPECT_TRUE(q.spi.wait_count("on_front_connected", 2, 2500ms));
}

TEST(quot_slow, hundred_drops_soak) {
    quot_on_front q;
    ASSERT_EQ(q.start(), 0);
    ASSERT_TRUE(q.up());
    long rss_before = 0;
    size_t fds_before = 0;
    for (int i = 0; i < 100; ++i) {
        if (i == 10) {
            fds_before = korva_test::open_fds();
            rss_before = korva_test::rss_kb();
        }
        q.front.peer().clear_packages();
        if (i % 2 == 0) {
            ASSERT_TRUE(q.login(0)) << i;
        } else {
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(q.front.count(qw::k_hb), 0u) << i; // no heartbeat before this link's login
        }
        q.front.peer().drop_connection();
        ASSERT_TRUE(q.spi.wait_count("on_front_connected", static_cast<size_t>(i) + 2, 5s)) << i;
    }
    EXPECT_EQ(q.spi.count("on_front_disconnected"), 100u);
    EXPECT_EQ(q.spi.count("on_front_connected"), 101u);
    EXPECT_LE(korva_test::open_fds(), fds_before + 2);
    EXPECT_LT(korva_test::rss_kb() - rss_before, 32 * 1024);
}

} // namespace
