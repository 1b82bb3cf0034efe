/*
 * Each tick is counted; once a period has elapsed, the byte total is saved and the counters
 * restart.
 */
#include "rmp/simple_congestion_ctrl_recver.h"

namespace nm_tarn_api {

void simple_congestion_ctrl_recver::tick(uint64_t now_us) {
    ++tick_count_;
    if (now_us - period_start_ < k_period_us) {
        return;
    }
    last_period_bytes_ = recv_bytes_;
    recv_bytes_ = 0;
    recv_datagrams_ = 0;
    lost_count_ = 0;
    period_start_ = now_us;
}

} // namespace nm_tarn_api
