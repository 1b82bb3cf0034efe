#pragma once
// The bare datagram loop, the lossless ceiling the reliable channels are set
// beside: sendmmsg in batches of 32 to one receiver on loopback or to n members
// of a group on lo, each receiver a thread draining with recvmmsg. The sender
// never runs further ahead of the slowest receiver than half a receive buffer
// holds, so nothing is lost. Optionally each batch carries its send time
// (monotonic ns, the first 8 bytes of every datagram) and the receivers keep
// the delay of each datagram.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "wait_until.h"

namespace korva_bench {

inline int bare_udp_socket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int buf = 64 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof(buf));
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof(buf));
    return fd;
}

inline sockaddr_in bare_addr(const char* ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr(ip);
    return a;
}

// Receiving sockets: one on loopback (group null), or n members of the group.
inline std::vector<int> bare_receivers(const sockaddr_in* group, size_t n, sockaddr_in& dest) {
    std::vector<int> fds;
    if (group == nullptr) {
        const int fd = bare_udp_socket();
        sockaddr_in a = bare_addr("127.0.0.1", 0);
        socklen_t len = sizeof(a);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        dest = a;
        fds.push_back(fd);
        return fds;
    }
    dest = *group;
    for (size_t i = 0; i < n; ++i) {
        const int fd = bare_udp_socket();
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in a = dest;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ip_mreq m{};
        m.imr_multiaddr = dest.sin_addr;
        m.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m));
        fds.push_back(fd);
    }
    return fds;
}

inline int bare_sender(bool multicast) {
    const int fd = bare_udp_socket();
    if (multicast) {
        in_addr iface{};
        iface.s_addr = htonl(INADDR_LOOPBACK);
        const int loop = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof(iface));
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
    }
    return fd;
}

inline uint64_t bare_now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ULL + static_cast<uint64_t>(t.tv_nsec);
}

class bare_udp_loop {
public:
    // group null: one receiver on loopback; else n members of *group.
    bare_udp_loop(const sockaddr_in* group, size_t n, uint64_t dgram_size, bool stamped = false)
        : dsize_(std::max<uint64_t>(std::min<uint64_t>(dgram_size, k_slot), 8)), stamped_(stamped) {
        rfds_ = bare_receivers(group, n, dest_);
        sfd_ = bare_sender(group != nullptr);
        recvd_ = std::make_unique<std::atomic<uint64_t>[]>(rfds_.size());
        delays_.resize(rfds_.size());
        for (size_t i = 0; i < rfds_.size(); ++i) {
            recvd_[i].store(0);
            threads_.emplace_back([this, i] { drain(i); });
        }
        data_.assign(k_batch * dsize_, 0x5A);
        iov_.resize(k_batch);
        tab_.resize(k_batch);
        for (unsigned s = 0; s < k_batch; ++s) {
            iov_[s] = {data_.data() + s * dsize_, dsize_};
            tab_[s].msg_hdr = {};
            tab_[s].msg_hdr.msg_name = &dest_;
            tab_[s].msg_hdr.msg_namelen = sizeof(dest_);
            tab_[s].msg_hdr.msg_iov = &iov_[s];
            tab_[s].msg_hdr.msg_iovlen = 1;
        }
        // The kernel caps the 64 MiB asked for at rmem_max; a datagram costs its size and a head.
        int rcvbuf = 0;
        socklen_t optlen = sizeof(rcvbuf);
        ::getsockopt(rfds_[0], SOL_SOCKET, SO_RCVBUF, &rcvbuf, &optlen);
        window_ = std::max<uint64_t>(k_batch, static_cast<uint64_t>(rcvbuf) / (dsize_ + 768) / 2);
    }
    ~bare_udp_loop() {
        stop_ = true;
        for (auto& t : threads_) {
            t.join();
        }
        for (int fd : rfds_) {
            ::close(fd);
        }
        ::close(sfd_);
    }
    bare_udp_loop(const bare_udp_loop&) = delete;
    bare_udp_loop& operator=(const bare_udp_loop&) = delete;

    // Sends count more datagrams; false when a receiver has not had them all within 10 s.
    bool send(uint64_t count) {
        const uint64_t end = sent_ + count;
        while (sent_ < end) {
            while (sent_ + k_batch - slowest() > window_) {
                std::this_thread::yield();
            }
            const unsigned n = static_cast<unsigned>(std::min<uint64_t>(k_batch, end - sent_));
            if (stamped_) {
                const uint64_t now = bare_now_ns();
                for (unsigned s = 0; s < n; ++s) {
                    std::memcpy(data_.data() + s * dsize_, &now, 8);
                }
            }
            const int r = ::sendmmsg(sfd_, tab_.data(), n, 0);
            sent_ += r > 0 ? static_cast<uint64_t>(r) : 0;
        }
        using namespace std::chrono_literals;
        return korva_test::wait_until([&] { return slowest() == sent_; }, 10000ms);
    }
    uint64_t dgram_size() const { return dsize_; }
    uint64_t window() const { return window_; }
    uint64_t sent() const { return sent_; }
    // Receiver i's delay of each datagram (ns), when stamped; read after send().
    const std::vector<uint64_t>& delays(size_t i) const { return delays_[i]; }
    size_t receivers() const { return rfds_.size(); }

private:
    static constexpr unsigned k_batch = 32;
    static constexpr uint64_t k_slot = 4096;

    uint64_t slowest() const {
        uint64_t m = ~0ULL;
        for (size_t i = 0; i < rfds_.size(); ++i) {
            m = std::min(m, recvd_[i].load(std::memory_order_acquire));
        }
        return m;
    }
    void drain(size_t i) {
        constexpr unsigned k_slots = 64;
        std::vector<uint8_t> buf(k_slots * k_slot);
        std::vector<iovec> iov(k_slots);
        std::vector<mmsghdr> tab(k_slots);
        for (unsigned s = 0; s < k_slots; ++s) {
            iov[s] = {buf.data() + s * k_slot, k_slot};
            tab[s].msg_hdr = {};
            tab[s].msg_hdr.msg_iov = &iov[s];
            tab[s].msg_hdr.msg_iovlen = 1;
        }
        while (!stop_.load(std::memory_order_relaxed)) {
            pollfd p{rfds_[i], POLLIN, 0};
            if (::poll(&p, 1, 10) != 1) {
                continue;
            }
            const int r = ::recvmmsg(rfds_[i], tab.data(), k_slots, MSG_DONTWAIT, nullptr);
            if (r <= 0) {
                continue;
            }
            if (stamped_) {
                const uint64_t now = bare_now_ns();
                for (int s = 0; s < r; ++s) {
                    uint64_t at = 0;
                    std::memcpy(&at, buf.data() + static_cast<size_t>(s) * k_slot, 8);
                    delays_[i].push_back(now - at);
                }
            }
            recvd_[i].fetch_add(static_cast<uint64_t>(r), std::memory_order_release);
        }
    }

    uint64_t dsize_;
    bool stamped_;
    sockaddr_in dest_{};
    std::vector<int> rfds_;
    int sfd_ = -1;
    std::unique_ptr<std::atomic<uint64_t>[]> recvd_;
    std::vector<std::vector<uint64_t>> delays_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
    std::vector<uint8_t> data_;
    std::vector<iovec> iov_;
    std::vector<mmsghdr> tab_;
    uint64_t window_ = 0;
    uint64_t sent_ = 0;
};

} // namespace korva_bench
