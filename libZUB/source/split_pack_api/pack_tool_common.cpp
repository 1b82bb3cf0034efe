/*
 * Holds the warning both pack tools log when a package does not fit its destination.
 */
#include "split_pack_api/pack_tool_common.h"

#include "log/smart_log.h"

namespace nm_tarn_api {

// Only logs: callers set the exception code and drop the batch themselves. hex_src_id picks
// hexadecimal or decimal for the source id and changes nothing else. total has 64 bits because
// callers also pass computed minimums that may exceed 32.
void log_pack_dst_small(bool hex_src_id, uint32_t dst_len, uint64_t total, const smart_api_pkg_hdr* h, const char* src,
                        const char* dst, uint32_t src_len) {
    const uintmax_t sid = h->src_id_;
    const uintmax_t sseq = h->src_seq_;
    const void* s = src;
    const void* d = dst;
    if (hex_src_id) {
        SMART_LOG(LOG_LEVEL_WARN, 0,
                  "destination buffer size is not enough. dst buffer size : %u < package size : %ju, src_id_ : "
                  "0x%jx, src_seq_ : %ju. src:%p, dst:%p, src_len:%u\n",
                  dst_len, static_cast<uintmax_t>(total), sid, sseq, s, d, src_len);
    } else {
        SMART_LOG(LOG_LEVEL_WARN, 0,
                  "destination buffer size is not enough. dst buffer size : %u < package size : %ju, src_id_ : %ju, "
                  "src_seq_ : %ju. src:%p, dst:%p, src_len:%u\n",
                  dst_len, static_cast<uintmax_t>(total), sid, sseq, s, d, src_len);
    }
}

} // namespace nm_tarn_api
