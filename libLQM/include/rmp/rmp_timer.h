#pragma once
// The node's periodic timer: each tick refreshes the node clock from the
// monotonic clock, then runs the node's timer pass.

#include <cstdint>

#include "event_engine/timer_event.h"

namespace nm_tarn_api {

class rmp_node;

namespace rmp_detail {

class timer : public timer_event {
public:
    explicit timer(rmp_node* node) : node_(node) {}

    // The node clock's source.
    static uint64_t monotonic_us();

    void handle_timeout(uint64_t expirations) override;
    // Teardown: ticks that still arrive find no node.
    void detach() { node_ = nullptr; }
    // Expirations reported so far, missed ticks included.
    uint64_t get_expirations() const { return expirations_; }

private:
    rmp_node* node_;
    uint64_t expirations_ = 0;
};

} // namespace rmp_detail
} // namespace nm_tarn_api
