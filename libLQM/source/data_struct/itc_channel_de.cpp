/*
 * A ring that can double its block count while readers are using it. writer_open() builds the
 * first descriptors and blocks; dynamic_extend() adds as many new blocks again and a descriptor
 * array twice as long, arranged so that unread indexes still lead to their old blocks. Readers
 * take mask and array start as one pair from cur_.geo_, so they work with either the old geometry
 * or the new one. Replaced descriptor arrays wait in retired_ until the read index has passed the
 * point of growth.
 */
#include "data_struct/itc_channel_de.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "common/smart_utils.h"
#include "log/smart_log.h"

namespace nm_tarn_api {

namespace {
// The largest power of two that fits in 64 bits; doubling it would wrap to 0.
constexpr uint64_t k_max_count = 1ULL << 63;

// A fresh area of count descriptors or blocks; null with rc set on failure.
std::shared_ptr<mem_mgr> open_area(uint64_t count, uint64_t elem, uint64_t alignment, bool zero_fill,
                                   error_code_t& rc) {
    uint64_t bytes = 0;
    if (!itc_mul(count, elem, bytes)) {
        rc = E_NO_MEMORY;
        return nullptr;
    }
    auto area = std::make_shared<mem_mgr>();
    rc = area->open(bytes, alignment, zero_fill);
    return rc == E_OK ? area : nullptr;
}

void point_at_blocks(iovec* d, char* blocks, uint64_t n, uint64_t blk_size) {
    for (uint64_t i = 0; i < n; ++i) {
        d[i].iov_base = blocks + i * blk_size;
        d[i].iov_len = blk_size;
    }
}
} // namespace

itc_channel_de::~itc_channel_de() {
    inited_.store(false, std::memory_order_seq_cst);
    evts_.close_all();
}

// Gives the block count that limit doublings can reach. For n = 1024, which is 2 to the 10th, and
// limit 3, max is 2 to the 13th, 8192. A negative limit means no limit of its own, and sums of 63
// or more are capped, so the shift stays within 64 bits.
error_code_t itc_channel_de::calculate_max_blk_count(uint64_t n, int32_t limit, uint64_t& max) {
    if (limit < 0) {
        max = k_max_count;
        return E_OK;
    }
    uint64_t e = 0;
    const error_code_t rc = check_is_2_pow(n, e);
    if (rc != E_OK) {
        return rc;
    }
    max = e + static_cast<uint64_t>(limit) >= 63 ? k_max_count : 1ULL << (e + static_cast<uint64_t>(limit));
    return E_OK;
}

// w_mask_ is the writer's own copy of the mask, while geo_ hands readers the mask and start
// together. A new mask with an old start would send them past the end of the shorter array.
void itc_channel_de::publish(iovec* start, uint64_t mask) {
    cur_.w_mask_ = mask;
    rb_sync_data g;
    g.mask_ = mask;
    g.start_ = start;
    cur_.geo_.store(g);
}

error_code_t itc_channel_de::writer_open(uint64_t count, uint64_t blk_size, int32_t limit, bool zero_fill,
                                         uint64_t alignment) {
    if (is_inited()) {
        return E_ALREADY_OPEN;
    }
    desc_area_ = std::make_shared<mem_mgr>();
    const uint64_t n = count == 0 ? 0 : round_up_power_of_2(count);
    if (n == 0) {
        return E_BAD_ARG;
    }
    uint64_t max = 0;
    error_code_t rc = calculate_max_blk_count(n, limit, max);
    if (rc != E_OK) {
        return rc;
    }
    uint64_t bytes = 0;
    // A geometry whose byte size wraps would hand out blocks beyond the area.
    if (!itc_mul(n, sizeof(iovec), bytes) || !itc_mul(n, blk_size, bytes)) {
        return E_BAD_ARG;
    }
    rc = desc_area_->open(n * sizeof(iovec), alignment, zero_fill);
    if (rc != E_OK) {
        return rc;
    }
    iovec* d = static_cast<iovec*>(desc_area_->get_data());
    // The geometry is stored while inited_ is still false; later failures return without raising
    // it.
    publish(d, n - 1);
    cur_.elem_size_ = sizeof(iovec);
    set_idx(0);
    auto blocks = open_area(n, blk_size, alignment, zero_fill, rc);
    if (!blocks) {
        return rc;
    }
    point_at_blocks(d, static_cast<char*>(blocks->get_data()), n, blk_size);
    if (!writer_copy_open(d, n, alignment, rc)) {
        return rc;
    }
    // Reached after the last step that can fail. Until here the blocks belong to the local
    // pointer, so an early return releases them.
    blk_areas_.push_back(std::move(blocks));
    blk_len_ = blk_size;
    max_blk_count_ = max;
    limit_ = limit;
    ext_done_ = 0;
    zero_fill_ = zero_fill;
    alignment_ = alignment;
    // seq_cst: a reader spinning on is_inited() sees the whole geometry.
    inited_.store(true, std::memory_order_seq_cst);
    return E_OK;
}

void itc_channel_de::writer_close() {
    inited_.store(false, std::memory_order_seq_cst);
    if (desc_area_) {
        desc_area_->close();
        desc_area_.reset();
    }
    writer_copy_close();
    cur_.w_mask_ = 0;
    cur_.elem_size_ = 0;
    set_idx(0);
    // Readers' geometry is set to null before the block areas close below.
    cur_.geo_.reset(rb_sync_data{0, nullptr});
    for (auto& a : blk_areas_) {
        a->close();
    }
    blk_areas_.clear();
    for (auto& r : retired_) {
        r.area_->close();
    }
    retired_.clear();
}

// Doubles the ring, keeping all blocks and the descriptors of unread indexes. It changes the
// writer's state without a lock, so it belongs to the writing thread. Both new areas and the
// writer's copy are obtained before anything is published, so a failure leaves the current
// geometry in use.
error_code_t itc_channel_de::dynamic_extend() {
    const uint64_t n = cur_.w_mask_ + 1;
    // With limit 2 a ring of 4 grows to 8 and 16, then gets E_GROWTH_LIMIT. Limit 0 forbids
    // growth, and a negative one leaves only the check against k_max_count.
    if (limit_ >= 0 && ext_done_ >= static_cast<uint32_t>(limit_)) {
        return E_GROWTH_LIMIT;
    }
    if (n >= k_max_count) {
        return E_BLOCK_COUNT_MAX;
    }
    const uint64_t w = cur_.w_idx_.load(std::memory_order_relaxed);
    const uint64_t r = cur_.r_idx_.load(std::memory_order_acquire);
    // Every reader has moved past the descriptors that were copied out of these.
    retired_.erase(std::remove_if(retired_.begin(), retired_.end(), [r](const retired_area& a) { return a.key_ <= r; }),
                   retired_.end());

    error_code_t rc = E_OK;
    auto desc = open_area(2 * n, sizeof(iovec), alignment_, zero_fill_, rc);
    if (!desc) {
        return rc;
    }
    auto blocks = open_area(n, blk_len_, alignment_, zero_fill_, rc);
    if (!blocks) {
        return rc; // the new descriptor area closes with its last owner
    }
    const iovec* od = cur_.w_shared_;
    iovec* nd = static_cast<iovec*>(desc->get_data());
    char* nb = static_cast<char*>(blocks->get_data());
    const uint64_t om = n - 1;
    const uint64_t nm = 2 * n - 1;
    if ((r & om) < (w & om)) {
        // The unread run does not wrap: the old slots move as one piece.
        const bool upper = (w & nm) > n;
        // With n = 8, r = 10 and w = 13, w & 15 is 13, so the old slots go to 8..15: index 10
        // finds old slot 2 in new slot 10. With r = 18 and w = 21, w & 15 is 5 and they stay in
        // 0..7. The new blocks fill the other half.
        std::copy(od, od + n, nd + (upper ? n : 0));
        point_at_blocks(nd + (upper ? 0 : n), nb, n, blk_len_);
    } else {
        // Each index of the last n keeps its descriptor; the next n get the new blocks.
        for (uint64_t j = w - n; j != w; ++j) {
            // With n = 8, r = 13 and w = 18, indexes 10..17 keep their descriptors in slots
            // 10..15, 0 and 1, and the new blocks take 2..9. When w is below n, w - n wraps, but
            // the loop ends on equality and the masks still pick the right slots.
            nd[j & nm] = od[j & om];
        }
        for (uint64_t i = 0; i < n; ++i) {
            nd[(w + i) & nm] = iovec{nb + i * blk_len_, blk_len_};
        }
    }
    if (!writer_copy_open(nd, 2 * n, alignment_, rc)) {
        return rc;
    }
    blk_areas_.push_back(std::move(blocks));
    // The key is the write index at growth: a reader below it may still be going through the old
    // array. The entry is dropped by a later dynamic_extend() once the read index has reached w,
    // or by writer_close().
    retired_.push_back(retired_area{w, std::move(desc_area_)});
    desc_area_ = std::move(desc);
    // Comes after all slots are filled, so a reader that loads the new pair finds a descriptor in
    // each.
    publish(nd, nm);
    ++ext_done_;
    SMART_LOG(LOG_LEVEL_INFO, 0, "itc_channel_de [%p] dynamic_extend() success, current blk count: %lu\n",
              static_cast<void*>(this), static_cast<unsigned long>(2 * n));
    return E_OK;
}

// Compares with the present size, not the first one: a ring opened with 4 blocks and grown once
// accepts a count that rounds to 8. The block size is not checked.
error_code_t itc_channel_de::reader_open(uint64_t count, uint64_t blk_size) const {
    (void)blk_size;
    if (count == 0) {
        return E_BAD_ARG;
    }
    return round_up_power_of_2(count) == get_blk_count() && cur_.elem_size_ == sizeof(iovec) ? E_OK : E_BAD_ARG;
}

uint64_t itc_channel_de::get_blk_count() const {
    // Reads the published pair instead of w_mask_, which the writer changes during growth.
    rb_sync_data g;
    cur_.geo_.load(g);
    return g.mask_ + 1;
}

std::string itc_channel_de::dump() const {
    char buf[96];
    std::snprintf(buf, sizeof(buf), "iov:%" PRIu64 ",%" PRIu64, reader_get_idx(), writer_get_idx());
    return buf;
}

} // namespace nm_tarn_api
