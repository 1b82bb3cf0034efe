#include "rmp/simple_congestion_ctrl_sender.h"

#include "log/smart_log.h"
#include "rmp/rmp_configure.h"

namespace nm_tarn_api {

uint32_t simple_congestion_ctrl_sender::get_max_msg_number() const { return cfg_.max_msg_number_; }

uint32_t simple_congestion_ctrl_sender::get_max_msg_length() const { return cfg_.max_msg_len_; }

void simple_congestion_ctrl_sender::tick(uint64_t now_us) {
    if (now_us - period_start_ < k_period_us) {
        return;
    }
    // Counted per 10 ms: a late tick (a coarse system timer) closes a longer period.
    const uint64_t elapsed = now_us - period_start_;
    const uint32_t d = static_cast<uint32_t>(uint64_t{sent_datagrams_} * k_period_us / elapsed);
    // Follow a rise at once, a fall by halving the gap.
    avg_datagrams_ = d > avg_datagrams_ ? d : static_cast<uint32_t>((uint64_t{d} + avg_datagrams_) >> 1);
    update_min_msg_number(avg_datagrams_);
    sent_bytes_ = 0;
    sent_datagrams_ = 0;
    recv_nak_count_ = 0;
    period_start_ = now_us;
}

void simple_congestion_ctrl_sender::update_min_msg_number(uint32_t datagrams) {
    const uint32_t rate = datagrams * 100u; // per second, for 10 ms periods
    for (const auto& row : cfg_.rate_table_) {
        if (row.first <= rate) {
            if (row.second != min_msg_number_) {
                min_msg_number_ = row.second;
                SMART_LOG(LOG_LEVEL_DEBUG, 0, "pps=%u, min pkg cnt=%u\n", rate, min_msg_number_);
            }
            return;
        }
    }
}

} // namespace nm_tarn_api
