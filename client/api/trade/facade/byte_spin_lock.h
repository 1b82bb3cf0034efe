#pragma once
// A one-byte spin lock for short critical sections that never wait on I/O or call out.
// Taken by exchanging 1 in until 0 comes back; released by a release store of 0, which is all the
// next taker's acquire needs to see the section's writes, and on x86-64 a plain store with no
// fence. On Linux it never yields; on Windows a waiter yields between tries, since a spinning
// thread there can starve the holder off its core.

#include <atomic>
#include <cstdint>
#if defined(_WIN32)
#include <thread>
#endif

namespace q5ftdcapi {

class byte_spin_lock {
public:
    void lock() noexcept {
        while (flag_.exchange(1, std::memory_order_acquire) != 0) {
#if defined(_WIN32)
            std::this_thread::yield();
#endif
            // Spin on a plain load so waiters do not keep the line in exclusive state.
            while (flag_.load(std::memory_order_relaxed) != 0) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
        }
    }
    void unlock() noexcept { flag_.store(0, std::memory_order_release); }

private:
    std::atomic<std::uint8_t> flag_{0};
};

} // namespace q5ftdcapi
