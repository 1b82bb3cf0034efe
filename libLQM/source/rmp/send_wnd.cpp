/*
 * Packs messages from a ring into datagrams and remembers how far sending has got. pop_rb_data
 * prepares datagrams from the send position without moving it; after the send, advance moves it by
 * the messages in those that went out. The payload is never copied: the vectors point into the
 * ring, so its blocks must stay in place until the send is done.
 */
#include "rmp/send_wnd.h"

#include <algorithm>
#include <new>

#include "data_struct/itc_reader.h"
#include "log/smart_log.h"
#include "rmp/rxp_sender_face.h"

namespace nm_tarn_api {
namespace detail {

namespace {

template <class T>
bool alloc(std::unique_ptr<T[]>& out, uint64_t n) {
    // The empty parentheses zero the array, and nothrow turns a failed allocation into a false
    // result.
    out.reset(new (std::nothrow) T[n]());
    return out != nullptr;
}

} // namespace

send_wnd::send_wnd(rxp_sender_face& node) : node_(node) {}

error_code_t send_wnd::init(const std::shared_ptr<itc_reader>& reader, member_t, uint32_t topic, bool oob) {
    reader_ = reader;
    if (reader_ == nullptr) {
        return E_BAD_ARG;
    }
    const uint64_t n = reader_->get_blk_count();
    // Slots are found by masking, which needs a power of two: 1024 & 1023 is 0 and passes, 1000 &
    // 999 is 992 and is refused.
    if (n == 0 || (n & (n - 1)) != 0) {
        return E_BAD_ARG;
    }
    if (!alloc(heads_, k_max_datagrams) || !alloc(send_times_, n) || !alloc(iovecs_, k_max_iovecs) ||
        !alloc(iov_counts_, k_max_datagrams)) {
        return E_NO_MEMORY;
    }
    blk_count_ = n;
    blk_mask_ = n - 1;
    prepared_ = 0;
    // The fields that stay the same are filled in once for all heads; pop_rb_data later writes
    // only the member status, sequence and length.
    for (uint32_t i = 0; i < k_max_datagrams; ++i) {
        rmp_odata_head& h = heads_[i];
        h = rmp_odata_head{};
        h.head_.peer_ = rmp_peer_byte(0, oob);
        h.head_.topic_id_ = topic;
    }
    send_seq_ = reader_->get_reader_seq();
    return E_OK;
}

void send_wnd::set_topic_id(uint32_t topic) {
    if (heads_ == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < k_max_datagrams; ++i) {
        heads_[i].head_.topic_id_ = topic;
    }
}

uint32_t send_wnd::pop_rb_data(uint64_t n, const rmp_member_status& members, uint32_t max_msg_number,
                               uint32_t max_msg_len, uint32_t min_msg_number) {
    // Clearing the count first means that advance after an early return moves nothing.
    prepared_ = 0;
    if (reader_ == nullptr || heads_ == nullptr || n == 0) {
        return 0;
    }
    uint64_t avail = 0;
    const iovec* d = reader_->itc_get_the_data(send_seq_, avail);
    if (d == nullptr || avail == 0) {
        return 0;
    }
    const uint32_t topic = node_.topic_id();
    const uint64_t now = node_.now_us();
    // 1,024 datagrams of at most 32 vectors fill the vector table exactly.
    const uint64_t limit =
        std::min<uint64_t>(max_msg_number > 2 ? max_msg_number - 1 : 1, k_max_iovecs / k_max_datagrams - 1);
    uint64_t remaining = std::min(n, avail);
    uint64_t seq = send_seq_;
    uint32_t vi = 0;
    uint32_t i = 0;
    while (remaining > 0 && i < k_max_datagrams) {
        // One vector goes to the head, so a max_msg_number of 10 allows 9 messages, and no setting
        // allows more than 31.
        uint64_t lim = limit;
        if (remaining < lim) {
            // A short tail stays in the ring for a fuller batch. With 9 messages to a datagram, a
            // minimum of 4 and 20 waiting, two full datagrams are made and the last 2 are left, if
            // sizes allow.
            if (remaining < min_msg_number) {
                break;
            }
            lim = remaining;
        }
        rmp_odata_head& h = heads_[i];
        h.member_status_ = members;
        h.seq_ = seq;
        iovecs_[vi] = iovec{&h, k_head_len};
        uint64_t len = k_head_len;
        uint64_t k = 0;
        while (k < lim) {
            const uint64_t ml = d[k].iov_len;
            if (len + ml >= max_msg_len) {
                // A message too long even for an empty datagram is logged and sent alone. Taking
                // it keeps k above 0; otherwise the outer loop would make no progress past it.
                if (k == 0) {
                    SMART_LOG(LOG_LEVEL_ERR, 0, "topic[%u] packet[%ju] len too long=%zu\n", topic,
                              static_cast<uintmax_t>(seq), static_cast<size_t>(ml));
                    len += ml;
                    k = 1;
                }
                break;
            }
            len += ml;
            ++k;
        }
        for (uint64_t j = 0; j < k; ++j) {
            // The time is kept per ring slot, so oob_check can tell when a message was last
            // prepared. With 1024 blocks, sequence 1030 uses slot 6.
            send_times_[(seq + j) & blk_mask_] = now;
            iovecs_[vi + 1 + j] = d[j];
        }
        h.data_len_ = static_cast<uint16_t>(len);
        iov_counts_[i] = static_cast<uint32_t>(k + 1);
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] make ODATA[oob:%u] len=%ju,seq=[%ju,%ju)\n", topic,
                  unsigned{h.head_.peer_ & 1u}, static_cast<uintmax_t>(len), static_cast<uintmax_t>(seq),
                  static_cast<uintmax_t>(seq + k));
        vi += static_cast<uint32_t>(k + 1);
        d += k;
        seq += k;
        remaining -= k;
        ++i;
    }
    prepared_ = i;
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] allow num=%u len=%u total=%u\n", topic, static_cast<unsigned>(limit),
              max_msg_len, i);
    return i;
}

uint64_t send_wnd::messages_in(uint32_t datagrams) const {
    uint64_t m = 0;
    for (uint32_t i = 0; i < std::min(datagrams, prepared_); ++i) {
        // The head's vector is not a message: vector counts of 4 and 3 make 3 + 2 = 5 messages.
        m += iov_counts_[i] - 1;
    }
    return m;
}

uint64_t send_wnd::advance(uint32_t datagrams) {
    const uint64_t m = messages_in(datagrams);
    // prepared_ is left as it is, so a second call for the same batch would count its messages
    // twice. Call it once after each send.
    send_seq_ += m;
    return m;
}

// With the reader gone, pop_rb_data returns 0, while the send position stays readable.
void send_wnd::sync_unload() { reader_.reset(); }

} // namespace detail
} // namespace nm_tarn_api
