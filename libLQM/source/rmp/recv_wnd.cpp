/*
 * Stores received messages in a ring by sequence number, tracks which have arrived and builds NAKs
 * for the gaps. After init, cache_package can store messages before a start is known, while
 * push_package stores nothing until set_begin_seq has given one. Both go through walk, which
 * copies messages into ring blocks and marks their slots. parse_cache_package then moves sync_no_
 * over the unbroken run and publishes it as the ring's free head, and try_pop_nak describes what
 * is absent between sync_no_ and max_seq_.
 */
#include "rmp/recv_wnd.h"

#include <cstring>
#include <new>

#include "common/smart_utils.h"
#include "log/smart_log.h"
#include "utils/addr_utils.h"

namespace nm_tarn_api {
namespace detail {

error_code_t recv_wnd::init(const std::shared_ptr<ring_t>& ring, member_t peer_id, uint32_t topic_id, bool oob) {
    ring_ = ring;
    oob_ = oob;
    topic_id_ = topic_id;
    // A power of two lets s & mask_ replace a modulo: 8 blocks give mask 7, so sequence 13 uses
    // slot 5.
    if (!ring_ || !is_power_of_2(ring_->get_count())) {
        return E_BAD_ARG;
    }
    const uint64_t c = ring_->get_count();
    mask_ = c - 1;
    // The slots start at zero and walk stores s + 1, so an untouched slot cannot pass for one that
    // holds sequence 0.
    slots_.reset(new (std::nothrow) uint64_t[c]());
    nak_buf_.reset(new (std::nothrow) uint8_t[k_nak_buf_size]());
    if (!slots_ || !nak_buf_) {
        return E_NO_MEMORY;
    }
    // These header fields are the same in every NAK of this window, so they are written once and
    // fill_nak_buf adds just the ranges and their count.
    rmp_nak_pack head;
    head.head_.peer_ = rmp_peer_byte(peer_id, oob);
    head.head_.topic_id_ = topic_id;
    head.flow_size_ = 0;
    std::memcpy(nak_buf_.get(), &head, sizeof(head));
    return E_OK;
}

void recv_wnd::set_begin_seq(uint64_t b) {
    if (is_sentinel(sync_no_) || sync_no_ < b) {
        sync_no_ = b;
    }
    if (is_sentinel(b) || !ring_) {
        return;
    }
    // With data head 100 and free head 120, b=130 skips the whole ring ahead, b=110 moves the data
    // head alone, and b=90 leaves the ring as it is.
    const uint64_t h = ring_->get_data_head_idx();
    const uint64_t f = ring_->get_free_head_idx();
    if (b >= f) {
        ring_->skip_to(b);
    } else if (b > h) {
        ring_->set_data_head_idx(b);
    }
}

error_code_t recv_wnd::walk(const rmp_odata_view& v, const sockaddr_in* from, walk_mode mode) {
    rmp_msg_walker w(v.payload_, v.payload_len_);
    const uint8_t* msg = nullptr;
    uint32_t n = 0;
    // Ends one past the last message walked, or at the sequence of the message that ended the walk.
    uint64_t s = v.head_.seq_;
    const uint64_t c = mask_ + 1;
    while (!is_sentinel(s) && w.next(msg, n)) {
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] current odata seq=%ju,oob=%d\n", topic_id_, static_cast<uintmax_t>(s),
                  oob_ ? 1 : 0);
        const uint64_t h = ring_->get_data_head_idx();
        if (mode == walk_mode::push || !is_sentinel(sync_no_)) {
            if (s < sync_no_) {
                redundant_count_ += mode == walk_mode::push ? 1 : 0;
                ++s;
                continue;
            }
            // With mask 7 and sync_no_ 100, sequence 106 is still taken and 107 ends the walk.
            if (s - sync_no_ >= mask_) {
                redundant_count_ += mode == walk_mode::push ? 1 : 0;
                break;
            }
        }
        if (held(s)) {
            redundant_count_ += mode == walk_mode::push ? 1 : 0;
            ++s;
            continue;
        }
        // Wraps for s below the data head, which only a cache with no start yet can see.
        if (s - h >= c) {
            // With 8 blocks and data head 100, sequence 108 would overwrite the block of 100.
            // Messages stored earlier in this walk stay marked, so pushing the same datagram again
            // passes over them.
            if (mode == walk_mode::push) {
                return E_NOT_COMPLETE;
            }
            ++s;
            continue;
        }
        if (mode == walk_mode::push) {
            SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] push odata seq=%ju, oob=%d\n", topic_id_,
                      static_cast<uintmax_t>(s), oob_ ? 1 : 0);
        } else {
            SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] cache odata\n", topic_id_);
        }
        std::memcpy(ring_->block_at(s), msg, n);
        slots_[s & mask_] = s + 1;
        ++s;
    }
    if (w.bad()) {
        const std::string addr = convert_addr_to_string(from);
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] package_error[%ju], len=%u, oob=%d from %s\n", topic_id_,
                  static_cast<uintmax_t>(s), w.bad_len(), oob_ ? 1 : 0, addr.c_str());
    }
    raise_max_seq(s);
    return E_OK;
}

error_code_t recv_wnd::push_package(const rmp_odata_view& v, const sockaddr_in* from) {
    if (!slots_ || is_sentinel(sync_no_)) {
        return E_OK;
    }
    return walk(v, from, walk_mode::push);
}

error_code_t recv_wnd::cache_package(const rmp_odata_view& v, const sockaddr_in* from) {
    if (!slots_) {
        return E_OK;
    }
    walk(v, from, walk_mode::cache);
    return E_OK;
}

bool recv_wnd::parse_cache_package() {
    if (!slots_ || is_sentinel(sync_no_)) {
        return false;
    }
    const uint64_t old = sync_no_;
    // If 5, 6 and 8 are held and sync_no_ is 5, it stops at 7. The first test keeps the increment
    // from ever producing the sentinel.
    while (!is_sentinel(sync_no_ + 1) && held(sync_no_)) {
        ++sync_no_;
    }
    if (sync_no_ == old) {
        return false;
    }
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] push package to RB sync_no=[%ju] old=[%ju], oob=%d\n", topic_id_,
              static_cast<uintmax_t>(sync_no_), static_cast<uintmax_t>(old), oob_ ? 1 : 0);
    if (sync_no_ > ring_->get_free_head_idx()) {
        ring_->set_free_head_idx(sync_no_);
    }
    return true;
}

bool recv_wnd::try_pop_nak(uint64_t) {
    // There is nothing to ask for when no gap lies below max_seq_, or when the ring is full and a
    // resent message would find no block.
    if (!slots_ || is_sentinel(sync_no_) || sync_no_ == max_seq_ ||
        sync_no_ == ring_->get_data_head_idx() + mask_ + 1) {
        return false;
    }
    return fill_nak_buf();
}

bool recv_wnd::fill_nak_buf() {
    const uint64_t room = ring_->get_data_head_idx() + mask_ + 1;
    const uint64_t end = max_seq_ < room ? max_seq_ : room;
    uint8_t* out = nak_buf_.get() + sizeof(rmp_nak_pack);
    uint32_t count = 0;
    uint64_t s = sync_no_;
    // Ranges are half open: from sync_no_ 10 to end 16 with 12 and 13 held, the result is [10,12)
    // and [14,16). Gaps beyond k_max_ranges are left for a later NAK.
    while (s < end && count < k_max_ranges) {
        if (held(s)) {
            ++s;
            continue;
        }
        rmp_nak_range r;
        r.begin_seq_ = s;
        while (s < end && !held(s)) {
            ++s;
        }
        r.end_seq_ = s;
        std::memcpy(out + sizeof(rmp_nak_range) * count, &r, sizeof(r));
        ++count;
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] gen nak range=[%ju,%ju)\n", topic_id_,
                  static_cast<uintmax_t>(r.begin_seq_), static_cast<uintmax_t>(r.end_seq_));
        // Counts a sequence as lost only the first time it is requested: with max_nak_seq_ at 12,
        // the range [10,14) adds 2.
        const uint64_t m = r.begin_seq_ > max_nak_seq_ ? r.begin_seq_ : max_nak_seq_;
        if (r.end_seq_ > m) {
            lost_count_ += r.end_seq_ - m;
            max_nak_seq_ = r.end_seq_;
        }
    }
    if (count == 0) {
        return false;
    }
    nak_buf_[7] = static_cast<uint8_t>(count);
    rmp_nak_range last;
    std::memcpy(&last, out + sizeof(rmp_nak_range) * (count - 1), sizeof(last));
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] gen nak[oob=%d], package_num=%u, range=[%ju,%ju),size=%zu\n", topic_id_,
              oob_ ? 1 : 0, count, static_cast<uintmax_t>(sync_no_), static_cast<uintmax_t>(last.end_seq_),
              sizeof(rmp_nak_pack) + sizeof(rmp_nak_range) * count);
    return true;
}

} // namespace detail
} // namespace nm_tarn_api
