// The receive path from socket to handler allocates nothing per package, even
// for a peer whose address text does not fit a short string.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>

#include "alloc_counter.h"
#include "chan_test_util.h"
#include "scripted_peer.h"

using namespace korva_test;
using namespace std::chrono_literals;
using nm_tarn_api::csp_channel_api;
using nm_tarn_api::package_info;
using nm_tarn_api::single_engine;

namespace {

// Sends 4,000 packages from a scripted peer on the IPv6 loopback to a channel and compares the
// engine thread's allocation count at the first and at the last package. The handler makes its
// checks on that thread and keeps the results in plain locals, which the test thread reads after
// seen has reached the full count.
constexpr uint32_t k_op = 3000;
constexpr int k_packages = 4000;

TEST(RecvAllocations, NoneWhilePackagesFromIpv6PeerAreDispatched) {
    scripted_peer::options o;
    o.ipv6 = true;
    scripted_peer peer(o);
    ASSERT_TRUE(peer.ok());
    single_engine eng;
    ASSERT_TRUE(eng.start(-1, 1));

    // Engine thread only, until the count is published.
    long first_allocs = 0;
    long last_allocs = 0;
    const char* first_text = nullptr;
    bool text_stable = true;
    bool text_right = true;
    std::atomic<int> seen{0};
    const std::string want_prefix = "[::1]";
    nm_tarn_api::csp_handler_map_t handlers;
    handlers[k_op] = [&](const std::shared_ptr<csp_channel_api>& c, package_info& r) {
        const std::string_view text = std::get<4>(r);
        const int n = seen.load(std::memory_order_relaxed) + 1;
        if (n == 1) {
            // Counting starts inside the first call, so connecting is left out and 3,999 packages
            // are measured. The handler's own work is counted too and must not allocate; substr on
            // a string_view makes no copy.
            first_allocs = thread_allocation_count();
            first_text = text.data();
        }
        // The channel's own per-connection text, never a copy.
        text_stable = text_stable && text.data() == first_text && c && text.data() == c->get_peer_text().data();
        text_right = text_right && text.substr(0, want_prefix.size()) == want_prefix;
        if (n == k_packages) {
            last_allocs = thread_allocation_count();
        }
        // This release store comes last and pairs with the acquire loads below, which makes the
        // plain variables written above visible to the test thread.
        seen.store(n, std::memory_order_release);
        return 0;
    };
    std::shared_ptr<csp_channel_api> ch = eng.create_tcp_connector_csp_sync(peer.address(), handlers, 5);
    ASSERT_TRUE(ch);
    ASSERT_TRUE(peer.wait_connected(5s));

    std::string bytes;
    for (int i = 0; i < k_packages; ++i) {
        bytes += make_pkg(k_op, pattern_body(16 + i % 200, static_cast<uint32_t>(i)));
    }
    ASSERT_TRUE(peer.send_bytes(bytes));
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (seen.load(std::memory_order_acquire) < k_packages && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(k_packages, seen.load(std::memory_order_acquire));
    EXPECT_EQ(0, last_allocs - first_allocs)
        << "allocations on the engine thread over " << k_packages - 1 << " packages";
    EXPECT_TRUE(text_stable) << "the record does not show the connection's one peer text";
    EXPECT_TRUE(text_right) << "peer text does not name [::1]";

    // The handler refers to locals of this test, so the engine thread must end before they go out
    // of scope, and before the channel is unloaded.
    eng.stop();
    eng.join();
    ch->sync_unload();
    eng.sync_unload();
}

} // namespace
