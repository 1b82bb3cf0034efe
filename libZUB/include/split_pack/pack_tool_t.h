#pragma once
// The strict joiner for the 96-byte header variant: segments strictly in
// order, one open batch per source, batch numbers only growing.
// One tool per receiver, used on its thread.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "split_pack_api/pack_tool_base.h"

namespace nm_tarn_api {

struct batch_content {
    std::vector<char> joined_; // 96 bytes of header room, then the bodies
    uint32_t acc_len_ = 0;
    uint32_t seg_len_ = 0;
    uint16_t seg_cnt_ = 0;
    uint16_t next_seq_ = 0;
    uint32_t opcode_ = 0;
};

struct src_info {
    uint64_t src_id_ = 0;
    std::unordered_map<uint64_t, batch_content> batches_; // by src_seq_; at most one open
    uint64_t last_batch_ = 0;
    bool has_last_ = false;
};

class pack_tool_t : public pack_tool_base {
public:
    static constexpr uint32_t k_hdr_len = 96;
    static constexpr size_t k_vec_max = 20;

    bool verify_pkg(const char* src, uint32_t src_len, pack_exception_t& exc);
    int pack(const char* src, uint32_t src_len, char* dst, uint32_t dst_len, uint32_t& out_len,
             pack_exception_t& exc) override;
    void clear_all() override;
    void remove_src(uint64_t src_id) override;
    void clear_dirty_data(uint64_t src_id, uint64_t src_seq) override;

    bool uses_map() const { return use_map_; }
    size_t src_count() const { return use_map_ ? map_.size() : vec_.size(); }
    // Null when the source is unknown.
    const src_info* find_src(uint64_t src_id) const;

private:
    src_info* lookup(uint64_t src_id);
    src_info& add_src(uint64_t src_id);

    std::vector<src_info> vec_;
    std::unordered_map<uint64_t, src_info> map_;
    bool use_map_ = false;
};

} // namespace nm_tarn_api
