// Soak of two quote Apis whose fronts restart 100 times while pushing numbered records; the Spi
// logs in from OnFrontConnected and subscribes from OnRspUserLogin.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "quot_api_fixture.h"

namespace quot_api_test {
namespace {

struct relogin_spi : recording_md_spi {
    KORVAMdApi* api = nullptr;
    std::atomic<uint32_t> next{0};
    std::atomic<uint32_t> faults{0};
    void OnFrontConnected() override {
        recording_md_spi::OnFrontConnected();
        KORVAUserLoginField l = login_field("soak", "123456");
        (void)api->ReqUserLogin(&l);
    }
    void OnRspUserLogin(KORVAUserLoginInfoRtnField* r, KORVAErrorRtnField* e) override {
        recording_md_spi::OnRspUserLogin(r, e);
        char m1[] = "m1";
        char* ids[] = {m1};
        (void)api->SubscribeMarketData(ids, 1, 1);
    }
    // Only counted: the records themselves would fill the recording.
    void OnMarketData(KORVADepthMarketDataField* md) override {
        if (static_cast<uint32_t>(md->AskVolume1) != next.load()) {
            faults.fetch_add(1);
        }
        next.store(static_cast<uint32_t>(md->AskVolume1) + 1);
    }
};

TEST(quot_api_slow, two_apis_hundred_front_restarts) {
    struct side {
        api_on_front f;
        relogin_spi spi;
        uint32_t sent = 0;
    };
    std::vector<std::unique_ptr<side>> sides;
    for (int i = 0; i < 2; ++i) {
        sides.push_back(std::make_unique<side>());
        side& s = *sides.back();
        s.spi.api = s.f.api;
        s.f.front.auto_login(qw::login_answer{});
        s.f.front.script(2052, [](const std::string& p) {
            return contracts_rsp(2053, static_cast<uint32_t>(qr::decode_contracts(p).request_id), {{0, "m1"}});
        });
        ASSERT_EQ(0, s.f.api->Init(s.f.front.front().c_str(), &s.spi, -1, -1));
    }
    long rss = 0;
    size_t fds = 0;
    for (int round = 0; round < 100; ++round) {
        if (round == 10) {
            rss = korva_test::rss_kb();
            fds = korva_test::open_fds();
        }
        for (auto& sp : sides) {
            side& s = *sp;
            ASSERT_TRUE(s.spi.wait_count("OnRspSubMarketData", static_cast<size_t>(round) + 1)) << round;
            for (int b = 0; b < 4; ++b) {
                ASSERT_TRUE(s.f.front.peer().send_bytes(qw::push_of(8, s.sent)));
                s.sent += 8;
            }
            ASSERT_TRUE(korva_test::wait_until([&] { return s.spi.next.load() == s.sent; }, 5s)) << round;
            s.f.front.peer().drop_connection();
        }
    }
    for (auto& sp : sides) {
        EXPECT_EQ(0u, sp->spi.faults.load());
        EXPECT_TRUE(sp->spi.wait_count("OnFrontDisconnected", 100));
        EXPECT_EQ(100u, sp->spi.count("OnFrontDisconnected"));
        EXPECT_EQ(3200u, sp->sent);
    }
    EXPECT_LE(korva_test::open_fds(), fds + 2);
    EXPECT_LT(korva_test::rss_kb() - rss, 32 * 1024);
}

} // namespace
} // namespace quot_api_test
