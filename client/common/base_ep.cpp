/*
 * Keeps one TCP link to a server going: it opens the channel, gives it two output rings and
 * reopens it after a loss. open() wires three opcode handlers and a repeating timer; from then on
 * the close notice only sets need_reopen_, and on_timer() does the reopening, the heartbeats and
 * the silence check. Timer and network handlers share is_connected_ and the two tick counts, while
 * the reconnect flags are atomic, as release() clears one from another thread. To shut down, call
 * release() off the engine thread and then sync_unload(), which empties timer_ so that a later
 * open() creates a new one.
 */
#include "base_ep.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "data_struct/itc_channel_de.h"
#include "data_struct/itc_mgr.h"
#include "engine_thread.h"
#include "event_engine/events_engine.h"
#include "event_engine/timer_event.h"
#include "single_engine/single_engine.h"
#include "ts_ret_codes.h"
#include "utils/addr_utils.h"

namespace q5_api {

using nm_tarn_api::csp_channel_api;
using nm_tarn_api::E_OK;
using nm_tarn_api::package_info;
using ns_quarlo::TS_RET_CREATE_TCP_CONN_FAILED;
using ns_quarlo::TS_RET_INPUT_PARAM_ERROR;
using ns_quarlo::TS_RET_INTERNAL_ERROR;
using ns_quarlo::TS_RET_SUCC;

namespace {

// close() and stop_timer() fold these codes into TS_RET_INTERNAL_ERROR and false, so their callers
// cannot tell a wait that ran out from a refused close.
constexpr std::uint32_t k_close_waited_out = 1;
constexpr std::uint32_t k_close_no_event = 2;
constexpr std::uint32_t k_close_failed = 11;

// The index is the channel's output slot, the same as in out_mgrs_. Slot 1 is the one
// send_heartbeat() writes to, so the order here must not change alone.
constexpr std::uint32_t k_ring_blocks[2] = {10240, 4096}; // requests, heartbeats
constexpr std::uint32_t k_ring_block_size = 1024;

std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

} // namespace

base_ep::base_ep(std::uint8_t type, std::uint32_t log_module) : type_(type), log_module_(log_module) {
    handlers_.reserve(10);
}

base_ep::~base_ep() {
    SMART_LOG(LOG_LEVEL_CHECK, log_module_, "base_ep del type:%u \n", static_cast<unsigned>(type_));
    // Left only when the endpoint was never started or joined: nothing turns the
    // engine any more, so the events are let go without waiting for it.
    if (timer_) {
        timer_->close();
        timer_->sync_unload();
    }
    if (channel_) {
        channel_->close();
        channel_->sync_unload();
    }
    for (auto& m : out_mgrs_) {
        if (m) {
            m->sync_unload();
        }
    }
    handlers_.clear();
}

void base_ep::log_check_err() const {
    SMART_LOG(LOG_LEVEL_WARN, log_module_, "check err,type = %u,addr=%s \n", static_cast<unsigned>(type_),
              addr_.c_str());
}

bool base_ep::on_engine_thread() const { return q5_api::on_engine_thread_of(engine_); }

std::string base_ep::get_local_ip() const {
    std::lock_guard<std::mutex> lk(local_ip_mu_);
    return local_ip_;
}

// A non-empty engine_ makes a further call fail with TS_RET_INPUT_PARAM_ERROR. That holds after a
// failed attempt too, since engine_ is set before the channel is tried; release() clears it.
std::uint32_t base_ep::open(const std::shared_ptr<nm_tarn_api::single_engine>& engine, const std::string& addr) {
    SMART_LOG(LOG_LEVEL_CHECK, log_module_, "base_ep.open type:%u addr:%s\n", static_cast<unsigned>(type_),
              addr.c_str());
    if (!engine || addr.empty() || engine_) {
        log_check_err();
        return TS_RET_INPUT_PARAM_ERROR;
    }
    engine_ = engine;
    addr_ = addr;
    set_reconnect_state(true);

    // Works on a copy, so handlers_ keeps the user's own entries. The three opcodes below are
    // replaced in the copy, and call_user_cb() looks up the user's connect and close handlers in
    // handlers_ later. The lambdas hold a bare this, so the endpoint must outlive the channel's
    // callbacks.
    nm_tarn_api::csp_handler_map_t map = handlers_;
    map[nm_tarn_api::ZUB_OPCODE_CONNECTED] = [this](const chan_ptr& ch, package_info& rec) {
        return static_cast<int>(on_net_connected(ch, rec));
    };
    map[nm_tarn_api::ZUB_OPCODE_CLOSED] = [this](const chan_ptr& ch, package_info& rec) {
        return static_cast<int>(on_net_closed(ch, rec));
    };
    map[k_op_heartbeat_rsp] = [this](const chan_ptr& ch, package_info& rec) {
        return static_cast<int>(on_hb_rsp(ch, rec));
    };

    auto ch = std::make_shared<csp_channel_api>();
    ch->set_business_mode(true);
    nm_tarn_api::single_engine::reg_funs(ch, map);
    const nm_tarn_api::error_code_t r =
        ch->open(engine->get_engine(), nm_tarn_api::tcp, nm_tarn_api::conn_type::connector, addr,
                 nm_tarn_api::csp_channe_zub::k_default_input_buffer, nullptr);
    if (r != E_OK) {
        SMART_LOG(LOG_LEVEL_ERR, log_module_, "open failed, ret:%u\n", static_cast<unsigned>(r));
        ch.reset();
    }
    // Moved even when empty: a failed open leaves channel_ null, and the test below turns that
    // into TS_RET_CREATE_TCP_CONN_FAILED.
    channel_ = std::move(ch);
    if (!channel_) {
        log_check_err();
        return TS_RET_CREATE_TCP_CONN_FAILED;
    }
    channel_->set_business_mode(true);
    if (create_tcp_rb() != TS_RET_SUCC) {
        log_check_err();
        return TS_RET_INTERNAL_ERROR;
    }
    if (!timer_) {
        timer_ = engine->create_timer(type_, tick_us_, [this](std::uint32_t user) { return on_timer(user); });
    }
    if (!timer_) {
        log_check_err();
        log_check_err();
        return TS_RET_INTERNAL_ERROR;
    }
    return TS_RET_SUCC;
}

// Runs in open() and again on each successful connect. The rings are built once and kept in
// out_mgrs_, so a reconnect can attach the same ring again. A slot for which the channel still has
// a manager is left as it is.
std::uint32_t base_ep::create_tcp_rb() {
    std::uint32_t ret = TS_RET_SUCC;
    out_mgrs_.resize(2);
    for (std::uint16_t i = 0; i < 2; ++i) {
        if (channel_->get_output_mgr(i)) {
            continue;
        }
        std::shared_ptr<nm_tarn_api::itc_mgr>& mgr = out_mgrs_[i];
        if (!mgr) {
            auto ring = std::make_shared<nm_tarn_api::itc_channel_de>();
            if (ring->writer_open(k_ring_blocks[i], k_ring_block_size, rb_extend_pow_, true, 1024) != E_OK) {
                log_check_err();
                ret = TS_RET_INTERNAL_ERROR;
                // Goes on to the other slot, so one ring that cannot be opened does not keep the
                // other from being attached. ret still holds the error, and both callers treat it
                // as a failure.
                continue;
            }
            mgr = std::make_shared<nm_tarn_api::itc_mgr>(std::move(ring));
        }
        // Whatever the last connection left unsent is dropped here.
        mgr->set_cur_idx(0);
        channel_->set_output_mgr(mgr, "csp_channel_reader", nullptr);
    }
    return ret;
}

// With sync false, success means only that the close was accepted. With sync true it looks at
// is_closed() about once a millisecond and returns k_close_waited_out after more than
// k_close_wait_ms.
std::uint32_t base_ep::close_event(const std::shared_ptr<nm_tarn_api::event_base>& evt, bool sync) {
    if (!evt) {
        log_check_err();
        return k_close_no_event;
    }
    SMART_LOG(LOG_LEVEL_CHECK, log_module_, "evt type=%u,sync=%u,timeout_ms=%u\n", evt->get_kind(),
              static_cast<unsigned>(sync), k_close_wait_ms);
    if (evt->close() != E_OK) {
        log_check_err();
        return k_close_failed;
    }
    if (!sync) {
        return TS_RET_SUCC;
    }
    const std::uint64_t start = now_ms();
    for (;;) {
        if (evt->is_closed()) {
            return TS_RET_SUCC;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (now_ms() > start + k_close_wait_ms) {
            return k_close_waited_out;
        }
    }
}

bool base_ep::stop_timer() {
    if (!timer_) {
        return true;
    }
    if (close_event(timer_, true) == TS_RET_SUCC) {
        return true;
    }
    log_check_err();
    return false;
}

std::uint32_t base_ep::close(bool sync) {
    // The local copy keeps the channel alive through the wait even if channel_ is reset meanwhile.
    // A null channel comes back from close_event() as an error.
    const std::shared_ptr<csp_channel_api> ch = channel_;
    if (close_event(ch, sync) != TS_RET_SUCC) {
        log_check_err();
        return TS_RET_INTERNAL_ERROR;
    }
    return TS_RET_SUCC;
}

// The flags go down before the close: on_net_closed() would otherwise set need_reopen_ again and a
// later tick would bring the link back. Nothing is waited for, and the timer keeps running.
void base_ep::stop_and_close() {
    set_reconnect_state(false);
    need_reopen_.store(false, std::memory_order_seq_cst);
    if (channel_) {
        close(false);
    }
}

void base_ep::release() {
    SMART_LOG(LOG_LEVEL_CHECK, log_module_, "release begin,type=%u\n", static_cast<unsigned>(type_));
    // The waits below could never end on the engine thread.
    if (on_engine_thread()) {
        SMART_LOG(LOG_LEVEL_ERR, log_module_, "call ep release in cb thread! \n");
        return;
    }
    // Reconnecting is barred first and the timer stopped before the channel, so that a later tick
    // does not reopen what close() waits for.
    set_reconnect_state(false);
    stop_timer();
    close(true);
    engine_.reset();
    SMART_LOG(LOG_LEVEL_CHECK, log_module_, "release end,type=%u\n", static_cast<unsigned>(type_));
}

// Lets go of the objects without asking them to close, so it belongs after release(). Each pointer
// is dropped after its unload, which makes a second call do nothing.
void base_ep::sync_unload() {
    if (channel_) {
        channel_->sync_unload();
        channel_.reset();
    }
    if (timer_) {
        timer_->sync_unload();
        timer_.reset();
    }
    for (auto& m : out_mgrs_) {
        if (m) {
            m->sync_unload();
        }
    }
    out_mgrs_.clear();
}

void base_ep::set_reconnect_state(bool allow) {
    is_allow_reconnect_.store(allow, std::memory_order_seq_cst);
    SMART_LOG(LOG_LEVEL_CHECK, log_module_, "is_allow_reconnect = %u,type=%u\n", static_cast<unsigned>(allow),
              static_cast<unsigned>(type_));
}

void base_ep::set_send_heart_beat(bool on) {
    send_heart_beat_ = on;
    SMART_LOG(LOG_LEVEL_CHECK, log_module_, "send_heart_beat = %u,type=%u\n", static_cast<unsigned>(on),
              static_cast<unsigned>(type_));
}

int base_ep::on_timer(std::uint32_t /*user*/) {
    SMART_LOG(LOG_LEVEL_DEBUG, log_module_, "on_timer api_to_srv_send_timeout=[%u]  srv_to_api_timeout_cnt=[%u]\n",
              api_to_srv_send_timeout_, srv_to_api_timeout_cnt_);
    // need_reopen_ is cleared only when reopen() returns E_OK, so a refused call is tried again on
    // the next tick.
    if (is_allow_reconnect_.load(std::memory_order_seq_cst) && need_reopen_.load(std::memory_order_seq_cst) &&
        channel_ && engine_) {
        if (ep_cb_) {
            ep_cb_(type_); // waits for a request writer between slot and post
        }
        const nm_tarn_api::error_code_t r = channel_->reopen(engine_->get_engine());
        if (r == E_OK) {
            need_reopen_.store(false, std::memory_order_seq_cst);
        } else {
            SMART_LOG(LOG_LEVEL_WARN, log_module_, "base_ep.on_timer reopen failed,result=%u, type=%d\n",
                      static_cast<unsigned>(r), static_cast<int>(type_));
        }
    }
    // Stands before the is_connected_ test, so it runs on ticks without a link too.
    if (tick_cb_) {
        tick_cb_(type_);
    }
    if (!is_connected_) {
        return 0;
    }
    // The count returns to 0 only after a heartbeat was written, so a failed send is tried again
    // on the next tick and not after another k_hb_every ticks. While heartbeats are off, the &&
    // keeps the count from moving.
    if (send_heart_beat_ && ++api_to_srv_send_timeout_ >= k_hb_every) {
        if (send_heartbeat() == 0) {
            api_to_srv_send_timeout_ = 0;
        }
    }
    // The tick that brings the count to k_silence_ticks closes the channel. The close notice then
    // arms the reopen for a later tick, if reconnecting is allowed.
    if (++srv_to_api_timeout_cnt_ >= k_silence_ticks) {
        SMART_LOG(LOG_LEVEL_WARN, log_module_, "disconnect for heartbeat timeout this=[0X%p]\n",
                  static_cast<void*>(this));
        channel_->close();
        srv_to_api_timeout_cnt_ = 0;
    }
    return 0;
}

int base_ep::send_heartbeat() {
    const std::shared_ptr<nm_tarn_api::itc_mgr> mgr = channel_ ? channel_->get_output_mgr(1) : nullptr;
    if (!mgr) {
        log_check_err();
        return TS_RET_INTERNAL_ERROR;
    }
    iovec* v = mgr->writer_get_one_blk();
    if (v == nullptr || v->iov_len < k_hb_len) {
        log_check_err();
        return TS_RET_INTERNAL_ERROR;
    }
    // Ring blocks are used again and again, so the block is cleared first to keep old bytes from
    // going out with the heartbeat.
    std::memset(v->iov_base, 0, k_hb_len);
    write_pkg_hdr(v->iov_base, k_hb_len, k_op_heartbeat);
    // iov_len comes in as the room in the block and is cut to the message length. This has to
    // happen before writer_blk_bytes_done() hands the block on.
    v->iov_len = k_hb_len;
    SMART_LOG(LOG_LEVEL_CHECK, log_module_, "base_ep.send_heartbeat type:%d\n", static_cast<int>(type_));
    mgr->writer_blk_bytes_done(1, true);
    return 0;
}

std::uint32_t base_ep::on_net_connected(const chan_ptr& ch, package_info& rec) {
    if (std::get<3>(rec) < static_cast<int>(sizeof(nm_tarn_api::pkg_csp_connect_info))) {
        log_check_err();
        return 0;
    }
    const auto* info = reinterpret_cast<const nm_tarn_api::pkg_csp_connect_info*>(std::get<2>(rec));
    std::int32_t code;
    // Copied with memcpy, as the packet buffer need not be aligned for the type. The length test
    // above has to come first, or the read could run past the payload.
    std::memcpy(&code, &info->code_, sizeof(code));
    SMART_LOG(LOG_LEVEL_CHECK, log_module_, "base_ep.on_net_connected,result=%u type:%u, addr:%s\n",
              static_cast<unsigned>(code), static_cast<unsigned>(type_), addr_.c_str());
    sockaddr_storage local;
    std::memcpy(&local, &info->local_addr_, sizeof(local));
    std::string ip;
    std::uint16_t port = 0;
    nm_tarn_api::convert_ip_to_string(&local, ip, port);
    SMART_LOG(LOG_LEVEL_CHECK, log_module_, "local addr:%s, port:%d\n", ip.c_str(), static_cast<int>(port));
    {
        // get_local_ip() may be called from another thread, hence the lock. The address is stored
        // for a failed connect as well.
        std::lock_guard<std::mutex> lk(local_ip_mu_);
        local_ip_ = ip;
    }
    // A failed connect is followed by its close notice, which arms the reopen.
    if (code != 0) {
        return 0;
    }
    if (create_tcp_rb() != TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, log_module_, "create_tcp_rb fail \n");
        channel_->close();
        return 0;
    }
    // The counts start afresh and is_connected_ is set before the user's handler runs, so that
    // handler already finds the link marked as up.
    srv_to_api_timeout_cnt_ = 0;
    api_to_srv_send_timeout_ = 0;
    is_connected_ = true;
    call_user_cb(nm_tarn_api::ZUB_OPCODE_CONNECTED, ch, rec);
    set_send_heart_beat(false);
    return 0;
}

std::uint32_t base_ep::on_net_closed(const chan_ptr& ch, package_info& rec) {
    SMART_LOG(LOG_LEVEL_WARN, log_module_, "base_ep.on_net_closed type:%u, addr:%s\n", static_cast<unsigned>(type_),
              addr_.c_str());
    // Only a link that came up reports its loss: one disconnect per connect.
    if (is_connected_) {
        is_connected_ = false;
        call_user_cb(nm_tarn_api::ZUB_OPCODE_CLOSED, ch, rec);
    }
    // Kept outside the test above so that a connect that never came up is tried again as well.
    if (is_allow_reconnect_.load(std::memory_order_seq_cst)) {
        need_reopen_.store(true, std::memory_order_seq_cst);
    }
    return 0;
}

std::uint32_t base_ep::on_hb_rsp(const chan_ptr& /*ch*/, package_info& /*rec*/) {
    SMART_LOG(LOG_LEVEL_DEBUG, log_module_, "base_ep.on_hb_rsp type:%u, addr:%s\n", static_cast<unsigned>(type_),
              addr_.c_str());
    // Starts the silence count again, which keeps on_timer() from closing the link.
    srv_to_api_timeout_cnt_ = 0;
    return 0;
}

// An opcode without an entry is passed over quietly, so the connect and close handlers are
// optional.
void base_ep::call_user_cb(std::uint32_t opcode, const chan_ptr& ch, package_info& rec) {
    auto it = handlers_.find(opcode);
    if (it != handlers_.end()) {
        it->second(ch, rec);
    }
}

} // namespace q5_api
