/*
 * Runs the life of a socket channel on an events engine: dispatching its events, closing it and
 * opening it again. Socket events and output ring signals enter through handle_events, polling
 * through check_once, and both call the handler held in evt_fn_. Closing has two halves:
 * real_close moves state_ to CLOSING and asks the engine to stop the monitors, then on_stopped
 * detaches the rings, closes the descriptor and stores CLOSED. handle_internal_once later clears
 * the per-connection state and reports the close code. The output readers, managers and events sit
 * in parallel vectors, matched by index.
 */
#include "csp_channel/csp_channel.h"

#include <mutex>

#include "common/scope_guard.h"
#include "csp_channel/csp_address.h"
#include "csp_channel_detail.h"
#include "data_struct/itc_mgr.h"
#include "data_struct/itc_reader.h"
#include "event_engine/events_engine.h"
#include "log/smart_log.h"
#include "rmp/flow_controller.h"

namespace nm_tarn_api {

// ---- ntf_event_csp --------------------------------------------------------

csp_channel::ntf_event_csp::~ntf_event_csp() = default;

void csp_channel::ntf_event_csp::handle_ntf(uint64_t) {
    csp_channel* owner = owner_.load(std::memory_order_acquire);
    // Signals before the connection is up are dropped; the next signal or
    // check_once picks the blocks up.
    if (owner != nullptr && owner->get_state() == CSP_STATE_CONNECTED) {
        // A ring signal concerns output alone, so only the writable bit is passed and no read is
        // attempted.
        owner->handle_events(k_evt_writable);
    }
}

void csp_channel::ntf_event_csp::on_started(bool ok) {
    SMART_LOG(LOG_LEVEL_INFO, 0, "ntf_event_csp[%p] with fd[%d] for csp[%p] inserted into epoll ret=%d\n",
              static_cast<const void*>(this), get_fd(),
              static_cast<const void*>(owner_.load(std::memory_order_relaxed)), ok ? 1 : 0);
    ntf_event::on_started(ok);
    if (started_cb_) {
        started_cb_(ok);
    }
}

void csp_channel::ntf_event_csp::on_stopped(bool ok) {
    ntf_event::on_stopped(ok);
    // Never reopened: give the descriptor back even when the removal failed,
    // not when the ring's writer drops its last reference at its next commit.
    close_fd();
}

// ---- construction ---------------------------------------------------------

csp_channel::csp_channel() {
    kind_ = k_kind_csp;
    pri_ = 2;
}

csp_channel::~csp_channel() {
    close_fd();
    release_outputs();
    // Other channels add and remove themselves in this list under the same mutex.
    std::lock_guard<std::mutex> lk(acceptor_mtx_);
    acceptors_.clear();
}

// Gives 0 for null and for families other than IPv4 and IPv6.
uint32_t csp_channel::get_socket_addr_len(const sockaddr_storage* a) {
    if (a == nullptr) {
        return 0;
    }
    if (a->ss_family == AF_INET) {
        return sizeof(sockaddr_in);
    }
    if (a->ss_family == AF_INET6) {
        return sizeof(sockaddr_in6);
    }
    return 0;
}

void csp_channel::close_fd() {
    // The exchange gives the descriptor to one caller only. A second close of the same number
    // could hit a descriptor the system has since reused.
    const int fd = fd_.exchange(-1, std::memory_order_relaxed);
    if (fd >= 0) {
        close_socket(fd);
    }
}

// Shared body of the local and peer lookups; name_fn is getsockname or getpeername. It answers
// only while the channel is connected.
error_code_t csp_channel::socket_name(int (*name_fn)(int, sockaddr*, socklen_t*), sockaddr_storage& out) const {
    const int fd = get_fd();
    if (get_state() != CSP_STATE_CONNECTED || fd < 0) {
        return E_WRONG_STATE;
    }
    // In and out: the call reads the room available here and writes back the length used.
    socklen_t len = sizeof(out);
    return name_fn(fd, reinterpret_cast<sockaddr*>(&out), &len) == 0 ? E_OK : E_SYS_CALL;
}

error_code_t csp_channel::get_local_addr(sockaddr_storage& out) const { return socket_name(::getsockname, out); }

error_code_t csp_channel::get_peer_addr(sockaddr_storage& out) const { return socket_name(::getpeername, out); }

// ---- closing --------------------------------------------------------------

error_code_t csp_channel::close() {
    SMART_LOG(LOG_LEVEL_CHECK, 0, "csp_channel[%p] with fd[%d] start close channel thread[%u]\n",
              static_cast<const void*>(this), get_fd(), cur_tid());
    const uint8_t st = get_state();
    if (st != CSP_STATE_OPENING && st != CSP_STATE_CONNECTED) {
        return E_WRONG_STATE;
    }
    // The reliable modes run their own closing step first; if it fails, its error is returned and
    // real_close is not reached.
    if (is_reliable()) {
        const error_code_t r = close_reliable();
        if (r != E_OK) {
            return r;
        }
    }
    return real_close();
}

// Records why the channel closes, then closes it. The reason is stored before close() because
// handle_internal_once hands it to on_closed, and it is ignored once closing has begun.
error_code_t csp_channel::close_for(int close_code, int close_errno) {
    const uint8_t st = get_state();
    if (st == CSP_STATE_OPENING || st == CSP_STATE_CONNECTED) {
        close_code_ = close_code;
        close_errno_ = close_errno;
    }
    return close();
}

error_code_t csp_channel::real_close() {
    // Only one caller moves the state on: close() may race the engine thread's own close.
    uint8_t st = get_state();
    // A failed exchange reloads st, so a caller that lost the race sees CLOSING and returns E_OK.
    // After the loop st still holds the state that was left, which the listener check below relies
    // on.
    do {
        if (st != CSP_STATE_OPENING && st != CSP_STATE_CONNECTED) {
            return E_OK;
        }
    } while (!state_.compare_exchange_weak(st, CSP_STATE_CLOSING, std::memory_order_acq_rel));

    // A waiting acceptor must not be handed a connection after it closed.
    if (st == CSP_STATE_OPENING && opts_.listener != nullptr) {
        unregister_from_listener();
    }
    // Leaving the group needs the open descriptor, so it comes before any path that closes it.
    if (proto_ == ump) {
        drop_membership();
    }

    std::shared_ptr<events_engine> ee = get_engine_safe();
    // With no engine there will be no on_stopped call, so its work is done here and the channel
    // goes straight to CLOSED.
    if (!ee) {
        detach_outputs();
        close_fd();
        state_.store(CSP_STATE_CLOSED, std::memory_order_release);
        return E_OK;
    }
    // The readers leave their rings in on_stopped, on the engine thread, so a
    // send pass never runs on blocks the writer may already reuse.
    {
        std::lock_guard<std::mutex> lk(outputs_mtx_);
        for (const auto& evt : out_evts_) {
            ee->stop_evt_monitor(evt);
        }
    }
    ee->stop_evt_monitor(shared_from_this());
    return E_OK;
}

bool csp_channel::set_connected() {
    // A close from another thread may have moved the state on meanwhile.
    uint8_t expected = CSP_STATE_OPENING;
    // The strong form matters: a weak exchange may fail for no reason, which the caller would take
    // for a close.
    return state_.compare_exchange_strong(expected, CSP_STATE_CONNECTED, std::memory_order_acq_rel);
}

// Undoes both links of each ring: the manager forgets the reader, and the reader forgets its
// event. The vectors keep their entries until release_outputs.
void csp_channel::detach_outputs() {
    for (size_t i = 0; i < out_readers_.size(); ++i) {
        out_mgrs_[i]->remove_reader(out_readers_[i]);
        out_readers_[i]->remove_event(out_evts_[i]);
    }
}

// Finishes what real_close began. A failed removal is only logged; the channel is still taken
// down, since nothing else would complete the close.
void csp_channel::on_stopped(bool ok) {
    SMART_LOG(LOG_LEVEL_INFO, 0, "csp_channel[%p] with fd[%d] removed from epoll ret=%d\n",
              static_cast<const void*>(this), get_fd(), ok ? 1 : 0);
    detach_outputs();
    close_fd();
    // CLOSED is published only after the rings and the descriptor are gone, because reopen and
    // reset take this state as leave to start again.
    state_.store(CSP_STATE_CLOSED, std::memory_order_release);
    if (ee_) {
        ee_->close_evt(shared_from_this());
    }
    if (!ok) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "remove from epoll fail\n");
    }
}

void csp_channel::handle_internal_once() {
    SMART_LOG(LOG_LEVEL_CHECK, 0, "csp_channel[%p] with fd[%d] engine close channel thread[%u]\n",
              static_cast<const void*>(this), get_fd(), cur_tid());
    rest_ptr_ = nullptr;
    rest_len_ = 0;
    cur_out_ = 0;
    out_pending_ = false;
    in_full_ = false;
    event_base::handle_internal_once();
    // Copied and cleared before the callback, so a reason recorded while on_closed runs, for
    // instance after a reopen there, is not wiped by this close.
    const int code = close_code_;
    const int err = close_errno_;
    close_code_ = 0;
    close_errno_ = 0;
    on_closed(code, err);
}

// Connects a closed tcp channel again, reusing the input buffer of its first open. Other
// protocols, a channel still closing and one never opened get E_REFUSED with nothing changed.
error_code_t csp_channel::reopen(const std::shared_ptr<events_engine>& engine) {
    SMART_LOG(LOG_LEVEL_CHECK, 0, "csp_channel[%p] with fd[%d] ee[%p] reopen thread[%u]\n",
              static_cast<const void*>(this), get_fd(), static_cast<const void*>(engine.get()), cur_tid());
    if (proto_ != tcp || get_state() != CSP_STATE_CLOSED || !is_closed() || !in_buf_.is_open()) {
        return E_REFUSED;
    }
    clear();
    // False keeps the input buffer through a failure; without it every later reopen would be
    // refused.
    scope_guard rollback([this] { rollback_open(false); });
    if (!engine) {
        return E_BAD_ARG;
    }
    set_engine(engine);
    in_consumed_ = in_pending_ = 0;
    // A channel with a listener makes no socket of its own here, just as in open.
    if (opts_.listener == nullptr) {
        const error_code_t st = create_socket();
        if (st != E_OK) {
            return st;
        }
    }
    return open_tcp(engine, rollback);
}

// Replaces the address, then reopens. If the text does not parse, the old address stays usable.
error_code_t csp_channel::reset(const std::shared_ptr<events_engine>& engine, const std::string& address) {
    if (get_state() != CSP_STATE_CLOSED || address.empty()) {
        return E_REFUSED;
    }
    const error_code_t st = parse_address(address, target_addr_, local_addr_, addr_text_, port_);
    return st != E_OK ? st : reopen(engine);
}

void csp_channel::release_outputs() {
    // The events are detached and unloaded while the vector still holds them; only then are the
    // parallel vectors emptied, all together so that their indexes keep matching.
    for (auto& e : out_evts_) {
        e->detach();
        e->sync_unload();
    }
    std::lock_guard<std::mutex> lk(outputs_mtx_);
    out_readers_.clear();
    out_mgrs_.clear();
    out_evts_.clear();
    send_idx_.clear();
    limit_.clear();
    sent_idx_.clear();
}

void csp_channel::clear() {
    drop_engine();
    release_outputs();
    clear_fds_and_evts();
}

void csp_channel::sync_unload() {
    event_base::sync_unload();
    if (is_reliable()) {
        unload_reliable();
    }
    // Must come before release_outputs, which empties the vectors this walks.
    detach_outputs(); // breaks the reader <-> manager references
    release_outputs();
}

uint64_t csp_channel::get_pending_data_count() const { return is_reliable() ? reliable_pending() : in_pending_; }
// ---- dispatch -------------------------------------------------------------

void csp_channel::handle_events(uint32_t events) {
    dispatch_load_ = 0;
    const evt_result r = evt_fn_ ? (this->*evt_fn_)(events) : k_evt_close;
    if (r == k_evt_ok) {
        // Output is still waiting: signalling the first ring's event asks for another pass through
        // handle_ntf instead of looping here and holding up the engine's other events.
        if (out_pending_ && !out_evts_.empty()) {
            out_evts_[0]->notify(1);
        }
        tick_load_ += dispatch_load_;
        if (ee_) {
            ee_->try_busypolling_evt(tick_load_, *this);
        }
        return;
    }
    if (is_datagram()) {
        // A datagram socket outlives a failed read or send (a refused earlier datagram, say).
        SMART_LOG(LOG_LEVEL_WARN, 0, "csp_channel[%p] with fd[%d] error in handle_events thread[%u]\n",
                  static_cast<const void*>(this), get_fd(), cur_tid());
        return;
    }
    SMART_LOG(LOG_LEVEL_CHECK, 0, "csp_channel[%p] with fd[%d] start close in handle_events thread[%u]\n",
              static_cast<const void*>(this), get_fd(), cur_tid());
    close();
}

// Polls the channel without a reported event by trying both directions. The result tells the
// caller whether input is blocked by a full buffer, output is left, or nothing remains.
int csp_channel::check_once() {
    if (get_state() != CSP_STATE_CONNECTED) {
        return k_check_idle;
    }
    if (quiet_.load(std::memory_order_relaxed)) {
        quiet_.store(0, std::memory_order_relaxed);
        busy_.store(0, std::memory_order_relaxed);
    }
    dispatch_load_ = 0;
    const evt_result r = evt_fn_ ? (this->*evt_fn_)(k_evt_readable | k_evt_writable) : k_evt_close;
    if (r != k_evt_ok) {
        SMART_LOG(LOG_LEVEL_CHECK, 0, "csp_channel[%p] with fd[%d] start close in check_once thread[%u]\n",
                  static_cast<const void*>(this), get_fd(), cur_tid());
        close();
        return k_check_idle;
    }
    tick_load_ += dispatch_load_;
    // A full input buffer is reported ahead of pending output when both hold.
    if (in_full_) {
        return k_check_input_full;
    }
    return out_pending_ ? k_check_busy : k_check_idle;
}

// Each bit is cleared once handled, and what is left at the end decides the result. With readable
// and hang-up set, a good read clears readable; the hang-up remains and closes the channel unless
// input is full.
csp_channel::evt_result csp_channel::handle_normal_evt(uint32_t events) {
    if ((events & k_evt_readable) && is_ump_sender()) {
        events &= ~k_evt_readable; // a multicast sender never reads
    }
    if (events & k_evt_readable) {
        events &= ~k_evt_readable;
        // After a hang-up, read to the end so its cause is seen now.
        const evt_result r = internal_recv_((events & (k_evt_error | k_evt_hangup | k_evt_peer_hangup)) == 0);
        // Bytes read before a failure (the peer's last words before its
        // shutdown) still go up before the channel closes.
        deliver_input();
        if (r != k_evt_ok) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "internal_recv_ return error\n");
            return r;
        }
    }
    if (events & k_evt_writable) {
        // The two options are passed to bound the send pass.
        if (internal_send_(opts_.send_iov_max, opts_.send_visit_min) != k_evt_ok) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "internal_send_ return error\n");
            return k_evt_close;
        }
        events &= ~k_evt_writable;
    }
    // A hang-up while the input buffer is full leaves bytes in the socket: keep
    // reading on later turns; the read of the end closes the channel.
    if (in_full_ && !(events & k_evt_error)) {
        return k_evt_ok;
    }
    return events != 0 ? k_evt_close : k_evt_ok;
}
} // namespace nm_tarn_api
