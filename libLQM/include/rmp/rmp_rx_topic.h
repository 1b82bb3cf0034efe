#pragma once
// The receiving side of one topic: joins a sender, puts its data back in order
// into a ring, hands the ring to the application a bounded number per engine
// turn, acknowledges and asks for repair, carries out-of-band and mock data and
// notices senders that fall silent. Everything runs on the node's engine thread
// except the operations marked "any thread".

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>

#include "common/err_code.h"
#include "common/sys_posix.h"
#include "event_engine/ntf_event.h"
#include "rmp/recv_wnd.h"
#include "rmp/rmp_decode.h"
#include "rmp/rmp_wire.h"
#include "rmp/rxp_recver_face.h"
#include "rmp/simple_congestion_ctrl_recver.h"

namespace nm_tarn_api {

class rxp_send_channel;
class rxp_dual_channel;

struct sockaddr_in_comp {
    bool operator()(const sockaddr_in& a, const sockaddr_in& b) const {
        if (a.sin_addr.s_addr != b.sin_addr.s_addr) {
            return a.sin_addr.s_addr < b.sin_addr.s_addr;
        }
        return a.sin_port < b.sin_port;
    }
};

class rmp_rx_topic {
public:
    using ring_t = detail::recv_wnd::ring_t;
    static constexpr uint32_t k_max_senders = 128;
    static constexpr uint64_t k_backoff_base_us = 30;
    static constexpr uint64_t k_backoff_cap_us = 100000;
    static constexpr uint64_t k_renotify_ns = 50000;

    struct sender_info {
        std::shared_ptr<rxp_send_channel> channel_;
        std::shared_ptr<rxp_dual_channel> dual_; // rmp: the socket's own channel, closed with the entry
        uint64_t last_active_ = 0;
        uint64_t local_uuid_ = 0;
        uint64_t oob_seq_ = ~0ULL;
        uint64_t oob_acked_seq_ = 0;
        member_t peer_id_ = 0;
        bool wait_join_seq_ = false;
    };
    struct sender_status {
        member_t peer_id_ = 0;
        sockaddr_in addr_{};
    };

    // Consumes the queue of set_mock_ack.
    class notifier : public ntf_event {
    public:
        explicit notifier(rmp_rx_topic* topic) : topic_(topic) {}
        void handle_ntf(uint64_t value) override;

    private:
        rmp_rx_topic* topic_;
    };

    explicit rmp_rx_topic(rxp_recver_face& node);
    ~rmp_rx_topic();
    rmp_rx_topic(const rmp_rx_topic&) = delete;
    rmp_rx_topic& operator=(const rmp_rx_topic&) = delete;

    // 2 for a cache length of 0; the window's codes; an event's open status.
    error_code_t init(const std::shared_ptr<events_engine>& engine, member_t peer_id, uint32_t topic_id,
                      uint64_t recv_seq, uint32_t cache_len, bool is_nonblocked, bool zero_fill);
    // Every datagram addressed to the topic id; returns len.
    uint32_t on_recvdata(const uint8_t* data, uint32_t len, const sockaddr_in* from, int sock);
    int handle_timer(uint64_t now);
    void close();
    bool can_safe_free() const;
    void sync_unload();
    static uint64_t get_local_uuid(int sock);
    void dump(std::stringstream& ss) const;

    // Any thread.
    void set_max_recv_pps(uint32_t pps);
    error_code_t set_mock_mode(bool on);
    // 64 when the queue is full. One writing thread at a time.
    error_code_t set_mock_ack(uint64_t seq);
    int64_t resume();
    void pause() { paused_.store(true, std::memory_order_relaxed); }
    void close_response() { response_closed_.store(true, std::memory_order_relaxed); }
    void open_response() { response_closed_.store(false, std::memory_order_relaxed); }
    uint64_t get_pending_data_count() const;
    uint64_t get_max_free_seq() const;

    // Engine thread.
    error_code_t set_recver_ack_seq(uint64_t seq);
    // Sent in the next acknowledgements.
    void set_nonblocked(bool on) { is_nonblocked_ = on ? 1 : 0; }
    uint64_t get_ack_seq() const { return wnd_ ? wnd_->sync_no() : 0; }
    // "ip:port"; 2 for a malformed text, 15 for an unknown sender.
    error_code_t remove_sender(const std::string& addr);
    error_code_t remove_sender(const sockaddr_in& addr);

    bool is_connected() const { return connected_; }
    bool is_paused() const { return paused_.load(std::memory_order_relaxed); }
    bool is_mock_mode() const { return mock_mode_.load(std::memory_order_relaxed); }
    uint32_t get_topic_id() const { return topic_id_; }
    const detail::recv_wnd& wnd() const { return *wnd_; }
    const std::map<sockaddr_in, sender_info, sockaddr_in_comp>& senders() const { return senders_; }
    uint64_t nak_retries() const { return nak_retries_; }
    bool is_nak_delayed() const { return delay_nak_; }

private:
    using recv_fn_t = void (rmp_rx_topic::*)(const uint8_t*, uint32_t, const sockaddr_in*, int);

    void adjust_peerid(const sockaddr_in* from);
    void on_connecting_recv(const uint8_t* data, uint32_t len, const sockaddr_in* from, int sock);
    void on_connected_recv(const uint8_t* data, uint32_t len, const sockaddr_in* from, int sock);
    void dispatch(const uint8_t* data, uint32_t len, const sockaddr_in* from, int sock, bool connected);
    // The sender's entry, made when it is new; null when none could be made.
    sender_info* update_sender_info(const sockaddr_in* from, int sock);
    bool open_sender_channel(sender_info& s, const sockaddr_in& from, int sock);
    void process_hb_package(const rmp_heart_beat_pack& hb, const sockaddr_in* from, int sock);
    void process_connected_hb(const rmp_heart_beat_pack& hb, const sockaddr_in* from, int sock);
    void process_sender_identity(const uint8_t* data, uint32_t len, const sockaddr_in* from, int sock);
    void on_sender_identity_with_join_seq(const uint8_t* data, uint32_t len, const sockaddr_in* from);
    void set_wait_join_seq(const sockaddr_in& addr, bool on);
    void send_sender_identity_ack(const sockaddr_in& addr);
    void process_conn_test_package(const rmp_conn_test_pack& p, const sockaddr_in* from, int sock);
    void process_mock(const uint8_t* data, uint32_t len, const sockaddr_in* from);
    void process_data(const rmp_odata_view& v, const sockaddr_in* from);
    void process_oob_data_package(const rmp_odata_view& v, const sockaddr_in* from);
    void update_sender_oob_info(const sockaddr_in* from, uint64_t seq);
    void raise_connect_status(bool connected, const sockaddr_in* from);
    void warn_unknown(uint8_t type, const sockaddr_in* from);

    void handle_rsp_ack(uint64_t now, const sockaddr_in* from);
    void handle_rsp_send_ack(uint64_t now, uint64_t s);
    void send_ack();
    void nak_scan(uint64_t now);
    void handle_rsp_nak(uint64_t now);
    void send_nak();
    void nak_delay_check(uint64_t now);
    void check_sender_channel_time_out(uint64_t now);
    // Drop the data and answers of a sender other than the one joined.
    bool is_foreign(const sockaddr_in* from);
    bool answers_to(const sockaddr_in& addr) const;

    int on_new_data_synced(unsigned long n);
    bool handle_recved_data(uint32_t max);
    int on_oob_data_synced(unsigned long n);
    bool handle_oob_data(uint32_t max);
    void on_mock_ack();
    void publish_heads();

    recv_fn_t recv_fn_;
    rxp_recver_face& node_;
    std::unique_ptr<simple_congestion_ctrl_recver> cc_recver_;
    std::unique_ptr<detail::recv_wnd> wnd_;
    std::shared_ptr<ring_t> data_ring_;
    std::shared_ptr<ring_t> oob_ring_;
    uint64_t last_ack_time_ = 0;
    uint64_t last_timeout_check_ = 0;
    uint64_t last_ack_seq_ = 0;
    uint64_t last_nak_scan_ = 0;
    uint64_t nak_sync_no_ = 0;
    uint64_t last_nak_time_ = 0;
    uint64_t last_delay_check_ = 0;
    uint64_t last_gap_ = 0;
    uint64_t nak_retries_ = 0;
    uint64_t join_seq_max_ = 0;
    uint64_t conn_test_seq_ = 0;
    uint64_t close_loop_ = ~0ULL;
    std::atomic<uint32_t> max_recv_pps_{~0U};
    bool connected_ = false;
    bool closed_ = false;
    std::atomic<bool> mock_mode_{false};
    std::atomic<bool> paused_{false};
    uint8_t is_nonblocked_ = 0;
    std::atomic<bool> response_closed_{false};
    bool delay_nak_ = false;
    uint32_t topic_id_ = 0;
    member_t my_id_ = 0;
    // set_mock_ack's queue: one writer, the engine thread reads.
    std::unique_ptr<uint64_t[]> mock_acks_;
    uint64_t mock_mask_ = 0;
    std::atomic<uint64_t> mock_head_{0};
    std::atomic<uint64_t> mock_tail_{0};
    std::shared_ptr<notifier> notifier_;
    std::shared_ptr<ntf_event> data_ntf_;
    std::shared_ptr<ntf_event> oob_ntf_;
    rmp_ack_pack ack_pack_;
    std::map<sockaddr_in, sender_info, sockaddr_in_comp> senders_;
    bool all_timeout_reported_ = false;
    std::unordered_map<uint64_t, sender_status> status_by_key_;
    uint64_t nak_suppressed_ = 0;
    // The status entry of the datagram being processed (set by adjust_peerid), or null.
    const sender_status* cur_status_ = nullptr;
    // The sender whose data the topic takes: the first that joined.
    bool has_data_sender_ = false;
    sockaddr_in data_sender_{};
    uint64_t last_foreign_warn_ = 0;
    uint64_t last_full_warn_ = 0;
    bool foreign_warned_ = false;
    bool full_warned_ = false;
    // Ring heads as other threads may read them.
    std::atomic<uint64_t> data_head_{0};
    std::atomic<uint64_t> free_head_{0};
    uint64_t data_capacity_ = 0;
};

} // namespace nm_tarn_api
