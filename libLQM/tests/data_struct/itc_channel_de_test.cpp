// Growth of itc_channel_de: queued blocks keep their index, address and bytes.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "data_struct/itc_channel_de.h"
#include "ring_test_util.h"

using namespace nm_tarn_api;

namespace {

// Fills itc_channel_de rings with blocks that carry their own index, grows the rings, and reads
// the indices back to see that nothing was lost or moved in memory. Publishing goes through the
// writer side, while value_at looks at a block without consuming it, so a test can compare the
// same block before and after dynamic_extend. Indices keep counting up and the slot is the index
// modulo the block count, so a doubling may change a block's slot but not its index. Everything
// runs on one thread, and the tests call dynamic_extend themselves.
bool publish(itc_channel_de& r, uint64_t n) { return ring_test::publish_indices(r, n) == n; }
uint64_t value_at(const itc_channel_de& r, uint64_t idx) { return ring_test::index_in(r.reader_get_the_blk(idx)); }

// The limit counts doublings: 3 gives 1024 * 2^3 = 8192, 0 forbids growth, and -1 leaves only the
// cap of 2^63. With 60 the product would be 2^70, past 64 bits, so it is capped too.
TEST(ItcChannelDe, MaxBlockCount) {
    struct Case {
        uint64_t n;
        int32_t limit;
        error_code_t rc;
        uint64_t max;
    } cases[] = {
        {1024, -1, E_OK, 1ULL << 63}, {1024, 0, E_OK, 1024},   {1024, 3, E_OK, 8192},
        {1024, 60, E_OK, 1ULL << 63}, {1000, 2, E_REFUSED, 0}, {0, 2, E_BAD_ARG, 0},
    };
    for (const auto& c : cases) {
        uint64_t max = 0;
        EXPECT_EQ(c.rc, itc_channel_de::calculate_max_blk_count(c.n, c.limit, max)) << c.n << "," << c.limit;
        if (c.rc == E_OK) {
            EXPECT_EQ(c.max, max);
        }
    }
    itc_channel_de r;
    EXPECT_EQ(E_BAD_ARG, r.writer_open(0, 64, 1, false, 64));
    // The refused open above leaves the ring unopened, so this one succeeds. Unlike
    // calculate_max_blk_count, it accepts a count that is no power of two and rounds it up: 10240
    // becomes 16384, and two doublings give 65536.
    ASSERT_EQ(E_OK, r.writer_open(10240, 64, 2, false, 64));
    EXPECT_EQ(16384u, r.get_blk_count());
    EXPECT_EQ(65536u, r.get_max_blk_count());
    EXPECT_EQ(E_ALREADY_OPEN, r.writer_open(10240, 64, 2, false, 64));
}

TEST(ItcChannelDe, GrowthKeepsQueuedBlocks) {
    itc_channel_de r;
    ASSERT_EQ(E_OK, r.writer_open(10240, 64, -1, false, 64));
    const uint64_t n = 16384;
    ASSERT_TRUE(publish(r, n));
    EXPECT_EQ(nullptr, r.writer_get_one_blk());
    std::vector<void*> addr(n);
    for (uint64_t i = 0; i < n; ++i) {
        addr[i] = r.reader_get_the_blk(i)->iov_base;
    }
    uint64_t cnt = 0;
    const iovec* before = r.reader_get_data(cnt); // a reader's pointer taken before the growth

    ASSERT_EQ(E_OK, r.dynamic_extend());
    EXPECT_EQ(2 * n, r.get_blk_count());
    EXPECT_EQ(addr[0], before->iov_base); // the old descriptor area is still readable
    for (uint64_t i = 0; i < n; ++i) {
        ASSERT_EQ(addr[i], r.reader_get_the_blk(i)->iov_base) << i;
        ASSERT_EQ(i, value_at(r, i));
    }
    // The next n indices use the new blocks, laid out one after another.
    const char* first_new = static_cast<char*>(r.writer_get_one_blk()->iov_base);
    // Asking for the block above did not take it, so first_new still belongs to index n, the first
    // one published here.
    ASSERT_TRUE(publish(r, n));
    EXPECT_EQ(nullptr, r.writer_get_one_blk());
    for (uint64_t i = 0; i < n; ++i) {
        ASSERT_EQ(first_new + i * 64, r.reader_get_the_blk(n + i)->iov_base);
    }
    // Drains everything in order.
    uint64_t next = 0;
    // A run may hold fewer blocks than are unread, so next carries the expected index from one run
    // to the next.
    while (iovec* v = r.reader_get_data(cnt)) {
        for (uint64_t i = 0; i < cnt; ++i, ++next) {
            ASSERT_EQ(next, ring_test::index_in(v + i));
        }
        r.reader_blk_done(static_cast<uint32_t>(cnt));
    }
    EXPECT_EQ(2 * n, next);
}

TEST(ItcChannelDe, FullRingSlotsAfterGrowth) {
    const uint64_t n = 16;
    itc_channel_de r;
    ASSERT_EQ(E_OK, r.writer_open(n, 32, -1, false, 64));
    // Starts away from zero so that the unread blocks wrap. With N = 16 they are 37 to 52: 37 to
    // 47 sit in slots 5 to 15, 48 to 52 in slots 0 to 4. With 32 slots the wrapped ones belong in
    // 16 to 20, so growth must place them anew.
    r.set_cur_idx(2 * n + 5);
    ASSERT_TRUE(publish(r, n)); // w = 3N + 5, r = 2N + 5
    const iovec* old_first = r.reader_get_the_blk(2 * n + 5);
    void* kept = old_first->iov_base;
    ASSERT_EQ(E_OK, r.dynamic_extend());
    const iovec* d5 = r.reader_get_the_blk(2 * n + 5);
    EXPECT_EQ(kept, d5->iov_base);
    EXPECT_EQ(2 * n + 5, value_at(r, 2 * n + 5));
    // Slot of index 2N+5 is 5; the next write, 3N+5, lands in slot N+5 with new block 0.
    iovec* next = r.writer_get_one_blk();
    ASSERT_NE(nullptr, next);
    void* next_blk = next->iov_base;
    for (uint64_t i = 2 * n + 5; i < 3 * n + 5; ++i) {
        EXPECT_NE(next_blk, r.reader_get_the_blk(i)->iov_base);
        EXPECT_EQ(i, value_at(r, i));
    }
    r.writer_blk_bytes_done(1, false);
    const iovec* published = r.reader_get_the_blk(3 * n + 5);
    ASSERT_NE(nullptr, published);
    // 53 mod 32 is 21 and 37 mod 32 is 5, so the two descriptors lie 16 apart.
    EXPECT_EQ(static_cast<ptrdiff_t>(n), published - d5);
    EXPECT_EQ(next_blk, published->iov_base);
}

TEST(ItcChannelDe, GrowthLimit) {
    itc_channel_de r;
    ASSERT_EQ(E_OK, r.writer_open(16, 32, 0, false, 64));
    ASSERT_TRUE(publish(r, 16));
    EXPECT_EQ(E_GROWTH_LIMIT, r.dynamic_extend());
    EXPECT_EQ(16u, r.get_blk_count());
    EXPECT_EQ(nullptr, r.writer_get_one_blk());

    itc_channel_de two;
    ASSERT_EQ(E_OK, two.writer_open(16, 32, 2, false, 64));
    for (uint64_t want : {32u, 64u}) {
        // Tops the ring up before each growth: 16 blocks, then 32 - 16 = 16 more. The third growth
        // would exceed two doublings, and its refusal must leave all 64 blocks readable.
        ASSERT_TRUE(publish(two, two.get_blk_count() - two.get_unreaded_blk_cnt()));
        ASSERT_EQ(E_OK, two.dynamic_extend());
        EXPECT_EQ(want, two.get_blk_count());
    }
    ASSERT_TRUE(publish(two, 32));
    EXPECT_EQ(E_GROWTH_LIMIT, two.dynamic_extend());
    EXPECT_EQ(64u, two.get_blk_count());
    for (uint64_t i = 0; i < 64; ++i) {
        EXPECT_EQ(i, value_at(two, i));
    }
}

// Growth retires the old descriptor area instead of freeing it, since a reader may still hold a
// pointer into it. It can go once the read index reaches the writer index at which it was retired,
// and that is checked at a later growth.
TEST(ItcChannelDe, RetiredAreaLivesUntilReadIndexPassesIt) {
    itc_channel_de r;
    ASSERT_EQ(E_OK, r.writer_open(16, 32, -1, false, 64));
    ASSERT_TRUE(publish(r, 16));
    uint64_t cnt = 0;
    const iovec* old_run = r.reader_get_data(cnt);
    ASSERT_EQ(E_OK, r.dynamic_extend()); // retired at writer index 16
    EXPECT_EQ(1u, r.get_retired_count());

    ASSERT_TRUE(publish(r, 16));
    r.reader_blk_done_to(15);
    ASSERT_EQ(E_OK, r.dynamic_extend()); // read index 15 < 16: kept
    EXPECT_EQ(2u, r.get_retired_count());
    EXPECT_EQ(0u, *static_cast<const uint64_t*>(old_run[0].iov_base));

    r.reader_blk_done_to(16);
    // With 16 to 31 unread this adds 48 blocks, so the writer stands at 80. The next growth frees
    // the area retired at 16, keeps the one retired at 32 and adds one retired at 80. old_run must
    // not be read after that.
    ASSERT_TRUE(publish(r, 64 - r.get_unreaded_blk_cnt()));
    ASSERT_EQ(E_OK, r.dynamic_extend()); // first retired freed, one more retired
    EXPECT_EQ(2u, r.get_retired_count());
    for (uint64_t i = 16; i < r.writer_get_idx(); ++i) {
        ASSERT_EQ(i, value_at(r, i));
    }
    r.writer_close();
    EXPECT_EQ(0u, r.get_retired_count());
    EXPECT_FALSE(r.is_inited());
}

} // namespace
