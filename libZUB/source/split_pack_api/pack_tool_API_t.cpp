/*
 * Joins split packages whose segments may arrive in any order, with several batches open per
 * source at once. pack and pack_in_place differ only in where the result goes, and both hand over
 * to pack_into, which runs verify_pkg and then passes on a whole package, opens a batch in
 * start_batch or extends one in add_segment. Bodies are kept in order of arrival in a single
 * buffer, with a list of segment numbers and offsets beside it, and are put in their proper order
 * when the last missing one comes in. Finished batch numbers are not remembered, so there is no
 * check for rising numbers.
 */
#include "split_pack_api/pack_tool_API_t.h"

#include <cstdint>
#include <cstring>

#include "log/smart_log.h"
#include "split_pack_api/pack_tool_common.h"

namespace nm_tarn_api {

// Gives 0 both for an unknown source and for a known one without open batches, since finishing a
// batch leaves the source entry in place.
size_t pack_tool_API_t::batch_count(uint64_t src_id) const {
    auto it = srcs_.find(src_id);
    return it == srcs_.end() ? 0 : it->second.batches_.size();
}

bool pack_tool_API_t::has_batch(uint64_t src_id, uint64_t src_seq) const {
    auto it = srcs_.find(src_id);
    return it != srcs_.end() && it->second.batches_.count(src_seq) != 0;
}

void pack_tool_API_t::clear_dirty_data(uint64_t src_id, uint64_t src_seq) {
    auto it = srcs_.find(src_id);
    if (it != srcs_.end()) {
        it->second.batches_.erase(src_seq);
    }
}

// Hands the source entry back through it, so that pack_into need not search again. The iterator
// equals srcs_.end() for an unknown source, for a whole package and for a refusal made before the
// search.
bool pack_tool_API_t::verify_pkg(const char* src, uint32_t src_len, pack_exception_t& exc, src_map_t::iterator& it) {
    it = srcs_.end();
    if (src == nullptr || src_len <= k_hdr_len) {
        exc.code_ = PACK_EXC_PARAM;
        SMART_LOG(LOG_LEVEL_ERR, 0, "parameter is wrong, src:%p, src_len:%u\n", static_cast<const void*>(src), src_len);
        return false;
    }
    const smart_api_pkg_hdr* h = pack_hdr_of(src);
    if (h->pkg_len_ != src_len) {
        PACK_REFUSE(exc, PACK_EXC_PARAM, LOG_LEVEL_WARN, "pkg_len_ : %u != src_len : %u, src:%p\n", h->pkg_len_,
                    src_len, static_cast<const void*>(src));
        return false;
    }
    const unsigned seq = h->segment_seq_;
    const unsigned cnt = h->segment_cnt_;
    // A segment count of 0 fails here too, so cnt - 1 below cannot wrap.
    if (seq >= cnt) {
        PACK_REFUSE(exc, PACK_EXC_SEG_SEQ, LOG_LEVEL_WARN,
                    "segment_seq_ : %u >= segment_cnt_ : %u, src:%p, src_len:%u\n", seq, cnt,
                    static_cast<const void*>(src), src_len);
        return false;
    }
    if (cnt == 1) {
        return true;
    }
    it = srcs_.find(uint64_t{h->src_id_});
    const batch_content_API* bp = nullptr;
    if (it != srcs_.end()) {
        auto bit = it->second.batches_.find(uint64_t{h->src_seq_});
        if (bit != it->second.batches_.end()) {
            bp = &bit->second;
        }
    }
    if (bp == nullptr) {
        // The result is still true, because a batch may open with any of its segments. The code
        // set here does not last: start_batch replaces it with PACK_EXC_NONE when it stores the
        // segment.
        if (seq != 0) {
            PACK_REFUSE(exc, PACK_EXC_FIRST_NOT_ZERO, LOG_LEVEL_DEBUG,
                        "the first segment_seq_ : %u != 0, src:%p, src_len:%u\n", seq, static_cast<const void*>(src),
                        src_len);
        }
        return true;
    }
    const batch_content_API& b = *bp;
    const uintmax_t sid = h->src_id_;
    const uintmax_t sseq = h->src_seq_;
    const uint32_t n = src_len - k_hdr_len;
    // This has to come before the received_ lookup below. received_ holds one flag per segment of
    // the stored count, so equal counts together with seq < cnt keep the index in range.
    if (cnt != b.seg_cnt_) {
        PACK_REFUSE(exc, PACK_EXC_SEG_CNT, LOG_LEVEL_WARN,
                    "The new segment_cnt : %u != former segment_cnt : %u, segment_seq_ : %u, src_id_ : "
                    "%ju, src_seq_ : %ju. src:%p, src_len:%u\n",
                    cnt, static_cast<unsigned>(b.seg_cnt_), seq, sid, sseq, static_cast<const void*>(src), src_len);
        return false;
    }
    if (h->opcode_ != b.opcode_) {
        PACK_REFUSE(exc, PACK_EXC_OPCODE, LOG_LEVEL_WARN,
                    "The opcode : %u != former segment's opcode : %u, send_src_ : %ju, src_seq_ : %ju. "
                    "src:%p, src_len:%u\n",
                    h->opcode_, b.opcode_, sid, sseq, static_cast<const void*>(src), src_len);
        return false;
    }
    if (b.received_[seq]) {
        PACK_REFUSE(exc, PACK_EXC_DUPLICATE, LOG_LEVEL_WARN,
                    "new segment_seq_ : %u is not expected, it is already existing! segment_cnt_ : %u, "
                    "src_id_ : %ju, src_seq_ : %ju. src:%p, src_len:%u\n",
                    seq, cnt, sid, sseq, static_cast<const void*>(src), src_len);
        return false;
    }
    // A seg_len_ of 0 means that only the last segment has arrived so far. It cannot be a real
    // length, since packages without a body are refused at the top.
    if (b.seg_len_ != 0) {
        if (seq == cnt - 1 && n > b.seg_len_) {
            PACK_REFUSE(exc, PACK_EXC_SEG_LEN, LOG_LEVEL_WARN,
                        "The last segment len : %u > former segment len : %u, segment_seq_ : %u, "
                        "segment_cnt_ : %u, src_id_ : %ju, src_seq_ : %ju. src:%p, src_len:%u\n",
                        n, b.seg_len_, seq, cnt, sid, sseq, static_cast<const void*>(src), src_len);
            return false;
        }
        if (seq != cnt - 1 && n != b.seg_len_) {
            PACK_REFUSE(exc, PACK_EXC_SEG_LEN, LOG_LEVEL_WARN,
                        "The new segment len : %u != former segment len : %u, segment_seq_ : %u, "
                        "segment_cnt_ : %u, src_id_ : %ju, src_seq_ : %ju. src:%p, src_len:%u\n",
                        n, b.seg_len_, seq, cnt, sid, sseq, static_cast<const void*>(src), src_len);
            return false;
        }
        return true;
    }
    const uint32_t last_n = b.last_len_;
    // The segment at hand is not the last one, as that would have been caught as a duplicate, so
    // it may not be shorter than the last. If the last segment came first with 300 bytes, one of
    // 200 is refused and one of 300 or 1000 passes.
    if (n < last_n) {
        PACK_REFUSE(exc, PACK_EXC_SEG_LEN, LOG_LEVEL_WARN,
                    "Current segment len : %u < the last segment len : %u, segment_seq_ : %u, "
                    "segment_cnt_ : %u, src_id_ : %ju, src_seq_ : %ju. src:%p, src_len:%u\n",
                    n, last_n, seq, cnt, sid, sseq, static_cast<const void*>(src), src_len);
        return false;
    }
    return true;
}

// src is left to verify_pkg, but dst must be checked here, because a null dst means in-place
// assembly to pack_into.
int pack_tool_API_t::pack(const char* src, uint32_t src_len, char* dst, uint32_t dst_len, uint32_t& out_len,
                          pack_exception_t& exc) {
    out_len = 0;
    if (dst == nullptr || dst_len < k_hdr_len) {
        exc.code_ = PACK_EXC_PARAM;
        SMART_LOG(LOG_LEVEL_ERR, 0, "parameter is wrong,src:%p,dst:%p,src_len:%u,dst_len:%u\n",
                  static_cast<const void*>(src), static_cast<const void*>(dst), src_len, dst_len);
        return PACK_REFUSED;
    }
    return pack_into(src, src_len, dst, dst_len, out_len, exc);
}

// dst_len serves purely as an upper limit on the package size here. The result is left in done_,
// where the next package completed in place replaces it.
int pack_tool_API_t::pack_in_place(const char* src, uint32_t src_len, uint32_t dst_len, uint32_t& out_len,
                                   pack_exception_t& exc) {
    out_len = 0;
    if (dst_len < k_hdr_len) {
        exc.code_ = PACK_EXC_PARAM;
        SMART_LOG(LOG_LEVEL_ERR, 0, "parameter is wrong,src:%p,dst:%p,src_len:%u,dst_len:%u\n",
                  static_cast<const void*>(src), nullptr, src_len, dst_len);
        return PACK_REFUSED;
    }
    return pack_into(src, src_len, nullptr, dst_len, out_len, exc);
}

// verify_pkg must come first, as the later steps rely on its checks and repeat none of them. Its
// refusal leaves stored batches as they were, whereas running out of destination room in
// add_segment drops the batch.
int pack_tool_API_t::pack_into(const char* src, uint32_t src_len, char* dst, uint32_t dst_len, uint32_t& out_len,
                               pack_exception_t& exc) {
    src_map_t::iterator it;
    if (!verify_pkg(src, src_len, exc, it)) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "package verification failed, src:%p, dst:%p, src_len:%u, dst_len:%u\n",
                  static_cast<const void*>(src), static_cast<const void*>(dst), src_len, dst_len);
        return PACK_REFUSED;
    }
    const smart_api_pkg_hdr* h = pack_hdr_of(src);
    if (h->segment_cnt_ == 1) {
        if (dst_len < src_len) {
            exc.code_ = PACK_EXC_DST_SMALL;
            log_pack_dst_small(false, dst_len, src_len, h, src, dst, src_len);
            return PACK_REFUSED;
        }
        if (dst == nullptr) {
            // Swapping in a new vector gives done_ storage made for this package, where assigning
            // would keep the larger capacity of an earlier one.
            std::vector<char>(src, src + src_len).swap(done_);
        } else {
            std::memcpy(dst, src, src_len);
        }
        out_len = src_len;
        return PACK_DONE;
    }
    // A known source may still lack this batch, so the batch itself has to be looked up to choose
    // between extending and opening.
    if (it != srcs_.end() && it->second.batches_.count(uint64_t{h->src_seq_}) != 0) {
        return add_segment(src, src_len, dst, dst_len, out_len, it, exc);
    }
    return start_batch(src, src_len, dst_len, it, exc);
}

// Expects a verified segment of a batch that is not yet stored. The source entry is created after
// the size check, so a refused segment leaves nothing behind.
int pack_tool_API_t::start_batch(const char* src, uint32_t src_len, uint32_t dst_len, src_map_t::iterator it,
                                 pack_exception_t& exc) {
    const smart_api_pkg_hdr* h = pack_hdr_of(src);
    const uint32_t n = src_len - k_hdr_len;
    const uint16_t cnt = h->segment_cnt_;
    const uint16_t seq = h->segment_seq_;
    const bool is_last = seq == cnt - 1;
    // A batch whose smallest possible total cannot fit the destination would only
    // hold memory until eviction; the sizes come from the peer, so refuse it now.
    const uint64_t min_total =
        is_last ? uint64_t{k_hdr_len} + uint64_t{n} * cnt : uint64_t{k_hdr_len} + uint64_t{n} * (cnt - 1u) + 1u;
    if (min_total > dst_len) {
        exc.code_ = PACK_EXC_DST_SMALL;
        log_pack_dst_small(false, dst_len, min_total, h, src, nullptr, src_len);
        return PACK_REFUSED;
    }
    if (it == srcs_.end()) {
        it = srcs_.emplace(uint64_t{h->src_id_}, src_info_API{}).first;
    }
    auto& batches = it->second.batches_;
    batch_content_API& b = batches[uint64_t{h->src_seq_}];
    b.seg_cnt_ = cnt;
    b.opcode_ = h->opcode_;
    b.received_.assign(cnt, false);
    b.received_[seq] = true;
    b.received_cnt_ = 1;
    // Only bytes that have arrived are stored, and no room is set aside for missing segments,
    // whose length may still be unknown.
    b.bodies_.assign(src + k_hdr_len, src + src_len);
    b.parts_.assign(1, {seq, 0});
    b.acc_len_ = n;
    // Just one of the two lengths is known now. Leaving seg_len_ at 0 tells verify_pkg and
    // add_segment that the common length is still open.
    if (is_last) {
        b.last_len_ = n;
    } else {
        b.seg_len_ = n;
    }
    // The limit is applied after the insertion, so a source holds one batch too many for a moment.
    // The dropped entry is the one at begin(), and b is not used after this.
    if (batches.size() > k_max_batches) {
        batches.erase(batches.begin());
    }
    exc.code_ = PACK_EXC_NONE;
    return PACK_STORED;
}

// Needs a segment that verify_pkg has accepted and a batch that is already stored, since the
// result of find is used without a test.
int pack_tool_API_t::add_segment(const char* src, uint32_t src_len, char* dst, uint32_t dst_len, uint32_t& out_len,
                                 src_map_t::iterator it, pack_exception_t& exc) {
    const smart_api_pkg_hdr* h = pack_hdr_of(src);
    auto& batches = it->second.batches_;
    auto bit = batches.find(uint64_t{h->src_seq_});
    batch_content_API& b = bit->second;
    const uint32_t n = src_len - k_hdr_len;
    const uint16_t seq = h->segment_seq_;
    // The first segment other than the last settles the common length, and with it the exact
    // total: 1000 bytes after a last one of 300, in a batch of 3, gives 44 + 2000 + 300 = 2344. A
    // total beyond dst_len drops the batch at once instead of collecting the rest.
    if (b.seg_len_ == 0) {
        const uint64_t total = uint64_t{k_hdr_len} + uint64_t{n} * (b.seg_cnt_ - 1u) + b.last_len_;
        if (total > dst_len) {
            exc.code_ = PACK_EXC_DST_SMALL;
            log_pack_dst_small(false, dst_len, total, h, src, dst, src_len);
            batches.erase(bit);
            return PACK_REFUSED;
        }
        b.seg_len_ = n;
    }
    b.acc_len_ += n;
    if (seq == b.seg_cnt_ - 1) {
        b.last_len_ = n;
    }
    // The offset is the size of bodies_ before the insertion, so these two lines cannot change
    // places. An offset stays right when bodies_ moves to larger storage, which a pointer would
    // not.
    b.parts_.emplace_back(seq, static_cast<uint32_t>(b.bodies_.size()));
    b.bodies_.insert(b.bodies_.end(), src + k_hdr_len, src + src_len);
    b.received_[seq] = true;
    ++b.received_cnt_;
    if (b.received_cnt_ < b.seg_cnt_) {
        exc.code_ = PACK_EXC_NONE;
        return PACK_STORED;
    }
    const uint32_t total = b.acc_len_ + k_hdr_len;
    // Checked again because dst_len belongs to this call and may be smaller than the one the batch
    // was opened with.
    if (dst_len < total) {
        exc.code_ = PACK_EXC_DST_SMALL;
        log_pack_dst_small(false, dst_len, total, h, src, dst, src_len);
        batches.erase(bit);
        return PACK_REFUSED;
    }
    // In place: a buffer of exactly the package, so that reading past it shows.
    if (dst == nullptr) {
        std::vector<char>(total).swap(done_);
        dst = done_.data();
    }
    // The header comes from the segment that completed the batch, whatever its number, and only
    // the lengths are corrected.
    std::memcpy(dst, src, k_hdr_len);
    smart_api_pkg_hdr* jh = reinterpret_cast<smart_api_pkg_hdr*>(dst);
    jh->len_ = total;
    jh->pkg_len_ = total;
    // Segment k at 44 + k x the segment length; only the last may be shorter.
    for (const auto& [part_seq, at] : b.parts_) {
        const uint32_t len = part_seq == b.seg_cnt_ - 1 ? b.last_len_ : b.seg_len_;
        std::memcpy(dst + k_hdr_len + size_t{b.seg_len_} * part_seq, b.bodies_.data() + at, len);
    }
    out_len = total;
    // b refers into the erased entry, so this has to follow the copying.
    batches.erase(bit);
    exc.code_ = PACK_EXC_NONE;
    return PACK_DONE;
}

} // namespace nm_tarn_api
