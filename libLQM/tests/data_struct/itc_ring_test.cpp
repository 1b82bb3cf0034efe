// Behaviour the plain and the growing ring share, run against both.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "data_struct/itc_channel.h"
#include "data_struct/itc_channel_de.h"
#include "ring_test_util.h"

using namespace nm_tarn_api;

namespace {

// The two rings take different argument lists; these overloads let the typed tests open either one
// with the same call.
error_code_t open_ring(itc_channel& r, uint64_t count, uint64_t blk) { return r.writer_open(count, blk, false, 64); }
error_code_t open_ring(itc_channel_de& r, uint64_t count, uint64_t blk) {
    return r.writer_open(count, blk, 0, false, 64);
}

template <class Ring>
class RingTest : public ::testing::Test {
protected:
    // The 1000 blocks asked for become 1024. The tests below build on that: index 1024 falls on
    // slot 0 again.
    void SetUp() override { ASSERT_EQ(E_OK, open_ring(ring_, 1000, 1024)); }
    // A failed ASSERT here leaves only this helper; the calling test runs on with its later
    // checks.
    void publish(uint64_t n) { ASSERT_EQ(n, ring_test::publish_indices(ring_, n)); }
    Ring ring_;
};

using RingTypes = ::testing::Types<itc_channel, itc_channel_de>;
TYPED_TEST_SUITE(RingTest, RingTypes);

TYPED_TEST(RingTest, OpenRoundsUpAndRefusesTwice) {
    auto& r = this->ring_;
    EXPECT_TRUE(r.is_inited());
    EXPECT_EQ(1024u, r.get_blk_count());
    EXPECT_EQ(1024u, r.get_blk_size());
    EXPECT_EQ(E_ALREADY_OPEN, open_ring(r, 1000, 1024));
    EXPECT_EQ(E_OK, r.reader_open(1000, 1024));
    EXPECT_EQ(E_BAD_ARG, r.reader_open(2048, 1024));
    EXPECT_EQ(E_BAD_ARG, r.reader_open(0, 1024));

    TypeParam fresh;
    EXPECT_FALSE(fresh.is_inited());
    EXPECT_EQ(E_BAD_ARG, open_ring(fresh, 0, 1024));
    // A byte size that wraps 64 bits must not open a tiny area.
    EXPECT_EQ(E_BAD_ARG, open_ring(fresh, 1ULL << 20, 1ULL << 50));
    // 2^20 blocks of 2^50 bytes make 2^70, which is 0 modulo 2^64. The refused opens must also
    // leave the ring uninitialised.
    EXPECT_FALSE(fresh.is_inited());

    // A closed ring can be opened again with another size and starts empty.
    r.writer_close();
    EXPECT_FALSE(r.is_inited());
    ASSERT_EQ(E_OK, open_ring(r, 16, 64));
    EXPECT_EQ(16u, r.get_blk_count());
    EXPECT_TRUE(r.empty());
}

TYPED_TEST(RingTest, FullRingRefusesAndCopyingWriterCodes) {
    auto& r = this->ring_;
    const char data[8] = "1234567";
    // written gets a marker value before each refused call, to tell a cleared result from an
    // untouched one: bad arguments set it to 0, while too long data and a full ring leave it
    // alone.
    uint64_t written = 99;
    EXPECT_EQ(E_BAD_ARG, r.safe_write(nullptr, 8, false, written));
    EXPECT_EQ(0u, written);
    written = 99;
    EXPECT_EQ(E_BAD_ARG, r.safe_write(data, 0, false, written));
    EXPECT_EQ(0u, written);

    // One byte more than a block holds. The writer index must stay at 0, so nothing was published.
    char big[1025] = {};
    written = 7;
    EXPECT_EQ(E_DATA_TOO_LONG, r.safe_write(big, sizeof(big), false, written));
    EXPECT_EQ(7u, written);
    EXPECT_EQ(0u, r.writer_get_idx());

    ASSERT_EQ(E_OK, r.safe_write(data, sizeof(data), false, written));
    EXPECT_EQ(sizeof(data), written);
    uint64_t cnt = 0;
    iovec* v = r.reader_get_data(cnt);
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(1u, cnt);
    EXPECT_EQ(sizeof(data), v->iov_len);
    EXPECT_EQ(0, std::memcmp(v->iov_base, data, sizeof(data)));
    r.reader_blk_done(1);

    // The single block written above is released, so the ring is empty and exactly 1024 more fit.
    this->publish(1024);
    EXPECT_EQ(nullptr, r.writer_get_one_blk());
    written = 5;
    EXPECT_EQ(E_NO_FREE_BLOCK, r.safe_write(data, sizeof(data), false, written));
    EXPECT_EQ(5u, written);
    EXPECT_EQ(1024u, r.get_unreaded_blk_cnt());
    r.reader_blk_done(1);
    EXPECT_NE(nullptr, r.writer_get_one_blk());
}

TYPED_TEST(RingTest, ReaderRunStopsAtWrap) {
    auto& r = this->ring_;
    // Four slots before the wrap, so the ten blocks land in slots 1020 to 1023 and then 0 to 5. A
    // run is handed out as one contiguous array of descriptors, hence the two reads.
    r.set_cur_idx(1020);
    this->publish(10);
    ASSERT_EQ(1030u, r.writer_get_idx());
    ASSERT_EQ(1020u, r.reader_get_idx());
    uint64_t cnt = 0;
    iovec* v = r.reader_get_data(cnt);
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(4u, cnt); // slots 1020..1023
    for (uint64_t i = 0; i < cnt; ++i) {
        EXPECT_EQ(1020 + i, ring_test::index_in(v + i));
    }
    r.reader_blk_done(4);
    v = r.reader_get_data(cnt);
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(6u, cnt);
    EXPECT_EQ(v, r.reader_get_the_blk(1024)); // slot 0
    EXPECT_EQ(1024u, ring_test::index_in(v));

    // Random access stays inside [read index, writer index).
    EXPECT_EQ(nullptr, r.reader_get_the_blk(1023));
    EXPECT_EQ(nullptr, r.reader_get_the_blk(1030));
    // From 1027 up to the writer index 1030 there are three blocks: 1027, 1028 and 1029.
    EXPECT_NE(nullptr, r.reader_get_the_data(1027, cnt));
    EXPECT_EQ(3u, cnt);
    EXPECT_EQ(nullptr, r.reader_get_the_data(1030, cnt));
    EXPECT_EQ(0u, cnt);
}

TYPED_TEST(RingTest, ReleaseToNeverBackwardsNorPastWriter) {
    auto& r = this->ring_;
    this->publish(10);
    r.reader_blk_done_to(6);
    EXPECT_EQ(6u, r.reader_get_idx());
    r.reader_blk_done_to(3);
    EXPECT_EQ(6u, r.reader_get_idx());
    // Far past the writer, so the release is cut to the 10 blocks published and the ring ends up
    // empty.
    r.reader_blk_done_to(500);
    EXPECT_EQ(10u, r.reader_get_idx());
    EXPECT_TRUE(r.empty());
    uint64_t cnt = 7;
    EXPECT_EQ(nullptr, r.reader_get_data(cnt));
    EXPECT_EQ(0u, cnt);
}

TYPED_TEST(RingTest, NumberingFromSetCurIdx) {
    auto& r = this->ring_;
    r.set_cur_idx(500);
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(500u, r.writer_get_idx());
    // Asking for a block does not claim it: publish(1) is handed the same one again and publishes
    // it as index 500.
    iovec* first = r.writer_get_one_blk();
    ASSERT_NE(nullptr, first);
    void* first_blk = first->iov_base;
    this->publish(1);
    const iovec* got = r.reader_get_the_blk(500);
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(first_blk, got->iov_base);
    EXPECT_EQ(nullptr, r.reader_get_the_blk(499));
    // Index 1024 is slot 0, so index 500 sits 500 descriptors after it.
    this->publish(524);
    // The writer stands at 500 + 1 + 524 = 1025, so 1024 is the newest block, while 500 is still
    // unread and its descriptor still valid.
    EXPECT_EQ(500, got - r.reader_get_the_blk(1024));
}

// The writer fills its own descriptors; what readers see of a block is what
// the writer left in it at publishing, whichever way it was handed out.
TYPED_TEST(RingTest, PublishedLengthsReachReaders) {
    auto& r = this->ring_;
    // One length per lap. The repeated 20 gives slots a lap without a change, the others a lap
    // with a longer or shorter one.
    const uint64_t lens[] = {10, 20, 20, 1024, 7};
    for (uint64_t lap = 0; lap < 5; ++lap) {
        const uint64_t len = lens[lap];
        const uint64_t w = r.writer_get_idx();
        // One block alone, one filled ahead and one run, all published together.
        iovec* one = r.writer_get_one_blk();
        ASSERT_NE(nullptr, one);
        // The writer must be offered the full block size again, although the lap before left
        // another length in this slot.
        EXPECT_EQ(1024u, one->iov_len);
        one->iov_len = len;
        // Block w + 1 is filled while w is still unpublished; the call with 2 then publishes both.
        iovec* ahead = r.writer_get_the_blk(w + 1);
        ASSERT_NE(nullptr, ahead);
        ahead->iov_len = len + 1;
        r.writer_blk_bytes_done(2, false);
        uint64_t cnt = 0;
        // w is a multiple of 1024 here, so after two blocks the remaining 1022 slots lie in one
        // piece up to the wrap.
        iovec* run = r.writer_get_blks(1022, cnt);
        ASSERT_NE(nullptr, run);
        ASSERT_EQ(1022u, cnt);
        for (uint64_t i = 0; i < cnt; ++i) {
            run[i].iov_len = len + 2;
        }
        r.writer_blk_bytes_done(cnt, false);
        for (uint64_t i = w; i < w + 1024; ++i) {
            const iovec* seen = r.reader_get_the_blk(i);
            ASSERT_NE(nullptr, seen);
            EXPECT_EQ(i == w ? len : i == w + 1 ? len + 1 : len + 2, seen->iov_len) << "lap " << lap << " index " << i;
        }
        // Releasing the whole lap empties the ring, so the next lap starts at slot 0 with all
        // slots free.
        r.reader_blk_done(1024);
    }
}

TYPED_TEST(RingTest, WriterRunsAndFillingAhead) {
    auto& r = this->ring_;
    r.set_cur_idx(1000);
    uint64_t cnt = 0;
    iovec* v = r.writer_get_blks(100, cnt);
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(24u, cnt); // stops at the wrap
    for (uint64_t i = 0; i < cnt; ++i) {
        EXPECT_EQ(1024u, v[i].iov_len);
    }
    // Ahead of the writer index up to read index + mask.
    EXPECT_NE(nullptr, r.writer_get_the_blk(1000 + 1023));
    // Index 2024 would share its slot with 1000, the read index, so it is one too far.
    EXPECT_EQ(nullptr, r.writer_get_the_blk(1000 + 1024));
    EXPECT_EQ(nullptr, r.writer_get_the_blk(999));
    // Publishes indices 1000 to 2023 in one call and so fills the ring, including blocks that were
    // never fetched.
    r.writer_blk_bytes_done(1024, false);
    EXPECT_EQ(nullptr, r.writer_get_blks(4, cnt));
    EXPECT_EQ(0u, cnt);
    // Two blocks are free again, so a request for four gets a run of two.
    r.reader_blk_done(2);
    v = r.writer_get_blks(4, cnt);
    EXPECT_NE(nullptr, v);
    EXPECT_EQ(2u, cnt);
}

TYPED_TEST(RingTest, EventsSignalledOnAddAndPublish) {
    auto& r = this->ring_;
    auto e = ring_test::make_event();
    ASSERT_NE(nullptr, e);
    EXPECT_FALSE(r.add_event(nullptr));
    EXPECT_TRUE(r.add_event(e));
    EXPECT_FALSE(r.add_event(e));
    EXPECT_EQ(1u, ring_test::take_signals(e)); // once, by the first add only

    this->publish(1);
    // publish passes false as the last argument, so its block raises no signal.
    EXPECT_EQ(0u, ring_test::take_signals(e));
    // Zero blocks with true still signals. Together with re_notify that makes the two signals
    // counted below.
    r.writer_blk_bytes_done(0, true);
    r.re_notify();
    EXPECT_EQ(2u, ring_test::take_signals(e));

    EXPECT_TRUE(r.remove_event(e));
    EXPECT_FALSE(r.remove_event(e));
    r.re_notify();
    EXPECT_EQ(0u, ring_test::take_signals(e));
}

} // namespace
