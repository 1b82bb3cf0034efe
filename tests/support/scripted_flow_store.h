#pragma once
// The private flow of a scripted trade front: a store of numbered notices of
// every kind (flow number = account flow number, from 1), each sent live on the
// trade link when it is issued, and a replay on the query link started by a
// 1038 of kind 1 from its start number (inclusive) and carried on into new
// notices until a stop (kind 2) takes effect a settable number of replays
// later. The replay is pumped by the test, one package at a time, or by a
// thread at a settable pace. Bodies are written from byte offsets.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkg_frame.h"
#include "scripted_trade_front.h"
#include "trade_fixtures/wire_image.h"

namespace korva_test {

constexpr uint32_t k_op_pf_req = 1038;
constexpr uint32_t k_op_pf_rsp = 1039;

// One flow kind as the wire lays it out: opcode, body size, offsets of its
// numbers, its error code (u32, -1 none) and exchange (-1 none).
struct flow_layout {
    uint16_t kind;
    uint32_t opcode;
    uint32_t body;
    uint32_t flow_off;
    int flow_width;
    uint32_t pri_off;
    int err_off;
    int exch_off;
};

inline const flow_layout k_flow_layouts[10] = {
    {1, 1007, 347, 301, 8, 309, 8, 232},  {2, 1011, 515, 177, 8, 185, -1, 118}, {3, 1010, 413, 385, 8, 393, 0, 205},
    {4, 1060, 414, 396, 8, 404, 36, 28},  {5, 1016, 375, 335, 8, 343, 16, 261}, {6, 1020, 382, 174, 8, 182, -1, 118},
    {7, 1019, 400, 369, 8, 377, 0, 197},  {8, 1023, 217, 26, 4, 30, 0, 20},     {9, 1068, 278, 260, 8, 268, 8, 232},
    {10, 1071, 282, 264, 8, 272, 0, 207},
};

inline const flow_layout* flow_layout_of_opcode(uint32_t opcode) {
    for (const auto& l : k_flow_layouts) {
        if (l.opcode == opcode) {
            return &l;
        }
    }
    return nullptr;
}

struct flow_notice {
    uint16_t kind = 1;
    uint64_t flow_no = 0;
    uint32_t error = 0;
    uint8_t exchange = 1;
    std::string body; // the notice body, as sent live and carried by the replay
};

class scripted_flow_store {
public:
    explicit scripted_flow_store(scripted_trade_front& front) : front_(front) {
        front_.set_handler(scripted_trade_front::query, [this](const std::string& pkg) { return on_query(pkg); });
    }
    ~scripted_flow_store() {
        run_.store(false, std::memory_order_release);
        if (pacer_.joinable()) {
            pacer_.join();
        }
        front_.set_handler(scripted_trade_front::query, nullptr);
    }
    scripted_flow_store(const scripted_flow_store&) = delete;
    scripted_flow_store& operator=(const scripted_flow_store&) = delete;

    // Replays still sent after a stop was received.
    void set_stop_lag(int n) {
        std::lock_guard<std::mutex> lk(mu_);
        stop_lag_ = n;
    }
    // Numbers above 2^32 and the like: the next notice gets this number.
    void set_next_no(uint64_t n) {
        std::lock_guard<std::mutex> lk(mu_);
        next_no_ = n;
    }

    // Stores the next notice and sends it live on the trade link when live (and connected).
    uint64_t issue(uint16_t kind, bool live = true, uint32_t error = 0, uint8_t exchange = 1) {
        const flow_layout& l = k_flow_layouts[kind - 1];
        flow_notice n;
        {
            std::lock_guard<std::mutex> lk(mu_);
            n.kind = kind;
            n.flow_no = next_no_++;
            n.error = error;
            n.exchange = exchange;
            trade_fixtures::package_image p(l.opcode, l.body);
            p.u64(l.pri_off, n.flow_no);
            if (l.flow_width == 4) {
                p.u32(l.flow_off, static_cast<uint32_t>(n.flow_no));
            } else {
                p.u64(l.flow_off, n.flow_no);
            }
            if (l.err_off >= 0) {
                p.u32(static_cast<size_t>(l.err_off), error);
            }
            if (l.exch_off >= 0) {
                p.u8(static_cast<size_t>(l.exch_off), exchange);
            }
            n.body.assign(p.bytes().begin() + 44, p.bytes().end());
            store_.push_back(n);
        }
        if (live) {
            front_.send(scripted_trade_front::trade, make_pkg(l.opcode, n.body));
        }
        return n.flow_no;
    }

    // Sends the next replay package; false when no replay runs or none is due.
    bool pump() {
        std::string pkg;
        size_t conn = 0;
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (!active_ || front_.peer(scripted_trade_front::query).accept_count() != replay_conn_) {
                active_ = false;
                return false;
            }
            if (replay_next_ >= store_.size()) {
                return false;
            }
            pkg = replay_pkg(store_[replay_next_++]);
            conn = replay_conn_;
            if (stopping_ && --stop_left_ <= 0) {
                active_ = false;
            }
        }
        // A replay dies with its connection: a package taken for it is never sent on the next one,
        // where it would run ahead of the replay asked for there.
        return front_.peer(scripted_trade_front::query).send_bytes_on(conn, pkg);
    }
    // Pumps until nothing more is due.
    void pump_all() {
        while (pump()) {
        }
    }
    // A thread pumps one replay package every pace (0: stops the thread).
    void pace(std::chrono::microseconds every) {
        run_.store(false, std::memory_order_release);
        if (pacer_.joinable()) {
            pacer_.join();
        }
        if (every.count() == 0) {
            return;
        }
        run_.store(true, std::memory_order_release);
        pacer_ = std::thread([this, every] {
            while (run_.load(std::memory_order_acquire)) {
                pump();
                std::this_thread::sleep_for(every);
            }
        });
    }

    // The replay package of a stored notice (1-based position), or one of any kind over notice 1's body.
    std::string replay_of(size_t pos, int kind = -1) {
        std::lock_guard<std::mutex> lk(mu_);
        flow_notice n = store_.at(pos - 1);
        if (kind >= 0) {
            n.kind = static_cast<uint16_t>(kind);
        }
        return replay_pkg(n);
    }

    size_t size() {
        std::lock_guard<std::mutex> lk(mu_);
        return store_.size();
    }
    bool replaying() {
        std::lock_guard<std::mutex> lk(mu_);
        return active_;
    }
    // The 1038 bodies received (39 bytes each), in order.
    std::vector<std::string> requests() {
        std::vector<std::string> out;
        for (const auto& p : front_.of(scripted_trade_front::query, k_op_pf_req)) {
            out.push_back(p.substr(44));
        }
        return out;
    }

private:
    std::string replay_pkg(const flow_notice& n) {
        // 1039, body 535: kind u16 @6, account u32 @8, account flow number u64 @12, the notice @20.
        trade_fixtures::package_image p(k_op_pf_rsp, 535);
        p.u16(6, n.kind).u32(8, 7).u64(12, n.flow_no);
        std::string b(p.bytes().begin() + 44, p.bytes().end());
        b.replace(20, n.body.size(), n.body);
        return make_pkg(k_op_pf_rsp, b);
    }
    std::string on_query(const std::string& pkg) {
        const pkg_fields f = decode_hdr(pkg.data());
        if (f.opcode != k_op_pf_req || pkg.size() < 44 + 39) {
            return {};
        }
        const uint8_t kind = static_cast<uint8_t>(pkg[44 + 30]);
        std::lock_guard<std::mutex> lk(mu_);
        if (kind == 1) {
            const uint64_t from = get_le(pkg.data(), 44 + 4, 8);
            replay_next_ = 0;
            while (replay_next_ < store_.size() && store_[replay_next_].flow_no < from) {
                ++replay_next_;
            }
            active_ = true;
            stopping_ = false;
            replay_conn_ = front_.peer(scripted_trade_front::query).accept_count();
        } else if (kind == 2 && active_) {
            stopping_ = true;
            stop_left_ = stop_lag_;
            if (stop_left_ <= 0) {
                active_ = false;
            }
        }
        return {};
    }

    scripted_trade_front& front_;
    std::mutex mu_;
    std::vector<flow_notice> store_;
    uint64_t next_no_ = 1;
    bool active_ = false;
    bool stopping_ = false;
    int stop_lag_ = 1;
    int stop_left_ = 0;
    size_t replay_next_ = 0;
    size_t replay_conn_ = 0;
    std::atomic<bool> run_{false};
    std::thread pacer_;
};

} // namespace korva_test
