#pragma once
// System-call helpers of the pool store: EINTR retried, little-endian head words.

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace nm_tarn_api {
namespace store_sys {

template <class F>
auto retry(F f) -> decltype(f()) {
    decltype(f()) r;
    do {
        r = f();
    } while (r == -1 && errno == EINTR);
    return r;
}

inline void put_le64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

inline uint64_t get_le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

} // namespace store_sys
} // namespace nm_tarn_api
