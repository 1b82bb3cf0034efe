#pragma once
// Transports, roles, states and the option record of a socket channel.
// Plain values: any thread.

#include <cstdint>

namespace nm_tarn_api {

class csp_channel;

enum proto_type : uint32_t {
    tcp = 1,
    udp = 2,
    rup = 3, // reliable unicast over UDP
    rmp = 4, // reliable multicast over UDP
    ump = 5, // plain UDP multicast
};

// Scoped, so that the role listener never hides csp_options::listener.
enum class conn_type : uint32_t {
    listener = 1,
    connector = 2,
    shared_listener = 10,
};

enum csp_state : uint8_t {
    CSP_STATE_OPENING = 0,
    CSP_STATE_CONNECTED = 1,
    CSP_STATE_CLOSING = 2,
    CSP_STATE_CLOSED = 3,
};

struct csp_options {
    uint16_t send_visit_min = 4;     // least output-channel visits per send pass
    uint32_t send_iov_max = 8;       // most ring blocks per sendmsg
    int32_t recv_pkg_max = -1;       // packages per input call, -1 = no limit
    uint32_t send_pps = 0xFFFFFFFFu; // multicast sender pacing
    uint32_t multicast_ttl = 64;
    uint32_t send_buf_size = 67108864;
    uint8_t loop_back = 1;
    csp_channel* listener = nullptr; // shared listener an acceptor registers with
};

} // namespace nm_tarn_api
