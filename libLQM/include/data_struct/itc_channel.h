#pragma once
// Plain single-writer ring: a fixed number of fixed-size blocks, each described
// by an iovec. One writer fills a block and publishes it; readers walk the
// published descriptors and release them (several readers only through itc_mgr).

#include <cstdint>
#include <string>

#include "common/err_code.h"
#include "data_struct/itc_ring_core.h"
#include "memory/mem_mgr.h"

namespace nm_tarn_api {

class itc_channel : public itc_ring_core<itc_fixed_geo> {
public:
    itc_channel() = default;
    ~itc_channel();
    itc_channel(const itc_channel&) = delete;
    itc_channel& operator=(const itc_channel&) = delete;

    // E_ALREADY_OPEN when open, E_BAD_ARG for count 0 or an area still held, else the area's status.
    error_code_t writer_open(uint64_t count, uint64_t blk_size, bool zero_fill, uint64_t alignment);
    void writer_close();
    // Empty ring numbered from index; before traffic only.
    void set_cur_idx(uint64_t index);

    // Checks the expected geometry; changes nothing.
    error_code_t reader_open(uint64_t count, uint64_t blk_size) const;

    uint64_t get_blk_size() const { return blk_.elem_size_; }
    uint64_t get_blk_count() const { return blk_.mask_ + 1; }

    // "iov:" read, writer index "," "bytes:" block read, block writer index.
    std::string dump() const;

private:
    // Block cursor: only writer_open and set_cur_idx move its indices.
    struct alignas(64) blk_cursor {
        uint64_t w_idx_ = 0;
        char* w_start_ = nullptr;
        uint64_t mask_ = 4095;
        uint64_t elem_size_ = 4096;
        alignas(64) uint64_t r_idx_ = 0;
        char* r_start_ = nullptr;
    };

    mem_mgr desc_area_;
    blk_cursor blk_;
    mem_mgr blk_area_;
};

} // namespace nm_tarn_api
