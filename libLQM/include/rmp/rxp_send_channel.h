#pragma once
// A socket of a reliable node that sends: to a multicast group (proto 5) or to
// one unicast destination (proto 2). Counts the bytes it sent.

#include <cstdint>
#include <string>

#include "common/err_code.h"
#include "common/sys_posix.h"
#include "utils/mudp_socket.h"

namespace nm_tarn_api {

class rmp_configure;

class rxp_send_channel {
public:
    static constexpr uint32_t k_proto_none = 0;
    static constexpr uint32_t k_proto_unicast = 2;
    static constexpr uint32_t k_proto_multicast = 5;

    rxp_send_channel();
    // Sends through a socket it does not own (a repairer's channel, or a receiving socket that also answers).
    explicit rxp_send_channel(int borrowed_fd);
    virtual ~rxp_send_channel();
    rxp_send_channel(const rxp_send_channel&) = delete;
    rxp_send_channel& operator=(const rxp_send_channel&) = delete;

    // "group:port,iface[:port]" for proto 5, "ip[:port]" for proto 2. Creates the
    // socket unless it has one; the first failing step's status.
    error_code_t open(uint32_t proto, const std::string& addr, const rmp_configure& cfg);
    // Unicast only.
    error_code_t open(uint32_t proto, const sockaddr_in& dest, const rmp_configure& cfg);
    virtual error_code_t close() { return E_OK; }

    int send_to_group(const void* data, uint16_t length);
    int send_to_group(iovec* parts, uint16_t count);
    int send_to_group(iovec* parts, uint32_t* part_counts, uint32_t count, uint32_t& sent);
    int send_to_dest(const void* data, uint16_t length);
    int send_to_dest(iovec* parts, uint16_t count);
    void set_dest_info(const sockaddr_in& dest) { sock_.set_dest_info(dest); }

    // Applied to a multicast sending socket only.
    error_code_t apply_loop_back(bool on);
    error_code_t apply_multicast_ttl(uint32_t ttl);

    mudp_socket& socket() { return sock_; }
    int get_sock_fd() const { return sock_.get_sock_fd(); }
    uint32_t get_send_proto() const { return send_proto_; }
    uint64_t get_sent_bytes() const { return sent_bytes_; }

protected:
    error_code_t create_socket();
    int counted(int r) {
        if (r > 0) {
            sent_bytes_ += static_cast<uint64_t>(r);
        }
        return r;
    }

    mudp_socket sock_;
    uint64_t sent_bytes_ = 0;
    uint32_t send_proto_ = k_proto_none;
};

} // namespace nm_tarn_api
