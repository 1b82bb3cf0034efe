// The socket channel's send pass: the output rings in turn, each within its
// limit and the flow controller's tokens, a block cut short finished first.
#include <algorithm>
#include <cerrno>

#include "common/sys_posix.h"
#include "csp_channel/csp_channel.h"
#include "csp_channel_detail.h"
#include "data_struct/itc_reader.h"
#include "event_engine/events_engine.h"
#include "log/smart_log.h"
#include "rmp/flow_controller.h"

namespace nm_tarn_api {

// Runs a send pass that writes blocks from the output rings to the socket. internal_send_
// refreshes the load, the destination and the clock, then makes one visit at a time through
// send_one_output_channel, which finishes a cut block, checks the limit and sends new blocks. The
// visits share cur_out_, the output whose turn it is, and rest_ptr_ with rest_len_, the unsent
// tail of its current block. The cursor must not move while a tail remains, or the tail would be
// credited to another ring. Of the step results, only a failure closes the channel.
void csp_channel::check_cur_weight() {
    uint64_t load = 0;
    for (size_t i = 0; i < out_readers_.size(); ++i) {
        const uint64_t w = out_readers_[i]->writer_get_idx();
        // A limit beyond the writer lets all unread blocks count. Otherwise only those below the
        // limit do: limit 12, send position 9 and writer 20 add 3, and an output at its limit adds
        // nothing.
        if (limit_[i] > w) {
            load += out_readers_[i]->get_unread_blk_cnt();
        } else if (limit_[i] > send_idx_[i]) {
            load += limit_[i] - send_idx_[i];
        }
    }
    for (auto& e : out_evts_) {
        e->set_dispatch_load(load);
    }
}

void csp_channel::move_to_next_output_channel() {
    ++cur_out_;
    if (cur_out_ >= out_readers_.size()) {
        cur_out_ = 0;
    }
}

csp_channel::evt_result csp_channel::internal_send_(uint32_t iov_max, uint32_t visits) {
    const size_t n = out_readers_.size();
    if (n == 0) {
        return k_evt_ok;
    }
    check_cur_weight();
    msghdr hdr{};
    if (proto_ != tcp) {
        hdr.msg_name = &peer_addr_;
        hdr.msg_namelen = peer_addr_len_;
    }
    if (flow_) {
        // The clock is read once per pass, in microseconds, and each token request of the pass
        // uses that reading.
        flow_clock_us_ = events_engine::steady_ns() / 1000u;
    }
    if (cur_out_ >= n) {
        cur_out_ = 0;
    }
    size_t empty = 0;
    // Each output can get a turn even when fewer visits are asked for: 3 outputs and 1 visit give
    // up to 3. The loop ends early once all outputs in a row were empty.
    const size_t max_visits = std::max<size_t>(n, visits);
    for (size_t v = 0; v < max_visits && empty < n; ++v) {
        const send_step r = send_one_output_channel(iov_max, hdr, empty);
        if (r == k_send_stop) {
            break;
        }
        if (r == k_send_failed) {
            return k_evt_close;
        }
    }
    // A pass ended by a stop or by the visit count leaves the empty count below n, which marks
    // output as still pending.
    out_pending_ = empty != n;
    return k_evt_ok;
}

csp_channel::send_step csp_channel::send_one_output_channel(uint32_t iov_max, msghdr& hdr, size_t& empty) {
    const uint16_t c = cur_out_;
    // A partly sent block finishes first whatever the limit says now: the
    // stream already holds its first bytes.
    if (rest_len_ != 0) {
        const send_step r = internal_send_left_data(hdr);
        if (r != k_send_sent) {
            return r;
        }
    }
    if (send_idx_[c] >= limit_[c]) {
        ++empty;
        move_to_next_output_channel();
        return k_send_idle;
    }
    if (mock_mode_ && is_ump_sender()) {
        return send_in_mock_mode(empty);
    }
    return internal_send_new_data(iov_max, hdr, empty);
}

uint32_t csp_channel::take_tokens() {
    // Without a flow controller the answer is the largest value, so tokens do not restrict the
    // block count.
    if (!flow_) {
        return UINT32_MAX;
    }
    const uint32_t tokens = flow_->get_token(flow_clock_us_);
    if (tokens == 0) {
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "csp no token\n");
    } else {
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "csp token=%u\n", tokens);
    }
    return tokens;
}

// Advances the positions and releases the blocks as if they had been sent, without a system call.
// With writer 15, limit 10 and position 6, 4 blocks are released. The writer is still ahead, so
// the step reports sent, and the next visit's limit check counts the output as empty.
csp_channel::send_step csp_channel::send_in_mock_mode(size_t& empty) {
    const uint16_t c = cur_out_;
    itc_reader& reader = *out_readers_[c];
    const uint64_t target = std::min<uint64_t>(reader.writer_get_idx(), limit_[c]);
    uint64_t k = 0;
    if (send_idx_[c] < target) {
        k = target - send_idx_[c];
        send_idx_[c] = sent_idx_[c] = target;
    }
    reader.reader_blk_done(static_cast<uint32_t>(k));
    move_to_next_output_channel();
    if (reader.writer_get_idx() <= send_idx_[c]) {
        ++empty;
        return k_send_idle;
    }
    return k_send_sent;
}

// An interrupted call reports idle without moving the cursor or counting the output as empty, so
// the next visit retries it. A full socket buffer stops the pass and keeps the position.
csp_channel::send_step csp_channel::send_failed(int err) {
    if (err == EINTR) {
        return k_send_idle;
    }
    if (is_would_block(err)) {
        return k_send_stop;
    }
    close_errno_ = err;
    close_code_ = -1;
    SMART_LOG(LOG_LEVEL_WARN, 0, "sendmsg[%p] error errcode=%d\n", static_cast<const void*>(this), err);
    return k_send_failed;
}

csp_channel::send_step csp_channel::internal_send_new_data(uint32_t iov_max, msghdr& hdr, size_t& empty) {
    const uint16_t c = cur_out_;
    itc_reader& reader = *out_readers_[c];
    uint64_t run = 0;
    iovec* iov = reader.itc_get_the_data(send_idx_[c], run);
    if (iov == nullptr || run == 0) {
        ++empty;
        move_to_next_output_channel();
        return k_send_idle;
    }
    // A ring with data restarts the count, so the pass ends as idle only after n empty outputs in
    // succession.
    empty = 0;
    const uint32_t tokens = take_tokens();
    if (tokens == 0) {
        return k_send_stop;
    }
    // The tightest bound wins: a run of 8, an iov_max of 64, 5 tokens and a limit 3 blocks ahead
    // give 3.
    uint64_t k = std::min<uint64_t>({run, iov_max, tokens});
    if (limit_[c] != k_no_limit) {
        k = std::min(k, limit_[c] - send_idx_[c]);
    }

    hdr.msg_iov = iov;
    hdr.msg_iovlen = k;
    const ssize_t m = ::sendmsg(get_fd(), &hdr, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (m < 0) {
        return send_failed(errno);
    }

    // Whole blocks sent; a block cut short keeps its rest for the next pass.
    uint64_t left = static_cast<uint64_t>(m);
    // With blocks of 100 bytes and 250 bytes sent, whole becomes 2 and the rest is the last 50
    // bytes of the third block. At exactly 200 bytes there is no rest.
    uint64_t whole = 0;
    for (; whole < k; ++whole) {
        if (left < iov[whole].iov_len) {
            if (left > 0) {
                rest_ptr_ = static_cast<uint8_t*>(iov[whole].iov_base) + left;
                rest_len_ = iov[whole].iov_len - left;
            }
            break;
        }
        left -= iov[whole].iov_len;
    }
    send_idx_[c] += whole;
    sent_idx_[c] = send_idx_[c];
    if (reader.writer_get_idx() <= send_idx_[c]) {
        ++empty;
    }
    // The cut block is not counted here, so it stays unreleased while rest_ptr_ still points into
    // its memory.
    reader.reader_blk_done(static_cast<uint32_t>(whole));
    if (flow_) {
        flow_->consume(static_cast<uint32_t>(whole));
    }
    if (rest_len_ != 0) {
        return k_send_stop;
    }
    move_to_next_output_channel();
    return k_send_sent;
}

// The position, the release and the token are settled only when the last byte of the tail has
// gone, and then for one block. The cursor stays, so the same output can go on with new blocks in
// this visit.
csp_channel::send_step csp_channel::internal_send_left_data(msghdr& hdr) {
    const uint16_t c = cur_out_;
    if (take_tokens() == 0) {
        return k_send_stop;
    }
    iovec iov{rest_ptr_, rest_len_};
    hdr.msg_iov = &iov;
    hdr.msg_iovlen = 1;
    const ssize_t m = ::sendmsg(get_fd(), &hdr, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (m < 0) {
        return send_failed(errno);
    }
    if (static_cast<uint64_t>(m) < rest_len_) {
        rest_ptr_ += m;
        rest_len_ -= static_cast<uint64_t>(m);
        return k_send_stop;
    }
    rest_ptr_ = nullptr;
    rest_len_ = 0;
    ++send_idx_[c];
    sent_idx_[c] = send_idx_[c];
    out_readers_[c]->reader_blk_done(1);
    if (flow_) {
        flow_->consume(1);
    }
    return k_send_sent;
}

} // namespace nm_tarn_api
