#pragma once
// A repairer resends queued sequences of a topic as ordinary data datagrams,
// from its data source, through its channels, at the rate of its own flow
// controller. The default repairer reads the send ring; an extra repairer reads
// a ring the application hands in for data the send ring has released.
//
// Threads: push_rdata runs on the repair timer's thread, the turn (on_ntf) on
// the repairer's engine. The queue and the pending table are shared by both and
// guarded by queue_mtx_; no lock is held while the data source raises its event
// or while the sockets send.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/err_code.h"
#include "common/sys_posix.h"
#include "rmp/flow_controller.h"
#include "rmp/rmp_wire.h"

namespace nm_tarn_api {

class events_engine;
class itc_channel;
class itc_mgr;
class itc_reader;
class ntf_event;
class rxp_send_channel;
class rxp_sender_face;

namespace detail {

class repairer_datasrc {
public:
    explicit repairer_datasrc(rxp_sender_face& node) : node_(node) {}
    virtual ~repairer_datasrc() = default;
    virtual error_code_t init(const std::shared_ptr<itc_mgr>& mgr) = 0;
    // The block at seq and how many follow it contiguously; null when none.
    virtual const iovec* get_data(uint64_t seq, uint64_t& count) = 0;
    virtual void update_datasrc(uint8_t id, uint64_t first, uint64_t end) = 0;
    virtual void set_repairer_data(const std::shared_ptr<itc_channel>& ring) = 0;
    virtual void after_repair() = 0;
    virtual void sync_unload() = 0;

protected:
    rxp_sender_face& node_;
};

// The send ring, held through a reader of its own during a repair.
class default_datasrc : public repairer_datasrc {
public:
    using repairer_datasrc::repairer_datasrc;
    error_code_t init(const std::shared_ptr<itc_mgr>& mgr) override;
    const iovec* get_data(uint64_t seq, uint64_t& count) override;
    void update_datasrc(uint8_t id, uint64_t first, uint64_t end) override;
    void set_repairer_data(const std::shared_ptr<itc_channel>& ring) override;
    void after_repair() override;
    void sync_unload() override;
    const std::shared_ptr<itc_reader>& reader() const { return reader_; }

private:
    std::shared_ptr<itc_mgr> mgr_;
    std::shared_ptr<itc_reader> reader_;
};

// A ring the application supplies on RMP_EVT_EXTRA_DATA; its block index is
// the topic sequence.
class extra_datasrc : public repairer_datasrc {
public:
    using repairer_datasrc::repairer_datasrc;
    error_code_t init(const std::shared_ptr<itc_mgr>&) override { return E_OK; }
    const iovec* get_data(uint64_t seq, uint64_t& count) override;
    void update_datasrc(uint8_t id, uint64_t first, uint64_t end) override;
    void set_repairer_data(const std::shared_ptr<itc_channel>& ring) override;
    void after_repair() override {}
    void sync_unload() override;

private:
    bool check_ex_rb(uint64_t seq) const;
    void reload_ex_rb(uint8_t id, uint64_t first, uint64_t end);

    std::mutex mtx_;
    std::shared_ptr<itc_channel> offered_;
    std::shared_ptr<itc_channel> active_;
    bool reload_ = false;
};

class rmp_repairer {
public:
    enum push_result : int { k_queued = 0, k_full = 5, k_known = 9 };
    static constexpr uint32_t k_max_datagrams = 1024;
    static constexpr uint64_t k_resend_after_us = 100;

    // dest_mutex: the manager's, serialising destination changes with the turns.
    rmp_repairer(rxp_sender_face& node, std::mutex& dest_mutex);
    ~rmp_repairer();
    rmp_repairer(const rmp_repairer&) = delete;
    rmp_repairer& operator=(const rmp_repairer&) = delete;

    // Default repairer: the node's send channels. A null engine: no wake-up
    // event (the owner runs the turns).
    error_code_t open(const std::shared_ptr<events_engine>& ee);
    // Extra repairer: channels of its own on the node's sockets.
    error_code_t open(const std::shared_ptr<events_engine>& ee, uint8_t id);
    error_code_t init(const std::shared_ptr<itc_mgr>& mgr, member_t peer, uint32_t topic, bool oob);

    int push_rdata(uint64_t seq, const rmp_member_status& members, uint64_t now);
    void notify_myself();
    // The repair timer sets it; the turn reads it.
    void set_peer_id(member_t peer) { peer_id_.store(peer, std::memory_order_relaxed); }
    void set_max_speed(uint32_t pps) { flow_ctrl_->set_max_capacity(pps); }
    void set_topic_id(uint32_t topic);
    void set_dest_info(const sockaddr_in& dest);
    void change_dest(const sockaddr_in& dest);
    void set_repairer_data(const std::shared_ptr<itc_channel>& ring);
    error_code_t add_channel(const std::shared_ptr<rxp_send_channel>& ch, bool own_socket);
    void remove_channel_by_uuid(uint64_t key);
    std::vector<uint64_t> get_sockaddr_hashes() const;
    void set_option(const char* name, const void* value, int length);
    void sync_unload();

    // One turn: apply a destination change, send what the tokens allow.
    void on_ntf();
    void send_repair_packets();
    uint32_t pop_rdata(const rmp_member_status& members, uint64_t threshold, uint32_t max_count, uint32_t max_len);
    void send_rdata(uint32_t n);

    uint8_t get_repairer_id() const { return repairer_id_; }
    member_t get_peer_id() const { return peer_id_.load(std::memory_order_relaxed); }
    bool is_extra() const { return is_extra_; }
    uint64_t queued() const;
    uint64_t get_table_size() const { return pending_mask_ + 1; }
    flow_controller& flow() { return *flow_ctrl_; }
    repairer_datasrc* datasrc() { return datasrc_.get(); }
    const std::vector<std::shared_ptr<rxp_send_channel>>& channels() const { return channels_; }

private:
    struct pending_entry {
        uint64_t tag = 0;  // seq + 1; 0 for none
        uint64_t time = 0; // last send; all ones while queued and unsent
    };
    error_code_t open_common(const std::shared_ptr<events_engine>& ee);

    rxp_sender_face& node_;
    std::mutex& dest_mutex_;
    uint64_t pending_mask_ = 0;
    uint64_t max_queued_seq_ = 0;
    uint64_t dest_change_idx_ = 0;
    std::atomic<member_t> peer_id_{0};
    uint8_t repairer_id_ = 0;
    std::shared_ptr<ntf_event> ntf_;
    sockaddr_in dest_{};
    std::unique_ptr<pending_entry[]> pending_;
    std::unique_ptr<uint64_t[]> queue_;
    uint64_t q_read_ = 0;
    uint64_t q_write_ = 0;
    mutable std::mutex queue_mtx_;
    std::unique_ptr<iovec[]> iovecs_;
    std::unique_ptr<uint32_t[]> iov_counts_;
    std::unique_ptr<rmp_odata_head[]> heads_;
    std::vector<std::shared_ptr<rxp_send_channel>> channels_;
    std::unique_ptr<flow_controller> flow_ctrl_;
    std::unique_ptr<repairer_datasrc> datasrc_;
    bool is_extra_ = false;
    bool dest_changed_ = false;
    bool oob_ = false;
};

} // namespace detail
} // namespace nm_tarn_api
