// A managed growing ring under load: several readers on other cores each see
// every block, in order, while the writer catches up with them and grows the
// ring under their feet.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "data_struct/itc_mgr.h"
#include "data_struct/itc_reader.h"
#include "ring_test_util.h"

using namespace nm_tarn_api;

namespace {

// count is the size asked for at open. The growing cases start at 8 and 2 blocks, so the writer
// soon finds the ring full; the plain case has to wait for its readers instead.
struct Case {
    const char* name;
    bool growing;
    uint64_t count;
    int readers;
};

class ItcMgrThreaded : public ::testing::TestWithParam<Case> {};

TEST_P(ItcMgrThreaded, EveryReaderSeesEveryBlock) {
    const Case c = GetParam();
    const uint64_t blocks = ring_test::k_tsan ? 50000 : 1000000;
    std::shared_ptr<itc_mgr> m;
    std::shared_ptr<itc_channel_de> de;
    if (c.growing) {
        de = std::make_shared<itc_channel_de>();
        ASSERT_EQ(E_OK, de->writer_open(c.count, 64, 8, false, 64));
        m = std::make_shared<itc_mgr>(de);
    } else {
        auto ch = std::make_shared<itc_channel>();
        ASSERT_EQ(E_OK, ch->writer_open(c.count, 64, false, 64));
        m = std::make_shared<itc_mgr>(ch);
    }
    std::vector<std::shared_ptr<itc_reader>> rds;
    // Every reader is added before the first block is written, because each thread expects its
    // first stamp to carry index 0.
    for (int i = 0; i < c.readers; ++i) {
        rds.push_back(m->add_reader(0, "r" + std::to_string(i), false));
        ASSERT_TRUE(rds.back());
    }
    // One deadline bounds both sides, so a lost block ends in a failed check and not in a hang.
    const auto until = ring_test::deadline(100);
    std::atomic<uint64_t> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < c.readers; ++t) {
        threads.emplace_back([&, t] {
            ring_test::pin_to(static_cast<size_t>(t + 1));
            auto& rd = *rds[t];
            ring_test::backoff wait;
            uint64_t next = 0;
            while (next < blocks && ring_test::clock::now() < until) {
                uint64_t cnt = 0;
                iovec* v = rd.get_unread_blk(cnt);
                if (v == nullptr) {
                    wait();
                    continue;
                }
                wait.reset();
                // check_stamps moves next past the run, so everything below already sees the index
                // after it.
                bad.fetch_add(ring_test::check_stamps(v, cnt, next), std::memory_order_relaxed);
                // Release comes after the check: once released, the blocks may be filled again by
                // the writer.
                rd.reader_blk_done(static_cast<uint32_t>(cnt));
                // The first reader dawdles now and then so the ring fills and grows.
                if (t == 0 && (next & 0xFFFF) < cnt) {
                    // True when the run reached or crossed a multiple of 65536: a run of 10 ending
                    // at next 65540 leaves 4, and 4 < 10.
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
            // A reader that ran out of time counts as a fault too.
            if (next != blocks) {
                bad.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    ring_test::pin_to(0);
    ring_test::backoff wait;
    // i moves on only after a publish, so a full ring retries the same index.
    for (uint64_t i = 0; i < blocks && ring_test::clock::now() < until;) {
        iovec* v = m->writer_get_one_blk();
        if (v == nullptr) {
            wait();
            continue;
        }
        wait.reset();
        ring_test::put_stamp(v, i);
        m->writer_blk_bytes_done(1, false);
        ++i;
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(0u, bad.load());
    EXPECT_EQ(blocks, m->writer_get_idx());
    if (de) {
        // Without this a growing case could pass though the ring had never grown.
        EXPECT_GT(de->get_extend_count(), 0u);
    }
    m->sync_unload();
}

INSTANTIATE_TEST_SUITE_P(Rings, ItcMgrThreaded,
                         ::testing::Values(Case{"plain_three_readers", false, 256, 3},
                                           Case{"growing_three_readers", true, 8, 3},
                                           Case{"growing_one_reader", true, 2, 1}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

} // namespace
