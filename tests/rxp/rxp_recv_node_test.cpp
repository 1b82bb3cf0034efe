// A receiving node (an rmp connector, inside a private network namespace) fed
// datagrams from memory that the scripted sender builds, with the scripted
// sender's real address as their source: the node's topic answers it through
// the node's own socket. The test thread turns the engine itself.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "event_engine/events_engine.h"
#include "log_capture.h"
#include "netns_fixture.h"
#include "rmp/rmp_configure.h"
#include "rmp/rmp_events.h"
#include "rmp/rmp_rx_topic.h"
#include "rmp/rxp_dual_channel.h"
#include "rmp/rxp_node.h"
#include "rmp_frames.h"
#include "rmp_scripted_sender.h"

namespace {

using namespace nm_tarn_api;
using korva_test::log_capture;
using korva_test::netns_checks;
using korva_test::rmp_scripted_sender;
using bytes = rmp_frames::bytes;

constexpr uint8_t k_peer = 5;
constexpr int k_wait_ms = 10000;

// One receiving node on topic 0, its events, what it delivers, and a scripted sender.
struct recv_rig {
    std::shared_ptr<events_engine> ee = std::make_shared<events_engine>();
    rmp_scripted_sender tx{0};
    std::unique_ptr<rxp_node> node;
    std::vector<uint16_t> events;
    std::map<uint16_t, int> results;
    std::function<int(uint64_t)> drop; // event 100
    std::vector<uint64_t> delivered;   // the message sequences, in order
    std::vector<std::pair<bytes, uint64_t>> oob;
    uint64_t uuid = 0; // the topic's key, from its identity acknowledgement
    int fd = -1;

    std::string open(uint16_t group_port) {
        if (ee->open(64) != E_OK) {
            return "engine";
        }
        node.reset(new rxp_node(nullptr));
        for (uint16_t ev : {RMP_EVT_CONNECT_STATUS, RMP_EVT_MOCK_DATA, RMP_EVT_USER_DATA, RMP_EVT_JOIN}) {
            node->reg_event_handler(ev, [this](IRMP*, uint16_t e, void*, uint32_t) {
                events.push_back(e);
                auto it = results.find(e);
                return it != results.end() ? it->second : 0;
            });
        }
        node->reg_event_handler(RMP_DEBUG_DROP_PACKAGE, [this](IRMP*, uint16_t, void* rec, uint32_t) {
            return drop ? drop(*static_cast<uint64_t*>(rec)) : 0;
        });
        node->set_data_output([this](uint8_t*, uint32_t length, const void* peer) {
            delivered.push_back(static_cast<const rmp_recv_ctx*>(peer)->seq_);
            return length;
        });
        node->reg_oob_data_handler([this](const uint8_t* d, uint32_t len, uint32_t, uint64_t key) {
            oob.emplace_back(bytes(d, d + len), key);
            return len;
        });
        rmp_configure cfg;
        cfg.peer_timeout_us_ = 600000000; // the scripted sender is never timed out here
        cfg.sender_timeout_us_ = cfg.peer_timeout_us_;
        const std::string addr =
            "239.1.1.1:" + std::to_string(group_port) + ",127.0.0.1:" + std::to_string(tx.port()) + ",127.0.0.1";
        if (node->open(ee, 4, 2, addr, 1024, &cfg) != E_OK) {
            return "open " + addr;
        }
        fd = node->get_recv_channels().at(0)->get_sock_fd();
        turn(3);
        return "";
    }
    void close() {
        if (node) {
            node->close();
            turn(20);
            node->sync_unload();
            node.reset();
        }
        ee->close();
        ee->check_once(0);
        ee->sync_unload();
    }
    void turn(int n) {
        for (int i = 0; i < n; ++i) {
            ee->check_once(0);
        }
    }
    void feed(const bytes& b, const sockaddr_in* from = nullptr) {
        bytes copy = b; // the node may write into what it is handed
        node->on_recvdata(copy.data(), static_cast<uint32_t>(copy.size()), from ? from : &tx.addr(), fd);
        turn(1);
    }
    size_t count(uint16_t ev) const { return static_cast<size_t>(std::count(events.begin(), events.end(), ev)); }
    // Turns the engine and reads the sender's socket until an answer of the type has come.
    bool answered(uint8_t type) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_wait_ms);
        while (tx.of_type(type).empty()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            turn(1);
            tx.poll(1);
        }
        return true;
    }
    // Identity, peer id k_peer, join item at 0 and a heartbeat: the topic is connected.
    bool join(netns_checks& chk) {
        feed(tx.identity({}));
        chk.check(answered(8), "an identity acknowledgement");
        if (!tx.of_type(8).empty()) {
            rmp_frames::identity_ack a;
            chk.check(rmp_frames::decode(tx.of_type(8).back().b, a) && a.uuid != 0, "the topic's uuid");
            uuid = a.uuid;
        }
        feed(tx.identity({{uuid, k_peer}}));
        feed(tx.identity({}, {}, {{k_peer, 0}}));
        const auto m = rmp_scripted_sender::members({k_peer});
        feed(tx.heart_beat(m, m, 0, 0, 0, 0)); // out-of-band data from 0 too
        rmp_rx_topic* t = node->get_topic(0);
        return t != nullptr && t->is_connected();
    }
};

std::string dispatch_by_topic() {
    netns_checks chk;
    recv_rig r;
    chk.check(r.open(30101).empty(), "open");
    if (!r.node) {
        return chk.fails();
    }
    // Type 7 raises event 12; the topic answers whatever the handler returns.
    r.results[RMP_EVT_USER_DATA] = 1;
    chk.check(r.join(chk), "joined");
    chk.check(r.count(RMP_EVT_USER_DATA) == 3, "event 12 per identity: " + std::to_string(r.count(RMP_EVT_USER_DATA)));
    chk.check(r.count(RMP_EVT_CONNECT_STATUS) == 1, "event 1 on joining");
    const auto m = rmp_scripted_sender::members({k_peer});
    r.feed(r.tx.data(m, 0, {64, 80, 96}));
    chk.check(r.delivered == std::vector<uint64_t>({0, 1, 2}), "types 1 delivered");

    // Every type for topic 3 reaches no topic: nothing delivered, no event, no answer.
    rmp_scripted_sender other(3);
    r.tx.clear();
    const size_t events = r.events.size();
    r.feed(other.data(m, 3, {64}));
    r.feed(other.heart_beat(m, m, 0, 10));
    r.feed(other.mock(m, {1, 2, 3}));
    r.feed(other.conn_test(m, 9));
    r.turn(5);
    r.tx.poll(50);
    chk.check(r.delivered.size() == 3, "data of another topic ignored");
    chk.check(r.events.size() == events, "no event for another topic");
    chk.check(r.tx.of_type(10).empty(), "no connection-test answer for another topic");

    // Type 9 on our topic is answered; type 6 raises event 10.
    r.feed(r.tx.conn_test(m, 9));
    chk.check(r.answered(10), "connection test answered");
    if (!r.tx.of_type(10).empty()) {
        rmp_frames::conn_test_ack a;
        chk.check(rmp_frames::decode(r.tx.of_type(10).back().b, a) && a.test_seq == 9 && a.h.peer == (k_peer << 1),
                  "the answer carries the test's sequence and our peer id");
    }
    r.feed(r.tx.mock(m, {1, 2, 3}));
    chk.check(r.count(RMP_EVT_MOCK_DATA) == 1, "mock data raises event 10");

    // The drop filter drops what it names, with its DEBUG line; the repeat gets through.
    r.drop = [](uint64_t seq) { return seq == 3 ? 1 : 0; };
    r.feed(r.tx.data(m, 3, {64}));
    chk.check(log_capture().contains("topic[0] drop_pkg_seq=3\n"), "drop line");
    chk.check(r.delivered.size() == 3, "dropped data not delivered");
    r.drop = nullptr;
    r.feed(r.tx.data(m, 3, {64}));
    chk.check(r.delivered == std::vector<uint64_t>({0, 1, 2, 3}), "the repeat delivered");
    r.close();
    return chk.fails();
}

std::string misdirected_and_oob() {
    netns_checks chk;
    recv_rig r;
    chk.check(r.open(30111).empty(), "open");
    if (!r.node) {
        return chk.fails();
    }
    chk.check(r.join(chk), "joined");
    const std::string from = "from 127.0.0.1:" + std::to_string(r.tx.port()) + "\n";
    // Feedback meant for a sender.
    rmp_frames::ack a;
    a.h.peer = k_peer << 1;
    rmp_frames::nak n;
    n.h.peer = k_peer << 1;
    n.count = 1;
    n.ranges = {{0, 1}};
    rmp_frames::conn_test_ack t;
    t.h.peer = k_peer << 1;
    for (const bytes& b : {rmp_frames::encode(a), rmp_frames::encode(n), rmp_frames::encode(t)}) {
        log_capture().clear();
        r.feed(b);
        chk.check(log_capture().contains("topic[0] wrong ack or nak " + from),
                  "wrong ack or nak for type " + std::to_string(b[1]));
    }
    rmp_frames::identity_ack ia;
    ia.uuid = 77;
    r.feed(rmp_frames::encode(ia));
    chk.check(log_capture().contains("topic[0] wrong identity ack " + from), "wrong identity ack");
    r.feed({4, 5, 0, 0, 0, 0, 0, 0});
    chk.check(log_capture().contains("topic[0] unsupported package type=5 from=127.0.0.1:"), "type 5 at ERR");
    chk.check(r.delivered.empty(), "nothing delivered");

    // Out-of-band data: ours and everyone's are handed over with the topic's key, another peer's passes by.
    const auto m = rmp_scripted_sender::members({k_peer});
    r.feed(r.tx.oob(m, 0, {{k_peer, {1, 1}}, {k_peer + 1, {2, 2}}, {0, {3, 3}}}));
    r.turn(20);
    chk.check(r.oob.size() == 2, "two out-of-band messages for us: " + std::to_string(r.oob.size()));
    if (r.oob.size() == 2) {
        chk.check(r.oob[0].first == bytes({1, 1}) && r.oob[1].first == bytes({3, 3}), "in order, ours and all");
        const rmp_rx_topic* topic = r.node->get_topic(0);
        const uint64_t key = topic && !topic->senders().empty() ? topic->senders().begin()->second.local_uuid_ : 0;
        chk.check(key != 0 && r.oob[0].second == key && r.oob[1].second == key, "the topic's sender key");
    }
    // A repeat is delivered once.
    r.feed(r.tx.oob(m, 0, {{k_peer, {1, 1}}}));
    r.turn(20);
    chk.check(r.oob.size() == 2, "a repeated out-of-band message is not handed over again");
    r.close();
    return chk.fails();
}

TEST(RxpRecvNode, DatagramTypesGoToTheirTopicAndTheDropFilter) { KORVA_RUN_IN_NETNS(dispatch_by_topic); }

TEST(RxpRecvNode, MisdirectedFeedbackAndOutOfBandData) { KORVA_RUN_IN_NETNS(misdirected_and_oob); }

} // namespace
