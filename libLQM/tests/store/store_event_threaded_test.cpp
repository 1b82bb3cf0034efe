// A writing handler on a running engine thread, fed by a producer thread
// through the ring, its limit moved from a third thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "data_struct/itc_channel.h"
#include "data_struct/itc_mgr.h"
#include "event_engine/events_engine.h"
#include "store/store_event.h"
#include "store_test_util.h"

using namespace nm_tarn_api;
using namespace store_test;

namespace {

// Records are at most k_bs bytes, so each fits one ring block and one pool block.
constexpr uint64_t k_bs = 256;
// At 3000 blocks a file, 20000 records fill six files and put 2000 in a seventh, so the run also
// crosses file borders.
constexpr uint64_t k_n = 20000;

// Polls about once a millisecond. At the deadline pred is asked one last time, so a condition that
// came true during the final sleep still counts.
bool wait_for(const std::function<bool()>& pred, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return pred();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

TEST(store_event_threaded, producer_ring_engine_pool) {
    const std::string dir = fresh_dir("se_threads");
    auto ee = std::make_shared<events_engine>();
    ASSERT_EQ(E_OK, ee->open(10));
    auto ring = std::make_shared<itc_channel>();
    ASSERT_EQ(E_OK, ring->writer_open(1024, k_bs, true, 64));
    auto mgr = std::make_shared<itc_mgr>(ring);
    auto se = std::make_shared<store_event>();
    std::atomic<uint64_t> done{0};
    std::atomic<int> errors{0};
    se->reg_inner_event_handler(store_event::k_evt_written, [&](uint16_t, void* d, uint32_t) {
        // The written event hands over a pointer to a uint64_t, compared below with the total of
        // records written. The release store pairs with the acquire loads in the main thread.
        done.store(*static_cast<uint64_t*>(d), std::memory_order_release);
        return 0;
    });
    se->reg_inner_event_handler(store_event::k_evt_error, [&](uint16_t, void*, uint32_t) {
        errors.fetch_add(1, std::memory_order_relaxed);
        return 0;
    });
    // Set before the engine thread starts, so nothing past record 5000 can be written before the
    // limit is in place.
    se->set_max_index(5000);
    ASSERT_EQ(E_OK, se->open(ee, writer_ctx(dir, k_bs, 3000), mgr, 0, "store", 128));

    std::atomic<bool> run{true};
    std::thread engine([&] {
        while (run.load(std::memory_order_acquire)) {
            ee->check_once(5);
        }
    });
    std::thread producer([&] {
        std::vector<uint8_t> r;
        // The deadline lets producer.join() return even when the handler stops releasing blocks.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (uint64_t i = 0; i < k_n && std::chrono::steady_clock::now() < end;) {
            iovec* v = mgr->writer_get_one_blk();
            if (v == nullptr) {
                std::this_thread::yield(); // the handler has not released blocks yet
                continue;
            }
            fill_record(i, k_bs, r);
            std::memcpy(v->iov_base, r.data(), r.size());
            // The length shrinks to the record's own, 1 + (i * 37) % 256. Record 7 has 4 bytes,
            // and the read back expects zeros in the other 252.
            v->iov_len = r.size();
            mgr->writer_blk_bytes_done(1, true);
            ++i;
        }
    });
    EXPECT_TRUE(wait_for([&] { return done.load(std::memory_order_acquire) == 5000; }, 30));
    // Time for an overshoot to show, since the wait above ends the moment the count equals 5000.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(5000u, done.load(std::memory_order_acquire)); // the limit holds
    se->set_max_index(store_event::k_no_limit);
    EXPECT_TRUE(wait_for([&] { return done.load(std::memory_order_acquire) == k_n; }, 60));
    // The producer ends first, then the engine thread. Only then are the handler, manager and
    // engine unloaded, with no thread left to call into them.
    producer.join();
    run.store(false, std::memory_order_release);
    engine.join();
    EXPECT_EQ(0, errors.load());
    EXPECT_EQ(k_n, se->get_pool_record_data_count());
    se->sync_unload();
    mgr->sync_unload();
    ee->close();
    ee->sync_unload();

    smart_io rd;
    ASSERT_EQ(E_OK, rd.init(reader_ctx(dir)));
    read_buffers b(128, k_bs);
    for (uint64_t next = 0; next < k_n;) {
        uint32_t got = 0;
        ASSERT_EQ(E_OK, rd.read_data(b.v.data(), 128, smart_io::k_continue, got));
        // An empty read that reports success would keep this loop going forever, so it ends the
        // test.
        ASSERT_GT(got, 0u);
        for (uint32_t i = 0; i < got; ++i, ++next) {
            ASSERT_TRUE(block_is(b.at(i), k_bs, next, k_bs)) << next;
        }
    }
}
