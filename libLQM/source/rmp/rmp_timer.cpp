#include "rmp/rmp_timer.h"

#include <time.h>

#include "rmp/rmp_node.h"

namespace nm_tarn_api {
namespace rmp_detail {

uint64_t timer::monotonic_us() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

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
