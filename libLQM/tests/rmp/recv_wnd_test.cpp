// The receive window from memory, on small rings.
#include "rmp/recv_wnd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "log_capture.h"
#include "rmp_frames.h"

using namespace nm_tarn_api;
using korva_test::log_capture;
using nm_tarn_api::detail::recv_wnd;

namespace {

// A start that is not known yet: the window can cache messages, but it publishes nothing until
// set_begin_seq() gives a real sequence.
constexpr uint64_t k_from_ack = ~0ULL;

// Messages seq, seq+1, ... of the given total lengths, filled with their sequence's low byte.
rmp_frames::bytes datagram(uint64_t seq, const std::vector<uint32_t>& lens) {
    rmp_frames::odata f;
    f.seq = seq;
    std::vector<rmp_frames::bytes> msgs;
    for (size_t i = 0; i < lens.size(); ++i) {
        msgs.push_back(rmp_frames::message(lens[i], static_cast<uint8_t>(seq + i)));
    }
    f.payload = rmp_frames::payload(msgs);
    // data_len covers the whole datagram, the 33 bytes ahead of the payload included.
    f.data_len = static_cast<uint16_t>(33 + f.payload.size());
    return rmp_frames::encode(f);
}

// Holds one window of peer 3 on topic 7 over its own small ring. push() and cache() feed it
// datagrams, parse_cache_package() publishes the unbroken run, and the ring's two heads show what
// readers may see.
struct window : ::testing::Test {
    std::shared_ptr<recv_wnd::ring_t> ring;
    recv_wnd w;
    sockaddr_in from{};
    // Owns the bytes of each datagram, so the view built over the last one stays valid while the
    // window works on it.
    std::vector<rmp_frames::bytes> keep;

    void make(uint64_t capacity, uint64_t begin) {
        ring = std::make_shared<recv_wnd::ring_t>(capacity, true);
        ASSERT_EQ(w.init(ring, 3, 7, false), E_OK);
        w.set_begin_seq(begin);
        from.sin_family = AF_INET;
        from.sin_port = htons(9000);
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    rmp_odata_view view(const rmp_frames::bytes& b) {
        rmp_odata_view v;
        EXPECT_EQ(rmp_view_odata(b.data(), b.size(), v), rmp_result::taken);
        return v;
    }
    error_code_t push(uint64_t seq, const std::vector<uint32_t>& lens) {
        keep.push_back(datagram(seq, lens));
        return w.push_package(view(keep.back()), &from);
    }
    void cache(uint64_t seq, const std::vector<uint32_t>& lens) {
        keep.push_back(datagram(seq, lens));
        EXPECT_EQ(w.cache_package(view(keep.back()), &from), E_OK);
    }
    // Reads the ranges back from the window's own NAK buffer. They are half-open: {6, 8} asks for
    // 6 and 7.
    std::vector<std::pair<uint64_t, uint64_t>> nak_ranges() {
        rmp_frames::nak n;
        rmp_frames::bytes b(w.nak_buf(), w.nak_buf() + w.nak_len());
        EXPECT_TRUE(rmp_frames::decode(b, n));
        return n.ranges;
    }
};

TEST_F(window, InitWritesTheNakHead) {
    make(8, 0);
    rmp_frames::nak n;
    rmp_frames::bytes b(w.nak_buf(), w.nak_buf() + w.nak_len());
    ASSERT_TRUE(rmp_frames::decode(b, n));
    EXPECT_EQ(b.size(), 13u);
    EXPECT_EQ(n.h.version, 4);
    EXPECT_EQ(n.h.type, 2);
    // The peer byte holds the id shifted left by one, 3 * 2 = 6, and the lowest bit marks the
    // out-of-band stream, which makes it 7 below.
    EXPECT_EQ(n.h.peer, 6);
    EXPECT_EQ(n.h.topic, 7u);
    EXPECT_EQ(n.flow_size, 0u);
    recv_wnd oob;
    EXPECT_EQ(oob.init(ring, 3, 7, true), E_OK);
    EXPECT_EQ(oob.nak_buf()[2], 7);
}

TEST_F(window, CapacityEightTakesSevenBeyondTheSyncPoint) {
    make(8, 100);
    // The nine messages run from 100 to 108, but the window ends before 107. 100 to 106 are
    // stored, and the count of redundant messages rises by one, not by one for each message beyond
    // the edge.
    EXPECT_EQ(push(100, {10, 10, 10, 10, 10, 10, 10, 10, 10}), E_OK);
    EXPECT_EQ(w.max_seq(), 107u);
    EXPECT_EQ(w.redundant_count(), 1u);
    EXPECT_TRUE(w.parse_cache_package());
    EXPECT_EQ(w.sync_no(), 107u);
    EXPECT_EQ(ring->get_free_head_idx(), 107u);
}

TEST_F(window, HeldSequenceIsRedundantAndTheRunPublishes) {
    make(16, 10);
    EXPECT_EQ(push(11, {20}), E_OK);
    EXPECT_EQ(push(10, {20, 30, 40}), E_OK);
    EXPECT_EQ(w.redundant_count(), 1u);
    EXPECT_GE(w.max_seq(), 13u);
    // Storing does not publish. The free head stays at 10 until parse_cache_package() finds 10, 11
    // and 12 without a gap and moves it to 13.
    EXPECT_EQ(ring->get_free_head_idx(), 10u);
    EXPECT_TRUE(w.parse_cache_package());
    EXPECT_EQ(w.sync_no(), 13u);
    EXPECT_EQ(ring->get_free_head_idx() - ring->get_data_head_idx(), 3u);
    uint32_t len = 0;
    std::memcpy(&len, ring->get_data(12), 4);
    EXPECT_EQ(len, 40u);
    EXPECT_EQ(static_cast<uint8_t>(ring->get_data(12)[4]), 12);
    EXPECT_FALSE(w.parse_cache_package());
}

TEST_F(window, BadFirstLengthStoresNothing) {
    make(16, 20);
    log_capture().clear();
    rmp_frames::odata f;
    f.seq = 25;
    f.payload = rmp_frames::payload({rmp_frames::message(0, 1), rmp_frames::message(8, 1)});
    f.data_len = static_cast<uint16_t>(33 + f.payload.size());
    keep.push_back(rmp_frames::encode(f));
    EXPECT_EQ(w.push_package(view(keep.back()), &from), E_OK);
    EXPECT_TRUE(log_capture().contains("topic[7] package_error[25], len=0, oob=0 from 127.0.0.1:9000\n"));
    // The datagram's own sequence still raises the maximum to 25, although its first message was
    // unusable and nothing was stored.
    EXPECT_EQ(w.max_seq(), 25u);
    EXPECT_EQ(w.redundant_count(), 0u);
    // Messages before a bad length keep their effect; a length past the payload also ends the walk.
    keep.push_back(datagram(20, {10, 10}));
    // One byte is cut off, leaving 52, and the length field is changed to match so that the view
    // still accepts the datagram. The second message claims 10 bytes with 9 left, so only sequence
    // 20 is stored.
    keep.back().resize(keep.back().size() - 1);
    keep.back()[31] = static_cast<uint8_t>(keep.back().size());
    EXPECT_EQ(w.push_package(view(keep.back()), &from), E_OK);
    EXPECT_TRUE(w.parse_cache_package());
    EXPECT_EQ(w.sync_no(), 21u);
}

TEST_F(window, BlockStillHeldReturnsFiveAndLeavesMaxSeq) {
    make(8, 0);
    EXPECT_EQ(push(0, {8, 8, 8, 8, 8, 8, 8}), E_OK);
    EXPECT_TRUE(w.parse_cache_package());
    ring->set_data_head_idx(1);
    // Window is [7, 14); 9 shares the block of 1, which the readers still hold.
    const uint64_t before = w.max_seq();
    // 7 takes the last block and 8 takes the block of 0, which is free again; 9 fails. The two
    // stored messages still publish, so sync reaches 9 even though the error left the maximum
    // unchanged.
    EXPECT_EQ(push(7, {8, 8, 8}), E_NOT_COMPLETE);
    EXPECT_EQ(w.max_seq(), before);
    EXPECT_TRUE(w.parse_cache_package());
    EXPECT_EQ(w.sync_no(), 9u);
}

TEST_F(window, NakListsGapsAndCountsEachLossOnce) {
    make(16, 5);
    push(5, {8});
    push(8, {8, 8});
    // Raising the maximum to 12 without data makes 10 and 11 a gap at the end, which no later
    // message would reveal yet.
    w.raise_max_seq(12);
    EXPECT_TRUE(w.parse_cache_package());
    EXPECT_EQ(w.sync_no(), 6u);
    ASSERT_TRUE(w.try_pop_nak(0));
    EXPECT_EQ(nak_ranges(), (std::vector<std::pair<uint64_t, uint64_t>>{{6, 8}, {10, 12}}));
    EXPECT_EQ(w.lost_count(), 4u);
    EXPECT_TRUE(w.need_send_nak(0));
    ASSERT_TRUE(w.try_pop_nak(0));
    // The second NAK asks for the same four sequences again, but they were already counted as
    // lost.
    EXPECT_EQ(w.lost_count(), 4u);
    push(6, {8, 8});
    push(10, {8, 8});
    EXPECT_TRUE(w.parse_cache_package());
    EXPECT_FALSE(w.need_send_nak(0));
    EXPECT_FALSE(w.try_pop_nak(0));
}

TEST_F(window, FiftyRangesAtMostThenTheRest) {
    make(256, 0);
    // Held: every even sequence 0..102, so 51 gaps at the odd ones.
    for (uint64_t s = 0; s <= 102; s += 2) {
        push(s, {8});
    }
    EXPECT_TRUE(w.parse_cache_package());
    EXPECT_EQ(w.sync_no(), 1u);
    ASSERT_TRUE(w.try_pop_nak(0));
    EXPECT_EQ(w.nak_count(), 50);
    // 13 bytes of head plus 50 ranges of two 8-byte sequences: 13 + 50 * 16 = 813.
    EXPECT_EQ(w.nak_len(), 813u);
    EXPECT_EQ(nak_ranges().back(), (std::pair<uint64_t, uint64_t>{99, 100}));
    EXPECT_EQ(w.lost_count(), 50u);
    // The 51st gap shows once the sync point has passed some.
    push(1, {8});
    push(3, {8});
    EXPECT_TRUE(w.parse_cache_package());
    ASSERT_TRUE(w.try_pop_nak(0));
    // With 1 and 3 filled, the gaps left are the odd sequences 5 to 101, which are 49. Only 101 is
    // new to the loss count, so it goes from 50 to 51.
    EXPECT_EQ(nak_ranges().size(), 49u);
    EXPECT_EQ(nak_ranges().back(), (std::pair<uint64_t, uint64_t>{101, 102}));
    EXPECT_EQ(w.lost_count(), 51u);
    w.raise_max_seq(106);
    ASSERT_TRUE(w.try_pop_nak(0));
    EXPECT_EQ(nak_ranges().back(), (std::pair<uint64_t, uint64_t>{103, 106}));
}

TEST_F(window, FullRingSendsNoNak) {
    make(8, 0);
    push(1, {8, 8, 8, 8, 8, 8});
    EXPECT_FALSE(w.parse_cache_package());
    // Sequence 0 is missing and the ring still has room, so a NAK is due here. This is the
    // contrast to the last check.
    EXPECT_TRUE(w.try_pop_nak(0));
    push(0, {8});
    EXPECT_TRUE(w.parse_cache_package());
    EXPECT_EQ(w.sync_no(), 7u);
    push(7, {8});
    EXPECT_TRUE(w.parse_cache_package());
    w.raise_max_seq(20);
    // sync is H + C: no room for repairs.
    EXPECT_FALSE(w.try_pop_nak(0));
}

TEST_F(window, SentinelStartCachesThenPublishesFromTheStart) {
    make(16, k_from_ack);
    EXPECT_EQ(ring->get_free_head_idx(), 0u);
    EXPECT_EQ(push(40, {8, 8}), E_OK);
    // Sequence 40 cannot be judged old or new without a start, so it is not counted as redundant.
    // It does not raise the maximum either, which ends at 7 after the next call.
    EXPECT_EQ(w.redundant_count(), 0u);
    EXPECT_FALSE(w.parse_cache_package());
    EXPECT_FALSE(w.try_pop_nak(0));
    cache(3, {8, 8, 8, 8});
    EXPECT_EQ(w.max_seq(), 7u);
    // The cached messages are 3 to 6. Starting at 4 drops 3 and leaves 4, 5 and 6 to publish, so
    // three blocks lie between the heads.
    w.set_begin_seq(4);
    EXPECT_EQ(w.sync_no(), 4u);
    EXPECT_EQ(ring->get_data_head_idx(), 4u);
    EXPECT_EQ(ring->get_free_head_idx(), 4u);
    EXPECT_TRUE(w.parse_cache_package());
    EXPECT_EQ(w.sync_no(), 7u);
    EXPECT_EQ(ring->get_free_head_idx() - ring->get_data_head_idx(), 3u);
    // A lower start keeps the sync point; the heads move only as far as the start.
    w.set_begin_seq(5);
    EXPECT_EQ(w.sync_no(), 7u);
    EXPECT_EQ(ring->get_data_head_idx(), 5u);
    w.set_begin_seq(2);
    EXPECT_EQ(w.sync_no(), 7u);
    EXPECT_EQ(ring->get_data_head_idx(), 5u);
}

TEST_F(window, CacheWithARealStartKeepsTheWindow) {
    make(8, 50);
    // 48 and 49 lie before the start and 57 lies just past the window of 50 to 56, so only 50 is
    // kept and sync ends at 51. Caching outside the window is not counted as redundant.
    cache(48, {8, 8, 8});
    cache(57, {8});
    EXPECT_EQ(w.redundant_count(), 0u);
    EXPECT_EQ(w.max_seq(), 57u);
    EXPECT_TRUE(w.parse_cache_package());
    EXPECT_EQ(w.sync_no(), 51u);
}

TEST_F(window, SequencesNearTheTopNeverWrap) {
    make(8, ~0ULL - 5);
    // Only the first three of the five are taken, ending at ~0 - 2. A fourth would put the next
    // position at ~0 - 1, which is a sentinel, and a fifth at ~0.
    EXPECT_EQ(push(~0ULL - 5, {8, 8, 8, 8, 8}), E_OK);
    EXPECT_TRUE(w.parse_cache_package());
    EXPECT_EQ(w.sync_no(), ~0ULL - 2);
    EXPECT_FALSE(recv_wnd::is_sentinel(w.max_seq()));
}

} // namespace
