// Soak of two quote Apis whose fronts restart 100 times while pushing numbered records; the Spi
// logs in from OnFrontConnected and subscribes from OnRspUserLogin.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quot_api_fixture.h"

namespace quot_api_test {
namespace {

struct relogin_spi : recording_md_spi {
    std::atomic<KORVAMdApi*> api{nullptr};
    std::atomic<uint32_t> next{0};
    std::atomic<uint32_t> faults{0};
    void OnFrontConnected() override {
        recording_md_spi::OnFrontConnected();
        KORVAUserLoginField l = login_field("soak", "123456");
        (void)api.load(std::memory_order_acquire)->ReqUserLogin(&l);
    }
    void OnRspUserLogin(KORVAUserLoginInfoRtnField* r, KORVAErrorRtnField* e) override {
        recording_md_spi::OnRspUserLogin(r, e);
        char m1[] = "m1";
        char* ids[] = {m1};
        (void)api.load(std::memory_order_acquire)->SubscribeMarketData(ids, 1, 1);
    }
    // Only counted: the records themselves would fill the recording. The engine thread alone
    // writes next; the test thread reads it.
    void OnMarketData(KORVADepthMarketDataField* md) override {
        const uint32_t tag = static_cast<uint32_t>(md->AskVolume1);
        if (tag != next.load(std::memory_order_relaxed)) {
            faults.fetch_add(1, std::memory_order_relaxed);
        }
        next.store(tag + 1, std::memory_order_release);
    }
};

// The Spi outlives the Api: the Api's Release still calls OnFrontDisconnected on it.
struct side {
    relogin_spi spi;
    api_on_front f;
    uint32_t sent = 0;
};

TEST(quot_api_slow, two_apis_hundred_front_restarts) {
    constexpr int k_rounds = 100;
    constexpr uint32_t k_batches = 4;
    constexpr uint32_t k_per_batch = 8;
    std::vector<std::unique_ptr<side>> sides;
    for (int i = 0; i < 2; ++i) {
        sides.push_back(std::make_unique<side>());
        side& s = *sides.back();
        s.spi.api.store(s.f.api, std::memory_order_release);
        s.f.front.auto_login(qw::login_answer{});
        s.f.front.script(2052, [](const std::string& p) {
            return contracts_rsp(2053, static_cast<uint32_t>(qr::decode_contracts(p).request_id), {{0, "m1"}});
        });
        ASSERT_EQ(0, s.f.api->Init(s.f.front.front().c_str(), &s.spi, -1, -1));
    }
    long rss = 0;
    size_t fds = 0;
    // Both sides logged in and subscribed on a fresh link: the state each count is taken in.
    auto all_subscribed = [&](int n) {
        for (auto& sp : sides) {
            if (!sp->spi.wait_count("OnRspSubMarketData", static_cast<size_t>(n), 20s)) {
                return false;
            }
        }
        return true;
    };
    for (int round = 0; round < k_rounds; ++round) {
        ASSERT_TRUE(all_subscribed(round + 1)) << round;
        if (round == 10) {
            rss = korva_test::rss_kb();
            fds = korva_test::open_fds();
        }
        for (auto& sp : sides) {
            side& s = *sp;
            for (uint32_t b = 0; b < k_batches; ++b) {
                ASSERT_TRUE(s.f.front.peer().send_bytes(qw::push_of(k_per_batch, s.sent)));
                s.sent += k_per_batch;
            }
            // The close follows the records at once: all sent before it must still arrive.
            s.f.front.peer().drop_connection();
            ASSERT_TRUE(
                korva_test::wait_until([&] { return s.spi.next.load(std::memory_order_acquire) == s.sent; }, 20s))
                << round << " got " << s.spi.next.load() << " of " << s.sent;
            ASSERT_TRUE(s.spi.wait_count("OnFrontDisconnected", static_cast<size_t>(round) + 1, 20s)) << round;
            // The front is down for a while: reconnects are refused before one is taken.
            ASSERT_TRUE(s.f.front.peer().refuse(true));
            std::this_thread::sleep_for(std::chrono::microseconds(2 * k_tick_us));
            ASSERT_TRUE(s.f.front.peer().refuse(false));
        }
    }
    ASSERT_TRUE(all_subscribed(k_rounds + 1));
    for (auto& sp : sides) {
        EXPECT_EQ(0u, sp->spi.faults.load());
        // A loaded run may see the link cut for silence as well: each connect still has its one
        // disconnect.
        EXPECT_GE(sp->spi.count("OnFrontDisconnected"), static_cast<size_t>(k_rounds));
        EXPECT_EQ(sp->spi.count("OnFrontDisconnected") + 1, sp->spi.count("OnFrontConnected"));
        EXPECT_EQ(k_rounds * k_batches * k_per_batch, sp->sent);
    }
    EXPECT_EQ(fds, korva_test::open_fds());
#ifdef __SANITIZE_ADDRESS__
    (void)rss; // ASan's quarantine holds freed memory well beyond the bound
#else
    EXPECT_LT(korva_test::rss_kb() - rss, 32 * 1024);
#endif
}

} // namespace
} // namespace quot_api_test
