// Connect, exchange, close, repeat for a minute: descriptors and memory stay flat.
#include <gtest/gtest.h>

#include <atomic>

#include "chan_test_util.h"
#include "log_capture.h"
#include "scripted_peer.h"

using namespace zub_test;
using korva_test::log_capture;

// Runs one client endpoint against an echoing peer that cuts the connection after each batch of
// 200 packages, for about a minute. Each cycle waits for the next connect, posts its batch, waits
// until the handler has counted the echoes, then drops the connection so that the endpoint
// reconnects. Descriptor and memory readings taken at cycle 20 are the baseline for the readings
// after the loop.
TEST(soak, connect_exchange_close_repeat) {
    korva_test::scripted_peer peer(korva_test::scripted_peer::options{true, false});
    nm_tarn_api::single_engine eng;
    ASSERT_TRUE(eng.start(-1, 1));
    std::atomic<uint64_t> echoed{0};
    csp_handler_map_t m;
    m[3000] = [&](const std::shared_ptr<csp_channel_api>&, package_info&) {
        echoed.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    };
    mini_ep ep(eng, m);
    ASSERT_TRUE(ep.open(peer.address()));

    const auto start = std::chrono::steady_clock::now();
    size_t fds_warm = 0;
    long rss_warm = 0;
    int cycles = 0;
    uint64_t expect = 0;
    char body[300];
    std::memset(body, 's', sizeof(body));
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        ASSERT_TRUE(ep.wait_connects(cycles + 1, 10s)) << cycles;
        log_capture().clear(); // the capture keeps every line; the test's own memory, not the channel's
        // Twenty full cycles pass first, so one-time allocations don't count as growth. The
        // reading comes after the connect, with a connection up.
        if (cycles == 20) {
            fds_warm = open_fd_count();
            rss_warm = rss_kb();
        }
        // Only an accepted post advances i; a refused one is retried with the same size. Sizes run
        // from 50 to 249, inside the 300-byte body.
        for (int i = 0; i < 200;) {
            ep.lock().lock();
            const bool ok = post(ep.ch(), 3000, body, 50 + (i % 250));
            ep.lock().unlock();
            if (ok) {
                ++i;
            } else {
                std::this_thread::yield();
            }
        }
        expect += 200;
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (echoed.load() < expect && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(echoed.load(), expect) << cycles;
        peer.drop_connection();
        peer.clear_packages();
        ++cycles;
    }
    // Waits for the reconnect after the last drop, so both readings are taken while connected.
    ASSERT_TRUE(ep.wait_connects(cycles + 1, 10s));
    log_capture().clear();
    ASSERT_GT(cycles, 20);
    EXPECT_LE(open_fd_count(), fds_warm + 2) << "descriptors grew over " << cycles << " cycles";
    EXPECT_LE(rss_kb(), rss_warm + 4 * 1024) << "memory grew over " << cycles << " cycles";
    ep.stop_reopening();
    eng.stop();
    eng.join();
    ep.unload();
    eng.sync_unload();
}
