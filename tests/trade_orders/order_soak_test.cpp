// A minute of four threads inserting and cancelling while the front answers each request and
// drops the trade link 20 times: every call returns 0 or a code, every recorded package is
// whole and exact, every answer reaches the Spi at most once, and those of the last quiet
// stretch all of them.
#include <algorithm>
#include <map>
#include <set>

#include "orders_fixture.h"

namespace trade_orders_test {
namespace {

using link_t = scripted_trade_front::link;

constexpr auto k_run = 60s;
constexpr int k_drops = 20;

TEST(OrderSoak, InsertsAndCancelsAcrossLinkDrops) {
    if (first_named_interface().empty()) {
        GTEST_SKIP() << "no interface for the login's MAC";
    }
    order_api a;
    std::mutex mu;
    std::map<int64_t, std::chrono::steady_clock::time_point> answered; // request id -> when the front answered
    auto answer_of = [&](uint32_t rsp_op, const std::string& pkg) {
        const int64_t id = static_cast<int64_t>(korva_test::get_le(pkg.data(), 44, 8));
        auto p = trade_fixtures::answer(rsp_op);
        p.i64(4, id);
        if (rsp_op == 1006) {
            p.u8(218, 1);
        }
        std::lock_guard<std::mutex> lk(mu);
        answered.emplace(id, std::chrono::steady_clock::now());
        return bytes_of(p);
    };
    a.front.script_answer(link_t::trade, 1005, [&](const std::string& p) { return answer_of(1006, p); });
    a.front.script_answer(link_t::trade, 1008, [&](const std::string& p) { return answer_of(1009, p); });
    ASSERT_TRUE(a.ready());

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<int64_t> next_id{1};
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t) {
        ts.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                auto f = insert_field();
                f.RequestID = next_id.fetch_add(1);
                f.LocalOrderID = f.RequestID;
                const int r = a.api->ReqInsertOrder(&f);
                auto c = cancel_field();
                c.RequestID = -f.RequestID;
                const int rc = a.api->ReqCancelOrder(&c);
                for (int v : {r, rc}) {
                    // 33 while logged out; 164 or 6 when the link closes between the checks and the post.
                    if (v != 0 && v != 33 && v != 164 && v != 6) {
                        bad.store(v);
                    }
                }
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    const auto start = std::chrono::steady_clock::now();
    for (int d = 0; d < k_drops; ++d) {
        std::this_thread::sleep_until(start + k_run * (d + 1) / (k_drops + 1));
        const size_t connects = a.spi.count("connected", 1);
        const size_t logins = a.spi.count("login", 1);
        a.front.peer(link_t::trade).drop_connection();
        ASSERT_TRUE(a.spi.wait("connected", connects + 1, 1, 10s)) << d;
        auto f = login_field(1);
        ASSERT_EQ(a.api->ReqUserLogin(&f), 0) << d;
        ASSERT_TRUE(a.spi.wait("login", logins + 1, 1, 10s)) << d;
    }
    const auto quiet_from = std::chrono::steady_clock::now(); // logged in again after the last drop
    std::this_thread::sleep_until(start + k_run);
    stop = true;
    for (auto& t : ts) {
        t.join();
    }
    EXPECT_EQ(bad.load(), 0);
    // The front answers what it still holds; then nothing more comes.
    size_t last = 0;
    for (int stable = 0; stable < 5;) {
        std::this_thread::sleep_for(100ms);
        std::lock_guard<std::mutex> lk(mu);
        stable = answered.size() == last ? stable + 1 : 0;
        last = answered.size();
    }

    // Every answer reaches the Spi at most once; those of the quiet stretch after the last drop all do.
    std::map<int64_t, std::chrono::steady_clock::time_point> sent;
    {
        std::lock_guard<std::mutex> lk(mu);
        sent = answered;
    }
    std::set<int64_t> quiet;
    for (const auto& [id, when] : sent) {
        if (when > quiet_from) {
            quiet.insert(id);
        }
    }
    EXPECT_FALSE(quiet.empty());
    auto received = [&] {
        std::set<int64_t> got;
        for (const auto& e : a.spi.events()) {
            got.insert(order_spi::record_of<CQ5FtdcRspOperOrderField>(e).RequestID);
        }
        return got;
    };
    EXPECT_TRUE(wait_until(
        [&] {
            const auto got = received();
            return std::includes(got.begin(), got.end(), quiet.begin(), quiet.end());
        },
        20s));
    std::set<int64_t> seen;
    for (const auto& e : a.spi.events()) {
        const int64_t id = order_spi::record_of<CQ5FtdcRspOperOrderField>(e).RequestID;
        EXPECT_TRUE(seen.insert(id).second) << id;
        EXPECT_EQ(sent.count(id), 1u) << id;
    }
    // Every package the front recorded is exact.
    for (const auto& p : a.front.peer(link_t::trade).packages()) {
        const uint32_t op = korva_test::decode_hdr(p.data()).opcode;
        if (op != 1005 && op != 1008) {
            continue;
        }
        const int64_t id = static_cast<int64_t>(korva_test::get_le(p.data(), 44, 8));
        if (op == 1005) {
            auto v = insert_values();
            v.request_id = id;
            v.local_order_id = id;
            ASSERT_EQ(body_of(p), body_of(bytes_of(trade_fixtures::insert_image(v)))) << id;
        } else {
            ASSERT_EQ(body_of(p), body_of(bytes_of(trade_fixtures::cancel_image(1008, cancel_values(id))))) << id;
        }
    }
}

} // namespace
} // namespace trade_orders_test
