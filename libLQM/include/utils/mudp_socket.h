#pragma once
// IPv4 multicast socket: a group (optionally source-specific, optionally on a
// given interface), membership, multicast options and gathered or batched sends
// to the group. One thread per socket object.

#include <cstdint>
#include <string>

#include "utils/udp_socket.h"

namespace nm_tarn_api {

class mudp_socket : public udp_socket {
public:
    explicit mudp_socket(int fd);
    ~mudp_socket() override;

    // The base init, then the batch table; E_NO_MEMORY when the table cannot be allocated
    // (the socket stays usable for single sends).
    error_code_t init();

    // The group becomes the destination; 2 and nothing changed for port 0 or a group that is
    // not a numeric IPv4 address.
    error_code_t set_group_info(const char* group_ip, uint16_t group_port, const char* source_ip,
                                const char* interface_ip);
    void update_group_info(const char* group_ip, uint16_t group_port);

    // The group's port, bound for receiving on multicast_bind_addr of the group;
    // the interface of set_group_info stays.
    error_code_t bind_group();
    error_code_t join_group();
    error_code_t join_group_source();
    error_code_t leave_group();
    error_code_t leave_group_source();

    error_code_t set_multicast_ttl(int ttl);
    error_code_t enable_multilcast_loop(bool on);
    error_code_t set_multicast_if(const char* ip);

    int send_to_group(const void* data, uint16_t length) const;
    // One datagram gathered from count parts.
    int send_to_group(iovec* parts, uint16_t count);
    // n datagrams, datagram i made of part_counts[i] consecutive parts. Returns
    // the bytes of the datagrams accepted and sets sent to their number; 0 when
    // none was accepted (sent untouched on EINTR/EAGAIN); -1 on failure or for
    // more than 1,024 datagrams or no batch table.
    int send_to_group(iovec* parts, const uint32_t* part_counts, uint32_t n, uint32_t& sent);

    int recv_from_group(char* buffer, int size, sockaddr* from) const;

    const std::string& get_group_ip() const { return group_ip_; }
    uint16_t get_group_port() const { return group_port_; }
    const std::string& get_source_ip() const { return source_ip_; }

private:
    in_addr interface_addr() const;

    std::string group_ip_;
    uint16_t group_port_ = 0;
    std::string source_ip_;
    ip_mreq mreq_{};
    ip_mreq_source mreq_source_{};
    msghdr single_hdr_{};
    mmsghdr* batch_table_ = nullptr;
};

} // namespace nm_tarn_api
