#pragma once
// One aligned heap area. The usable area starts at get_data() (data pointer plus
// both offsets); users compute the start that way. Used by one thread at a time.

#include <cstdint>

#include "common/err_code.h"

namespace nm_tarn_api {

class mem_mgr {
public:
    mem_mgr() = default;
    ~mem_mgr();
    mem_mgr(const mem_mgr&) = delete;
    mem_mgr& operator=(const mem_mgr&) = delete;

    // E_ALREADY_PRESENT when an area is held, E_BAD_ARG for size 0, E_NO_MEMORY when the
    // allocation fails.
    error_code_t open(uint64_t size, uint64_t alignment, bool zero_fill);
    // E_NOT_OPEN when there is no area.
    error_code_t close();

    void* get_data() const { return data_ == nullptr ? nullptr : static_cast<char*>(data_) + off_a_ + off_b_; }
    uint64_t get_size() const { return size_; }
    bool is_open() const { return data_ != nullptr; }

private:
    void* data_ = nullptr;
    uint64_t size_ = 0;
    uint64_t off_a_ = 0;
    uint64_t off_b_ = 0;
    bool owned_ = false;
};

} // namespace nm_tarn_api
