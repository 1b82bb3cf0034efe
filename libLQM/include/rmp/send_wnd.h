#pragma once
// Turns the messages of a send ring into data datagrams for one batch send,
// without copying: a datagram is a head vector followed by vectors that point
// at ring blocks. The window reads from its send position and never moves it
// itself; the caller moves it by what the socket accepted (advance).
//
// Engine thread only; the ring's writer only publishes blocks.

#include <cstdint>
#include <memory>

#include "common/err_code.h"
#include "common/sys_posix.h"
#include "rmp/rmp_wire.h"

namespace nm_tarn_api {

class itc_reader;
class rxp_sender_face;

namespace detail {

// Room from pos up to bound; a bound below pos allows nothing.
constexpr uint64_t rmp_room(uint64_t bound, uint64_t pos) { return bound > pos ? bound - pos : 0; }

class send_wnd {
public:
    static constexpr uint32_t k_max_datagrams = 1024;
    static constexpr uint32_t k_max_iovecs = 32768;
    static constexpr uint32_t k_head_len = sizeof(rmp_odata_head);

    explicit send_wnd(rxp_sender_face& node);
    send_wnd(const send_wnd&) = delete;
    send_wnd& operator=(const send_wnd&) = delete;

    // 2 when the block count is not a power of two, 10 when memory runs out.
    // The peer id is unused.
    error_code_t init(const std::shared_ptr<itc_reader>& reader, member_t peer, uint32_t topic, bool oob);
    // Nothing before init.
    void set_topic_id(uint32_t topic);
    // Prepares datagrams for at most n messages from the send position; the
    // number of datagrams prepared.
    uint32_t pop_rb_data(uint64_t n, const rmp_member_status& members, uint32_t max_msg_number, uint32_t max_msg_len,
                         uint32_t min_msg_number);
    // Messages in the first `datagrams` prepared datagrams.
    uint64_t messages_in(uint32_t datagrams) const;
    // Moves the send position past the first `datagrams` prepared; the messages moved.
    uint64_t advance(uint32_t datagrams);
    void sync_unload();

    uint64_t get_send_seq() const { return send_seq_; }
    void set_send_seq(uint64_t seq) { send_seq_ = seq; }
    uint64_t get_blk_count() const { return blk_count_; }
    iovec* iovecs() { return iovecs_.get(); }
    uint32_t* iov_counts() { return iov_counts_.get(); }
    const rmp_odata_head* heads() const { return heads_.get(); }
    uint32_t prepared() const { return prepared_; }
    // When the message at seq was last prepared (node time).
    uint64_t send_time(uint64_t seq) const { return send_times_ != nullptr ? send_times_[seq & blk_mask_] : 0; }
    const std::shared_ptr<itc_reader>& reader() const { return reader_; }

private:
    rxp_sender_face& node_;
    uint64_t blk_mask_ = 0;
    uint64_t blk_count_ = 0;
    uint64_t send_seq_ = 0;
    std::unique_ptr<iovec[]> iovecs_;
    std::unique_ptr<uint32_t[]> iov_counts_;
    std::unique_ptr<rmp_odata_head[]> heads_;
    std::unique_ptr<uint64_t[]> send_times_;
    std::shared_ptr<itc_reader> reader_;
    uint32_t prepared_ = 0;
};

} // namespace detail
} // namespace nm_tarn_api
