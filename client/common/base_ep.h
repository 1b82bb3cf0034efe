#pragma once
// One front connection of a client library: its package channel, the handler
// map by opcode, two output rings (requests, heartbeats) and a periodic tick
// that reopens a closed link, sends heartbeats once logged in and cuts a link
// that has gone silent. Everything but open, release and the request writers'
// channel access runs on the engine thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ZUB_common/pkg_archive.h"
#include "ZUB_common/pkg_csp_notice.h"
#include "common/smart_assert.h"
#include "csp_channel_api/csp_channel_api.h"
#include "log/smart_log.h"

namespace nm_tarn_api {
class single_engine;
class timer_event;
class itc_mgr;
class event_base;
} // namespace nm_tarn_api

namespace q5_api {

constexpr std::uint8_t E_CHANNEL_TYPE_TRADE = 1;
constexpr std::uint8_t E_CHANNEL_TYPE_QUERY = 2;

constexpr std::uint32_t k_op_heartbeat = 0xF0054322u;
constexpr std::uint32_t k_op_heartbeat_rsp = 0xF0054323u;

// A fresh header for a whole package of len bytes (header included).
inline void write_pkg_hdr(void* pkg, std::uint32_t len, std::uint32_t opcode) {
    nm_tarn_api::smart_pkg_archive a(static_cast<std::uint8_t*>(pkg), len, opcode);
    auto* h = static_cast<nm_tarn_api::smart_api_pkg_hdr*>(pkg);
    h->len_ = len;
    h->pkg_len_ = len;
}

// Handler of one received body: (body, body length).
using data_handler_t = std::function<void(void*, std::uint32_t)>;

template <class T>
struct opcode_of {
    static constexpr std::uint32_t value = T::pkg_opcode;
};
template <>
struct opcode_of<nm_tarn_api::pkg_csp_connect_info> {
    static constexpr std::uint32_t value = nm_tarn_api::ZUB_OPCODE_CONNECTED;
};
template <>
struct opcode_of<nm_tarn_api::pkg_csp_close_info> {
    static constexpr std::uint32_t value = nm_tarn_api::ZUB_OPCODE_CLOSED;
};

class base_ep {
public:
    using chan_ptr = std::shared_ptr<nm_tarn_api::csp_channel_api>;

    static constexpr std::uint32_t k_tick_us = 1000000;
    static constexpr std::uint32_t k_close_wait_ms = 10000;
    static constexpr std::uint32_t k_hb_every = 5;       // ticks between heartbeats once logged in
    static constexpr std::uint32_t k_silence_ticks = 60; // ticks without a package before the link is cut
    static constexpr std::uint32_t k_hb_len = 48;

    // log_module: the module id its lines carry, the library's own (trade 111, quote 112).
    explicit base_ep(std::uint8_t type, std::uint32_t log_module);
    virtual ~base_ep();
    base_ep(const base_ep&) = delete;
    base_ep& operator=(const base_ep&) = delete;

    std::uint8_t type() const { return type_; }
    const std::string& addr() const { return addr_; }

    // Before open: stores the typed receive check of T with its data handler
    // under T's opcode. A second registration, or one after open, is a
    // programming error.
    template <class T>
    void reg_handler(data_handler_t handler) {
        SMART_ASSERT(!engine_);
        SMART_ASSERT(handlers_.find(opcode_of<T>::value) == handlers_.end());
        handlers_[opcode_of<T>::value] = [this, h = std::move(handler)](const chan_ptr& ch,
                                                                        nm_tarn_api::package_info& rec) {
            return static_cast<int>(on_recv_data<T>(ch, rec, h));
        };
    }

    // Any package counts as a sign of life, a short one too; only a body that
    // holds at least T reaches the handler, with its full length.
    template <class T>
    std::uint32_t on_recv_data(const chan_ptr& /*ch*/, nm_tarn_api::package_info& rec, const data_handler_t& handler) {
        srv_to_api_timeout_cnt_ = 0;
        const int len = std::get<3>(rec);
        if (len > 0 && static_cast<std::uint64_t>(len) >= sizeof(T)) {
            SMART_LOG(LOG_LEVEL_DEBUG, log_module_, "ep=%u,op=%u,len=%d\n", static_cast<unsigned>(type_),
                      static_cast<unsigned>(std::get<0>(rec)), len);
            handler(std::get<2>(rec), static_cast<std::uint32_t>(len));
        } else {
            log_check_err();
        }
        return 0;
    }

    // Application thread, before the engine thread runs. 0, 62 (no engine,
    // empty address, opened already), 11209 (no channel) or 6 (rings, timer).
    std::uint32_t open(const std::shared_ptr<nm_tarn_api::single_engine>& engine, const std::string& addr);
    // Application thread only (refused on the engine thread): no more reopens,
    // timer and channel closed, each waited for.
    void release();
    std::uint32_t close(bool sync);
    bool stop_timer();
    // 0 closed, 1 the wait ran out, 2 no event, 11 its close failed.
    std::uint32_t close_event(const std::shared_ptr<nm_tarn_api::event_base>& evt, bool sync);
    // After the engine thread has ended.
    void sync_unload();

    std::uint32_t create_tcp_rb();
    chan_ptr get_output_chan_api() const { return channel_; }
    // Hot request path: the caller's request lock keeps the channel alive
    // (the native layer drops endpoints only under that lock).
    nm_tarn_api::csp_channel_api* output_chan() const { return channel_.get(); }

    void set_reconnect_state(bool allow);
    void set_send_heart_beat(bool on);
    void set_ep_cb(std::function<void(std::uint8_t)> cb) { ep_cb_ = std::move(cb); }
    // Before open: called with the endpoint type at the end of every tick.
    void set_tick_cb(std::function<void(std::uint8_t)> cb) { tick_cb_ = std::move(cb); }
    const std::function<void(std::uint8_t)>& tick_cb() const { return tick_cb_; }
    // Engine thread: no more reopens, and the channel closed without waiting for it.
    void stop_and_close();
    // Test-only: a shorter tick so timing tests run in seconds. Before open.
    void set_tick_us(std::uint32_t us) { tick_us_ = us == 0 ? k_tick_us : us; }

    // Any thread.
    std::string get_local_ip() const;
    bool is_reconnect_allowed() const { return is_allow_reconnect_.load(std::memory_order_acquire); }

    // Engine thread.
    int on_timer(std::uint32_t user);
    int send_heartbeat();
    std::uint32_t on_net_connected(const chan_ptr& ch, nm_tarn_api::package_info& rec);
    std::uint32_t on_net_closed(const chan_ptr& ch, nm_tarn_api::package_info& rec);
    std::uint32_t on_hb_rsp(const chan_ptr& ch, nm_tarn_api::package_info& rec);
    void call_user_cb(std::uint32_t opcode, const chan_ptr& ch, nm_tarn_api::package_info& rec);

    // The endpoint's own map (tests and the fuzzer feed it directly).
    nm_tarn_api::csp_handler_map_t& handlers() { return handlers_; }

private:
    void log_check_err() const;
    bool on_engine_thread() const;

    const std::uint8_t type_;
    const std::uint32_t log_module_;
    std::shared_ptr<nm_tarn_api::single_engine> engine_;
    std::string addr_;
    chan_ptr channel_;
    nm_tarn_api::csp_handler_map_t handlers_;
    std::atomic<bool> is_allow_reconnect_{true}; // application thread too; stored seq_cst (a full fence)
    std::shared_ptr<nm_tarn_api::timer_event> timer_;
    std::uint32_t srv_to_api_timeout_cnt_ = 0; // engine thread
    std::uint32_t api_to_srv_send_timeout_ = 0;
    bool is_connected_ = false;
    bool send_heart_beat_ = false;
    mutable std::mutex local_ip_mu_; // written on the engine thread, read by the login request
    std::string local_ip_;
    std::vector<std::shared_ptr<nm_tarn_api::itc_mgr>> out_mgrs_;
    std::function<void(std::uint8_t)> ep_cb_;
    std::function<void(std::uint8_t)> tick_cb_;
    std::atomic<bool> need_reopen_{false};
    int rb_extend_pow_ = 6;
    std::uint32_t tick_us_ = k_tick_us;
};

} // namespace q5_api
