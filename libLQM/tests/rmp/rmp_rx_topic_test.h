/*
 * Runs a receiver topic against scripted datagrams, with a fake node in place of the real one. The
 * fake node answers the topic's questions about clock, configuration, engine and user data, and
 * records the events, messages and out-of-band blocks the topic hands up. The fixture owns that
 * node, the topic and one loopback socket, and passes the socket along with each datagram it feeds
 * in. A test calls make first, then handshake or join, then feeds data; the engine and the clock
 * stand still until the test moves them.
 */
#pragma once
// A receiver topic driven by a fake node: datagrams from memory with the scripted
// sender's real address, answers through a real receiving socket on 127.0.0.1,
// and a clock the test sets.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "event_engine/events_engine.h"
#include "log_capture.h"
#include "rmp/rmp_configure.h"
#include "rmp/rmp_events.h"
#include "rmp/rmp_rx_topic.h"
#include "rmp_frames.h"
#include "rmp_scripted_sender.h"
#include "sock_test_util.h"

namespace rx_test {

using namespace nm_tarn_api;
using korva_test::log_capture;
using korva_test::rmp_scripted_sender;
using bytes = rmp_frames::bytes;

constexpr uint32_t k_topic = 7;
constexpr uint64_t k_from_ack = ~0ULL;

// A flat copy of an event, taken while the topic is still inside raise_event. The meaning of a, b
// and key depends on id: a connect status puts the peer id in a, mock data puts its length in a
// and its topic in b.
struct event_rec {
    uint16_t id = 0;
    uint8_t connected = 0;
    uint64_t a = 0, b = 0; // 2: oob, seq; 13: sync, max_ack; 14: join seq; 15: flag
    uint64_t key = 0;
    std::string addr;
};

struct delivered_msg {
    uint64_t seq;
    uint32_t topic;
    bytes msg;
};

class fake_node : public rxp_recver_face {
public:
    // Microseconds. It starts at 10 s, not zero, so a test can subtract shorter intervals from it
    // without going below zero.
    uint64_t now = 10000000;
    rmp_configure cfg;
    std::shared_ptr<events_engine> ee;
    std::vector<event_rec> events;
    // Called after the event has been stored, so the callback already finds it in events. Its
    // result becomes the answer to the topic; without a callback the answer is 0.
    std::function<int(uint16_t, void*)> on_event;
    // Stands in for the application. A result other than the message length goes straight back to
    // the topic, and that message is neither counted nor stored; when the length comes back,
    // recording goes on as if no callback were set.
    std::function<uint32_t(uint8_t*, uint32_t, const rmp_recv_ctx&)> data_fn;
    std::function<uint32_t(const uint8_t*, uint32_t)> oob_fn;
    std::vector<delivered_msg> delivered;
    uint64_t delivered_count = 0;
    bool keep_messages = true;
    std::vector<std::pair<bytes, uint64_t>> oob_delivered;
    bytes user{'u', 's', 'r'};
    uint32_t proto_ = 3;

    uint64_t now_us() const override { return now; }
    const rmp_configure& config() const override { return cfg; }
    const std::shared_ptr<events_engine>& engine() const override { return ee; }
    int raise_event(uint16_t id, void* rec, uint32_t) override {
        event_rec r;
        r.id = id;
        switch (id) {
            case RMP_EVT_CONNECT_STATUS: {
                auto* e = static_cast<rmp_member_evt*>(rec);
                r.connected = e->connected_;
                r.addr = e->addr_;
                r.a = e->peer_id_;
                break;
            }
            case RMP_EVT_DATA_SYNCED: {
                auto* e = static_cast<rmp_data_synced_evt*>(rec);
                r.a = e->oob_ ? 1 : 0;
                r.b = e->seq_;
                r.key = e->sender_key_;
                break;
            }
            case RMP_EVT_MOCK_DATA: {
                auto* e = static_cast<rmp_mock_data_evt*>(rec);
                r.a = e->len_;
                r.b = e->topic_id_;
                break;
            }
            // This id arrives with a refused-join record, and key holds the topic id here, not a
            // sender key as it does for a synced event.
            case RMP_EVT_HEART_BEAT: {
                auto* e = static_cast<rmp_join_refused_evt*>(rec);
                r.a = e->sync_seq_;
                r.b = e->max_ack_seq_;
                r.key = e->topic_id_;
                break;
            }
            case RMP_EVT_JOIN: {
                auto* e = static_cast<rmp_join_seq_evt*>(rec);
                r.a = e->join_seq_;
                r.b = e->user_data_len_;
                r.addr = e->addr_;
                break;
            }
            case RMP_EVT_SENDER_TIMEOUT: {
                auto* e = static_cast<rmp_sender_timeout_evt*>(rec);
                r.a = e->one_sender_ ? 1 : 0;
                r.addr = e->addr_;
                break;
            }
            default:
                break;
        }
        events.push_back(r);
        return on_event ? on_event(id, rec) : 0;
    }
    uint32_t on_data(uint8_t* msg, uint32_t len, const rmp_recv_ctx& ctx) override {
        if (data_fn) {
            const uint32_t r = data_fn(msg, len, ctx);
            if (r != len) {
                return r;
            }
        }
        ++delivered_count;
        if (keep_messages) {
            delivered.push_back({ctx.seq_, ctx.topic_id_, bytes(msg, msg + len)});
        }
        return len;
    }
    uint32_t on_oob_data(const uint8_t* data, uint32_t len, uint32_t, uint64_t source) override {
        // A refusal is reported as 0 whatever the callback returned, unlike on_data, which passes
        // the callback's own number on.
        if (oob_fn && oob_fn(data, len) != len) {
            return 0;
        }
        oob_delivered.push_back({bytes(data, data + len), source});
        return len;
    }
    const uint8_t* user_data(uint64_t& len) const override {
        len = user.size();
        return user.data();
    }
    uint32_t proto() const override { return proto_; }
    rmp_node* node() override { return nullptr; }

    size_t count(uint16_t id) const {
        size_t n = 0;
        for (const auto& e : events) {
            n += e.id == id ? 1 : 0;
        }
        return n;
    }
    std::vector<event_rec> of(uint16_t id) const {
        std::vector<event_rec> out;
        for (const auto& e : events) {
            if (e.id == id) {
                out.push_back(e);
            }
        }
        return out;
    }
};

class topic_fixture : public ::testing::Test {
protected:
    fake_node node;
    std::unique_ptr<rmp_rx_topic> topic;
    int sock = -1;
    uint16_t sock_port = 0;
    static constexpr uint8_t p = 5;

    void SetUp() override {
        node.ee = std::make_shared<events_engine>();
        ASSERT_EQ(node.ee->open(10), E_OK);
        nm_tarn_api::init_sock_service();
        sock = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in a is still zero, so the system picks a free one. getsockname then reads it
        // back, and key() depends on that value.
        ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        socklen_t n = sizeof(a);
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &n);
        sock_port = ntohs(a.sin_port);
        log_capture().clear();
    }
    // The topic goes first, while its engine can still run: close, a few turns for whatever close
    // left queued, then sync_unload. The engine is shut down after that, and the socket last. A
    // test that made no topic skips the first part.
    void TearDown() override {
        if (topic) {
            topic->close();
            turn();
            topic->sync_unload();
            topic.reset();
        }
        node.ee->close();
        node.ee->check_once(0);
        node.ee->sync_unload();
        korva_test::close_fd(sock);
    }
    void make(uint64_t start, uint32_t cache = 1024) {
        topic.reset(new rmp_rx_topic(node));
        ASSERT_EQ(topic->init(node.ee, 0, k_topic, start, cache, false, false), E_OK);
        turn();
    }
    // The key under which an identity datagram lists this receiver. It is built from the socket's
    // own address, so an entry with this key is the one that gives the topic its peer id.
    uint64_t key() const { return rmp_frames::address_key("127.0.0.1", sock_port); }
    void feed(const rmp_scripted_sender& s, const bytes& b) {
        topic->on_recvdata(b.data(), static_cast<uint32_t>(b.size()), &s.addr(), sock);
    }
    void turn(int n = 3) {
        for (int i = 0; i < n; ++i) {
            node.ee->check_once(0);
        }
    }
    void timer(uint64_t advance_us) {
        node.now += advance_us;
        topic->handle_timer(node.now);
    }
    // Identity without, then with this receiver's key: the sender has given it peer id p.
    void handshake(rmp_scripted_sender& s, uint8_t id = p) {
        feed(s, s.identity({}));
        feed(s, s.identity({{key(), id}}));
    }
    // The handshake, then a heartbeat that lets the topic join at start.
    void join(rmp_scripted_sender& s, uint64_t start, uint8_t id = p) {
        handshake(s, id);
        // A topic that reports itself paused is given its position here, before the heartbeat; one
        // that already has a start from make is left alone.
        if (topic->is_paused()) {
            topic->set_recver_ack_seq(start);
        }
        // The same bitmap serves as member and connection status, and both sequence numbers equal
        // start, so the heartbeat announces nothing beyond the joining point.
        const auto m = rmp_scripted_sender::members({id});
        feed(s, s.heart_beat(m, m, start, start));
        ASSERT_TRUE(topic->is_connected());
    }
    // A datagram that does not decode fails the test but does not stop it; the caller then gets
    // whatever the frame holds at that point.
    static rmp_frames::ack ack_of(const rmp_scripted_sender::answer& a) {
        rmp_frames::ack f;
        EXPECT_TRUE(rmp_frames::decode(a.b, f));
        return f;
    }
    static rmp_frames::nak nak_of(const rmp_scripted_sender::answer& a) {
        rmp_frames::nak f;
        EXPECT_TRUE(rmp_frames::decode(a.b, f));
        return f;
    }
};

// True when at least n answers have this type, so extra ones do not matter.
inline bool has_type(const std::vector<rmp_scripted_sender::answer>& v, uint8_t type, size_t n = 1) {
    size_t k = 0;
    for (const auto& a : v) {
        k += a.type() == type ? 1 : 0;
    }
    return k >= n;
}

} // namespace rx_test
