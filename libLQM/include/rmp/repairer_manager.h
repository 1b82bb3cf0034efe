#pragma once
// Collects the NAK ranges of each receiver and, on the repair timer, queues
// them on the repairers: data the send ring still holds on the default
// repairer, older data on the receiver's extra repairer (or, when every member
// is behind, on the multicast extra repairer 0). The timer also runs the
// congestion rule that moves the send and repair rates together.
//
// Threads: NAKs arrive on the node's thread, the timer may run on another
// engine. The NAK lists are guarded by nak_mtx_, the extra-repairer pool and
// its keys by pool_mtx_.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/err_code.h"
#include "common/sys_posix.h"
#include "rmp/rmp_decode.h"
#include "rmp/rmp_wire.h"

namespace nm_tarn_api {

class events_engine;
class itc_mgr;
class rxp_send_channel;
class rxp_sender_face;
class timer_event;

namespace detail {

class rmp_repairer;

struct nak_pair {
    uint64_t first_ = 0;
    uint64_t end_ = 0; // exclusive
    bool operator<(const nak_pair& o) const { return first_ != o.first_ ? first_ < o.first_ : end_ < o.end_; }
    bool operator==(const nak_pair& o) const { return first_ == o.first_ && end_ == o.end_; }
};

struct rmp_nak_list {
    std::set<nak_pair> ranges_;
    member_t peer_id_ = 0;
    // Merges overlapping and touching ranges.
    void tidy();
};

struct sockaddr_less {
    bool operator()(const sockaddr_in& a, const sockaddr_in& b) const {
        return a.sin_addr.s_addr != b.sin_addr.s_addr ? a.sin_addr.s_addr < b.sin_addr.s_addr : a.sin_port < b.sin_port;
    }
};

class repairer_manager {
public:
    static constexpr size_t k_max_extra = 128;

    explicit repairer_manager(rxp_sender_face& node);
    ~repairer_manager();
    repairer_manager(const repairer_manager&) = delete;
    repairer_manager& operator=(const repairer_manager&) = delete;

    // A null engine: no timer and no wake-up events (the owner drives them).
    error_code_t open(const std::shared_ptr<events_engine>& ee);
    error_code_t init(const std::shared_ptr<itc_mgr>& mgr, const std::shared_ptr<itc_mgr>& oob_mgr, member_t peer,
                      uint32_t topic);
    void on_recv_nak(const rmp_nak_view& nak, const sockaddr_in* from);

    std::shared_ptr<rmp_repairer> get_repairer(uint8_t id);
    // The extra repairer serving the address, made when needed; none without
    // repair engines or past 128.
    std::shared_ptr<rmp_repairer> get_repairer(const sockaddr_in* addr);
    void remove_uuid(uint64_t key);
    error_code_t add_channel(const std::shared_ptr<rxp_send_channel>& ch);
    void set_topic_id(uint32_t topic);
    void set_option(const char* name, const void* value, int length);
    std::vector<uint64_t> get_sockaddr_hashes();
    // Appends ",rm_info:[def=..,mul=..,ext=..]".
    void dump(std::string& out) const;

    // One repair timer tick.
    void on_timer();
    void check_congestion_status();
    void handle_nak_list();
    void try_multicast_repairer(std::map<sockaddr_in, rmp_nak_list, sockaddr_less>& lists, uint64_t floor);
    // Engine thread: stops the repair timer (the engine removes it at its next turn).
    void close();
    void sync_unload();

    rmp_repairer* default_repairer() { return default_repairer_.get(); }
    size_t extra_count();
    size_t pending_nak_lists();
    uint64_t get_default_repair_count() const { return default_repair_count_.load(std::memory_order_relaxed); }
    uint64_t get_multicast_repair_count() const { return multicast_repair_count_.load(std::memory_order_relaxed); }
    uint64_t get_extra_repair_count() const { return extra_repair_count_.load(std::memory_order_relaxed); }

private:
    // Queues [b, e) on r, stopping at a full queue; false when it was full.
    bool queue_range(rmp_repairer& r, uint64_t b, uint64_t e, const rmp_member_status& members,
                     std::atomic<uint64_t>& count);
    uint64_t repair_floor() const;
    std::shared_ptr<rmp_repairer> new_extra(uint8_t id, const std::shared_ptr<events_engine>& ee);
    std::shared_ptr<events_engine> repair_engine(size_t id) const;

    rxp_sender_face& node_;
    std::mutex nak_mtx_;
    std::map<sockaddr_in, rmp_nak_list, sockaddr_less> nak_lists_;
    std::shared_ptr<rmp_repairer> default_repairer_;
    std::mutex pool_mtx_;
    std::vector<uint64_t> extra_keys_;
    std::vector<std::shared_ptr<rmp_repairer>> extra_repairers_;
    std::mutex dest_mutex_;
    std::shared_ptr<timer_event> repair_timer_;
    std::shared_ptr<itc_mgr> ring_mgr_;
    bool with_engines_ = false;
    std::atomic<uint64_t> default_repair_count_{0};
    std::atomic<uint64_t> multicast_repair_count_{0};
    std::atomic<uint64_t> extra_repair_count_{0};
};

} // namespace detail
} // namespace nm_tarn_api
