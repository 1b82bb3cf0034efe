#pragma once
// Token bucket refilled once per time slice. The sending thread only.

#include <cstdint>

namespace nm_tarn_api {

class flow_controller {
public:
    // slices are capped at 1,000,000 and at pps; 0 becomes 1. The bucket starts full.
    flow_controller(uint32_t pps, uint32_t slices);

    // Refills to capacity when a whole slice has passed since the last refill;
    // returns the tokens left.
    uint32_t get_token(uint64_t now_us);
    // Takes n tokens, never going below 0.
    void consume(uint32_t n);

    uint32_t get_capacity() const { return capacity_; }
    uint64_t get_slice_us() const { return slice_us_; }
    uint32_t get_slices() const { return slices_; }

private:
    uint32_t slices_;
    uint64_t slice_us_;
    uint32_t capacity_;
    uint32_t tokens_;
    uint64_t last_refill_us_ = 0;
};

} // namespace nm_tarn_api
