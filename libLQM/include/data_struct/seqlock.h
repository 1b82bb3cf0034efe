#pragma once
// Sequence lock for a small record with one writer and lock-free readers.
// The record travels as 64-bit atomic words: the writer stores them with release
// after making the sequence odd, so a reader that sees any new word also sees
// the odd sequence on its recheck and retries. No fences are needed and the
// reads are not data races.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/sys_posix.h"

namespace nm_tarn_api {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

template <class T>
class Seqlock {
    static_assert(std::is_trivially_copyable<T>::value, "Seqlock holds plain records");
    static constexpr size_t k_words = (sizeof(T) + 7) / 8;

public:
    Seqlock() { reset(T{}); }
    explicit Seqlock(const T& init) { reset(init); }

    // One writer only.
    void store(const T& data) {
        uint64_t w[k_words] = {};
        std::memcpy(w, &data, sizeof(T));
        const uint64_t s = seq_.load(std::memory_order_relaxed);
        seq_.store(s + 1, std::memory_order_relaxed);
        for (size_t i = 0; i < k_words; ++i) {
            words_[i].store(w[i], std::memory_order_release);
        }
        seq_.store(s + 2, std::memory_order_release);
    }

    // A consistent copy, never a mix of two stores.
    void load(T& out) const {
        uint64_t w[k_words];
        for (;;) {
            const uint64_t s1 = seq_.load(std::memory_order_acquire);
            if (s1 & 1) {
                cpu_relax();
                continue;
            }
            for (size_t i = 0; i < k_words; ++i) {
                w[i] = words_[i].load(std::memory_order_acquire);
            }
            if (seq_.load(std::memory_order_relaxed) == s1) {
                break;
            }
        }
        std::memcpy(&out, w, sizeof(T));
    }

    // Sets data and sequence 0; only while no reader can look.
    void reset(const T& data) {
        uint64_t w[k_words] = {};
        std::memcpy(w, &data, sizeof(T));
        for (size_t i = 0; i < k_words; ++i) {
            words_[i].store(w[i], std::memory_order_relaxed);
        }
        seq_.store(0, std::memory_order_release);
    }

    uint64_t get_seq() const { return seq_.load(std::memory_order_acquire); }

private:
    std::atomic<uint64_t> words_[k_words];
    std::atomic<uint64_t> seq_{0};
};

// The geometry a growing ring publishes to its readers.
struct rb_sync_data {
    uint64_t mask_ = 4095;
    iovec* start_ = nullptr;
};

} // namespace nm_tarn_api
