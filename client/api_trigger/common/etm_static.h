#pragma once
// Latency statistics of one measured leg: start() before a request, end() where
// the leg closes (often another thread), result() prints one summary line and
// starts a new period. Up to N samples are kept per period, in the object.
// An end() with no start() in its period records nothing: measured from an
// earlier stamp, or from none, it would not time its own request.
// start() publishes its stamp with release; end() and result() share a spin
// guard, so end() stays one clock read, a few additions and a store, with no
// allocation and no output.

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Common_Test.h"

namespace q5_utils {

inline std::uint64_t realtime_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Elapsed ns from start to now; a clock that stepped back gives 0.
inline std::uint64_t elapsed_ns(std::uint64_t start, std::uint64_t now) { return now > start ? now - start : 0; }

template <std::size_t N>
class etm_static_n {
public:
    static constexpr std::size_t k_table_size = N;

    explicit etm_static_n(std::string name) : m_name(std::move(name)) {}
    etm_static_n(const etm_static_n&) = delete;
    etm_static_n& operator=(const etm_static_n&) = delete;

    void start() { m_start_ns.store(realtime_ns(), std::memory_order_release); }
    void end() {
        const std::uint64_t now = realtime_ns();
        const std::uint64_t start = m_start_ns.load(std::memory_order_acquire);
        if (start != k_unstamped) {
            record(elapsed_ns(start, now));
        }
    }

    // Records one sample as end() would; the seam the tests feed.
    void record(std::uint64_t ns) {
        guard g(m_lock);
        if (m_count >= static_cast<int>(N)) {
            return;
        }
        m_sum_time += ns;
        if (ns > m_max_time) {
            m_max_time = ns;
        }
        // "No sample yet" is the count, so a 0-ns sample stays the minimum.
        if (m_count == 0 || ns < m_min_time) {
            m_min_time = ns;
        }
        m_detail[m_count] = ns;
        ++m_count;
        const bool full_and_auto = m_count == static_cast<int>(N) && m_auto_result;
        g.release();
        if (full_and_auto) {
            persist_result();
        }
    }

    std::uint64_t get_avg_time() {
        guard g(m_lock);
        return m_count == 0 ? 0 : m_sum_time / static_cast<std::uint64_t>(m_count);
    }

    std::uint64_t get_ile_time(std::uint8_t n) {
        std::vector<std::uint64_t> copy;
        {
            guard g(m_lock);
            copy.assign(m_detail, m_detail + m_count);
        }
        return ile_of(copy, n);
    }

    void result() {
        const std::string line = take_period().summary(m_name);
        probe_common::console_write(line.data(), line.size(), true);
    }

    void persist_result() {
        period p = take_period();
        const std::string line = p.summary(m_name);
        const std::string path = "./result_" + m_name + ".csv";
        if (std::FILE* f = std::fopen(path.c_str(), "a")) {
            for (const std::uint64_t s : p.arrival) {
                std::fprintf(f, "%lu,", static_cast<unsigned long>(s));
            }
            std::fputc('\n', f);
            std::fputs(line.c_str(), f);
            std::fclose(f);
        }
        probe_common::console_write(line.data(), line.size(), true);
    }

    void set_auto_result(bool on) {
        guard g(m_lock);
        m_auto_result = on;
    }

    int count() {
        guard g(m_lock);
        return m_count;
    }
    const std::string& name() const { return m_name; }

private:
    class guard {
    public:
        explicit guard(std::atomic<bool>& l) : l_(&l) {
            while (l_->exchange(true, std::memory_order_acquire)) {
                while (l_->load(std::memory_order_relaxed)) {
                }
            }
        }
        void release() {
            if (l_ != nullptr) {
                l_->store(false, std::memory_order_release);
                l_ = nullptr;
            }
        }
        ~guard() { release(); }

    private:
        std::atomic<bool>* l_;
    };

    static std::uint64_t ile_of(std::vector<std::uint64_t>& s, std::uint8_t n) {
        if (n > 100) {
            n = 100;
        }
        if (s.empty()) {
            return 0;
        }
        long idx = 0;
        if (s.size() >= 3) {
            idx = static_cast<long>(s.size()) * n / 100 - 1;
        }
        if (idx < 0) {
            idx = 0;
        }
        std::sort(s.begin(), s.end());
        return s[static_cast<std::size_t>(idx)];
    }

    // One period's figures, taken under the guard and summed up outside it, so a
    // long sort never holds up end() on another thread.
    struct period {
        int count = 0;
        std::uint64_t sum = 0, max = 0, min = 0;
        std::vector<std::uint64_t> arrival;
        std::string summary(const std::string& name) const {
            std::vector<std::uint64_t> s = arrival;
            const std::uint64_t avg = count == 0 ? 0 : sum / static_cast<std::uint64_t>(count);
            const std::uint64_t p90 = ile_of(s, 90);
            const std::uint64_t p99 = ile_of(s, 99);
            char buf[4096];
            std::snprintf(buf, sizeof buf, "%s \t-- cnt:%d\tmax:%lu\tmin:%lu\tavg:%lu\t99ile:%lu\t90ile:%lu\n",
                          name.c_str(), count, static_cast<unsigned long>(max), static_cast<unsigned long>(min),
                          static_cast<unsigned long>(avg), static_cast<unsigned long>(p99),
                          static_cast<unsigned long>(p90));
            return buf;
        }
    };

    period take_period() {
        period p;
        m_start_ns.store(k_unstamped, std::memory_order_relaxed);
        guard g(m_lock);
        p.count = m_count;
        p.sum = m_sum_time;
        p.max = m_max_time;
        p.min = m_min_time;
        p.arrival.assign(m_detail, m_detail + m_count);
        reset_locked();
        return p;
    }

    // The table is not cleared: the next period overwrites it from the start.
    void reset_locked() {
        m_count = 0;
        m_sum_time = 0;
        m_max_time = 0;
        m_min_time = 0;
    }

    static constexpr std::uint64_t k_unstamped = 0;
    std::atomic<std::uint64_t> m_start_ns{k_unstamped};
    std::atomic<bool> m_lock{false};
    int m_count = 0;
    std::uint64_t m_sum_time = 0;
    std::uint64_t m_max_time = 0;
    std::uint64_t m_min_time = 0;
    std::uint64_t m_detail[N] = {};
    std::string m_name;
    bool m_auto_result = false;
};

} // namespace q5_utils
