#pragma once
// The native layers' request lock: held by a request writer from its slot to
// its post, and taken briefly by the engine thread before a reopen.
// Taken by an atomic exchange in a spin loop. Released by a release store of 0,
// which is all the next taker's acquire needs to see every byte the holder wrote
// (on x86-64 a plain mov, as in byte_spin_lock.h). The full fence after it (a
// locked instruction on x86-64) only keeps the releaser's later loads behind
// that store; every taker reads the word by a read-modify-write (the exchange,
// or the OR on Windows), so the lock does not need it: it costs one locked
// instruction per release.
// On Windows the word is 32 bits, set with an atomic OR, and a waiter yields
// between tries: a spinning thread there can starve the holder off its core.

#include <atomic>
#include <cstdint>
#if defined(_WIN32)
#include <thread>
#endif

namespace q5_api {

#if defined(_WIN32)
using request_lock_word = std::atomic<std::uint32_t>;
#else
using request_lock_word = std::atomic<std::uint8_t>;
#endif

inline void request_spin_lock(request_lock_word& l) noexcept {
#if defined(_WIN32)
    while (l.fetch_or(1, std::memory_order_acquire) != 0) {
        std::this_thread::yield();
    }
#else
    while (l.exchange(1, std::memory_order_acquire) != 0) {
    }
#endif
}

inline void request_spin_unlock(request_lock_word& l) noexcept {
#if defined(__SANITIZE_THREAD__)
    l.exchange(0, std::memory_order_seq_cst); // the sanitizer does not model fences
#else
    l.store(0, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

} // namespace q5_api
