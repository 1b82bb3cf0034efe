// The socket channel's output rings: attaching them, their send limits and
// the multicast sender's mock mode.
#include <algorithm>
#include <mutex>

#include "csp_channel/csp_channel.h"
#include "csp_channel_detail.h"
#include "data_struct/itc_mgr.h"
#include "data_struct/itc_reader.h"
#include "event_engine/events_engine.h"
#include "log/smart_log.h"

namespace nm_tarn_api {

// Attaches output rings to the channel and sets how far each may be sent. Attaching by ring
// creates a reader and hands it to set_output_reader, which appends one entry to each of six
// parallel vectors, so that one index names the same output's ring, reader, event, positions and
// limit. The send pass walks those vectors by that index. Attaching needs an engine and a channel
// that is neither closing nor closed, so the engine has to be set first.
error_code_t csp_channel::set_output_mgr(const std::shared_ptr<itc_mgr>& mgr, const std::string& reader_name,
                                         std::function<void(bool)> on_started) {
    const std::shared_ptr<events_engine>& ee = get_engine();
    if (ee) {
        SMART_LOG(LOG_LEVEL_CHECK, 0, "csp_channel[%p] with fd[%d] ee[%p] state[%d] set_output_mgr thread[%u]\n",
                  static_cast<const void*>(this), get_fd(), static_cast<const void*>(ee.get()), get_state(), cur_tid());
    }
    const uint8_t st = get_state();
    if (st == CSP_STATE_CLOSING || st == CSP_STATE_CLOSED) {
        return E_WRONG_STATE;
    }
    if (!mgr) {
        return E_BAD_ARG;
    }
    if (!ee) {
        return E_WRONG_STATE;
    }
    if (std::find(out_mgrs_.begin(), out_mgrs_.end(), mgr) != out_mgrs_.end()) {
        return E_ALREADY_PRESENT;
    }
    // An rmp channel takes a single output. Testing it here refuses a second one before a reader
    // is added to its ring.
    if (proto_ == rmp && !out_readers_.empty()) {
        return E_BAD_ARG;
    }
    std::shared_ptr<itc_reader> reader = mgr->add_reader(k_no_limit, reader_name, false);
    if (!reader) {
        return E_NOT_OPEN; // the ring is not open yet
    }
    const error_code_t r = set_output_reader(mgr, reader, std::move(on_started));
    if (r != E_OK) {
        // The reader was created here, so a refused attach takes it out of the ring again. A
        // reader passed straight to set_output_reader stays with its caller.
        mgr->remove_reader(reader);
    }
    return r;
}

// The vectors are appended to last, after the send window, the event and its registration with the
// reader have succeeded, so an error return leaves them as they were and equally long.
error_code_t csp_channel::set_output_reader(const std::shared_ptr<itc_mgr>& mgr,
                                            const std::shared_ptr<itc_reader>& reader,
                                            std::function<void(bool)> on_started) {
    const std::shared_ptr<events_engine>& ee = get_engine();
    if (!mgr || !reader) {
        return E_BAD_ARG;
    }
    const uint8_t st = get_state();
    if (!ee || st == CSP_STATE_CLOSING || st == CSP_STATE_CLOSED) {
        return E_WRONG_STATE;
    }
    if (std::find(out_readers_.begin(), out_readers_.end(), reader) != out_readers_.end()) {
        return E_ALREADY_PRESENT;
    }
    if (proto_ == rmp && !out_readers_.empty()) {
        return E_BAD_ARG;
    }
    // The node sends from this ring; refused before anything is attached.
    if (is_reliable_sender()) {
        const error_code_t r = reliable_init_send_wnd(mgr, reader);
        if (r != E_OK) {
            return r;
        }
    }
    std::shared_ptr<ntf_event_csp> evt;
    try {
        evt = std::make_shared<ntf_event_csp>(this, std::move(on_started));
    } catch (...) {
        return E_EVENT_NOT_MADE;
    }
    if (evt->open(ee, true) != E_OK) {
        return E_EVENT_NOT_OPEN;
    }
    if (!reader->add_event(evt)) {
        // The event is already open on the engine at this point, so it has to be withdrawn there
        // as well.
        evt->detach();
        ee->stop_evt_monitor(evt);
        return E_EVENT_NOT_OPEN;
    }
    // Both positions start at the reader's current one: at 40, the first block sent is block 40.
    const uint64_t seq = reader->get_reader_seq();
    {
        std::lock_guard<std::mutex> lk(outputs_mtx_);
        out_evts_.push_back(evt);
        send_idx_.push_back(seq);
        sent_idx_.push_back(seq);
        limit_.push_back(k_no_limit);
        out_readers_.push_back(reader);
        out_mgrs_.push_back(mgr);
    }
    evt->notify(1); // a first send pass follows at once
    return E_OK;
}

// An index past the last output gives null. The pointer is copied under the lock, so the caller's
// copy keeps the ring alive afterwards.
std::shared_ptr<itc_mgr> csp_channel::get_output_mgr(uint16_t i) const {
    std::lock_guard<std::mutex> lk(outputs_mtx_);
    return i < out_mgrs_.size() ? out_mgrs_[i] : nullptr;
}

std::shared_ptr<itc_reader> csp_channel::get_output_reader(uint16_t i) const {
    std::lock_guard<std::mutex> lk(outputs_mtx_);
    return i < out_readers_.size() ? out_readers_[i] : nullptr;
}

// The limit is exclusive: with 10 and a send position of 7, blocks 7, 8 and 9 may go and block 10
// waits.
error_code_t csp_channel::set_output_chan_max_can_send(uint16_t i, uint64_t limit, bool notify) {
    if (is_reliable()) {
        if (i != 0) {
            return E_BAD_ARG;
        }
        // The reliable modes have one limit, for output 0. The exchange shows whether it changed,
        // so that setting the same value again wakes nothing.
        if (rmp_limit_.exchange(limit, std::memory_order_relaxed) != limit) {
            if (notify && !out_evts_.empty()) {
                out_evts_[0]->notify(1);
            }
        }
        return E_OK;
    }
    if (i >= limit_.size()) {
        return E_BAD_ARG;
    }
    if (limit_[i] != limit) {
        limit_[i] = limit;
        // An output standing at its old limit counts as empty in the send pass, so a raised limit
        // needs this wake-up for its waiting blocks to go at once.
        if (notify && i < out_evts_.size()) {
            out_evts_[i]->notify(1);
        }
    }
    return E_OK;
}

uint64_t csp_channel::get_output_chan_sent_idx(uint16_t i) const {
    if (i >= sent_idx_.size()) {
        return 0;
    }
    return is_reliable_sender() && rmp_ ? reliable_sent_idx() : sent_idx_[i];
}

error_code_t csp_channel::set_mock_mode(bool on) {
    if (!is_ump_sender()) {
        return E_WRONG_MODE;
    }
    if (on == mock_mode_) {
        return E_OK;
    }
    mock_mode_ = on;
    for (const auto& r : out_readers_) {
        r->re_notify();
    }
    return E_OK;
}

void csp_channel::flush(uint32_t visits) {
    const evt_result r = internal_send_(opts_.send_iov_max, visits);
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "flush return errorcode=%d\n", static_cast<int>(r));
}
} // namespace nm_tarn_api
