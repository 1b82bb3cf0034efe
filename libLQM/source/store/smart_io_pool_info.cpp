/*
 * Keeps the geometry of a pool file next to an owned user-data buffer. Copying recomputes the file
 * size from its parts, and is_sane later derives it again with overflow checks and compares the
 * two. Buffers are allocated without throwing, so a null buffer is a state the code has to handle.
 */
#include "store/smart_io_pool_info.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace nm_tarn_api {

smart_io_pool_info::smart_io_pool_info() : user_data_(new (std::nothrow) uint8_t[k_user_data_min]()) {}

// Delegates first so that the assignment runs on a fully built object.
smart_io_pool_info::smart_io_pool_info(const smart_io_pool_info& o) : smart_io_pool_info() { *this = o; }

smart_io_pool_info& smart_io_pool_info::operator=(const smart_io_pool_info& o) {
    if (this == &o) {
        return *this;
    }
    block_size_ = o.block_size_;
    file_block_count_max_ = o.file_block_count_max_;
    const uint64_t u = o.user_data_size_ < k_user_data_min ? k_user_data_min : o.user_data_size_;
    // Wraps for absurd settings; is_sane refuses those before any use.
    file_size_max_ = k_head_size + u + block_size_ * file_block_count_max_;
    if (u != user_data_cap_ || !user_data_) {
        resize_user_data(u);
    }
    user_data_size_ = u;
    if (user_data_ && o.user_data_) {
        // The length is held to the source's stated size, the new size and the source's real
        // capacity, because the stated size may exceed what was allocated.
        uint64_t n = o.user_data_size_ < u ? o.user_data_size_ : u;
        n = n < o.user_data_cap_ ? n : o.user_data_cap_;
        std::memcpy(user_data_.get(), o.user_data_.get(), n);
    }
    return *this;
}

// Old contents are dropped, not carried over; a size above the maximum or a failed allocation
// leaves a null buffer with capacity 0.
bool smart_io_pool_info::resize_user_data(uint64_t n) {
    user_data_.reset(n <= k_user_data_max ? new (std::nothrow) uint8_t[n]() : nullptr);
    user_data_cap_ = user_data_ ? n : 0;
    return user_data_ != nullptr;
}

// The result must fit a signed 64-bit file offset. user_size is added to the head size unchecked,
// so bound it first, as is_sane does; out is untouched on failure.
bool smart_io_pool_info::full_file_size(uint64_t block_size, uint64_t count, uint64_t user_size, uint64_t& out) {
    uint64_t blocks = 0;
    uint64_t total = 0;
    if (__builtin_mul_overflow(block_size, count, &blocks) ||
        __builtin_add_overflow(blocks, k_head_size + user_size, &total) || total > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    out = total;
    return true;
}

bool smart_io_pool_info::is_sane() const {
    uint64_t full = 0;
    return block_size_ != 0 && block_size_ < (1ULL << 32) && file_block_count_max_ != 0 &&
           user_data_size_ >= k_user_data_min && user_data_size_ <= k_user_data_max &&
           full_file_size(block_size_, file_block_count_max_, user_data_size_, full) && full == file_size_max_;
}

} // namespace nm_tarn_api
