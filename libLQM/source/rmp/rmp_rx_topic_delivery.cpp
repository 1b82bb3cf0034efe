/*
 * Hands received messages from the two rings to the node, a bounded number per pass. The data path
 * first lets the window parse what it has cached; the out-of-band path reads its ring directly.
 * Leftover work notifies the event again instead of looping on, which gives other events a turn. A
 * message leaves its ring only if the node returns its full length.
 */
#include "rmp/rmp_rx_topic.h"

#include "log/smart_log.h"
#include "rmp/rmp_configure.h"
#include "rmp/rmp_events.h"

namespace nm_tarn_api {

int rmp_rx_topic::on_new_data_synced(unsigned long) {
    if (!connected_) {
        return 0;
    }
    // Pause and mock mode hold back only the parsing; blocks already in the ring are still
    // delivered below.
    if (!paused_.load(std::memory_order_relaxed) && !mock_mode_.load(std::memory_order_relaxed) &&
        wnd_->parse_cache_package()) {
        publish_heads();
        rmp_data_synced_evt ev;
        ev.peer_id_ = my_id_;
        ev.topic_id_ = topic_id_;
        ev.oob_ = false;
        ev.sender_key_ = 0;
        ev.seq_ = wnd_->sync_no();
        node_.raise_event(RMP_EVT_DATA_SYNCED, &ev, sizeof(ev));
    }
    if (handle_recved_data(node_.config().max_recv_per_pass_)) {
        data_ntf_->notify(1);
    }
    return 0;
}

bool rmp_rx_topic::handle_recved_data(uint32_t max) {
    rmp_recv_ctx ctx;
    ctx.topic_id_ = topic_id_;
    const uint64_t first = data_ring_->get_data_head_idx();
    const uint64_t end = data_ring_->get_free_head_idx();
    // With heads 100 and 500 and a max of 64, this pass ends at 164 and returns true to ask for
    // another.
    const uint64_t last = end - first > max ? first + max : end;
    uint64_t h = first;
    bool refused = false;
    for (; h < last; ++h) {
        uint8_t* msg = reinterpret_cast<uint8_t*>(data_ring_->block_at(h));
        const uint32_t total = rmp_load<uint32_t>(msg);
        ctx.seq_ = h;
        if (node_.on_data(msg, total, ctx) != total) {
            refused = true;
            break;
        }
    }
    // The head moves once for the run taken.
    data_ring_->set_data_head_idx(h);
    data_ntf_->set_dispatch_load(h - first);
    publish_heads();
    // Returning false prevents an immediate notify; the timed one retries the refused block later.
    if (refused) {
        data_ntf_->set_renotify(k_renotify_ns);
        return false;
    }
    return h < end;
}

int rmp_rx_topic::on_oob_data_synced(unsigned long) {
    if (handle_oob_data(node_.config().max_oob_per_pass_)) {
        oob_ntf_->notify(1);
    }
    return 0;
}

bool rmp_rx_topic::handle_oob_data(uint32_t max) {
    for (uint32_t i = 0; i < max; ++i) {
        if (oob_ring_->empty()) {
            return false;
        }
        const uint8_t* blk = reinterpret_cast<const uint8_t*>(oob_ring_->get_data(oob_ring_->get_data_head_idx()));
        const rmp_oob_msg head = rmp_load<rmp_oob_msg>(blk);
        if (node_.on_oob_data(blk + sizeof(rmp_oob_msg), head.data_len_, topic_id_, head.peer_id_) != head.data_len_) {
            // The refused block stays at the head, and true makes the caller notify at once, with
            // no delay as on the data path.
            return true;
        }
        oob_ring_->inc_data_head_idx();
    }
    return !oob_ring_->empty();
}

void rmp_rx_topic::on_mock_ack() {
    const uint64_t tail = mock_tail_.load(std::memory_order_acquire);
    const uint64_t head = mock_head_.load(std::memory_order_relaxed);
    if (tail == head) {
        return;
    }
    notifier_->set_dispatch_load(tail - head);
    // Only the newest value matters: with head 9 and tail 12, slot 11 is read and the two older
    // ones are dropped.
    const uint64_t value = mock_acks_[(tail - 1) & mock_mask_];
    // Releases the slots to the writer only after the value is read.
    mock_head_.store(tail, std::memory_order_release);
    if (connected_) {
        wnd_->set_begin_seq(value);
        publish_heads();
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] update sync seq from mock ack[%ju]\n", topic_id_,
                  static_cast<uintmax_t>(value));
    }
    handle_rsp_ack(node_.now_us(), nullptr);
}

// Readers use these copies and never touch the ring, so this must follow each change of its heads.
void rmp_rx_topic::publish_heads() {
    data_head_.store(data_ring_->get_data_head_idx(), std::memory_order_relaxed);
    free_head_.store(data_ring_->get_free_head_idx(), std::memory_order_relaxed);
}

} // namespace nm_tarn_api
