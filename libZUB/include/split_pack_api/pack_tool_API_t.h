#pragma once
// Joins segmented packages of the 44-byte header. Segments of one batch may come
// in any order; a source keeps at most five open batches.
// One tool per receiver, used on its thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "ZUB_common/smart_api_pkg_hdr.h"
#include "split_pack_api/pack_tool_base.h"

namespace nm_tarn_api {

struct batch_content_API {
    std::vector<uint8_t> received_; // one flag per segment_seq_
    uint32_t received_cnt_ = 0;
    std::vector<char> joined_; // 44 bytes of header room, then the bodies
    std::vector<char> last_;   // whole last segment, kept until the segment length is known
    uint32_t acc_len_ = 0;
    uint32_t seg_len_ = 0;
    uint16_t seg_cnt_ = 0;
    uint32_t opcode_ = 0;
};

struct src_info_API {
    std::map<uint64_t, batch_content_API> batches_; // by src_seq_
};

class pack_tool_API_t : public pack_tool_base {
public:
    static constexpr uint32_t k_hdr_len = k_pkg_hdr_len;
    static constexpr size_t k_max_batches = 5;

    using src_map_t = std::unordered_map<uint64_t, src_info_API>;

    // src_len is the segment's length as it stands in memory; a header claiming
    // another length is refused before any byte beyond src_len is read.
    bool verify_pkg(const char* src, uint32_t src_len, pack_exception_t& exc, src_map_t::iterator& it);
    int pack(const char* src, uint32_t src_len, char* dst, uint32_t dst_len, uint32_t& out_len,
             pack_exception_t& exc) override;
    void clear_all() override { srcs_.clear(); }
    void remove_src(uint64_t src_id) override { srcs_.erase(src_id); }
    void clear_dirty_data(uint64_t src_id, uint64_t src_seq) override;

    size_t src_count() const { return srcs_.size(); }
    size_t batch_count(uint64_t src_id) const;
    bool has_batch(uint64_t src_id, uint64_t src_seq) const;

private:
    int start_batch(const char* src, uint32_t src_len, uint32_t dst_len, src_map_t::iterator it, pack_exception_t& exc);
    int add_segment(const char* src, uint32_t src_len, char* dst, uint32_t dst_len, uint32_t& out_len,
                    src_map_t::iterator it, pack_exception_t& exc);

    src_map_t srcs_;
};

} // namespace nm_tarn_api
