#pragma once
// Token bucket refilled once per time slice; a token is one message. Unused
// tokens do not carry over. The congestion steps move the capacity between a
// quarter of the maximum and the maximum. Tokens: the sending thread only; the
// capacity steps: any one other thread (the repair timer).

#include <atomic>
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

    // Any thread (the repair timer): the token count follows from the next slice on.
    void decrease_capacity();
    void increase_capacity();
    // A new full speed with the slice count kept; the tokens of this slice stay.
    void set_max_capacity(uint32_t pps);

    uint32_t get_capacity() const { return capacity_.load(std::memory_order_relaxed); }
    uint32_t get_max_capacity() const { return max_capacity_.load(std::memory_order_relaxed); }
    uint64_t get_slice_us() const { return slice_us_; }
    uint32_t get_slices() const { return slice_count_; }

private:
    // Both change on the repair timer's thread while the sender reads them; a
    // stale value lasts one slice, so relaxed is enough.
    std::atomic<uint32_t> max_capacity_;
    std::atomic<uint32_t> capacity_;
    uint32_t tokens_;
    uint32_t slice_count_;
    uint64_t slice_us_;
    uint64_t slice_start_ = 0;
};

} // namespace nm_tarn_api
