/*
 * Wraps an IPv4 UDP socket with option setting, binding, a remembered destination, and single or
 * batched receiving. The socket is either handed in or opened by init, and only one opened here is
 * closed by the destructor. The destination is held twice, as text with a host-order port and as a
 * ready socket address; the setters update both, since send_to_dest checks the first and sends
 * with the second. Batched receiving needs init_multi_recv_buffer first, which ties the caller's
 * buffers to the receive table. On sends and receives, 0 covers a transient condition and -1 a
 * logged error.
 */
#include "utils/udp_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "log/smart_log.h"
#include "utils/addr_utils.h"
#include "utils/sys_utils.h"

namespace nm_tarn_api {

udp_socket::udp_socket(int fd, int family) : fd_(fd), family_(family) {
    // Zeroed headers have no control buffer, so the kernel follows no stray pointer when the table
    // is used.
    std::memset(recv_table_, 0, sizeof(recv_table_));
}

udp_socket::~udp_socket() {
    if (owns_fd_ && fd_ >= 0) {
        close_socket(fd_);
    }
}

error_code_t udp_socket::init() {
    // A descriptor that was handed in, or opened by an earlier init, is kept, and its ownership
    // does not change.
    if (fd_ >= 0) {
        return E_OK;
    }
    init_sock_service();
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) {
        fd_ = -1;
        return E_CREATE_FD;
    }
    owns_fd_ = true;
    ignore_port_unreachable(fd_);
    return E_OK;
}

error_code_t udp_socket::set_unblock() {
    const error_code_t rc = set_block_flag(fd_, false);
    if (rc != E_OK) {
        SMART_LOG(LOG_LEVEL_ERR, 0, "Can not set FIONBIO for socket\n");
    }
    return rc;
}

// On failure errno is left as setsockopt set it, and callers such as join_group read it for their
// log line.
error_code_t udp_socket::set_sock_opt(int level, int name, const void* value, socklen_t length) {
    return ::setsockopt(fd_, level, name, value, length) == 0 ? E_OK : E_SYS_CALL;
}

error_code_t udp_socket::get_sock_opt(int level, int name, void* value, socklen_t& length) {
    return ::getsockopt(fd_, level, name, value, &length) == 0 ? E_OK : E_SYS_CALL;
}

error_code_t udp_socket::set_reuseaddr(bool on) {
    const int v = on ? 1 : 0;
    return set_sock_opt(SOL_SOCKET, SO_REUSEADDR, &v, sizeof(v));
}

// Linux doubles the value for its own bookkeeping and caps it at a system limit, so reading the
// option back can give another number.
error_code_t udp_socket::set_send_buf_size(uint32_t size) {
    const int v = static_cast<int>(size);
    return set_sock_opt(SOL_SOCKET, SO_SNDBUF, &v, sizeof(v));
}

error_code_t udp_socket::set_recv_buf_size(uint32_t size) {
    const int v = static_cast<int>(size);
    return set_sock_opt(SOL_SOCKET, SO_RCVBUF, &v, sizeof(v));
}

void udp_socket::fill_socket(uint16_t port, const char* ip, sockaddr* out) const {
    auto* a = reinterpret_cast<sockaddr_in*>(out);
    std::memset(a, 0, sizeof(sockaddr_in));
    a->sin_family = static_cast<sa_family_t>(family_);
    a->sin_port = htons(port);
    a->sin_addr.s_addr = (ip != nullptr && ip[0] != '\0') ? ip_pton(ip) : 0;
}

// The local port, and the address if given, are recorded before the bind is tried, so they stay
// set even if it fails.
error_code_t udp_socket::bind_addr(uint16_t port, const char* ip) {
    if (ip != nullptr) {
        local_ip_ = ip;
    }
    local_port_ = port;
    sockaddr_in a;
    fill_socket(port, ip, reinterpret_cast<sockaddr*>(&a));
    return ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0 ? E_OK : E_SYS_CALL;
}

error_code_t udp_socket::set_dest_info(const char* ip, uint16_t port) {
    in_addr a{};
    if (ip == nullptr || ip_pton(AF_INET, ip, &a) != 1) {
        return E_BAD_ARG; // read as 0.0.0.0, it would send every datagram to this host
    }
    dest_ip_ = ip;
    dest_port_ = port;
    fill_socket(port, ip, reinterpret_cast<sockaddr*>(&dest_addr_));
    return E_OK;
}

// The text and host-order port are derived here because send_to_dest refuses to send while either
// is unset.
void udp_socket::set_dest_info(const sockaddr_in& dest) {
    dest_addr_ = dest;
    char ip[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &dest.sin_addr, ip, sizeof(ip)) != nullptr) {
        dest_ip_ = ip;
    } else {
        const int err = errno;
        SMART_LOG(LOG_LEVEL_ERR, 0, "inet_ntop error=%d\n", err);
    }
    dest_port_ = ntohs(dest.sin_port);
}

// After this send_to_dest returns 0 without a system call until a destination is set again.
void udp_socket::flush_dest_info() {
    dest_ip_.clear();
    dest_port_ = 0;
    fill_socket(0, nullptr, reinterpret_cast<sockaddr*>(&dest_addr_));
}

// The length passed for the address is that of a sockaddr_in, so to must point at an IPv4 address.
int udp_socket::send_to(const void* data, int length, const sockaddr* to) const {
    const ssize_t r = ::sendto(fd_, data, static_cast<size_t>(length), 0, to, sizeof(sockaddr_in));
    if (r >= 0) {
        return static_cast<int>(r);
    }
    // Copied before the log call, which could overwrite errno.
    const int err = errno;
    if (err == EINTR || err == EAGAIN) {
        return 0;
    }
    SMART_LOG(LOG_LEVEL_WARN, 0, "UDPSocket send error=%d\n", err);
    return -1;
}

int udp_socket::send_to(const void* data, int length, const char* ip, uint16_t port) const {
    sockaddr_in a;
    fill_socket(port, ip, reinterpret_cast<sockaddr*>(&a));
    return send_to(data, length, reinterpret_cast<const sockaddr*>(&a));
}

int udp_socket::send_to_dest(const void* data, int length) const {
    if (dest_ip_.empty() || dest_port_ == 0) {
        return 0;
    }
    return send_to(data, length, reinterpret_cast<const sockaddr*>(&dest_addr_));
}

// Zero means either an empty datagram or nothing to read; the result does not tell them apart.
// With a null from the sender's address is not requested.
int udp_socket::recv_from(char* buffer, uint16_t size, sockaddr* from) const {
    socklen_t from_len = sizeof(sockaddr_in);
    const ssize_t r = ::recvfrom(fd_, buffer, size, 0, from, from != nullptr ? &from_len : nullptr);
    if (r >= 0) {
        return static_cast<int>(r);
    }
    const int err = errno;
    if (err == EINTR || err == EAGAIN) {
        return 0;
    }
    if (err == EMSGSIZE) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "receive buffer is too small.\n");
    } else {
        SMART_LOG(LOG_LEVEL_WARN, 0, "recv error=%d\n", err);
    }
    return -1;
}

// The table stores pointers into both arrays, so they must outlive every later recv_multi_from
// call. Each slot gets one buffer and one source address. Too large an n changes nothing, and n of
// 0 turns batched receiving off.
int udp_socket::init_multi_recv_buffer(iovec* buffers, uint32_t n, sockaddr_in* sources) {
    if (n > k_max_batch) {
        return -1;
    }
    for (uint32_t i = 0; i < n; ++i) {
        msghdr& h = recv_table_[i].msg_hdr;
        h.msg_name = &sources[i];
        h.msg_namelen = sizeof(sockaddr_in);
        h.msg_iov = &buffers[i];
        h.msg_iovlen = 1;
    }
    recv_slots_ = n;
    return 0;
}

// Returns the number of datagrams and writes one length for each. With 8 slots prepared, a request
// for 32 takes at most 8.
int udp_socket::recv_multi_from(uint32_t* lengths, uint32_t n) {
    // Never hand the kernel a slot without a buffer: it would swallow a datagram.
    const uint32_t want = std::min({n, k_max_batch, recv_slots_});
    if (want == 0) {
        return 0;
    }
    // MSG_DONTWAIT returns what is already queued instead of waiting for the batch to fill, even
    // on a blocking socket.
    const int r = ::recvmmsg(fd_, recv_table_, want, MSG_DONTWAIT, nullptr);
    if (r < 0) {
        const int err = errno;
        if (err == EINTR || err == EAGAIN) {
            return 0;
        }
        if (err == EINVAL) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "param is invalid.\n");
        } else if (err == EMSGSIZE) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "receive buffer is too small.\n");
        } else {
            SMART_LOG(LOG_LEVEL_WARN, 0, "recv error=%d\n", err);
        }
        errno = err; // the caller tells transient errors from fatal ones
        return -1;
    }
    for (int i = 0; i < r; ++i) {
        lengths[i] = recv_table_[i].msg_len;
        // msg_len counts only the bytes stored, so a full buffer suggests that the datagram was
        // cut. One that fits exactly is logged too, and both are still passed to the caller.
        if (recv_table_[i].msg_len == recv_table_[i].msg_hdr.msg_iov->iov_len) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "recved overlength pkg\n");
        }
        // the kernel shortens it to the source's real size; keep the slot whole for the next call
        recv_table_[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    }
    return r;
}

} // namespace nm_tarn_api
