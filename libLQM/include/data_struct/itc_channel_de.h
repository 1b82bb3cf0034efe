#pragma once
// Growing single-writer ring: the plain ring's interface, plus dynamic_extend,
// which doubles the descriptors and adds as many new blocks when the ring is
// full. Queued blocks never move; only their descriptors are copied into the
// new, larger descriptor area. Readers keep reading meanwhile: the geometry
// (mask, descriptor area start) is published through a sequence lock, and a
// retired descriptor area stays allocated until the read index passes the
// writer index at its retirement.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/err_code.h"
#include "data_struct/itc_ring_core.h"
#include "data_struct/seqlock.h"
#include "memory/mem_mgr.h"

namespace nm_tarn_api {

class itc_channel_de : public itc_ring_core<Seqlock<rb_sync_data>> {
public:
    itc_channel_de() = default;
    ~itc_channel_de();
    itc_channel_de(const itc_channel_de&) = delete;
    itc_channel_de& operator=(const itc_channel_de&) = delete;

    // limit: how many times the ring may double; negative = no limit.
    error_code_t writer_open(uint64_t count, uint64_t blk_size, int32_t limit, bool zero_fill, uint64_t alignment);
    void writer_close();
    // Writer and read index only; before traffic only.
    void set_cur_idx(uint64_t index) { set_idx(index); }

    // max = n * 2^limit (2^63 when unlimited or beyond).
    static error_code_t calculate_max_blk_count(uint64_t n, int32_t limit, uint64_t& max);
    uint64_t get_max_blk_count() const { return max_blk_count_; }

    // Writer thread only, after a catch-up with the readers left the ring full.
    // E_GROWTH_LIMIT at the growth limit, E_BLOCK_COUNT_MAX at 2^63 blocks, E_NO_MEMORY
    // when memory runs out; the
    // ring is unchanged on every failure.
    error_code_t dynamic_extend();

    // Checks the descriptor count only; changes nothing.
    error_code_t reader_open(uint64_t count, uint64_t blk_size) const;

    uint64_t get_blk_size() const { return blk_len_; }
    uint64_t get_blk_count() const;
    // Writer thread (or quiescent) queries.
    uint32_t get_extend_count() const { return ext_done_; }
    size_t get_retired_count() const { return retired_.size(); }

    // "iov:" read index "," writer index.
    std::string dump() const;

private:
    struct retired_area {
        uint64_t key_; // writer index at retirement
        std::shared_ptr<mem_mgr> area_;
    };

    void publish(iovec* start, uint64_t mask);

    uint64_t max_blk_count_ = 0;
    int32_t limit_ = -1;
    uint32_t ext_done_ = 0;
    bool zero_fill_ = false;
    uint64_t alignment_ = 1024;
    std::shared_ptr<mem_mgr> desc_area_;
    std::vector<std::shared_ptr<mem_mgr>> blk_areas_;
    std::vector<retired_area> retired_;
};

} // namespace nm_tarn_api
