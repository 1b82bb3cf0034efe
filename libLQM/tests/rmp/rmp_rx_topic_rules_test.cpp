// The receiver topic's timing rules, side streams, operations and sender table,
// against a scripted sender on 127.0.0.1.

#include <sstream>

#include "rmp_rx_topic_test.h"

namespace rx_test {
namespace {

// This limit is in real milliseconds, for answers that travel over the loopback socket. The
// topic's own timers follow node.now, a microsecond clock that stands still until a test moves it,
// so seconds of protocol time pass without real waiting.
constexpr int k_wait_ms = 2000;

using rx_rules = topic_fixture;

// Node times of the next NAK passes while the clock moves by step.
std::vector<uint64_t> nak_times(fake_node& n, rmp_rx_topic& t, size_t passes, uint64_t step) {
    // Works only while a gap is open: without further NAK passes the loop would not end. Each
    // recorded time lies on the step grid, so it can be up to one step later than the moment the
    // pass fell due.
    std::vector<uint64_t> at;
    uint64_t seen = t.nak_retries();
    while (at.size() < passes) {
        n.now += step;
        t.handle_timer(n.now);
        // A pass counts one more; progress resets the count without a pass.
        if (t.nak_retries() > seen) {
            at.push_back(n.now);
        }
        // The count is taken over even when it fell. After progress resets it from 80, say, a
        // comparison with the old 80 would miss the next passes.
        seen = t.nak_retries();
    }
    return at;
}

// Message 1 stays missing while 0 and 2 are there, so the same gap is asked for in pass after
// pass. The intervals between passes are then compared with the doubling rule, first up to the
// cap, then far beyond it, and last after a reset.
TEST_F(rx_rules, BackOffDoublesToTheCapAndStaysThere) {
    make(0);
    rmp_scripted_sender s(k_topic);
    join(s, 0);
    const auto m = rmp_scripted_sender::members({p});
    feed(s, s.data(m, 0, {16}));
    feed(s, s.data(m, 2, {16})); // 1 never comes
    const uint64_t step = 10;
    std::vector<uint64_t> at = nak_times(node, *topic, 13, step);
    // The pass after k earlier ones waits 30 << k, at most the cap.
    for (size_t k = 1; k < at.size(); ++k) {
        // 30 << 11 is 61440 and still below the cap; 30 << 12 would be 122880, so from k = 12 the
        // interval is 100000.
        const uint64_t b = k < 12 ? 30ULL << k : 100000;
        EXPECT_GE(at[k] - at[k - 1], b) << k;
        EXPECT_LE(at[k] - at[k - 1], b + step) << k;
    }
    // Passes 14 .. 80: never closer than the cap.
    const std::vector<uint64_t> later = nak_times(node, *topic, 67, 1000);
    // The step is now 1000 to keep 67 long waits cheap, so just the lower bound is checked. This
    // line joins the two series: pass 14 against pass 13.
    EXPECT_GE(later[0] - at.back(), 100000u);
    for (size_t k = 1; k < later.size(); ++k) {
        EXPECT_GE(later[k] - later[k - 1], 100000u) << k;
    }
    // Progress, then a new gap: the back-off starts again at 30.
    feed(s, s.data(m, 1, {16}));
    feed(s, s.data(m, 4, {16}));
    // Message 1 closes the first gap and moves the position over 0, 1 and 2. Message 4 then leaves
    // 3 missing, which gives the next passes something to ask for.
    EXPECT_EQ(topic->wnd().sync_no(), 3u);
    at = nak_times(node, *topic, 3, step);
    // The last pass of the old gap becomes the base for the first interval of the new one, so that
    // interval is checked too: 30, then 60, then 120, each with one step of tolerance.
    at.insert(at.begin(), later.back());
    EXPECT_EQ(topic->nak_retries(), 3u);
    for (size_t k = 1; k < at.size(); ++k) {
        EXPECT_GE(at[k] - at[k - 1], 30u << (k - 1)) << k;
        EXPECT_LE(at[k] - at[k - 1], (30u << (k - 1)) + step) << k;
    }
}

// Delay decisions come about a second apart and compare the gap with the one seen at the previous
// decision. The test lets the gap grow across one decision and stand still across the next, and
// uses max_nak_seq to see whether scanning went on.
TEST_F(rx_rules, GrowingGapDelaysTheScanForASecond) {
    make(0);
    rmp_scripted_sender s(k_topic);
    join(s, 0);
    const auto m = rmp_scripted_sender::members({p});
    feed(s, s.data(m, 0, {16}));
    feed(s, s.data(m, 2, {16}));
    timer(100); // first decision: the clock starts
    uint64_t seq = 3;
    for (int i = 0; i < 1100 && !topic->is_nak_delayed(); ++i) {
        feed(s, s.data(m, seq++, {16})); // the gap keeps growing
        timer(1000);
    }
    EXPECT_TRUE(topic->is_nak_delayed());
    EXPECT_TRUE(log_capture().contains("topic[7] delay nak\n"));
    // No new range while delayed: the last one stays as it was.
    const uint64_t scans_before = topic->wnd().max_nak_seq();
    // Skipping five numbers opens a fresh hole that a scan would pick up. If max_nak_seq stays put
    // for the next half second, no scan took place.
    feed(s, s.data(m, seq + 5, {16}));
    for (int i = 0; i < 500; ++i) {
        timer(1000);
    }
    EXPECT_EQ(topic->wnd().max_nak_seq(), scans_before);
    // The next decision sees no growth: scanning again.
    for (int i = 0; i < 600; ++i) {
        timer(1000);
    }
    EXPECT_FALSE(topic->is_nak_delayed());
    EXPECT_TRUE(log_capture().contains("topic[7] no delay nak\n"));
}

// Once joined, a heartbeat that does not suit the receiver leads to a warning and a status event
// with connected = 0, but the topic itself does not leave the connected state. Code that handles
// the event must not read it as a disconnect.
TEST_F(rx_rules, ConnectedWarningsKeepTheTopicConnected) {
    make(0);
    rmp_scripted_sender s(k_topic);
    join(s, 0);
    node.events.clear();
    const auto m = rmp_scripted_sender::members({p});
    // The sender's acknowledged position 10 is ahead of the receiver's 0, which is what triggers
    // the catch-up warning.
    feed(s, s.heart_beat(m, m, 10, 20));
    EXPECT_TRUE(log_capture().contains("topic[7] async mode recver cannot catch up the sender:ack[10]>sync[0]\n"));
    ASSERT_EQ(node.count(RMP_EVT_CONNECT_STATUS), 1u);
    EXPECT_EQ(node.of(RMP_EVT_CONNECT_STATUS)[0].connected, 0);
    EXPECT_TRUE(topic->is_connected());
    const auto other = rmp_scripted_sender::members({9, 70});
    feed(s, s.heart_beat(other, other, 0, 20));
    const std::string line =
        "topic[7] recver leave group sender's member_status=" + rmp_frames::bitmap_text(other.w0, other.w1) +
        ",but my_id=5\n";
    EXPECT_TRUE(log_capture().contains(line));
    EXPECT_EQ(node.count(RMP_EVT_CONNECT_STATUS), 2u);
    EXPECT_TRUE(topic->is_connected());
    // Data are still taken.
    feed(s, s.data(m, 0, {16}));
    EXPECT_EQ(node.delivered.size(), 1u);
}

// Out-of-band messages have their own sequence, kept apart from the data sequence and started by
// the last two heartbeat values. Each step below checks both the delivered messages and the event,
// because the two do not go together.
TEST_F(rx_rules, OutOfBandStreamPerSender) {
    make(0);
    rmp_scripted_sender s(k_topic);
    rmp_scripted_sender stranger(k_topic);
    join(s, 0);
    const auto m = rmp_scripted_sender::members({p});
    feed(s, s.heart_beat(m, m, 0, 0, 7, 7));
    node.events.clear();
    // The messages take numbers 7, 8 and 9. Destination 0 and p reach this receiver and 9 does
    // not, yet the position moves past all three to 10; otherwise a message for another peer would
    // look like a gap.
    feed(s, s.oob(m, 7, {{0, {1}}, {p, {2, 2}}, {9, {3}}}));
    ASSERT_EQ(node.oob_delivered.size(), 2u);
    EXPECT_EQ(node.oob_delivered[0].first, bytes{1});
    EXPECT_EQ(node.oob_delivered[1].first, (bytes{2, 2}));
    EXPECT_EQ(node.oob_delivered[0].second, key());
    ASSERT_EQ(node.count(RMP_EVT_DATA_SYNCED), 1u);
    EXPECT_EQ(node.of(RMP_EVT_DATA_SYNCED)[0].a, 1u);
    EXPECT_EQ(node.of(RMP_EVT_DATA_SYNCED)[0].b, 10u);
    EXPECT_EQ(node.of(RMP_EVT_DATA_SYNCED)[0].key, key());
    // Already had: skipped, the event still comes.
    feed(s, s.oob(m, 8, {{0, {5}}, {0, {6}}}));
    EXPECT_EQ(node.oob_delivered.size(), 2u);
    EXPECT_EQ(node.count(RMP_EVT_DATA_SYNCED), 2u);
    // A gap: the step ends without the event.
    feed(s, s.oob(m, 12, {{0, {9}}}));
    EXPECT_TRUE(log_capture().contains("topic[7] oobseq(12,10) not continual from 127.0.0.1:"));
    EXPECT_EQ(node.count(RMP_EVT_DATA_SYNCED), 2u);
    // Number 10 is just what the stream expects next, so the refusal comes from the missing
    // handshake and not from the sequence.
    feed(stranger, stranger.oob(m, 10, {{0, {9}}}));
    EXPECT_TRUE(log_capture().contains("topic[7] no sender info=127.0.0.1:" + std::to_string(stranger.port()) + "\n"));
    // A message whose lengths disagree ends the walk with a WARN; the ones before it stay.
    bytes bad = s.oob(m, 10, {{0, {4}}, {0, {5, 5}}});
    rmp_frames::put(bad, 33 + 17 + 4, 3, 4); // second data_len_ 3, total_len_ 18
    // The messages start at byte 33 and the first takes 17 bytes, 16 of them header, so the
    // changed length belongs to the second. With 2 data bytes its total is 18, which no longer
    // agrees with a data length of 3. Message 10 has been delivered by then, and the event still
    // comes.
    feed(s, bad);
    EXPECT_TRUE(log_capture().contains("topic[7] package_error, len=18\n"));
    EXPECT_EQ(node.oob_delivered.size(), 3u);
    EXPECT_EQ(node.count(RMP_EVT_DATA_SYNCED), 3u);
}

// The first round runs after the handshake but before the join, the second after it. Events and
// log are cleared per round, so a message from the first round cannot satisfy a check in the
// second.
TEST_F(rx_rules, MockDatagramLengthsInBothStates) {
    make(0);
    rmp_scripted_sender s(k_topic);
    handshake(s);
    const auto m = rmp_scripted_sender::members({p});
    for (int joined = 0; joined < 2; ++joined) {
        node.events.clear();
        log_capture().clear();
        bytes good = s.mock(m, {1, 2, 3});
        feed(s, good);
        ASSERT_EQ(node.count(RMP_EVT_MOCK_DATA), 1u) << joined;
        EXPECT_EQ(node.of(RMP_EVT_MOCK_DATA)[0].a, 3u);
        // The length field takes bytes 23 and 24, so a cut after 24 bytes goes through the middle
        // of it.
        bytes shorter(good.begin(), good.begin() + 24);
        feed(s, shorter);
        EXPECT_TRUE(log_capture().contains("topic[7] wrong mock package len not enough from=127.0.0.1:")) << joined;
        bytes longer = good;
        longer.push_back(0);
        feed(s, longer);
        EXPECT_TRUE(log_capture().contains("topic[7] wrong mock package len unequal from=127.0.0.1:")) << joined;
        // A length that claims more than the datagram holds never reaches the application.
        bytes lying = good;
        rmp_frames::put(lying, 23, 65535, 2);
        feed(s, lying);
        EXPECT_EQ(node.count(RMP_EVT_MOCK_DATA), 1u) << joined;
        const auto other = rmp_scripted_sender::members({9});
        feed(s, s.mock(other, {1}));
        EXPECT_EQ(node.count(RMP_EVT_MOCK_DATA), 1u) << joined;
        if (joined == 0) {
            feed(s, s.heart_beat(m, m, 0, 0));
            ASSERT_TRUE(topic->is_connected());
        }
    }
}

// In mock mode arriving data neither reach the handler nor move the position; the application sets
// the position through set_mock_ack, and a later turn applies it. The test then leaves the mode
// and checks that normal delivery goes on from the position set last.
TEST_F(rx_rules, MockModeHoldsDataAndTheApplicationAcks) {
    make(0, 4);
    rmp_scripted_sender s(k_topic);
    join(s, 0);
    const auto m = rmp_scripted_sender::members({p});
    topic->set_mock_mode(true);
    feed(s, s.data(m, 0, {16}));
    feed(s, s.data(m, 2, {16}));
    EXPECT_EQ(node.delivered.size(), 0u);
    EXPECT_EQ(topic->wnd().sync_no(), 0u);
    s.poll(20);
    s.clear();
    for (int i = 0; i < 30; ++i) {
        timer(2000);
    }
    s.poll(20);
    // The clock moved 60 ms with message 1 missing, yet no repair request (type 2) went out.
    EXPECT_FALSE(has_type(s.answers(), 2));
    // The newest value queued wins, and the ACK decision runs.
    EXPECT_EQ(topic->set_mock_ack(1), E_OK);
    EXPECT_EQ(topic->set_mock_ack(2), E_OK);
    EXPECT_EQ(topic->set_mock_ack(3), E_OK);
    EXPECT_EQ(topic->set_mock_ack(3), E_OK);
    // Four values fill the queue, and the repeated 3 took a place of its own. The fifth is refused
    // until a turn has emptied the queue.
    EXPECT_EQ(topic->set_mock_ack(4), E_NO_FREE_BLOCK);
    s.poll(20);
    s.clear();
    node.now += 20000; // past the ACK interval
    turn();
    EXPECT_EQ(topic->wnd().sync_no(), 3u);
    ASSERT_TRUE(s.wait_for([](const auto& v) { return has_type(v, 3); }, k_wait_ms));
    EXPECT_EQ(ack_of(s.of_type(3).back()).ack_seq, 3u);
    // Messages 3 and 4 are never sent in this test. This 5 is what carries the position past them;
    // without it the data below would wait behind a gap.
    EXPECT_EQ(topic->set_mock_ack(5), E_OK);
    // Back to normal: held data are published again.
    topic->set_mock_mode(false);
    turn();
    EXPECT_EQ(node.delivered.size(), 0u);
    // Numbers 5 and 6 follow directly on the position 5, so both are delivered and the position
    // becomes 7.
    feed(s, s.data(m, 5, {16, 16}));
    turn();
    EXPECT_EQ(topic->wnd().sync_no(), 7u);
    EXPECT_EQ(node.delivered.size(), 2u);
}

TEST_F(rx_rules, ConnectionTestsAndClosedResponses) {
    make(0);
    rmp_scripted_sender s(k_topic);
    const auto m = rmp_scripted_sender::members({p});
    // No peer id yet: no answer.
    feed(s, s.conn_test(rmp_scripted_sender::members({0}), 1));
    s.poll(30);
    EXPECT_FALSE(has_type(s.answers(), 10));
    join(s, 0);
    feed(s, s.conn_test(rmp_scripted_sender::members({9}), 2));
    feed(s, s.conn_test(m, 3));
    ASSERT_TRUE(s.wait_for([](const auto& v) { return has_type(v, 10); }, k_wait_ms));
    // Test 2 went in before test 3, so a single answer after the wait shows that the one for
    // member 9 was passed over.
    ASSERT_EQ(s.of_type(10).size(), 1u);
    EXPECT_EQ(s.of_type(10)[0].b.size(), 15u);
    rmp_frames::conn_test_ack ca;
    ASSERT_TRUE(rmp_frames::decode(s.of_type(10)[0].b, ca));
    EXPECT_EQ(ca.test_seq, 3u);
    EXPECT_EQ(ca.h.peer, p << 1);
    std::stringstream ss;
    topic->dump(ss);
    EXPECT_NE(ss.str().find(",conn_test_seq:3,"), std::string::npos);

    topic->close_response();
    s.poll(20);
    s.clear();
    feed(s, s.conn_test(m, 4));
    feed(s, s.identity({}));
    // Closing the responses silences the sending side but not reception: 0 to 39 are delivered
    // while 45 leaves a gap. The two seconds that follow would otherwise bring acknowledgements
    // and repair requests.
    feed(s, s.data(m, 0, std::vector<uint32_t>(40, 16)));
    feed(s, s.data(m, 45, {16}));
    for (int i = 0; i < 20; ++i) {
        timer(100000);
    }
    s.poll(50);
    EXPECT_TRUE(s.answers().empty());
    EXPECT_EQ(node.delivered.size(), 40u);
    topic->open_response();
    feed(s, s.conn_test(m, 5));
    ASSERT_TRUE(s.wait_for([](const auto& v) { return has_type(v, 10); }, k_wait_ms));
}

// Both limits are lowered before make, so that small datagrams already exceed one pass. What a
// pass leaves over must come out on later passes or engine turns, without new input.
TEST_F(rx_rules, DeliveryIsBoundedAndRetried) {
    node.cfg.max_recv_per_pass_ = 10;
    node.cfg.max_oob_per_pass_ = 2;
    make(0);
    rmp_scripted_sender s(k_topic);
    join(s, 0);
    const auto m = rmp_scripted_sender::members({p});
    feed(s, s.data(m, 0, std::vector<uint32_t>(14, 16)));
    feed(s, s.data(m, 14, std::vector<uint32_t>(11, 16)));
    EXPECT_EQ(node.delivered.size(), 20u); // one pass per datagram
    // 14 and 11 messages make 25; each datagram's pass delivers 10, so 5 are left for the engine
    // turn.
    EXPECT_EQ(topic->get_pending_data_count(), 5u);
    node.ee->check_once(0);
    EXPECT_EQ(node.delivered.size(), 25u);
    EXPECT_EQ(topic->get_pending_data_count(), 0u);

    // A handler that is not ready is called again after the renotify delay.
    int refusals = 0;
    // A return of 0 refuses the message and leaves it pending; returning len takes it.
    node.data_fn = [&](uint8_t*, uint32_t len, const rmp_recv_ctx&) { return refusals++ < 3 ? 0u : len; };
    feed(s, s.data(m, 25, {16}));
    EXPECT_EQ(node.delivered.size(), 25u);
    EXPECT_EQ(topic->get_pending_data_count(), 1u);
    // The retry runs on the engine's real time, not on node.now, so the loop needs a real deadline
    // to end if the retry fails to come.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (node.delivered.size() < 26 && std::chrono::steady_clock::now() < end) {
        node.ee->check_once(1);
    }
    EXPECT_EQ(node.delivered.size(), 26u);
    // The counter counts calls: three refusals and the one that took the message.
    EXPECT_EQ(refusals, 4);

    // Out-of-band: a refusal is retried on the next engine turn.
    feed(s, s.heart_beat(m, m, 0, 26, 0, 0));
    int oob_refusals = 0;
    node.oob_fn = [&](const uint8_t*, uint32_t len) { return oob_refusals++ < 1 ? 0u : len; };
    feed(s, s.oob(m, 0, {{0, {1}}, {0, {2}}, {0, {3}}}));
    // The first refusal ends the pass, although the handler would have taken the next two; going
    // on would deliver them ahead of the first. The next turns then bring 2, the limit, and 1.
    EXPECT_EQ(node.oob_delivered.size(), 0u);
    node.ee->check_once(0);
    EXPECT_EQ(node.oob_delivered.size(), 2u);
    node.ee->check_once(0);
    EXPECT_EQ(node.oob_delivered.size(), 3u);
}

// The address is made by hand and passed straight to on_recvdata, so that the port is known and
// can be written in several notations.
TEST_F(rx_rules, RemoveSenderByText) {
    make(0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(8080);
    rmp_scripted_sender s(k_topic);
    // A connection test not meant for this receiver enters the sender and sends nothing.
    const bytes test = s.conn_test(rmp_scripted_sender::members({9}), 1);
    topic->on_recvdata(test.data(), static_cast<uint32_t>(test.size()), &a, sock);
    ASSERT_EQ(topic->senders().size(), 1u);
    struct row {
        const char* text;
        error_code_t r;
    };
    // E_BAD_ARG means the text is no valid address, E_NOT_OPEN that it is valid but not in the
    // table. 73616 is 65536 + 8080: cut to 16 bits it would match the sender entered above, so the
    // range has to be checked first.
    for (const row r :
         {row{"127.0.0.1", E_BAD_ARG}, row{"127.0.0.1:", E_BAD_ARG}, row{"127.0.0.1:8080:1", E_BAD_ARG},
          row{"127.0.0.1:73616", E_BAD_ARG}, row{"127.0.0.1:8080x", E_BAD_ARG}, row{"nowhere:8080", E_BAD_ARG},
          row{"127.0.0.1:-8080", E_BAD_ARG}, row{"127.0.0.1:8081", E_NOT_OPEN}, row{"127.0.0.1:010", E_NOT_OPEN}}) {
        EXPECT_EQ(topic->remove_sender(std::string(r.text)), r.r) << r.text;
    }
    EXPECT_EQ(topic->senders().size(), 1u);
    // 0x1f90 is 8080. Blanks around the host and a hexadecimal port are accepted, and the log
    // repeats the caller's text unchanged.
    EXPECT_EQ(topic->remove_sender(std::string(" 127.0.0.1 :0x1f90")), E_OK);
    EXPECT_TRUE(log_capture().contains("topic[7] sender removed due to call: addr= 127.0.0.1 :0x1f90\n"));
    EXPECT_TRUE(topic->senders().empty());
    EXPECT_EQ(topic->remove_sender(std::string("127.0.0.1:0x1f90")), E_NOT_OPEN);
}

// Shortens both time-outs, to 1 s for the peer and 0.5 s for the sender, before the base SetUp
// runs, so that a few simulated seconds cover them.
struct timeout_fixture : topic_fixture {
    void SetUp() override {
        node.cfg.peer_timeout_us_ = 1000000;
        node.cfg.sender_timeout_us_ = 500000;
        topic_fixture::SetUp();
    }
    // The clock moves in steps of 100 ms; the keep-alive sender (if any) sends a connection test each step.
    void run(uint64_t us, rmp_scripted_sender* alive) {
        for (uint64_t t = 0; t < us; t += 100000) {
            if (alive != nullptr) {
                // The test is addressed to member 9, so it draws no answer, but it counts as a
                // sign of life from its sender.
                feed(*alive, alive->conn_test(rmp_scripted_sender::members({9}), 1));
            }
            timer(100000);
        }
    }
};

// Sender a is kept alive for 3.5 s while b falls silent after its handshake. The event and the
// table must tell them apart by address and port.
TEST_F(timeout_fixture, OnlyTheSilentSenderIsReportedAndRemoved) {
    make(0);
    rmp_scripted_sender a(k_topic);
    rmp_scripted_sender b(k_topic);
    join(a, 0, 5);
    handshake(b, 6);
    run(3500000, &a);
    const auto ev = node.of(RMP_EVT_SENDER_TIMEOUT);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].a, 1u);
    EXPECT_EQ(ev[0].addr, "127.0.0.1:" + std::to_string(b.port()));
    EXPECT_TRUE(log_capture().contains("topic[7] sender timeout: addr=127.0.0.1:" + std::to_string(b.port()) + "\n"));
    ASSERT_EQ(topic->senders().size(), 1u);
    EXPECT_EQ(ntohs(topic->senders().begin()->first.sin_port), a.port());
}

TEST_F(timeout_fixture, LoneSenderThenAllTimedOutOnce) {
    make(0);
    rmp_scripted_sender a(k_topic);
    join(a, 0);
    run(1500000, &a);
    EXPECT_EQ(node.count(RMP_EVT_SENDER_TIMEOUT), 0u);
    run(3500000, nullptr);
    const auto ev = node.of(RMP_EVT_SENDER_TIMEOUT);
    // One silent sender gives two events: a = 1 with its address, then a = 0 with an empty address
    // once no sender is left.
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].a, 1u);
    EXPECT_EQ(ev[1].a, 0u);
    EXPECT_EQ(ev[1].addr, "");
    EXPECT_TRUE(topic->senders().empty());
    EXPECT_EQ(log_capture().count("topic[7] all sender timeout\n"), 1u);
    run(3000000, nullptr);
    EXPECT_EQ(node.count(RMP_EVT_SENDER_TIMEOUT), 2u);
    // Alive again, then silent again: reported again.
    handshake(a);
    run(1500000, &a);
    run(4000000, nullptr);
    // The new handshake arms the reports again, so the second silence adds another pair to the
    // first two.
    EXPECT_EQ(node.count(RMP_EVT_SENDER_TIMEOUT), 4u);
}

// A non-zero return from the time-out handler keeps the sender in the table, and the time-out is
// reported again later; hence a lower bound instead of an exact count.
TEST_F(timeout_fixture, RefusingHandlerKeepsTheSender) {
    make(0);
    rmp_scripted_sender a(k_topic);
    join(a, 0);
    node.on_event = [](uint16_t id, void*) { return id == RMP_EVT_SENDER_TIMEOUT ? 1 : 0; };
    run(4000000, nullptr);
    EXPECT_GE(node.count(RMP_EVT_SENDER_TIMEOUT), 2u);
    EXPECT_TRUE(log_capture().contains("topic[7]sender_time_out_evt_handler return error\n"));
    EXPECT_EQ(topic->senders().size(), 1u);
}

TEST_F(rx_rules, SilentSenderWithoutPeerIdIsDroppedAndTheTableIsBounded) {
    make(0);
    std::vector<std::unique_ptr<rmp_scripted_sender>> many;
    for (int i = 0; i < 130; ++i) {
        // Each object stays alive in the vector, so its port is not given to a later one and the
        // table sees 130 different addresses.
        many.emplace_back(new rmp_scripted_sender(k_topic));
        feed(*many.back(), many.back()->conn_test(rmp_scripted_sender::members({9}), 1));
    }
    EXPECT_EQ(topic->senders().size(), 128u);
    // Two senders are refused, 129 and 130, but the log line appears once.
    EXPECT_EQ(log_capture().count("sender table full (128), new sender refused"), 1u);
    // Silent for the peer time-out without a peer id: gone at the one-second check.
    for (int i = 0; i < 7; ++i) {
        timer(1100000);
    }
    EXPECT_TRUE(topic->senders().empty());
}

TEST_F(rx_rules, SizesAndDump) {
    make(0, 1000);
    // The requested 1000 is rounded up to 1024, counted from the start at 0.
    EXPECT_EQ(topic->get_max_free_seq(), 1024u);
    std::stringstream ss;
    topic->dump(ss);
    EXPECT_EQ(ss.str(), "rw[0,0),conn_test_seq:0,lost_count:0,redundant_count:0");
    rmp_rx_topic t(node);
    EXPECT_EQ(t.init(node.ee, 0, k_topic, 0, 0, false, false), E_BAD_ARG);
    // The failed init leaves the topic unopened, so later calls are refused too.
    EXPECT_EQ(t.set_recver_ack_seq(5), E_NOT_OPEN);
}

// Both senders use the same sequence numbers, but their messages differ in length, 20 bytes
// against 24. The size of a delivered message thus shows whose it was.
TEST_F(rx_rules, SecondSenderOnTheTopicIsNeitherTakenNorAcknowledged) {
    make(0);
    rmp_scripted_sender first(k_topic);
    rmp_scripted_sender second(k_topic);
    join(first, 0, 5);
    handshake(second, 6);
    const auto m5 = rmp_scripted_sender::members({5});
    const auto m6 = rmp_scripted_sender::members({6});
    feed(second, second.heart_beat(m6, m6, 0, 0));
    first.poll(20);
    second.poll(20);
    first.clear();
    second.clear();
    for (uint64_t seq = 0; seq < 300; seq += 10) {
        // The second sender goes first in each round; if its data were taken, they would fill the
        // numbers before the right ones came.
        feed(second, second.data(m6, seq, std::vector<uint32_t>(10, 20)));
        feed(first, first.data(m5, seq, std::vector<uint32_t>(10, 24)));
        timer(5000);
    }
    ASSERT_EQ(node.delivered.size(), 300u);
    for (uint64_t i = 0; i < 300; ++i) {
        ASSERT_EQ(node.delivered[i].msg.size(), 24u);
        ASSERT_EQ(node.delivered[i].seq, i);
    }
    // All 30 of its datagrams are dropped, but the warning is written once.
    EXPECT_EQ(log_capture().count("data from a second sender dropped"), 1u);
    second.poll(50);
    EXPECT_FALSE(has_type(second.answers(), 3));
    EXPECT_FALSE(has_type(second.answers(), 2));
    // The sequence number is read at byte 7 of the raw ACK. The wait ends when the newest answer
    // acknowledges all 300 messages.
    ASSERT_TRUE(first.wait_for(
        [](const auto& v) { return !v.empty() && v.back().type() == 3 && rmp_frames::get(v.back().b, 7, 8) == 300; },
        k_wait_ms));
}

} // namespace
} // namespace rx_test
