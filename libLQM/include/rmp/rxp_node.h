#pragma once
// The node of one reliable channel: sets up the sockets of its address list,
// sends the channel's output ring as data datagrams (a sending node), keeps the
// identity handshake, heartbeats and connection tests going, decides when a
// receiver is dead, carries out-of-band and mock data, and hands every other
// datagram to a receiver topic (a receiving node). A rup node is both.
//
// Threads: everything runs on the node's engine thread, except send_oob_data and
// set_mock_data (one other writer each, through single-writer rings) and the
// queries the repairers make. The node mutex guards peer-id allocation, the
// identity table and the member bitmap the repairers read.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/sys_posix.h"
#include "rmp/flow_controller.h"
#include "rmp/rmp_node.h"
#include "rmp/rmp_wire.h"
#include "rmp/rxp_recver_face.h"
#include "rmp/rxp_sender_face.h"

namespace nm_tarn_api {

class itc_channel;
class itc_mgr;
class itc_reader;
class ntf_event;
class rmp_rx_topic;
class simple_congestion_ctrl_sender;
struct rmp_nak_view;
struct rmp_identity_ack_view;

namespace detail {
class member_manager;
class send_wnd;
class repairer_manager;
} // namespace detail

class rxp_node : public rmp_node, public rxp_sender_face, public rxp_recver_face {
public:
    using ack_output_t = std::function<void(uint64_t seq)>;
    // Bytes consumed: the whole length, or 0 to be offered the message again.
    using oob_handler_t = std::function<uint32_t(const uint8_t* data, uint32_t len, uint32_t topic, uint64_t key)>;

    static constexpr uint64_t k_heart_beat_us = 500000;
    static constexpr uint64_t k_second_us = 1000000;
    static constexpr uint64_t k_oob_check_us = 100;
    static constexpr uint64_t k_oob_resend_us = 50000;
    static constexpr uint64_t k_oob_blk_size = 2048;
    static constexpr uint32_t k_max_identity = 4096;
    // Every receive slot is 4,096 bytes: a message must fit one with its datagram head.
    static constexpr uint32_t k_max_msg_in_datagram = 4096 - 33;

    explicit rxp_node(IRMP* channel);
    ~rxp_node() override;

    // addrs: ';'-separated; value: the channel's buffer size (a power of two).
    error_code_t open(const std::shared_ptr<events_engine>& ee, uint32_t proto, uint32_t conn, const std::string& addrs,
                      uint32_t value, const rmp_configure* cfg);
    error_code_t close() override;
    void sync_unload();
    void on_new_loop() override;
    uint32_t on_recvdata(uint8_t* data, uint32_t length, const sockaddr_in* from, int fd) override;
    void on_timer() override;
    error_code_t set_option(const char* key, const void* value, int length) override;

    error_code_t add_channel(uint32_t proto, uint32_t conn, const std::string& addr,
                             const std::shared_ptr<events_engine>& ee);
    error_code_t join_multicast_group(const std::string& addr);
    error_code_t add_new_channel(const std::string& addr);
    error_code_t init_send_wnd(const std::shared_ptr<itc_mgr>& mgr, const std::shared_ptr<itc_reader>& reader);

    // The channel's output step: true when nothing more can go now.
    bool handle_new_package(uint64_t limit);
    // The last step left data that wait for the next tick, which notifies the output again.
    bool send_waiting() const { return send_waiting_; }
    error_code_t send_oob_data(member_t peer, const uint8_t* data, uint64_t length);
    error_code_t set_mock_mode(bool on);
    bool get_mock_mode() const { return mock_mode_.load(std::memory_order_relaxed) != 0; }
    error_code_t set_mock_data(const uint8_t* data, uint32_t length);
    error_code_t set_topic_id(uint32_t topic);

    error_code_t add_member(member_t peer, bool nonblocked);
    error_code_t remove_member(member_t peer);
    bool is_member_connected(member_t peer) const;
    bool is_my_receiver(member_t peer) const;
    uint64_t get_blocked_member_min_ack() const;
    uint64_t get_all_member_max_ack() const;
    uint64_t get_all_member_min_ack() const;
    uint64_t get_all_member_max_free() const;
    uint64_t get_deferred_seq() const;
    uint8_t get_connected_member_count() const;

    error_code_t create_topic(uint32_t topic, uint64_t begin_seq, uint32_t cache_len, bool nonblocked, bool flag);
    rmp_rx_topic* get_topic(uint32_t topic) const;
    void drop_topic(uint32_t topic);
    uint64_t get_pending_data_count() const;
    error_code_t set_recver_ack_seq(uint32_t topic, uint64_t seq);
    void close_response();
    void open_response();
    error_code_t reg_oob_data_handler(oob_handler_t handler);
    void set_ack_rate(uint32_t rate) { cfg_.ack_rate_ = rate == 0 ? 1 : rate; }
    error_code_t set_repairer_data(uint8_t id, const std::shared_ptr<itc_channel>& ring);
    std::string dump() const;

    void set_ack_output(ack_output_t out) { ack_output_ = std::move(out); }
    bool is_sender() const { return proto_type_ == k_proto_rup || (proto_type_ == k_proto_rmp && conn_type_ == 1); }
    bool is_receiver() const { return proto_type_ == k_proto_rup || (proto_type_ == k_proto_rmp && conn_type_ == 2); }
    bool is_rup_listener_node() const { return proto_type_ == k_proto_rup && conn_type_ == 1; }

    // Counters and state for tests and dump.
    uint64_t get_ack_count() const { return ack_count_; }
    uint64_t get_nak_count() const { return nak_count_; }
    uint64_t get_lost_seq_count() const { return lost_seq_count_; }
    uint64_t get_passby_send_cnt() const { return passby_send_cnt_; }
    size_t get_join_items() const { return join_table_.size(); }
    size_t get_identity_entries() const { return identities_.size(); }
    size_t get_dest_count() const { return dests_.size(); }
    uint32_t get_member_count() const;
    detail::member_manager* members() const { return members_.get(); }

    // rxp_sender_face and rxp_recver_face.
    uint64_t now_us() const override { return clock_us_; }
    const rmp_configure& config() const override { return cfg_; }
    uint32_t topic_id() const override { return topic_id_; }
    uint64_t send_seq() const override;
    uint64_t max_can_send() const override { return limit_; }
    uint64_t conn_test_seq() const override { return conn_test_seq_; }
    bool is_empty_delete() const override { return is_empty_delete_ != 0; }
    void on_gating(uint64_t seq) override;
    void send_heart_beat(uint64_t t) override;
    void request_identity() override { identity_due_ = true; }
    bool get_repairer(const sockaddr_in* addr) override;
    void update_send_wnd_sync_seq(uint64_t seq) override;
    void on_ack_changed(member_t peer, uint64_t seq, bool oob) override;
    void on_connect_status_changed(member_t peer, bool connected, bool oob, const sockaddr_in* addr) override;
    void on_conn_test(const uint64_t* counts, uint32_t n) override;
    rmp_member_status member_set() const override;
    uint64_t gating_seq() const override { return get_deferred_seq(); }
    uint64_t all_member_min_ack() const override { return get_all_member_min_ack(); }
    uint64_t oob_ack_seq() const override;
    uint64_t member_ack_seq(member_t peer) const override;
    const std::vector<std::shared_ptr<rxp_send_channel>>& send_channels() const override { return send_channels_; }
    int raise_event(uint16_t event, void* record, uint32_t length) override {
        return rmp_node::raise_event(event, record, length);
    }
    uint32_t member_count() const override { return get_member_count(); }
    uint32_t member_flow_size(member_t peer) const override;
    uint32_t slow_recver_count(uint64_t seq) const override;
    flow_controller& send_flow() override { return *flow_; }
    bool is_multicast_sender() const override { return proto_type_ == k_proto_rmp && conn_type_ == 1; }
    bool is_rup_listener() const override { return is_rup_listener_node(); }
    const std::shared_ptr<events_engine>& engine() const override { return ee_; }
    uint32_t on_data(uint8_t* msg, uint32_t total_len, const rmp_recv_ctx& ctx) override;
    uint32_t on_oob_data(const uint8_t* data, uint32_t len, uint32_t topic, uint64_t source) override;
    const uint8_t* user_data(uint64_t& len) const override;
    uint32_t proto() const override { return proto_type_; }
    rmp_node* node() override { return this; }

private:
    struct identity_entry {
        uint8_t confirmed_ = 0;
        member_t peer_id_ = 0;
    };
    struct sender_info {
        std::shared_ptr<rxp_send_channel> channel_;
        uint64_t last_seen_ = 0;
    };
    struct addr_less {
        bool operator()(const sockaddr_in& a, const sockaddr_in& b) const {
            return a.sin_addr.s_addr != b.sin_addr.s_addr ? a.sin_addr.s_addr < b.sin_addr.s_addr
                                                          : a.sin_port < b.sin_port;
        }
    };

    error_code_t open_sender_parts(uint32_t value);
    error_code_t add_dest(const std::shared_ptr<rxp_send_channel>& ch);
    void update_sender_info(const sockaddr_in* from, int fd);
    void remove_dest(const sockaddr_in& addr);
    void check_stray_dests(uint64_t now);
    void dispatch_to_topic(const uint8_t* data, uint32_t len, const sockaddr_in* from, int fd);
    void on_sender_identity(const uint8_t* data, uint32_t len, const sockaddr_in* from, int fd);
    void on_sender_identity_ack(const uint8_t* data, uint32_t len, const sockaddr_in* from, int fd);
    void on_feedback(uint8_t type, const uint8_t* data, uint32_t len, const sockaddr_in* from, int fd);
    void handle_ack(const rmp_ack_pack& ack, const sockaddr_in* from);
    void handle_nak(const rmp_nak_view& nak, const sockaddr_in* from);
    void send_sender_identity();
    void check_ring_full();
    void check_timeout(uint64_t now);
    void timeout_member(member_t peer, uint64_t now);
    void check_conn_test(uint64_t now);
    void send_conn_test();
    void oob_step();
    void oob_check(uint64_t now);
    void mock_step();
    void release_oob();
    bool send_ready() const { return send_ready_.load(std::memory_order_acquire); }
    // Data remain but wait for a later time (a small batch's interval, flow tokens,
    // the receivers' room): the pass runs again from the next tick, not at once.
    bool wait_for_tick() {
        send_waiting_ = true;
        return false;
    }

    std::unique_ptr<simple_congestion_ctrl_sender> cc_;
    std::unique_ptr<flow_controller> flow_;
    std::unique_ptr<detail::member_manager> members_;
    std::unique_ptr<detail::send_wnd> send_wnd_;
    std::unique_ptr<detail::send_wnd> oob_wnd_;
    std::unique_ptr<detail::repairer_manager> repairers_;
    uint64_t last_heart_beat_ = 0;
    uint64_t last_second_check_ = 0;
    uint64_t last_send_pass_ = 0;
    uint64_t last_recv_ = 0;
    uint64_t last_oob_check_ = 0;
    uint64_t last_test_check_ = 0;
    uint64_t last_test_sent_ = 0;
    uint64_t conn_test_seq_ = 0;
    bool tested_since_sent_ = false;
    bool identity_due_ = false;
    bool send_waiting_ = false;
    uint64_t passby_send_cnt_ = 0;
    uint64_t ack_count_ = 0;
    uint64_t nak_count_ = 0;
    uint64_t lost_seq_count_ = 0;
    uint64_t nak_max_end_ = 0;
    uint64_t limit_ = ~0ULL;
    std::shared_ptr<itc_channel> oob_ring_;
    std::shared_ptr<itc_mgr> oob_mgr_;
    std::shared_ptr<itc_reader> oob_reader_;
    std::shared_ptr<ntf_event> oob_ntf_;
    std::shared_ptr<itc_channel> mock_ring_;
    std::shared_ptr<ntf_event> mock_ntf_;
    std::atomic<uint8_t> mock_mode_{0};
    rmp_heart_beat_pack heart_beat_;
    ack_output_t ack_output_;
    std::shared_ptr<itc_reader> out_reader_;
    std::shared_ptr<itc_mgr> out_mgr_;
    // Set once the send ring is attached: the timer reads the reader only then.
    std::atomic<bool> send_ready_{false};
    // Set when open has finished: the engine thread leaves the node alone before.
    std::atomic<bool> open_done_{false};
    uint8_t is_empty_delete_ = 1;
    oob_handler_t oob_handler_;
    std::map<uint32_t, std::unique_ptr<rmp_rx_topic>> topics_;
    std::list<std::unique_ptr<rmp_rx_topic>> retired_;
    std::map<uint64_t, identity_entry> identities_;
    rmp_member_status allocated_;
    std::shared_ptr<std::vector<uint8_t>> user_data_;
    uint64_t user_data_len_ = 0;
    std::vector<uint64_t> repair_keys_;
    std::map<member_t, join_seq_item> join_table_;
    std::map<sockaddr_in, sender_info, addr_less> dests_;
    // rmp receiver: receiving channels by group key, for a further membership.
    std::map<uint64_t, std::shared_ptr<rxp_dual_channel>> groups_;
    std::vector<uint8_t> identity_buf_;
};

} // namespace nm_tarn_api
