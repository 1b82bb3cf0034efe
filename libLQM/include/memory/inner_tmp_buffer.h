#pragma once
// Scratch buffer of the package channel (decoding and reassembly targets).
// Used by one thread at a time.

#include <cstdint>

namespace nm_tarn_api {

struct inner_tmp_buffer {
    char* data_ = nullptr;
    uint32_t size_ = 0;

    inner_tmp_buffer() = default;
    ~inner_tmp_buffer() { free_buf(); }
    inner_tmp_buffer(const inner_tmp_buffer&) = delete;
    inner_tmp_buffer& operator=(const inner_tmp_buffer&) = delete;

    // At least 4,096 bytes; larger requests are rounded up to a power of two.
    // size receives the capacity, 0 when the allocation failed (logged at ERR).
    void alloc_buf(uint32_t& size);
    // The capacity alloc_buf gives for size.
    static uint64_t capacity_for(uint32_t size);
    void free_buf();
};

} // namespace nm_tarn_api
