/*
 * Cuts received bytes into packages and hands each to the handler of its opcode or to the
 * catch-all. cut_packages is the loop both modes share; the biz path decodes and joins segments
 * before dispatch, while the trans path passes packages on as they came and lets a handler refuse
 * one. Decoded packages sit in dec_buf_ and joined ones in pack_, both reused, so the pointers a
 * handler gets must not be kept after it returns.
 */
#include "csp_channel_api/pkg_recv_core.h"

#include <cstring>

#include "ZUB_common/pkg_csp_notice.h"
#include "log/smart_log.h"

namespace nm_tarn_api {

namespace {

smart_api_pkg_hdr* hdr_at(uint8_t* p) { return reinterpret_cast<smart_api_pkg_hdr*>(p); }

constexpr uint8_t k_flag_compress = 0x04;
constexpr uint8_t k_flag_encode_1 = 0x01;
constexpr uint8_t k_flag_encode_2 = 0x02;
constexpr uint8_t k_flags_decode = k_flag_compress | k_flag_encode_1 | k_flag_encode_2;

void alloc_scratch(inner_tmp_buffer& b, uint32_t size) {
    uint32_t n = size;
    b.alloc_buf(n);
}

} // namespace

pkg_recv_core::pkg_recv_core() : reasm_cap_(inner_tmp_buffer::capacity_for(2048)) { alloc_scratch(dec_buf_, 2048); }

const csp_pkg_handler_t* pkg_recv_core::find_handler(uint32_t opcode) const {
    auto it = handlers_.find(opcode);
    if (it == handlers_.end()) {
        it = handlers_.find(ZUB_OPCODE_CATCH_ALL);
        if (it == handlers_.end()) {
            return nullptr;
        }
    }
    return &it->second;
}

// Both lengths must cover the header because body lengths are found by unsigned subtraction of
// k_hdr_len. The lower bound on len_ also makes cut_packages advance on every turn.
bool pkg_recv_core::header_ok(const smart_api_pkg_hdr* h) const {
    // A package longer than the input buffer could never be whole in it.
    return h->ver_ == k_pkg_ver && h->proto_ == k_pkg_proto && h->len_ >= k_hdr_len && h->pkg_len_ >= k_hdr_len &&
           h->len_ <= max_pkg_len_;
}

// Fills the one record rec_, which the next dispatch overwrites. The handler's result matters only
// to handle_data_for_trans; handle_one_biz ignores it.
int pkg_recv_core::dispatch(const csp_pkg_handler_t& fn, const std::shared_ptr<csp_channel_api>& self, uint32_t opcode,
                            uint8_t* pkg, int body_len) {
    std::get<0>(rec_) = opcode;
    std::get<1>(rec_) = pkg;
    std::get<2>(rec_) = pkg + k_hdr_len;
    std::get<3>(rec_) = body_len;
    std::get<4>(rec_) = peer_text_;
    return fn(self, rec_);
}

// Builds a plain copy in dec_buf_ and returns it, or null on failure. len_ is the length as
// received and pkg_len_ the decoded one: with a 44-byte header, len_ 144 and pkg_len_ 300 mean 100
// encoded bytes that must decode to exactly 256.
uint8_t* pkg_recv_core::decode_package(uint8_t* package) {
    const smart_api_pkg_hdr* h = hdr_at(package);
    enc_dec_param_t p;
    p.compress_ = (h->flags_ & k_flag_compress) != 0 ? 1 : 0;
    // If both encode flags are set, type 1 wins.
    p.encode_type_ = (h->flags_ & k_flag_encode_1) != 0 ? 1 : ((h->flags_ & k_flag_encode_2) != 0 ? 2 : 0);
    dec_.set_parameter(p);
    if (dec_buf_.data_ == nullptr || dec_buf_.size_ < k_hdr_len) {
        SMART_LOG(LOG_LEVEL_ERR, 0, "alloc buf fail\n");
        return nullptr;
    }
    uint8_t* out = reinterpret_cast<uint8_t*>(dec_buf_.data_);
    std::memcpy(out, package, k_hdr_len);
    // Goes in as the space for the body and comes back as the decoded length.
    int room = static_cast<int>(dec_buf_.size_ - k_hdr_len);
    const int r = dec_.decrypt(package + k_hdr_len, static_cast<int>(h->len_ - k_hdr_len), out + k_hdr_len, &room);
    // The decoded body is what handlers get: it must be exactly what the header announces.
    if (r < 0 || static_cast<uint32_t>(room) + k_hdr_len != h->pkg_len_) {
        return nullptr;
    }
    // From here on len_ is the decoded length, which handle_one_biz reads back as the length to
    // join or dispatch.
    hdr_at(out)->len_ = h->pkg_len_;
    return out;
}

// Returns the whole package once its last missing segment is in. Null means either that the
// segment was stored or that it was refused; a refusal is only logged, so it does not make the
// connection invalid.
uint8_t* pkg_recv_core::join_segment(uint8_t* pkg, uint32_t pkg_len) {
    const smart_api_pkg_hdr* h = hdr_at(pkg);
    const uint32_t cnt = h->segment_cnt_;
    if (cnt >= 3) {
        const uint32_t want = cnt * k_seg_unit;
        SMART_LOG(LOG_LEVEL_WARN, 0, "will remalloc large memory OVER ZUB_MAX_PACK_SIZE len=%d\n",
                  static_cast<int>(want));
        // This is the limit given to the joiner, not an allocation. It only grows: after a batch
        // of three segments, a batch of two is joined under the larger limit.
        if (reasm_cap_ < want) {
            reasm_cap_ = static_cast<uint32_t>(inner_tmp_buffer::capacity_for(want));
        }
    }
    uint32_t out_len = 0;
    pack_exception_t exc;
    const int r = pack_.pack_in_place(reinterpret_cast<const char*>(pkg), pkg_len, reasm_cap_, out_len, exc);
    if (r == PACK_DONE) {
        return reinterpret_cast<uint8_t*>(pack_.joined());
    }
    if (r != PACK_STORED) {
        SMART_LOG(LOG_LEVEL_ERR, 0, "pack big packages tid=%d,pkg_len=%d, error ret=%d,exception=%d\n",
                  static_cast<int>(h->opcode_), static_cast<int>(h->pkg_len_), r, exc.code_);
    }
    return nullptr;
}

// Decoding comes before joining, because each segment is encoded on its own. Only a failed decode
// returns -1, which makes the whole buffer invalid.
int pkg_recv_core::handle_one_biz(uint8_t* pkg, const csp_pkg_handler_t& fn,
                                  const std::shared_ptr<csp_channel_api>& self) {
    const uint32_t opcode = hdr_at(pkg)->opcode_;
    uint8_t* work = pkg;
    // Plain packages count by the bytes that are really there; decoded ones by
    // their decoded length, which decode_package matched against pkg_len_.
    uint32_t work_len = hdr_at(pkg)->len_;
    if ((hdr_at(pkg)->flags_ & k_flags_decode) != 0) {
        work = decode_package(pkg);
        if (work == nullptr) {
            SMART_LOG(LOG_LEVEL_ERR, 0, "package decode error\n");
            return -1;
        }
        work_len = hdr_at(work)->len_;
    }
    if (hdr_at(work)->segment_cnt_ >= 2) {
        work = join_segment(work, work_len);
        if (work == nullptr) {
            return 0;
        }
        work_len = hdr_at(work)->pkg_len_;
    }
    dispatch(fn, self, opcode, work, static_cast<int>(work_len - k_hdr_len));
    return 0;
}

// Returns how many bytes are used up. For 250 bytes holding two packages of 100 and the first 50
// bytes of a third, it returns 200 and the rest must be offered again with more data.
template <class F>
uint32_t pkg_recv_core::cut_packages(uint8_t* data, uint32_t len, bool& invalid, F&& on_pkg) {
    invalid = false;
    if (len < k_hdr_len) {
        return 0;
    }
    uint32_t consumed = 0;
    uint32_t remaining = len;
    uint32_t handled = 0;
    // At the top of each turn at least a whole header remains, checked before the loop and again
    // at its end, so reading h stays inside the buffer.
    for (;;) {
        uint8_t* pkg = data + consumed;
        const smart_api_pkg_hdr* h = hdr_at(pkg);
        if (!header_ok(h)) {
            SMART_LOG(LOG_LEVEL_ERR, 0, "invalid package,ver=%u,proto=%u,len=%u\n", static_cast<unsigned>(h->ver_),
                      static_cast<unsigned>(h->proto_), h->len_);
            invalid = true;
            // The bad header gives no usable length to skip by, so the rest is given up too.
            // Packages before it have already been handled.
            return len;
        }
        const uint32_t pkg_len = h->len_;
        if (pkg_len > remaining) {
            return consumed;
        }
        const int r = on_pkg(pkg, find_handler(h->opcode_));
        if (r == k_pkg_invalid) {
            invalid = true;
            return len;
        }
        // The refused package is not counted as used, so the next call starts with it again.
        if (r == k_pkg_keep) {
            return consumed;
        }
        consumed += pkg_len;
        remaining -= pkg_len;
        ++handled;
        // The count is tested after the package is handled: with recv_pkg_max_ at 10, a call ends
        // after the eleventh.
        if (remaining < k_hdr_len || handled > recv_pkg_max_) {
            return consumed;
        }
    }
}

uint32_t pkg_recv_core::handle_data_for_biz(uint8_t* data, uint32_t len, const std::shared_ptr<csp_channel_api>& self,
                                            bool& invalid) {
    return cut_packages(data, len, invalid, [&](uint8_t* pkg, const csp_pkg_handler_t* fn) {
        // Skipped before decoding and joining, so segments without a handler never take up room in
        // the joiner.
        if (fn == nullptr) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "no handler for tid=0x%x,len=%d\n", hdr_at(pkg)->opcode_,
                      static_cast<int>(hdr_at(pkg)->len_));
            return k_pkg_next;
        }
        return handle_one_biz(pkg, *fn, self) < 0 ? k_pkg_invalid : k_pkg_next;
    });
}

// Handlers here get encoded bodies and single segments untouched. A package without a handler is
// used up silently.
uint32_t pkg_recv_core::handle_data_for_trans(uint8_t* data, uint32_t len, const std::shared_ptr<csp_channel_api>& self,
                                              bool& invalid) {
    return cut_packages(data, len, invalid, [&](uint8_t* pkg, const csp_pkg_handler_t* fn) {
        const smart_api_pkg_hdr* h = hdr_at(pkg);
        // A handler that refuses the package leaves it, and what follows, for later.
        if (fn != nullptr && dispatch(*fn, self, h->opcode_, pkg, static_cast<int>(h->len_ - k_hdr_len)) != 0) {
            return k_pkg_keep;
        }
        return k_pkg_next;
    });
}

} // namespace nm_tarn_api
