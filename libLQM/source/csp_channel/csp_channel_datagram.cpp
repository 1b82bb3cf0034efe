// The datagram modes of the socket channel: udp, and ump's multicast
// receiver and sender.
#include <cstring>
#include <new>
#include <string>

#include "common/smart_utils.h"
#include "common/sys_posix.h"
#include "csp_channel/csp_channel.h"
#include "event_engine/completion_hooks.h"
#include "log/smart_log.h"
#include "rmp/flow_controller.h"
#include "rmp/rmp_address.h"
#include "utils/addr_utils.h"
#include "utils/sys_utils.h"

namespace nm_tarn_api {

namespace {

// An IPv4 text, or the any-address for an empty one; false for anything else.
bool ipv4_or_any(const std::string& text, in_addr& out) {
    if (text.empty()) {
        out.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return ::inet_pton(AF_INET, text.c_str(), &out) == 1;
}

} // namespace

// Last step shared by the udp and ump openings: records the descriptor with the events to watch,
// sets the handler and marks the channel connected. The handler is set before the release store,
// so a thread that sees CONNECTED through an acquire load also finds it.
error_code_t csp_channel::datagram_up(uint32_t evts) {
    const int fd = get_fd();
    fds_.emplace_back(fd, evts);
    evt_fn_ = &csp_channel::handle_normal_evt;
    if (!completion_hooks::add_to_iocp(fd, this)) {
        return E_SYS_CALL;
    }
    // on_connected(0) follows in on_started, on the engine thread.
    state_.store(CSP_STATE_CONNECTED, std::memory_order_release);
    return E_OK;
}

error_code_t csp_channel::open_udp() {
    const int fd = get_fd();
    // Both bind with the length of an IPv4 address: an IPv6 target fails here.
    if (conn_ == conn_type::listener) {
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&target_addr_), sizeof(sockaddr_in)) != 0) {
            return E_SYS_CALL;
        }
    } else if (conn_ == conn_type::connector) {
        // The connector does not call connect; it keeps the target as the peer address and binds
        // locally.
        peer_addr_ = target_addr_;
        peer_addr_len_ = get_socket_addr_len(&target_addr_);
        // Port 0 on the any-address lets the system choose a free local port.
        sockaddr_in any{};
        any.sin_family = AF_INET;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0) {
            return E_SYS_CALL;
        }
    } else {
        return E_BAD_ARG;
    }
    return datagram_up(NORMAL_EVTS);
}

error_code_t csp_channel::open_ump() {
    group_addr_ = sockaddr_in{};
    group_addr_.sin_family = AF_INET;
    // The port is already in network byte order, so it is copied without htons.
    group_addr_.sin_port = reinterpret_cast<const sockaddr_in*>(&target_addr_)->sin_port;
    group_addr_.sin_addr.s_addr = ip_pton(addr_text_.c_str());
    // The connector role receives from the group and the listener role sends to it.
    if (conn_ == conn_type::connector) {
        return open_ump_client();
    }
    if (conn_ == conn_type::listener) {
        return open_ump_server();
    }
    return E_BAD_ARG;
}

// Joins the group as a receiver. The second address field names the interface and the third a
// single source to accept; an empty interface leaves the choice to the system.
error_code_t csp_channel::open_ump_client() {
    const int fd = get_fd();
    in_addr iface{};
    in_addr source{};
    if (!ipv4_or_any(ump_second_, iface) || !ipv4_or_any(ump_third_, source)) {
        return E_BAD_ARG;
    }
    mreq_ = ip_mreq{};
    mreq_.imr_multiaddr = group_addr_.sin_addr;
    mreq_.imr_interface = iface;
    // Both requests are kept as members because drop_membership must leave with the same values
    // that were used to join.
    mreq_source_ = ip_mreq_source{};
    mreq_source_.imr_multiaddr = group_addr_.sin_addr;
    mreq_source_.imr_interface = iface;
    mreq_source_.imr_sourceaddr = source;
    has_source_ = !ump_third_.empty();
    const int one = 1;
    // Set before bind, where it takes effect; it lets several receivers on one host share the
    // group's port.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
        return E_SYS_CALL;
    }
    // Bound before it joins: Windows joins only a bound socket.
    sockaddr_in local = group_addr_;
    local.sin_addr = multicast_bind_addr(group_addr_.sin_addr);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        return E_SYS_CALL;
    }
    // A source field selects the source-specific join, so only datagrams from that sender are
    // wanted; otherwise any sender to the group will do.
    const int joined = has_source_
                           ? ::setsockopt(fd, IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP, &mreq_source_, sizeof(mreq_source_))
                           : ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq_, sizeof(mreq_));
    if (joined != 0) {
        return E_SYS_CALL;
    }
    // Set only after a successful join, so drop_membership never tries to leave a group that was
    // not entered.
    joined_ = true;
    return datagram_up(NORMAL_EVTS);
}

// Prepares the sending side: the group becomes the peer address, and the second address field says
// where to bind.
error_code_t csp_channel::open_ump_server() {
    const int fd = get_fd();
    std::memcpy(&peer_addr_, &group_addr_, sizeof(group_addr_));
    peer_addr_len_ = sizeof(group_addr_);
    // "ip[:port]", either part may be empty.
    const size_t colon = ump_second_.find(':');
    // With no colon, find returns npos and the whole text is the address. ":7000" gives an empty
    // address and port 7000, while a trailing colon leaves the port 0.
    std::string ip = ump_second_.substr(0, colon);
    ip = smart_string_trim(ip);
    uint16_t port = 0;
    if (colon != std::string::npos && colon + 1 < ump_second_.size() &&
        rmp_parse_port(ump_second_.substr(colon + 1), port) != E_OK) {
        return E_BAD_ARG;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (!ipv4_or_any(ip, local.sin_addr)) {
        return E_BAD_ARG;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        return E_SYS_CALL;
    }
    const int loop = opts_.loop_back;
    const int ttl = static_cast<int>(opts_.multicast_ttl);
    const int sndbuf = static_cast<int>(opts_.send_buf_size);
    if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop)) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf)) != 0) {
        return E_SYS_CALL;
    }
    // Without a given address, the outgoing interface stays the system's default.
    if (!ip.empty() && ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local.sin_addr, sizeof(local.sin_addr)) != 0) {
        return E_SYS_CALL;
    }
    // Sends run on the engine thread, so a full socket buffer must return an error there rather
    // than stall the other channels.
    error_code_t st = set_block_flag(fd, false);
    if (st != E_OK) {
        return st;
    }
    // Built before datagram_up, which marks the channel connected, so the sender is complete by
    // then. The nothrow form turns lack of memory into an error code.
    flow_.reset(new (std::nothrow) flow_controller(opts_.send_pps, 1000));
    if (!flow_) {
        return E_NO_MEMORY;
    }
    if ((st = datagram_up(SENDER_EVTS)) != E_OK) {
        return st;
    }
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "group_addr:[%s],local_addr:[%s],loopback:%d,ttl:%d,send_buf_size:%u\n",
              convert_addr_to_string(&group_addr_).c_str(), ump_second_.c_str(), loop, ttl, opts_.send_buf_size);
    return E_OK;
}

// Leaves the group at most once per join, by the same kind of request that joined. The descriptor
// must still be open, which is why real_close calls this first.
void csp_channel::drop_membership() {
    if (!joined_) {
        return;
    }
    // Cleared before the call and whatever its result, so a repeated close does nothing here.
    joined_ = false;
    const int fd = get_fd();
    if (has_source_) {
        ::setsockopt(fd, IPPROTO_IP, IP_DROP_SOURCE_MEMBERSHIP, &mreq_source_, sizeof(mreq_source_));
    } else {
        ::setsockopt(fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &mreq_, sizeof(mreq_));
    }
}
} // namespace nm_tarn_api
