#pragma once
// One IPv4 datagram socket with a remembered destination and a batch receive
// of up to 1,024 datagrams per system call. Not an event handler.
// One thread per socket object.

#include <cstdint>
#include <string>

#include "common/err_code.h"
#include "common/sys_posix.h"

namespace nm_tarn_api {

class udp_socket {
public:
    static constexpr uint32_t k_max_batch = 1024;

    udp_socket(int fd, int family);
    virtual ~udp_socket();
    udp_socket(const udp_socket&) = delete;
    udp_socket& operator=(const udp_socket&) = delete;

    // E_OK without doing anything when a descriptor is already held; E_CREATE_FD when the socket
    // cannot be made.
    error_code_t init();
    error_code_t set_unblock();
    error_code_t set_sock_opt(int level, int name, const void* value, socklen_t length);
    error_code_t get_sock_opt(int level, int name, void* value, socklen_t& length);
    error_code_t set_reuseaddr(bool on);
    error_code_t set_send_buf_size(uint32_t size);
    error_code_t set_recv_buf_size(uint32_t size);
    int get_sock_fd() const { return fd_; }

    // 16 bytes: the object's family, port in network order, address of ip (0 for null or empty).
    void fill_socket(uint16_t port, const char* ip, sockaddr* out) const;
    error_code_t bind_addr(uint16_t port, const char* ip);

    // E_BAD_ARG and nothing changed unless ip is a numeric IPv4 address (null and empty are not).
    error_code_t set_dest_info(const char* ip, uint16_t port);
    void set_dest_info(const sockaddr_in& dest);
    void flush_dest_info();
    const std::string& get_dest_ip() const { return dest_ip_; }
    uint16_t get_dest_port() const { return dest_port_; }
    const sockaddr_in& get_dest_addr() const { return dest_addr_; }
    const std::string& get_local_ip() const { return local_ip_; }
    uint16_t get_local_port() const { return local_port_; }

    // Bytes sent; 0 on EINTR/EAGAIN (nothing retried); -1 on any other failure.
    int send_to(const void* data, int length, const sockaddr* to) const;
    int send_to(const void* data, int length, const char* ip, uint16_t port) const;
    // 0 and nothing sent while no destination is set.
    int send_to_dest(const void* data, int length) const;
    // from must hold 16 bytes. Bytes received; 0 on EINTR/EAGAIN; -1 on failure.
    int recv_from(char* buffer, uint16_t size, sockaddr* from) const;

    // Points slot i (i < n) at buffers[i] and sources[i], which the caller keeps
    // alive while the table is used; -1 for n above 1,024.
    int init_multi_recv_buffer(iovec* buffers, uint32_t n, sockaddr_in* sources);
    // One non-blocking recvmmsg into the prepared slots; the datagram count, 0 on
    // EINTR/EAGAIN, -1 on failure.
    // errno stays that of the failed call.
    int recv_multi_from(uint32_t* lengths, uint32_t n);
    // The kernel's flags of slot i after the last batch (MSG_TRUNC: the datagram was cut).
    int get_recv_flags(uint32_t i) const { return i < recv_slots_ ? recv_table_[i].msg_hdr.msg_flags : 0; }

protected:
    int fd_;
    bool owns_fd_ = false;
    int family_;
    std::string local_ip_;
    uint16_t local_port_ = 0;
    std::string dest_ip_;
    uint16_t dest_port_ = 0;
    sockaddr_in dest_addr_{};
    mmsghdr recv_table_[k_max_batch];
    uint32_t recv_slots_ = 0; // slots prepared by init_multi_recv_buffer
};

} // namespace nm_tarn_api
