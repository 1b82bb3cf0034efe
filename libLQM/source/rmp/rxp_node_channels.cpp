/*
 * Turns address strings into sockets and keeps the table of destinations a node sends to.
 * add_channel picks one of four layouts from the protocol and connection type; where a layout both
 * receives and sends, the send channel borrows the receiving socket's descriptor. Destinations are
 * held twice, in send_channels_ for sending and in dests_ for lookup by address, and add_dest and
 * remove_dest keep the two in step. A rup listener starts with no destination: update_sender_info
 * adds peers as they are heard, and check_stray_dests drops silent ones that belong to no member.
 */
#include "rmp/rxp_node.h"

#include <algorithm>
#include <new>

#include "log/smart_log.h"
#include "rmp/member_manager.h"
#include "rmp/repairer_manager.h"
#include "rmp/rmp_address.h"
#include "rmp/rmp_repairer.h"
#include "rmp/rxp_dual_channel.h"
#include "rmp/rxp_send_channel.h"
#include "utils/addr_utils.h"

namespace nm_tarn_api {

namespace {

// Hashes group and port as a socket address, so that two address strings naming the same group
// find the same socket whatever source or interface they carry.
uint64_t group_key(const std::string& ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = ip_pton(ip.c_str());
    return sockaddr_hash(&a);
}

} // namespace

// Stamps the entry with the current clock, so a new destination gets a full time-out before it can
// count as stray. An entry with the same address is replaced in dests_.
error_code_t rxp_node::add_dest(const std::shared_ptr<rxp_send_channel>& ch) {
    add_send_channel(ch);
    dests_[ch->socket().get_dest_addr()] = sender_info{ch, clock_us_};
    return E_OK;
}

// Opens the sockets for one address. The comma-separated parts mean different things per layout,
// and a combination outside the four handled here gives E_BAD_ARG.
error_code_t rxp_node::add_channel(uint32_t proto, uint32_t conn, const std::string& addr,
                                   const std::shared_ptr<events_engine>& ee) {
    if (addr.empty() || !ee) {
        return E_BAD_ARG;
    }
    const std::vector<std::string> parts = rmp_split_trimmed(addr, ',');
    auto dual = std::shared_ptr<rxp_dual_channel>(new (std::nothrow) rxp_dual_channel());
    if (!dual) {
        return E_NO_MEMORY;
    }
    error_code_t r = E_OK;
    // Multicast sender: the receiving socket is opened on the second part to hear feedback, and
    // the send channel gets the whole address. At least two parts are therefore required.
    if (proto == k_proto_rmp && conn == 1) {
        if (parts.size() < 2) {
            return E_BAD_ARG;
        }
        SMART_LOG(LOG_LEVEL_CHECK, 0, "add_channel WAIT address=%s\n", addr.c_str());
        if ((r = dual->open(this, ee, rxp_send_channel::k_proto_unicast, parts[1], cfg_, rxp_send_channel::k_proto_none,
                            "")) != E_OK) {
            return r;
        }
        // The send channel uses the descriptor of dual, so answers to what it sends come back to
        // the socket being read. If the send side fails, dual is closed here because it has not
        // been registered yet.
        auto send = std::shared_ptr<rxp_send_channel>(new (std::nothrow) rxp_send_channel(dual->get_sock_fd()));
        if (!send) {
            dual->close();
            return E_NO_MEMORY;
        }
        if ((r = send->open(rxp_send_channel::k_proto_multicast, addr, cfg_)) != E_OK) {
            dual->close();
            return r;
        }
        add_recv_channel(dual);
        return add_dest(send);
    }
    // Multicast receiver: the parts are group with port, source, and interface. All three must be
    // present, though source and interface may be empty.
    if (proto == k_proto_rmp && conn == 2) {
        std::string group;
        uint16_t gport = 0;
        if (parts.size() < 3 || rmp_parse_ip_port(parts[0], group, gport) != E_OK) {
            return E_BAD_ARG;
        }
        const uint64_t key = group_key(group, gport);
        std::shared_ptr<rxp_dual_channel> recv;
        auto g = groups_.find(key);
        // A group already open gets a further membership on its existing socket instead of a
        // second socket, which is how several sources of one group share one receive channel.
        if (g != groups_.end()) {
            recv = g->second;
            const std::string source = rmp_strip_port(parts[1]);
            const std::string& iface = parts[2];
            // An empty or all-zero source means any sender, which needs the plain membership call;
            // a real source uses the source-specific one. An empty interface leaves the choice to
            // the system.
            const bool with_source = !source.empty() && source != "0.0.0.0";
            int rc = 0;
            if (with_source) {
                ip_mreq_source m{};
                m.imr_multiaddr.s_addr = ip_pton(group.c_str());
                m.imr_sourceaddr.s_addr = ip_pton(source.c_str());
                m.imr_interface.s_addr = iface.empty() ? htonl(INADDR_ANY) : ip_pton(iface.c_str());
                rc = ::setsockopt(recv->get_sock_fd(), IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP, &m, sizeof(m));
            } else {
                ip_mreq m{};
                m.imr_multiaddr.s_addr = ip_pton(group.c_str());
                m.imr_interface.s_addr = iface.empty() ? htonl(INADDR_ANY) : ip_pton(iface.c_str());
                rc = ::setsockopt(recv->get_sock_fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m));
            }
            if (rc != 0) {
                return E_SYS_CALL;
            }
        } else {
            SMART_LOG(LOG_LEVEL_CHECK, 0, "add_channel FIND address=%s\n", addr.c_str());
            if ((r = dual->open(this, ee, rxp_send_channel::k_proto_multicast, addr, cfg_,
                                rxp_send_channel::k_proto_none, "")) != E_OK) {
                return r;
            }
            recv = dual;
            // Remembered before the send part is handled, so the group stays open and can be
            // joined again even if the source address below is refused.
            groups_[key] = dual;
            add_recv_channel(dual);
        }
        std::string ip;
        uint16_t port = 0;
        if (rmp_parse_ip_opt_port(parts[1], ip, port) != E_OK) {
            return E_BAD_ARG;
        }
        auto send = std::shared_ptr<rxp_send_channel>(new (std::nothrow) rxp_send_channel(recv->get_sock_fd()));
        if (!send) {
            return E_NO_MEMORY;
        }
        if ((r = send->open(rxp_send_channel::k_proto_unicast, parts[1], cfg_)) != E_OK) {
            return r;
        }
        // Without a port there is nowhere to answer; the topic answers from its own socket.
        return port != 0 ? add_dest(send) : E_OK;
    }
    // Unicast listener: only a receiving socket is opened, and the port is mandatory because peers
    // must know where to reach it. Destinations come later, through update_sender_info.
    if (proto == k_proto_rup && conn == 1) {
        std::string ip;
        uint16_t port = 0;
        if (addr.find(':') == std::string::npos || rmp_parse_ip_port(addr, ip, port) != E_OK) {
            return E_BAD_ARG;
        }
        SMART_LOG(LOG_LEVEL_CHECK, 0, "add_channel WAIT address=%s\n", addr.c_str());
        if ((r = dual->open(this, ee, rxp_send_channel::k_proto_unicast, addr, cfg_, rxp_send_channel::k_proto_none,
                            "")) != E_OK) {
            return r;
        }
        add_recv_channel(dual);
        return E_OK;
    }
    if (proto == k_proto_rup && conn == 2) {
        // Unicast connector: the first part is the remote side, and the second an optional local
        // address. Without it ":0" is used, and port 0 lets the system choose a free one.
        const std::string local = parts.size() > 1 && !parts[1].empty() ? parts[1] : std::string(":0");
        SMART_LOG(LOG_LEVEL_CHECK, 0, "add_channel FIND address=%s\n", addr.c_str());
        if ((r = dual->open(this, ee, rxp_send_channel::k_proto_unicast, local, cfg_, rxp_send_channel::k_proto_none,
                            "")) != E_OK) {
            return r;
        }
        auto send = std::shared_ptr<rxp_send_channel>(new (std::nothrow) rxp_send_channel(dual->get_sock_fd()));
        if (!send) {
            dual->close();
            return E_NO_MEMORY;
        }
        if ((r = send->open(rxp_send_channel::k_proto_unicast, parts[0], cfg_)) != E_OK) {
            dual->close();
            return r;
        }
        add_recv_channel(dual);
        return add_dest(send);
    }
    return E_BAD_ARG;
}

// Adds a group or source to a node already open; only a multicast receiver may do so.
error_code_t rxp_node::join_multicast_group(const std::string& addr) {
    if (!(proto_type_ == k_proto_rmp && conn_type_ == 2)) {
        return E_WRONG_MODE;
    }
    return add_channel(k_proto_rmp, 2, addr, ee_);
}

// Adds another remote address to a unicast connector. A listener is refused, as it learns its
// peers from their datagrams.
error_code_t rxp_node::add_new_channel(const std::string& addr) {
    if (!(proto_type_ == k_proto_rup && conn_type_ == 2)) {
        return E_WRONG_MODE;
    }
    return add_channel(proto_type_, conn_type_, addr, ee_);
}

// Does nothing unless the node is a rup listener, so the receive handlers call it without checking
// the role. A known address just has its time renewed, which keeps check_stray_dests away from it.
void rxp_node::update_sender_info(const sockaddr_in* from, int fd) {
    if (!is_rup_listener_node() || from == nullptr) {
        return;
    }
    auto it = dests_.find(*from);
    if (it != dests_.end()) {
        it->second.last_seen_ = clock_us_;
        return;
    }
    // The reply channel uses the descriptor the datagram came in on, so the peer sees answers from
    // the address it wrote to. If opening fails nothing is stored, and the peer's next datagram
    // tries again.
    auto ch = std::shared_ptr<rxp_send_channel>(new (std::nothrow) rxp_send_channel(fd));
    if (!ch || ch->open(rxp_send_channel::k_proto_unicast, *from, cfg_) != E_OK) {
        return;
    }
    SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] rup add new recver: addr=%s\n", topic_id_,
              convert_addr_to_string(from).c_str());
    add_dest(ch);
    // The repairers keep channels of their own, so they must learn of the new destination too;
    // remove_dest takes it out of them again.
    if (repairers_) {
        repairers_->add_channel(ch);
    }
}

// Takes a destination out of dests_, send_channels_ and the repairers together. Leaving it in one
// of them would keep traffic going to a peer that has gone.
void rxp_node::remove_dest(const sockaddr_in& addr) {
    auto it = dests_.find(addr);
    if (it == dests_.end()) {
        return;
    }
    SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] rup remove recver: addr=%s\n", topic_id_,
              convert_addr_to_string(&addr).c_str());
    // This copy keeps the channel alive and comparable while both containers drop their
    // references.
    const std::shared_ptr<rxp_send_channel> ch = it->second.channel_;
    send_channels_.erase(std::remove(send_channels_.begin(), send_channels_.end(), ch), send_channels_.end());
    dests_.erase(it);
    if (repairers_) {
        repairers_->remove_uuid(sockaddr_hash(&addr));
        if (detail::rmp_repairer* def = repairers_->default_repairer()) {
            def->remove_channel_by_uuid(sockaddr_hash(&addr));
        }
    }
}

// A rup listener's destination that no member owns and that has been silent
// for the peer time-out: otherwise data would go to it for good.
void rxp_node::check_stray_dests(uint64_t now) {
    if (!is_rup_listener_node() || !members_) {
        return;
    }
    // Addresses are collected first, because remove_dest erases from dests_ and would invalidate
    // the iterator of a loop running over it.
    std::vector<sockaddr_in> stale;
    for (const auto& d : dests_) {
        // With a time-out of 10,000,000 and a last sign at 5,000,000, the entry is kept up to and
        // including 15,000,000 and examined from 15,000,001.
        if (d.second.last_seen_ + cfg_.peer_timeout_us_ >= now) {
            continue;
        }
        const uint64_t h = sockaddr_hash(&d.first);
        bool owned = false;
        // Ids start at 1 because 0 marks a peer without an id. A silent destination whose hash
        // matches a member is left alone here.
        for (uint32_t p = 1; p < k_rmp_max_peers && !owned; ++p) {
            owned = members_->is_member(static_cast<member_t>(p)) &&
                    members_->member(static_cast<member_t>(p)).src_hash_ == h;
        }
        if (!owned) {
            stale.push_back(d.first);
        }
    }
    for (const sockaddr_in& a : stale) {
        remove_dest(a);
    }
}

} // namespace nm_tarn_api
