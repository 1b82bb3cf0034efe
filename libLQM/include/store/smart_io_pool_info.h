#pragma once
// Settings of a block-file pool; also the first 32 bytes of every pool file.

#include <cstdint>
#include <memory>

namespace nm_tarn_api {

struct smart_io_pool_info {
    static constexpr uint64_t k_head_size = 32;           // the four settings below, little-endian
    static constexpr uint64_t k_user_data_min = 8;        // the record data count lives there
    static constexpr uint64_t k_user_data_max = 1u << 20; // a damaged head never sizes an allocation beyond this

    uint64_t block_size_ = 512;
    uint64_t file_block_count_max_ = 1048576;
    uint64_t file_size_max_ = 536870952;
    uint64_t user_data_size_ = 8;
    std::unique_ptr<uint8_t[]> user_data_; // user_data_size_ bytes; null only when an allocation failed

    smart_io_pool_info();
    // Takes block size, block count and user-data size (at least 8), computes the
    // full-file size, and copies the user data when both arrays exist.
    smart_io_pool_info(const smart_io_pool_info& o);
    smart_io_pool_info& operator=(const smart_io_pool_info& o);

    uint64_t get_file_size_max() const { return file_size_max_; }
    // 32 + user_data_size_ + block_size_ * file_block_count_max_; false when that
    // does not fit a signed 64-bit file offset.
    static bool full_file_size(uint64_t block_size, uint64_t count, uint64_t user_size, uint64_t& out);
    // The settings a pool may have: block size in 1 .. 2^32 - 1, a block count,
    // user data within 8 .. k_user_data_max, and a full file within a file offset.
    bool is_sane() const;
    // Replaces the user-data array by a zero-filled one of n bytes; false when
    // the allocation failed (the array is then null).
    bool resize_user_data(uint64_t n);

private:
    // Bytes actually held by user_data_: a caller may change user_data_size_
    // without resizing, and a copy must never read past the array.
    uint64_t user_data_cap_ = k_user_data_min;
};

} // namespace nm_tarn_api
