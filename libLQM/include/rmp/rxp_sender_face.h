#pragma once
// What the sender's parts (member table, send window, repairers) ask of their
// node. The node implements it; tests drive the parts through a fake.

#include <cstdint>
#include <memory>
#include <vector>

#include "common/sys_posix.h"
#include "rmp/rmp_wire.h"

namespace nm_tarn_api {

class flow_controller;
class rmp_configure;
class rxp_send_channel;

class rxp_sender_face {
public:
    virtual ~rxp_sender_face() = default;

    // The node clock, microseconds.
    virtual uint64_t now_us() const = 0;
    virtual const rmp_configure& config() const = 0;
    virtual uint32_t topic_id() const = 0;
    // The main send window's position: the next sequence to send.
    virtual uint64_t send_seq() const = 0;
    // The writer index the sending step last saw.
    virtual uint64_t max_can_send() const = 0;
    virtual uint64_t conn_test_seq() const = 0;
    virtual bool is_empty_delete() const = 0;

    // The ring may be released up to seq.
    virtual void on_gating(uint64_t seq) = 0;
    virtual void send_heart_beat(uint64_t t) = 0;
    // Sender identity and heartbeat at the next timer turn.
    virtual void request_identity() = 0;
    // True when an extra repairer serves (or can be made for) the address.
    virtual bool get_repairer(const sockaddr_in* addr) = 0;
    virtual void update_send_wnd_sync_seq(uint64_t seq) = 0;
    virtual void on_ack_changed(member_t peer, uint64_t seq, bool oob) = 0;
    virtual void on_connect_status_changed(member_t peer, bool connected, bool oob, const sockaddr_in* addr) = 0;
    virtual void on_conn_test(const uint64_t* counts, uint32_t n) = 0;

    // For the repairers, which may run on other threads: the node answers
    // from its member table, serialised with the table's updates.
    virtual rmp_member_status member_set() const = 0;
    virtual uint64_t gating_seq() const = 0;
    virtual uint64_t all_member_min_ack() const = 0;
    virtual uint64_t oob_ack_seq() const = 0;
    virtual uint64_t member_ack_seq(member_t peer) const = 0;
    virtual const std::vector<std::shared_ptr<rxp_send_channel>>& send_channels() const = 0;
    virtual int raise_event(uint16_t event, void* record, uint32_t length) = 0;

    // For the repair manager.
    virtual uint32_t member_count() const = 0;
    virtual uint32_t member_flow_size(member_t peer) const = 0;
    virtual uint32_t slow_recver_count(uint64_t seq) const = 0;
    virtual flow_controller& send_flow() = 0;
    // The sender of a reliable multicast topic; a reliable unicast listener.
    virtual bool is_multicast_sender() const = 0;
    virtual bool is_rup_listener() const = 0;
};

} // namespace nm_tarn_api
