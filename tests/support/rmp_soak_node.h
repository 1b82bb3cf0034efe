/*
 * Feeds the datagrams and timer ticks given to the node into one receiver topic, and passes
 * messages that arrive at on_data to a callable the owner sets. The class is node and receiver
 * face in one object, so node() returns the object itself. Events are tallied on their way to the
 * base class. Set deliver before messages can arrive, as calling an empty std::function throws.
 */
#pragma once
// The soak's receiving node: the library's receiver topic on a node of the
// soak's own, which answers each sender from a socket of its own (the reliable
// multicast receiver's way) and counts the events a drill looks at.

#include <functional>
#include <memory>
#include <vector>

#include "event_engine/events_engine.h"
#include "rmp/rmp_events.h"
#include "rmp/rmp_node.h"
#include "rmp/rmp_rx_topic.h"
#include "rmp/rxp_recver_face.h"
#include "rmp_soak.h"

namespace korva_test {

uint64_t monotonic_ns();

class soak_recv_node : public nm_tarn_api::rmp_node, public nm_tarn_api::rxp_recver_face {
public:
    soak_recv_node() : nm_tarn_api::rmp_node(nullptr) {}
    std::unique_ptr<nm_tarn_api::rmp_rx_topic> topic;
    std::function<uint32_t(uint8_t*, uint32_t, const nm_tarn_api::rmp_recv_ctx&)> deliver;

    void on_new_loop() override {}
    uint32_t on_recvdata(uint8_t* data, uint32_t length, const sockaddr_in* from, int fd) override {
        // Without a topic the datagram is dropped and its full length returned.
        return topic ? topic->on_recvdata(data, length, from, fd) : length;
    }
    void on_timer() override {
        if (topic) {
            topic->handle_timer(clock_us_);
        }
    }
    uint64_t now_us() const override { return clock_us_; }
    const nm_tarn_api::rmp_configure& config() const override { return cfg_; }
    const std::shared_ptr<nm_tarn_api::events_engine>& engine() const override { return ee_; }
    int raise_event(uint16_t event, void* record, uint32_t length) override {
        // The event is tested before the cast, since it decides which type record points to.
        // Timeouts with one_sender_ set are not counted.
        if (event == nm_tarn_api::RMP_EVT_SENDER_TIMEOUT &&
            !static_cast<nm_tarn_api::rmp_sender_timeout_evt*>(record)->one_sender_) {
            const uint64_t now = monotonic_ns();
            // The old value is compared, so only the first timeout sets the time.
            if (sender_timeouts++ == 0) {
                first_sender_timeout_ns = now;
            }
            // The list stops growing at the cap while sender_timeouts counts on, so the two can
            // differ.
            if (sender_timeout_ns.size() < soak_detail::k_timeouts_kept) {
                sender_timeout_ns.push_back(now);
            }
        } else if (event == nm_tarn_api::RMP_EVT_CONNECT_STATUS &&
                   static_cast<nm_tarn_api::rmp_member_evt*>(record)->connected_ == 0) {
            ++disconnects;
        }
        return nm_tarn_api::rmp_node::raise_event(event, record, length);
    }
    uint64_t sender_timeouts = 0, first_sender_timeout_ns = 0, disconnects = 0;
    std::vector<uint64_t> sender_timeout_ns;
    uint32_t on_data(uint8_t* msg, uint32_t total_len, const nm_tarn_api::rmp_recv_ctx& ctx) override {
        return deliver(msg, total_len, ctx);
    }
    uint32_t on_oob_data(const uint8_t*, uint32_t len, uint32_t, uint64_t) override { return len; }
    const uint8_t* user_data(uint64_t& len) const override {
        len = 0;
        return nullptr;
    }
    uint32_t proto() const override { return k_proto_rmp; }
    nm_tarn_api::rmp_node* node() override { return this; }
};

} // namespace korva_test
