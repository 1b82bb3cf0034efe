// The receiver topic against a scripted sender on 127.0.0.1: handshake, joins,
// order, acknowledgements and repair requests.
#include "rmp_rx_topic_test.h"

#include <algorithm>
#include <random>

namespace rx_test {
namespace {

// Real milliseconds for answers on the socket; the timer calls below move a simulated clock in
// microseconds instead.
constexpr int k_wait_ms = 2000;

using rx_topic = topic_fixture;

// An identity without an entry for this receiver is answered with peer id 0 and no ACK. Once an
// entry carries the receiver's uuid, the id is taken, and the identity answer is followed by an
// ACK with the start position.
TEST_F(rx_topic, HandshakeGivesIdentityAcksThenAnAckAndMapsRepairers) {
    make(100);
    rmp_scripted_sender s(k_topic);
    rmp_scripted_sender repairer(k_topic);
    feed(s, s.identity({}));
    char line[160];
    std::snprintf(line, sizeof(line), "topic[7] new sender comes: addr=127.0.0.1:%u, sender local uuid=%jx\n", s.port(),
                  static_cast<uintmax_t>(key()));
    EXPECT_TRUE(log_capture().contains(line));
    ASSERT_TRUE(s.wait_for([](const auto& v) { return has_type(v, 8); }, k_wait_ms));
    rmp_frames::identity_ack ia;
    ASSERT_TRUE(rmp_frames::decode(s.answers()[0].b, ia));
    EXPECT_EQ(ia.h.peer, 0);
    EXPECT_EQ(ia.h.topic, k_topic);
    EXPECT_EQ(ia.uuid, key());
    EXPECT_EQ(ia.nonblocked, 0);
    EXPECT_EQ(ia.user, node.user);
    EXPECT_EQ(ia.user_len, 3u);
    s.clear();

    // The entry for uuid 12345 belongs to another receiver and must be passed over. The address
    // list names the repairer, which therefore needs no handshake of its own before its datagrams
    // are accepted.
    feed(s, s.identity({{12345, 9}, {key(), p}}, {rmp_frames::address_key("127.0.0.1", repairer.port())}));
    std::snprintf(line, sizeof(line), "topic[7] handshake 3: uuid=%jx get peerid=%d\n", static_cast<uintmax_t>(key()),
                  p);
    EXPECT_TRUE(log_capture().contains(line));
    ASSERT_TRUE(s.wait_for([](const auto& v) { return v.size() >= 2; }, k_wait_ms));
    ASSERT_EQ(s.answers()[0].type(), 8);
    ASSERT_TRUE(rmp_frames::decode(s.answers()[0].b, ia));
    EXPECT_EQ(ia.h.peer, p << 1);
    ASSERT_EQ(s.answers()[1].type(), 3);
    const rmp_frames::ack a = ack_of(s.answers()[1]);
    EXPECT_EQ(a.ack_seq, 100u);
    EXPECT_EQ(a.h.peer, p << 1);
    // All ones: no out-of-band position is known yet. The upper half of state is 0 before the join
    // and 0x10 after it.
    EXPECT_EQ(a.oob_ack_seq, ~0ULL);
    EXPECT_EQ(a.state & 0xF0, 0);
    EXPECT_EQ(a.max_free_seq, 100u + 1024u);

    // The repairer's datagrams carry the same peer id: its connection test is answered as p.
    const auto m = rmp_scripted_sender::members({p});
    feed(repairer, repairer.conn_test(m, 77));
    ASSERT_TRUE(repairer.wait_for([](const auto& v) { return has_type(v, 10); }, k_wait_ms));
    rmp_frames::conn_test_ack ca;
    ASSERT_TRUE(rmp_frames::decode(repairer.of_type(10)[0].b, ca));
    EXPECT_EQ(ca.h.peer, p << 1);
    EXPECT_EQ(ca.test_seq, 77u);
}

// A topic started with k_from_ack stays paused until it learns its start. The sender offers one in
// a join item, and the application may replace it in the event handler before it is used.
TEST_F(rx_topic, SentinelStartWaitsForTheJoinItem) {
    make(k_from_ack);
    rmp_scripted_sender s(k_topic);
    handshake(s);
    EXPECT_TRUE(topic->is_paused());
    node.on_event = [](uint16_t id, void* rec) {
        if (id == RMP_EVT_JOIN) {
            // The handler writes its choice into the event record, and the topic reads it back:
            // 500 was offered, 600 becomes the start.
            static_cast<rmp_join_seq_evt*>(rec)->join_seq_ = 600;
        }
        return 0;
    };
    feed(s, s.identity({}, {}, {{9, 1}, {p, 500}}, {'h', 'i'}));
    ASSERT_EQ(node.count(RMP_EVT_JOIN), 1u);
    EXPECT_EQ(node.of(RMP_EVT_JOIN)[0].a, 500u);
    EXPECT_EQ(node.of(RMP_EVT_JOIN)[0].b, 2u);
    char line[160];
    std::snprintf(line, sizeof(line), "topic[7] recver_join_seq_handler addr=127.0.0.1:%u, join_seq=600, ret=0\n",
                  s.port());
    EXPECT_TRUE(log_capture().contains(line));
    EXPECT_FALSE(topic->is_paused());
    EXPECT_EQ(topic->wnd().sync_no(), 600u);
    s.clear();
    const auto m = rmp_scripted_sender::members({p});
    // 600 is not behind the sender's acknowledged 550, so the join goes through at 600 and not at
    // a position from the heartbeat.
    feed(s, s.heart_beat(m, m, 550, 700));
    EXPECT_TRUE(topic->is_connected());
    ASSERT_EQ(node.count(RMP_EVT_CONNECT_STATUS), 1u);
    EXPECT_EQ(node.of(RMP_EVT_CONNECT_STATUS)[0].connected, 1);
    std::snprintf(line, sizeof(line), "topic[7] join sender[127.0.0.1:%u] from seq[600]\n", s.port());
    EXPECT_TRUE(log_capture().contains(line));
    ASSERT_TRUE(s.wait_for([](const auto& v) { return has_type(v, 3); }, k_wait_ms));
    EXPECT_EQ(ack_of(s.of_type(3).back()).state & 0xF0, 0x10);
    EXPECT_EQ(ack_of(s.of_type(3).back()).ack_seq, 600u);
}

// A non-zero return refuses the offered start, so heartbeats get an ACK but do not lead to a join.
// The pause ends when set_recver_ack_seq names a start, here 560, which is not behind 550.
TEST_F(rx_topic, RefusedJoinItemKeepsThePause) {
    make(k_from_ack);
    rmp_scripted_sender s(k_topic);
    handshake(s);
    node.on_event = [](uint16_t id, void*) { return id == RMP_EVT_JOIN ? 1 : 0; };
    feed(s, s.identity({}, {}, {{p, 500}}));
    EXPECT_EQ(node.count(RMP_EVT_JOIN), 1u);
    EXPECT_TRUE(topic->is_paused());
    const auto m = rmp_scripted_sender::members({p});
    feed(s, s.heart_beat(m, m, 550, 700));
    EXPECT_FALSE(topic->is_connected());
    // Without a join item: only ACKs until the application names the start.
    s.clear();
    feed(s, s.heart_beat(m, m, 550, 700));
    ASSERT_TRUE(s.wait_for([](const auto& v) { return has_type(v, 3); }, k_wait_ms));
    EXPECT_FALSE(topic->is_connected());
    EXPECT_EQ(topic->set_recver_ack_seq(560), E_OK);
    feed(s, s.heart_beat(m, m, 550, 700));
    EXPECT_TRUE(topic->is_connected());
    EXPECT_EQ(topic->wnd().sync_no(), 560u);
    // A sentinel start joins at the heartbeat's position.
}

// The two sentinels pick different heartbeat values: k_from_ack takes the acknowledged position
// 550, and k_from_ack - 1 the send position 700.
TEST_F(rx_topic, SentinelStartJoinsAtTheHeartbeatPosition) {
    struct row {
        uint64_t start;
        uint64_t expect;
    };
    for (const row r : {row{k_from_ack, 550}, row{k_from_ack - 1, 700}}) {
        topic.reset();
        make(r.start);
        rmp_scripted_sender s(k_topic);
        handshake(s);
        // Naming the sentinel itself as the start ends the wait for a join item, so the heartbeat
        // may decide the position.
        topic->set_recver_ack_seq(r.start);
        const auto m = rmp_scripted_sender::members({p});
        feed(s, s.heart_beat(m, m, 550, 700));
        EXPECT_TRUE(topic->is_connected());
        EXPECT_EQ(topic->wnd().sync_no(), r.expect);
    }
}

// Start 100 lies before the sender's acknowledged 150, so the join is refused, with a status event
// and a log line for each heartbeat and without an ACK.
TEST_F(rx_topic, StartBehindTheSenderIsRefusedOnEveryHeartbeat) {
    make(100);
    rmp_scripted_sender s(k_topic);
    handshake(s);
    // Lets the handshake's own answers go out and be discarded; otherwise its ACK would upset the
    // check at the end.
    turn();
    s.poll(50);
    s.clear();
    const auto m = rmp_scripted_sender::members({p});
    for (int i = 0; i < 2; ++i) {
        feed(s, s.heart_beat(m, m, 150, 200));
    }
    EXPECT_FALSE(topic->is_connected());
    const auto st = node.of(RMP_EVT_CONNECT_STATUS);
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[0].connected, 0);
    const auto hb = node.of(RMP_EVT_HEART_BEAT);
    ASSERT_EQ(hb.size(), 2u);
    EXPECT_EQ(hb[1].key, k_topic);
    EXPECT_EQ(hb[1].a, 100u);
    EXPECT_EQ(hb[1].b, 150u);
    char line[160];
    std::snprintf(line, sizeof(line),
                  "topic[7] cannot join sender[127.0.0.1:%u] because of req_seq[100] < act_seq[150]\n", s.port());
    EXPECT_EQ(log_capture().count(line), 2u);
    s.poll(50);
    EXPECT_FALSE(has_type(s.answers(), 3));
}

TEST_F(rx_topic, ShuffledDuplicatedDataArriveOnceInOrder) {
    node.keep_messages = true;
    // The window has more places than the 10000 messages, so even the last datagram fits when the
    // shuffle puts it first.
    make(0, 16384);
    rmp_scripted_sender s(k_topic);
    join(s, 0);
    auto* h = singleton<smart_log_handler, 0>::inst();
    h->set_log_level(LOG_LEVEL_WARN, LOG_LEVEL_CHECK);
    const auto m = rmp_scripted_sender::members({p});
    std::vector<bytes> dgrams;
    std::mt19937 rng(7);
    for (uint64_t seq = 0; seq < 10000;) {
        std::vector<uint32_t> lens;
        const size_t k = 1 + rng() % 14;
        // The bound on seq + i cuts the last datagram short so that the numbers end at 9999.
        for (size_t i = 0; i < k && seq + i < 10000; ++i) {
            lens.push_back(4 + rng() % 100);
        }
        dgrams.push_back(s.data(m, seq, lens));
        if (rng() % 10 == 0) {
            dgrams.push_back(dgrams.back());
        }
        seq += lens.size();
    }
    std::shuffle(dgrams.begin(), dgrams.end(), rng);
    for (const auto& d : dgrams) {
        feed(s, d);
    }
    h->set_log_level(LOG_LEVEL_DEBUG, LOG_LEVEL_CHECK);
    ASSERT_EQ(node.delivered.size(), 10000u);
    uint64_t moves = 0;
    for (const auto& e : node.events) {
        // The same event id also serves the out-of-band stream, with a = 1; a = 0 marks progress
        // of the data sequence.
        moves += e.id == RMP_EVT_DATA_SYNCED && e.a == 0 ? 1 : 0;
    }
    EXPECT_GT(moves, 0u);
    EXPECT_EQ(node.of(RMP_EVT_DATA_SYNCED).back().b, 10000u);
    for (uint64_t i = 0; i < 10000; ++i) {
        const auto& d = node.delivered[i];
        ASSERT_EQ(d.seq, i);
        ASSERT_EQ(d.topic, k_topic);
        ASSERT_EQ(d.msg.size(), rmp_frames::get(d.msg, 0, 4));
        // A message begins with its 4-byte length, followed by the 8-byte sequence number. Lengths
        // start at 4, so those under 12 have no room for the number.
        if (d.msg.size() >= 12) {
            ASSERT_EQ(rmp_frames::get(d.msg, 4, 8), i);
        }
    }
    EXPECT_GT(topic->wnd().redundant_count(), 0u);
}

// Lost datagrams are built but not fed. A gap shows up when a later message arrives, while the
// lost tail, 6 and 7, stays unnoticed until a heartbeat names the send position 8.
TEST_F(rx_topic, NakAsksForTheGapsAndTheTailIsRepaired) {
    make(0);
    rmp_scripted_sender s(k_topic);
    join(s, 0);
    const auto m = rmp_scripted_sender::members({p});
    feed(s, s.data(m, 0, {20, 20}));
    s.data(m, 2, {20, 20, 20}); // lost
    feed(s, s.data(m, 5, {20}));
    s.data(m, 6, {20, 20}); // the tail, lost
    s.poll(20);
    s.clear();
    timer(2000);
    ASSERT_TRUE(s.wait_for([](const auto& v) { return has_type(v, 2); }, k_wait_ms));
    rmp_frames::nak n = nak_of(s.of_type(2)[0]);
    EXPECT_EQ(s.of_type(2)[0].b.size(), 13u + 16u);
    EXPECT_EQ(n.h.peer, p << 1);
    EXPECT_EQ(n.flow_size, 0xFFFFFFFFu);
    // Ranges exclude their end: {2, 5} asks for 2, 3 and 4. Each takes 16 bytes after a 13-byte
    // head, hence 29 bytes here and 45 with two ranges.
    EXPECT_EQ(n.ranges, (std::vector<std::pair<uint64_t, uint64_t>>{{2, 5}}));
    // The heartbeat names the send position: the tail is asked for too.
    feed(s, s.heart_beat(m, m, 0, 8));
    topic->set_max_recv_pps(5000);
    s.clear();
    // A long step takes the clock past the back-off since the previous pass, so the next NAK is
    // due.
    timer(200000);
    ASSERT_TRUE(s.wait_for([](const auto& v) { return has_type(v, 2); }, k_wait_ms));
    n = nak_of(s.of_type(2)[0]);
    EXPECT_EQ(n.flow_size, 5000u);
    EXPECT_EQ(s.of_type(2)[0].b.size(), 13u + 32u);
    ASSERT_EQ(n.ranges, (std::vector<std::pair<uint64_t, uint64_t>>{{2, 5}, {6, 8}}));
    for (const auto& r : n.ranges) {
        for (const auto& d : s.resend(m, r.first, r.second)) {
            feed(s, d);
        }
    }
    ASSERT_EQ(node.delivered.size(), 8u);
    EXPECT_EQ(node.delivered.back().seq, 7u);
    // Three messages from the middle and two from the tail; asking twice for 2 to 4 does not count
    // them twice.
    EXPECT_EQ(topic->wnd().lost_count(), 5u);
}

// Three rules trigger an ACK: 30 new messages at once, fewer after 10 ms, and none at all after
// half a second. Answers are cleared between the parts, so each check sees the ACK of its own
// rule.
TEST_F(rx_topic, AckCadence) {
    make(0);
    rmp_scripted_sender s(k_topic);
    join(s, 0);
    const auto m = rmp_scripted_sender::members({p});
    timer(600000); // the half-second floor resets last_ack_time
    s.poll(50);
    s.clear();
    // 30 new in-order messages: at once.
    std::vector<uint32_t> lens(30, 16);
    feed(s, s.data(m, 0, lens));
    ASSERT_TRUE(s.wait_for([](const auto& v) { return has_type(v, 3); }, k_wait_ms));
    EXPECT_EQ(ack_of(s.of_type(3).back()).ack_seq, 30u);
    EXPECT_EQ(ack_of(s.of_type(3).back()).max_free_seq, 30u + 1024u); // delivered before the ACK
    s.clear();
    // Fewer: not at once, but within the 10 ms interval.
    feed(s, s.data(m, 30, {16, 16}));
    s.poll(30);
    EXPECT_FALSE(has_type(s.answers(), 3));
    // The first 5 ms are too short and the second 5 ms complete the interval.
    timer(5000);
    s.poll(30);
    EXPECT_FALSE(has_type(s.answers(), 3));
    timer(5000);
    ASSERT_TRUE(s.wait_for([](const auto& v) { return has_type(v, 3); }, k_wait_ms));
    EXPECT_EQ(ack_of(s.of_type(3).back()).ack_seq, 32u);
    s.clear();
    // No news: every half second.
    for (int i = 0; i < 49; ++i) {
        // 49 steps make 490 ms, just under the half second; the single step after the check
        // completes it.
        timer(10000);
    }
    s.poll(30);
    EXPECT_FALSE(has_type(s.answers(), 3));
    timer(10000);
    ASSERT_TRUE(s.wait_for([](const auto& v) { return has_type(v, 3); }, k_wait_ms));
    // max_free_seq follows the data head.
    EXPECT_EQ(topic->get_pending_data_count(), 0u);
    EXPECT_EQ(topic->get_max_free_seq(), 32u + 1024u);
}

// The threshold of 30 holds for the out-of-band stream too, with no data messages involved: it
// starts at 100, and 30 messages bring the acknowledged position to 130.
TEST_F(rx_topic, OobLagOfThirtyAcksAtOnce) {
    make(0);
    rmp_scripted_sender s(k_topic);
    join(s, 0);
    const auto m = rmp_scripted_sender::members({p});
    feed(s, s.heart_beat(m, m, 0, 0, 100, 100));
    // Brings the periodic ACK forward and out of the way. The clock is not moved by a timer call
    // after that, so the ACK below comes from the lag.
    timer(600000);
    s.poll(50);
    s.clear();
    std::vector<std::pair<uint64_t, bytes>> msgs(30, {0, bytes{1, 2}});
    feed(s, s.oob(m, 100, msgs));
    ASSERT_TRUE(s.wait_for([](const auto& v) { return has_type(v, 3); }, k_wait_ms));
    EXPECT_EQ(ack_of(s.of_type(3).back()).oob_ack_seq, 130u);
    EXPECT_EQ(node.oob_delivered.size(), 30u);
}

} // namespace
} // namespace rx_test
