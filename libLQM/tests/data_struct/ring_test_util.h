#pragma once
// Helpers of the ring tests: core choice, pinning, bounded waits.

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "allowed_cores.h"
#include "common/sys_posix.h"
#include "data_struct/itc_wakeup.h"
#include "data_struct/seqlock.h"

namespace ring_test {

#if defined(__SANITIZE_THREAD__)
constexpr bool k_tsan = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool k_tsan = true;
#else
constexpr bool k_tsan = false;
#endif
#else
constexpr bool k_tsan = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
constexpr bool k_asan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool k_asan = true;
#else
constexpr bool k_asan = false;
#endif
#else
constexpr bool k_asan = false;
#endif

using korva_test::allowed_cores;

// Pins the calling thread to the k-th allowed core (wrapping); no-op when none.
inline void pin_to(size_t k) {
    const auto cores = allowed_cores();
    if (cores.empty()) {
        return;
    }
#ifdef _WIN32
    SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << cores[k % cores.size()]);
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cores[k % cores.size()], &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
#endif
}

// Spin a little, then sleep: the test machines are shared. A thread that only
// yields never sleeps, so beside a busy process on its core it runs at that
// process's slice ends only, milliseconds apart; a sleeper is run as soon as it
// wakes. reset() after each step of progress starts the spin anew.
struct backoff {
    unsigned n_ = 0;
    void operator()() {
        if (++n_ < 64) {
            nm_tarn_api::cpu_relax();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    void reset() { n_ = 0; }
};

using clock = std::chrono::steady_clock;
inline clock::time_point deadline(int seconds) { return clock::now() + std::chrono::seconds(seconds); }

// A wake-up event that only counts its signals: the rings need nothing more.
class counting_wakeup : public nm_tarn_api::itc_wakeup {
public:
    int64_t notify(uint64_t n) override {
        count_.fetch_add(n, std::memory_order_relaxed);
        return 8;
    }
    int get_fd() const override { return -1; }
    nm_tarn_api::error_code_t close() override { return nm_tarn_api::E_OK; }
    void sync_unload() override {}
    uint64_t take() { return count_.exchange(0, std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> count_{0};
};

inline std::shared_ptr<counting_wakeup> make_event() { return std::make_shared<counting_wakeup>(); }

// Signals counted since the last call (0 when none).
inline uint64_t take_signals(const std::shared_ptr<counting_wakeup>& e) { return e->take(); }

// Payload of the threaded tests: an index and a checksum of it.
struct stamp {
    uint64_t idx_;
    uint64_t sum_;
};
inline uint64_t checksum(uint64_t i) { return (i * 0x9E3779B97F4A7C15ULL) ^ 0xD1B54A32D192ED03ULL; }
// Lengths of 16, 24 and 32 bytes in turn: a ring slot sees its length change on
// most laps and stay on some, and the reader must see each block's own.
inline uint64_t stamp_len(uint64_t i) { return sizeof(stamp) + (i % 3) * 8; }

inline void put_stamp(iovec* v, uint64_t i) {
    auto* s = static_cast<stamp*>(v->iov_base);
    s->idx_ = i;
    s->sum_ = checksum(i);
    v->iov_len = stamp_len(i);
}

// Checks a run of cnt stamps that should start at next; returns the faults and
// advances next past the run.
inline uint64_t check_stamps(const iovec* v, uint64_t cnt, uint64_t& next) {
    uint64_t bad = 0;
    for (uint64_t i = 0; i < cnt; ++i, ++next) {
        const auto* s = static_cast<const stamp*>(v[i].iov_base);
        if (v[i].iov_len != stamp_len(next) || s->idx_ != next || s->sum_ != checksum(next)) {
            ++bad;
        }
    }
    return bad;
}

// Publishes up to n blocks through any ring or manager, each holding its
// absolute index; returns how many went in.
template <class Ring>
uint64_t publish_indices(Ring& r, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        iovec* v = r.writer_get_one_blk();
        if (v == nullptr) {
            return i;
        }
        const uint64_t idx = r.writer_get_idx();
        std::memcpy(v->iov_base, &idx, sizeof(idx));
        v->iov_len = sizeof(idx);
        r.writer_blk_bytes_done(1, false);
    }
    return n;
}

// The index stored in a block by publish_indices.
inline uint64_t index_in(const iovec* v) {
    uint64_t got = ~0ULL;
    if (v != nullptr) {
        std::memcpy(&got, v->iov_base, sizeof(got));
    }
    return got;
}

} // namespace ring_test
