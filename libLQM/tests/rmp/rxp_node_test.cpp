// The sender node against scripted receivers on loopback (a rup listener: every
// receiver that speaks to it becomes a destination). The test thread turns the
// engine itself, so node state is read without another thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <functional>

#include "data_struct/itc_channel.h"
#include "data_struct/itc_mgr.h"
#include "data_struct/itc_reader.h"
#include "event_engine/events_engine.h"
#include "event_engine/ntf_event.h"
#include "log_capture.h"
#include "rmp/member_manager.h"
#include "rmp/rmp_configure.h"
#include "rmp/rmp_rx_topic.h"
#include "rmp/rxp_dual_channel.h"
#include "rmp/rxp_node.h"
#include "rmp_scripted_receiver.h"

namespace {

using namespace nm_tarn_api;
using korva_test::log_capture;
using korva_test::rmp_scripted_receiver;

// In an ACK this stands for a position that is not known yet. Passed to handle_new_package it sets
// no upper limit on what may be sent.
constexpr uint64_t k_all = ~0ULL;
// The joined flag in the high nibble of the ACK state; the nonblocked nibble stays 0.
constexpr uint8_t k_joined = 0x10;

// Holds a sender node together with the send ring it reads from. Tests write into the ring,
// scripted receivers talk to the node's real socket, and handlers record what the node reports.
// Nothing moves until turn or until runs the engine, so a test may look at node state between
// turns.
class rxp_node_fx : public ::testing::Test {
protected:
    void SetUp() override {
        ee_ = std::make_shared<events_engine>();
        ASSERT_EQ(ee_->open(64), E_OK);
        log_capture().clear();
    }
    void TearDown() override {
        // The node is closed first and given turns to finish, then unloaded. Its readers leave the
        // ring before the node is destroyed, and the engine goes last because the node depends on
        // it.
        if (node_) {
            node_->close();
            turn(20);
            node_->sync_unload();
        }
        if (mgr_) {
            mgr_->remove_all_readers();
        }
        node_.reset();
        ee_->close();
        ee_->check_once(0);
        ee_->sync_unload();
    }
    // A rup listener on 127.0.0.1 with its send ring attached.
    void open_sender(rmp_configure cfg = rmp_configure(), bool settle = true) {
        // The handlers are in place before open, so no event can slip past them. In open, 3 and 1
        // select a rup listener, and port 0 lets the system choose; the real port is read back
        // into addr_ for the receivers.
        node_.reset(new rxp_node(nullptr));
        node_->reg_event_handler(RMP_EVT_CONNECT_STATUS, record());
        node_->reg_event_handler(RMP_EVT_PEER_TIMEOUT, record());
        node_->reg_event_handler(RMP_EVT_LOGIN, record());
        node_->reg_event_handler(RMP_EVT_USER_DATA, record());
        ASSERT_EQ(node_->open(ee_, 3, 1, "127.0.0.1:0", 1024, &cfg), E_OK);
        ring_ = std::make_shared<itc_channel>();
        // The ring has 1024 places, and the test of the run before the ring's end counts on that
        // number.
        ASSERT_EQ(ring_->writer_open(1024, 256, false, 64), E_OK);
        mgr_ = std::make_shared<itc_mgr>(ring_);
        reader_ = mgr_->add_reader(0, "send", false);
        ASSERT_EQ(node_->init_send_wnd(mgr_, reader_), E_OK);
        // What the channel's adapter does with the gating position.
        node_->set_ack_output([this](uint64_t seq) { reader_->reader_blk_done_to(seq); });
        sockaddr_in a{};
        socklen_t n = sizeof(a);
        ::getsockname(node_->get_recv_channels().at(0)->get_sock_fd(), reinterpret_cast<sockaddr*>(&a), &n);
        addr_ = a;
        // Without settling, the engine has not turned even once when the test begins.
        if (settle) {
            turn(5);
        }
    }
    rmp_event_handler_t record() {
        return [this](IRMP*, uint16_t ev, void* rec, uint32_t) {
            events_.push_back(ev);
            if (ev == RMP_EVT_CONNECT_STATUS) {
                connected_.push_back(static_cast<rmp_member_evt*>(rec)->connected_);
            }
            // A test sets the answer to an event by putting it into results_; an event without an
            // entry is answered with 0. A non-zero answer refuses user data or a login, but for a
            // peer timeout it keeps the member.
            auto it = results_.find(ev);
            return it != results_.end() ? it->second : 0;
        };
    }
    void turn(int n) {
        for (int i = 0; i < n; ++i) {
            ee_->check_once(1);
        }
    }
    // Turns the engine and reads the receivers until pred holds.
    bool until(rmp_scripted_receiver& r, const std::function<bool()>& pred, int ms = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // pred is tested before the first turn and once after each turn, so it may also carry work
        // that has to be repeated. Running out of time returns false and fails nothing by itself;
        // the caller has to assert it.
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            turn(1);
            r.poll(0);
        }
        return true;
    }
    // n messages of 64 bytes into the send ring.
    void write(int n, bool notify = false) {
        // A message begins with its own length in four bytes, lowest first: 64 here, the size of
        // the whole array.
        uint8_t msg[64] = {64, 0, 0, 0};
        for (int i = 0; i < n; ++i) {
            uint64_t w = 0;
            ASSERT_EQ(mgr_->safe_write(msg, sizeof(msg), notify, w), E_OK);
        }
    }
    size_t count(uint16_t ev) const { return static_cast<size_t>(std::count(events_.begin(), events_.end(), ev)); }
    // Identities received by receiver i, decoded.
    std::vector<rmp_frames::identity> identities(rmp_scripted_receiver& r, size_t i) {
        std::vector<rmp_frames::identity> out;
        // Type 7 is the identity datagram. One that does not decode is left out, so a malformed
        // identity shows up as a missing one.
        for (const auto& d : r.of_type(i, 7)) {
            rmp_frames::identity f;
            if (rmp_frames::decode(d.b, f)) {
                out.push_back(f);
            }
        }
        return out;
    }

    std::shared_ptr<events_engine> ee_;
    std::unique_ptr<rxp_node> node_;
    std::shared_ptr<itc_channel> ring_;
    std::shared_ptr<itc_mgr> mgr_;
    std::shared_ptr<itc_reader> reader_;
    sockaddr_in addr_{};
    std::vector<uint16_t> events_;
    std::vector<uint8_t> connected_;
    std::map<uint16_t, int> results_;
};

TEST_F(rxp_node_fx, HandshakeFromPeerIdToJoin) {
    open_sender();
    rmp_scripted_receiver r(1, addr_, 0);
    // Peer id 0 says that the receiver has not been given one yet; it is known by its uuid alone.
    ASSERT_TRUE(r.identity_ack(0, 0));
    ASSERT_TRUE(until(r, [&] { return node_->get_identity_entries() == 1; }));
    EXPECT_EQ(count(RMP_EVT_USER_DATA), 1u);
    EXPECT_TRUE(log_capture().contains("handshake 2: user_data_evt_handler uuid="));
    // The next identity tells the receiver its peer id, and a heartbeat follows it.
    ASSERT_TRUE(until(r, [&] {
        for (const auto& f : identities(r, 0)) {
            if (f.entries.size() == 1 && f.entries[0].first == r.uuid(0) && f.entries[0].second == 1) {
                return true;
            }
        }
        return false;
    }));
    ASSERT_TRUE(until(r, [&] { return !r.of_type(0, 4).empty(); }));
    // The receiver repeats its acknowledgement, now with the id it was given. This is what the
    // sender logs as confirmed.
    ASSERT_TRUE(r.identity_ack(0, 1));
    ASSERT_TRUE(until(r, [&] { return log_capture().contains("confirmed from"); }));
    EXPECT_TRUE(log_capture().contains("handshake 4: uuid="));
    // Not joined yet: the ACK puts a join item into the next identity.
    r.clear();
    ASSERT_TRUE(r.ack(0, 1, k_all, k_all, k_all, 0));
    ASSERT_TRUE(until(r, [&] {
        for (const auto& f : identities(r, 0)) {
            // The entry list is empty by now because the id has been confirmed, and the join item
            // for peer 1 takes its place.
            if (f.joins.size() == 1 && f.joins[0].first == 1 && f.entries.empty()) {
                return true;
            }
        }
        return false;
    }));
    ASSERT_TRUE(until(r, [&] {
        for (const auto& d : r.of_type(0, 4)) {
            rmp_frames::heart_beat hb;
            // Peer 1 is bit 1 of the first word, hence the mask 2.
            if (rmp_frames::decode(d.b, hb) && (hb.conns.w0 & 2) != 0) {
                return true;
            }
        }
        return false;
    }));
    // This ACK says joined but still has no position. It completes the login, yet the join item
    // stays listed.
    ASSERT_TRUE(r.ack(0, 1, k_all, k_all, k_all, k_joined));
    ASSERT_TRUE(until(r, [&] { return log_capture().contains("login success"); }));
    ASSERT_FALSE(connected_.empty());
    EXPECT_EQ(connected_.back(), 1);
    EXPECT_EQ(node_->get_join_items(), 1u);
    // The first ACK with a real position, sequence 0, is what removes the join item.
    ASSERT_TRUE(r.ack(0, 1, 0, k_all, 0, k_joined));
    ASSERT_TRUE(until(r, [&] { return node_->get_join_items() == 0; }));
    EXPECT_EQ(node_->get_connected_member_count(), 1);
}

TEST_F(rxp_node_fx, AMemberAdmittedBeforeTheFirstTickIsNotTimedOutAtOnce) {
    rmp_configure cfg;
    // 600 s, far longer than the test. A time-out here could therefore come only from a wrong
    // starting time: a member stamped with a clock still at zero would seem silent for as long as
    // the clock has run.
    cfg.peer_timeout_us_ = 600000000;
    open_sender(cfg, false);
    rmp_scripted_receiver r(1, addr_, 0);
    rmp_frames::identity_ack a;
    a.uuid = r.uuid(0);
    rmp_frames::bytes b = rmp_frames::encode(a);
    // Handed over before the engine has turned once: the node clock has not ticked yet.
    node_->on_recvdata(b.data(), static_cast<uint32_t>(b.size()), &r.addr(0),
                       node_->get_recv_channels().at(0)->get_sock_fd());
    ASSERT_TRUE(node_->is_my_receiver(1));
    // Past the one-second check.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1300);
    // The result is not needed, because the predicate waits for nothing but time. The engine keeps
    // turning for 1.3 s, long enough for the periodic check to see the member.
    until(
        r, [&] { return std::chrono::steady_clock::now() > end; }, 3000);
    EXPECT_TRUE(node_->is_my_receiver(1));
    EXPECT_FALSE(log_capture().contains("peer=1,timeout in KICK_CUSTOM mode"));
}

TEST_F(rxp_node_fx, PeerIdsRunOutAt127AndARefusalKeepsAsking) {
    // Members that never acknowledge are timed out; not within this test, however slow the build.
    rmp_configure cfg;
    cfg.peer_timeout_us_ = 600000000;
    open_sender(cfg);
    rmp_scripted_receiver r(128, addr_, 0);
    ASSERT_EQ(r.size(), 128u);
    // A peer id has seven bits in the peer byte and 0 means none, which leaves 127 ids for 128
    // receivers.
    for (size_t i = 0; i < 127; ++i) {
        ASSERT_TRUE(r.identity_ack(i, 0));
    }
    ASSERT_TRUE(until(
        r, [&] { return node_->get_identity_entries() == 127; }, 10000));
    for (member_t p = 1; p < 128; ++p) {
        EXPECT_TRUE(node_->is_my_receiver(p)) << int{p};
    }
    // Taken before the last receiver asks: with no id left, the handler must not be consulted for
    // it.
    const size_t asked = count(RMP_EVT_USER_DATA);
    ASSERT_TRUE(r.identity_ack(127, 0));
    // Something that must not happen cannot be waited for, so the node gets a fixed number of
    // turns to do it.
    turn(20);
    EXPECT_EQ(count(RMP_EVT_USER_DATA), asked);
    EXPECT_EQ(node_->get_identity_entries(), 127u);
}

TEST_F(rxp_node_fx, RefusedUserDataIsNeverListed) {
    open_sender();
    results_[RMP_EVT_USER_DATA] = 1;
    rmp_scripted_receiver r(1, addr_, 0);
    ASSERT_TRUE(r.identity_ack(0, 0));
    // Waiting for two identities makes it likely that one of them was sent after the refusal, and
    // not just before the answer came in.
    ASSERT_TRUE(until(
        r, [&] { return identities(r, 0).size() >= 2; }, 10000));
    for (const auto& f : identities(r, 0)) {
        EXPECT_TRUE(f.entries.empty());
    }
    EXPECT_EQ(node_->get_member_count(), 0u);
}

TEST_F(rxp_node_fx, LoginEventForANonMemberAndAddingTwice) {
    open_sender();
    rmp_scripted_receiver r(2, addr_, 0);
    results_[RMP_EVT_LOGIN] = 1;
    // Id 9 is unknown to the sender, so an ACK alone raises the login event, and the handler's 1
    // turns it away.
    ASSERT_TRUE(r.ack(0, 9, k_all, k_all, k_all, 0));
    ASSERT_TRUE(until(r, [&] { return count(RMP_EVT_LOGIN) == 1; }));
    EXPECT_TRUE(log_capture().contains("topic[0] peerid[9] login reject, addr="));
    EXPECT_FALSE(node_->is_my_receiver(9));
    results_[RMP_EVT_LOGIN] = 0;
    ASSERT_TRUE(r.ack(1, 10, k_all, k_all, k_all, 0));
    ASSERT_TRUE(until(r, [&] { return node_->is_my_receiver(10); }));
    EXPECT_TRUE(log_capture().contains("topic[0] peerid[10] login allowed, addr="));
    // A member's later ACKs raise no login event; its id from another address is ignored.
    const size_t logins = count(RMP_EVT_LOGIN);
    ASSERT_TRUE(r.ack(1, 10, k_all, k_all, k_all, 0));
    // Receiver 0 now claims the id that belongs to receiver 1, in the joined state. Were it
    // accepted, the log would show a login success, which is checked below.
    ASSERT_TRUE(r.ack(0, 10, 5, k_all, k_all, k_joined));
    turn(20);
    EXPECT_EQ(count(RMP_EVT_LOGIN), logins);
    EXPECT_FALSE(log_capture().contains("login success"));
    // Adding a member that already exists is not an error: the call returns E_OK and just logs the
    // fact.
    EXPECT_EQ(node_->add_member(10, false), E_OK);
    EXPECT_TRUE(log_capture().contains("topic[0] add memmber[10] again"));
}

TEST_F(rxp_node_fx, MisdirectedAndMalformedDatagrams) {
    open_sender();
    rmp_scripted_receiver r(1, addr_, 0);
    r.set_topic(5);
    // The node serves topic 0, so this one fails on its topic. The next fails on peer id 0, which
    // an ACK may not carry.
    ASSERT_TRUE(r.ack(0, 1, 0, k_all, 0, 0));
    r.set_topic(0);
    ASSERT_TRUE(r.ack(0, 0, 0, k_all, 0, 0));
    // The first byte is the version and the second the type: version 4 with the unsupported type 5
    // here, and the wrong version 3 below.
    rmp_frames::bytes t5{4, 5, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(r.send_raw(0, t5));
    rmp_frames::bytes v3{3, 3, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(r.send_raw(0, v3));
    // The wrong version was sent last. Once it has been logged, the three datagrams before it have
    // been handled too, so their messages can be checked without waiting.
    ASSERT_TRUE(until(r, [&] { return log_capture().contains("wrong version!addr="); }));
    EXPECT_TRUE(log_capture().contains("topic[0] wrong topicid!addr=127.0.0.1:"));
    EXPECT_TRUE(log_capture().contains("topic[0] wrong ack or nak, zero peerid!addr=127.0.0.1:"));
    EXPECT_TRUE(log_capture().contains("topic[0] unsupported package type=5 from="));
    EXPECT_EQ(node_->get_member_count(), 0u);
}

TEST_F(rxp_node_fx, SilentMemberIsKickedOrKeptByTheHandler) {
    rmp_configure cfg;
    cfg.peer_timeout_us_ = 200000;
    open_sender(cfg);
    rmp_scripted_receiver r(2, addr_, 0);
    // With this strategy the handler decides. A non-zero answer keeps the silent member although
    // its 200 ms have passed.
    results_[RMP_EVT_PEER_TIMEOUT] = 1;
    ASSERT_TRUE(r.ack(0, 1, k_all, k_all, k_all, k_joined));
    ASSERT_TRUE(until(r, [&] { return node_->is_my_receiver(1); }));
    ASSERT_TRUE(until(
        r, [&] { return log_capture().contains("peer=1,timeout in KICK_CUSTOM mode"); }, 10000));
    EXPECT_TRUE(node_->is_my_receiver(1));
    // The same silence with the answer 0 now removes the member, and its destination goes with it,
    // since a rup sender has one per receiver.
    results_[RMP_EVT_PEER_TIMEOUT] = 0;
    ASSERT_TRUE(until(
        r, [&] { return !node_->is_my_receiver(1); }, 10000));
    EXPECT_TRUE(log_capture().contains("topic[0] remove member peer=1"));
    EXPECT_TRUE(log_capture().contains("topic[0] rup remove recver: addr=127.0.0.1:"));
    EXPECT_EQ(node_->get_dest_count(), 0u);
}

TEST_F(rxp_node_fx, KickMoreRemovesTheSilentOfTwoButNeverTheLastOne) {
    rmp_configure cfg;
    cfg.peer_timeout_us_ = 200000;
    // Strategy 1 does not ask the handler; it removes a silent member as long as another one
    // remains.
    cfg.kick_strategy_ = 1;
    open_sender(cfg);
    rmp_scripted_receiver r(2, addr_, 0);
    ASSERT_TRUE(r.ack(0, 1, k_all, k_all, k_all, k_joined));
    ASSERT_TRUE(r.ack(1, 2, k_all, k_all, k_all, k_joined));
    // Both have to be connected before one falls silent, because a member that is alone would be
    // kept.
    ASSERT_TRUE(until(r, [&] { return node_->get_connected_member_count() == 2; }));
    // Peer 2 keeps acknowledging; peer 1 falls silent and goes.
    int n = 0;
    ASSERT_TRUE(until(
        r,
        [&] {
            // The predicate also keeps peer 2 alive, with one ACK in 20 calls. The gap between two
            // ACKs has to stay below the 200 ms time-out, or peer 2 would count as silent as well.
            if (++n % 20 == 0) {
                r.ack(1, 2, k_all, k_all, k_all, k_joined);
            }
            return !node_->is_my_receiver(1);
        },
        10000));
    EXPECT_TRUE(log_capture().contains("topic[0] peer=1,timeout in KICK_MORE mode"));
    EXPECT_TRUE(node_->is_my_receiver(2));
    // Alone now, peer 2 stays however long it is silent.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    // 1.5 s is more than seven times the time-out, so peer 2 stays because it is the last one and
    // not because time was short.
    until(
        r, [&] { return std::chrono::steady_clock::now() > end; }, 3000);
    EXPECT_TRUE(node_->is_my_receiver(2));
    EXPECT_FALSE(log_capture().contains("peer=2,timeout in KICK_MORE mode"));
}

TEST_F(rxp_node_fx, AnUnknownKickStrategyKeepsTheMember) {
    rmp_configure cfg;
    cfg.peer_timeout_us_ = 200000;
    // 7 names no known strategy. The node logs that and falls back to keeping the member.
    cfg.kick_strategy_ = 7;
    open_sender(cfg);
    rmp_scripted_receiver r(1, addr_, 0);
    ASSERT_TRUE(r.ack(0, 1, k_all, k_all, k_all, k_joined));
    ASSERT_TRUE(until(r, [&] { return node_->is_my_receiver(1); }));
    ASSERT_TRUE(until(
        r, [&] { return log_capture().contains("wrong kick_strategy"); }, 10000));
    EXPECT_TRUE(node_->is_my_receiver(1));
}

TEST_F(rxp_node_fx, ConnectionTestsTimeOutAMemberThatStillAcknowledges) {
    rmp_configure cfg;
    cfg.peer_timeout_us_ = 200000;
    // 300 ms without an answer at one test per 100 ms allows three missed tests. The fourth goes
    // past the limit, which is why the count below must be greater than 3.
    cfg.recver_timeout_us_ = 300000;
    cfg.conn_test_check_interval_us_ = 100000;
    open_sender(cfg);
    // (event, peer or first missed count, cause) in the order raised.
    std::vector<std::array<uint64_t, 3>> seen;
    int refuse = 1;
    node_->reg_event_handler(RMP_EVT_CONN_TEST, [&](IRMP*, uint16_t, void* rec, uint32_t) {
        const auto* e = static_cast<rmp_conn_test_evt*>(rec);
        // missed_ is indexed by peer id and filled up to peer_end_, so the bound is checked before
        // the entry of peer 1 is read.
        seen.push_back({RMP_EVT_CONN_TEST, e->peer_end_ > 1 ? e->missed_[1] : 0, 0});
        return 0;
    });
    node_->reg_event_handler(RMP_EVT_PEER_TIMEOUT, [&](IRMP*, uint16_t, void* rec, uint32_t) {
        const auto* e = static_cast<rmp_peer_timeout_evt*>(rec);
        seen.push_back({RMP_EVT_PEER_TIMEOUT, e->peer_id_, e->cause_});
        // Captured by reference: the test changes the answer later without registering the handler
        // again.
        return refuse;
    });
    rmp_scripted_receiver r(1, addr_, 0);
    ASSERT_TRUE(r.ack(0, 1, k_all, k_all, k_all, k_joined));
    ASSERT_TRUE(until(r, [&] { return node_->is_my_receiver(1); }));
    // It keeps acknowledging, so it is never silent; it never answers a connection test.
    int n = 0;
    // Sends an ACK in one of 20 checks while it waits for done. Without these the member would be
    // removed for silence, and the connection test would not be what is measured.
    auto acking = [&](const std::function<bool()>& done) {
        return until(
            r,
            [&] {
                if (++n % 20 == 0) {
                    r.ack(0, 1, k_all, k_all, k_all, k_joined);
                }
                return done();
            },
            10000);
    };
    ASSERT_TRUE(
        acking([&] { return log_capture().contains("topic[0] member[1] recver_time_out_evt_handler return error"); }));
    EXPECT_TRUE(node_->is_my_receiver(1));
    // Event 9 with the missed count past the limit comes before event 4 with cause 1.
    auto first4 = std::find_if(seen.begin(), seen.end(),
                               [](const std::array<uint64_t, 3>& e) { return e[0] == RMP_EVT_PEER_TIMEOUT; });
    ASSERT_NE(first4, seen.end());
    EXPECT_EQ((*first4)[1], 1u);
    EXPECT_EQ((*first4)[2], 1u);
    // There has to be an event before this one, since the next lines step back by one.
    ASSERT_NE(first4, seen.begin());
    EXPECT_EQ((*(first4 - 1))[0], RMP_EVT_CONN_TEST);
    EXPECT_GT((*(first4 - 1))[1], 3u);
    // From here the handler agrees, so the next time-out raised by the connection tests removes
    // the member.
    refuse = 0;
    ASSERT_TRUE(acking([&] { return !node_->is_my_receiver(1); }));
    EXPECT_TRUE(log_capture().contains("topic[0] member[1] removed due to timeout"));
    EXPECT_FALSE(log_capture().contains("peer=1,timeout in KICK_CUSTOM mode"));
}

TEST_F(rxp_node_fx, AStrayDestinationIsDroppedOnceSilent) {
    rmp_configure cfg;
    cfg.peer_timeout_us_ = 200000;
    open_sender(cfg);
    results_[RMP_EVT_USER_DATA] = 1; // never a member
    rmp_scripted_receiver r(1, addr_, 0);
    ASSERT_TRUE(r.identity_ack(0, 0));
    // The receiver has spoken, so it is a destination, although the refusal keeps it from becoming
    // a member.
    ASSERT_TRUE(until(r, [&] { return node_->get_dest_count() == 1; }));
    ASSERT_TRUE(until(
        r, [&] { return node_->get_dest_count() == 0; }, 10000));
    EXPECT_TRUE(log_capture().contains("rup remove recver: addr="));
    // What was already on its way is read and thrown away first. Anything received after the 600
    // turns would then have been sent to a destination that is gone.
    r.poll(50);
    r.clear();
    turn(600);
    r.poll(50);
    EXPECT_TRUE(r.got(0).empty()) << r.got(0).size();
}

TEST_F(rxp_node_fx, NoMembersReleasesWhatIsWrittenAndSendsNoData) {
    open_sender();
    rmp_scripted_receiver r(1, addr_, 0);
    write(10);
    // The scripted receiver has not spoken, so there is nobody to send to. The ten messages still
    // count as sent and are released, or the writer would in time find the ring full.
    EXPECT_TRUE(node_->handle_new_package(~0ULL));
    EXPECT_EQ(reader_->get_reader_seq(), 10u);
    EXPECT_EQ(node_->send_seq(), 10u);
}

TEST_F(rxp_node_fx, AShortRunBeforeTheRingEndIsSentDespiteTheBatchMinimum) {
    rmp_configure cfg;
    // The minimum of 4 applies from rate 0 upwards, so low traffic does not lower it.
    cfg.rate_table_ = {{0, 4}}; // batches of at least 4 at any rate
    open_sender(cfg);
    rmp_scripted_receiver r(1, addr_, 0);
    ASSERT_TRUE(r.ack(0, 1, k_all, k_all, k_all, 0));
    ASSERT_TRUE(until(r, [&] { return node_->is_member_connected(1); }));
    auto sent_to = [&](uint64_t end) {
        return until(r, [&] {
            // The fixture registers no wake-up for the output, so the predicate itself drives the
            // sending, once per turn.
            node_->handle_new_package(k_all);
            return node_->send_seq() == end;
        });
    };
    write(1022);
    ASSERT_TRUE(sent_to(1022));
    // Acknowledges everything so far and opens the window up to 1048576. After this neither the
    // window nor the ring can be what holds back the next messages.
    ASSERT_TRUE(r.ack(0, 1, 1022, 1u << 20, k_all, k_joined));
    ASSERT_TRUE(until(r, [&] { return reader_->get_reader_seq() == 1022; }));
    // Two blocks before the ring's end, two after it.
    write(4);
    ASSERT_TRUE(sent_to(1026)) << node_->send_seq();
    r.poll(50);
    std::vector<uint64_t> firsts;
    for (const auto& d : r.of_type(0, 1)) {
        rmp_frames::odata f;
        // The filter drops the datagrams of the first 1022 messages. What is left must be two
        // datagrams, cut exactly at the end of the ring.
        if (rmp_frames::decode(d.b, f) && f.seq >= 1022) {
            firsts.push_back(f.seq);
        }
    }
    EXPECT_EQ(firsts, (std::vector<uint64_t>{1022, 1024}));
}

TEST_F(rxp_node_fx, ASmallBatchWaitsItsIntervalAndTheTickWakesTheOutput) {
    rmp_configure cfg;
    cfg.rate_table_ = {{0, 4}};
    cfg.min_send_interval_us_ = 200000;
    open_sender(cfg);
    rmp_scripted_receiver r(1, addr_, 0);
    ASSERT_TRUE(r.ack(0, 1, k_all, k_all, k_all, 0));
    ASSERT_TRUE(until(r, [&] { return node_->is_member_connected(1); }));
    // The output's wake-up, as the channel registers it; it never wakes itself.
    int passes = 0;
    bool waited = false;
    auto evt = std::make_shared<ntf_event>();
    evt->set_ntf_cb([&](unsigned long) {
        ++passes;
        // True when a pass left something unsent because the batch is still too small or too
        // early, and not because there was nothing to do.
        waited = !node_->handle_new_package(k_all) && node_->send_waiting();
        return 0;
    });
    ASSERT_EQ(evt->open(ee_, true), E_OK);
    ASSERT_TRUE(reader_->add_event(evt));
    write(31, true);
    ASSERT_TRUE(until(r, [&] { return node_->send_seq() == 31; }));
    const auto t0 = std::chrono::steady_clock::now();
    // Two messages are below the minimum of 4, so they have to wait out the 200 ms interval.
    write(2, true);
    ASSERT_TRUE(until(r, [&] { return waited; }));
    // Counting starts again once the wait has begun, so the passes that led up to it are left out.
    passes = 0;
    ASSERT_TRUE(until(
        r, [&] { return node_->send_seq() == 33; }, 5000));
    const auto waited_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    // t0 is read shortly after the earlier batch went out, so the measured wait may be a little
    // under 200 ms; 10 ms are allowed for that.
    EXPECT_GE(waited_us, 190000);
    // Woken by the node's ticks (100 us), not again and again at once.
    EXPECT_LE(passes, waited_us / 50);
    // The callback refers to locals of this test, so the event leaves the reader and is closed
    // before they go out of scope.
    reader_->remove_event(evt);
    evt->close();
}

TEST_F(rxp_node_fx, OutOfBandAndMockRefusalsAndTopicId) {
    open_sender();
    std::vector<uint8_t> big(3000, 1);
    // 2032 bytes plus the 16-byte head make 2048, the largest block accepted; one more byte is
    // refused.
    EXPECT_EQ(node_->send_oob_data(0, big.data(), 2032), E_OK);
    EXPECT_EQ(node_->send_oob_data(0, big.data(), 2033), E_DATA_TOO_LONG);
    // Adding 16 to this length gives 8 in 32 bits, and the all-ones length below wraps to 15 in 64
    // bits. Both must be refused before data is copied, since the buffer holds just 3000 bytes.
    EXPECT_EQ(node_->send_oob_data(0, big.data(), (1ULL << 32) - 8), E_DATA_TOO_LONG);
    EXPECT_EQ(node_->send_oob_data(0, big.data(), ~0ULL), E_DATA_TOO_LONG);
    // Mock data needs mock mode. The same call succeeds once the mode is on.
    EXPECT_EQ(node_->set_mock_data(big.data(), 10), E_WRONG_STATE);
    EXPECT_EQ(node_->set_mock_mode(true), E_OK);
    EXPECT_EQ(node_->set_mock_data(big.data(), 10), E_OK);
    EXPECT_EQ(node_->set_mock_data(big.data(), 2049), E_DATA_TOO_LONG);
    EXPECT_EQ(node_->set_topic_id(4), E_ALREADY_PRESENT);
}

TEST_F(rxp_node_fx, FreshSenderDump) {
    open_sender();
    const std::string d = node_->dump();
    // rfind with position 0 tests whether the text starts this way. The prefix ends before the
    // value of conn_test_seq, which is therefore left open.
    EXPECT_EQ(d.rfind("with_cnt2:0,ack_count:0,nak_count:0,lost_seq_count:0,passby_send_cnt:0,conn_test_seq:", 0), 0u)
        << d;
    // The free limit is printed as all ones in decimal, because no receiver has announced one yet.
    EXPECT_NE(d.find(",ack_seq:0,all_ack:0,gating:0,free_seq:18446744073709551615,"), std::string::npos) << d;
    EXPECT_NE(d.find(",rm_info:[def=0,mul=0,ext=0],node_id:0,tx_topic_id:0,mock_mode:0"), std::string::npos) << d;
}

TEST_F(rxp_node_fx, NakCountsEachLostSequenceOnce) {
    open_sender();
    rmp_scripted_receiver r(1, addr_, 0);
    ASSERT_TRUE(r.ack(0, 1, k_all, k_all, k_all, 0));
    ASSERT_TRUE(until(r, [&] { return node_->is_my_receiver(1); }));
    // The end of a range is not part of it: 0 to 5 means sequences 0 to 4, five lost ones.
    ASSERT_TRUE(r.nak(0, 1, {{0, 5}}));
    ASSERT_TRUE(until(r, [&] { return node_->get_nak_count() == 1; }));
    EXPECT_EQ(node_->get_lost_seq_count(), 5u);
    // The first range is a repeat and the second overlaps it in 3 and 4. Sequences 5, 6 and 7 are
    // new, which makes 8, while the NAK itself counts as one more datagram.
    ASSERT_TRUE(r.nak(0, 1, {{0, 5}, {3, 8}}));
    ASSERT_TRUE(until(r, [&] { return node_->get_nak_count() == 2; }));
    EXPECT_EQ(node_->get_lost_seq_count(), 8u);
}

// A real rup connector on the fixture's engine: its own ring, what it delivers out of band.
struct oob_connector {
    std::unique_ptr<rxp_node> node{new rxp_node(nullptr)};
    std::shared_ptr<itc_mgr> mgr;
    std::vector<std::pair<std::vector<uint8_t>, uint64_t>> got; // data, sender key
    // How many incoming packages are still to be dropped; the handler counts it down.
    int drop_next = 0;

    bool open(const std::shared_ptr<events_engine>& ee, const sockaddr_in& to) {
        rmp_configure cfg;
        cfg.peer_timeout_us_ = 600000000;
        // Accepts ordinary data by returning its full length and stores nothing, since just the
        // out-of-band data matters here. The handlers are set before open and capture this, so the
        // object must stay where it is.
        node->set_data_output([](uint8_t*, uint32_t length, const void*) { return length; });
        node->reg_oob_data_handler([this](const uint8_t* d, uint32_t len, uint32_t, uint64_t key) {
            got.emplace_back(std::vector<uint8_t>(d, d + len), key);
            return len;
        });
        node->reg_event_handler(RMP_DEBUG_DROP_PACKAGE,
                                [this](IRMP*, uint16_t, void*, uint32_t) { return drop_next > 0 ? drop_next-- : 0; });
        auto ring = std::make_shared<itc_channel>();
        if (node->open(ee, 3, 2, "127.0.0.1:" + std::to_string(ntohs(to.sin_port)), 1024, &cfg) != E_OK ||
            ring->writer_open(1024, 256, false, 64) != E_OK) {
            return false;
        }
        mgr = std::make_shared<itc_mgr>(ring);
        return node->init_send_wnd(mgr, mgr->add_reader(0, "send", false)) == E_OK;
    }
    // Null until the topic knows exactly one sender. The pointer leads into the topic's own table,
    // so callers ask for it again each time and do not keep it.
    const rmp_rx_topic::sender_info* sender() const {
        const rmp_rx_topic* t = node->get_topic(0);
        return t != nullptr && t->senders().size() == 1 ? &t->senders().begin()->second : nullptr;
    }
};

TEST_F(rxp_node_fx, OutOfBandDataReachesItsPeerAndIsResentOnce) {
    rmp_configure cfg;
    cfg.peer_timeout_us_ = 600000000;
    open_sender(cfg);
    oob_connector c[2];
    for (auto& k : c) {
        ASSERT_TRUE(k.open(ee_, addr_));
    }
    // It sends nothing; it is there because until needs a receiver to poll.
    rmp_scripted_receiver idle(1, addr_, 0);
    auto ready = [&] {
        // Both sides have to be ready: the sender sees two connected members, and both connectors
        // have learnt the peer id by which they are addressed.
        return node_->get_connected_member_count() == 2 && c[0].sender() && c[1].sender() &&
               c[0].sender()->peer_id_ != 0 && c[1].sender()->peer_id_ != 0;
    };
    ASSERT_TRUE(until(idle, ready)) << node_->dump();
    auto got_all = [&](size_t a, size_t b) {
        return until(idle, [&] { return c[0].got.size() >= a && c[1].got.size() >= b; });
    };
    const uint8_t one[] = {1, 2, 3};
    ASSERT_EQ(node_->send_oob_data(c[1].sender()->peer_id_, one, sizeof(one)), E_OK);
    ASSERT_TRUE(got_all(0, 1));
    // Further turns give a message wrongly sent to the first connector time to arrive.
    turn(50);
    EXPECT_TRUE(c[0].got.empty());
    EXPECT_EQ(c[1].got[0].first, std::vector<uint8_t>(one, one + 3));
    // The key handed to the handler is the connector's own uuid for this sender.
    EXPECT_EQ(c[1].got[0].second, c[1].sender()->local_uuid_);
    // Peer 0 reaches both; the first copy to c[0] is lost and sent again, and still delivered once.
    c[0].drop_next = 1;
    const uint8_t all[] = {9};
    ASSERT_EQ(node_->send_oob_data(0, all, sizeof(all)), E_OK);
    ASSERT_TRUE(got_all(1, 2));
    // Both copies have arrived by now. Another 300 ms let a second resend come in, which would
    // raise one of the counts below.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    until(idle, [&] { return std::chrono::steady_clock::now() > end; });
    ASSERT_EQ(c[0].got.size(), 1u);
    ASSERT_EQ(c[1].got.size(), 2u);
    EXPECT_EQ(c[0].got[0].first, std::vector<uint8_t>({9}));
    EXPECT_EQ(c[1].got[1].first, std::vector<uint8_t>({9}));
    // Shows that the drop really took place, so the delivery to the first connector came from the
    // resend.
    EXPECT_EQ(c[0].drop_next, 0);
    // The connectors live on the fixture's engine but are locals of this test. They have to be
    // closed, given turns and unloaded here, before they go out of scope.
    for (auto& k : c) {
        k.node->close();
    }
    turn(20);
    for (auto& k : c) {
        k.node->sync_unload();
        k.mgr->remove_all_readers();
    }
}

TEST(RxpNodeOpen, Refusals) {
    auto ee = std::make_shared<events_engine>();
    ASSERT_EQ(ee->open(64), E_OK);
    struct open_case {
        const char* what;
        uint32_t proto, conn;
        const char* addr;
        bool manager;
    };
    // proto 3 is rup and 4 is rmp; conn 1 listens and 2 connects. For rmp the listener is refused
    // with one address and the connector with two. The first row holds nothing but separators.
    const open_case cases[] = {
        {"no address", 3, 1, " ; ", false},
        {"manager_ee on a receiver", 3, 2, "127.0.0.1:1", true},
        {"rmp listener of one part", 4, 1, "239.1.1.1:1", false},
        {"rmp connector of two parts", 4, 2, "239.1.1.1:1,127.0.0.1:2", false},
        {"rup listener without a port", 3, 1, "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        rxp_node n(nullptr);
        rmp_configure cfg;
        if (c.manager) {
            cfg.manager_ee = ee;
        }
        EXPECT_EQ(n.open(ee, c.proto, c.conn, c.addr, 1024, &cfg), E_BAD_ARG) << c.what;
        // A node whose open was refused is still closed and unloaded like one that was opened.
        n.close();
        n.sync_unload();
    }
    EXPECT_TRUE(log_capture().contains("config manager_ee in recver side not allowed"));
    ee->close();
    ee->check_once(0);
    ee->sync_unload();
}

} // namespace
