#pragma once
// Events the reliable transport raises to the user of a channel, and their
// records (natural alignment). A record lives only during the handler call; the
// handler gets its size as the length argument.

#include <cstdint>
#include <functional>
#include <string>

#include "rmp/rmp_wire.h"

namespace nm_tarn_api {

class IRMP;

enum RMP_EVENT_TYPE : std::uint16_t {
    RMP_EVT_CONNECT_STATUS = 1,
    RMP_EVT_DATA_SYNCED = 2,
    RMP_EVT_ACK_CHANGED = 3,
    RMP_EVT_PEER_TIMEOUT = 4,
    RMP_EVT_SEND_BLOCKED = 5,
    RMP_EVT_LOGIN = 6,
    RMP_EVT_DEFERRED_SEQ_CHANGED = 7,
    RMP_EVT_SEND_SEQ = 8,
    RMP_EVT_CONN_TEST = 9,
    RMP_EVT_MOCK_DATA = 10,
    RMP_EVT_EXTRA_DATA = 11,
    RMP_EVT_USER_DATA = 12,
    RMP_EVT_HEART_BEAT = 13,
    RMP_EVT_JOIN = 14,
    RMP_EVT_SENDER_TIMEOUT = 15,
    RMP_EVT_MAX = RMP_EVT_SENDER_TIMEOUT,
};

enum RMP_DEBUG_CALLBACK_TYPE : std::uint16_t {
    RMP_DEBUG_DROP_PACKAGE = 100, // record: the datagram's seq_; not 0 drops it
};

// status(channel, event id, record, record length)
using rmp_event_handler_t = std::function<int(IRMP*, std::uint16_t, void*, std::uint32_t)>;

// 1: a member's login result, or a topic that left or cannot keep up.
struct rmp_member_evt {
    member_t peer_id_ = 0;
    std::uint32_t topic_id_ = 0;
    std::uint8_t connected_ = 0; // 1 login success, 0 failure or lost
    std::uint8_t oob_ = 0;
    std::string addr_;
};

// 2: the topic's contiguous position moved.
struct rmp_data_synced_evt {
    member_t peer_id_ = 0;
    std::uint32_t topic_id_ = 0;
    bool oob_ = false;
    std::uint64_t sender_key_ = 0;
    std::uint64_t seq_ = 0;
};

// 3: a member's acknowledgement moved.
struct rmp_ack_changed_evt {
    member_t peer_id_ = 0;
    std::uint32_t topic_id_ = 0;
    std::uint8_t oob_ = 0;
    std::uint64_t seq_ = 0;
};

// 4: result 0 removes the member.
struct rmp_peer_timeout_evt {
    member_t peer_id_ = 0;   // 0: no peer at all
    std::uint8_t cause_ = 0; // 0 silence, 1 connection tests
};

// 5
struct rmp_send_blocked_evt {
    std::uint64_t min_ack_ = 0;
    std::uint64_t send_seq_ = 0;
    std::uint64_t slow_recver_lag_ = 0;
};

// 6: result 0 allows the login.
struct rmp_login_evt {
    member_t peer_id_ = 0;
    std::string addr_;
};

// 7: never raised; a handler may be registered.
struct rmp_deferred_seq_evt {
    member_t peer_id_ = 0;
    std::uint32_t topic_id_ = 0;
    std::uint64_t zero_ = 0;
    std::uint64_t seq_ = 0;
};

// 8
struct rmp_send_seq_evt {
    std::uint64_t send_seq_ = 0;
};

// 9
struct rmp_conn_test_evt {
    const std::uint64_t* missed_ = nullptr; // 128 counts by peer id
    std::uint8_t peer_end_ = 0;             // highest peer id + 1
};

// 10
struct rmp_mock_data_evt {
    const std::uint8_t* data_ = nullptr;
    std::uint64_t len_ = 0;
    std::uint32_t topic_id_ = 0;
};

// 11: answered with set_repairer_data.
struct rmp_extra_data_evt {
    std::uint8_t repairer_id_ = 0;
    std::uint64_t begin_seq_ = 0;
    std::uint64_t end_seq_ = 0; // exclusive
};

// 12: on the sender, result 0 accepts the peer.
struct rmp_user_data_evt {
    const std::uint8_t* data_ = nullptr;
    std::uint64_t len_ = 0;
    member_t peer_id_ = 0; // 0 on the receiver
    std::string addr_;
};

// 13: the sender no longer holds the sequence the receiver asked to start from.
struct rmp_join_refused_evt {
    std::uint32_t topic_id_ = 0;
    std::uint64_t sync_seq_ = 0;
    std::uint64_t max_ack_seq_ = 0;
};

// 14: result 0 accepts join_seq_ as the handler leaves it.
struct rmp_join_seq_evt {
    const std::uint8_t* user_data_ = nullptr;
    std::uint64_t user_data_len_ = 0;
    std::uint32_t topic_id_ = 0;
    std::uint64_t join_seq_ = 0;
    std::string addr_;
};

// 15: for one sender (flag true) result 0 lets the topic remove it.
struct rmp_sender_timeout_evt {
    member_t peer_id_ = 0;
    std::uint32_t topic_id_ = 0;
    std::string addr_; // empty when no sender is alive any more
    bool one_sender_ = false;
};

} // namespace nm_tarn_api
