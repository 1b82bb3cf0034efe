// Eight threads through the process-wide logger into one file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/sys_posix.h"
#include "log/smart_log.h"
#include "log_test_util.h"

using namespace nm_tarn_api;

namespace {

TEST(LoggerThreads, WholeLinesInWriterOrderWithWriterThreadId) {
    log_test::temp_dir tmp;
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    // Done before the first log call, because the log file is looked for in the current directory
    // below.
    ASSERT_EQ(0, chdir(tmp.path().c_str()));

    constexpr int k_threads = 8, k_lines = 20000;
    std::vector<uint32_t> tids(k_threads);
    std::atomic<int> ready{0};
    std::vector<std::thread> ths;
    for (int t = 0; t < k_threads; ++t) {
        ths.emplace_back([&, t] {
            // Each thread writes only its own slot, and the slots are read after the joins, so no
            // lock is needed.
            tids[t] = nm_tarn_api::get_cur_thread_id();
            ready.fetch_add(1);
            // Spins until all eight have arrived, so that they write at the same time instead of
            // one after another.
            while (ready.load() < k_threads) {
            }
            for (int i = 0; i < k_lines; ++i) {
                SMART_LOG(LOG_LEVEL_INFO, 0, "writer %d seq %d padding-to-make-the-line-longer\n", t, i);
            }
        });
    }
    // Meanwhile the level moves under the writers; INFO stays enabled throughout.
    for (int i = 0; i < 200; ++i) {
        singleton<smart_log_handler, 0>::inst()->set_log_level(i % 2 == 0 ? LOG_LEVEL_DEBUG : LOG_LEVEL_INFO,
                                                               LOG_LEVEL_WARN);
    }
    for (auto& th : ths) {
        th.join();
    }

    auto files = log_test::list_dir(".");
    // A single file is expected, so the order of lines in it is the order of writing.
    ASSERT_EQ(1u, files.size());
    auto lines = log_test::split_lines(log_test::read_file(files[0]));
    // 8 * 20000 = 160000 lines; a lost record or one torn by a newline changes this count.
    ASSERT_EQ(static_cast<size_t>(k_threads * k_lines), lines.size());

    std::vector<int> next(k_threads, 0);
    log_test::prefixed_line p;
    for (auto& l : lines) {
        ASSERT_TRUE(log_test::parse_default_line(l, p)) << l;
        int t = -1, seq = -1;
        char tail[64] = {};
        // %63s leaves room for the terminator in tail. Comparing the whole padding word catches
        // lines of two writers mixed together, which the numbers alone could miss.
        ASSERT_EQ(3, std::sscanf(p.text.c_str(), "writer %d seq %d %63s", &t, &seq, tail)) << l;
        ASSERT_TRUE(t >= 0 && t < k_threads) << l;
        ASSERT_STREQ("padding-to-make-the-line-longer", tail) << l;
        EXPECT_EQ("INFO", p.level);
        // The id in the prefix must be that of the writing thread, not of whichever thread last
        // used the logger.
        EXPECT_EQ(std::to_string(tids[t]), p.tid) << l;
        // Lines of different writers may alternate freely, but each writer's own numbers have to
        // rise by one.
        ASSERT_EQ(next[t], seq) << l;
        ++next[t];
    }
    // Leaves the temporary directory before tmp's destructor removes it.
    ASSERT_EQ(0, chdir(cwd));
}

} // namespace
