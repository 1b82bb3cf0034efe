// The native trade layer's compressed answers: the segments collected, then
// decompressed and delivered record by record.
#include <lz4.h>

#include <cstring>
#include <type_traits>
#include <vector>

#include "q5_trader_api_imp.h"
#include "q5_trader_api_imp_detail.h"
#include "ts_ret_codes.h"

namespace q5_api {

using namespace ns_quarlo;

namespace {
// Starting size of the collecting buffer, 128 KiB. Nine doublings bring it exactly to the 64 MiB
// limit below, so its capacity never passes that limit.
constexpr std::uint32_t k_lz4_init_size = 131072;
// Applies separately to the compressed bytes collected and to the announced decompressed size.
constexpr std::uint64_t k_lz4_max_size = 64ull << 20;

} // namespace

namespace {
// The inner answers a compressed package may carry.
template <class F>
bool with_compressed_kind(std::uint32_t opcode, F&& f) {
    // Each case passes a null pointer whose type alone matters: f may use it for sizeof or a cast
    // but must not read through it. A new kind needs a case here, a call_record overload, and the
    // fields request_id_, error_id_ and end_flag that the error record fills.
    switch (opcode) {
        case 1512:
            f(static_cast<pkg_exchange_contract_rsp*>(nullptr));
            return true;
        case 1514:
            f(static_cast<pkg_arbitrage_contract_rsp*>(nullptr));
            return true;
        case 1530:
            f(static_cast<pkg_comb_contract_rsp*>(nullptr));
            return true;
        case 1540:
            f(static_cast<pkg_max_risk_info_rsp*>(nullptr));
            return true;
        case 1557:
            f(static_cast<pkg_rule_inter_var_info_rsp*>(nullptr));
            return true;
        case 1559:
            f(static_cast<pkg_rule_intra_var_info_rsp*>(nullptr));
            return true;
        case 1561:
            f(static_cast<pkg_client_ratio_info_rsp*>(nullptr));
            return true;
        case 1565:
            f(static_cast<pkg_rule_info_rsp*>(nullptr));
            return true;
        default:
            return false;
    }
}
} // namespace

void q5_trader_api_imp::add_compressed_lz4_data(const std::uint8_t* data, std::uint32_t len) {
    // A length of zero marks the start of an answer. Empty leading segments leave it at zero and
    // merely set the buffer up again, with no bytes to lose.
    if (lz4_src_len_ == 0) {
        lz4_src_cap_ = k_lz4_init_size;
        lz4_src_.assign(lz4_src_cap_, 0);
    }
    if (lz4_src_len_ + len > lz4_src_cap_) {
        std::uint32_t cap = lz4_src_cap_;
        // Doubles until the segment fits: 131,000 bytes held plus 1,000 new need 132,000, so
        // 131,072 becomes 262,144. The caller has already held the sum to 64 MiB, which keeps this
        // 32-bit arithmetic from wrapping.
        while (lz4_src_len_ + len > cap) {
            cap *= 2;
        }
        SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "lz4 src buffer not enough, need:%d, now:%d \n",
                  static_cast<int>(lz4_src_len_ + len), static_cast<int>(lz4_src_cap_));
        lz4_src_.resize(cap);
        lz4_src_cap_ = cap;
    }
    std::memcpy(lz4_src_.data() + lz4_src_len_, data, len);
    lz4_src_len_ += len;
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "copy lz4 data to src buffer, copy size:%d, now:%d \n",
              static_cast<int>(len), static_cast<int>(lz4_src_len_));
}

void q5_trader_api_imp::free_compressed_lz4_data() {
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "free lz4 data\n");
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity
    // of a large answer.
    std::vector<std::uint8_t>().swap(lz4_src_);
    std::vector<std::uint8_t>().swap(lz4_dst_);
    lz4_src_len_ = 0;
    lz4_src_cap_ = 0;
    lz4_req_id_ = 0;
    lz4_req_id_set_ = false;
    lz4_ep_type_ = 0;
}

void q5_trader_api_imp::send_decompress_data(void* record, std::uint32_t opcode) {
    if (record == nullptr) {
        return;
    }
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "send_decompress_data opcode[%u]\n", opcode);
    with_compressed_kind(opcode, [&](auto* tag) {
        if (spi_ptr_ != nullptr) {
            call_record(spi_ptr_, static_cast<decltype(tag)>(record));
        }
    });
}

void q5_trader_api_imp::send_err_compress_pkg(std::uint32_t request_id, std::uint32_t error_id, std::uint8_t end_flag,
                                              std::uint32_t opcode) {
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "send_err_compress_pkg opcode[%u]\n", opcode);
    with_compressed_kind(opcode, [&](auto* tag) {
        // Value-initialised, so fields other than the three set below are zero. The record lives
        // on this stack frame and its pointer is good only during the callback.
        std::remove_pointer_t<decltype(tag)> r{};
        r.request_id_ = request_id;
        r.error_id_ = static_cast<decltype(r.error_id_)>(error_id);
        r.end_flag = end_flag;
        if (spi_ptr_ != nullptr) {
            call_record(spi_ptr_, &r);
        }
    });
}

// Gathers segments over one or more packages and decompresses them together once a package's last
// segment has end_flag set. The buffers belong to the object, not to a request, so the segments of
// two answers must not interleave.
void q5_trader_api_imp::handle_pkg(pkg_compress_data_send_rsp* p, std::uint32_t len) {
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module,
              "handle_pkg::pkg_compress_data_send_rsp cnt [%d], end_flag[%d],opcode[%u]\n", static_cast<int>(p->cnt),
              static_cast<int>(p->end_flag), static_cast<unsigned>(p->opcode));
    const std::uint32_t opcode = p->opcode;
    std::uint32_t rec_size = 0;
    // Only the record size is taken here. An unknown opcode returns before any state changes,
    // leaving an answer in progress as it was.
    if (!with_compressed_kind(opcode, [&](auto* tag) { rec_size = sizeof(*tag); })) {
        return;
    }
    const auto segs = records_of<pkg_compress_data_send_rsp>(p, len);
    // A fault ends the answer in progress with one error record.
    auto fail = [&](const char* why) {
        // The id is read before the buffers are freed, because freeing zeroes lz4_req_id_. That
        // stored id serves a package without one whole segment.
        const std::uint32_t id = segs.size != 0 ? segs[0].request_id_ : lz4_req_id_;
        SMART_LOG(LOG_LEVEL_WARN, k_trade_log_module, "pkg_compress_data_send_rsp dropped: %s, opcode[%u]\n", why,
                  opcode);
        free_compressed_lz4_data();
        send_err_compress_pkg(id, TS_RET_EP_FAILED, 1, opcode);
    };
    // A short body is not cut to its whole records as in the plain answers: a lost segment would
    // leave a gap in the compressed stream.
    if (p->cnt == 0 || p->cnt > segs.size) {
        fail("segment count outside the body");
        return;
    }
    const pkg_compress_seg_data& first = segs[0];
    if (first.error_id_ != 0) {
        free_compressed_lz4_data();
        send_err_compress_pkg(first.request_id_, first.error_id_, first.end_flag, opcode);
        return;
    }
    // All lengths are checked and summed in 64 bits before the first copy. With 60 MiB held, a
    // package adding 5 MiB is refused whole.
    std::uint64_t adding = 0;
    for (const pkg_compress_seg_data& s : segs) {
        if (s.data_len_ < 0 || s.data_len_ > static_cast<std::int32_t>(sizeof(s.data_))) {
            fail("segment data length out of range");
            return;
        }
        adding += static_cast<std::uint64_t>(s.data_len_);
    }
    if (lz4_src_len_ + adding > k_lz4_max_size) {
        fail("more compressed data than an answer may hold");
        return;
    }
    lz4_ep_type_ = ep_type_;
    lz4_req_id_ = first.request_id_;
    lz4_req_id_set_ = true;
    for (const pkg_compress_seg_data& s : segs) {
        add_compressed_lz4_data(s.data_, static_cast<std::uint32_t>(s.data_len_));
    }
    const pkg_compress_seg_data& last = segs[segs.size - 1];
    if (last.end_flag == 0) {
        return;
    }
    const std::int32_t total = last.total_len_;
    if (total <= 0 || static_cast<std::uint64_t>(total) > k_lz4_max_size) {
        fail("announced answer size out of range");
        return;
    }
    lz4_dst_.assign(static_cast<std::size_t>(total), 0);
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "compress_len = %d, buf_len = %d\n", static_cast<int>(lz4_src_len_),
              static_cast<int>(total));
    // Returns the bytes written, at most total, or a negative value for malformed input. The loop
    // below therefore runs on n and not on the announced size.
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(lz4_src_.data()),
                                      reinterpret_cast<char*>(lz4_dst_.data()), static_cast<int>(lz4_src_len_), total);
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "ret = %d, decompress_len = %d\n", n, static_cast<int>(total));
    const std::uint32_t request_id = first.request_id_;
    const std::uint8_t end_flag = first.end_flag;
    if (n < 0) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "decompress fail %d\n", n);
        free_compressed_lz4_data();
        send_err_compress_pkg(request_id, TS_RET_EP_FAILED, end_flag, opcode);
        return;
    }
    bool failed = false;
    try {
        // Whole records only: with n 1,000 and records of 300 bytes, offsets 0, 300 and 600 are
        // delivered and the last 100 bytes ignored.
        for (std::size_t off = 0, i = 0; off + rec_size <= static_cast<std::size_t>(n); off += rec_size, ++i) {
            SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, " cnt = %d\n", static_cast<int>(i));
            std::uint8_t* rec = lz4_dst_.data() + off;
            // Overwrites the record's first four bytes with the request id, so every kind must
            // begin with that field.
            std::memcpy(rec, &request_id, sizeof(request_id));
            send_decompress_data(rec, opcode);
            // The record's last byte is taken as its end flag; nonzero stops delivery even if more
            // bytes follow. It is read after the callback, which had write access to it.
            if (rec[rec_size - 1] != 0) {
                break;
            }
        }
    } catch (...) {
        failed = true; // the application's callback threw: what it had stays delivered
    }
    // Freed only after the loop, since the records delivered point into lz4_dst_.
    free_compressed_lz4_data();
    if (failed) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "decompress fail %d\n", n);
        send_err_compress_pkg(request_id, TS_RET_EP_FAILED, end_flag, opcode);
    }
}

} // namespace q5_api
