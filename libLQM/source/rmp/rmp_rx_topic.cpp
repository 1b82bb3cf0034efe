/*
 * Builds and tears down the receive side of one topic and holds the controls that steer it. init()
 * allocates two rings, a receive window over the data ring and three events, then opens the events
 * on the engine it was given. Controls such as resume() and set_mock_ack() store an atomic and
 * notify an event, so the work itself runs in that event's callback. Progress is read from
 * data_head_ and free_head_, copies that publish_heads() refreshes. After close(), can_safe_free()
 * waits for a later engine turn.
 */
#include "rmp/rmp_rx_topic.h"

#include <new>

#include "common/smart_utils.h"
#include "common/sys_posix.h"
#include "event_engine/events_engine.h"
#include "log/smart_log.h"
#include "rmp/rmp_configure.h"
#include "rmp/rxp_dual_channel.h"
#include "utils/addr_utils.h"

namespace nm_tarn_api {

using detail::recv_wnd;

// The count is ignored: on_mock_ack() reads the queue's own head and tail, so notifies folded into
// one call lose nothing.
void rmp_rx_topic::notifier::handle_ntf(uint64_t) { topic_->on_mock_ack(); }

rmp_rx_topic::rmp_rx_topic(rxp_recver_face& node) : recv_fn_(&rmp_rx_topic::on_connecting_recv), node_(node) {
    status_by_key_.max_load_factor(1.0f);
    status_by_key_.reserve(10);
}

rmp_rx_topic::~rmp_rx_topic() { close(); }

// A failure returns at once and leaves what was built in the members; close() tests them for null,
// so a half-built topic can still be closed.
error_code_t rmp_rx_topic::init(const std::shared_ptr<events_engine>& engine, member_t peer_id, uint32_t topic_id,
                                uint64_t recv_seq, uint32_t cache_len, bool is_nonblocked, bool zero_fill) {
    const rmp_configure& cfg = node_.config();
    if (cache_len == 0 || cfg.oob_ring_blocks_ == 0 || !engine) {
        return E_BAD_ARG;
    }
    data_ring_ = std::shared_ptr<ring_t>(new (std::nothrow) ring_t(cache_len, zero_fill));
    oob_ring_ = std::shared_ptr<ring_t>(new (std::nothrow) ring_t(cfg.oob_ring_blocks_, zero_fill));
    wnd_.reset(new (std::nothrow) recv_wnd());
    cc_recver_.reset(new (std::nothrow) simple_congestion_ctrl_recver());
    // Slots are picked with a mask, which needs a power of two: a cache_len of 1000 gives 1024
    // slots and a mask of 1023.
    const uint64_t mock_cap = round_up_power_of_2(cache_len);
    mock_acks_.reset(new (std::nothrow) uint64_t[mock_cap]());
    notifier_ = std::shared_ptr<notifier>(new (std::nothrow) notifier(this));
    data_ntf_ = std::shared_ptr<ntf_event>(new (std::nothrow) ntf_event());
    oob_ntf_ = std::shared_ptr<ntf_event>(new (std::nothrow) ntf_event());
    // One test covers every allocation, so nothing above may use the new objects before it.
    if (!data_ring_ || !oob_ring_ || !wnd_ || !cc_recver_ || !mock_acks_ || !notifier_ || !data_ntf_ || !oob_ntf_) {
        return E_NO_MEMORY;
    }
    mock_mask_ = mock_cap - 1;
    data_capacity_ = data_ring_->get_count();
    ack_pack_ = rmp_ack_pack();
    ack_pack_.flow_size_ = 0;
    topic_id_ = topic_id;
    my_id_ = peer_id;
    is_nonblocked_ = is_nonblocked ? 1 : 0;
    // The id sits above the lowest bit, which is kept: id 5 with that bit clear gives 10. Only
    // seven bits are left for the id.
    ack_pack_.head_.peer_ = static_cast<uint8_t>((peer_id << 1) | (ack_pack_.head_.peer_ & 1));
    ack_pack_.head_.topic_id_ = topic_id;
    error_code_t r = wnd_->init(data_ring_, my_id_, topic_id_, false);
    if (r != E_OK) {
        return r;
    }
    // The start is set and the heads published before an event opens, so no callback meets an
    // unset window.
    wnd_->set_begin_seq(recv_seq);
    publish_heads();
    data_ntf_->set_ntf_cb([this](unsigned long n) { return on_new_data_synced(n); });
    oob_ntf_->set_ntf_cb([this](unsigned long n) { return on_oob_data_synced(n); });
    if ((r = data_ntf_->open(engine, true)) != E_OK || (r = oob_ntf_->open(engine, true)) != E_OK ||
        (r = notifier_->open(engine, true)) != E_OK) {
        return r;
    }
    return E_OK;
}

void rmp_rx_topic::close() {
    // Once: a second removal asked of the engine for the same events fails there.
    if (closed_) {
        return;
    }
    closed_ = true;
    const std::shared_ptr<events_engine>& ee = node_.engine();
    // Remembers the turn of the close, which can_safe_free() must see passed.
    close_loop_ = ee ? ee->get_turn_count() : 0;
    if (data_ntf_) {
        data_ntf_->close();
    }
    if (oob_ntf_) {
        oob_ntf_->close();
    }
    if (notifier_) {
        notifier_->close();
    }
    for (auto& e : senders_) {
        if (e.second.dual_) {
            e.second.dual_->close();
        }
    }
    connected_ = false;
}

// Closed in turn 7, the topic may be freed from turn 8 on. Without data_ntf_ no event was ever
// opened, so there is nothing to wait for.
bool rmp_rx_topic::can_safe_free() const {
    if (!data_ntf_) {
        return true;
    }
    const std::shared_ptr<events_engine>& ee = data_ntf_->get_engine();
    if (!ee) {
        return false;
    }
    return ee->get_turn_count() > close_loop_;
}

void rmp_rx_topic::sync_unload() {
    if (notifier_) {
        notifier_->sync_unload();
    }
    if (data_ntf_) {
        data_ntf_->sync_unload();
    }
    if (oob_ntf_) {
        oob_ntf_->sync_unload();
    }
}

uint64_t rmp_rx_topic::get_local_uuid(int sock) {
    sockaddr_in local{};
    socklen_t n = sizeof(local);
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &n) != 0) {
        return 0;
    }
    return sockaddr_hash(&local);
}

void rmp_rx_topic::dump(std::stringstream& ss) const {
    if (data_ring_) {
        ss << "rw[" << data_ring_->get_data_head_idx() << "," << data_ring_->get_free_head_idx() << ")";
    }
    ss << ",conn_test_seq:" << conn_test_seq_;
    if (wnd_) {
        ss << ",lost_count:" << wnd_->lost_count() << ",redundant_count:" << wnd_->redundant_count();
    }
}

// Only stored here; senders learn the new limit from flow_size_ in the next ack or NAK.
void rmp_rx_topic::set_max_recv_pps(uint32_t pps) {
    SMART_LOG(LOG_LEVEL_INFO, 0, "topic[%u] set max recv pps=%u\n", topic_id_, pps);
    max_recv_pps_.store(pps, std::memory_order_relaxed);
}

error_code_t rmp_rx_topic::set_recver_ack_seq(uint64_t seq) {
    if (!wnd_) {
        return E_NOT_OPEN;
    }
    SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] set recver join seq=%ju\n", topic_id_, static_cast<uintmax_t>(seq));
    // The window moves before resume() lifts the pause, so parsing restarts from seq.
    wnd_->set_begin_seq(seq);
    publish_heads();
    for (auto& e : senders_) {
        e.second.wait_join_seq_ = false;
    }
    resume();
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "resume topic[%u] for join seq=%ju\n", topic_id_, static_cast<uintmax_t>(seq));
    return E_OK;
}

error_code_t rmp_rx_topic::set_mock_mode(bool on) {
    mock_mode_.store(on, std::memory_order_relaxed);
    // Packets that came in during mock mode wait unparsed in the window, so leaving the mode must
    // wake the data event.
    if (!on && data_ntf_) {
        data_ntf_->notify(1);
    }
    return E_OK;
}

error_code_t rmp_rx_topic::set_mock_ack(uint64_t seq) {
    if (!mock_acks_) {
        return E_NOT_OPEN;
    }
    const uint64_t tail = mock_tail_.load(std::memory_order_relaxed);
    // The counters run on without wrapping to the queue size: with 1024 slots, tail 1024 and head
    // 0 differ by 1024, above the mask of 1023, so it is full.
    if (tail - mock_head_.load(std::memory_order_acquire) > mock_mask_) {
        return E_NO_FREE_BLOCK;
    }
    mock_acks_[tail & mock_mask_] = seq;
    // The release store makes the slot's value visible before the new tail. The tail is advanced
    // without an exchange, so only one thread may write at a time.
    mock_tail_.store(tail + 1, std::memory_order_release);
    notifier_->notify(1);
    return E_OK;
}

int64_t rmp_rx_topic::resume() {
    paused_.store(false, std::memory_order_relaxed);
    return data_ntf_ ? data_ntf_->notify(1) : 0;
}

uint64_t rmp_rx_topic::get_pending_data_count() const {
    return free_head_.load(std::memory_order_relaxed) - data_head_.load(std::memory_order_relaxed);
}

// With the data head at 100 and 1024 blocks this is 1124; it grows only as the node takes
// messages.
uint64_t rmp_rx_topic::get_max_free_seq() const { return data_head_.load(std::memory_order_relaxed) + data_capacity_; }

} // namespace nm_tarn_api
