/*
 * Lets a test thread drive a channel and watch what the channel's callbacks report. Callbacks
 * store copies under a mutex or set atomics, and the test thread waits on these with a time limit
 * instead of touching channel state. A mini_ep is used in a fixed order: open, then wait_connects
 * before posting, and unload at the end. The socket helpers supply loopback ports for connections
 * that stay unanswered or are refused.
 */
#pragma once
// Helpers of the package-channel tests: a handler that records what it gets, a
// poster that fills a slot like the request paths do, and a small endpoint
// that reconnects the way the native layer's endpoints do.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZUB_common/pkg_archive.h"
#include "ZUB_common/pkg_csp_notice.h"
#include "common/sys_posix.h"
#include "csp_channel_api/csp_channel_api.h"
#include "data_struct/itc_channel_de.h"
#include "data_struct/itc_mgr.h"
#include "event_engine/timer_event.h"
#include "pkg_frame.h"
#include "proc_stats.h"
#include "single_engine/single_engine.h"

namespace zub_test {

using namespace std::chrono_literals;
using nm_tarn_api::csp_channel_api;
using nm_tarn_api::csp_handler_map_t;
using nm_tarn_api::package_info;

struct seen_pkg {
    uint32_t opcode;
    std::string pkg;  // header and body as delivered
    std::string body; // body_len bytes from the body pointer
    std::string peer;
};

// The handler captures this, so a recorder must outlive every channel it is registered with.
class recorder {
public:
    nm_tarn_api::csp_pkg_handler_t handler() {
        return [this](const std::shared_ptr<csp_channel_api>&, package_info& r) {
            const auto* p = static_cast<const char*>(std::get<1>(r));
            // The length to copy comes from the header itself, while the body is copied by its own
            // pointer and length, so a test can compare the two views.
            const uint32_t len = korva_test::decode_hdr(p).len;
            seen_pkg s{std::get<0>(r), std::string(p, len),
                       std::string(reinterpret_cast<const char*>(std::get<2>(r)), std::get<3>(r)),
                       std::string(std::get<4>(r))};
            // The copies are made before the lock is taken, which keeps the locked part down to
            // one move.
            std::lock_guard<std::mutex> lk(mu_);
            pkgs_.push_back(std::move(s));
            cv_.notify_all();
            return 0;
        };
    }
    // Counts everything since the last clear, and more than n also satisfies it. False means that
    // the time ran out.
    bool wait_count(size_t n, std::chrono::milliseconds d) {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, d, [&] { return pkgs_.size() >= n; });
    }
    bool wait_opcode(uint32_t op, std::chrono::milliseconds d) {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, d, [&] {
            for (const auto& p : pkgs_) {
                if (p.opcode == op) {
                    return true;
                }
            }
            return false;
        });
    }
    // Returns a copy and removes nothing, so repeated calls see the same packages until clear is
    // called.
    std::vector<seen_pkg> take() {
        std::lock_guard<std::mutex> lk(mu_);
        return pkgs_;
    }
    std::vector<seen_pkg> of(uint32_t op) {
        std::vector<seen_pkg> out;
        for (auto& p : take()) {
            if (p.opcode == op) {
                out.push_back(p);
            }
        }
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> lk(mu_);
        pkgs_.clear();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<seen_pkg> pkgs_;
};

// Fills a slot as the request paths do: fresh header, lengths, body, commit.
inline bool post(csp_channel_api& ch, uint32_t opcode, const void* body, uint32_t body_len) {
    // 44 is the header length, so a body of 10 bytes asks for a slot of 54, and both length fields
    // carry that full size.
    const uint32_t size = 44 + body_len;
    uint8_t* p = ch.alloc_output_message_slot(size, 0);
    // Without a slot nothing has been written or committed, so the caller may simply try again.
    if (p == nullptr) {
        return false;
    }
    nm_tarn_api::smart_pkg_archive a(p, size, opcode);
    auto* h = reinterpret_cast<nm_tarn_api::smart_api_pkg_hdr*>(p);
    h->len_ = size;
    h->pkg_len_ = size;
    std::memcpy(p + 44, body, body_len);
    return ch.inc_output_message_slot(0);
}

// Has the lock and unlock members that std::lock_guard needs. It is not recursive: a thread that
// locks it twice spins forever. The acquire and release orders make writes done under the lock
// visible to the next holder.
class spin_lock {
public:
    void lock() {
        while (flag_.test_and_set(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
    }
    void unlock() { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

// One front connection that rebuilds its output ring on every connect and is
// reopened by a timer on the engine thread after a close, taking the writers'
// lock first so that no writer is between slot and commit.
class mini_ep {
public:
    // The engine is held by reference and must outlive this object.
    mini_ep(nm_tarn_api::single_engine& eng, csp_handler_map_t extra) : eng_(eng), extra_(std::move(extra)) {}

    // Registers the handlers and creates the timer before opening the channel, so that even the
    // first connect event finds them in place. The callbacks capture this, so the object has to
    // stay alive until unload has run.
    bool open(const std::string& addr) {
        auto ring = std::make_shared<nm_tarn_api::itc_channel_de>();
        if (ring->writer_open(1024, 1024, 6, true, 1024) != nm_tarn_api::E_OK) {
            return false;
        }
        mgr_ = std::make_shared<nm_tarn_api::itc_mgr>(ring);
        ch_ = std::make_shared<csp_channel_api>();
        ch_->set_business_mode(true);
        for (auto& kv : extra_) {
            ch_->reg_handler(kv.first, kv.second);
        }
        ch_->reg_handler(nm_tarn_api::ZUB_OPCODE_CONNECTED,
                         [this](const std::shared_ptr<csp_channel_api>& c, package_info& r) {
                             int32_t code;
                             // The body of a connect event starts with a 4-byte result, and 0 is
                             // treated as success. memcpy reads it without relying on the
                             // alignment of the body.
                             std::memcpy(&code, std::get<2>(r), 4);
                             // The index is reset before the ring is attached to the channel, and
                             // a failure in any step leaves the endpoint counted as not connected.
                             if (code == 0 && mgr_->set_cur_idx(0) == nm_tarn_api::E_OK &&
                                 c->set_output_mgr(mgr_, "csp_channel_reader") == nm_tarn_api::E_OK) {
                                 connects_.fetch_add(1, std::memory_order_acq_rel);
                                 connected_.store(true, std::memory_order_release);
                             }
                             return 0;
                         });
        ch_->reg_handler(nm_tarn_api::ZUB_OPCODE_CLOSED,
                         [this](const std::shared_ptr<csp_channel_api>&, package_info&) {
                             connected_.store(false, std::memory_order_release);
                             closes_.fetch_add(1, std::memory_order_acq_rel);
                             // The handler only leaves a mark, and the reopening itself is done in
                             // the timer callback.
                             reopen_pending_.store(true, std::memory_order_release);
                             return 0;
                         });
        timer_ = eng_.create_timer(1, 10000, [this](uint32_t) {
            if (reopen_pending_.load(std::memory_order_acquire) && allow_reopen_.load(std::memory_order_acquire)) {
                lock_.lock();
                lock_.unlock();
                // The mark is cleared only after success, so a failed attempt is made again on a
                // later run of the timer.
                if (ch_->reopen(eng_.get_engine()) == nm_tarn_api::E_OK) {
                    reopen_pending_.store(false, std::memory_order_release);
                }
            }
            return 0;
        });
        return timer_ != nullptr && ch_->open(eng_.get_engine(), nm_tarn_api::tcp, nm_tarn_api::conn_type::connector,
                                              addr, 32768) == nm_tarn_api::E_OK;
    }

    // After the engine thread has ended.
    void unload() {
        // Reopening is switched off first, then the timer goes before the channel it would reopen.
        // The null checks allow a call after an open that failed early.
        allow_reopen_.store(false, std::memory_order_release);
        if (timer_) {
            timer_->sync_unload();
        }
        if (ch_) {
            ch_->sync_unload();
        }
        if (mgr_) {
            mgr_->sync_unload();
        }
    }

    bool wait_connects(int n, std::chrono::milliseconds d) {
        const auto end = std::chrono::steady_clock::now() + d;
        // The count alone is not enough, since the link may have closed again after the nth
        // connect. To wait for one reconnect after the first connect, pass 2.
        while (connects_.load(std::memory_order_acquire) < n || !connected_.load(std::memory_order_acquire)) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // Valid only once open has created the channel, as the pointer is not checked.
    csp_channel_api& ch() { return *ch_; }
    spin_lock& lock() { return lock_; }
    int connects() const { return connects_.load(std::memory_order_acquire); }
    int closes() const { return closes_.load(std::memory_order_acquire); }
    // A close after this call is still counted and marked, but the timer no longer acts on it.
    void stop_reopening() { allow_reopen_.store(false, std::memory_order_release); }

private:
    nm_tarn_api::single_engine& eng_;
    csp_handler_map_t extra_;
    std::shared_ptr<nm_tarn_api::itc_mgr> mgr_;
    std::shared_ptr<csp_channel_api> ch_;
    std::shared_ptr<nm_tarn_api::timer_event> timer_;
    spin_lock lock_;
    // These are atomic because the callbacks write them while the test thread reads them.
    std::atomic<bool> connected_{false};
    std::atomic<bool> reopen_pending_{false};
    std::atomic<bool> allow_reopen_{true};
    std::atomic<int> connects_{0};
    std::atomic<int> closes_{0};
};

// A TCP socket bound to an ephemeral loopback port, listening (never accepting) when asked.
inline int bound_loopback_tcp(bool listening, uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof(a);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), l);
    if (listening) {
        ::listen(fd, 4);
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
    return fd;
}

// A loopback port on which nothing listens.
inline uint16_t refused_port() {
    uint16_t port = 0;
    nm_tarn_api::close_socket(bound_loopback_tcp(false, port));
    return port;
}

inline size_t open_fd_count() { return korva_test::open_fds(); }
using korva_test::rss_kb;

} // namespace zub_test
