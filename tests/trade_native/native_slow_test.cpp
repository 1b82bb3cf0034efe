// Long runs of the native trade layer: a logged-in link at the real tick for
// three minutes, and a reconnect soak with writers on both links.
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "native_fixture.h"
#include "proc_stats.h"

using namespace native_test;
using korva_test::decode_hdr;
using korva_test::scripted_trade_front;

namespace {

using korva_test::open_fds;
using korva_test::rss_kb;

TEST(native_slow, answered_heartbeats_keep_a_link_for_three_minutes) {
    native_on_front n(false, q5_api::base_ep::k_tick_us);
    ASSERT_EQ(n.start(), 0);
    ASSERT_TRUE(n.wait_up(1));
    ASSERT_TRUE(n.login(1));
    ASSERT_TRUE(n.login(2));
    std::this_thread::sleep_for(180s);
    EXPECT_EQ(n.spi.count("on_front_disconnected"), 0u);
    // One every 5 s on each link.
    EXPECT_GE(n.front.count(scripted_trade_front::trade, korva_test::k_op_hb), 34u);
    EXPECT_LE(n.front.count(scripted_trade_front::trade, korva_test::k_op_hb), 37u);
    EXPECT_GE(n.front.count(scripted_trade_front::query, korva_test::k_op_hb), 34u);
}

TEST(native_slow, reconnect_soak_with_writers_on_both_links) {
    native_on_front n(false, 50000);
    ASSERT_EQ(n.start(), 0);
    ASSERT_TRUE(n.wait_up(1));
    ASSERT_TRUE(n.wait_up(2));
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> posted[2] = {{0}, {0}};
    auto writer = [&](int link) {
        std::string body(link == 0 ? 227 : 21, '\x5A');
        const uint32_t op = link == 0 ? 1005 : 1501;
        while (!stop.load(std::memory_order_acquire)) {
            link == 0 ? n.imp->lock_trade() : n.imp->lock_query();
            const int r = n.imp->send_pkg(op, body.data(), static_cast<uint32_t>(body.size()), link == 0 ? 1 : 2);
            link == 0 ? n.imp->unlock_trade() : n.imp->unlock_query();
            if (r == 0) {
                posted[link].fetch_add(1, std::memory_order_relaxed);
            }
            std::this_thread::sleep_for(200us);
        }
    };
    std::thread wt(writer, 0);
    std::thread wq(writer, 1);
    std::mt19937 rng(15);
    size_t fds_before = 0;
    long rss_before = 0;
    constexpr int k_warm = 10;
    constexpr int k_drops = 200;
    uint64_t last_seq[2] = {0, 0};
    size_t got[2] = {0, 0};
    // Checked and let go of as they come, so the recording does not grow the test's memory.
    auto check_received = [&] {
        for (auto link : {scripted_trade_front::trade, scripted_trade_front::query}) {
            auto& peer = n.front.peer(link);
            const auto pkgs = peer.packages();
            peer.clear_packages();
            for (const auto& p : pkgs) {
                const auto h = decode_hdr(p.data());
                ASSERT_EQ(h.len, p.size());
                ASSERT_EQ(h.len, link == scripted_trade_front::trade ? 271u : 65u);
                // Nothing sent twice, nothing from an old ring slot.
                ASSERT_GT(h.src_seq, last_seq[link]);
                last_seq[link] = h.src_seq;
                ++got[link];
            }
        }
    };
    for (int i = 0; i < k_warm + k_drops; ++i) {
        check_received();
        if (i == k_warm) {
            fds_before = open_fds();
            rss_before = rss_kb();
        }
        const auto link = (rng() & 1) != 0 ? scripted_trade_front::trade : scripted_trade_front::query;
        const uint16_t type = link == scripted_trade_front::trade ? 1 : 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
        const size_t ups = n.spi.count("on_front_connected", type);
        n.front.peer(link).drop_connection();
        ASSERT_TRUE(n.wait_up(type, ups + 1, 10s)) << i;
    }
    stop.store(true);
    wt.join();
    wq.join();
    check_received();
    EXPECT_LE(open_fds(), fds_before + 4);
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(rss_kb() - rss_before, 32 * 1024); // the sanitizers' own bookkeeping grows
#else
    (void)rss_before;
#endif
    for (uint16_t type : {uint16_t{1}, uint16_t{2}}) {
        const auto ev = n.spi.link_events(type);
        for (size_t i = 0; i < ev.size(); ++i) {
            ASSERT_EQ(ev[i], i % 2 == 0 ? "on_front_connected" : "on_front_disconnected") << type << " " << i;
        }
    }
    for (auto link : {scripted_trade_front::trade, scripted_trade_front::query}) {
        EXPECT_FALSE(n.front.peer(link).framing_error());
        EXPECT_GT(got[link], 1000u);
        EXPECT_LE(got[link], posted[link].load());
    }
}

} // namespace
