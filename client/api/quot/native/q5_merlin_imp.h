#pragma once
// The native quote layer: one engine thread, one quote endpoint (type 3),
// request slots by tid under the one-byte request lock, and the dispatch of
// every quote answer and push to the internal callback interface. Several may
// live in one process; nothing here is shared between objects.

#include <cstdint>
#include <memory>
#include <string>

#include "base_ep.h"
#include "pkg_quot.h"
#include "q5_merlin.h"
#include "q5_quot_spi.h"
#include "request_spin_lock.h"

namespace nm_tarn_api {
class single_engine;
}
namespace ns_quarlo {
class ts_ret_code;
}

namespace q5_api {

constexpr std::uint8_t E_CHANNEL_TYPE_QUOT = 3;
constexpr std::uint32_t k_quot_log_module = 112;

class q5_merlin_imp : public q5_merlin, public std::enable_shared_from_this<q5_merlin_imp> {
public:
    q5_merlin_imp();
    ~q5_merlin_imp() override;
    q5_merlin_imp(const q5_merlin_imp&) = delete;
    q5_merlin_imp& operator=(const q5_merlin_imp&) = delete;

    int init(const char* front, q5_quot_spi* spi, int engine_core, int caller_core) override;
    void set_log_level(int level, int flush_level) override;
    int set_busypolling(std::uint32_t low, std::uint32_t high) override;
    // Application thread only: refused on the engine thread, where it could
    // only wait for itself.
    int join() override;
    const char* get_error_message(int code) override;
    quot_rb_field_t get_rb_field(std::uint32_t tid, std::uint32_t n) override;
    int post_quot_message() override;

    // True on this layer's engine thread: Release refuses to end the object there.
    bool on_engine_thread() const;

    // Engine thread.
    virtual void on_front_connected(int code);
    virtual void on_front_disconnected(int code);

    // Held by request writers from get_rb_field to post_quot_message. Not recursive.
    void lock_request() { request_spin_lock(req_lock_); }
    void unlock_request() { request_spin_unlock(req_lock_); }
    // Engine thread, before the endpoint reopens: returns once no writer is
    // between slot and post.
    void lock_ep_type(std::uint8_t type);
    void set_login_state(bool login);
    // Local address of the quote connection; empty before the first connect.
    // Under the request lock, like the slot calls (join drops the endpoint under it).
    std::string get_ip() const;

    // tcp://IPv4:port or tcp6://[IPv6]:port; 0, 61, or 6 for the bracket errors.
    static int parse_addr(const char* addr, std::string& host, std::uint16_t& port);
    // A whole decimal number 1..65535, else 61.
    static int get_port(const std::string& text, std::uint16_t& port);

    // An endpoint with every handler registered, not opened: tests, the
    // fuzzer and the benchmark feed its map without a front.
    std::shared_ptr<base_ep> make_ep();
    void set_spi(q5_quot_spi* spi) { spi_ = spi; }
    // Test-only: the endpoint's tick period; before init.
    void set_tick_us(std::uint32_t us) { tick_us_ = us; }
    std::shared_ptr<base_ep> quot_ep() const { return quot_ep_; }

    template <class T>
    void handle_ep_pkg(void* body, std::uint32_t len);

private:
    int init_engine(const std::string& ip, std::uint16_t port);
    void stop_engine();

    template <class T>
    void pass_on(T* p, std::uint32_t len, void (q5_quot_spi::*op)(T*, std::uint32_t), const char* name);
    void handle_pkg(nm_tarn_api::pkg_csp_connect_info* p, std::uint32_t len);
    void handle_pkg(nm_tarn_api::pkg_csp_close_info* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_order_sub_mkt_data_rsp* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_quot_login_rsp* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_quot_logout_rsp* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_quot_unsubscribe_rsp* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_tradingday_rsp* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_mkt_quot_data_batch_rtn* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_order_qry_mkt_data_rsp* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_quot_qry_data_batch_rtn* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_sub_mkt_rsp* p, std::uint32_t len);
    void handle_pkg(ns_quarlo::pkg_unsub_mkt_rsp* p, std::uint32_t len);

    request_lock_word req_lock_{0};
    std::shared_ptr<nm_tarn_api::single_engine> engine_;
    std::shared_ptr<base_ep> quot_ep_; // swapped out under the request lock
    std::shared_ptr<ns_quarlo::ts_ret_code> ret_code_;
    q5_quot_spi* spi_ = nullptr;
    std::string front_ip_;
    std::uint16_t front_port_ = 0;
    int engine_core_ = -1;
    int caller_core_ = 0;
    std::uint32_t tick_us_ = base_ep::k_tick_us;
    bool engine_started_ = false; // application thread
};

} // namespace q5_api
