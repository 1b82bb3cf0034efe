/*
 * Hands the node a fresh microsecond clock before its timer work, which runs once per callback
 * however many expirations it reports.
 */
#include "rmp/rmp_timer.h"

#include "event_engine/events_engine.h"
#include "rmp/rmp_node.h"

namespace nm_tarn_api {
namespace rmp_detail {

uint64_t timer::monotonic_us() { return events_engine::steady_ns() / 1000u; }

void timer::handle_timeout(uint64_t expirations) {
    if (node_ == nullptr) {
        return;
    }
    expirations_ += expirations;
    node_->set_clock_us(monotonic_us());
    node_->on_timer();
}

} // namespace rmp_detail
} // namespace nm_tarn_api
