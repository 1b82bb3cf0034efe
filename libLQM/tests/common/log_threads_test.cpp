// Eight threads through the process-wide logger into one file.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "log/smart_log.h"
#include "log_test_util.h"

using namespace nm_tarn_api;

namespace {

TEST(LoggerThreads, WholeLinesInWriterOrderWithWriterThreadId) {
    log_test::temp_dir tmp;
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    ASSERT_EQ(0, chdir(tmp.path().c_str()));

    constexpr int THREADS = 8, LINES = 20000;
    std::vector<uint32_t> tids(THREADS);
    std::atomic<int> ready{0};
    std::vector<std::thread> ths;
    for (int t = 0; t < THREADS; ++t) {
        ths.emplace_back([&, t] {
            tids[t] = static_cast<uint32_t>(syscall(SYS_gettid));
            ready.fetch_add(1);
            while (ready.load() < THREADS) {
            }
            for (int i = 0; i < LINES; ++i)
                SMART_LOG(LOG_LEVEL_INFO, 0, "writer %d seq %d padding-to-make-the-line-longer\n", t, i);
        });
    }
    // Meanwhile the level moves under the writers; INFO stays enabled throughout.
    for (int i = 0; i < 200; ++i)
        singleton<smart_log_handler, 0>::inst()->set_log_level(i % 2 == 0 ? LOG_LEVEL_DEBUG : LOG_LEVEL_INFO,
                                                                LOG_LEVEL_WARN);
    for (auto& th : ths)
        th.join();

    auto files = log_test::list_dir(".");
    ASSERT_EQ(1u, files.size());
    auto lines = log_test::split_lines(log_test::read_file(files[0]));
    ASSERT_EQ(static_cast<size_t>(THREADS * LINES), lines.size());

    const std::regex re("^\\d{4}-\\d{2}-\\d{2}_\\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\|(\\d+)\\|INFO\\|[^|]+:\\d+\\|[^|]+\\|"
                        "writer (\\d) seq (\\d+) padding-to-make-the-line-longer$");
    std::vector<int> next(THREADS, 0);
    std::smatch m;
    for (auto& l : lines) {
        ASSERT_TRUE(std::regex_match(l, m, re)) << l;
        int t = std::stoi(m[2]);
        ASSERT_LT(t, THREADS);
        EXPECT_EQ(tids[t], static_cast<uint32_t>(std::stoul(m[1])));
        ASSERT_EQ(next[t], std::stoi(m[3])) << l;
        ++next[t];
    }
    ASSERT_EQ(0, chdir(cwd));
}

} // namespace
