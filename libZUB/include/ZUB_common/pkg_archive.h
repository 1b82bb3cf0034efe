#pragma once
// Builder of a fresh package header in a caller's buffer.
// The thread that owns the buffer.

#include <cstdint>

#include "ZUB_common/smart_api_pkg_hdr.h"
#include "common/smart_assert.h"

namespace nm_tarn_api {

template <class HDR, class OPCODE = typename HDR::opcode_t>
class pkg_archive {
public:
    using len_t = typename HDR::len_t;

    // Writes len_ = pkg_len_ = header size; bytes 37..43 keep what the buffer held.
    pkg_archive(uint8_t* buffer, len_t capacity, OPCODE opcode) : buf_(buffer), cap_(capacity) {
        SMART_ASSERT(capacity >= sizeof(HDR));
        if (buf_ == nullptr) {
            return;
        }
        HDR* h = reinterpret_cast<HDR*>(buf_);
        h->len_ = sizeof(HDR);
        h->opcode_ = opcode;
        h->pkg_len_ = sizeof(HDR);
        h->proto_ = k_pkg_proto;
        h->ver_ = k_pkg_ver;
        h->flags_ = 0;
        h->spare_ = 0;
        h->src_id_ = 0;
        h->src_seq_ = 0;
        h->segment_cnt_ = 1;
        h->segment_seq_ = 0;
        h->reserved_[0] = 0;
    }

    uint8_t* buffer() const { return buf_; }
    len_t capacity() const { return cap_; }

private:
    uint8_t* buf_;
    len_t cap_;
};

using smart_pkg_archive = pkg_archive<smart_api_pkg_hdr, uint32_t>;

} // namespace nm_tarn_api
