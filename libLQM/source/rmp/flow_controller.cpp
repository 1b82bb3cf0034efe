#include "rmp/flow_controller.h"

#include <algorithm>

namespace nm_tarn_api {

namespace {
uint32_t capped_slices(uint32_t pps, uint32_t slices) {
    slices = std::min<uint32_t>(slices, 1000000u);
    slices = std::min(slices, pps);
    return slices == 0 ? 1u : slices;
}
} // namespace

flow_controller::flow_controller(uint32_t pps, uint32_t slices)
    : slices_(capped_slices(pps, slices)),
      slice_us_(1000000u / slices_),
      capacity_(pps / slices_),
      tokens_(capacity_) {}

uint32_t flow_controller::get_token(uint64_t now_us) {
    // A clock that steps back counts as no time passed.
    if (now_us >= last_refill_us_ && now_us - last_refill_us_ >= slice_us_) {
        tokens_ = capacity_;
        last_refill_us_ = now_us;
    }
    return tokens_;
}

void flow_controller::consume(uint32_t n) { tokens_ = n >= tokens_ ? 0 : tokens_ - n; }

} // namespace nm_tarn_api
