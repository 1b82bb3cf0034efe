/*
 * Feeds known samples to the latency statistics and compares the printed summary, percentiles, CSV
 * file and counts with values worked out by hand. Where exact figures matter the samples go in
 * through record(), so the clock plays no part; start() and end() are used only for the stamp
 * rules and the two-thread run. Printing a summary also closes the period, so a check on the
 * samples or on count() has to come before it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "etm_static.h"
#include "probe_test_util.h"

namespace {

using small = q5_utils::etm_static_n<8>;
using big = q5_utils::etm_static_n<1000000>;

// Has to match the format in period::summary byte for byte; the 99th percentile comes before the
// 90th, in the arguments as in the text.
std::string line(const char* name, int cnt, unsigned long max, unsigned long min, unsigned long avg, unsigned long p99,
                 unsigned long p90) {
    char b[512];
    std::snprintf(b, sizeof b, "%s \t-- cnt:%d\tmax:%lu\tmin:%lu\tavg:%lu\t99ile:%lu\t90ile:%lu\n", name, cnt, max, min,
                  avg, p99, p90);
    return b;
}

template <class E>
std::string summary(E& e) {
    // The capture must be in place before result() prints, and the call empties e as a side
    // effect.
    probe_test::fd_capture out(1);
    e.result();
    return out.text();
}

TEST(EtmStatic, SummaryTable) {
    struct row {
        const char* what;
        std::vector<std::uint64_t> samples;
        std::string expect;
    };
    const std::vector<std::uint64_t> nine_more = {9, 1, 8, 2, 7, 3, 6, 4};
    // In the last row the table of 8 is full before 100 and 200 arrive, so they change no figure:
    // the sum is 40, the average 5, and both percentiles take index 8 * 90 / 100 - 1 = 6, the 8 in
    // sorted order.
    const row rows[] = {
        {"empty", {}, line("s", 0, 0, 0, 0, 0, 0)},
        {"one", {1500}, line("s", 1, 1500, 1500, 1500, 1500, 1500)},
        {"two: the smaller", {40, 10}, line("s", 2, 40, 10, 25, 10, 10)},
        {"three: index 1", {30, 10, 20}, line("s", 3, 30, 10, 20, 20, 20)},
        {"0 ns stays the minimum", {0, 50, 20}, line("s", 3, 50, 0, 23, 20, 20)},
        {"full table ignores more", {9, 1, 8, 2, 7, 3, 6, 4, 100, 200}, line("s", 8, 9, 1, 5, 8, 8)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        small e("s");
        for (auto v : r.samples) {
            e.record(v);
        }
        EXPECT_EQ(summary(e), r.expect);
        // A reset period is empty again, though the table keeps old samples.
        EXPECT_EQ(summary(e), line("s", 0, 0, 0, 0, 0, 0));
    }
}

TEST(EtmStatic, PercentileIndices) {
    struct row {
        int n;
        std::uint8_t pct;
        std::uint64_t expect; // samples are 1..n, so the value is index + 1
    };
    // The index is n * pct / 100 - 1 in whole numbers: 10 samples at 99 give 9 - 1 = 8, the same
    // as at 90. Three samples at 10 give -1, raised to 0, and a percentile of 200 is capped to
    // 100.
    const row rows[] = {{10, 90, 9}, {10, 99, 9}, {100, 90, 90},         {100, 99, 99},
                        {3, 10, 1},  {3, 200, 3}, {1000000, 90, 900000}, {1000000, 99, 990000}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.n) + " @" + std::to_string(r.pct));
        // On the heap because the table lies inside the object: a million 8-byte samples are about
        // 8 MB.
        auto e = std::make_unique<big>("p");
        // Fed in descending order, so the expected values come out only if the samples are sorted
        // first.
        for (int i = r.n; i >= 1; --i) {
            e->record(static_cast<std::uint64_t>(i));
        }
        EXPECT_EQ(e->get_ile_time(r.pct), r.expect);
    }
}

TEST(EtmStatic, RandomizedOrderingHolds) {
    std::mt19937_64 rng(12345);
    for (int round = 0; round < 50; ++round) {
        small e("r");
        // Gives 0 to 11 samples for a table of 8, so empty, partly filled and overfull periods all
        // can occur.
        const int n = static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i) {
            e.record(rng() % 3 == 0 ? 0 : rng() % 100000);
        }
        const std::string s = summary(e);
        unsigned long mx = 0, mn = 0, avg = 0, p99 = 0, p90 = 0;
        int cnt = -1;
        ASSERT_EQ(std::sscanf(s.c_str(), "r \t-- cnt:%d\tmax:%lu\tmin:%lu\tavg:%lu\t99ile:%lu\t90ile:%lu", &cnt, &mx,
                              &mn, &avg, &p99, &p90),
                  6);
        EXPECT_EQ(cnt, std::min(n, 8));
        EXPECT_LE(mn, p90);
        EXPECT_LE(p90, p99);
        EXPECT_LE(p99, mx);
        EXPECT_LE(mn, avg);
        EXPECT_LE(avg, mx);
    }
}

TEST(EtmStatic, ClockEdges) {
    EXPECT_EQ(q5_utils::elapsed_ns(1000, 900), 0u); // stepped back
    EXPECT_EQ(q5_utils::elapsed_ns(1000, 1500), 500u);
    EXPECT_EQ(q5_utils::elapsed_ns(999999999, 1000000001), 2u);
    // An end() with no start() in its period records nothing.
    small e("c");
    e.end();
    EXPECT_EQ(e.count(), 0);
    e.start();
    // end() does not use up the stamp, so two calls after one start() record two samples.
    e.end();
    e.end();
    EXPECT_EQ(e.count(), 2);
    EXPECT_LT(e.get_avg_time(), 60ull * 1000000000ull);
    // Closing the period also clears the stamp, which is why the next end() records nothing.
    summary(e);
    e.end();
    EXPECT_EQ(e.count(), 0);
}

TEST(EtmStatic, PersistWritesCsv) {
    probe_test::scratch s;
    small e("pc");
    e.record(5);
    e.record(7);
    {
        probe_test::fd_capture out(1);
        e.persist_result();
        EXPECT_EQ(out.text(), line("pc", 2, 7, 5, 6, 5, 5));
    }
    EXPECT_EQ(s.bin_file("result_pc.csv"), "5,7,\n" + line("pc", 2, 7, 5, 6, 5, 5));
}

TEST(EtmStatic, AutoResultOnFullTable) {
    probe_test::scratch s;
    q5_utils::etm_static_n<2> e("au");
    e.set_auto_result(true);
    probe_test::fd_capture out(1);
    e.record(1);
    // The second sample fills the table, so record() itself prints and resets; the scratch
    // directory takes the CSV file this also writes.
    e.record(3);
    EXPECT_EQ(out.text(), line("au", 2, 3, 1, 2, 1, 1));
    EXPECT_EQ(e.count(), 0);
}

TEST(EtmStatic, StartEndAcrossThreads) {
    auto e = std::make_unique<big>("t");
    std::atomic<bool> stop{false};
    std::thread ender([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            e->end();
        }
    });
    int periods = 0;
    for (int i = 0; i < 2000; ++i) {
        e->start();
        // True for i = 0, 200, up to 1800, hence the ten periods expected below.
        if (i % 200 == 0) {
            probe_test::fd_capture out(1);
            e->result();
            ++periods;
        }
    }
    stop.store(true);
    ender.join();
    EXPECT_EQ(periods, 10);
    EXPECT_LE(e->count(), 1000000);
}

} // namespace
