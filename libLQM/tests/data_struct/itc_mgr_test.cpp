// Ring manager: catch-up with the slowest reader, reader admission, wake-up list.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "data_struct/itc_mgr.h"
#include "data_struct/itc_reader.h"
#include "ring_test_util.h"

using namespace nm_tarn_api;

namespace {

// Drives itc_mgr over a fixed ring or a growing one and checks how far the ring's read index,
// which frees blocks for the writer, may follow its readers. Writes go through the manager; each
// reader has its own sequence, and the slowest one bounds what can be freed. Other tests cover
// which start positions are admitted, when event changes take effect, and the dump text. Block
// contents are the indices themselves, so reading one back shows which block a reader is at. Each
// test unloads its managers before it ends.
constexpr uint64_t k_all = itc_mgr::k_oldest_held;

std::shared_ptr<itc_mgr> plain_mgr(uint64_t count) {
    auto ring = std::make_shared<itc_channel>();
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(E_OK, ring->writer_open(count, 64, false, 64));
    return std::make_shared<itc_mgr>(ring);
}

std::shared_ptr<itc_mgr> growing_mgr(uint64_t count, int32_t limit) {
    auto ring = std::make_shared<itc_channel_de>();
    EXPECT_EQ(E_OK, ring->writer_open(count, 64, limit, false, 64));
    return std::make_shared<itc_mgr>(ring);
}

uint64_t publish(itc_mgr& m, uint64_t n) { return ring_test::publish_indices(m, n); }

TEST(ItcMgr, CatchUpKeepsHalfTheHistoryOfTheSlowestReader) {
    auto m = plain_mgr(1024);
    ASSERT_EQ(E_OK, m->set_cur_idx(100));
    auto slow = m->add_reader(100, "slow", false);
    auto fast = m->add_reader(100, "fast", false);
    ASSERT_TRUE(slow && fast);
    ASSERT_EQ(1024u, publish(*m, 1024)); // w = 1124
    // Only the fast reader moves, so the minimum stays at 100 and the full ring must still refuse
    // a block.
    fast->reader_blk_done(40);           // 140

    // (100 + 1124 - 1024 + 1) / 2 = 100: nothing freed while the slow reader stays.
    EXPECT_EQ(0u, publish(*m, 1));
    EXPECT_EQ(100u, m->reader_get_idx());
    EXPECT_EQ(100u, m->get_min_reader_seq());

    slow->reader_blk_done(40); // both at 140: (140 + 1124 - 1023) / 2 = 120
    // Finishing blocks moves only the reader's sequence; the ring's read index follows when the
    // writer updates it. That leaves 1124 - 120 = 1004 blocks held and 1024 - 1004 = 20 writable.
    m->writer_update_idx();
    EXPECT_EQ(120u, m->reader_get_idx());
    EXPECT_EQ(20u, m->get_writeable_blk_count());

    // Rewinding is allowed down to the ring's read index, not below.
    EXPECT_FALSE(slow->try_read_back(119));
    EXPECT_EQ(140u, slow->get_reader_seq());
    EXPECT_TRUE(slow->try_read_back(120));
    EXPECT_EQ(120u, slow->get_reader_seq());
    EXPECT_TRUE(slow->try_read_back(130)); // not below the sequence: unchanged
    // Asking for 130 from 120 reports success yet does not skip ahead: a read back never moves a
    // reader forward.
    EXPECT_EQ(120u, slow->get_reader_seq());
    uint64_t cnt = 0;
    iovec* v = slow->get_unread_blk(cnt);
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(120u, ring_test::index_in(v));
    EXPECT_EQ(1124u - 120u, slow->get_unread_blk_cnt());
    m->sync_unload();
}

// With no readers and the strategy left at its default, unread blocks are kept instead of
// overwritten. The fixed ring takes 64 of the 100 and stops; the growing one doubles once to 128
// and takes them all.
TEST(ItcMgr, NoReaderStrategyZero) {
    auto p = plain_mgr(64);
    EXPECT_EQ(64u, publish(*p, 100)); // fills and stays full
    EXPECT_EQ(0u, p->reader_get_idx());

    auto g = growing_mgr(64, -1);
    EXPECT_EQ(100u, publish(*g, 100)); // grows instead
    EXPECT_EQ(128u, g->get_blk_count());
    EXPECT_EQ(0u, g->reader_get_idx());
    p->sync_unload();
    g->sync_unload();
}

TEST(ItcMgr, StalledReaderGrowingRingRefusesAtLimitThenDrains) {
    auto m = growing_mgr(16, 2);
    auto rd = m->add_reader(0, "r", false);
    ASSERT_TRUE(rd);
    // publish returns how many blocks went in, so 64 of 100 means that the write which would need
    // a third doubling was refused.
    EXPECT_EQ(64u, publish(*m, 100)); // 16 -> 32 -> 64, then the limit
    EXPECT_EQ(64u, m->get_blk_count());
    uint64_t next = 0;
    uint64_t cnt = 0;
    while (iovec* v = rd->get_unread_blk(cnt)) {
        for (uint64_t i = 0; i < cnt; ++i, ++next) {
            ASSERT_EQ(next, ring_test::index_in(v + i));
        }
        rd->reader_blk_done(static_cast<uint32_t>(cnt));
    }
    EXPECT_EQ(64u, next);
    EXPECT_EQ(1u, publish(*m, 1)); // the drained reader frees room again
    m->sync_unload();
}

TEST(ItcMgr, ReaderAdmission) {
    auto m = plain_mgr(1024);
    ASSERT_EQ(E_OK, m->set_cur_idx(20));
    // The ring's read index is 20, so a start at 10 lies before anything it still promises to
    // hold.
    EXPECT_EQ(nullptr, m->add_reader(10, "old", false)); // may be reused already
    auto rd = m->add_reader(20, "ok", false);
    ASSERT_TRUE(rd);
    // Moving the indices under an attached reader would invalidate its sequence, so it is refused
    // and the writer stays at 20. The same call succeeds once the reader has been removed.
    EXPECT_EQ(E_READERS_ATTACHED, m->set_cur_idx(500));
    EXPECT_EQ(20u, m->writer_get_idx());
    EXPECT_EQ(1u, m->get_readers_count());
    EXPECT_TRUE(m->remove_reader(rd));
    EXPECT_FALSE(m->remove_reader(rd));
    EXPECT_EQ(E_OK, m->set_cur_idx(500));
    EXPECT_EQ(500u, m->writer_get_idx());

    // Not open yet: refused without waiting, admitted once the writer opens it.
    auto ring = std::make_shared<itc_channel_de>();
    auto later = std::make_shared<itc_mgr>(ring);
    EXPECT_EQ(nullptr, later->add_reader(0, "r", false));
    std::thread opener([ring] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ring->writer_open(16, 64, 0, false, 64);
    });
    // The last argument makes add_reader wait for the ring to open; with false the call above
    // returned null at once.
    EXPECT_TRUE(later->add_reader(0, "r", true));
    opener.join();
    later->sync_unload();
    m->sync_unload();
}

TEST(ItcMgr, OldestHeldStartFollowsCatchUp) {
    auto m = plain_mgr(1024);
    // Under this strategy the ring advances with no reader attached, so all 5000 blocks go through
    // 1024 slots and the older ones are overwritten.
    m->set_seq_update_strategy(itc_mgr::SEQ_UPDATE_ALWAYS);
    ASSERT_EQ(5000u, publish(*m, 5000));
    auto rd = m->add_reader(k_all, "all", false);
    ASSERT_TRUE(rd);
    // (5000 + 5000 - 1024 + 1) / 2 = 4488, the oldest block still held.
    EXPECT_EQ(4488u, rd->get_reader_seq());
    EXPECT_EQ(4488u, m->reader_get_idx());
    // 5000 - 4488 = 512, half the ring: the other half is left free for the writer.
    EXPECT_EQ(512u, rd->get_unread_blk_cnt());
    // Here k_all stands for the oldest block still held, which is where the reader already is, so
    // nothing moves.
    EXPECT_TRUE(rd->try_read_back(k_all));
    EXPECT_EQ(4488u, rd->get_reader_seq());
    m->sync_unload();
}

TEST(ItcMgr, WakeUpListChangesAtNextCommit) {
    auto m = plain_mgr(64);
    auto rd = m->add_reader(0, "r", false);
    auto e = ring_test::make_event();
    ASSERT_TRUE(rd && e);
    EXPECT_TRUE(rd->add_event(e));
    EXPECT_EQ(1u, ring_test::take_signals(e)); // at once
    // The event is not yet on the active list, and this publish does not put it there, so no
    // signal may arrive.
    ASSERT_EQ(1u, publish(*m, 1));
    EXPECT_EQ(0u, ring_test::take_signals(e));
    // Commits no block; the true asks for the wake-up, and that is enough to apply the pending
    // list change.
    m->writer_blk_bytes_done(0, true); // joins the active list here
    EXPECT_EQ(1u, ring_test::take_signals(e));
    rd->re_notify();
    EXPECT_EQ(1u, ring_test::take_signals(e));

    uint64_t written = 0;
    const char data[16] = "payload";
    EXPECT_EQ(E_OK, m->safe_write(data, sizeof(data), true, written));
    EXPECT_EQ(sizeof(data), written);
    EXPECT_EQ(1u, ring_test::take_signals(e));
    // One byte more than the 64-byte block: safe_write refuses it whole instead of splitting it,
    // and sets written back to 0 from the 16 of the write before.
    char big[65] = {};
    EXPECT_EQ(E_DATA_TOO_LONG, m->safe_write(big, sizeof(big), true, written));
    EXPECT_EQ(0u, written);
    EXPECT_EQ(E_BAD_ARG, m->safe_write(nullptr, 4, true, written));

    EXPECT_TRUE(rd->remove_event(e));
    // Until this point the removal is only pending. The list is updated before the signals go out,
    // so the removed event gets none.
    m->re_notify(); // the removal takes effect here
    EXPECT_EQ(0u, ring_test::take_signals(e));
    m->sync_unload();
    // The reader object outlives the unload because rd still holds it. It never finished a block,
    // so its sequence is 0.
    EXPECT_EQ(0u, rd->get_reader_seq());
}

TEST(ItcMgr, Dump) {
    auto m = plain_mgr(16);
    auto rd = m->add_reader(0, "csp_channel_reader", false);
    ASSERT_EQ(16u, publish(*m, 16));
    // The match is exact, separators included. The braces hold 16 blocks of 64 bytes, then writer
    // index 16 and read index 0.
    EXPECT_EQ("itc_mgr_readers:|csp_channel_reader:0|with(16)|itc_info: block_cnt_size {16,64} w_r_idx {16,0}full:16",
              m->dump());
    EXPECT_EQ("|csp_channel_reader:0", rd->dump());
    m->sync_unload();
}

} // namespace
