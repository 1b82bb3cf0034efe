#pragma once
// Reliable channels built through the engine's creators: packages with a counter
// and a checksum, a receiver that checks order, and the teardown a channel needs
// (close, stop the engine, unload).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZUB_common/pkg_archive.h"
#include "common/singleton.h"
#include "csp_channel/rmp_channel.h"
#include "csp_channel_api/csp_channel_api.h"
#include "data_struct/itc_channel.h"
#include "data_struct/itc_mgr.h"
#include "log/smart_log.h"
#include "rmp/rmp_events.h"
#include "rmp/rxp_dual_channel.h"
#include "rmp/rxp_node.h"
#include "single_engine/single_engine.h"
#include "wait_until.h"

namespace rxp_test {

using namespace nm_tarn_api;
using namespace std::chrono_literals;

constexpr uint32_t k_opcode = 0x00A1B2C3u;
// A package without a body that ends a stream.
constexpr uint32_t k_stop_opcode = 0x00A1B2C4u;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Sanitized builds run several times slower: no bound on how long joining takes.
constexpr bool k_sanitized = true;
#else
constexpr bool k_sanitized = false;
#endif

// Body: u64 counter, u32 checksum of the rest, then filler made from the counter.
inline uint32_t body_sum(const uint8_t* p, size_t n) {
    uint32_t s = 2166136261u;
    for (size_t i = 0; i < n; ++i) {
        s = (s ^ p[i]) * 16777619u;
    }
    return s;
}

inline void fill_counted(uint8_t* p, uint64_t counter, uint32_t total) {
    smart_pkg_archive a(p, total, k_opcode);
    auto* h = reinterpret_cast<smart_api_pkg_hdr*>(p);
    h->len_ = total;
    h->pkg_len_ = total;
    uint8_t* b = p + 44;
    const uint32_t n = total - 44;
    std::memcpy(b, &counter, 8);
    for (uint32_t i = 12; i < n; ++i) {
        b[i] = static_cast<uint8_t>(counter * 31 + i);
    }
    const uint32_t sum = body_sum(b + 12, n - 12);
    std::memcpy(b + 8, &sum, 4);
}

inline bool post_counted(csp_channel_api& ch, uint64_t counter, uint32_t total) {
    uint8_t* p = ch.alloc_output_message_slot(total, 0);
    if (p == nullptr) {
        return false;
    }
    fill_counted(p, counter, total);
    return ch.inc_output_message_slot(0);
}

// The same package written into the channel's output ring itself, the engine
// woken only when notify is set: a writer of bursts wakes it once a burst (under
// Wine every wake-up is a round trip to its server).
inline bool post_counted_in_burst(csp_channel_api& ch, uint64_t counter, uint32_t total, bool notify) {
    const std::shared_ptr<itc_mgr> m = ch.get_output_mgr(0);
    iovec* v = m ? m->writer_get_one_blk() : nullptr;
    if (v == nullptr || v->iov_len < total) {
        if (m) {
            m->notify_writer_done(); // a full ring: the engine must drain what is written
        }
        return false;
    }
    fill_counted(static_cast<uint8_t*>(v->iov_base), counter, total);
    v->iov_len = total;
    m->writer_blk_bytes_done(1, notify);
    return true;
}

// Packages 0 to n - 1 of 64 to 512 bytes (step picks the order of sizes), in
// bursts of 64 with a wake-up each. False when until came first: a peer that
// stopped taking them never holds the caller.
inline bool post_counted_stream(
    csp_channel_api& ch, uint64_t n, uint64_t step,
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max()) {
    constexpr uint64_t k_burst = 64;
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t len = 64 + static_cast<uint32_t>(i * step % (512 - 64 + 1));
        const bool wake = (i + 1) % k_burst == 0 || i + 1 == n;
        while (!post_counted_in_burst(ch, i, len, wake)) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::yield();
        }
    }
    return true;
}

inline bool post_stop(csp_channel_api& ch) {
    uint8_t* p = ch.alloc_output_message_slot(44, 0);
    if (p == nullptr) {
        return false;
    }
    smart_pkg_archive a(p, 44, k_stop_opcode);
    auto* h = reinterpret_cast<smart_api_pkg_hdr*>(p);
    h->len_ = 44;
    h->pkg_len_ = 44;
    return ch.inc_output_message_slot(0);
}

// Counts packages in order; any gap, repeat or bad checksum is a fault.
struct order_check {
    std::atomic<uint64_t> next{0};
    std::atomic<uint64_t> faults{0};
    std::string first_fault; // written before faults moves past 0
    csp_pkg_handler_t handler() {
        return [this](const std::shared_ptr<csp_channel_api>&, package_info& r) {
            const auto* b = static_cast<const uint8_t*>(std::get<2>(r));
            const int n = std::get<3>(r);
            uint64_t c = 0;
            uint32_t sum = 0;
            if (n < 12) {
                faults.fetch_add(1);
                return 0;
            }
            std::memcpy(&c, b, 8);
            std::memcpy(&sum, b + 8, 4);
            if (c != next.load(std::memory_order_relaxed) || sum != body_sum(b + 12, static_cast<size_t>(n) - 12)) {
                if (faults.fetch_add(1) == 0) {
                    first_fault = "got " + std::to_string(c) + " want " + std::to_string(next.load()) +
                                  (sum != body_sum(b + 12, static_cast<size_t>(n) - 12) ? " bad sum" : "");
                }
            }
            next.store(c + 1, std::memory_order_release);
            return 0;
        };
    }
};

struct event_log {
    std::mutex mu;
    std::vector<std::pair<uint16_t, uint8_t>> seen; // event, connected flag of event 1
    rmp_event_handler_t handler() {
        return [this](IRMP*, uint16_t ev, void* rec, uint32_t) {
            std::lock_guard<std::mutex> lk(mu);
            seen.emplace_back(ev, ev == RMP_EVT_CONNECT_STATUS ? static_cast<rmp_member_evt*>(rec)->connected_ : 0);
            return 0;
        };
    }
    size_t connected() {
        std::lock_guard<std::mutex> lk(mu);
        size_t n = 0;
        for (const auto& e : seen) {
            n += e.first == RMP_EVT_CONNECT_STATUS && e.second == 1 ? 1 : 0;
        }
        return n;
    }
};

// Traffic lines at DEBUG would dominate a run of 100,000 packages.
inline void quiet_log() { singleton<smart_log_handler, 0>::inst()->set_log_level(LOG_LEVEL_WARN, LOG_LEVEL_ERR); }

inline uint16_t bound_port(const std::shared_ptr<csp_channel_api>& ch) {
    rxp_node* n = ch->get_rmp()->node();
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    ::getsockname(n->get_recv_channels().at(0)->get_sock_fd(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// An output ring as the creators make it, for channels opened without them.
inline std::shared_ptr<itc_mgr> output_ring(uint32_t blocks = 1024, uint32_t block_size = 1024) {
    auto ring = std::make_shared<itc_channel>();
    if (ring->writer_open(blocks, block_size, true, 1024) != E_OK) {
        return nullptr;
    }
    return std::make_shared<itc_mgr>(std::move(ring));
}

// Closes the channels on their engines, stops the engines, unloads.
// who: when set, a line "<who>: teardown: <step>" after each step, flushed, so a
// program that hangs in its teardown shows where.
inline void teardown(std::vector<std::shared_ptr<csp_channel_api>> chans, std::vector<single_engine*> engines,
                     const char* who = nullptr) {
    const auto done = [who](const char* step) {
        if (who != nullptr) {
            std::printf("%s: teardown: %s\n", who, step);
            std::fflush(stdout);
        }
    };
    for (auto& c : chans) {
        if (c) {
            c->close();
        }
    }
    done("channels closed");
    std::this_thread::sleep_for(50ms);
    for (auto* e : engines) {
        e->stop();
    }
    done("engines stopped");
    for (auto* e : engines) {
        e->join();
    }
    done("engines joined");
    for (auto& c : chans) {
        if (c) {
            c->sync_unload();
        }
    }
    done("channels unloaded");
    for (auto* e : engines) {
        e->sync_unload();
    }
    done("engines unloaded");
}

// A rup listener and a connector, each on an engine of its own, each checking
// what it receives; open waits until each has the other as its member.
struct rup_pair {
    single_engine ea;
    single_engine eb;
    order_check at_listener;
    order_check at_connector;
    std::shared_ptr<csp_channel_api> l;
    std::shared_ptr<csp_channel_api> c;

    // Empty when both joined within wait, else what failed.
    std::string open(std::chrono::milliseconds wait) {
        if (!ea.start(-1, 1) || !eb.start(-1, 1)) {
            return "engines not started";
        }
        l = ea.create_rup_listener_csp("127.0.0.1:0", {{k_opcode, at_listener.handler()}});
        if (!l) {
            return "no listener";
        }
        c = eb.create_rup_connector_csp("127.0.0.1:" + std::to_string(bound_port(l)),
                                        {{k_opcode, at_connector.handler()}});
        if (!c) {
            return "no connector";
        }
        const bool joined = korva_test::wait_until(
            [&] {
                return l->get_rmp()->get_connected_member_count() == 1 &&
                       c->get_rmp()->get_connected_member_count() == 1;
            },
            wait);
        return joined ? "" : "not joined:\n" + dump();
    }
    bool wait_for(uint64_t n, std::chrono::milliseconds wait) {
        return korva_test::wait_until([&] { return at_listener.next.load() == n && at_connector.next.load() == n; },
                                      wait);
    }
    std::string dump() const {
        return std::to_string(at_listener.next.load()) + " " + std::to_string(at_connector.next.load()) + "\n" +
               (l ? l->get_rmp()->dump() : "-") + "\n" + (c ? c->get_rmp()->dump() : "-");
    }
    ~rup_pair() { teardown({c, l}, {&ea, &eb}); }
};

} // namespace rxp_test
