// A writer keeps changing a two-word record; readers on other cores must
// never see one word of one store with the other word of another.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "data_struct/seqlock.h"
#include "ring_test_util.h"

using namespace nm_tarn_api;

namespace {

struct pair_rec {
    uint64_t a_;
    uint64_t b_; // always ~a_
};

TEST(Seqlock, LoadReturnsStoredRecord) {
    Seqlock<rb_sync_data> s;
    rb_sync_data g;
    s.load(g);
    EXPECT_EQ(4095u, g.mask_);
    EXPECT_EQ(nullptr, g.start_);
    iovec v[2];
    s.store(rb_sync_data{8191, v});
    s.load(g);
    EXPECT_EQ(8191u, g.mask_);
    EXPECT_EQ(v, g.start_);
    EXPECT_EQ(2u, s.get_seq());
}

TEST(SeqlockThreaded, NoTornPairs) {
    constexpr uint64_t k_stores = ring_test::k_tsan ? 50000 : 5000000;
    Seqlock<pair_rec> lock(pair_rec{0, ~0ULL});
    std::atomic<bool> done{false};
    std::atomic<uint64_t> torn{0};
    std::atomic<uint64_t> loads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&, t] {
            ring_test::pin_to(static_cast<size_t>(t + 1));
            uint64_t last = 0;
            uint64_t n = 0;
            while (!done.load(std::memory_order_acquire)) {
                pair_rec r;
                lock.load(r);
                // Torn, or older than a record this reader has seen already.
                if (r.b_ != ~r.a_ || r.a_ < last) {
                    torn.fetch_add(1, std::memory_order_relaxed);
                }
                last = r.a_;
                ++n;
            }
            loads.fetch_add(n, std::memory_order_relaxed);
        });
    }
    ring_test::pin_to(0);
    const auto until = ring_test::deadline(60);
    for (uint64_t i = 1; i <= k_stores && ring_test::clock::now() < until; ++i) {
        lock.store(pair_rec{i, ~i});
    }
    done.store(true, std::memory_order_release);
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(0u, torn.load());
    EXPECT_GT(loads.load(), 0u);
}

} // namespace
