/*
 * Arrivals and losses are added inline to plain fields with no lock or atomic, which is why the
 * hooks, tick and the getters must share one thread.
 */
#pragma once
// Receive counters of one receiver topic per 10 ms period. Engine thread only.

#include <cstdint>

namespace nm_tarn_api {

class simple_congestion_ctrl_recver {
public:
    static constexpr uint64_t k_period_us = 10000;

    // Call it once per datagram: 3 calls of 100 bytes add 300 bytes and 3 datagrams.
    void on_recv_data(uint32_t bytes) {
        recv_bytes_ += bytes;
        ++recv_datagrams_;
    }
    // The argument is ignored, so a call with 5 still adds one.
    void on_packet_lost(uint64_t) { ++lost_count_; }
    void tick(uint64_t now_us);

    uint32_t get_recv_bytes() const { return recv_bytes_; }
    uint32_t get_recv_datagrams() const { return recv_datagrams_; }
    uint32_t get_lost_count() const { return lost_count_; }
    uint32_t get_last_period_bytes() const { return last_period_bytes_; }
    uint64_t get_tick_count() const { return tick_count_; }

private:
    uint64_t period_start_ = 0;
    uint32_t recv_bytes_ = 0;
    uint32_t recv_datagrams_ = 0;
    uint32_t lost_count_ = 0;
    uint32_t last_period_bytes_ = 0;
    uint64_t tick_count_ = 0;
};

} // namespace nm_tarn_api
