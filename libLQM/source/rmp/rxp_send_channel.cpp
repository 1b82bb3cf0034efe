/*
 * Opens the socket a node sends through and passes each send to it, counting the results. Opening
 * reads the destination, makes the socket, records the protocol and then sets the options,
 * stopping at the first failure. The recorded protocol later decides whether multicast settings
 * apply.
 */
#include "rmp/rxp_send_channel.h"

#include <vector>

#include "rmp/rmp_address.h"
#include "rmp/rmp_configure.h"

namespace nm_tarn_api {

// The -1 stands for no descriptor yet; create_socket makes one when the channel is opened.
rxp_send_channel::rxp_send_channel() : sock_(-1) {}

rxp_send_channel::rxp_send_channel(int borrowed_fd) : sock_(borrowed_fd) {}

rxp_send_channel::~rxp_send_channel() = default;

// A descriptor handed in is kept; init still makes the batch table.
error_code_t rxp_send_channel::create_socket() { return sock_.init(); }

error_code_t rxp_send_channel::open(uint32_t proto, const std::string& addr, const rmp_configure& cfg) {
    // The text is read first, so a refused one never makes a socket.
    std::string ip, iface;
    uint16_t port = 0;
    if (proto == k_proto_multicast) {
        const std::vector<std::string> parts = rmp_split_trimmed(addr, ',');
        // Multicast text has the form group:port,interface. Both parts are required and the port
        // must not be 0; parts after the second are ignored.
        if (parts.size() < 2 || rmp_parse_ip_port(parts[0], ip, port) != E_OK || ip.empty() || port == 0) {
            return E_BAD_ARG;
        }
        // The interface may be written with a port, which has no use here and is cut off.
        iface = rmp_strip_port(parts[1]);
        if (sock_.set_group_info(ip.c_str(), port, nullptr, iface.c_str()) != E_OK) {
            return E_BAD_ARG;
        }
    } else if (proto == k_proto_unicast) {
        // For unicast the port may be left out of the text, and whether the result is usable is
        // left to set_dest_info.
        if (rmp_parse_ip_opt_port(addr, ip, port) != E_OK || sock_.set_dest_info(ip.c_str(), port) != E_OK) {
            return E_BAD_ARG;
        }
    } else {
        return E_BAD_ARG;
    }
    error_code_t r = create_socket();
    if (r != E_OK) {
        return r;
    }
    // This is set only once a socket exists. apply_loop_back and apply_multicast_ttl depend on it.
    send_proto_ = proto;
    if (proto == k_proto_multicast) {
        // The chain stops at the first option that fails, and r then holds that option's error for
        // the caller.
        if ((r = sock_.enable_multilcast_loop(cfg.loop_back_ != 0)) != E_OK ||
            (r = sock_.set_multicast_ttl(static_cast<int>(cfg.multicast_ttl_))) != E_OK ||
            (r = sock_.set_send_buf_size(cfg.send_buf_size_)) != E_OK ||
            (r = sock_.set_multicast_if(iface.c_str())) != E_OK || (r = sock_.set_unblock()) != E_OK) {
            return r;
        }
    } else {
        if ((r = sock_.set_send_buf_size(cfg.send_buf_size_)) != E_OK || (r = sock_.set_unblock()) != E_OK) {
            return r;
        }
    }
    return sock_.get_sock_fd() >= 0 ? E_OK : E_NO_SOCKET;
}

error_code_t rxp_send_channel::open(uint32_t proto, const sockaddr_in& dest, const rmp_configure& cfg) {
    // A ready-made address names a single destination and no interface, so multicast has to go
    // through the text form.
    if (proto != k_proto_unicast) {
        return E_BAD_ARG;
    }
    error_code_t r = create_socket();
    if (r != E_OK) {
        return r;
    }
    send_proto_ = proto;
    sock_.set_dest_info(dest);
    if ((r = sock_.set_send_buf_size(cfg.send_buf_size_)) != E_OK || (r = sock_.set_unblock()) != E_OK) {
        return r;
    }
    return sock_.get_sock_fd() >= 0 ? E_OK : E_NO_SOCKET;
}

int rxp_send_channel::send_to_group(const void* data, uint16_t length) {
    return counted(sock_.send_to_group(data, length));
}

int rxp_send_channel::send_to_group(iovec* parts, uint16_t count) { return counted(sock_.send_to_group(parts, count)); }

// The batch form reports through sent how many datagrams went out, which can be fewer than count;
// the caller advances its window by that number.
int rxp_send_channel::send_to_group(iovec* parts, uint32_t* part_counts, uint32_t count, uint32_t& sent) {
    return counted(sock_.send_to_group(parts, part_counts, count, sent));
}

int rxp_send_channel::send_to_dest(const void* data, uint16_t length) {
    return counted(sock_.send_to_dest(data, length));
}

// The gathered send goes to the socket's destination, group or not.
int rxp_send_channel::send_to_dest(iovec* parts, uint16_t count) { return counted(sock_.send_to_group(parts, count)); }

error_code_t rxp_send_channel::apply_loop_back(bool on) {
    // On a unicast channel the setting has no meaning, so the call succeeds without touching the
    // socket.
    return send_proto_ == k_proto_multicast ? sock_.enable_multilcast_loop(on) : E_OK;
}

error_code_t rxp_send_channel::apply_multicast_ttl(uint32_t ttl) {
    return send_proto_ == k_proto_multicast ? sock_.set_multicast_ttl(static_cast<int>(ttl)) : E_OK;
}

} // namespace nm_tarn_api
