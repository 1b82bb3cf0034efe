#pragma once
// The reliable adapter of a socket channel opened as rup or rmp: owns the node
// and forwards the IRMP operations to it; the node hands delivered messages to
// the channel's raw input and the released position to on_recv_ack.
//
// Threads: operations that change the node (and dump) run on the engine thread,
// the callers waiting for them; the counters and the OOB send are read or
// written from any thread as they are.

#include <cstdint>
#include <memory>
#include <string>

#include "csp_channel/irmp.h"

namespace nm_tarn_api {

class csp_channel;
class events_engine;
class itc_mgr;
class itc_reader;
class rxp_node;

class rmp_channel : public IRMP {
public:
    explicit rmp_channel(csp_channel& owner);
    ~rmp_channel() override;
    rmp_channel(const rmp_channel&) = delete;
    rmp_channel& operator=(const rmp_channel&) = delete;

    error_code_t open(const std::shared_ptr<events_engine>& ee, uint32_t proto, uint32_t conn,
                      const std::string& address, uint32_t buffer_size, const void* cfg);
    // The gating position: the only output reader may release up to seq.
    void on_recv_ack(uint64_t seq);
    // The channel's output step.
    error_code_t handle_rmp_wait_evt(uint32_t events, bool& more);
    error_code_t init_send_wnd(const std::shared_ptr<itc_mgr>& mgr, const std::shared_ptr<itc_reader>& reader);
    error_code_t close();
    void sync_unload();
    rxp_node* node() const { return node_.get(); }

    error_code_t add_member(member_t peer, bool nonblocked) override;
    error_code_t remove_member(member_t peer) override;
    uint64_t get_blocked_member_min_ack() const override;
    uint64_t get_all_member_max_ack() const override;
    uint64_t get_all_member_min_ack() const override;
    uint64_t get_deferred_seq() const override;
    uint64_t get_recver_ack_seq(uint32_t topic) const override;
    uint8_t get_connected_member_count() const override;
    bool is_member_connected(member_t peer) const override;
    bool is_my_receiver(member_t peer) const override;
    error_code_t set_option(const char* key, void* value, int length) override;
    error_code_t reg_event_handler(uint16_t event, rmp_event_handler_t h) override;
    error_code_t send_oob_data(member_t peer, const uint8_t* data, uint32_t length) override;
    error_code_t reg_oob_data_handler(oob_handler_t h) override;
    error_code_t set_mock_mode(bool on, uint32_t topic) override;
    error_code_t set_mock_data(const uint8_t* data, uint32_t length) override;
    error_code_t set_mock_ack(uint32_t topic, uint64_t seq) override;
    error_code_t set_nonblocked_mode(uint32_t topic, bool on) override;
    error_code_t join_multicast_group(const char* address) override;
    error_code_t set_topic_id(uint32_t topic) override;
    error_code_t create_topic(uint32_t topic, uint64_t begin_seq, uint32_t cache_len, bool nonblocked,
                              bool flag) override;
    rmp_rx_topic* get_topic(uint32_t topic) const override;
    void drop_topic(uint32_t topic) override;
    uint64_t get_pending_data_count(uint32_t topic) const override;
    uint64_t get_pending_data_count() const override;
    void pause(uint32_t topic) override;
    void resume(uint32_t topic) override;
    void close_response() override;
    void open_response() override;
    error_code_t set_repairer_data(uint8_t id, const std::shared_ptr<itc_channel>& ring) override;
    std::string dump() const override;
    error_code_t set_recver_ack_seq(uint32_t topic, uint64_t seq) override;
    void set_max_recv_pps(uint32_t topic, uint32_t pps) override;
    void set_ack_rate(uint32_t rate) override;
    error_code_t remove_sender(uint32_t topic, const char* address) override;

private:
    // Runs a step that changes or reads the node's state on the engine thread,
    // which runs the node's timers and sockets (at once when called there).
    template <class F>
    auto on_engine(F step) const -> decltype(step());

    std::shared_ptr<events_engine> ee_;
    std::unique_ptr<rxp_node> node_;
    csp_channel& owner_;
    uint64_t last_writer_ = ~0ULL;
};

} // namespace nm_tarn_api
