#pragma once
// Receive window of one receiver topic. Each message of a data datagram goes
// straight into the topic's ring, in the block whose index is its sequence; a
// slot per block remembers which sequence it holds. The sync point moves over
// contiguous sequences and publishes them; the NAK lists what is missing as
// half-open ranges. No I/O, no clock: the topic decides when. Engine thread only.

#include <cstdint>
#include <memory>

#include "common/err_code.h"
#include "common/sys_posix.h"
#include "data_struct/itc_channel_ex/itc_channel_ex.h"
#include "rmp/rmp_decode.h"
#include "rmp/rmp_wire.h"

namespace nm_tarn_api {
namespace detail {

class recv_wnd {
public:
    using ring_t = itc_channel_ex<k_rmp_max_msg>;
    static constexpr uint32_t k_max_ranges = 50;
    static constexpr uint32_t k_nak_buf_size = 1024;

    // A start not fixed yet: greater than any real sequence.
    static bool is_sentinel(uint64_t s) { return s >= k_rmp_seq_from_send; }

    recv_wnd() = default;
    ~recv_wnd() = default;
    recv_wnd(const recv_wnd&) = delete;
    recv_wnd& operator=(const recv_wnd&) = delete;

    // 2 for a capacity that is not a power of two, 10 out of memory.
    error_code_t init(const std::shared_ptr<ring_t>& ring, member_t peer_id, uint32_t topic_id, bool oob);
    // Fixes or advances the start; it never moves back.
    void set_begin_seq(uint64_t b);
    // Connected placement: 0, or 5 when the readers still hold a sequence's block
    // (that message and the rest of the datagram are dropped).
    error_code_t push_package(const rmp_odata_view& v, const sockaddr_in* from);
    // Connecting placement, before the start is known: always 0.
    error_code_t cache_package(const rmp_odata_view& v, const sockaddr_in* from);
    // Moves the sync point over held sequences and publishes them; true when it moved.
    bool parse_cache_package();
    bool try_pop_nak(uint64_t now);
    bool fill_nak_buf();
    // Some sequence reported missing is still missing.
    bool need_send_nak(uint64_t) const { return sync_no_ < max_nak_seq_; }

    uint64_t sync_no() const { return sync_no_; }
    uint64_t max_seq() const { return max_seq_; }
    void raise_max_seq(uint64_t s) {
        if (s > max_seq_ && !is_sentinel(s)) {
            max_seq_ = s;
        }
    }
    uint64_t lost_count() const { return lost_count_; }
    uint64_t redundant_count() const { return redundant_count_; }
    uint64_t max_nak_seq() const { return max_nak_seq_; }
    // The NAK datagram: nak_len() bytes; the topic fills peer_ and flow_size_.
    uint8_t* nak_buf() { return nak_buf_.get(); }
    uint8_t nak_count() const { return nak_buf_ ? nak_buf_[7] : 0; }
    uint32_t nak_len() const {
        return static_cast<uint32_t>(sizeof(rmp_nak_pack) + sizeof(rmp_nak_range) * nak_count());
    }
    const std::shared_ptr<ring_t>& ring() const { return ring_; }

private:
    enum class walk_mode : uint8_t { push, cache };
    error_code_t walk(const rmp_odata_view& v, const sockaddr_in* from, walk_mode mode);
    bool held(uint64_t s) const { return slots_[s & mask_] == s + 1; }

    std::shared_ptr<ring_t> ring_;
    uint64_t mask_ = 0;
    std::unique_ptr<uint64_t[]> slots_;
    uint64_t sync_no_ = 0;
    uint64_t max_seq_ = 0;
    uint64_t lost_count_ = 0;
    uint64_t max_nak_seq_ = 0;
    uint64_t redundant_count_ = 0;
    std::unique_ptr<uint8_t[]> nak_buf_;
    bool oob_ = false;
    uint32_t topic_id_ = 0;
};

} // namespace detail
} // namespace nm_tarn_api
