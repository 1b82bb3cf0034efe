#pragma once
// Process-wide instances made on first use. inst(): any thread; the first use
// is serialised.
#include <atomic>
#include <mutex>

namespace nm_tarn_api {

// Process-wide instance created on first use and never destroyed, so that
// logging from static destructors and late threads stays valid.
template <typename T, int N = 0>
class singleton {
public:
    static T* inst() {
        T* p = instance_.load(std::memory_order_acquire);
        if (__builtin_expect(p != nullptr, 1)) {
            return p;
        }
        return create();
    }

private:
    // Out of line: every caller's fast path stays a load and a test.
    __attribute__((noinline, cold)) static T* create() {
        static std::mutex mtx;
        std::lock_guard<std::mutex> lk(mtx);
        T* p = instance_.load(std::memory_order_relaxed);
        if (p == nullptr) {
            p = new T();
            instance_.store(p, std::memory_order_release);
        }
        return p;
    }

    static inline std::atomic<T*> instance_{nullptr};
};

} // namespace nm_tarn_api
