// Writers keep posting while the connection drops and the endpoint reconnects
// and re-attaches its ring on the engine thread (run under ThreadSanitizer in CI).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "chan_test_util.h"
#include "log_capture.h"
#include "scripted_peer.h"

using namespace zub_test;

// An endpoint connected to the peer, its engine running; torn down in order.
class reconnect : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(eng.start(-1, 1));
        ASSERT_TRUE(ep.open(peer.address()));
        ASSERT_TRUE(ep.wait_connects(1, 5s));
    }
    void TearDown() override {
        ep.stop_reopening();
        eng.stop();
        eng.join();
        ep.unload();
        eng.sync_unload();
    }
    bool wait_accepts(int n, std::chrono::milliseconds bound) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (peer.accept_count() < static_cast<size_t>(n)) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    korva_test::scripted_peer peer;
    nm_tarn_api::single_engine eng;
    mini_ep ep{eng, {}};
};

TEST_F(reconnect, writers_post_through_reconnects) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> posted{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            char body[200];
            std::memset(body, t, sizeof(body));
            while (!stop.load(std::memory_order_acquire)) {
                ep.lock().lock();
                const bool ok = post(ep.ch(), 2000 + t, body, 100 + t);
                ep.lock().unlock();
                if (ok) {
                    posted.fetch_add(1, std::memory_order_relaxed);
                } else {
                    std::this_thread::yield();
                }
            }
        });
    }
    constexpr int k_drops = 5;
    for (int i = 0; i < k_drops; ++i) {
        const size_t before = peer.package_count();
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (peer.package_count() < before + 100 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(1ms);
        }
        peer.drop_connection();
        ASSERT_TRUE(ep.wait_connects(i + 2, 10s)) << i;
    }
    stop.store(true);
    for (auto& w : writers) {
        w.join();
    }
    EXPECT_GE(ep.closes(), k_drops);
    // The endpoint may see its connect before the peer's thread counts the accept.
    EXPECT_TRUE(wait_accepts(k_drops + 1, 5s));
    EXPECT_FALSE(peer.framing_error());
    const auto pkgs = peer.packages();
    EXPECT_GT(pkgs.size(), size_t{k_drops * 100});
    uint64_t last = 0;
    for (const auto& p : pkgs) {
        const auto f = korva_test::decode_hdr(p.data());
        ASSERT_GE(f.opcode, 2000u);
        ASSERT_LT(f.opcode, 2004u);
        ASSERT_EQ(f.len, 44 + 100 + (f.opcode - 2000));
        ASSERT_EQ(f.len, p.size());
        ASSERT_GT(f.src_seq, last); // numbers only grow, across connections too
        last = f.src_seq;
    }
}

// Each connect attaches a fresh wake-up event to the ring; with no posts the
// writer never commits, so a detached event must give its descriptor back by itself.
TEST_F(reconnect, idle_reconnects_keep_descriptor_count_flat) {
    // Drops only a connection the peer has accepted, else it drops nothing.
    auto drop = [&](int n) {
        wait_accepts(n, 5s);
        peer.drop_connection();
    };
    constexpr int k_warm = 3;
    constexpr int k_drops = 200;
    for (int i = 0; i < k_warm; ++i) {
        drop(i + 1);
        ASSERT_TRUE(ep.wait_connects(i + 2, 10s)) << i;
    }
    const size_t before = open_fd_count();
    for (int i = k_warm; i < k_warm + k_drops; ++i) {
        drop(i + 1);
        ASSERT_TRUE(ep.wait_connects(i + 2, 10s)) << i;
    }
    EXPECT_LE(open_fd_count(), before + 2); // a connection in flight, not one per reconnect
}
