#pragma once
// The socket channel: owns one socket on one events engine, hands received
// bytes up through on_recvdata and drains its output rings into the socket
// straight from the ring blocks. Knows nothing of package framing.
// Each member says which thread may call it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/err_code.h"
#include "common/scope_guard.h"
#include "common/sys_posix.h"
#include "csp_channel/csp_options.h"
#include "event_engine/event_base.h"
#include "event_engine/ntf_event.h"
#include "memory/mem_mgr.h"

namespace nm_tarn_api {

class events_engine;
class itc_mgr;
class itc_reader;
class flow_controller;
class rmp_channel;

class csp_channel : public event_base {
public:
    // Wake-up event of one output channel: the ring's writer signals it.
    class ntf_event_csp : public ntf_event {
    public:
        ntf_event_csp(csp_channel* owner, std::function<void(bool)> on_started)
            : owner_(owner), started_cb_(std::move(on_started)) {}
        ~ntf_event_csp() override;

        void handle_ntf(uint64_t value) override;
        void on_started(bool ok) override;
        // Closes the descriptor at once; a writer still holding the event in
        // its wake-up list then skips its write (see ntf_event::notify).
        void on_stopped(bool ok) override;

        void detach() { owner_.store(nullptr, std::memory_order_release); }

        // Reliable modes: blocks committed since the previous output step (engine thread).
        uint64_t new_blocks_ = 0;

    private:
        std::atomic<csp_channel*> owner_;
        std::function<void(bool)> started_cb_;
    };

    // What a connected socket waits for.
    static constexpr uint32_t NORMAL_EVTS = k_evt_readable | k_evt_error | k_evt_hangup | k_evt_peer_hangup;
    static_assert(NORMAL_EVTS == 0x2019);
    // A multicast sender never reads.
    static constexpr uint32_t SENDER_EVTS = k_evt_error | k_evt_hangup | k_evt_peer_hangup;
    static_assert(SENDER_EVTS == 0x2018);
    static constexpr uint64_t k_no_limit = ~0ULL;

    csp_channel();
    ~csp_channel() override;

    // Any thread while the engine runs: its engine requests go through the
    // engine's change list.
    error_code_t open(const std::shared_ptr<events_engine>& engine, proto_type proto, conn_type conn,
                      const std::string& address, uint32_t buffer_size, const void* options = nullptr);
    // TCP only, after the close step: reconnects with the addresses held; E_REFUSED when not allowed.
    error_code_t reopen(const std::shared_ptr<events_engine>& engine);
    // In state closed: new address text, then reopen.
    error_code_t reset(const std::shared_ptr<events_engine>& engine, const std::string& address);
    // Any thread. E_WRONG_STATE when already closing or closed.
    error_code_t close() override;

    void set_connecting_timeout(uint32_t seconds) { connecting_timeout_ = seconds; }
    error_code_t get_local_addr(sockaddr_storage& out) const;
    error_code_t get_peer_addr(sockaddr_storage& out) const;
    static int get_ip_version_type(const sockaddr_storage* a) { return a ? a->ss_family : 0; }
    static uint32_t get_socket_addr_len(const sockaddr_storage* a);

    conn_type get_ct() const { return conn_; }
    proto_type get_proto() const { return proto_; }
    uint8_t get_state() const { return state_.load(std::memory_order_acquire); }
    const csp_options& get_options() const { return opts_; }

    void sync_unload() override;
    void clear();

    void on_started(bool ok) override;
    void on_stopped(bool ok) override;
    void handle_events(uint32_t events) override;
    void handle_internal_once() override;
    int check_once() override;

    // Output channels: attached in opening or connected, on the engine thread
    // (or before the engine runs).
    error_code_t set_output_mgr(const std::shared_ptr<itc_mgr>& mgr, const std::string& reader_name,
                                std::function<void(bool)> on_started = nullptr);
    error_code_t set_output_reader(const std::shared_ptr<itc_mgr>& mgr, const std::shared_ptr<itc_reader>& reader,
                                   std::function<void(bool)> on_started = nullptr);
    // Any thread.
    std::shared_ptr<itc_mgr> get_output_mgr(uint16_t i) const;
    std::shared_ptr<itc_reader> get_output_reader(uint16_t i) const;
    error_code_t set_output_chan_max_can_send(uint16_t i, uint64_t limit, bool notify);
    uint64_t get_output_chan_sent_idx(uint16_t i) const;
    // Multicast sender only (else E_WRONG_MODE): waiting blocks count as sent, with no traffic.
    error_code_t set_mock_mode(bool on);
    bool get_mock_mode() const { return mock_mode_; }
    // The multicast sender's pacing; null on every other channel.
    const flow_controller* get_flow_controller() const { return flow_.get(); }
    void flush(uint32_t visits);
    // Input bytes not yet consumed; in the reliable modes the adapter's count.
    uint64_t get_pending_data_count() const;
    // The reliable adapter of a rup or rmp channel; null for the other modes.
    const std::shared_ptr<rmp_channel>& get_rmp() const { return rmp_; }

protected:
    // 0 when traffic can flow; -1 for a failed or self connection; errno of a failed accept.
    virtual void on_connected(int code);
    // Returns the bytes consumed from the front; the rest is offered again.
    virtual uint32_t on_recvdata(uint8_t* data, uint32_t length, const void* peer);
    virtual void on_closed(int close_code, int close_errno);
    // Engine thread: a close of the owner's own, whose reason the close step reports.
    error_code_t close_for(int close_code, int close_errno);

    int get_fd() const { return fd_.load(std::memory_order_relaxed); }
    const sockaddr_storage& get_peer_sockaddr() const { return peer_addr_; }

private:
    friend class rmp_channel;

    // Results of the event functions and of the receive and send loops:
    // anything but k_evt_ok closes the channel.
    enum evt_result : int { k_evt_ok = 0, k_evt_close = 1 };
    // Results of one visit to an output channel in a send pass.
    enum send_step : int {
        k_send_sent = 0,   // blocks went out: on to the next channel
        k_send_idle = 1,   // nothing sent here (empty, at its limit, or interrupted)
        k_send_stop = 2,   // socket full or a block cut short: the pass ends
        k_send_failed = 3, // the socket failed: the channel closes
    };
    // check_once: 0 while output is pending, 1 when idle, and this when the input buffer filled up.
    static constexpr int k_check_busy = 0;
    static constexpr int k_check_idle = 1;
    static constexpr int k_check_input_full = 61;

    using evt_fn_t = evt_result (csp_channel::*)(uint32_t);

    // getsockname or getpeername of the connected socket.
    error_code_t socket_name(int (*name_fn)(int, sockaddr*, socklen_t*), sockaddr_storage& out) const;
    error_code_t real_close();
    bool set_connected();
    void rollback_open(bool free_buffer);
    error_code_t create_socket();
    error_code_t register_with_listener();
    void unregister_from_listener();
    error_code_t open_tcp(const std::shared_ptr<events_engine>& engine, scope_guard& rollback);
    error_code_t open_tcp_client();
    error_code_t open_tcp_server();
    error_code_t open_udp();
    error_code_t open_ump();
    error_code_t open_ump_client();
    error_code_t open_ump_server();
    // The datagram modes are up as soon as their socket is set.
    error_code_t datagram_up(uint32_t evts);
    void drop_membership();
    bool is_datagram() const { return proto_ == udp || proto_ == ump; }
    bool is_ump_sender() const { return proto_ == ump && conn_ == conn_type::listener; }
    bool is_reliable() const { return proto_ == rup || proto_ == rmp; }
    // rup either role, or the rmp listener: the channel's output is the node's send ring.
    bool is_reliable_sender() const { return proto_ == rup || (proto_ == rmp && conn_ == conn_type::listener); }
    // The reliable steps; their bodies are POSIX only (csp_channel_reliable.cpp).
    error_code_t open_reliable(const std::shared_ptr<events_engine>& engine, const std::string& address,
                               uint32_t buffer_size, const void* options);
    error_code_t close_reliable();
    void unload_reliable();
    error_code_t reliable_init_send_wnd(const std::shared_ptr<itc_mgr>& mgr, const std::shared_ptr<itc_reader>& reader);
    uint64_t reliable_sent_idx() const;
    uint64_t reliable_pending() const;
    evt_result handle_rmp_evt(uint32_t events);
    evt_result handle_idle_evt(uint32_t) { return k_evt_ok; }
    evt_result handle_connect_evt(uint32_t events);
    evt_result handle_accept_evt(uint32_t events);
    evt_result handle_listen_evt(uint32_t events);
    evt_result handle_normal_evt(uint32_t events);
    error_code_t do_accept(int fd);
    void detach_outputs();
    void release_outputs();
    error_code_t set_tcp_nodelay_quickack(int fd);
    void close_fd();

    // stop_short: a short stream read ends the loop (no read that only says EAGAIN).
    evt_result internal_recv_(bool stop_short);
    void deliver_input();
    evt_result internal_send_(uint32_t iov_max, uint32_t visits);
    send_step send_one_output_channel(uint32_t iov_max, msghdr& hdr, size_t& empty);
    send_step internal_send_new_data(uint32_t iov_max, msghdr& hdr, size_t& empty);
    send_step internal_send_left_data(msghdr& hdr);
    send_step send_failed(int err);
    // Tokens of this visit; 0 ends the pass ("csp no token").
    uint32_t take_tokens();
    send_step send_in_mock_mode(size_t& empty);
    void check_cur_weight();
    void move_to_next_output_channel();

    std::mutex acceptor_mtx_;
    std::list<std::shared_ptr<csp_channel>> acceptors_;

    // Structure changes of the output vectors take outputs_mtx_ so that other
    // threads may fetch a manager; the engine thread reads them without it.
    mutable std::mutex outputs_mtx_;
    std::vector<std::shared_ptr<itc_reader>> out_readers_;
    std::vector<std::shared_ptr<itc_mgr>> out_mgrs_;
    uint16_t cur_out_ = 0;
    std::vector<uint64_t> send_idx_;
    std::vector<uint64_t> limit_;
    std::vector<uint64_t> sent_idx_;
    std::vector<std::shared_ptr<ntf_event_csp>> out_evts_;

    mem_mgr in_buf_;
    uint64_t in_consumed_ = 0;
    uint64_t in_pending_ = 0;
    bool out_pending_ = false;
    bool in_full_ = false;
    uint8_t* rest_ptr_ = nullptr;
    uint64_t rest_len_ = 0;

    std::atomic<int> fd_{-1};
    proto_type proto_ = tcp;
    conn_type conn_ = conn_type::connector;
    evt_fn_t evt_fn_ = nullptr;
    // Read by writer threads (the package layer tests it before taking a block).
    std::atomic<uint8_t> state_{CSP_STATE_CLOSED};
    sockaddr_storage peer_addr_{};
    uint32_t peer_addr_len_ = 128;
    sockaddr_storage target_addr_{};
    sockaddr_storage local_addr_{};
    std::string addr_text_;
    uint16_t port_ = 0;
    int close_errno_ = 0;
    int close_code_ = 0;
    uint32_t connecting_timeout_ = 0;
    csp_options opts_;

    // ump: the fields after the group (receiver: interface, source; sender: local text).
    std::string ump_second_;
    std::string ump_third_;
    sockaddr_in group_addr_{};
    ip_mreq mreq_{};
    ip_mreq_source mreq_source_{};
    bool has_source_ = false;
    bool joined_ = false;
    bool mock_mode_ = false;
    std::unique_ptr<flow_controller> flow_;
    uint64_t flow_clock_us_ = 0;

    std::shared_ptr<rmp_channel> rmp_;
    // Set from any thread, read by the engine's sending pass.
    std::atomic<uint64_t> rmp_limit_{k_no_limit};
};

} // namespace nm_tarn_api
