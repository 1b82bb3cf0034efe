#pragma once
// Settings of one reliable channel. Times are microseconds, sizes bytes, rates
// datagrams (or messages) per second; "unlimited" is the all-ones value.
// A copy takes every field but tag_.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/err_code.h"

namespace nm_tarn_api {

class events_engine;

class rmp_configure {
public:
    // {rate threshold per second, least messages per datagram at or above it}
    using rate_row_t = std::pair<uint32_t, uint32_t>;
    using repair_engines_t = std::map<uint8_t, std::shared_ptr<events_engine>>;

    static constexpr uint64_t k_max_timer_interval_us = 1000000; // the timer arms within one second
    static constexpr uint32_t k_max_user_data_len = 4072;        // an identity ack fits one 4,096-byte datagram

    rmp_configure();
    rmp_configure(const rmp_configure& other);
    rmp_configure& operator=(const rmp_configure& other);
    virtual ~rmp_configure();

    // The rules checked at node open: 0, or 2 on the first that fails.
    error_code_t validate() const;

    uint32_t send_buf_size_ = 64u << 20;
    uint32_t recv_buf_size_ = 64u << 20;
    std::string tag_;
    uint8_t peer_id_ = 0;
    uint64_t timer_interval_us_ = 100;
    uint64_t peer_timeout_us_ = 5000000;
    uint8_t loop_back_ = 1;
    uint8_t is_empty_delete_ = 1;
    std::shared_ptr<events_engine> manager_ee;
    std::shared_ptr<repair_engines_t> extra_repairer_;
    uint32_t multicast_ttl_ = 16;
    uint16_t kick_strategy_ = 0;
    uint16_t slow_recver_percent_ = 30;
    uint16_t min_slow_recver_count_ = 2;
    uint16_t multicast_repair_margin_ = 0;
    uint16_t nonblocked_advance_percent_ = 50;
    uint64_t repair_interval_us_ = 1000;
    uint64_t rdata_max_size_ = 1000;
    uint64_t repair_lag_limit_ = ~0ULL;
    uint64_t ring_reserve_ = 0;
    uint64_t conn_test_interval_us_ = 100000;
    uint64_t conn_test_check_interval_us_ = 1000000;
    uint32_t max_msg_len_ = 1470;
    uint32_t max_msg_number_ = 32;
    uint32_t max_send_pps_ = ~0U;
    uint32_t max_repair_pps_ = ~0U;
    uint32_t flow_slices_ = 1000;
    uint64_t send_lag_warn_ = 10000;
    uint64_t slow_recver_lag_ = 100000;
    uint64_t min_send_interval_us_ = 100;
    std::vector<rate_row_t> rate_table_;
    uint32_t ack_rate_ = 30;
    uint64_t ack_interval_us_ = 10000;
    uint64_t nak_interval_us_ = 1000;
    uint32_t recv_priority_ = 1;
    uint32_t topic_id_ = 0;
    uint64_t sender_timeout_us_ = ~0ULL;
    uint64_t recver_timeout_us_ = ~0ULL;
    uint64_t begin_recv_seq_ = ~0ULL;
    uint8_t is_nonblocked_ = 0;
    uint64_t oob_ring_blocks_ = 1024;
    uint32_t max_send_per_pass_ = 100000;
    uint32_t max_recv_per_pass_ = 100000;
    uint32_t max_oob_per_pass_ = 100000;
    std::shared_ptr<std::vector<uint8_t>> user_data_;
    uint64_t user_data_len_ = 0;

private:
    void copy_from(const rmp_configure& other);
};

} // namespace nm_tarn_api
