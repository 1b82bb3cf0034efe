#pragma once
// Loopback fixtures for the socket channel: an engine on its own thread, a
// channel that records its hooks, and plain-socket peers. Every wait has a deadline.

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/sys_posix.h"
#include "csp_channel/csp_channel.h"
#include "data_struct/itc_channel_de.h"
#include "data_struct/itc_mgr.h"
#include "event_engine/events_engine.h"
#include "utils/sys_utils.h"

namespace csp_test {

using namespace nm_tarn_api;
using clock_type = std::chrono::steady_clock;

inline bool wait_until(const std::function<bool()>& pred, int ms) {
    const auto end = clock_type::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (clock_type::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class test_channel : public csp_channel {
public:
    // Runs on the engine thread once the connection is up (where the client
    // libraries attach their output rings).
    std::function<void(test_channel&)> on_up;
    std::atomic<int> connect_code{INT_MIN};
    std::atomic<int> connects{0};
    std::atomic<int> close_code{INT_MIN};
    std::atomic<int> close_err{INT_MIN};
    std::atomic<int> closes{0};
    // Connection events in order, e.g. "C0 X0" (connected 0, closed 0).
    std::string events() {
        std::lock_guard<std::mutex> lk(mu_);
        return events_;
    }
    std::string received() {
        std::lock_guard<std::mutex> lk(mu_);
        return rx_;
    }
    using csp_channel::get_fd;

protected:
    void on_connected(int code) override {
        {
            std::lock_guard<std::mutex> lk(mu_);
            events_ += (events_.empty() ? "C" : " C") + std::to_string(code);
        }
        connect_code = code;
        if (code == 0 && on_up) {
            on_up(*this);
        }
        ++connects;
    }
    uint32_t on_recvdata(uint8_t* data, uint32_t len, const void*) override {
        std::lock_guard<std::mutex> lk(mu_);
        rx_.append(reinterpret_cast<const char*>(data), len);
        events_ += " R";
        return len;
    }
    void on_closed(int code, int err) override {
        {
            std::lock_guard<std::mutex> lk(mu_);
            events_ += " X" + std::to_string(code);
        }
        close_code = code;
        close_err = err;
        ++closes;
    }

private:
    std::mutex mu_;
    std::string rx_;
    std::string events_;
};

class engine_test : public ::testing::Test {
protected:
    void SetUp() override {
        ee_ = std::make_shared<events_engine>();
        ASSERT_EQ(ee_->open(10), 0);
        run_ = true;
        // Marked as single_engine marks its thread: steps handed over before the first turn wait for it.
        ee_->set_thread_mark(events_engine::thread_mark::expected);
        th_ = std::thread([this] {
            while (run_.load(std::memory_order_relaxed)) {
                std::lock_guard<std::mutex> turn(turn_mu_);
                ee_->check_once(1);
            }
            ee_->set_thread_mark(events_engine::thread_mark::ended);
        });
    }
    void TearDown() override {
        for (auto& c : channels_) {
            c->close();
        }
        wait_until(
            [this] {
                for (auto& c : channels_) {
                    if (c->get_state() != CSP_STATE_CLOSED) {
                        return false;
                    }
                }
                return true;
            },
            3000);
        run_ = false;
        th_.join();
        for (auto& c : channels_) {
            c->sync_unload();
        }
        ee_->close();
        ee_->sync_unload();
    }
    // Keeps the engine thread between two turns while held, so a test can
    // look at a state the next turn would move on.
    std::unique_lock<std::mutex> hold_engine() { return std::unique_lock<std::mutex>(turn_mu_); }
    std::shared_ptr<test_channel> make_channel() {
        auto c = std::make_shared<test_channel>();
        channels_.push_back(c);
        return c;
    }
    // A growing ring under a manager, as an endpoint makes them.
    static std::shared_ptr<itc_mgr> make_ring(uint64_t blocks, uint64_t blk_size, int32_t growth = 2) {
        auto ring = std::make_shared<itc_channel_de>();
        EXPECT_EQ(ring->writer_open(blocks, blk_size, growth, false, 64), 0);
        return std::make_shared<itc_mgr>(ring);
    }

    std::shared_ptr<events_engine> ee_;
    std::atomic<bool> run_{false};
    std::mutex turn_mu_;
    std::thread th_;
    std::vector<std::shared_ptr<test_channel>> channels_;
};

// One block into the ring, waiting for room until the deadline. A ring that
// stays full is waited on asleep: writers spinning on it take the cores the
// engine needs to drain it (on two cores under Wine, whose server runs every
// socket call, the engine then crawls). A sleep under a millisecond is only a
// yield there.
inline bool write_block(itc_mgr& mgr, const uint8_t* data, size_t len, clock_type::time_point deadline) {
    for (unsigned tries = 0;; ++tries) {
        iovec* v = mgr.writer_get_one_blk();
        if (v != nullptr) {
            std::memcpy(v->iov_base, data, len);
            v->iov_len = len;
            mgr.writer_blk_bytes_done(1, true);
            return true;
        }
        if (clock_type::now() > deadline) {
            return false;
        }
        if (tries < 64) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

struct fd_guard {
    int fd = -1;
    explicit fd_guard(int f = -1) : fd(f) {}
    ~fd_guard() {
        if (fd >= 0) {
            nm_tarn_api::close_socket(fd);
        }
    }
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;
};

inline uint16_t local_port(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    return ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

inline sockaddr_storage loopback(int family, uint16_t port, socklen_t& len) {
    sockaddr_storage ss{};
    if (family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(port);
        len = sizeof(sockaddr_in6);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(port);
        len = sizeof(sockaddr_in);
    }
    return ss;
}

// A listening plain socket on the loopback address, ephemeral port.
inline int listen_loopback(int family, int backlog, uint16_t& port, int rcvbuf = 0) {
    const int fd = ::socket(family, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    if (rcvbuf > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    }
    socklen_t len = 0;
    sockaddr_storage ss = loopback(family, 0, len);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, backlog) != 0) {
        nm_tarn_api::close_socket(fd);
        return -1;
    }
    port = local_port(fd);
    return fd;
}

// A port on which nothing listens (bound, read back, released).
inline uint16_t free_port(int family) {
    fd_guard s(::socket(family, SOCK_STREAM, 0));
    socklen_t len = 0;
    sockaddr_storage ss = loopback(family, 0, len);
    ::bind(s.fd, reinterpret_cast<sockaddr*>(&ss), len);
    return local_port(s.fd);
}

inline int accept_within(int lfd, int ms) {
    pollfd p{};
    p.fd = lfd;
    p.events = POLLIN;
    if (::poll(&p, 1, ms) != 1) {
        return -1;
    }
    return ::accept(lfd, nullptr, nullptr);
}

inline int connect_loopback(int family, uint16_t port) {
    const int fd = ::socket(family, SOCK_STREAM, 0);
    socklen_t len = 0;
    sockaddr_storage ss = loopback(family, port, len);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        nm_tarn_api::close_socket(fd);
        return -1;
    }
    return fd;
}

// Bytes read (> 0), 0 when nothing came within ms, -1 at end of stream or on error.
inline ssize_t recv_within(int fd, char* buf, size_t len, int ms) {
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    if (::poll(&p, 1, ms) != 1) {
        return 0;
    }
    const ssize_t r = ::recv(fd, buf, len, 0);
    return r > 0 ? r : -1;
}

// Reads up to n bytes, waiting at most ms for each chunk; stops at end of stream.
inline std::string read_some(int fd, size_t n, int ms) {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
        const ssize_t r = recv_within(fd, buf, std::min(sizeof(buf), n - out.size()), ms);
        if (r <= 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

// True when the peer ended the stream (end of file or reset) within ms.
inline bool peer_ended(int fd, int ms) {
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    if (::poll(&p, 1, ms) != 1) {
        return false;
    }
    char c;
    return ::recv(fd, &c, 1, 0) <= 0;
}

inline int int_opt(int fd, int level, int name) {
    int v = -1;
    socklen_t len = sizeof(v);
    ::getsockopt(fd, level, name, &v, &len);
    return v;
}

inline std::string tcp_addr(int family, uint16_t port) {
    return (family == AF_INET6 ? std::string("[::1]:") : std::string("127.0.0.1:")) + std::to_string(port);
}

// Fills the accept queue of a listener (backlog 0) on port so that further
// handshakes are never answered; the queue frees when the result goes.
inline std::vector<std::unique_ptr<fd_guard>> fill_backlog(uint16_t port) {
    std::vector<std::unique_ptr<fd_guard>> fillers;
    for (int i = 0; i < 4; ++i) {
        auto f = std::make_unique<fd_guard>(::socket(AF_INET, SOCK_STREAM, 0));
        nm_tarn_api::set_block_flag(f->fd, false);
        socklen_t len = 0;
        sockaddr_storage ss = loopback(AF_INET, port, len);
        ::connect(f->fd, reinterpret_cast<sockaddr*>(&ss), len);
        fillers.push_back(std::move(f));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fillers;
}

} // namespace csp_test
