#pragma once
// The native layers' one-byte request lock: held by a request writer from its
// slot to its post, and taken briefly by the engine thread before a reopen.
// Taken by an atomic exchange in a spin loop; released by a store of 0 and a
// full fence, so the engine thread's next exchange sees every byte written.

#include <atomic>
#include <cstdint>

namespace q5_api {

inline void request_spin_lock(std::atomic<std::uint8_t>& l) noexcept {
    while (l.exchange(1, std::memory_order_acquire) != 0) {
    }
}

inline void request_spin_unlock(std::atomic<std::uint8_t>& l) noexcept {
#if defined(__SANITIZE_THREAD__)
    l.exchange(0, std::memory_order_seq_cst); // the sanitizer does not model fences
#else
    l.store(0, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

} // namespace q5_api
