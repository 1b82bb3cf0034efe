// The member table against a fake node and a real 64-block send ring.
#include "rmp/member_manager.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_sender_node.h"
#include "log_capture.h"
#include "utils/addr_utils.h"

using namespace nm_tarn_api;
using namespace rmp_test;
using korva_test::log_capture;

namespace {

// All ones. As the default free and out-of-band sequence of ack() it sets no limit, and
// get_free_seq() returns the same value once no joined blocking member is left.
constexpr uint64_t k_all = ~0ULL;

// Puts a member table between a fake node and a real ring. The table reports to the node, and the
// node's release callback frees blocks through the ring's reader, so a test can follow one ACK
// from the member's mark to the reader position.
class member_table : public ::testing::Test {
protected:
    member_table() : ring(64), table(node) {
        node.table = &table;
        node.release = [this](uint64_t s) { ring.reader->reader_blk_done_to(s); };
        addr = loopback(9001);
        log_capture().clear();
    }
    // Each test calls this itself because the table takes its first positions from the reader. A
    // test that needs a ring already in use moves the reader beforehand.
    void start() { ASSERT_EQ(E_OK, table.init(ring.reader, 0, 0)); }
    // Writes n messages and tells the node it sent them all.
    void write(uint64_t n) {
        // The ring must take all n messages, so a test can only write what has been freed. Both
        // send positions then move to the writer, which is the limit that ACKs are held to.
        ASSERT_EQ(n, ring.publish(n));
        node.send = node.can_send = ring.writer();
    }
    // An ACK through the table, with the node's gating callback when it says so.
    bool ack(uint8_t peer, uint64_t seq, bool nonblocked = false, uint64_t free_seq = k_all, uint64_t oob = k_all,
             bool joined = true) {
        const bool moved =
            table.handle_ack(make_ack(peer, seq, free_seq, oob, rmp_ack_state(nonblocked, joined)), &addr);
        // The callback runs only when handle_ack() reports a change. A test that calls
        // handle_ack() or update_ack_seq() directly gets no on_gating() from this helper.
        if (moved) {
            node.on_gating(table.get_gating_seq());
        }
        return moved;
    }
    // Admission alone does not connect a member; its first ACK does. A failed assertion here ends
    // only this helper, not the calling test.
    void join(uint8_t peer, uint64_t seq, bool nonblocked = false) {
        table.add_member(peer, nonblocked);
        ack(peer, seq, nonblocked);
        ASSERT_TRUE(table.is_member_connected(peer));
    }

    // The order of these fields matters: the table is built from the node, so the node and ring
    // must exist before it and outlive it. Members are destroyed in reverse order, which ensures
    // that.
    fake_sender_node node;
    send_ring ring;
    detail::member_manager table;
    sockaddr_in addr;
};

TEST_F(member_table, sentinel_joins) {
    start();
    write(10);
    join(1, 0);
    ack(1, 10);
    ASSERT_EQ(10u, table.get_gating_seq());
    ASSERT_EQ(10u, ring.reader->get_reader_seq());

    // All ones: back to the oldest block the ring holds.
    table.add_member(2, false);
    // Only 10 of 64 blocks have been written, so block 0 is still in the ring. The new blocking
    // member therefore pulls gating and the reader back from 10 to 0, although member 1 had
    // released those blocks.
    ack(2, k_rmp_seq_from_ack);
    EXPECT_EQ(0u, table.get_gating_seq());
    EXPECT_EQ(0u, ring.reader->get_reader_seq());
    EXPECT_EQ(0u, table.member(2).ack_seq_);

    // All ones minus one: the send position.
    write(5);
    table.add_member(3, false);
    ack(3, k_rmp_seq_from_send);
    EXPECT_EQ(15u, table.member(3).ack_seq_);
    EXPECT_TRUE(log_capture().contains("topic[7] peerid[3] nonblock[0] join:sync[15],oobsync[0] from 127.0.0.1:9001"));
}

TEST_F(member_table, join_the_ring_cannot_serve) {
    // Each message is freed at once, since 200 do not fit into 64 blocks. Afterwards the ring can
    // hold nothing older than 136, so a request for sequence 5 cannot be met from it.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(1u, ring.publish(1));
        ring.reader->reader_blk_done_to(ring.writer());
    }
    node.send = node.can_send = ring.writer();
    start();
    ASSERT_EQ(200u, table.get_gating_seq());
    node.watch_peer = 1;
    table.add_member(1, false);

    // The refused member stays in the table but is not connected. It is answered with one
    // heartbeat whose t is all ones, and the node hears of a failed connection.
    EXPECT_FALSE(ack(1, 5, false, k_all, k_all, false));
    ASSERT_EQ(1u, node.heart_beats.size());
    EXPECT_EQ(k_all, node.heart_beats[0].t);
    EXPECT_TRUE(node.heart_beats[0].peer_joined);
    EXPECT_FALSE(table.joined_status().test(1));
    EXPECT_TRUE(log_capture().contains("topic[7] peerid[1] login fail:req seq[5], now seq[200] from 127.0.0.1:9001\n"));
    ASSERT_EQ(1u, node.conn_status.size());
    EXPECT_FALSE(node.conn_status[0].connected);
    EXPECT_TRUE(table.is_member(1));
    EXPECT_FALSE(table.is_member_connected(1));

    // With a repairer the same request is accepted at 5, although gating is already 200, and no
    // further heartbeat goes out.
    node.repairer = true;
    ack(1, 5, false, k_all, k_all, false);
    EXPECT_TRUE(
        log_capture().contains("topic[7] peerid[1] need repaire:req seq[5], now seq[200] from 127.0.0.1:9001\n"));
    EXPECT_TRUE(table.is_member_connected(1));
    EXPECT_EQ(5u, table.member(1).ack_seq_);
    EXPECT_EQ(1u, node.heart_beats.size());
}

TEST_F(member_table, ring_full_passes_slow_nonblocked_members) {
    start();
    join(1, 0);       // blocking
    join(2, 0, true); // nonblocked, stops acknowledging
    write(64);
    // Sync follows the blocking member to 64, while member 2 still holds gating at 0 and the ring
    // is full. Gating is then forced on by half the ring, 64 / 2 = 32, which frees room for the
    // next write.
    EXPECT_TRUE(ack(1, 64));
    EXPECT_EQ(32u, table.get_gating_seq());
    EXPECT_EQ(64u, table.get_sync_seq());
    EXPECT_EQ(32u, table.get_skipped_count());
    EXPECT_TRUE(
        log_capture().contains("topic[7] some nonblocked too slow "
                               "allmin=0,gating=32,rw=[64,64),l=64,max_can_send=64,minseq=64\n"));

    // Full again: the forced move alone is no change, and moves half the ring.
    write(32);
    EXPECT_FALSE(table.update_ack_seq());
    EXPECT_EQ(64u, table.get_gating_seq());
    // The count grows by 64, not by the 32 that gating moved: that is the distance from member 2's
    // mark of 0 to the new gating position 64. Together with the earlier 32 this makes 96.
    EXPECT_EQ(96u, table.get_skipped_count());
    EXPECT_EQ(64u, table.get_sync_seq());

    // The ring now holds 64 to 96 and is only half full, so nothing is forced: sync reaches 96 and
    // gating stays at 64.
    EXPECT_TRUE(ack(1, 96));
    EXPECT_EQ(96u, table.get_sync_seq());
    EXPECT_EQ(64u, table.get_gating_seq());
    EXPECT_LE(ring.reader->get_reader_seq(), ring.writer());
}

TEST_F(member_table, only_nonblocked_members_sync_follows_the_lowest) {
    start();
    join(1, 0, true);
    join(2, 0, true);
    write(40);
    // Member 2 is still at 0, so 30 from member 1 moves nothing. With no blocking member to set
    // sync, the lowest nonblocked mark, 20 after the next ACK, sets it.
    ack(1, 30);
    EXPECT_EQ(0u, table.get_sync_seq());
    ack(2, 20);
    EXPECT_EQ(20u, table.get_sync_seq());
    EXPECT_EQ(20u, table.get_gating_seq());
    EXPECT_EQ(20u, table.get_min_ack_seq());
    EXPECT_EQ(30u, table.get_max_ack_seq());
}

TEST_F(member_table, no_members) {
    start();
    write(5);
    // With nobody to wait for, everything sent counts as acknowledged, and the node is told the
    // new position once.
    EXPECT_TRUE(table.update_ack_seq());
    EXPECT_EQ(5u, table.get_sync_seq());
    EXPECT_EQ(5u, table.get_gating_seq());
    ASSERT_EQ(1u, node.ack_changes.size());
    EXPECT_EQ(5u, node.ack_changes[0].seq);

    // With empty_delete off, an empty table no longer lets the sender go on: five more messages
    // are sent, yet gating stays at 5.
    node.empty_delete = false;
    write(5);
    EXPECT_FALSE(table.update_ack_seq());
    EXPECT_EQ(5u, table.get_gating_seq());
}

TEST_F(member_table, removing_the_minimum_holder) {
    start();
    write(40);
    join(1, 0);
    join(2, 0);
    join(3, 0);
    ack(2, 20);
    ack(3, 30);
    ack(1, 10);
    ASSERT_EQ(10u, table.get_sync_seq());
    // The joins and ACKs above report gating too. Clearing the list leaves only what
    // remove_member() sends.
    node.gatings.clear();

    // Member 1 held the minimum at 10. Its removal must recompute the lowest mark and report it at
    // once, because no further ACK may come to trigger that.
    table.remove_member(1);
    EXPECT_EQ(20u, table.get_sync_seq());
    ASSERT_EQ(1u, node.gatings.size());
    EXPECT_EQ(20u, node.gatings[0]);
    EXPECT_EQ(30u, table.get_max_ack_seq());
    EXPECT_EQ(3u, table.get_max_peer_id());
    // Member 3 held both the highest mark, 30, and the highest peer id. Both have to be found
    // again among those left, which gives 20 and 2.
    table.remove_member(3);
    EXPECT_EQ(20u, table.get_max_ack_seq());
    EXPECT_EQ(2u, table.get_max_peer_id());
    EXPECT_EQ(1u, table.get_member_count());
    EXPECT_EQ(1u, table.get_joined_count());
    EXPECT_TRUE(log_capture().contains("topic[7] add member peer=3\n"));
    EXPECT_TRUE(log_capture().contains("topic[7] remove member peer=1\n"));
}

TEST_F(member_table, marks_only_rise) {
    start();
    write(40);
    join(1, 0);
    ack(1, 10, false, 50, 5);
    ASSERT_EQ(10u, table.member(1).ack_seq_);
    ASSERT_EQ(50u, table.get_free_seq());
    ack(1, 5, false, 40, 3);
    // Once a member has joined, the sentinels are no longer requests: send-position does not lift
    // its mark from 10 to 40, and all ones does not replace its out-of-band mark of 5.
    ack(1, k_rmp_seq_from_send, false, 40, k_rmp_seq_from_ack);
    EXPECT_EQ(10u, table.member(1).ack_seq_);
    EXPECT_EQ(50u, table.member(1).free_seq_);
    EXPECT_EQ(5u, table.member(1).oob_ack_seq_);
    EXPECT_EQ(10u, table.get_sync_seq());
    ack(1, 12, false, 60);
    EXPECT_EQ(60u, table.get_free_seq());

    // A new blocking member's first ACK may lower the table's free mark.
    table.add_member(2, false);
    // The table's free mark is the lowest among joined blocking members, so 60 and 30 give 30.
    // When member 2 leaves, it returns to 60.
    table.handle_ack(make_ack(2, 10, 30, k_all, rmp_ack_state(false, true)), &addr);
    EXPECT_EQ(30u, table.get_free_seq());
    // When the last joined blocking member leaves, nothing bounds the sender.
    table.remove_member(2);
    EXPECT_EQ(60u, table.get_free_seq());
    table.remove_member(1);
    EXPECT_EQ(k_all, table.get_free_seq());
}

TEST_F(member_table, login_success_once_and_oob_login) {
    start();
    table.add_member(1, false);
    // An ACK without the joined flag makes the table ask for the peer's identity and reports no
    // login yet.
    ack(1, 0, false, k_all, k_all, false);
    EXPECT_TRUE(node.conn_status.empty());
    EXPECT_EQ(1, node.identity_requests);
    // The login is reported on the first joined ACK only; the second leaves one status and one log
    // line. nonblock[1] comes from the ACK, since the member was admitted as blocking.
    ack(1, 0, true);
    ack(1, 0, true);
    ASSERT_EQ(1u, node.conn_status.size());
    EXPECT_TRUE(node.conn_status[0].connected);
    EXPECT_FALSE(node.conn_status[0].oob);
    EXPECT_EQ(1u, log_capture().count("topic[7] peerid[1] nonblock[1] login success:req seq[0],gating seq[0] oob[0] "
                                      "from 127.0.0.1:9001\n"));
    ack(1, 0, false, k_all, 7);
    ASSERT_EQ(2u, node.conn_status.size());
    EXPECT_TRUE(node.conn_status[1].oob);
    EXPECT_TRUE(
        log_capture().contains("topic[7] peerid[1] nonblock[0] oob login success: oob[7] from 127.0.0.1:9001\n"));
    EXPECT_EQ(7u, table.get_oob_ack_seq());
}

TEST_F(member_table, sources) {
    start();
    table.add_member(1, false);
    // Until a source is recorded, any address matches. The first one recorded is kept, so the
    // later update with port 9002 changes nothing and that address is then refused.
    EXPECT_TRUE(table.check_peer_src_matched(1, &addr));
    table.update_peer_src_addr(1, &addr);
    const sockaddr_in other = loopback(9002);
    table.update_peer_src_addr(1, &other);
    EXPECT_EQ(1u, log_capture().count(" recorded\n"));
    EXPECT_EQ(sockaddr_hash(&addr), table.member(1).src_hash_);
    EXPECT_TRUE(table.check_peer_src_matched(1, &addr));
    EXPECT_FALSE(table.check_peer_src_matched(1, &other));
    char line[128];
    std::snprintf(line, sizeof line, "topic[7] wrong package, src diff.addr=%jx,should=%jx\n",
                  static_cast<uintmax_t>(sockaddr_hash(&other)), static_cast<uintmax_t>(sockaddr_hash(&addr)));
    EXPECT_TRUE(log_capture().contains(line));
}

TEST_F(member_table, connection_tests) {
    start();
    table.add_member(1, false);
    table.add_member(4, false);
    // Sends the peer's reply to connection test n, stamped with the node's clock.
    auto answer = [&](uint8_t peer, uint64_t n) {
        rmp_conn_test_ack_pack a;
        a.head_.peer_ = rmp_peer_byte(peer, false);
        a.test_seq_ = n;
        table.on_recv_test_ack(a, node.clock, &addr);
    };
    table.check_conn_test_timeout(0); // both got number 0 at admission
    answer(1, 1);
    table.check_conn_test_timeout(1);
    answer(4, 1); // after the check: a miss
    answer(1, 2);
    table.check_conn_test_timeout(2);
    answer(4, 3);
    table.check_conn_test_timeout(3);
    ASSERT_EQ(4u, node.conn_tests.size());
    // Misses in a row for peer 4 at each check. It has not answered 1 at the second check, and its
    // late answer 1 does not satisfy test 2, so the count reaches 2. Answer 3 arrives in time and
    // resets it to 0. Peer 1 misses only the last test.
    const uint64_t want4[] = {0, 1, 2, 0};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(128u, node.conn_tests[i].size());
        // The count passed along covers ids 0 to 4, the highest peer id plus one, while the array
        // itself has room for 128 peers.
        EXPECT_EQ(5u, node.conn_test_n[i]);
        EXPECT_EQ(want4[i], node.conn_tests[i][4]) << i;
        EXPECT_EQ(i == 3 ? 1u : 0u, node.conn_tests[i][1]) << i;
    }
}

TEST_F(member_table, silent_members_are_found) {
    start();
    node.cfg.peer_timeout_us_ = 1000;
    node.clock = 500;
    table.set_last_recv_time(1, 500); // before admission: ignored
    table.add_member(1, false);       // admitted, never heard
    EXPECT_EQ(0u, table.member(1).last_recv_time_);
    table.add_member(2, false);
    ack(2, 0);
    table.set_last_recv_time(2, 1200);
    // Peer 1 was never heard, so its silence is measured from admission at 500: 1500 is exactly
    // the 1000 us allowed, and 1501 is past it. A result of 0 means nobody was found.
    EXPECT_EQ(0u, table.enum_check_out(1500, 0));
    EXPECT_EQ(1u, table.enum_check_out(1501, 0));
    // The second argument is the first peer id to look at, itself included. Starting at 2 passes
    // over peer 1, and peer 2, last heard at 1200, is not late before 2201.
    EXPECT_EQ(0u, table.enum_check_out(1501, 2));
    EXPECT_EQ(2u, table.enum_check_out(2201, 2));
    table.set_last_recv_time(1, 2000);
    EXPECT_EQ(2u, table.enum_check_out(2201, 0)); // heard, never joined: waits for its join
}

TEST_F(member_table, ack_past_the_send_position_counts_as_the_send_position) {
    start();
    write(50);
    join(1, 0);
    // Only 50 messages were sent, so the mark is cut to 50. Taken as it came, it would carry
    // gating and the reader beyond the writer.
    ack(1, 1000000);
    EXPECT_EQ(50u, table.member(1).ack_seq_);
    EXPECT_LE(table.get_gating_seq(), 50u);
    EXPECT_LE(table.get_sync_seq(), 50u);
    EXPECT_LE(ring.reader->get_reader_seq(), ring.writer());

    // The same limit has to hold for a first ACK, which sets a member's starting mark instead of
    // raising one.
    table.add_member(2, false);
    ack(2, 5000);
    EXPECT_EQ(50u, table.member(2).ack_seq_);
    EXPECT_EQ(50u, table.get_max_ack_seq());
}

TEST_F(member_table, slow_receiver_count) {
    start();
    write(50);
    join(1, 0);
    join(2, 0);
    join(3, 0, true);
    ack(1, 10);
    ack(2, 40);
    ack(3, 30);
    // Only marks strictly below the argument count: 10 finds nobody, 30 finds the member at 10 but
    // not the one at 30, and 41 finds all three, the nonblocked one included.
    EXPECT_EQ(0u, table.get_slow_recver_count(10));
    EXPECT_EQ(1u, table.get_slow_recver_count(30));
    EXPECT_EQ(3u, table.get_slow_recver_count(41));
}

TEST(member_status, set_and_text) {
    rmp_member_status s;
    s.set(1);
    // Peer 1 is bit 1, which has the value 2. The text is 32 hex digits for 128 peers, with peer 0
    // in the lowest bit at the right.
    EXPECT_EQ("00000000000000000000000000000002", s.to_string());
}

} // namespace
