#pragma once
// Reliable channels built through the engine's creators: packages with a counter
// and a checksum, a receiver that checks order, and the teardown a channel needs
// (close, stop the engine, unload).

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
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

inline bool post_counted(csp_channel_api& ch, uint64_t counter, uint32_t total) {
    uint8_t* p = ch.alloc_output_message_slot(total, 0);
    if (p == nullptr) {
        return false;
    }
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
inline void teardown(std::vector<std::shared_ptr<csp_channel_api>> chans, std::vector<single_engine*> engines) {
    for (auto& c : chans) {
        if (c) {
            c->close();
        }
    }
    std::this_thread::sleep_for(50ms);
    for (auto* e : engines) {
        e->stop();
        e->join();
    }
    for (auto& c : chans) {
        if (c) {
            c->sync_unload();
        }
    }
    for (auto* e : engines) {
        e->sync_unload();
    }
}

} // namespace rxp_test
