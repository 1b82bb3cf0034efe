#pragma once
// What the pieces of rmp_rx_topic share.

#include <cstdint>

#include "common/sys_posix.h"

namespace nm_tarn_api {
namespace rmp_rx_topic_detail {

constexpr uint64_t k_second_us = 1000000;

inline bool same_addr(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Once a second at most: true when the line may be written now.
inline bool once_a_second(uint64_t now, uint64_t& last, bool& ever) {
    if (ever && now < last + k_second_us) {
        return false;
    }
    ever = true;
    last = now;
    return true;
}

} // namespace rmp_rx_topic_detail
} // namespace nm_tarn_api
