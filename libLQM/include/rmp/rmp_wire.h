#pragma once
// Datagrams of the reliable transport, protocol version 4. Every record is packed
// and little-endian, as it lies on the wire; a record is read from a received
// buffer only through the checked views of rmp_decode.h.

#include <cstddef>
#include <cstdint>
#include <string>

namespace nm_tarn_api {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the records are the wire images only on little-endian hosts");

// Peer id: 0 the sender of a topic, 1..127 receivers.
using member_t = std::uint8_t;
constexpr member_t k_rmp_max_peers = 128;
constexpr std::uint8_t k_rmp_version = 4;
// Sequence values that are never data positions: a receiver that has not joined yet.
constexpr std::uint64_t k_rmp_seq_from_ack = ~0ULL;
constexpr std::uint64_t k_rmp_seq_from_send = ~0ULL - 1;
// Largest message inside a payload, and the receive slot of one datagram.
constexpr std::uint32_t k_rmp_max_msg = 4096;

enum rmp_package_type : std::uint8_t {
    ENPT_ODATA = 1,
    ENPT_NAK = 2,
    ENPT_ACK = 3,
    ENPT_HEART_BEAT = 4,
    ENPT_MOCK_DATA = 6,
    ENPT_SENDER_IDENTIFY = 7,
    ENPT_SENDER_IDENTIFY_ACK = 8,
    ENPT_CONN_TEST = 9,
    ENPT_CONN_TEST_ACK = 10,
};

// The peer byte: id in bits 1..7, the out-of-band flag in bit 0.
constexpr std::uint8_t rmp_peer_byte(member_t id, bool oob) {
    return static_cast<std::uint8_t>((id << 1) | (oob ? 1 : 0));
}
constexpr member_t rmp_peer_id(std::uint8_t peer_byte) { return static_cast<member_t>(peer_byte >> 1); }
constexpr bool rmp_peer_oob(std::uint8_t peer_byte) { return (peer_byte & 1) != 0; }

// The ACK's state byte: nonblocked in the low nibble, joined in the high one.
constexpr std::uint8_t rmp_ack_state(bool nonblocked, bool joined) {
    return static_cast<std::uint8_t>((nonblocked ? 1 : 0) | (joined ? 0x10 : 0));
}
constexpr bool rmp_ack_nonblocked(std::uint8_t state) { return (state & 0x0F) != 0; }
constexpr bool rmp_ack_joined(std::uint8_t state) { return (state & 0xF0) != 0; }

#pragma pack(push, 1)

// 128 peers: id n is bit n % 64 of word n / 64.
struct rmp_member_status {
    std::uint64_t words_[2] = {0, 0};

    void set(member_t id) { words_[(id >> 6) & 1] |= 1ULL << (id & 63); }
    void clear(member_t id) { words_[(id >> 6) & 1] &= ~(1ULL << (id & 63)); }
    // False for 128 and above.
    bool test(member_t id) const { return id < k_rmp_max_peers && ((words_[id >> 6] >> (id & 63)) & 1) != 0; }
    bool empty() const { return words_[0] == 0 && words_[1] == 0; }
    // 32 lower-case hex digits, word 1 first.
    std::string to_string() const;
};

struct rmp_common_head {
    std::uint8_t version_ = k_rmp_version;
    std::uint8_t type_ = 0;
    std::uint8_t peer_ = 0; // rmp_peer_byte
    std::uint32_t topic_id_ = 0;
};

// Type 1, then the payload: whole messages, each led by its u32 total length.
struct rmp_odata_head {
    rmp_common_head head_{k_rmp_version, ENPT_ODATA};
    rmp_member_status member_status_;
    std::uint64_t seq_ = 0;      // sequence of the first message
    std::uint16_t data_len_ = 0; // the whole datagram, this head included
};

// One message of the out-of-band stream, then its data.
struct rmp_oob_msg {
    std::uint32_t total_len_ = 0; // data_len_ + 16
    std::uint32_t data_len_ = 0;
    std::uint64_t peer_id_ = 0; // destination; 0 every receiver
};

// Missing messages [begin_seq_, end_seq_).
struct rmp_nak_range {
    std::uint64_t begin_seq_ = 0;
    std::uint64_t end_seq_ = 0;
};

// Type 2, then nak_count_ ranges.
struct rmp_nak_pack {
    rmp_common_head head_{k_rmp_version, ENPT_NAK};
    std::uint8_t nak_count_ = 0;
    std::uint8_t nonblocked_ = 0;
    std::uint32_t flow_size_ = ~0U; // receive limit per second; all ones none
};

// Type 3. A fresh one has not joined.
struct rmp_ack_pack {
    rmp_common_head head_{k_rmp_version, ENPT_ACK};
    std::uint64_t ack_seq_ = ~0ULL;
    std::uint64_t max_free_seq_ = ~0ULL;
    std::uint64_t oob_ack_seq_ = ~0ULL;
    std::uint32_t flow_size_ = 0;
    std::uint8_t state_ = 0; // rmp_ack_state
};

// Type 4.
struct rmp_heart_beat_pack {
    rmp_common_head head_{k_rmp_version, ENPT_HEART_BEAT};
    rmp_member_status member_status_;
    rmp_member_status conn_status_;
    std::uint64_t max_ack_seq_ = ~0ULL;
    std::uint64_t max_send_seq_ = 0;
    std::uint64_t oob_ack_seq_ = ~0ULL;
    std::uint64_t oob_send_seq_ = 0;
};

// Type 6, then data_len_ bytes.
struct rmp_mock_pack {
    rmp_common_head head_{k_rmp_version, ENPT_MOCK_DATA};
    rmp_member_status member_status_;
    std::uint16_t data_len_ = 0;
};

struct uuid_to_peerid {
    std::uint64_t uuid_ = 0;
    member_t peer_id_ = 0;
};

struct join_seq_item {
    member_t peer_id_ = 0;
    std::uint64_t join_seq_ = 0;
};

// Type 7, then peer_count_ uuid_to_peerid, repairer_count_ u64 address keys,
// join_count_ join_seq_item, a u64 user-data length and the user data.
struct rmp_sender_identity_pack {
    rmp_common_head head_{k_rmp_version, ENPT_SENDER_IDENTIFY};
    std::uint32_t peer_count_ = 0;
    std::uint8_t repairer_count_ = 0;
    std::uint32_t join_count_ = 0;
};

// Type 8, then user_data_len_ bytes.
struct rmp_sender_identity_ack_pack {
    rmp_common_head head_{k_rmp_version, ENPT_SENDER_IDENTIFY_ACK};
    std::uint64_t uuid_ = 0;
    std::uint8_t nonblocked_ = 0;
    std::uint64_t user_data_len_ = 0;
};

// Type 9.
struct rmp_conn_test_pack {
    rmp_common_head head_{k_rmp_version, ENPT_CONN_TEST};
    rmp_member_status member_status_;
    std::uint64_t test_seq_ = 0;
};

// Type 10.
struct rmp_conn_test_ack_pack {
    rmp_common_head head_{k_rmp_version, ENPT_CONN_TEST_ACK};
    std::uint64_t test_seq_ = 0;
};

#pragma pack(pop)

static_assert(sizeof(rmp_member_status) == 16);
static_assert(sizeof(rmp_common_head) == 7);
static_assert(offsetof(rmp_common_head, version_) == 0);
static_assert(offsetof(rmp_common_head, type_) == 1);
static_assert(offsetof(rmp_common_head, peer_) == 2);
static_assert(offsetof(rmp_common_head, topic_id_) == 3);

static_assert(sizeof(rmp_odata_head) == 33);
static_assert(offsetof(rmp_odata_head, member_status_) == 7);
static_assert(offsetof(rmp_odata_head, seq_) == 23);
static_assert(offsetof(rmp_odata_head, data_len_) == 31);

static_assert(sizeof(rmp_oob_msg) == 16);
static_assert(offsetof(rmp_oob_msg, total_len_) == 0);
static_assert(offsetof(rmp_oob_msg, data_len_) == 4);
static_assert(offsetof(rmp_oob_msg, peer_id_) == 8);

static_assert(sizeof(rmp_nak_range) == 16);
static_assert(offsetof(rmp_nak_range, end_seq_) == 8);
static_assert(sizeof(rmp_nak_pack) == 13);
static_assert(offsetof(rmp_nak_pack, nak_count_) == 7);
static_assert(offsetof(rmp_nak_pack, nonblocked_) == 8);
static_assert(offsetof(rmp_nak_pack, flow_size_) == 9);

static_assert(sizeof(rmp_ack_pack) == 36);
static_assert(offsetof(rmp_ack_pack, ack_seq_) == 7);
static_assert(offsetof(rmp_ack_pack, max_free_seq_) == 15);
static_assert(offsetof(rmp_ack_pack, oob_ack_seq_) == 23);
static_assert(offsetof(rmp_ack_pack, flow_size_) == 31);
static_assert(offsetof(rmp_ack_pack, state_) == 35);

static_assert(sizeof(rmp_heart_beat_pack) == 71);
static_assert(offsetof(rmp_heart_beat_pack, member_status_) == 7);
static_assert(offsetof(rmp_heart_beat_pack, conn_status_) == 23);
static_assert(offsetof(rmp_heart_beat_pack, max_ack_seq_) == 39);
static_assert(offsetof(rmp_heart_beat_pack, max_send_seq_) == 47);
static_assert(offsetof(rmp_heart_beat_pack, oob_ack_seq_) == 55);
static_assert(offsetof(rmp_heart_beat_pack, oob_send_seq_) == 63);

static_assert(sizeof(rmp_mock_pack) == 25);
static_assert(offsetof(rmp_mock_pack, member_status_) == 7);
static_assert(offsetof(rmp_mock_pack, data_len_) == 23);

static_assert(sizeof(uuid_to_peerid) == 9);
static_assert(offsetof(uuid_to_peerid, peer_id_) == 8);
static_assert(sizeof(join_seq_item) == 9);
static_assert(offsetof(join_seq_item, join_seq_) == 1);
static_assert(sizeof(rmp_sender_identity_pack) == 16);
static_assert(offsetof(rmp_sender_identity_pack, peer_count_) == 7);
static_assert(offsetof(rmp_sender_identity_pack, repairer_count_) == 11);
static_assert(offsetof(rmp_sender_identity_pack, join_count_) == 12);

static_assert(sizeof(rmp_sender_identity_ack_pack) == 24);
static_assert(offsetof(rmp_sender_identity_ack_pack, uuid_) == 7);
static_assert(offsetof(rmp_sender_identity_ack_pack, nonblocked_) == 15);
static_assert(offsetof(rmp_sender_identity_ack_pack, user_data_len_) == 16);

static_assert(sizeof(rmp_conn_test_pack) == 31);
static_assert(offsetof(rmp_conn_test_pack, member_status_) == 7);
static_assert(offsetof(rmp_conn_test_pack, test_seq_) == 23);

static_assert(sizeof(rmp_conn_test_ack_pack) == 15);
static_assert(offsetof(rmp_conn_test_ack_pack, test_seq_) == 7);

} // namespace nm_tarn_api
