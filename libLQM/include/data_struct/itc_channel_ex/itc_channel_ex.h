#pragma once
// Small ring of block_size-byte blocks for one producer and one consumer on
// the same thread (the reliable datagram transport). The data head is the next
// block to consume, the free head the next block to fill; bounds are checked
// by the callers, so the assertions only catch programming errors.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/smart_assert.h"
#include "common/smart_utils.h"
#include "common/sys_posix.h"

namespace nm_tarn_api {

template <uint64_t block_size>
class itc_channel_ex : public std::enable_shared_from_this<itc_channel_ex<block_size>> {
    static_assert(block_size != 0 && (block_size & (block_size - 1)) == 0, "block size is a power of two");

public:
    itc_channel_ex(uint64_t count, bool zero_fill) {
        SMART_ASSERT(count != 0);
        count_ = round_up_power_of_2(count);
        mask_ = count_ - 1;
        uint64_t bytes = 0;
        SMART_ASSERT(!__builtin_mul_overflow(count_, block_size, &bytes));
        const uint64_t align = block_size < sizeof(void*) ? sizeof(void*) : block_size;
        void* p = nullptr;
        SMART_ASSERT(alloc_large_area(&p, align, bytes) == 0 && p != nullptr);
        data_ = static_cast<char*>(p);
        reset(zero_fill);
    }
    ~itc_channel_ex() { aligned_free(data_); }
    itc_channel_ex(const itc_channel_ex&) = delete;
    itc_channel_ex& operator=(const itc_channel_ex&) = delete;

    void reset(bool zero_fill) {
        data_head_ = 0;
        free_head_ = 0;
        if (zero_fill) {
            std::memset(data_, 0, count_ * block_size);
        }
    }

    void inc_free_head_idx() {
        SMART_ASSERT(free_head_ - data_head_ < count_);
        ++free_head_;
    }
    void inc_data_head_idx() {
        SMART_ASSERT(data_head_ < free_head_);
        ++data_head_;
    }
    void set_free_head_idx(uint64_t index) {
        SMART_ASSERT(free_head_ <= index && index - data_head_ <= count_);
        free_head_ = index;
    }
    void set_data_head_idx(uint64_t index) {
        SMART_ASSERT(data_head_ <= index && index <= free_head_);
        data_head_ = index;
    }

    // Null at or beyond the free head.
    char* get_data(uint64_t index) const {
        if (index >= free_head_) {
            return nullptr;
        }
        SMART_ASSERT(index >= data_head_);
        return data_ + (index & mask_) * block_size;
    }

    // Writer side: the block of an index, published or not.
    char* block_at(uint64_t index) const { return data_ + (index & mask_) * block_size; }
    // Both heads to index (at or beyond the free head): everything before it counts as consumed.
    void skip_to(uint64_t index) {
        SMART_ASSERT(index >= free_head_);
        free_head_ = index;
        data_head_ = index;
    }

    uint64_t get_data_head_idx() const { return data_head_; }
    uint64_t get_free_head_idx() const { return free_head_; }
    uint64_t get_count() const { return count_; }
    uint64_t get_mask() const { return mask_; }
    bool full() const { return free_head_ - data_head_ == count_; }
    bool empty() const { return free_head_ == data_head_; }
    // Keeps refs alive as long as the ring.
    void hold(std::shared_ptr<void> ref) { refs_.push_back(std::move(ref)); }

private:
    alignas(64) uint64_t data_head_ = 0;
    alignas(64) uint64_t free_head_ = 0;
    uint64_t count_ = 0;
    uint64_t mask_ = 0;
    char* data_ = nullptr;
    std::vector<std::shared_ptr<void>> refs_;
};

} // namespace nm_tarn_api
