/*
 * Holds the settings of the messaging node: default construction fills the rate table, copying
 * goes through copy_from, and validate tests the limits and the relations between fields. Neither
 * construction nor copying calls validate, so a configuration has to be checked separately before
 * use.
 */
#include "rmp/rmp_configure.h"

#include "event_engine/events_engine.h"

namespace nm_tarn_api {

namespace {
// Rows descend by their first value and end in a zero row. Each default-constructed configuration
// gets its own copy, so changing one table does not affect another.
const rmp_configure::rate_row_t k_default_rates[] = {
    {200000, 4}, {150000, 3}, {100000, 2}, {20000, 1}, {0, 0},
};
} // namespace

rmp_configure::rmp_configure() : rate_table_(std::begin(k_default_rates), std::end(k_default_rates)) {}

rmp_configure::rmp_configure(const rmp_configure& other) { copy_from(other); }

rmp_configure& rmp_configure::operator=(const rmp_configure& other) {
    if (this != &other) {
        copy_from(other);
    }
    return *this;
}

rmp_configure::~rmp_configure() = default;

// Lists the fields by hand, so a new field has to be added here or copies will not carry its
// value. Engines are copied as pointers: both configurations then use the same manager_ee and the
// same extra_repairer_ map.
void rmp_configure::copy_from(const rmp_configure& o) {
    send_buf_size_ = o.send_buf_size_;
    recv_buf_size_ = o.recv_buf_size_;
    peer_id_ = o.peer_id_;
    timer_interval_us_ = o.timer_interval_us_;
    peer_timeout_us_ = o.peer_timeout_us_;
    loop_back_ = o.loop_back_;
    is_empty_delete_ = o.is_empty_delete_;
    manager_ee = o.manager_ee;
    extra_repairer_ = o.extra_repairer_;
    multicast_ttl_ = o.multicast_ttl_;
    kick_strategy_ = o.kick_strategy_;
    slow_recver_percent_ = o.slow_recver_percent_;
    min_slow_recver_count_ = o.min_slow_recver_count_;
    multicast_repair_margin_ = o.multicast_repair_margin_;
    nonblocked_advance_percent_ = o.nonblocked_advance_percent_;
    repair_interval_us_ = o.repair_interval_us_;
    rdata_max_size_ = o.rdata_max_size_;
    repair_lag_limit_ = o.repair_lag_limit_;
    ring_reserve_ = o.ring_reserve_;
    conn_test_interval_us_ = o.conn_test_interval_us_;
    conn_test_check_interval_us_ = o.conn_test_check_interval_us_;
    max_msg_len_ = o.max_msg_len_;
    max_msg_number_ = o.max_msg_number_;
    max_send_pps_ = o.max_send_pps_;
    max_repair_pps_ = o.max_repair_pps_;
    flow_slices_ = o.flow_slices_;
    send_lag_warn_ = o.send_lag_warn_;
    slow_recver_lag_ = o.slow_recver_lag_;
    min_send_interval_us_ = o.min_send_interval_us_;
    rate_table_ = o.rate_table_;
    ack_rate_ = o.ack_rate_;
    ack_interval_us_ = o.ack_interval_us_;
    nak_interval_us_ = o.nak_interval_us_;
    recv_priority_ = o.recv_priority_;
    topic_id_ = o.topic_id_;
    sender_timeout_us_ = o.sender_timeout_us_;
    recver_timeout_us_ = o.recver_timeout_us_;
    begin_recv_seq_ = o.begin_recv_seq_;
    is_nonblocked_ = o.is_nonblocked_;
    oob_ring_blocks_ = o.oob_ring_blocks_;
    max_send_per_pass_ = o.max_send_per_pass_;
    max_recv_per_pass_ = o.max_recv_per_pass_;
    max_oob_per_pass_ = o.max_oob_per_pass_;
    user_data_ = o.user_data_;
    user_data_len_ = o.user_data_len_;
}

// Changes nothing and answers E_BAD_ARG for every violation, without telling which field was at
// fault.
error_code_t rmp_configure::validate() const {
    // The peer id shares one byte with the out-of-band flag in packet heads, which leaves it 7
    // bits, 0 to 127.
    if (peer_id_ >= 128) {
        return E_BAD_ARG;
    }
    // Widened to one type so that a single loop can test them all. min_slow_recver_count_ is left
    // out because zero is valid there: the congestion check tests for a zero count itself.
    const uint64_t must_be_set[] = {
        timer_interval_us_,
        multicast_ttl_,
        max_send_pps_,
        max_repair_pps_,
        send_lag_warn_,
        slow_recver_lag_,
        ack_rate_,
        ack_interval_us_,
        nak_interval_us_,
        repair_interval_us_,
        oob_ring_blocks_,
        max_send_per_pass_,
        max_recv_per_pass_,
        max_oob_per_pass_,
        conn_test_interval_us_,
        conn_test_check_interval_us_,
    };
    for (const uint64_t v : must_be_set) {
        if (v == 0) {
            return E_BAD_ARG;
        }
    }
    if (slow_recver_percent_ > 100 || nonblocked_advance_percent_ > 100) {
        return E_BAD_ARG;
    }
    // Equal values pass: with a peer timeout of 5 s, a sender timeout of 5 s is accepted and 4 s
    // is refused.
    if (sender_timeout_us_ < peer_timeout_us_ || recver_timeout_us_ < peer_timeout_us_ ||
        recver_timeout_us_ < conn_test_check_interval_us_) {
        return E_BAD_ARG;
    }
    // Beyond these the timer cannot arm, the send window's vectors overflow, no
    // receive slot holds a datagram, or an identity ack outgrows its datagram.
    if (timer_interval_us_ >= k_max_timer_interval_us) {
        return E_BAD_ARG;
    }
    if (max_msg_number_ < 2 || max_msg_number_ > 32) {
        return E_BAD_ARG;
    }
    // Accepted lengths run from 34 to 4096 inclusive.
    if (max_msg_len_ <= 33 || max_msg_len_ > 4096) {
        return E_BAD_ARG;
    }
    // A length of 0 needs no buffer; any other length must fit inside the one supplied, so a
    // reader using user_data_len_ stays within it.
    if (user_data_len_ > k_max_user_data_len ||
        (user_data_len_ > 0 && (!user_data_ || user_data_->size() < user_data_len_))) {
        return E_BAD_ARG;
    }
    return E_OK;
}

} // namespace nm_tarn_api
