// Long runs of the native trade layer: a logged-in link at the real tick for
// three minutes, and a reconnect soak with writers on both links.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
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

#include "scripted_flow_store.h"

namespace {

// 100 drops of a random link (some of both) at random moments while the front
// issues 200 notices a second of every kind, a tenth of them bypass kinds, and
// replays at a random pace with a random number still in transit after a stop.
class flow_soak : public ::testing::TestWithParam<int> {};

TEST_P(flow_soak, every_notice_once_across_random_drops) {
    using link = scripted_trade_front::link;
    std::remove("private_flow_8001.dat");
    std::mt19937 rng(static_cast<uint32_t>(GetParam()) * 7919u);
    // A longer tick than the fixture's: a loaded runner can starve the front for more than 60 short
    // ticks, and a link cut for silence would be a drop the soak did not make.
    native_on_front n(false, 50000);
    ASSERT_TRUE(n.front.ok());
    korva_test::scripted_flow_store store(n.front);
    store.set_stop_lag(static_cast<int>(rng() % 6));
    store.pace(std::chrono::microseconds(200 + rng() % 1800));
    korva_test::login_reply r;
    r.account_no = 8001;
    n.imp->subscribe_private_topic(GetParam(), 0);
    ASSERT_EQ(n.start(), 0);
    ASSERT_TRUE(n.wait_up(1) && n.wait_up(2));
    ASSERT_TRUE(n.login(1, r, "8001"));
    ASSERT_TRUE(n.login(2, r, "8001"));

    std::atomic<bool> issuing{true};
    std::vector<bool> bypass_of; // by flow number - 1
    std::mutex bypass_mu;
    std::thread issuer([&] {
        std::mt19937 irng(12345u + static_cast<uint32_t>(GetParam()));
        const uint16_t rule_kinds[] = {1, 2, 3, 5, 6, 7, 8, 9, 10};
        while (issuing.load(std::memory_order_acquire)) {
            const bool bypass = irng() % 10 == 0;
            uint64_t no = 0;
            if (bypass) {
                switch (irng() % 3) {
                    case 0:
                        no = store.issue(4);
                        break;
                    case 1:
                        no = store.issue(8, true, 0, 3);
                        break;
                    default:
                        no = store.issue(1, true, 31);
                        break;
                }
            } else {
                const uint16_t k = rule_kinds[irng() % 9];
                no = store.issue(k, true, 0, 1);
            }
            {
                std::lock_guard<std::mutex> lk(bypass_mu);
                bypass_of.resize(no, false);
                bypass_of[no - 1] = bypass;
            }
            std::this_thread::sleep_for(5ms);
        }
    });

    auto drop = [&](link l) {
        ASSERT_TRUE(n.front.peer(l).refuse(true));
        n.front.peer(l).drop_connection();
    };
    auto back = [&](link l) {
        const uint16_t type = l == scripted_trade_front::trade ? 1 : 2;
        const size_t ups = n.spi.count("on_front_connected", type);
        // The port may be held a moment by the link just cut.
        ASSERT_TRUE(wait_until([&] { return n.front.peer(l).refuse(false); }, 5s));
        ASSERT_TRUE(n.wait_up(type, ups + 1, 30s));
        ASSERT_TRUE(n.login(type, r, "8001"));
    };
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 150));
        const unsigned pick = rng() % 10;
        std::vector<link> links;
        if (pick == 0) {
            links = {scripted_trade_front::query, scripted_trade_front::trade};
        } else {
            links = {pick % 2 == 0 ? scripted_trade_front::trade : scripted_trade_front::query};
        }
        for (link l : links) {
            drop(l);
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 60));
        }
        for (link l : links) {
            back(l);
        }
    }
    issuing.store(false, std::memory_order_release);
    issuer.join();
    const size_t issued = store.size();
    // A last live notice makes the meeting if the replay has caught up with everything else.
    auto has_all = [&] {
        std::vector<uint64_t> g = n.spi.flow();
        std::sort(g.begin(), g.end());
        g.erase(std::unique(g.begin(), g.end()), g.end());
        return g.size() >= issued && g[issued - 1] == issued;
    };
    const bool all = wait_until(
        [&] {
            if (has_all()) {
                return true;
            }
            store.issue(2);
            std::this_thread::sleep_for(20ms);
            return false;
        },
        60s);
    store.pace(std::chrono::microseconds(0));
    if (!all) {
        std::vector<uint64_t> g = n.spi.flow();
        std::sort(g.begin(), g.end());
        std::string missing;
        std::lock_guard<std::mutex> lk(bypass_mu);
        for (uint64_t f = 1; f <= issued; ++f) {
            if (!std::binary_search(g.begin(), g.end(), f)) {
                missing += " " + std::to_string(f) + (bypass_of[f - 1] ? "b" : "");
            }
        }
        FAIL() << n.spi.flow_count() << " of " << issued << ", missing" << missing;
    }
    std::this_thread::sleep_for(200ms);
    // Stop the layer before reading what it delivered and what it filed: notices issued after the
    // last check may still be arriving.
    n.imp->join();
    const size_t total = store.size();
    std::vector<uint64_t> got = n.spi.flow();
    std::vector<uint64_t> rule;
    {
        std::lock_guard<std::mutex> lk(bypass_mu);
        for (uint64_t f : got) {
            if (f > bypass_of.size() || !bypass_of[f - 1]) {
                rule.push_back(f);
            }
        }
    }
    EXPECT_TRUE(std::is_sorted(rule.begin(), rule.end())) << "flow-rule notices in order";
    EXPECT_EQ(std::adjacent_find(rule.begin(), rule.end()), rule.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end()) << "none twice";
    ASSERT_GE(got.size(), issued);
    for (size_t i = 0; i < issued; ++i) {
        ASSERT_EQ(got[i], i + 1);
    }
    EXPECT_LE(got.size(), total);
    std::ifstream in("private_flow_8001.dat", std::ios::binary);
    uint32_t file_no = 0;
    in.read(reinterpret_cast<char*>(&file_no), 4);
    // The file follows delivery in flow order: the last flow-rule notice, or past it bypass kinds the
    // replay brought before their live copies (a live bypass copy may run ahead, so it never moves the file).
    const uint64_t last_rule = rule.empty() ? 0 : rule.back();
    EXPECT_GE(file_no, last_rule);
    EXPECT_LE(file_no, got.back());
    {
        std::lock_guard<std::mutex> lk(bypass_mu);
        for (uint64_t f = last_rule + 1; f <= file_no; ++f) {
            EXPECT_TRUE(f <= bypass_of.size() && bypass_of[f - 1]) << "file at " << file_no << " passes " << f;
        }
    }
    std::remove("private_flow_8001.dat");
}

INSTANTIATE_TEST_SUITE_P(types, flow_soak, ::testing::Values(2, 3, 4));

} // namespace
