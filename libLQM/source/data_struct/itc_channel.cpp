/*
 * Sets up and tears down a ring with a fixed number of equal blocks. One area holds the blocks and
 * another an iovec descriptor for each; cur_ tracks the descriptors and blk_ the same memory as
 * plain blocks. writer_open() builds both and raises inited_ last, reader_open() only compares a
 * reader's idea of the geometry with it, and writer_close() lowers inited_ before the memory goes.
 */
#include "data_struct/itc_channel.h"

#include <cinttypes>
#include <cstdio>

#include "common/smart_utils.h"

namespace nm_tarn_api {

itc_channel::~itc_channel() {
    // Lowered before the events close, so a thread woken by the closing finds is_inited() false.
    inited_.store(false, std::memory_order_seq_cst);
    evts_.close_all();
}

error_code_t itc_channel::writer_open(uint64_t count, uint64_t blk_size, bool zero_fill, uint64_t alignment) {
    if (is_inited()) {
        return E_ALREADY_OPEN;
    }
    // A descriptor area still held from an earlier open is refused; writer_close() has to release
    // it first.
    if (count == 0 || desc_area_.is_open() || desc_area_.get_size() != 0) {
        return E_BAD_ARG;
    }
    uint64_t n = round_up_power_of_2(count);
    if (n == 0) {
        n = 2;
    }
    uint64_t desc_bytes = 0;
    uint64_t blk_bytes = 0;
    // A geometry whose byte size wraps would hand out blocks beyond the area.
    if (!itc_mul(n, sizeof(iovec), desc_bytes) || !itc_mul(n, blk_size, blk_bytes)) {
        return E_BAD_ARG;
    }
    error_code_t rc = desc_area_.open(desc_bytes, alignment, zero_fill);
    if (rc != E_OK) {
        return rc;
    }
    rc = blk_area_.open(blk_bytes, alignment, zero_fill);
    if (rc != E_OK) {
        return rc;
    }
    iovec* d = static_cast<iovec*>(desc_area_.get_data());
    char* b = static_cast<char*>(blk_area_.get_data());
    for (uint64_t i = 0; i < n; ++i) {
        // Slot i describes the block at i * blk_size: with 4096-byte blocks, slot 3 starts at byte
        // 12288.
        d[i].iov_base = b + i * blk_size;
        d[i].iov_len = blk_size;
    }
    if (!writer_copy_open(d, n, alignment, rc)) {
        return rc;
    }
    cur_.geo_.start_ = d;
    // n is a power of two, so index & mask gives the slot while indexes keep counting up: with 8
    // blocks the mask is 7 and index 13 falls in slot 5.
    cur_.geo_.mask_ = n - 1;
    cur_.w_mask_ = n - 1;
    cur_.elem_size_ = sizeof(iovec);
    set_idx(0);
    blk_ = blk_cursor{0, b, n - 1, blk_size, 0, b};
    blk_len_ = blk_size;
    // seq_cst: a reader spinning on is_inited() sees the whole geometry.
    inited_.store(true, std::memory_order_seq_cst);
    return E_OK;
}

void itc_channel::writer_close() {
    inited_.store(false, std::memory_order_seq_cst);
    desc_area_.close();
    writer_copy_close();
    cur_.geo_.start_ = nullptr;
    cur_.geo_.mask_ = 0;
    cur_.w_mask_ = 0;
    cur_.elem_size_ = 0;
    set_idx(0);
    blk_area_.close();
    blk_ = blk_cursor{0, nullptr, 0, 0, 0, nullptr};
    blk_len_ = 0;
}

// Puts the write and read positions of both cursors on the same index, which leaves the ring empty
// there.
void itc_channel::set_cur_idx(uint64_t index) {
    set_idx(index);
    blk_.w_idx_ = index;
    blk_.r_idx_ = index;
}

error_code_t itc_channel::reader_open(uint64_t count, uint64_t blk_size) const {
    if (count == 0) {
        return E_BAD_ARG;
    }
    const uint64_t n = round_up_power_of_2(count);
    // The reader's count is rounded as the writer's was. A ring opened with 100 has 128 blocks, so
    // a reader asking for 120 matches and one asking for 130, rounded to 256, does not. After
    // writer_close() the element size is 0 and nothing matches.
    const bool same =
        n == cur_.w_mask_ + 1 && n == blk_.mask_ + 1 && cur_.elem_size_ == sizeof(iovec) && blk_size == blk_.elem_size_;
    return same ? E_OK : E_BAD_ARG;
}

std::string itc_channel::dump() const {
    char buf[160];
    std::snprintf(buf, sizeof(buf), "iov:%" PRIu64 ",%" PRIu64 ",bytes:%" PRIu64 ",%" PRIu64, reader_get_idx(),
                  writer_get_idx(), blk_.r_idx_, blk_.w_idx_);
    return buf;
}

} // namespace nm_tarn_api
