#pragma once
// The sender's member table: admits receivers, follows their ACKs and turns
// them into the marks that govern sending and the release of the send ring.
//
// Marks: sync (lowest ACK of the blocking members), gating (release point of
// the ring), free (furthest sequence every joined blocking member accepts),
// out-of-band ACK. No mark ever passes the send position or the ring's writer.
//
// Threads: the calls run on the node's engine thread or under the node's mutex;
// the marks and counts are relaxed atomics so the channel's getters may read
// them from anywhere.

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/err_code.h"
#include "common/sys_posix.h"
#include "rmp/rmp_wire.h"

namespace nm_tarn_api {

class itc_reader;
class rxp_sender_face;

namespace detail {

struct member_info {
    uint64_t ack_seq_ = 0;
    uint64_t free_seq_ = ~0ULL;
    uint64_t oob_ack_seq_ = 0;
    uint64_t last_recv_time_ = 0;
    uint64_t test_ack_seq_ = 0;
    uint64_t test_miss_count_ = 0;
    uint64_t src_hash_ = 0;
    uint32_t flow_size_ = 0;
    uint8_t joined_ = 0;
    uint8_t connected_ = 0;
    uint8_t oob_connected_ = 0;
    uint8_t nonblocked_ = 0;
    // When add_member ran: a member never heard is timed from here.
    uint64_t admit_time_ = 0;
};

class member_manager {
public:
    static constexpr uint64_t k_none = ~0ULL;

    explicit member_manager(rxp_sender_face& node);
    member_manager(const member_manager&) = delete;
    member_manager& operator=(const member_manager&) = delete;

    // Peer and topic are unused.
    error_code_t init(const std::shared_ptr<itc_reader>& reader, member_t peer, uint32_t topic);
    void sync_unload();

    // peer must be 1..127 (assertion otherwise).
    void add_member(member_t peer, bool nonblocked);
    void remove_member(member_t peer);

    bool check_peer_src_matched(member_t peer, const sockaddr_in* from) const;
    void update_peer_src_addr(member_t peer, const sockaddr_in* from);
    // An ACK, NAK or connection-test answer was heard from the member.
    void set_last_recv_time(member_t peer, uint64_t now);

    // True when sync or gating moved; the node then calls its gating callback.
    bool handle_ack(const rmp_ack_pack& ack, const sockaddr_in* from);
    bool check_can_join(const rmp_ack_pack& ack, const sockaddr_in* from);
    bool check_rb_meet(const rmp_ack_pack* ack);
    bool member_join(const rmp_ack_pack& ack, const sockaddr_in* from);

    bool update_ack_seq();
    bool update_oob_ack_seq();
    bool update_free_seq();

    void on_recv_nak(const rmp_nak_pack& nak, const sockaddr_in* from);
    void on_recv_test_ack(const rmp_conn_test_ack_pack& ack, uint64_t now, const sockaddr_in* from);
    void check_conn_test_timeout(uint64_t test_seq);
    // First member from `first` up that has been silent longer than the peer
    // time-out: a joined one since it was last heard, one never heard since its
    // admission. 0 when none.
    member_t enum_check_out(uint64_t now, member_t first) const;
    uint32_t get_slow_recver_count(uint64_t seq) const;

    uint64_t get_sync_seq() const { return sync_seq_.load(std::memory_order_relaxed); }
    uint64_t get_max_ack_seq() const { return max_ack_seq_.load(std::memory_order_relaxed); }
    uint64_t get_min_ack_seq() const { return min_ack_seq_.load(std::memory_order_relaxed); }
    uint64_t get_free_seq() const { return free_seq_.load(std::memory_order_relaxed); }
    uint64_t get_gating_seq() const { return gating_seq_.load(std::memory_order_relaxed); }
    uint64_t get_oob_ack_seq() const { return oob_ack_seq_.load(std::memory_order_relaxed); }
    uint8_t get_member_count() const { return member_count_.load(std::memory_order_relaxed); }
    uint8_t get_joined_count() const { return joined_count_.load(std::memory_order_relaxed); }
    uint8_t get_max_peer_id() const { return max_peer_id_; }
    uint64_t get_skipped_count() const { return skipped_count_; }
    const rmp_member_status& member_status() const { return member_status_; }
    const rmp_member_status& joined_status() const { return joined_status_; }
    const member_info& member(member_t peer) const { return members_[peer & 127]; }
    bool is_member(member_t peer) const { return member_status_.test(peer); }
    bool is_member_connected(member_t peer) const { return peer < k_rmp_max_peers && members_[peer].joined_ != 0; }

private:
    // An acknowledged position past the send position counts as the send position.
    uint64_t bounded(uint64_t seq) const;
    void set_gating(uint64_t seq) { gating_seq_.store(seq, std::memory_order_relaxed); }

    rxp_sender_face& node_;
    std::atomic<uint64_t> sync_seq_{0};
    std::atomic<uint64_t> max_ack_seq_{0};
    std::atomic<uint64_t> min_ack_seq_{0};
    std::atomic<uint64_t> free_seq_{k_none};
    std::atomic<uint64_t> gating_seq_{0};
    member_info members_[k_rmp_max_peers];
    rmp_member_status member_status_;
    rmp_member_status joined_status_;
    std::atomic<uint8_t> member_count_{0};
    std::atomic<uint8_t> joined_count_{0};
    uint8_t max_peer_id_ = 0;
    member_t sync_holder_ = 0;
    member_t min_holder_ = 0;
    member_t free_holder_ = 0;
    member_t oob_holder_ = 0;
    std::atomic<uint64_t> oob_ack_seq_{0};
    std::shared_ptr<itc_reader> reader_;
    uint64_t skipped_count_ = 0;
};

} // namespace detail
} // namespace nm_tarn_api
