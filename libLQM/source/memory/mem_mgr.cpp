#include "memory/mem_mgr.h"

#include <cstdlib>
#include <cstring>

#include "common/smart_assert.h"
#include "common/smart_utils.h"
#include "common/sys_posix.h"

namespace nm_tarn_api {

mem_mgr::~mem_mgr() {
    if (data_ != nullptr && owned_) {
        aligned_free(data_);
    }
}

error_code_t mem_mgr::open(uint64_t size, uint64_t alignment, bool zero_fill) {
    if (data_ != nullptr || size_ != 0) {
        return E_ALREADY_PRESENT;
    }
    if (size == 0) {
        return E_BAD_ARG;
    }
    alignment = round_up_power_of_2(alignment < 8 ? 8 : alignment);
    // Rounding a size near 2^64 would wrap; such a request cannot be met anyway.
    if (size > UINT64_MAX - (alignment - 1)) {
        return E_NO_MEMORY;
    }
    size_ = (size + alignment - 1) & ~(alignment - 1);
    owned_ = true;
    void* p = nullptr;
    if (alloc_large_area(&p, static_cast<size_t>(alignment), static_cast<size_t>(size_)) != 0 || p == nullptr) {
        return E_NO_MEMORY;
    }
    data_ = p;
    if (zero_fill) {
        std::memset(data_, 0, static_cast<size_t>(size_));
    }
    return E_OK;
}

error_code_t mem_mgr::close() {
    if (data_ == nullptr) {
        // A failed open keeps its rounded size; forget it so the area can be opened again.
        size_ = 0;
        return E_NOT_OPEN;
    }
    SMART_ASSERT(owned_);
    aligned_free(data_);
    data_ = nullptr;
    size_ = 0;
    off_a_ = off_b_ = 0;
    return E_OK;
}

} // namespace nm_tarn_api
