/*
 * Holds one heap buffer of rounded-up size and reports its real capacity, or 0 on failure, through
 * the caller's size.
 */
#include "memory/inner_tmp_buffer.h"

#include <new>

#include "common/smart_utils.h"
#include "log/smart_log.h"

namespace nm_tarn_api {

// 100 gives 4096 and 5000 gives 8192; above 2^31 the result is 2^32, which alloc_buf refuses.
uint64_t inner_tmp_buffer::capacity_for(uint32_t size) { return size > 4095 ? round_up_power_of_2(size) : 4096; }

void inner_tmp_buffer::alloc_buf(uint32_t& size) {
    free_buf();
    const uint64_t want = capacity_for(size);
    data_ = want > UINT32_MAX ? nullptr : new (std::nothrow) char[want];
    if (data_ == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, 0, "alloc memory error ,size=%d\n", static_cast<int>(size));
        size = 0;
        size_ = 0;
        return;
    }
    size_ = static_cast<uint32_t>(want);
    size = size_;
}

void inner_tmp_buffer::free_buf() {
    delete[] data_;
    data_ = nullptr;
    size_ = 0;
}

} // namespace nm_tarn_api
