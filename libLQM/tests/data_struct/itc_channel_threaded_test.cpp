// One writer and one reader on different cores: every block arrives once, in order.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "data_struct/itc_channel.h"
#include "ring_test_util.h"

using namespace nm_tarn_api;

namespace {

// ASan's run on two shared cores missed the deadline at the full count.
constexpr uint64_t k_blocks = ring_test::k_tsan ? 200000 : ring_test::k_asan ? 2000000 : 10000000;

// The ring has only 1024 slots, so even the smallest count, 200000, wraps it about 195 times.
TEST(ItcChannelThreaded, TenMillionBlocksInOrder) {
    itc_channel ring;
    ASSERT_EQ(E_OK, ring.writer_open(1024, 64, false, 64));
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> seen{0};
    std::atomic<uint64_t> bad{0};
    const auto until = ring_test::deadline(100);

    std::thread reader([&] {
        ring_test::pin_to(1);
        ring_test::backoff wait;
        uint64_t next = 0;
        while (next < k_blocks && !stop.load(std::memory_order_relaxed)) {
            uint64_t cnt = 0;
            iovec* v = ring.reader_get_data(cnt);
            if (v == nullptr) {
                wait();
                continue;
            }
            wait.reset();
            // Check before handing back: after reader_blk_done the writer may overwrite these
            // blocks. next goes to check_stamps, and nothing else in this loop moves it.
            bad.fetch_add(ring_test::check_stamps(v, cnt, next), std::memory_order_relaxed);
            ring.reader_blk_done(static_cast<uint32_t>(cnt));
        }
        seen.store(next, std::memory_order_relaxed);
    });

    ring_test::pin_to(0);
    ring_test::backoff wait;
    for (uint64_t i = 0; i < k_blocks;) {
        iovec* v = ring.writer_get_one_blk();
        if (v == nullptr) {
            // The clock is read only when the ring is full, which keeps it out of the fast path.
            if (ring_test::clock::now() > until) {
                break;
            }
            wait();
            continue;
        }
        wait.reset();
        ring_test::put_stamp(v, i);
        ring.writer_blk_bytes_done(1, false);
        // Advances only after a block is published, so a full ring retries the same stamp.
        ++i;
    }
    while (ring.reader_get_idx() < k_blocks && ring_test::clock::now() < until) {
        std::this_thread::yield();
    }
    // Set only after the wait above, or the reader could quit with blocks unread. If the writer
    // gave up at the deadline, this is what lets the join return.
    stop.store(true);
    reader.join();
    // The join orders the reader's relaxed stores before these loads.
    EXPECT_EQ(k_blocks, seen.load());
    EXPECT_EQ(0u, bad.load());
    EXPECT_TRUE(ring.empty());
}

} // namespace
