/*
 * Decides when the topic reports back to its senders, and sends the acks and NAKs. handle_timer()
 * drives it, while arriving packets and mock acks enter through handle_rsp_ack(). An ack is due
 * after enough progress, after half a second, or at the configured interval if something changed.
 * NAKs follow a scan of the window and back off while the sync number stands still. Both kinds
 * reuse one buffer, patched for each recipient, and sending stops once response_closed_ is set.
 */
#include "rmp/rmp_rx_topic.h"

#include <cstddef>
#include <cstring>

#include "log/smart_log.h"
#include "rmp/rmp_configure.h"
#include "rmp/rxp_send_channel.h"
#include "source/rmp/rmp_rx_topic_detail.h"
#include "utils/addr_utils.h"

namespace nm_tarn_api {

using detail::recv_wnd;
using rmp_rx_topic_detail::k_second_us;

namespace {

constexpr uint64_t k_half_second_us = 500000;
constexpr uint32_t k_backoff_cap_shift = 12; // 30 << 12 passes the cap
constexpr uint64_t k_nak_compress_every = 100000;

// The wait doubles with each retry: from a base of 30, retry 0 waits 30 and retry 3 waits 240, and
// from 12 on the cap holds. Testing before the shift also keeps a large count from shifting too
// far.
uint64_t backoff_us(uint64_t retries) {
    return retries < k_backoff_cap_shift ? rmp_rx_topic::k_backoff_base_us << retries : rmp_rx_topic::k_backoff_cap_us;
}

} // namespace

void rmp_rx_topic::handle_rsp_ack(uint64_t now, const sockaddr_in* from) {
    if (response_closed_.load(std::memory_order_relaxed)) {
        return;
    }
    const rmp_configure& cfg = node_.config();
    const uint64_t s = wnd_->sync_no();
    const bool real = !recv_wnd::is_sentinel(s);
    const uint64_t n = cfg.ack_rate_;
    bool send = now >= last_ack_time_ + k_half_second_us;
    // With a rate of 64 and the last ack at 100, sync number 164 sends at once. The order test
    // comes first because the window can be set back, and the unsigned difference would then wrap.
    if (!send && real && s >= last_ack_seq_ && s - last_ack_seq_ >= n) {
        send = true;
    }
    // Only the sender of the current packet is checked for out-of-band progress; the timer passes
    // null and leaves this to the interval check below.
    if (!send && real && from != nullptr) {
        const auto it = senders_.find(*from);
        if (it != senders_.end() && !recv_wnd::is_sentinel(it->second.oob_seq_) &&
            !recv_wnd::is_sentinel(it->second.oob_acked_seq_) && it->second.oob_seq_ >= it->second.oob_acked_seq_ &&
            it->second.oob_seq_ - it->second.oob_acked_seq_ >= n) {
            send = true;
        }
    }
    if (!send) {
        if (now < last_ack_time_ + cfg.ack_interval_us_) {
            return;
        }
        send = real && s > last_ack_seq_;
        for (auto i = senders_.begin(); !send && i != senders_.end(); ++i) {
            // Any difference counts here, so even one out-of-band item is acknowledged when the
            // interval ends.
            send = i->second.oob_acked_seq_ != i->second.oob_seq_;
        }
    }
    if (send) {
        handle_rsp_send_ack(now, s);
    }
}

void rmp_rx_topic::handle_rsp_send_ack(uint64_t now, uint64_t s) {
    send_ack();
    // Set even if no sender could be reached, so failed attempts are paced like successful ones.
    last_ack_time_ = now;
    last_ack_seq_ = s;
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] send ack hb, seq = %ju\n", topic_id_, static_cast<uintmax_t>(s));
}

void rmp_rx_topic::send_ack() {
    if (response_closed_.load(std::memory_order_relaxed)) {
        return;
    }
    ack_pack_.ack_seq_ = wnd_->sync_no();
    ack_pack_.max_free_seq_ = get_max_free_seq();
    ack_pack_.flow_size_ = max_recv_pps_.load(std::memory_order_relaxed);
    ack_pack_.state_ = rmp_ack_state(is_nonblocked_ != 0, connected_);
    for (auto& e : senders_) {
        sender_info& s = e.second;
        // A sender whose id is still 0 gets an identity ack in place of the stream ack.
        if (s.peer_id_ == 0) {
            send_sender_identity_ack(e.first);
            SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] receiver side send_id_ack(), address = %s\n", topic_id_,
                      convert_addr_to_string(&e.first).c_str());
            continue;
        }
        if (!answers_to(e.first)) {
            continue;
        }
        ack_pack_.head_.peer_ = rmp_peer_byte(s.peer_id_, false);
        ack_pack_.oob_ack_seq_ = s.oob_seq_;
        // Progress is recorded only when bytes went out; after a failed send oob_acked_seq_ stays
        // behind, and the next interval finds the difference again.
        if (s.channel_->send_to_dest(&ack_pack_, sizeof(ack_pack_)) > 0) {
            last_ack_seq_ = ack_pack_.ack_seq_;
            s.oob_acked_seq_ = ack_pack_.oob_ack_seq_;
            SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u]receiver side send_ack peer id=%d,address=%s,seq=%ju,oob=%ju\n",
                      topic_id_, s.peer_id_, convert_addr_to_string(&e.first).c_str(),
                      static_cast<uintmax_t>(ack_pack_.ack_seq_), static_cast<uintmax_t>(ack_pack_.oob_ack_seq_));
        }
    }
}

void rmp_rx_topic::nak_scan(uint64_t now) {
    const bool found = wnd_->try_pop_nak(now);
    last_nak_scan_ = now;
    if (!found) {
        last_delay_check_ = now;
        last_gap_ = 0;
    } else if (wnd_->sync_no() != nak_sync_no_) {
        nak_sync_no_ = wnd_->sync_no();
        nak_retries_ = 0;
    }
}

void rmp_rx_topic::handle_rsp_nak(uint64_t now) {
    if (response_closed_.load(std::memory_order_relaxed) || paused_.load(std::memory_order_relaxed) ||
        mock_mode_.load(std::memory_order_relaxed) || !wnd_->need_send_nak(now)) {
        return;
    }
    if (now > last_nak_time_ + backoff_us(nak_retries_)) {
        send_nak();
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] send nak, seq = %ju\n", topic_id_,
                  static_cast<uintmax_t>(wnd_->sync_no()));
        last_nak_time_ = now;
        ++nak_retries_;
        return;
    }
    // Logs the 1st suppressed NAK, then the 100001st and so on.
    if (++nak_suppressed_ % k_nak_compress_every == 1) {
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] nak compress\n", topic_id_);
    }
}

void rmp_rx_topic::send_nak() {
    if (response_closed_.load(std::memory_order_relaxed)) {
        return;
    }
    uint8_t* buf = wnd_->nak_buf();
    const uint32_t pps = max_recv_pps_.load(std::memory_order_relaxed);
    // The window owns this prepared buffer of bytes; copying bytewise avoids an unaligned write.
    std::memcpy(buf + offsetof(rmp_nak_pack, flow_size_), &pps, sizeof(pps));
    const uint32_t len = wnd_->nak_len();
    for (auto& e : senders_) {
        if (e.second.peer_id_ == 0 || !answers_to(e.first)) {
            continue;
        }
        buf[offsetof(rmp_common_head, peer_)] =
            static_cast<uint8_t>((e.second.peer_id_ << 1) | (buf[offsetof(rmp_common_head, peer_)] & 1));
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u]receiver side send_nak() peer id = %d, address = %s\n", topic_id_,
                  e.second.peer_id_, convert_addr_to_string(&e.first).c_str());
        e.second.channel_->send_to_dest(buf, static_cast<uint16_t>(len));
    }
    // Counts as one loss per round, however many senders got the NAK.
    cc_recver_->on_packet_lost(node_.now_us());
}

// Compares the gap between sync and highest sequence about once a second. If it grew, say from 50
// to 80, and a scan ran within that second, delay_nak_ is set and handle_timer() stops scanning.
// last_nak_scan_ then ages, and a later check clears the flag.
void rmp_rx_topic::nak_delay_check(uint64_t now) {
    if (last_delay_check_ == 0) {
        last_delay_check_ = now;
        return;
    }
    if (now <= last_delay_check_ + k_second_us) {
        return;
    }
    const uint64_t sync = wnd_->sync_no();
    const uint64_t max = wnd_->max_seq();
    // With sync beyond the highest sequence the unsigned gap would wrap, so the flag is left as it
    // was.
    if (sync <= max) {
        const uint64_t gap = max - sync;
        if (gap > last_gap_ && now - last_nak_scan_ < k_second_us) {
            delay_nak_ = true;
            SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] delay nak\n", topic_id_);
        } else {
            delay_nak_ = false;
            SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] no delay nak\n", topic_id_);
        }
        last_gap_ = gap;
    }
    last_delay_check_ = now;
}

int rmp_rx_topic::handle_timer(uint64_t now) {
    if (!wnd_) {
        return 0;
    }
    if (!response_closed_.load(std::memory_order_relaxed)) {
        handle_rsp_ack(now, nullptr);
        // Scanning before handle_rsp_nak() lets a gap found now be reported in the same tick.
        if (connected_ && !delay_nak_ && now > last_nak_scan_ + node_.config().nak_interval_us_) {
            nak_scan(now);
        }
        handle_rsp_nak(now);
    }
    nak_delay_check(now);
    if (now > last_timeout_check_ + k_second_us) {
        // The first tick only starts the clock, so senders get a full second before they can be
        // timed out.
        if (last_timeout_check_ != 0) {
            check_sender_channel_time_out(now);
        }
        last_timeout_check_ = now;
    }
    cc_recver_->tick(now);
    return 0;
}

} // namespace nm_tarn_api
