/*
 * Limits sending with a token budget that is refilled once per time slice. A sender asks get_token
 * what is left and reports its use through consume. Capacity moves between a quarter of the
 * maximum and the maximum, and a change takes effect at the next refill.
 */
#include "rmp/flow_controller.h"

#include <algorithm>

#include "log/smart_log.h"

namespace nm_tarn_api {

namespace {
// At least one slice avoids a division by zero; at most pps slices leaves each a token. 1000 pps
// with 5000 slices becomes 1000 slices of one token.
uint32_t capped_slices(uint32_t pps, uint32_t slices) {
    slices = std::min<uint32_t>(slices, 1000000u);
    slices = std::min(slices, pps);
    return slices == 0 ? 1u : slices;
}
} // namespace

flow_controller::flow_controller(uint32_t pps, uint32_t slices)
    : max_capacity_(pps / capped_slices(pps, slices)),
      capacity_(max_capacity_.load(std::memory_order_relaxed)),
      tokens_(max_capacity_.load(std::memory_order_relaxed)),
      slice_count_(capped_slices(pps, slices)),
      slice_us_(1000000u / slice_count_) {
    const uint32_t max = get_max_capacity();
    SMART_LOG(LOG_LEVEL_INFO, 0, "max_capacity=%u,timeslice_gap=%juus\n", max, static_cast<uintmax_t>(slice_us_));
    if (max == 0) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "max_capacity_=0 no send at all,pps=%u,cnt=%u\n", pps, slice_count_);
    }
}

uint32_t flow_controller::get_token(uint64_t now_us) {
    // A clock that steps back counts as no time passed.
    if (now_us >= slice_start_ && now_us - slice_start_ >= slice_us_) {
        // The refill replaces the balance, so unused tokens do not build up into a burst.
        tokens_ = get_capacity();
        slice_start_ = now_us;
    }
    return tokens_;
}

void flow_controller::consume(uint32_t n) { tokens_ = n >= tokens_ ? 0 : tokens_ - n; }

void flow_controller::decrease_capacity() {
    const uint32_t floor = get_max_capacity() >> 2;
    // With a maximum of 100, a capacity of 40 drops to 25, not 20.
    capacity_.store(std::max(get_capacity() >> 1, floor), std::memory_order_relaxed);
}

void flow_controller::increase_capacity() {
    const uint32_t max = get_max_capacity();
    const uint32_t cap = get_capacity();
    if (cap >= max) {
        return;
    }
    // The minimum step of 1 lets capacities below 10 grow. At 95 of 100 the step is 9, which is
    // cut to reach 100.
    const uint32_t step = std::max(cap / 10, 1u);
    capacity_.store(step > max - cap ? max : cap + step, std::memory_order_relaxed);
}

void flow_controller::set_max_capacity(uint32_t pps) {
    if (get_max_capacity() != 0 && pps == 0) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "pps=0 no send at all,pps=%u,cnt=%u\n", 0u, slice_count_);
    }
    // The slice count stays as constructed, so a pps below it yields zero capacity.
    max_capacity_.store(pps / slice_count_, std::memory_order_relaxed);
    capacity_.store(pps / slice_count_, std::memory_order_relaxed);
}

} // namespace nm_tarn_api
