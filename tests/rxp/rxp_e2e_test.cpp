// Reliable channels end to end: real nodes through the creators and the
// package handlers, rup on loopback.
#include <gtest/gtest.h>

#include "rxp_e2e_fixture.h"

namespace rxp_test {
namespace {

TEST(RxpE2E, RupPairCarriesBothDirectionsInOrder) {
    quiet_log();
    single_engine ea;
    single_engine eb;
    ASSERT_TRUE(ea.start(-1, 1));
    ASSERT_TRUE(eb.start(-1, 1));
    order_check at_listener;
    order_check at_connector;
    csp_handler_map_t hl{{k_opcode, at_listener.handler()}};
    csp_handler_map_t hc{{k_opcode, at_connector.handler()}};
    const auto opened = std::chrono::steady_clock::now();
    auto l = ea.create_rup_listener_csp("127.0.0.1:0", hl);
    ASSERT_NE(l, nullptr);
    auto c = eb.create_rup_connector_csp("127.0.0.1:" + std::to_string(bound_port(l)), hc);
    ASSERT_NE(c, nullptr);
    // Each sender has its receiver joined (the topics' own event 1 comes earlier).
    EXPECT_TRUE(korva_test::wait_until(
        [&] {
            return l->get_rmp()->get_connected_member_count() == 1 && c->get_rmp()->get_connected_member_count() == 1;
        },
        10000ms))
        << l->get_rmp()->dump() << "\n"
        << c->get_rmp()->dump();
    EXPECT_TRUE(k_sanitized || std::chrono::steady_clock::now() - opened < 1500ms);

    constexpr uint64_t k_n = 100000;
    std::thread tl([&] {
        for (uint64_t i = 0; i < k_n; ++i) {
            const uint32_t len = 64 + static_cast<uint32_t>(i * 7919 % (896 - 64 + 1));
            while (!post_counted(*l, i, len)) {
                std::this_thread::yield();
            }
        }
    });
    for (uint64_t i = 0; i < k_n; ++i) {
        const uint32_t len = 64 + static_cast<uint32_t>(i * 104729 % (896 - 64 + 1));
        while (!post_counted(*c, i, len)) {
            std::this_thread::yield();
        }
    }
    tl.join();
    EXPECT_TRUE(korva_test::wait_until(
        [&] { return at_listener.next.load() == k_n && at_connector.next.load() == k_n; }, 20000ms))
        << at_listener.next.load() << " " << at_connector.next.load() << "\n"
        << l->get_rmp()->dump() << "\n"
        << c->get_rmp()->dump();
    EXPECT_EQ(at_listener.faults.load(), 0u) << at_listener.first_fault;
    EXPECT_EQ(at_connector.faults.load(), 0u) << at_connector.first_fault;
    teardown({c, l}, {&ea, &eb});
}

} // namespace
} // namespace rxp_test
