// Soak: forced reconnects of both fronts, both logged in again after every OnFrontConnected, then a
// Release at a random moment.
#include <random>
#include <string>

#include "proc_stats.h"
#include "trade_api_fixture.h"

namespace trade_api_test {
namespace {

using korva_test::open_fds;
using korva_test::rss_kb;

TEST(TradeApiSoak, HundredReconnectsOfBothFrontsEachFollowedByLogins) {
    if (first_named_interface().empty()) {
        GTEST_SKIP() << "no interface other than lo has an address: the login has no MAC to send";
    }
    fake_collector::result = 2048; // the collector's "needs more room": no host tools run
    size_t fds_before = 0;
    long rss_before = 0;
    {
        auto a = std::make_unique<api_on_front>();
        a->api->set_system_info_collector(&fake_collector::collect);
        std::atomic<int> refused{0};
        ASSERT_TRUE(a->init_connected());
        ASSERT_TRUE(a->login_both());
        fds_before = open_fds();
        constexpr int k_rounds = 100;
        constexpr int k_warm = 10; // pools, log buffers and the private-flow file settle first
        for (int i = 0; i < k_rounds; ++i) {
            if (i == k_warm) {
                rss_before = rss_kb();
            }
            const size_t up1 = a->spi.count("connected", 1);
            const size_t up2 = a->spi.count("connected", 2);
            a->front.peer(link_t::trade).drop_connection();
            a->front.peer(link_t::query).drop_connection();
            ASSERT_TRUE(a->spi.wait("connected", up1 + 1, 1, 10s)) << i;
            ASSERT_TRUE(a->spi.wait("connected", up2 + 1, 2, 10s)) << i;
            // The application logs in again after each OnFrontConnected.
            for (uint16_t t : {1, 2}) {
                auto f = login_field(t);
                const int r = a->api->ReqUserLogin(&f);
                refused += r != 0 ? 1 : 0;
            }
            ASSERT_TRUE(a->spi.wait("login", static_cast<size_t>(i) + 2, 1, 10s)) << i;
            ASSERT_TRUE(a->spi.wait("login", static_cast<size_t>(i) + 2, 2, 10s)) << i;
        }
        EXPECT_EQ(refused.load(), 0);
        EXPECT_EQ(a->spi.count("disconnected", 1), a->spi.count("connected", 1) - 1);
        EXPECT_EQ(a->spi.count("disconnected", 2), a->spi.count("connected", 2) - 1);
        EXPECT_LE(open_fds(), fds_before + 2);
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
        // 90 reconnects of both links: a ring or a channel left behind each time would show.
        RecordProperty("rss_growth_kb", std::to_string(rss_kb() - rss_before));
        EXPECT_LT(rss_kb() - rss_before, 8 * 1024);
#else
        (void)rss_before; // the sanitizers' own bookkeeping grows; ASan's leak check stands in
#endif
        // Release at a random moment of a reconnect.
        const unsigned seed = std::random_device{}();
        SCOPED_TRACE("release moment seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        a->front.peer(link_t::trade).drop_connection();
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 50));
        const auto t0 = std::chrono::steady_clock::now();
        a->api->Release();
        a->api = nullptr;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 12s);
        const size_t calls = a->spi.total();
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(a->spi.total(), calls);
    }
    EXPECT_LE(open_fds(), fds_before);
}

} // namespace
} // namespace trade_api_test
