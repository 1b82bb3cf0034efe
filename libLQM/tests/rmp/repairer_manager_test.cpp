// The repair manager with a fake node: NAKs in, sequences queued on the
// repairers, repairers' turns run by the test against a loopback socket.
#include "rmp/repairer_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_sender_node.h"
#include "log_capture.h"
#include "rmp/rmp_repairer.h"
#include "rmp/rxp_send_channel.h"
#include "udp_sink.h"
#include "utils/addr_utils.h"

using namespace nm_tarn_api;
using namespace rmp_test;
using korva_test::log_capture;

namespace {

// Plays both ends of a repair: nak() feeds requests in, handle_nak_list() turns the gathered
// ranges into queued sequences, and on_ntf() on a repairer sends them to sink, the node's single
// send channel.
class repair_manager : public ::testing::Test {
protected:
    repair_manager() : ring(256), mgr(node) {
        auto ch = std::make_shared<rxp_send_channel>();
        EXPECT_EQ(E_OK, ch->open(rxp_send_channel::k_proto_unicast, sink.addr(), node.cfg));
        node.channels.push_back(ch);
        node.members.set(1);
        node.members.set(2);
        node.cfg.flow_slices_ = 10; // capacities are tokens per slice: a tenth of the rate
        log_capture().clear();
    }
    // Two repair engines; the repairers' turns are run by the test.
    void with_engines() {
        // The engine entries can stay null because the tests call on_ntf() themselves. What counts
        // for the manager is that extra_repairer_ is set, which allows repairers beside the
        // default one.
        node.cfg.extra_repairer_ = std::make_shared<rmp_configure::repair_engines_t>();
        (*node.cfg.extra_repairer_)[0] = nullptr;
        (*node.cfg.extra_repairer_)[1] = nullptr;
    }
    // Call it after node.cfg and node.multicast are set, since opening reads them: in multicast
    // mode with engines, repairer 0 exists as soon as this returns. A failed ASSERT leaves just
    // this helper, not the calling test.
    void start() {
        ASSERT_EQ(E_OK, mgr.open(nullptr));
        ASSERT_EQ(E_OK, mgr.init(ring.mgr, nullptr, 0, node.topic));
    }
    // Sends a NAK through the real encoder and parser, so the manager sees what the wire would
    // give it. Ranges are half open: {1, 3} asks for 1 and 2. The port stands for the receiver's
    // address, by which the manager finds an extra repairer.
    void nak(uint8_t peer, std::vector<std::pair<uint64_t, uint64_t>> ranges, uint16_t port = 9001, bool oob = false,
             uint32_t flow = ~0U) {
        rmp_frames::nak f;
        f.h.peer = rmp_frames::peer_byte(peer, oob);
        f.h.topic = node.topic;
        // Read the size before the ranges are moved into the frame below; afterwards the vector
        // may be empty. The count is one byte, so a test can pass at most 255 ranges.
        f.count = static_cast<uint8_t>(ranges.size());
        f.flow_size = flow;
        f.ranges = std::move(ranges);
        const rmp_frames::bytes b = rmp_frames::encode(f);
        rmp_nak_view v;
        ASSERT_EQ(rmp_result::taken, rmp_view_nak(b.data(), b.size(), v));
        const sockaddr_in from = loopback(port);
        mgr.on_recv_nak(v, &from);
    }
    uint64_t def() const { return mgr.get_default_repair_count(); }

    // Declaration order matters: mgr is built from node, so node must be constructed before it and
    // destroyed after it.
    fake_sender_node node;
    udp_sink sink;
    send_ring ring;
    detail::repairer_manager mgr;
};

TEST_F(repair_manager, ranges_that_are_ignored_or_cut) {
    start();
    node.can_send = 250;
    // {5, 5} is empty and {300, 400} lies wholly above can_send. {240, 260} is cut to 240 through
    // 249, which gives the 10 sequences expected below.
    nak(1, {{5, 5}, {300, 400}, {240, 260}});
    nak(1, {{1, 3}}, 9001, true); // out-of-band
    nak(1, {});
    mgr.handle_nak_list();
    EXPECT_EQ(10u, def());
    EXPECT_EQ(10u, mgr.default_repairer()->queued());
    EXPECT_EQ(0u, mgr.pending_nak_lists());
}

// Ten requested pieces overlap down to sequences 1 through 8. Both later NAKs ask for parts of
// that span, so the count stays at 8 and the repairer's one turn sends a single datagram starting
// at 1.
TEST_F(repair_manager, ranges_merge_and_repeat_once) {
    ring.publish_numbered(20);
    start();
    nak(1, {{1, 5}, {5, 9}});
    nak(1, {{3, 4}, {7, 8}});
    nak(1, {{7, 8}});
    mgr.handle_nak_list();
    EXPECT_EQ(8u, def());
    mgr.default_repairer()->on_ntf();
    const auto got = sink.drain();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(1u, got[0].seq);
    EXPECT_EQ(33u + 80u, got[0].data_len);
}

// The range 90 to 109 splits in three. 90 to 94 lie below the member's ack of 95 and are dropped,
// 95 to 99 lie below gating and go to the extra repairer, and 100 to 109 go to the default one.
TEST_F(repair_manager, old_data_goes_to_the_receivers_extra_repairer) {
    with_engines();
    node.cfg.max_repair_pps_ = 800;
    start();
    node.gating = 100;
    node.send = 120;
    node.member_acks[1] = 95;
    node.flow_sizes[1] = 500;
    nak(1, {{90, 110}});
    mgr.handle_nak_list();
    EXPECT_EQ(10u, def());
    EXPECT_EQ(5u, mgr.get_extra_repair_count());
    // The cast picks the overload that takes an index. A bare 0 would convert equally well to the
    // address pointer of the other overload, and the call would be ambiguous.
    auto rep = mgr.get_repairer(uint8_t{0});
    ASSERT_NE(nullptr, rep);
    EXPECT_EQ(5u, rep->queued());
    EXPECT_EQ(1u, rep->get_peer_id());
    // 500 per second over 10 slices gives 50 tokens per slice.
    EXPECT_EQ(50u, rep->flow().get_max_capacity());
    const sockaddr_in from = loopback(9001);
    EXPECT_TRUE(log_capture().contains("topic[7] new extra repairer with id[0]addr:" + convert_addr_to_string(&from)));

    // The flow size is cut to the repair rate.
    node.flow_sizes[1] = 5000;
    // Sequence 96 is below gating again, so the same repairer is used and takes the new flow size:
    // 5000 is limited to 800, and 800 over 10 slices is 80.
    nak(1, {{96, 97}});
    mgr.handle_nak_list();
    EXPECT_EQ(80u, rep->flow().get_max_capacity());
}

// The same split as with engines, but the five sequences 95 to 99 have no repairer to go to. The
// default part, 100 to 109, must be queued all the same.
TEST_F(repair_manager, old_data_without_repair_engines_is_skipped) {
    start();
    node.gating = 100;
    node.send = 120;
    node.member_acks[1] = 95;
    nak(1, {{90, 110}});
    mgr.handle_nak_list();
    EXPECT_EQ(10u, def());
    EXPECT_EQ(0u, mgr.get_extra_repair_count());
    EXPECT_EQ(0u, mgr.extra_count());
}

// With send at 200 and a lag limit of 50 the floor moves from gating, 100, up to 150. Sequences
// 120 to 149 then count as old, 30 of them, and 150 to 159 stay with the default repairer.
TEST_F(repair_manager, lag_limit_raises_the_floor) {
    with_engines();
    node.cfg.repair_lag_limit_ = 50;
    start();
    node.gating = 100;
    node.send = 200;
    nak(1, {{120, 160}});
    mgr.handle_nak_list();
    EXPECT_EQ(30u, mgr.get_extra_repair_count());
    EXPECT_EQ(10u, def());
}

TEST_F(repair_manager, multicast_repair_when_every_member_is_behind) {
    with_engines();
    node.multicast = true;
    start();
    ASSERT_EQ(1u, mgr.extra_count());
    EXPECT_TRUE(log_capture().contains("topic[7] new extra default repairer with id[0],dest=" +
                                       convert_addr_to_string(&sink.addr())));
    node.gating = 100;
    node.send = 120;
    node.min_ack = 50;
    node.member_acks[1] = node.member_acks[2] = 50;
    // The two members' requests are joined before they are counted. Below gating they cover 60 to
    // 79, 20 sequences for the multicast repairer; from gating on they cover 100 to 109, 10 for
    // the default one.
    nak(1, {{60, 70}, {100, 105}}, 9001);
    nak(2, {{65, 80}, {103, 110}}, 9002);
    mgr.handle_nak_list();
    EXPECT_EQ(20u, mgr.get_multicast_repair_count());
    EXPECT_EQ(20u, mgr.get_repairer(uint8_t{0})->queued());
    EXPECT_EQ(10u, def());
    EXPECT_EQ(0u, mgr.get_extra_repair_count());
}

// Without engines no repairer 0 is made at start, so 60 to 69 are dropped and not counted as
// multicast repairs. 100 to 104 still reach the default repairer.
TEST_F(repair_manager, multicast_without_repairer_zero_drops_old_ranges) {
    node.multicast = true;
    start();
    node.gating = 100;
    node.send = 120;
    node.min_ack = 50;
    node.member_acks[1] = node.member_acks[2] = 50;
    nak(1, {{60, 70}, {100, 105}});
    mgr.handle_nak_list();
    EXPECT_EQ(0u, mgr.get_multicast_repair_count());
    EXPECT_EQ(5u, def());
}

TEST_F(repair_manager, pool_reuses_slots_up_to_128) {
    with_engines();
    ring.publish_numbered(20);
    start();
    const sockaddr_in a = loopback(9001);
    auto ra = mgr.get_repairer(&a);
    ASSERT_NE(nullptr, ra);
    EXPECT_EQ(ra, mgr.get_repairer(&a));
    ra->set_repairer_data(nullptr);
    ASSERT_EQ(0, ra->push_rdata(3, node.members, 1));
    // Removal goes by the hash of the address. The slot is given up in the repairer's next turn,
    // which empties the queue and logs the finish; after that another address may get the same
    // object.
    mgr.remove_uuid(sockaddr_hash(&a));
    ra->on_ntf();
    EXPECT_EQ(0u, ra->queued());
    EXPECT_TRUE(log_capture().contains("topic[7] repairer[0] finish\n"));

    const sockaddr_in b = loopback(9002);
    EXPECT_EQ(ra, mgr.get_repairer(&b));
    EXPECT_TRUE(log_capture().contains("topic[7] get extra repairer with id[0]addr:" + convert_addr_to_string(&b)));
    // The second address holds one slot already, so 127 more fill the pool to 128 and the next new
    // address gets null.
    for (uint16_t p = 1; p < 128; ++p) {
        const sockaddr_in x = loopback(static_cast<uint16_t>(10000 + p));
        ASSERT_NE(nullptr, mgr.get_repairer(&x)) << p;
    }
    EXPECT_EQ(128u, mgr.extra_count());
    const sockaddr_in last = loopback(20000);
    EXPECT_EQ(nullptr, mgr.get_repairer(&last));
}

TEST_F(repair_manager, congestion_moves_every_rate) {
    with_engines();
    start();
    const sockaddr_in a = loopback(9001);
    auto ra = mgr.get_repairer(&a);
    ra->set_max_speed(1000);
    node.members = rmp_member_status{};
    for (uint8_t p = 1; p <= 10; ++p) {
        node.members.set(p);
        node.member_acks[p] = 150000;
    }
    node.send = 200000;
    // Three of the ten members now lag by 199990 and the other seven by 50000. That share counts
    // as congestion: capacity halves to 50 and 25, then stays at 25, a quarter of the starting
    // rate.
    node.member_acks[1] = node.member_acks[2] = node.member_acks[3] = 10;
    const uint32_t want[] = {50, 25, 25};
    for (uint32_t w : want) {
        mgr.check_congestion_status();
        EXPECT_EQ(w, node.flow.get_capacity());
    }
    // The extra repairer follows the node's flow: 1000 per second over 10 slices is 100 tokens,
    // and the same cuts bring it to 25.
    EXPECT_EQ(25u, ra->flow().get_capacity());
    EXPECT_TRUE(log_capture().contains("topic[7] decrease speed=50\n"));
    EXPECT_TRUE(log_capture().contains("topic[7] decrease speed=25\n"));

    // With just two members far behind, the pass raises the speed from 25 to 27 instead of cutting
    // it.
    node.member_acks[3] = 150000;
    mgr.check_congestion_status();
    EXPECT_EQ(27u, node.flow.get_capacity());
    EXPECT_TRUE(log_capture().contains("topic[7] increase speed=27\n"));
}

TEST_F(repair_manager, dump) {
    start();
    std::string out;
    mgr.dump(out);
    EXPECT_EQ(",rm_info:[def=0,mul=0,ext=0]", out);
    nak(1, {{1, 4}});
    mgr.handle_nak_list();
    out.clear();
    mgr.dump(out);
    EXPECT_EQ(",rm_info:[def=3,mul=0,ext=0]", out);
}

// {3, 4} lies inside {1, 5}, and {5, 9} starts exactly where that one ends, so the three become
// {1, 9}. {12, 14} and {13, 20} overlap and become {12, 20}, while {30, 31} has no neighbour and
// is kept.
TEST(nak_list, tidy_merges_touching_and_overlapping) {
    detail::rmp_nak_list l;
    l.ranges_ = {{1, 5}, {5, 9}, {3, 4}, {12, 14}, {13, 20}, {30, 31}};
    l.tidy();
    const std::set<detail::nak_pair> want = {{1, 9}, {12, 20}, {30, 31}};
    EXPECT_EQ(want, l.ranges_);
}

} // namespace
