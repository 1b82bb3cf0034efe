#pragma once
// Joins segmented packages of the 44-byte header. Segments of one batch may come
// in any order; a source keeps at most five open batches.
// One tool per receiver, used on its thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ZUB_common/smart_api_pkg_hdr.h"
#include "split_pack_api/pack_tool_base.h"

namespace nm_tarn_api {

// The memory a batch holds grows with the segments it has received, never with
// the count a segment announces: a peer's 1,000-byte segment that says it is one
// of 65,535 would otherwise take 64 MiB at once.
struct batch_content_API {
    std::vector<bool> received_; // one flag per segment_seq_
    uint32_t received_cnt_ = 0;
    std::vector<char> bodies_;                         // the bodies in the order they came
    std::vector<std::pair<uint16_t, uint32_t>> parts_; // segment_seq_ and offset in bodies_ of each
    uint32_t last_len_ = 0;                            // body length of the last segment, once it is in
    uint32_t acc_len_ = 0;
    uint32_t seg_len_ = 0; // 0 while only the last segment is in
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
    // As pack with a destination of dst_len bytes, but a whole package stays in
    // the tool, at joined() (exactly out_len bytes) until the next call.
    int pack_in_place(const char* src, uint32_t src_len, uint32_t dst_len, uint32_t& out_len, pack_exception_t& exc);
    char* joined() { return done_.data(); }
    void clear_all() override { srcs_.clear(); }
    void remove_src(uint64_t src_id) override { srcs_.erase(src_id); }
    void clear_dirty_data(uint64_t src_id, uint64_t src_seq) override;

    size_t src_count() const { return srcs_.size(); }
    size_t batch_count(uint64_t src_id) const;
    bool has_batch(uint64_t src_id, uint64_t src_seq) const;

private:
    // dst null: into done_.
    int pack_into(const char* src, uint32_t src_len, char* dst, uint32_t dst_len, uint32_t& out_len,
                  pack_exception_t& exc);
    int start_batch(const char* src, uint32_t src_len, uint32_t dst_len, src_map_t::iterator it, pack_exception_t& exc);
    int add_segment(const char* src, uint32_t src_len, char* dst, uint32_t dst_len, uint32_t& out_len,
                    src_map_t::iterator it, pack_exception_t& exc);

    src_map_t srcs_;
    std::vector<char> done_; // the last whole package of pack_in_place
};

} // namespace nm_tarn_api
