#pragma once
// What the sender's parts (member table, send window, repairers) ask of their
// node. The node implements it; tests drive the parts through a fake.

#include <netinet/in.h>
#include <sys/uio.h>

#include <cstdint>

#include "rmp/rmp_wire.h"

namespace nm_tarn_api {

class rmp_configure;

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
};

} // namespace nm_tarn_api
