/*
 * Joins the segments of a split package back into one package, accepting them strictly in order
 * and allowing one unfinished batch per source. pack checks its arguments, lets verify_pkg compare
 * the header with the stored state of the source, and only then changes that state. Segment bodies
 * gather in the joined_ buffer of the batch until the last one arrives, when the whole package is
 * copied to the caller's buffer. Sources sit in a vector while they are few and move to a map for
 * good once the vector is full, so lookup and add_src hide which of the two is in use.
 */
#include "split_pack/pack_tool_t.h"

#include <algorithm>
#include <cstring>

#include "log/smart_log.h"
#include "split_pack_api/pack_tool_common.h"

namespace nm_tarn_api {

const src_info* pack_tool_t::find_src(uint64_t src_id) const { return const_cast<pack_tool_t*>(this)->lookup(src_id); }

// The pointer leads into vec_ or map_, so it must not be kept across add_src, remove_src or
// clear_all, which can move or destroy the entry.
src_info* pack_tool_t::lookup(uint64_t src_id) {
    if (use_map_) {
        auto it = map_.find(src_id);
        return it == map_.end() ? nullptr : &it->second;
    }
    auto it = std::find_if(vec_.begin(), vec_.end(), [src_id](const src_info& s) { return s.src_id_ == src_id; });
    return it == vec_.end() ? nullptr : &*it;
}

// In vector mode no search for an existing entry is made, so the caller must have seen lookup
// return null first, as pack does. A second entry with the same id would stay hidden behind the
// first.
src_info& pack_tool_t::add_src(uint64_t src_id) {
    if (!use_map_ && vec_.size() >= k_vec_max) {
        SMART_LOG(LOG_LEVEL_CHECK, 0, "use map to store src info! src_id=0x%jx, vec_size=%u\n",
                  static_cast<uintmax_t>(src_id), static_cast<unsigned>(vec_.size()));
        // Unfinished batches move along with their source, so a switch in the middle of a batch
        // loses no segments.
        for (auto& s : vec_) {
            const uint64_t id = s.src_id_;
            map_.emplace(id, std::move(s));
        }
        vec_.clear();
        use_map_ = true;
    }
    if (use_map_) {
        src_info& s = map_[src_id];
        s.src_id_ = src_id;
        return s;
    }
    vec_.emplace_back();
    vec_.back().src_id_ = src_id;
    return vec_.back();
}

// use_map_ keeps its value, so a tool that has already switched goes on with the map.
void pack_tool_t::clear_all() {
    vec_.clear();
    map_.clear();
}

// Forgets the last finished batch number as well as open batches, so the next tracked package from
// this source is judged as that of a new source and must have segment number 0.
void pack_tool_t::remove_src(uint64_t src_id) {
    if (use_map_) {
        map_.erase(src_id);
        return;
    }
    vec_.erase(std::remove_if(vec_.begin(), vec_.end(), [src_id](const src_info& s) { return s.src_id_ == src_id; }),
               vec_.end());
}

// Drops only the named batch and keeps last_batch_. The same batch number can then start again
// from segment 0, while numbers up to last_batch_ stay refused.
void pack_tool_t::clear_dirty_data(uint64_t src_id, uint64_t src_seq) {
    if (src_info* s = lookup(src_id)) {
        s->batches_.erase(src_seq);
    }
}

// Reads state but changes none, so a refused segment leaves an open batch waiting for the segment
// it expected. The caller must already have made sure that src is not null and src_len exceeds the
// header length, because the header is read at once and n is found by subtraction.
bool pack_tool_t::verify_pkg(const char* src, uint32_t src_len, pack_exception_t& exc) {
    const smart_api_pkg_hdr* h = pack_hdr_of(src);
    const unsigned seq = h->segment_seq_;
    const unsigned cnt = h->segment_cnt_;
    const uint64_t sid = h->src_id_;
    const uint64_t sseq = h->src_seq_;
    const void* p = src;
    if (h->pkg_len_ != src_len) {
        PACK_REFUSE(exc, PACK_EXC_PARAM, LOG_LEVEL_WARN, "pkg_len_ : %u != src_len : %u, src:%p\n", h->pkg_len_,
                    src_len, p);
        return false;
    }
    // This also turns away a count of 0, since no unsigned number is below it, and so keeps cnt -
    // 1 further down from wrapping.
    if (seq >= cnt) {
        PACK_REFUSE(exc, PACK_EXC_SEG_SEQ, LOG_LEVEL_WARN,
                    "segment_seq_ : %u >= segment_cnt_ : %u, src:%p, src_len:%u\n", seq, cnt, p, src_len);
        return false;
    }
    src_info* s = lookup(sid);
    if (s == nullptr) {
        // An unknown source that starts in mid-batch gets a code of its own, which pack turns into
        // PACK_NEW_SRC_REFUSED instead of PACK_REFUSED.
        if (seq != 0) {
            PACK_REFUSE(exc, PACK_EXC_NEW_SRC_NOT_ZERO, LOG_LEVEL_WARN,
                        "the first segment_seq_ : %u != 0, src:%p, src_len:%u\n", seq, p, src_len);
            return false;
        }
        return true;
    }
    auto bit = s->batches_.find(sseq);
    if (bit == s->batches_.end()) {
        // A different batch number is refused while one is open, so the open batch has to finish
        // or be cleared first.
        if (!s->batches_.empty()) {
            PACK_REFUSE(exc, PACK_EXC_BATCH_NO, LOG_LEVEL_WARN,
                        "the last batch no : %ju has not finished, new batch no : %ju comes, src_id_ : "
                        "0x%jx. src:%p, src_len:%u\n",
                        static_cast<uintmax_t>(s->batches_.begin()->first), static_cast<uintmax_t>(sseq),
                        static_cast<uintmax_t>(sid), p, src_len);
            return false;
        }
        // Batch numbers must rise but may leave gaps: after batch 7, both 5 and 7 are refused
        // while 8 and 20 pass. has_last_ is needed because 0 in last_batch_ could also be a real
        // batch number.
        if (s->has_last_ && sseq <= s->last_batch_) {
            PACK_REFUSE(exc, PACK_EXC_BATCH_NO, LOG_LEVEL_WARN,
                        "new comming batch no : %ju <= the last batch no : %ju. , src_id_ : 0x%jx. "
                        "src:%p, src_len:%u\n",
                        static_cast<uintmax_t>(sseq), static_cast<uintmax_t>(s->last_batch_),
                        static_cast<uintmax_t>(sid), p, src_len);
            return false;
        }
        if (seq != 0) {
            PACK_REFUSE(exc, PACK_EXC_FIRST_NOT_ZERO, LOG_LEVEL_WARN,
                        "the first segment_seq_ : %u != 0, src:%p, src_len:%u\n", seq, p, src_len);
            return false;
        }
        return true;
    }
    const batch_content& b = bit->second;
    const uint32_t n = src_len - k_hdr_len;
    if (cnt != b.seg_cnt_) {
        PACK_REFUSE(exc, PACK_EXC_SEG_CNT, LOG_LEVEL_WARN,
                    "The new segment_cnt : %u != former segment_cnt : %u, segment_seq_ : %u, src_id_ : "
                    "0x%jx, src_seq_ : %ju. src:%p, src_len:%u\n",
                    cnt, static_cast<unsigned>(b.seg_cnt_), seq, static_cast<uintmax_t>(sid),
                    static_cast<uintmax_t>(sseq), p, src_len);
        return false;
    }
    if (h->opcode_ != b.opcode_) {
        PACK_REFUSE(exc, PACK_EXC_OPCODE, LOG_LEVEL_WARN,
                    "The opcode : %u != former segment's opcode : %u, src_id_ : 0x%jx, src_seq_ : %ju. "
                    "src:%p, src_len:%u\n",
                    h->opcode_, b.opcode_, static_cast<uintmax_t>(sid), static_cast<uintmax_t>(sseq), p, src_len);
        return false;
    }
    // Segments before the last must match the length of the first, as offsets are computed from
    // it. The last may be shorter but not longer, or it would run past the room reserved in
    // joined_.
    const bool last = seq == cnt - 1;
    if (last && n > b.seg_len_) {
        PACK_REFUSE(exc, PACK_EXC_SEG_LEN, LOG_LEVEL_WARN,
                    "The last segment len : %u > former segment len : %u, segment_seq_ : %u, segment_cnt_ : %u, "
                    "src_id_ : 0x%jx, src_seq_ : %ju. src:%p, src_len:%u\n",
                    n, b.seg_len_, seq, cnt, static_cast<uintmax_t>(sid), static_cast<uintmax_t>(sseq), p, src_len);
        return false;
    }
    if (!last && n != b.seg_len_) {
        PACK_REFUSE(exc, PACK_EXC_SEG_LEN, LOG_LEVEL_WARN,
                    "The new segment len : %u != former segment len : %u, segment_seq_ : %u, segment_cnt_ : %u, "
                    "src_id_ : 0x%jx, src_seq_ : %ju. src:%p, src_len:%u\n",
                    n, b.seg_len_, seq, cnt, static_cast<uintmax_t>(sid), static_cast<uintmax_t>(sseq), p, src_len);
        return false;
    }
    // Both a repeated and a skipped segment end here, since only next_seq_ is acceptable.
    if (seq != b.next_seq_) {
        PACK_REFUSE(exc, PACK_EXC_SEG_SEQ, LOG_LEVEL_WARN,
                    "new segment_seq_ : %u is not expected, %u is expected! segment_cnt_ : %u, src_id_ : "
                    "0x%jx, src_seq_ : %ju. src:%p, src_len:%u\n",
                    seq, static_cast<unsigned>(b.next_seq_), cnt, static_cast<uintmax_t>(sid),
                    static_cast<uintmax_t>(sseq), p, src_len);
        return false;
    }
    return true;
}

int pack_tool_t::pack(const char* src, uint32_t src_len, char* dst, uint32_t dst_len, uint32_t& out_len,
                      pack_exception_t& exc) {
    out_len = 0;
    if (src == nullptr || dst == nullptr || src_len <= k_hdr_len || dst_len <= k_hdr_len) {
        exc.code_ = PACK_EXC_PARAM;
        SMART_LOG(LOG_LEVEL_ERR, 0, "parameter is wrong, src:%p, dst:%p, src_len:%u, dst_len:%u\n",
                  static_cast<const void*>(src), static_cast<const void*>(dst), src_len, dst_len);
        return PACK_REFUSED;
    }
    const smart_api_pkg_hdr* h = pack_hdr_of(src);
    const uint64_t sid = h->src_id_;
    const uint64_t sseq = h->src_seq_;
    // This comes before verify_pkg, so a package with source id 0 is handed back without its
    // lengths or segment fields being checked.
    if (sid == 0) {
        out_len = src_len; // no identity: nothing to track
        exc.code_ = PACK_EXC_NONE;
        return PACK_WHOLE_IN_SRC;
    }
    if (!verify_pkg(src, src_len, exc)) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "package verification failed, src:%p, dst:%p, src_len:%u, dst_len:%u\n",
                  static_cast<const void*>(src), static_cast<const void*>(dst), src_len, dst_len);
        return exc.code_ == PACK_EXC_NEW_SRC_NOT_ZERO ? PACK_NEW_SRC_REFUSED : PACK_REFUSED;
    }
    src_info* s = lookup(sid);
    // verify_pkg has already refused this package if the source had an open batch. The caller
    // finds the data in src, because dst is not written on this path.
    if (h->segment_cnt_ == 1) {
        if (s == nullptr) {
            s = &add_src(sid);
        }
        s->last_batch_ = sseq;
        s->has_last_ = true;
        out_len = src_len;
        exc.code_ = PACK_EXC_NONE;
        return PACK_WHOLE_IN_SRC;
    }
    const uint32_t n = src_len - k_hdr_len;
    const uint16_t cnt = h->segment_cnt_;
    if (s == nullptr || s->batches_.count(sseq) == 0) {
        // A batch that can never fit the destination is refused before room is reserved for it.
        const uint64_t min_total = uint64_t{k_hdr_len} + uint64_t{n} * (cnt - 1u) + 1u;
        if (min_total > dst_len) {
            exc.code_ = PACK_EXC_DST_SMALL;
            log_pack_dst_small(true, dst_len, min_total, h, src, dst, src_len);
            return PACK_REFUSED;
        }
        if (s == nullptr) {
            s = &add_src(sid);
        }
        batch_content& b = s->batches_[sseq];
        b.seg_cnt_ = cnt;
        b.opcode_ = h->opcode_;
        b.seg_len_ = n;
        // Room is taken for a last segment of full length, 3044 bytes in the same example, so
        // later segments are copied without the buffer growing.
        b.joined_.assign(k_hdr_len + size_t{n} * cnt, 0);
    }
    auto bit = s->batches_.find(sseq);
    batch_content& b = bit->second;
    // Segment 2 of that example lands at 44 + 1000 x 2 = 2044. The front stays free for the
    // header, which is filled in at the end.
    std::memcpy(b.joined_.data() + k_hdr_len + size_t{b.seg_len_} * b.next_seq_, src + k_hdr_len, n);
    b.acc_len_ += n;
    ++b.next_seq_;
    exc.code_ = PACK_EXC_NONE;
    if (b.next_seq_ < b.seg_cnt_) {
        return PACK_STORED;
    }
    const uint32_t total = b.acc_len_ + k_hdr_len;
    // The early check used only a minimum, and dst_len may differ from call to call, so the true
    // total is compared again. On failure the batch is dropped without touching last_batch_, which
    // lets the sender repeat the same number.
    if (dst_len < total) {
        exc.code_ = PACK_EXC_DST_SMALL;
        log_pack_dst_small(true, dst_len, total, h, src, dst, src_len);
        s->batches_.erase(bit);
        return PACK_REFUSED;
    }
    // The joined package takes the header of the last segment. Just the two length fields are
    // rewritten, so its segment number and count remain those of that segment.
    std::memcpy(b.joined_.data(), src, k_hdr_len);
    auto* jh = reinterpret_cast<smart_api_pkg_hdr*>(b.joined_.data());
    jh->len_ = total;
    jh->pkg_len_ = total;
    std::memcpy(dst, b.joined_.data(), total);
    out_len = total;
    // This ends the life of b, so nothing after it may read the batch.
    s->batches_.erase(bit);
    s->last_batch_ = sseq;
    s->has_last_ = true;
    return PACK_DONE;
}

} // namespace nm_tarn_api
