/*
 * Builds outgoing records in a caller's buffer, as the counterpart of the view functions in the
 * decoder. Each function takes its head by value or makes it, fills in the types, counts and
 * lengths that must agree with the arguments, and appends the parts in wire order through one
 * byte_writer. The result is the number of bytes written, or 0 when the record does not fit.
 */
#include "rmp/rmp_encode.h"

namespace nm_tarn_api {

namespace {

// Appends n bytes while they fit; a failed append poisons the writer.
class byte_writer {
public:
    byte_writer(std::uint8_t* out, std::size_t cap) : out_(out), cap_(cap) {}

    void put(const void* p, std::size_t n) {
        // len_ never exceeds cap_, so the subtraction cannot wrap, whereas len_ + n could. With
        // cap_ 100 and len_ 90, 10 more bytes fit and 11 poison the writer.
        if (!ok_ || n > cap_ - len_) {
            ok_ = false;
            return;
        }
        // memcpy must not be given a null pointer even for zero bytes; this test lets callers pass
        // null for an empty part.
        if (n != 0) {
            std::memcpy(out_ + len_, p, n);
        }
        len_ += n;
    }
    template <class T>
    void put(const T& v) {
        // Copies the object's raw bytes, so T must be trivially copyable and its layout is the
        // wire layout.
        put(&v, sizeof(T));
    }
    // After a failed append the result is 0, though the buffer may already hold the earlier parts.
    std::size_t done() const { return ok_ ? len_ : 0; }

private:
    std::uint8_t* out_;
    std::size_t cap_;
    std::size_t len_ = 0;
    bool ok_ = true;
};

} // namespace

std::size_t rmp_put_odata(std::uint8_t* out, std::size_t cap, rmp_odata_head head, const iovec* msgs,
                          std::size_t count) {
    std::size_t total = sizeof(head);
    for (std::size_t i = 0; i < count; ++i) {
        total += msgs[i].iov_len;
    }
    // data_len_ has 16 bits and includes the head; a total of 65536 would be stored as 0.
    if (total > 0xFFFF) {
        return 0;
    }
    head.head_.type_ = ENPT_ODATA;
    head.data_len_ = static_cast<std::uint16_t>(total);
    byte_writer w(out, cap);
    w.put(head);
    for (std::size_t i = 0; i < count; ++i) {
        w.put(msgs[i].iov_base, msgs[i].iov_len);
    }
    return w.done();
}

std::size_t rmp_put_oob_msg(std::uint8_t* out, std::size_t cap, std::uint64_t peer_id, const void* data,
                            std::uint32_t len) {
    // Testing len against the limit less the head avoids a sum that could wrap before it is
    // compared.
    if (len > k_rmp_max_msg - sizeof(rmp_oob_msg)) {
        return 0;
    }
    rmp_oob_msg head;
    // total_len_ includes the head and data_len_ does not; rmp_oob_walker::next relies on that
    // difference.
    head.total_len_ = len + static_cast<std::uint32_t>(sizeof(rmp_oob_msg));
    head.data_len_ = len;
    head.peer_id_ = peer_id;
    byte_writer w(out, cap);
    w.put(head);
    w.put(data, len);
    return w.done();
}

std::size_t rmp_put_nak(std::uint8_t* out, std::size_t cap, rmp_nak_pack head, const rmp_nak_range* ranges,
                        std::uint8_t count) {
    head.head_.type_ = ENPT_NAK;
    head.nak_count_ = count;
    byte_writer w(out, cap);
    w.put(head);
    w.put(ranges, sizeof(rmp_nak_range) * count);
    return w.done();
}

std::size_t rmp_put_mock(std::uint8_t* out, std::size_t cap, rmp_mock_pack head, const void* data, std::uint16_t len) {
    head.head_.type_ = ENPT_MOCK_DATA;
    head.data_len_ = len;
    byte_writer w(out, cap);
    w.put(head);
    w.put(data, len);
    return w.done();
}

std::size_t rmp_put_identity(std::uint8_t* out, std::size_t cap, rmp_sender_identity_pack head,
                             const uuid_to_peerid* entries, std::uint32_t entry_count, const std::uint64_t* repairers,
                             std::uint8_t repairer_count, const join_seq_item* joins, std::uint32_t join_count,
                             const void* user_data, std::uint64_t user_len) {
    head.head_.type_ = ENPT_SENDER_IDENTIFY;
    head.peer_count_ = entry_count;
    head.repairer_count_ = repairer_count;
    head.join_count_ = join_count;
    byte_writer w(out, cap);
    w.put(head);
    // Entries, repairers, joins, then the user length: rmp_view_identity finds each part by this
    // order.
    w.put(entries, sizeof(uuid_to_peerid) * static_cast<std::size_t>(entry_count));
    w.put(repairers, sizeof(std::uint64_t) * repairer_count);
    w.put(joins, sizeof(join_seq_item) * static_cast<std::size_t>(join_count));
    // The length is written even when it is 0, since the decoder reads it in every identity.
    w.put(user_len);
    w.put(user_data, static_cast<std::size_t>(user_len));
    return w.done();
}

std::size_t rmp_put_identity_ack(std::uint8_t* out, std::size_t cap, rmp_sender_identity_ack_pack head,
                                 const void* user_data, std::uint64_t user_len) {
    head.head_.type_ = ENPT_SENDER_IDENTIFY_ACK;
    head.user_data_len_ = user_len;
    byte_writer w(out, cap);
    w.put(head);
    w.put(user_data, static_cast<std::size_t>(user_len));
    return w.done();
}

} // namespace nm_tarn_api
