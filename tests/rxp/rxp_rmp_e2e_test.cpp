// A reliable multicast topic end to end inside a private network namespace: one
// sender and three receivers built by the creators, data through the package handlers.
#include <gtest/gtest.h>

#include "netns_fixture.h"
#include "rxp_e2e_fixture.h"

namespace rxp_test {
namespace {

const char* const k_sender = "239.7.7.7:30001,127.0.0.1:30002";
const char* const k_receiver = "239.7.7.7:30001,127.0.0.1:30002,127.0.0.1";

// Sanitized runs are several times slower: fewer packages, the same paths.
constexpr uint64_t k_packages = k_sanitized ? 20000 : 100000;

std::string three_receivers() {
    korva_test::netns_checks chk;
    quiet_log();
    single_engine es;
    single_engine er;
    if (!es.start(-1, 1) || !er.start(-1, 1)) {
        return "engines not started";
    }
    order_check got[3];
    std::vector<std::shared_ptr<csp_channel_api>> rx;
    for (int i = 0; i < 3; ++i) {
        csp_handler_map_t h{{k_opcode, got[i].handler()}};
        auto c = er.create_rmp_connector_csp(k_receiver, h, 0, nullptr);
        chk.check(c != nullptr, "receiver " + std::to_string(i) + " not created");
        if (c) {
            rx.push_back(c);
        }
    }
    auto tx = es.create_rmp_listener_csp(k_sender, {}, nullptr);
    chk.check(tx != nullptr, "sender not created");
    if (tx && rx.size() == 3) {
        const bool joined = korva_test::wait_until(
            // Joined members: each receiver's topic has joined the stream. Handlers are
            // not registered from this thread while the engine raises events.
            [&] { return tx->get_rmp()->get_connected_member_count() == 3; }, 10000ms);
        chk.check(joined, "not all joined: " + tx->get_rmp()->dump());
        constexpr uint64_t k_n = k_packages;
        for (uint64_t i = 0; joined && i < k_n; ++i) {
            const uint32_t len = 64 + static_cast<uint32_t>(i * 7919 % (896 - 64 + 1));
            while (!post_counted(*tx, i, len)) {
                std::this_thread::yield();
            }
        }
        const bool all = korva_test::wait_until(
            [&] { return got[0].next.load() == k_n && got[1].next.load() == k_n && got[2].next.load() == k_n; },
            30000ms);
        chk.check(all, "not delivered: " + std::to_string(got[0].next.load()) + " " +
                           std::to_string(got[1].next.load()) + " " + std::to_string(got[2].next.load()) + "\n" +
                           tx->get_rmp()->dump());
        for (auto& g : got) {
            chk.check(g.faults.load() == 0, "out of order or corrupt: " + g.first_fault);
        }
    }
    rx.push_back(tx);
    teardown(rx, {&es, &er});
    return chk.fails();
}

TEST(RxpRmpE2E, ThreeReceiversGetEveryPackageInOrderOnce) {
    // Past the body's own 30 s delivery wait, so its failure text comes back.
    const korva_test::netns_result r = korva_test::run_in_netns(three_receivers, 120);
    if (r.kind == korva_test::netns_result::skipped) {
        GTEST_SKIP() << r.text;
    }
    EXPECT_EQ(r.kind, korva_test::netns_result::passed) << r.text;
}

} // namespace
} // namespace rxp_test
