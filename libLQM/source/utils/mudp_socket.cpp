/*
 * Adds multicast group handling and scatter-gather sending to the UDP socket class. A caller runs
 * init, then set_group_info, and only then binds or joins, because those steps read the stored
 * group, source and interface texts. The message headers for single and batched sends point at the
 * one destination address kept in the object, so changing the destination redirects later sends
 * without rebuilding a header. The join calls keep their request structures, which the leave calls
 * hand back to the kernel.
 */
#include "utils/mudp_socket.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "log/smart_log.h"
#include "utils/addr_utils.h"

namespace nm_tarn_api {

namespace {

bool is_any_ip(const std::string& ip) { return ip.empty() || ip == "0.0.0.0"; }

} // namespace

// The header refers to a member of this object, so it is valid only while the object stays at the
// same place in memory.
mudp_socket::mudp_socket(int fd) : udp_socket(fd, AF_INET) {
    single_hdr_.msg_name = &dest_addr_;
    single_hdr_.msg_namelen = sizeof(sockaddr_in);
}

mudp_socket::~mudp_socket() { delete[] batch_table_; }

error_code_t mudp_socket::init() {
    const error_code_t rc = udp_socket::init();
    if (rc != E_OK) {
        return rc;
    }
    // A repeated init replaces the table. If the allocation fails the pointer is null, which the
    // destructor and the batch send both accept.
    delete[] batch_table_;
    batch_table_ = new (std::nothrow) mmsghdr[k_max_batch];
    if (batch_table_ == nullptr) {
        return E_NO_MEMORY;
    }
    // Clears the control pointers and flags too, since sendmmsg reads every field of a header.
    std::memset(batch_table_, 0, sizeof(mmsghdr) * k_max_batch);
    for (uint32_t i = 0; i < k_max_batch; ++i) {
        // every datagram of a batch goes to the current destination
        batch_table_[i].msg_hdr.msg_name = &dest_addr_;
        batch_table_[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    }
    return E_OK;
}

error_code_t mudp_socket::set_group_info(const char* group_ip, uint16_t group_port, const char* source_ip,
                                         const char* interface_ip) {
    if (group_ip == nullptr || group_ip[0] == '\0' || group_port == 0) {
        return E_BAD_ARG;
    }
    // Parses the address before anything is stored, so a rejected group leaves the earlier
    // settings as they were.
    if (set_dest_info(group_ip, group_port) != E_OK) {
        return E_BAD_ARG;
    }
    group_ip_ = group_ip;
    group_port_ = group_port;
    source_ip_ = source_ip != nullptr ? source_ip : "";
    local_ip_ = interface_ip != nullptr ? interface_ip : "";
    return E_OK;
}

// A null address or a zero port leaves that part unchanged. Only the stored values and the
// destination move: a membership already joined stays with the old group, and mreq_ still
// describes it.
void mudp_socket::update_group_info(const char* group_ip, uint16_t group_port) {
    if (group_ip != nullptr) {
        group_ip_ = group_ip;
        dest_ip_ = group_ip;
        dest_addr_.sin_addr.s_addr = group_ip[0] != '\0' ? ip_pton(group_ip) : 0;
    }
    if (group_port != 0) {
        group_port_ = group_port;
        dest_port_ = group_port;
        dest_addr_.sin_port = htons(group_port);
    }
}

in_addr mudp_socket::interface_addr() const {
    in_addr a{};
    a.s_addr = is_any_ip(local_ip_) ? 0 : ip_pton(local_ip_.c_str());
    return a;
}

// Needs the group from set_group_info. local_port_ takes the group port before the bind is tried,
// so it is set even when E_SYS_CALL comes back.
error_code_t mudp_socket::bind_group() {
    sockaddr_in a;
    fill_socket(group_port_, group_ip_.c_str(), reinterpret_cast<sockaddr*>(&a));
    a.sin_addr = multicast_bind_addr(a.sin_addr);
    local_port_ = group_port_;
    return ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0 ? E_OK : E_SYS_CALL;
}

// The request is kept in mreq_ because leaving must name the same group and interface, even if
// update_group_info has changed the group since.
error_code_t mudp_socket::join_group() {
    mreq_.imr_interface = interface_addr();
    mreq_.imr_multiaddr.s_addr = ip_pton(group_ip_.c_str());
    if (set_sock_opt(IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq_, sizeof(mreq_)) != E_OK) {
        const int err = errno;
        SMART_LOG(LOG_LEVEL_ERR, 0, "mudp_socket::join_group error code is %d\n", err);
        return E_SYS_CALL;
    }
    return E_OK;
}

error_code_t mudp_socket::join_group_source() {
    mreq_source_.imr_multiaddr.s_addr = ip_pton(group_ip_.c_str());
    mreq_source_.imr_sourceaddr.s_addr = is_any_ip(source_ip_) ? 0 : ip_pton(source_ip_.c_str());
    mreq_source_.imr_interface = interface_addr();
    if (set_sock_opt(IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP, &mreq_source_, sizeof(mreq_source_)) != E_OK) {
        const int err = errno;
        SMART_LOG(LOG_LEVEL_ERR, 0, "mudp_socket::join_group_source error code is %d\n", err);
        return E_SYS_CALL;
    }
    return E_OK;
}

// Works from the request that join_group filled in, so it has to follow a join on this object.
error_code_t mudp_socket::leave_group() { return set_sock_opt(IPPROTO_IP, IP_DROP_MEMBERSHIP, &mreq_, sizeof(mreq_)); }

error_code_t mudp_socket::leave_group_source() {
    return set_sock_opt(IPPROTO_IP, IP_DROP_SOURCE_MEMBERSHIP, &mreq_source_, sizeof(mreq_source_));
}

// A TTL of 0 keeps datagrams on this host and 1 keeps them on the local network; routers may
// forward higher values.
error_code_t mudp_socket::set_multicast_ttl(int ttl) {
    return set_sock_opt(IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
}

error_code_t mudp_socket::enable_multilcast_loop(bool on) {
    const int v = on ? 1 : 0;
    return set_sock_opt(IPPROTO_IP, IP_MULTICAST_LOOP, &v, sizeof(v));
}

error_code_t mudp_socket::set_multicast_if(const char* ip) {
    if (ip == nullptr) {
        return E_BAD_ARG;
    }
    in_addr a{};
    a.s_addr = ip_pton(ip);
    return set_sock_opt(IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof(a));
}

int mudp_socket::send_to_group(const void* data, uint16_t length) const { return send_to_dest(data, length); }

// Gathers all parts into one datagram for the current destination. Zero means that the call was
// interrupted or would have blocked and nothing was sent, so the caller may try again.
int mudp_socket::send_to_group(iovec* parts, uint16_t count) {
    single_hdr_.msg_iov = parts;
    single_hdr_.msg_iovlen = count;
    const ssize_t r = ::sendmsg(fd_, &single_hdr_, 0);
    if (r >= 0) {
        return static_cast<int>(r);
    }
    const int err = errno;
    if (err == EINTR || err == EAGAIN) {
        return 0;
    }
    SMART_LOG(LOG_LEVEL_WARN, 0, "mudp_socket sendmsg error = %d\n", err);
    return -1;
}

// parts holds the pieces of all datagrams back to back, and part_counts says how many belong to
// each. With counts 2, 1 and 3 the datagrams start at parts[0], parts[2] and parts[3]. sent is
// written only when at least one datagram went out, so set it to zero before the call.
int mudp_socket::send_to_group(iovec* parts, const uint32_t* part_counts, uint32_t n, uint32_t& sent) {
    if (n == 0) {
        return 0;
    }
    if (n > k_max_batch || batch_table_ == nullptr) {
        return -1;
    }
    iovec* next = parts;
    for (uint32_t i = 0; i < n; ++i) {
        batch_table_[i].msg_hdr.msg_iov = next;
        batch_table_[i].msg_hdr.msg_iovlen = part_counts[i];
        next += part_counts[i];
    }
    // The kernel may accept fewer than n datagrams and then returns that smaller count; the caller
    // resumes after the first sent ones.
    const int r = ::sendmmsg(fd_, batch_table_, n, MSG_DONTWAIT);
    if (r < 0) {
        const int err = errno;
        if (err == EINTR || err == EAGAIN) {
            SMART_LOG(LOG_LEVEL_DEBUG, 0, "mudp_socket EWOULDBLOCK=%d\n", err);
            return 0;
        }
        SMART_LOG(LOG_LEVEL_WARN, 0, "mudp_socket sendmmsg error=%d\n", err);
        return -1;
    }
    if (r == 0) {
        return 0;
    }
    sent = static_cast<uint32_t>(r);
    int bytes = 0;
    // Only the first r entries carry a length from this call; later ones may hold values from an
    // earlier batch.
    for (int i = 0; i < r; ++i) {
        bytes += static_cast<int>(batch_table_[i].msg_len);
    }
    return bytes;
}

// size has to fit in 16 bits, the width recv_from takes.
int mudp_socket::recv_from_group(char* buffer, int size, sockaddr* from) const {
    return recv_from(buffer, static_cast<uint16_t>(size), from);
}

} // namespace nm_tarn_api
