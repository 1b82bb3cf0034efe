#pragma once
// A trade and a query listener on loopback that accept one link each and only count the bytes
// read on the trade link: the far end of the request-post benchmarks. Each link gets a
// heartbeat answer every second: the library cuts a link silent for a minute, and a run
// longer than that would lose the packages in flight.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "bench_cores.h"

namespace korva_bench {

// A heartbeat answer: the 44-byte header (len, opcode, pkg_len, proto 2, ver 3, one segment) and a
// zero u32.
inline void send_heartbeat_answer(int fd) {
    unsigned char pkg[48] = {};
    const uint32_t len = sizeof(pkg);
    const uint32_t opcode = 0xF0054323u;
    std::memcpy(pkg, &len, 4);
    std::memcpy(pkg + 4, &opcode, 4);
    std::memcpy(pkg + 8, &len, 4);
    pkg[12] = 2;
    pkg[13] = 3;
    pkg[32] = 1;
    ::send(fd, pkg, sizeof(pkg), MSG_DONTWAIT | MSG_NOSIGNAL);
}

// A front that accepts both links and only counts what it reads. Its thread runs on core when
// one is given; else wherever the scheduler puts it, which may be the core of a thread it serves.
class sink_front {
public:
    explicit sink_front(int core = -1) {
        for (auto& l : links_) {
            l.fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof(a);
            ::bind(l.fd, reinterpret_cast<sockaddr*>(&a), len);
            ::listen(l.fd, 4);
            ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &len);
            l.port = ntohs(a.sin_port);
        }
        th_ = std::thread([this, core] {
            if (core >= 0) {
                pin_self(core);
            }
            run();
        });
    }
    ~sink_front() {
        stop_.store(true);
        th_.join();
        for (auto& l : links_) {
            ::close(l.fd);
            if (l.conn >= 0) {
                ::close(l.conn);
            }
        }
    }
    std::string front(int i) const { return "tcp://127.0.0.1:" + std::to_string(links_[i].port); }
    uint64_t bytes() const { return bytes_.load(std::memory_order_acquire); }

private:
    struct link {
        int fd = -1;
        int conn = -1;
        uint16_t port = 0;
    };
    void run() {
        char buf[1 << 16];
        auto next_hb = std::chrono::steady_clock::now();
        while (!stop_.load(std::memory_order_acquire)) {
            if (std::chrono::steady_clock::now() >= next_hb) {
                next_hb += std::chrono::seconds(1);
                for (const auto& l : links_) {
                    if (l.conn >= 0) {
                        send_heartbeat_answer(l.conn);
                    }
                }
            }
            pollfd p[4];
            for (int i = 0; i < 2; ++i) {
                p[i] = {links_[i].fd, POLLIN, 0};
                p[2 + i] = {links_[i].conn, POLLIN, 0};
            }
            if (::poll(p, 4, 10) <= 0) {
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if ((p[i].revents & POLLIN) != 0) {
                    links_[i].conn = ::accept(links_[i].fd, nullptr, nullptr);
                }
                if (links_[i].conn >= 0 && (p[2 + i].revents & POLLIN) != 0) {
                    const ssize_t n = ::recv(links_[i].conn, buf, sizeof(buf), MSG_DONTWAIT);
                    if (n > 0 && i == 0) {
                        bytes_.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
                    }
                }
            }
        }
    }
    link links_[2];
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> bytes_{0};
    std::thread th_;
};

} // namespace korva_bench
