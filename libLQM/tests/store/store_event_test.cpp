// The pool store engine event: a writing handler follows a ring into a pool,
// a reading handler replays a pool into a ring.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "data_struct/itc_channel.h"
#include "data_struct/itc_mgr.h"
#include "data_struct/itc_reader.h"
#include "event_engine/events_engine.h"
#include "store/store_event.h"
#include "store_test_util.h"

using namespace nm_tarn_api;
using namespace store_test;
using korva_test::log_capture;

namespace {

// The pool block size of these tests. Rings use the same size except where a mismatch is the
// point, as in pool_failures_reach_callback_3_and_close.
constexpr uint64_t k_bs = 512;

// Checks with EXPECT because ASSERT returns without a value, which a function returning a pointer
// cannot do.
std::shared_ptr<itc_mgr> make_ring(uint64_t blocks, uint64_t blk_size) {
    auto ring = std::make_shared<itc_channel>();
    EXPECT_EQ(E_OK, ring->writer_open(blocks, blk_size, true, 64));
    return std::make_shared<itc_mgr>(ring);
}

// Numbers the records from to from + n - 1, so a later block_is can recompute the content from the
// index alone. Each block is filled and given its length before writer_blk_bytes_done hands it
// over. The ring must have room for all n, as a null block ends the test step.
void publish(itc_mgr& m, uint64_t from, uint64_t n, size_t max_len) {
    std::vector<uint8_t> r;
    for (uint64_t i = from; i < from + n; ++i) {
        iovec* v = m.writer_get_one_blk();
        ASSERT_NE(nullptr, v);
        fill_record(i, max_len, r);
        std::memcpy(v->iov_base, r.data(), r.size());
        v->iov_len = r.size();
        m.writer_blk_bytes_done(1, true);
    }
}

// Evaluates the predicate before each turn, so one that already holds costs no turn. After ten
// seconds it is evaluated a last time and that result is returned.
bool turn_until(events_engine& ee, const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return pred();
        }
        ee.check_once(1);
    }
    return true;
}

// The handlers capture this, and the vectors they fill are declared after se, so they are
// destroyed before it. The unload in the destructor body therefore has to happen while they still
// exist.
struct fixture {
    std::shared_ptr<events_engine> ee = std::make_shared<events_engine>();
    std::shared_ptr<store_event> se = std::make_shared<store_event>();
    std::vector<uint64_t> turns;
    std::vector<store_error_info> errors;
    int closed = 0;
    std::vector<std::shared_ptr<itc_mgr>> rings; // readers and managers hold each other until unloaded
    // Keeps its own reference, so even a ring passed straight into open as a temporary gets
    // unloaded at the end.
    std::shared_ptr<itc_mgr> ring(uint64_t blocks, uint64_t blk_size) {
        rings.push_back(make_ring(blocks, blk_size));
        return rings.back();
    }
    fixture() {
        EXPECT_EQ(E_OK, ee->open(10));
        se->reg_inner_event_handler(store_event::k_evt_written, [this](uint16_t, void* d, uint32_t len) {
            EXPECT_EQ(8u, len);
            turns.push_back(*static_cast<uint64_t*>(d));
            return 0;
        });
        se->reg_inner_event_handler(store_event::k_evt_error, [this](uint16_t, void* d, uint32_t len) {
            EXPECT_EQ(24u, len);
            // Copies the struct, so the checks after the turn do not depend on the event's payload
            // pointer.
            errors.push_back(*static_cast<store_error_info*>(d));
            return 0;
        });
        se->reg_inner_event_handler(store_event::k_evt_closed, [this](uint16_t, void* d, uint32_t len) {
            EXPECT_EQ(nullptr, d);
            EXPECT_EQ(0u, len);
            ++closed;
            return 0;
        });
    }
    // The store handler goes first, while its rings and engine are still up, then the rings, and
    // the engine last.
    ~fixture() {
        se->sync_unload();
        for (auto& r : rings) {
            r->sync_unload();
        }
        ee->close();
        ee->sync_unload();
    }
};

} // namespace

TEST(store_event, open_refuses_bad_arguments) {
    fixture fx;
    const std::string dir = fresh_dir("se_args");
    auto mgr = fx.ring(16, k_bs);
    // The valid call with its last argument zero. The next two calls null the ring and the engine
    // in turn.
    EXPECT_EQ(E_BAD_ARG, fx.se->open(fx.ee, writer_ctx(dir, k_bs, 64), mgr, 0, "store", 0));
    EXPECT_EQ(E_BAD_ARG, fx.se->open(fx.ee, writer_ctx(dir, k_bs, 64), nullptr, 0, "store", 8));
    EXPECT_EQ(E_BAD_ARG, fx.se->open(nullptr, writer_ctx(dir, k_bs, 64), mgr, 0, "store", 8));
    EXPECT_EQ(E_BAD_ARG, fx.se->open(fx.ee, make_ctx(dir, 2, 1, k_bs, 64), mgr, 0, "store", 8));
    // A pool that does not open leaves no reader on the ring.
    EXPECT_EQ(E_POOL_MISSING, fx.se->open(fx.ee, loader_ctx(dir + "/none", k_bs, 64), mgr, 0, "store", 8));
    EXPECT_EQ(0u, mgr->get_readers_count());
    EXPECT_FALSE(fx.se->reg_inner_event_handler(store_event::k_evt_error, nullptr));
    EXPECT_EQ(0u, fx.se->get_pool_data_count());
}

TEST(store_event, writing_turns_then_replay_into_a_ring) {
    const std::string dir = fresh_dir("se_write");
    {
        fixture fx;
        auto in = fx.ring(512, k_bs);
        // Published before open, so the handler starts with a backlog larger than one turn may
        // take.
        publish(*in, 0, 300, k_bs);
        ASSERT_EQ(E_OK, fx.se->open(fx.ee, writer_ctx(dir, k_bs, 1000, 16), in, 0, "store", 128));
        ASSERT_TRUE(turn_until(*fx.ee, [&] { return fx.se->get_pool_record_data_count() == 300; }));
        // Each event carries the running total, not the size of the turn. With 300 records waiting
        // and at most 128 a turn, the steps are 128, 128 and 44, and the short last turn does not
        // wait for more.
        EXPECT_EQ((std::vector<uint64_t>{128, 256, 300}), fx.turns);
        EXPECT_EQ(300u, fx.se->get_pool_data_count());
        EXPECT_EQ(299, fx.se->get_finish_seq());
        // The record count is also kept on disk, in the first 8 bytes of the user-data area of
        // file 0.
        EXPECT_EQ(300u, le64_at(slurp(dir + "/data_0"), 32));
        // A limit below the ring's writer index stops there; raising it resumes.
        fx.se->set_max_index(310);
        publish(*in, 300, 20, k_bs);
        ASSERT_TRUE(turn_until(*fx.ee, [&] { return fx.se->get_pool_record_data_count() == 310; }));
        // Ten published records are still waiting, so these extra turns would push the count past
        // 310 if the limit did not hold.
        for (int i = 0; i < 20; ++i) {
            fx.ee->check_once(1);
        }
        EXPECT_EQ(310u, fx.se->get_pool_data_count());
        fx.se->set_max_index(store_event::k_no_limit);
        ASSERT_TRUE(turn_until(*fx.ee, [&] { return fx.se->get_pool_record_data_count() == 320; }));
        EXPECT_TRUE(fx.errors.empty());
        uint64_t n = 0;
        EXPECT_EQ(E_OK, fx.se->get_given_pool_record_data_count(reader_ctx(dir), n));
        EXPECT_EQ(320u, n);
    }
    // Reading mode: the same records, block by block, into another ring.
    fixture fx;
    // The ring has 64 blocks for 320 records, so the replay can finish only if the reader keeps
    // releasing blocks.
    auto out = fx.ring(64, k_bs);
    auto rd = out->add_reader(0, "check", false);
    ASSERT_NE(nullptr, rd);
    ASSERT_EQ(E_OK, fx.se->open(fx.ee, reader_ctx(dir), out, 0, "", 32));
    uint64_t next = 0;
    // The predicate is also the consumer: every evaluation checks and releases what the last turn
    // delivered. A replay that delivered more than 320 could step over the equality and time out.
    ASSERT_TRUE(turn_until(*fx.ee, [&] {
        uint64_t cnt = 0;
        const iovec* v = rd->get_unread_blk(cnt);
        for (uint64_t i = 0; i < cnt; ++i, ++next) {
            // A replayed block has the full pool block length, whatever length the record was
            // published with.
            EXPECT_EQ(k_bs, v[i].iov_len);
            EXPECT_TRUE(block_is(static_cast<const uint8_t*>(v[i].iov_base), k_bs, next, k_bs)) << next;
        }
        rd->reader_blk_done(static_cast<uint32_t>(cnt));
        return next == 320;
    }));
    EXPECT_TRUE(fx.errors.empty());
    // Reaching the end of the pool is neither an error nor a reason to close.
    EXPECT_EQ(0, fx.closed);
}

TEST(store_event, pool_failures_reach_callback_3_and_close) {
    const std::string dir = fresh_dir("se_fail");
    {
        // A ring record longer than a pool block.
        fixture fx;
        auto in = fx.ring(16, 1024);
        publish(*in, 0, 2, 64);
        iovec* v = in->writer_get_one_blk();
        // Only the length matters here: 600 bytes do not fit a 512-byte pool block. The two good
        // records queued before it share its turn and are not written either, hence index 0 and no
        // written event below.
        v->iov_len = 600;
        in->writer_blk_bytes_done(1, true);
        ASSERT_EQ(E_OK, fx.se->open(fx.ee, writer_ctx(dir, k_bs, 100), in, 0, "store", 128));
        ASSERT_TRUE(turn_until(*fx.ee, [&] { return fx.closed == 1; }));
        ASSERT_EQ(1u, fx.errors.size());
        EXPECT_EQ(E_FILE_WRITE, fx.errors[0].code_);
        EXPECT_EQ(0u, fx.errors[0].current_idx_);
        EXPECT_NE(nullptr, fx.errors[0].ctx_);
        EXPECT_EQ(0u, fx.se->get_pool_data_count());
        EXPECT_TRUE(fx.turns.empty());
    }
    {
        // A ring block shorter than a pool block in reading mode.
        fixture fx;
        auto out = fx.ring(16, 256);
        // The pool left by the block above holds no records, so the length mismatch is reported
        // even with nothing to read.
        ASSERT_EQ(E_OK, fx.se->open(fx.ee, reader_ctx(dir), out, 0, "", 8));
        ASSERT_TRUE(turn_until(*fx.ee, [&] { return fx.closed == 1; }));
        ASSERT_EQ(1u, fx.errors.size());
        EXPECT_EQ(E_FILE_WRITE, fx.errors[0].code_);
    }
    {
        // A reading handler on a directory without pool files fails its first turn with 34.
        fixture fx;
        const std::string empty = fresh_dir("se_empty");
        // Open succeeds here and the failure arrives as an event, unlike the missing pool in
        // open_refuses_bad_arguments, which open itself refuses.
        ASSERT_EQ(E_OK, fx.se->open(fx.ee, reader_ctx(empty), fx.ring(16, k_bs), 0, "", 8));
        ASSERT_TRUE(turn_until(*fx.ee, [&] { return fx.closed == 1; }));
        ASSERT_EQ(1u, fx.errors.size());
        EXPECT_EQ(E_BAD_FILE_HEAD, fx.errors[0].code_);
    }
}

TEST(store_event, limit_at_the_start_moves_nothing) {
    const std::string dir = fresh_dir("se_limit");
    fixture fx;
    auto in = fx.ring(16, k_bs);
    publish(*in, 0, 5, k_bs);
    // Set before open, so the limit already applies on the first turn.
    fx.se->set_max_index(0);
    ASSERT_EQ(E_OK, fx.se->open(fx.ee, writer_ctx(dir, k_bs, 100), in, 0, "store", 4));
    // Nothing happening cannot be awaited with a predicate, so a fixed number of turns is run.
    // Five records are ready and a turn may take four, so an ignored limit would show up in the
    // count.
    for (int i = 0; i < 20; ++i) {
        fx.ee->check_once(1);
    }
    EXPECT_EQ(0u, fx.se->get_pool_data_count());
    EXPECT_TRUE(fx.turns.empty());
    EXPECT_TRUE(log_capture().contains("origin:0 new:0"));
}
