#pragma once
// The sender's datagram limits and the smallest batch worth sending at once,
// which grows with the datagram rate measured over 10 ms periods. Engine thread only.

#include <cstdint>

namespace nm_tarn_api {

class rmp_configure;
struct rmp_nak_pack;
struct rmp_ack_pack;

class simple_congestion_ctrl_sender {
public:
    static constexpr uint64_t k_period_us = 10000;

    // cfg outlives the controller (the node's own copy).
    explicit simple_congestion_ctrl_sender(const rmp_configure& cfg) : cfg_(cfg) {}

    uint32_t get_max_msg_number() const;
    uint32_t get_max_msg_length() const;
    uint32_t get_min_msg_number() const { return min_msg_number_; }

    void on_send_data(uint32_t bytes, uint32_t datagrams) {
        sent_bytes_ += bytes;
        sent_datagrams_ += datagrams;
    }
    void on_recv_nak(uint64_t, const rmp_nak_pack&) { ++recv_nak_count_; }
    void on_recv_ack(uint64_t, const rmp_ack_pack&) {}
    // Closes the period once 10 ms have passed since it began; its datagrams count
    // as so many per 10 ms.
    void tick(uint64_t now_us);
    // datagrams per period; the first rate row at or below it gives the batch.
    void update_min_msg_number(uint32_t datagrams);

    uint32_t get_avg_datagrams() const { return avg_datagrams_; }
    uint32_t get_sent_datagrams() const { return sent_datagrams_; }
    uint32_t get_recv_nak_count() const { return recv_nak_count_; }

private:
    const rmp_configure& cfg_;
    uint64_t period_start_ = 0;
    uint32_t sent_bytes_ = 0;
    uint32_t sent_datagrams_ = 0;
    uint32_t avg_datagrams_ = 0;
    uint32_t recv_nak_count_ = 0;
    uint32_t min_msg_number_ = 0;
};

} // namespace nm_tarn_api
