#pragma once
// The native trade layer: one engine thread, a trade and a query endpoint,
// request slots by opcode, the two request spin locks, the optional UDP order
// socket, and the dispatch of every received package type to the callback
// interface. Several of them may live in one process, each with its own
// engine thread; nothing here is shared between objects.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base_ep.h"
#include "q5_trader_api.h"
#include "request_spin_lock.h"
#include "trade_log.h"
#if defined(_WIN32)
#include "pf_text_file.h"
#endif

namespace nm_tarn_api {
class single_engine;
class udp_socket;
} // namespace nm_tarn_api
namespace ns_quarlo {
class ts_ret_code;
}

namespace q5_api {

using q5ftdcapi::k_trade_log_module;

class q5_trader_api_imp final : public q5_trader_api, public std::enable_shared_from_this<q5_trader_api_imp> {
public:
    static constexpr std::uint32_t k_udp_buf_size = 4096;

    q5_trader_api_imp();
    ~q5_trader_api_imp() override;
    q5_trader_api_imp(const q5_trader_api_imp&) = delete;
    q5_trader_api_imp& operator=(const q5_trader_api_imp&) = delete;

    int init(const char* trade_front, const char* query_front, q5_trader_spi* spi, int engine_core,
             int caller_core) override;
    void set_log_level(int level, int flush_level) override;
    bool set_busypolling(std::uint32_t low, std::uint32_t high) override;
    // Application thread only; refused on the engine thread (inside a callback).
    int join() override;
    void subscribe_private_topic(int mode, std::uint32_t start_no) override;
    void set_match_info_advanced(bool) override {}
    rb_field_t get_req_quote_insert_order_field() override { return {nullptr, 0}; }
    int send_req_quote_insert_order() override { return 0; }
    rb_field_t get_req_quote_cancel_order_field() override { return {nullptr, 0}; }
    int send_req_quote_cancel_order() override { return 0; }
    rb_field_t get_req_cancel_all_order_field() override { return {nullptr, 0}; }
    int send_req_cancel_all_order() override { return 0; }
    rb_field_t get_req_for_quote_field() override { return {nullptr, 0}; }
    int send_req_for_quote() override { return 0; }
    int send_pf_req() override;
    void refuse_login_answer() override;
    rb_field_t get_rb_field(int opcode, std::uint8_t ep_type, std::uint16_t extra) override;
    // The same slot with its body as the ring left it, for a writer that sets every byte of it
    // (the order insert): one pass over the body instead of zeroing it first.
    rb_field_t get_rb_field_unzeroed(int opcode, std::uint8_t ep_type);
    void* get_udp_field(int opcode, std::uint32_t extra_len) override;
    int post_trade_message() override;
    int post_query_message() override;
    void reg_udp_addr(const char* addr) override;
    int post_udp_message() override;
    // Whether init opened the UDP order socket (a UDP address registered before it).
    bool has_udp_socket() const noexcept { return udp_socket_ptr_ != nullptr && udp_send_buf_ != nullptr; }
    void set_conn_interval(int) override {}
    int get_conn_interval() override { return 0; }
    const std::string& get_error_message(int code) override;
    int send_pkg(std::uint32_t opcode, const void* body, std::uint32_t len, std::uint16_t ep_type) override;
    std::string get_ip(int ep_type) override;

    // Request locks: held from the slot to its post. Not recursive.
    void lock_trade() { spin_lock(trade_lock_); }
    void unlock_trade() { spin_unlock(trade_lock_); }
    void lock_query() { spin_lock(query_lock_); }
    void unlock_query() { spin_unlock(query_lock_); }

    // Engine thread, before an endpoint reopens: returns once no request writer
    // of that endpoint is between slot and post.
    void lock_ep_type(std::uint8_t type);
    // Engine thread: heartbeats of the endpoint whose package is being handled.
    void set_login_state(std::uint8_t type, bool state);
    void stop_engine();

    // Front address forms: tcp://IPv4:port, tcp6://[IPv6]:port; with udp, the UDP order
    // address's one form instead, udp://IPv4:port. Another scheme: 61.
    static int parse_addr(const char* addr, std::string& host, std::uint16_t& port, bool udp = false);
    // A whole decimal number 1..65535, else 61.
    static int get_port(const std::string& text, std::uint16_t& port);

    // An endpoint with every package handler registered, not opened. create_ep
    // opens it; tests and the fuzzer feed its map without a front.
    std::shared_ptr<base_ep> make_ep(std::uint8_t type);
    void reg_ep_handler(const std::shared_ptr<base_ep>& ep);
    // Dispatch without init (tests, fuzzer).
    void set_spi(q5_trader_spi* spi) { spi_ptr_ = spi; }
    // Test-only: endpoint tick period; before init.
    void set_tick_us(std::uint32_t us) { tick_us_ = us; }

    template <class T>
    void handle_ep_pkg(void* body, std::uint32_t len, base_ep* ep);

    // Engine thread: one endpoint tick (owed start and stop requests of the private flow).
    void on_ep_tick(std::uint8_t type);
    // Test-only: the next n stop requests of the private flow find no slot.
    void refuse_stop_slots(int n) { refuse_stop_slots_.store(n, std::memory_order_relaxed); }
    // Test-only: replaces the datagram send (result as the socket's send_to_dest).
    void set_udp_send(std::function<int(const void*, int)> fn) { udp_send_fn_ = std::move(fn); }

    // Test-only: the size of the buffer collecting a compressed answer (0 when none is in progress).
    std::uint32_t lz4_src_cap() const { return lz4_src_cap_; }

    std::shared_ptr<base_ep> trade_ep() const { return trade_ep_ptr_; }
    std::shared_ptr<base_ep> query_ep() const { return query_ep_ptr_; }
    std::uint8_t ep_type() const { return ep_type_; }

private:
    static void spin_lock(request_lock_word& l) { request_spin_lock(l); }
    static void spin_unlock(request_lock_word& l) { request_spin_unlock(l); }

    template <bool Zeroed>
    rb_field_t take_rb_field(int opcode, std::uint8_t ep_type);
    int init_udp();
    int create_ep(const char* addr, std::uint8_t type);
    void set_ep_type(std::uint8_t type) { ep_type_ = type; }
    base_ep* ep_for(std::uint8_t ep_type) const;
    int post_message(std::uint8_t ep_type);
    bool on_engine_thread() const;
    void teardown();

    // Private flow, engine thread.
    void take_subscription();
    int send_start_req();
    void set_end_pf(std::uint8_t type);
    bool send_stop_req();
    // The private-flow file, one body per platform (q5_trader_api_pf_*.cpp).
    void log_pf_info(std::uint32_t n);
    bool load_pf_file();
    void unmap_pf_file();
    bool pf_loaded() const;
    std::uint32_t pf_stored_no() const;
    void pf_trading_day(const std::string& date);
    std::string pf_file_account();
    void refuse_ep(base_ep* ep);
    template <class T>
    void handle_live_flow(T* p);
    template <class T>
    void deliver_flow(T* p);
    bool deliver_replayed(std::uint16_t kind, void* body, std::uint32_t len);
    template <class T>
    void handle_array(T* p, std::uint32_t len, const char* line, bool null_check);
    void handle_kick(const void* notice, std::uint8_t ep_type, std::uint32_t ack_opcode, bool echo, const char* name);
    // Compressed answers.
    void add_compressed_lz4_data(const std::uint8_t* data, std::uint32_t len);
    void free_compressed_lz4_data();
    void send_decompress_data(void* record, std::uint32_t opcode);
    void send_err_compress_pkg(std::uint32_t request_id, std::uint32_t error_id, std::uint8_t end_flag,
                               std::uint32_t opcode);

    // Dispatchers by package type; the generic one only records the endpoint.
    template <class T>
    void handle_pkg(T*, std::uint32_t) {}
    void handle_pkg(nm_tarn_api::pkg_csp_connect_info*, std::uint32_t);
    void handle_pkg(nm_tarn_api::pkg_csp_close_info*, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_login_rsp* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_logout_rsp* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_resetpassword_rsp* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_for_quote_rsp* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_for_quote_nty* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_variety_status_rtn* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_client_info_nty* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_order_insert_rsp* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_order_cancel_rsp* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_quote_order_insert_rsp* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_quote_cancel_order_rsp* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_cancel_all_order_rsp* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_comb_posi_rsp* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_comb_posi_rtn* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_opt_exec_aband_rsp* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_cancel_opt_exec_aband_rsp* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_customer_fund_rsp* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_exchange_info_rsp* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_specify_contract_rsp* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_server_time_rsp* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_trade_day_rsp* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_order_insert_rtn* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_order_cancel_rtn* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_order_match_rtn* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_quote_insert_order_rtn* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_quote_cancel_order_rtn* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_quote_match_rtn* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_for_quote_rtn* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_opt_exec_aband_rtn* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_cancel_opt_exec_aband_rtn* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_pf_rsp* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_trade_session_kick_notify* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_trade_unlogin_session_kick_notify* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_query_session_kick_notify* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_query_unlogin_session_kick_notify* p, std::uint32_t);
    void handle_pkg(ns_quarlo::pkg_variety_info_nty* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_variety_status_qry_rsp* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_compress_data_send_rsp* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_order_info* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_order_info_for_torvik* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_for_quote_rtn_info* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_for_quote_nty_info* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_for_quote_order_gis_info* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_customer_position* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_customer_position_detail* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_comb_position* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_exchange_contract_send* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_arbitrage_contract* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_comb_contract* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_max_risk_info* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_match_close_profit_info* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_arbi_position_detail* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_auto_exec_aband_info* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_opt_exec_aband_info* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_rule_var_margin_detail_rsp_info* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_rule_inter_var_info* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_rule_intra_var_info* p, std::uint32_t len);

    request_lock_word trade_lock_{0};
    request_lock_word query_lock_{0};
    q5_trader_spi* spi_ptr_ = nullptr;
    std::shared_ptr<ns_quarlo::ts_ret_code> ts_ret_code_ptr_;
    std::shared_ptr<nm_tarn_api::single_engine> engine_ptr_;
    std::shared_ptr<base_ep> trade_ep_ptr_;
    std::shared_ptr<base_ep> query_ep_ptr_;
    std::shared_ptr<nm_tarn_api::udp_socket> udp_socket_ptr_;
    std::string udp_addr_;
    std::unique_ptr<std::uint8_t[]> udp_send_buf_;
    std::uint8_t ep_type_ = 0;       // engine thread: the endpoint whose package is being handled
    bool login_refused_ = false;     // engine thread: set by refuse_login_answer during on_rsp_login
    std::uint8_t pf_sub_status_ = 0; // engine thread, like every private-flow member below
    std::uint64_t pf_no_trade_ep_ = 0;
    int sub_type_ = 0;
    std::uint64_t pf_no_ = 0;
    std::uint64_t pf_no_query_ep_ = 0;
    std::uint64_t pf_end_no_ = 0;
    std::uint64_t pf_delivered_no_ = 0;   // the last flow-rule notice the Spi got in this process
    std::set<std::uint64_t> pf_bypassed_; // bypass copies above it, whose replayed copies are skipped
    bool pf_stop_owed_ = false;           // the meeting was reached, its stop not posted yet
    bool query_logged_in_ = false;
    std::uint32_t account_no_ = 0;
    std::string trade_date_;
#if defined(_WIN32)
    pf_text_file pf_file_;
    bool pf_file_loaded_ = false;
    std::uint32_t pf_file_no_ = 0; // the number last loaded or written
#else
    std::uint8_t* pf_record_ptr_ = nullptr; // the mapped private-flow file, 4,096 bytes
#endif
    std::mutex sub_mu_; // the subscription handed from the application thread
    std::atomic<bool> sub_pending_{false};
    int sub_pending_type_ = 0;
    std::uint32_t sub_pending_no_ = 0;
    std::mutex login_account_mu_; // the account of the last login request posted (application thread)
    std::string login_account_;
    std::atomic<int> refuse_stop_slots_{0};
    std::function<int(const void*, int)> udp_send_fn_;
    std::uint32_t lz4_src_cap_ = 0;
    std::vector<std::uint8_t> lz4_src_; // compressed bytes of the answer in progress
    std::vector<std::uint8_t> lz4_dst_;
    std::uint32_t lz4_src_len_ = 0;
    std::uint32_t lz4_req_id_ = 0; // the answer in progress: request id of its first whole segment
    bool lz4_req_id_set_ = false;
    std::uint8_t lz4_ep_type_ = 0; // the link the answer in progress came on
    std::uint32_t tick_us_ = base_ep::k_tick_us;
    bool engine_started_ = false; // application thread: init got as far as the engine thread
};

} // namespace q5_api
