/*
 * Moves data from the rings to the group: the ordered stream, the out-of-band messages and the
 * mock data that replaces the stream in mock mode. A stream pass first brings the send position in
 * line with the acks, then sizes a batch by tokens, free space and batch rules, sends it and
 * advances the window by what really went out. Out-of-band data has its own ring and window and is
 * sent again from the last ack when that ack stays away too long. A pass that must wait for time
 * to go by is run again by the timer.
 */
#include "rmp/rxp_node.h"

#include <algorithm>
#include <cstring>

#include "data_struct/itc_channel.h"
#include "data_struct/itc_reader.h"
#include "event_engine/ntf_event.h"
#include "log/smart_log.h"
#include "rmp/member_manager.h"
#include "rmp/rmp_encode.h"
#include "rmp/send_wnd.h"
#include "rmp/simple_congestion_ctrl_sender.h"
#include "source/rmp/rxp_node_detail.h"

namespace nm_tarn_api {

using rxp_node_detail::ju;
using rxp_node_detail::k_none;

// ---- sending pass ------------------------------------------------------------

bool rxp_node::handle_new_package(uint64_t limit) {
    // A true result means this pass has nothing left to do below the limit; false at the end means
    // written data is still unsent.
    limit_ = limit;
    send_waiting_ = false;
    if (!send_ready()) {
        return true;
    }
    check_ring_full();
    const uint64_t w = out_reader_->writer_get_idx();
    // With no members nobody can ack, so the window jumps to the write index and the acks follow,
    // else the writer would be held up by data no one waits for. With the window at 40 and the
    // write index at 50, blocks 40 to 49 are passed over unsent.
    if (members_->get_member_count() == 0) {
        if (members_->get_min_ack_seq() < w || send_wnd_->get_send_seq() < w) {
            update_send_wnd_sync_seq(w);
            if (members_->update_ack_seq()) {
                ack_output_(members_->get_gating_seq());
            }
        }
        return true;
    }
    const uint64_t g = members_->get_gating_seq();
    // Sending never resumes below the gating sequence, because blocks under it are already
    // reported as done.
    if (send_wnd_->get_send_seq() < g) {
        update_send_wnd_sync_seq(g);
    }
    // The bookkeeping above still runs in mock mode, so positions and acks stay current while no
    // stream data is sent.
    if (get_mock_mode() || topic_id_ == ~0U) {
        return true;
    }
    const uint64_t now = clock_us_;
    const uint32_t tokens = flow_->get_token(now);
    const uint64_t s = send_wnd_->get_send_seq();
    const uint64_t sync = members_->get_sync_seq();
    // This only tells the handler how far the slowest blocking member lags; the pass goes on. A
    // sync sequence of k_none gives nothing to compare with.
    if (s > sync + cfg_.send_lag_warn_ && sync != k_none) {
        rmp_send_blocked_evt ev{sync, s, cfg_.slow_recver_lag_};
        raise_event(RMP_EVT_SEND_BLOCKED, &ev, sizeof(ev));
    }
    // Tokens are granted by the node's clock, which stands still between timer turns, so trying
    // again before the next turn would not help.
    if (tokens == 0) {
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] odata no token\n", topic_id_);
        return wait_for_tick();
    }
    uint64_t n = std::min<uint64_t>(cfg_.max_send_per_pass_, tokens);
    // The batch is the smallest of the pass cap, the tokens, the data written, the caller's limit
    // and the members' free space.
    n = std::min(n, detail::rmp_room(w, s));
    n = std::min(n, detail::rmp_room(std::min(limit, members_->get_free_seq()), s));
    // A batch never runs across the ring's end: a short run before it counts as a
    // small batch, else it would be left waiting for a batch size it cannot reach.
    const uint64_t blocks = send_wnd_->get_blk_count();
    // The mask works because the window accepts only a power-of-two block count. With 1024 blocks
    // and s at 1020, four blocks are left before the end, so n is at most 4.
    n = std::min(n, blocks - (s & (blocks - 1)));
    if (n == 0) {
        // Nothing new, or the caller's limit: the next write or limit notifies.
        // The receivers' free space: it is looked at again at the next tick.
        return s >= w || s >= limit ? true : wait_for_tick();
    }
    uint32_t min_msgs = std::max<uint32_t>(cc_->get_min_msg_number(), 1);
    // A small batch is held back until the minimum interval since the last sending pass has gone
    // by. With a minimum of 8 and 3 messages ready it waits at first; later min_msgs drops to 1
    // and the 3 go out.
    if (n < min_msgs) {
        if (now < last_send_pass_ + cfg_.min_send_interval_us_) {
            return wait_for_tick();
        }
        min_msgs = 1;
    }
    last_send_pass_ = now;
    if (n > 0) {
        const uint32_t prepared = send_wnd_->pop_rb_data(n, members_->member_status(), cc_->get_max_msg_number(),
                                                         cc_->get_max_msg_length(), min_msgs);
        uint32_t sent = 0;
        if (prepared != 0) {
            send_to_group(send_wnd_->iovecs(), send_wnd_->iov_counts(), prepared, sent);
        }
        if (sent == 0) {
            SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] have data but can not send\n", topic_id_);
        } else {
            // The cap keeps the loop below within the heads filled by this pass.
            sent = std::min(sent, prepared);
            uint32_t bytes = 0;
            for (uint32_t i = 0; i < sent; ++i) {
                bytes += send_wnd_->heads()[i].data_len_;
            }
            // The window moves only by what was sent, so unsent datagrams are built again next
            // time. Congestion control counts datagrams and their bytes, heads included, while
            // flow control is charged in messages.
            const uint64_t msgs = send_wnd_->advance(sent);
            cc_->on_send_data(bytes, sent);
            flow_->consume(static_cast<uint32_t>(std::min<uint64_t>(msgs, ~0U)));
            SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] cur_send_index=%ju\n", topic_id_, ju(send_wnd_->get_send_seq()));
            rmp_send_seq_evt ev{send_wnd_->get_send_seq()};
            raise_event(RMP_EVT_SEND_SEQ, &ev, sizeof(ev));
        }
    }
    // The write index is read afresh, so data written during the pass is noticed too.
    const uint64_t pos = send_wnd_->get_send_seq();
    return pos < limit ? pos >= out_reader_->writer_get_idx() : true;
}

// ---- out-of-band and mock --------------------------------------------------

error_code_t rxp_node::send_oob_data(member_t peer, const uint8_t* data, uint64_t length) {
    if (!is_sender() || !oob_ring_) {
        return E_WRONG_MODE;
    }
    if (data == nullptr && length != 0) {
        return E_BAD_ARG;
    }
    iovec* blk = oob_ring_->writer_get_one_blk();
    if (blk == nullptr) {
        return E_NO_FREE_BLOCK;
    }
    // Compared without adding, so a length near 2^64 cannot wrap.
    if (length > blk->iov_len || blk->iov_len - length < sizeof(rmp_oob_msg)) {
        return E_DATA_TOO_LONG;
    }
    // The encoder is given the block's full capacity, which iov_len holds until the encoded length
    // replaces it below. That order matters.
    const size_t n =
        rmp_put_oob_msg(static_cast<uint8_t*>(blk->iov_base), blk->iov_len, peer, data, static_cast<uint32_t>(length));
    if (n == 0) {
        return E_DATA_TOO_LONG;
    }
    blk->iov_len = n;
    oob_ring_->writer_blk_bytes_done(1, true);
    return E_OK;
}

void rxp_node::release_oob() {
    if (oob_reader_ && members_) {
        // The cap at the write index keeps the reader from being moved past blocks that were never
        // written. With no members nothing is released.
        const uint64_t ack = std::min(members_->get_oob_ack_seq(), oob_reader_->writer_get_idx());
        if (members_->get_member_count() != 0 && ack != k_none) {
            oob_reader_->reader_blk_done_to(ack);
        }
    }
}

void rxp_node::oob_step() {
    if (!oob_wnd_ || !members_) {
        return;
    }
    release_oob();
    if (members_->get_member_count() == 0) {
        return;
    }
    const uint64_t w = oob_reader_->writer_get_idx();
    const uint64_t s = oob_wnd_->get_send_seq();
    if (s >= w) {
        return;
    }
    const uint64_t n = std::min<uint64_t>(w - s, cfg_.max_oob_per_pass_);
    const uint32_t prepared =
        oob_wnd_->pop_rb_data(n, members_->member_status(), cc_->get_max_msg_number(), cc_->get_max_msg_length(), 1);
    uint32_t sent = 0;
    if (prepared != 0) {
        send_to_group(oob_wnd_->iovecs(), oob_wnd_->iov_counts(), prepared, sent);
    }
    if (sent == 0) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] have oob data but can not send\n", topic_id_);
    } else {
        oob_wnd_->advance(std::min(sent, prepared));
    }
    // Whatever the pass cap or a failed send left behind must not wait for the next write, so the
    // notifier is set to fire again.
    if (oob_wnd_->get_send_seq() < oob_reader_->writer_get_idx()) {
        oob_ntf_->set_renotify(50000);
    }
}

void rxp_node::oob_check(uint64_t now) {
    if (!oob_wnd_ || !members_) {
        return;
    }
    release_oob();
    // An ack of k_none counts as 0, so the ring's own reader position then decides where unacked
    // data begins.
    const uint64_t acked = std::max(members_->get_oob_ack_seq() == k_none ? 0 : members_->get_oob_ack_seq(),
                                    oob_reader_->get_reader_seq());
    const uint64_t s = oob_wnd_->get_send_seq();
    // Everything from the first unacked message is sent again, not just that one. With acked at 5
    // and the window at 9, an overdue message 5 sets the window back to 5, and oob_step starts
    // over from there.
    if (acked < s && members_->get_member_count() != 0 && oob_wnd_->send_time(acked) + k_oob_resend_us < now) {
        oob_wnd_->set_send_seq(acked);
        oob_step();
    }
}

error_code_t rxp_node::set_mock_mode(bool on) {
    if (!is_sender()) {
        return E_WRONG_MODE;
    }
    if (get_mock_mode() == on) {
        return E_OK;
    }
    // Stream data was not sent during mock mode, so the window moves up to the sync sequence
    // before the flag changes: from 20 to 35 if the members are already at 35. A value of k_none
    // is left out, as it is no position.
    if (!on && send_wnd_ && members_ && send_wnd_->get_send_seq() < members_->get_sync_seq() &&
        members_->get_sync_seq() != k_none) {
        send_wnd_->set_send_seq(members_->get_sync_seq());
    }
    mock_mode_.store(on ? 1 : 0, std::memory_order_relaxed);
    // Data may have been written while the mode was on, so the reader is woken without waiting for
    // another write.
    if (out_reader_) {
        out_reader_->re_notify();
    }
    return E_OK;
}

error_code_t rxp_node::set_mock_data(const uint8_t* data, uint32_t length) {
    if (!is_sender()) {
        return E_WRONG_MODE;
    }
    if (!get_mock_mode()) {
        return E_WRONG_STATE;
    }
    if (!mock_ring_) {
        return E_NOT_OPEN;
    }
    iovec* blk = mock_ring_->writer_get_one_blk();
    if (blk == nullptr) {
        return E_NO_FREE_BLOCK;
    }
    // At this point iov_len is the block's capacity; it becomes the data length only after the
    // copy.
    if (length > blk->iov_len || (data == nullptr && length != 0)) {
        return E_DATA_TOO_LONG;
    }
    if (length != 0) {
        std::memcpy(blk->iov_base, data, length);
    }
    blk->iov_len = length;
    mock_ring_->writer_blk_bytes_done(1, true);
    return E_OK;
}

void rxp_node::mock_step() {
    if (!get_mock_mode() || !mock_ring_ || !members_) {
        return;
    }
    const uint64_t w = mock_ring_->writer_get_idx();
    const uint64_t r = mock_ring_->reader_get_idx();
    if (w <= r) {
        return;
    }
    // Only the newest block matters. With the reader at 3 and the writer at 7, everything before
    // block 6 is released unsent and block 6 goes out. That block is not released here.
    mock_ring_->reader_blk_done_to(w - 1);
    uint64_t count = 0;
    iovec* blk = mock_ring_->reader_get_the_data(w - 1, count);
    // Head and payload together must stay within 65,535 bytes, the most a 16-bit length can hold.
    // Here data_len_ counts the payload alone, unlike in stream datagrams.
    if (blk != nullptr && blk->iov_len <= 0xFFFF - sizeof(rmp_mock_pack)) {
        rmp_mock_pack head;
        head.head_.peer_ = rmp_peer_byte(my_id_, false);
        head.head_.topic_id_ = topic_id_;
        head.member_status_ = members_->member_status();
        head.data_len_ = static_cast<uint16_t>(blk->iov_len);
        iovec parts[2] = {{&head, sizeof(head)}, {blk->iov_base, blk->iov_len}};
        send_to_group(parts, 2);
    }
}

} // namespace nm_tarn_api
