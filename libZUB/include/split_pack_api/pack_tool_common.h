#pragma once
// Pieces both pack tools share. Called on the thread that owns the tool.

#include <cstdint>

#include "ZUB_common/smart_api_pkg_hdr.h"
#include "log/smart_log.h"
#include "split_pack_api/pack_tool_base.h"

namespace nm_tarn_api {

// The fields of a segment header up to segment_seq_ sit at the same offsets in both header variants.
inline const smart_api_pkg_hdr* pack_hdr_of(const char* p) { return reinterpret_cast<const smart_api_pkg_hdr*>(p); }

// The destination line of a refused join; hex_src_id: the 96-byte variant prints src_id_ in hex.
void log_pack_dst_small(bool hex_src_id, uint32_t dst_len, uint64_t total, const smart_api_pkg_hdr* h, const char* src,
                        const char* dst, uint32_t src_len);

} // namespace nm_tarn_api

// The refusal of a segment that fails a check, in both tools: the reason goes
// to exc and the "[bad package]" line is logged from the caller's own place.
#define PACK_REFUSE(exc, code, level, fmt, ...)                     \
    do {                                                            \
        (exc).code_ = (code);                                       \
        SMART_LOG((level), 0, "[bad package] " fmt, ##__VA_ARGS__); \
    } while (0)
