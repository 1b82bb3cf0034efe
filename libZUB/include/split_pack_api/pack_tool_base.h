#pragma once
// Common interface of the segment-joining tools.
// A tool is used on its receiver's thread.

#include <cstdint>

namespace nm_tarn_api {

// Refusal detail of a pack tool; code 0 means no refusal.
struct pack_exception_t {
    int32_t code_ = 0;
};

enum pack_exception_code : int32_t {
    PACK_EXC_NONE = 0,
    PACK_EXC_FIRST_NOT_ZERO = 1,
    PACK_EXC_SEG_LEN = 2,
    PACK_EXC_DUPLICATE = 3,
    PACK_EXC_SEG_SEQ = 4,
    PACK_EXC_BATCH_NO = 5,
    PACK_EXC_PARAM = 6,
    PACK_EXC_DST_SMALL = 7,
    PACK_EXC_SEG_CNT = 8,
    PACK_EXC_OPCODE = 9,
    PACK_EXC_NEW_SRC_NOT_ZERO = 10,
};

// Results of pack.
enum pack_result : int {
    PACK_STORED = 0,
    PACK_DONE = 1,
    PACK_REFUSED = 2,
    PACK_WHOLE_IN_SRC = 5,
    PACK_NEW_SRC_REFUSED = 6,
};

class pack_tool_base {
public:
    virtual ~pack_tool_base() = default;
    virtual int pack(const char* src, uint32_t src_len, char* dst, uint32_t dst_len, uint32_t& out_len,
                     pack_exception_t& exc) = 0;
    virtual void clear_all() = 0;
    virtual void remove_src(uint64_t src_id) = 0;
    virtual void clear_dirty_data(uint64_t src_id, uint64_t src_seq) = 0;
};

} // namespace nm_tarn_api
