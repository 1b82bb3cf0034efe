// A receiver that opens and closes 100 times against one rup sender: each time
// it joins and is later removed, and the sender ends where it began.
#include <gtest/gtest.h>

#include "proc_stats.h"
#include "rmp/rmp_configure.h"
#include "rxp_e2e_fixture.h"

namespace rxp_test {
namespace {

TEST(RxpChurn, HundredJoinsLeaveNothingBehind) {
    quiet_log();
    single_engine es;
    ASSERT_TRUE(es.start(-1, 1));
    rmp_configure cfg;
    cfg.peer_timeout_us_ = 100000;
    auto l = std::make_shared<csp_channel_api>();
    // Opened without the creators, each side gets the output ring they would attach: a
    // node's sender part says nothing (no identity, no heartbeat) until it has a ring.
    l->set_pending_output_mgr(output_ring());
    ASSERT_EQ(l->open(es.get_engine(), rup, conn_type::listener, "127.0.0.1:0", 1024, &cfg), E_OK);
    const std::string to = "127.0.0.1:" + std::to_string(bound_port(l));
    rxp_node* node = l->get_rmp()->node();
    const size_t fds = korva_test::open_fds();
    for (int i = 0; i < 100; ++i) {
        single_engine ec;
        ASSERT_TRUE(ec.start(-1, 1));
        auto c = std::make_shared<csp_channel_api>();
        c->set_pending_output_mgr(output_ring());
        ASSERT_EQ(c->open(ec.get_engine(), rup, conn_type::connector, to, 1024, &cfg), E_OK);
        // The listener's sender has it joined.
        EXPECT_TRUE(korva_test::wait_until([&] { return l->get_rmp()->get_connected_member_count() >= 1; }, 10000ms))
            << "cycle " << i;
        c->close();
        std::this_thread::sleep_for(10ms);
        ec.stop();
        ec.join();
        c->sync_unload();
        ec.sync_unload();
        EXPECT_TRUE(korva_test::wait_until([&] { return l->get_rmp()->get_connected_member_count() == 0; }, 10000ms))
            << "cycle " << i;
    }
    // Read on the engine's own thread would be exact; the counts settle within a second check.
    EXPECT_TRUE(korva_test::wait_until([&] { return l->get_rmp()->get_connected_member_count() == 0; }, 10000ms));
    es.stop();
    es.join();
    EXPECT_EQ(node->get_member_count(), 0u);
    EXPECT_EQ(node->get_dest_count(), 0u);
    EXPECT_EQ(node->get_identity_entries(), 0u);
    EXPECT_EQ(korva_test::open_fds(), fds);
    l->sync_unload();
    es.sync_unload();
}

} // namespace
} // namespace rxp_test
