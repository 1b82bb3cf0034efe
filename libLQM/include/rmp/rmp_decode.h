#pragma once
// Checked reading of received datagrams. A view is filled only when its check
// says taken, and then every pointer and count in it lies within the datagram.
// Nothing here logs: the node and the topic log the result where they use it.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rmp/rmp_wire.h"

namespace nm_tarn_api {

enum class rmp_result : std::uint8_t {
    taken,
    wrong_version,   // 6 bytes or fewer, or a version other than 4
    ignored,         // type 0, or an ACK or NAK of the wrong length: dropped without a word
    unsupported,     // type 5 or 11 and above
    refused,         // a length that does not fit the type
    short_identity,  // an identity shorter than its 16-byte head
    mock_not_enough, // a mock datagram of 24 bytes or fewer
    mock_unequal,    // a mock datagram whose length is not data_len_ + 25
};

const char* to_string(rmp_result r);

// A copy of the record at p; p must hold sizeof(T) bytes.
template <class T>
T rmp_load(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// The checks made before the type is read.
rmp_result rmp_check_head(const std::uint8_t* data, std::size_t len, rmp_common_head& head);
// The head checks, then the length rule of the datagram's type.
rmp_result rmp_check(const std::uint8_t* data, std::size_t len);

struct rmp_odata_view {
    rmp_odata_head head_;
    const std::uint8_t* payload_ = nullptr;
    std::size_t payload_len_ = 0;
};
rmp_result rmp_view_odata(const std::uint8_t* data, std::size_t len, rmp_odata_view& v);

struct rmp_nak_view {
    rmp_nak_pack head_;
    const std::uint8_t* ranges_ = nullptr;
    // i below head_.nak_count_.
    rmp_nak_range range(std::size_t i) const { return rmp_load<rmp_nak_range>(ranges_ + i * sizeof(rmp_nak_range)); }
};
rmp_result rmp_view_nak(const std::uint8_t* data, std::size_t len, rmp_nak_view& v);

struct rmp_mock_view {
    rmp_mock_pack head_;
    const std::uint8_t* data_ = nullptr; // head_.data_len_ bytes
};
rmp_result rmp_view_mock(const std::uint8_t* data, std::size_t len, rmp_mock_view& v);

struct rmp_identity_view {
    rmp_sender_identity_pack head_;
    const std::uint8_t* entries_ = nullptr;
    const std::uint8_t* repairers_ = nullptr;
    const std::uint8_t* joins_ = nullptr;
    std::uint64_t user_data_len_ = 0;
    const std::uint8_t* user_data_ = nullptr;

    uuid_to_peerid entry(std::size_t i) const {
        return rmp_load<uuid_to_peerid>(entries_ + i * sizeof(uuid_to_peerid));
    }
    std::uint64_t repairer(std::size_t i) const { return rmp_load<std::uint64_t>(repairers_ + i * 8); }
    join_seq_item join(std::size_t i) const { return rmp_load<join_seq_item>(joins_ + i * sizeof(join_seq_item)); }
};
rmp_result rmp_view_identity(const std::uint8_t* data, std::size_t len, rmp_identity_view& v);

struct rmp_identity_ack_view {
    rmp_sender_identity_ack_pack head_;
    const std::uint8_t* user_data_ = nullptr; // head_.user_data_len_ bytes
};
rmp_result rmp_view_identity_ack(const std::uint8_t* data, std::size_t len, rmp_identity_ack_view& v);

rmp_result rmp_view_ack(const std::uint8_t* data, std::size_t len, rmp_ack_pack& v);
rmp_result rmp_view_heart_beat(const std::uint8_t* data, std::size_t len, rmp_heart_beat_pack& v);
rmp_result rmp_view_conn_test(const std::uint8_t* data, std::size_t len, rmp_conn_test_pack& v);
rmp_result rmp_view_conn_test_ack(const std::uint8_t* data, std::size_t len, rmp_conn_test_ack_pack& v);

// Cuts a payload into its messages. The walk ends at the payload's end, or at a
// message whose total length is below 4, above 4,096 or above the bytes left;
// the messages before it stay taken and bad() tells the caller to warn.
class rmp_msg_walker {
public:
    rmp_msg_walker(const std::uint8_t* payload, std::size_t len) : p_(payload), left_(len) {}

    // The next message, its 4-byte length included. Inline: it runs once per message.
    bool next(const std::uint8_t*& msg, std::uint32_t& total_len) {
        if (left_ < 4) {
            return stop_short();
        }
        const std::uint32_t n = rmp_load<std::uint32_t>(p_);
        if (n < 4 || n > k_rmp_max_msg || n > left_) {
            bad_ = true;
            bad_len_ = n;
            left_ = 0;
            return false;
        }
        msg = p_;
        total_len = n;
        p_ += n;
        left_ -= n;
        return true;
    }
    bool bad() const { return bad_; }
    // The offending length; the bytes left when fewer than 4 remained.
    std::uint32_t bad_len() const { return bad_len_; }

private:
    // The end, or a tail too short to hold a length.
    bool stop_short();

    const std::uint8_t* p_;
    std::size_t left_;
    bool bad_ = false;
    std::uint32_t bad_len_ = 0;
};

struct rmp_oob_item {
    const std::uint8_t* data_ = nullptr;
    std::uint32_t data_len_ = 0;
    std::uint64_t peer_id_ = 0;
};

// The messages of an out-of-band payload; a message shorter than its 16-byte
// head, or whose total length is not data_len_ + 16, also ends the walk.
class rmp_oob_walker {
public:
    rmp_oob_walker(const std::uint8_t* payload, std::size_t len) : msgs_(payload, len) {}

    bool next(rmp_oob_item& item);
    bool bad() const { return bad_ || msgs_.bad(); }
    std::uint32_t bad_len() const { return bad_ ? bad_len_ : msgs_.bad_len(); }

private:
    rmp_msg_walker msgs_;
    bool bad_ = false;
    std::uint32_t bad_len_ = 0;
};

} // namespace nm_tarn_api
