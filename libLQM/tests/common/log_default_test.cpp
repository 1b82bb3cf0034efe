// The process-wide logger with its default target, in a fresh working directory.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "alloc_counter.h"
#include "common/sys_posix.h"
#include "log/smart_log.h"
#include "log_test_util.h"

using namespace nm_tarn_api;

namespace {

// Builds the file name expected for a logger that started at second t, in local time.
std::string name_for(time_t t) {
    struct tm lt {};
    localtime_r(&t, &lt);
    char buf[64];
    strftime(buf, sizeof(buf), "tarn_api_%Y%m%d_%H_%M_%S.log", &lt);
    return buf;
}

int g_evaluated = 0;
// Counts its own calls, which reveals whether a log statement evaluated its arguments.
int evaluated() { return ++g_evaluated; }

// The logger is a single object for the process and creates its file on first use, so all tests
// here share one file in one temporary directory. They compare line counts with a count taken just
// before, never with a fixed total.
class DefaultLogger : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new log_test::temp_dir();
        // Has to come before the first log call, because the default file is created in the
        // working directory.
        ASSERT_EQ(0, chdir(dir_->path().c_str()));
        // The two readings bracket the first log call and so limit which timestamps the file name
        // may carry.
        before_ = time(nullptr);
        SMART_LOG(LOG_LEVEL_INFO, 0, "first line %d\n", 1);
        after_ = time(nullptr);
    }
    static void TearDownTestSuite() {
        (void)chdir("/");
        delete dir_;
    }
    // Puts the levels back after each test, since the next one uses the same logger object.
    void TearDown() override { singleton<smart_log_handler, 0>::inst()->set_log_level(1, 3); }

    // Gives an empty name unless the directory holds exactly one file, so a second log file would
    // make the line checks fail.
    static std::string log_path() {
        auto files = log_test::list_dir(".");
        return files.size() == 1 ? files[0] : std::string();
    }
    static std::vector<std::string> lines() { return log_test::split_lines(log_test::read_file(log_path())); }

    static log_test::temp_dir* dir_;
    static time_t before_, after_;
};
log_test::temp_dir* DefaultLogger::dir_ = nullptr;
time_t DefaultLogger::before_ = 0;
time_t DefaultLogger::after_ = 0;

TEST_F(DefaultLogger, FirstCallCreatesTimestampedFileWithPrefixedLine) {
    auto files = log_test::list_dir(".");
    ASSERT_EQ(1u, files.size());
    bool matched = false;
    for (time_t t = before_ - 1; t <= after_; ++t) { // the coarse clock may trail time() by a tick
        matched = matched || files[0] == name_for(t);
    }
    EXPECT_TRUE(matched) << files[0];

    auto ls = lines();
    ASSERT_FALSE(ls.empty());
    // The first line was written by the suite setup, which runs on the same thread as the tests,
    // so the ids must match.
    const std::string tid = std::to_string(nm_tarn_api::get_cur_thread_id());
    log_test::prefixed_line p;
    ASSERT_TRUE(log_test::parse_default_line(ls[0], p)) << ls[0];
    EXPECT_EQ(tid, p.tid);
    EXPECT_EQ("INFO", p.level);
    EXPECT_NE(std::string::npos, p.file.find("log_default_test.cpp")) << p.file;
    // The recorded function is the one containing the log statement, not this test.
    EXPECT_EQ("SetUpTestSuite", p.func);
    EXPECT_EQ("first line 1", p.text);
}

TEST_F(DefaultLogger, SuppressedCallEvaluatesNothing) {
    // INFO and DEBUG now lie below both thresholds, so the macro must skip the call before its
    // arguments are evaluated.
    singleton<smart_log_handler, 0>::inst()->set_log_level(LOG_LEVEL_WARN, LOG_LEVEL_WARN);
    size_t n = lines().size();
    g_evaluated = 0;
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "debug %d\n", evaluated());
    SMART_LOG(LOG_LEVEL_INFO, 0, "info %d\n", evaluated());
    EXPECT_EQ(0, g_evaluated);
    EXPECT_EQ(n, lines().size());
    SMART_LOG(LOG_LEVEL_WARN, 0, "warn %d\n", evaluated());
    EXPECT_EQ(1, g_evaluated);
    auto ls = lines();
    ASSERT_EQ(n + 1, ls.size());
    EXPECT_NE(std::string::npos, ls.back().find("|WARN|"));
}

TEST_F(DefaultLogger, LevelNamesAndCheckAtEveryLevelUpTo100) {
    struct {
        int level;
        const char* name;
    } names[] = {{1, "DEBUG"}, {2, "INFO"}, {3, "WARN"}, {4, "ERR"}, {5, "FATAL"}, {100, "CHECK"}};
    for (auto& n : names) {
        SMART_LOG(n.level, 111, "named\n");
        EXPECT_NE(std::string::npos, lines().back().find(std::string("|") + n.name + "|")) << n.name;
    }
    // CHECK is level 100, so it is still written at a setting of 100 and disappears only at 101.
    for (int setting : {0, 1, 3, 5, 99, 100, 101}) {
        singleton<smart_log_handler, 0>::inst()->set_log_level(setting, 101);
        size_t n = lines().size();
        SMART_LOG(LOG_LEVEL_CHECK, 0, "check at %d\n", setting);
        EXPECT_EQ(setting <= 100 ? n + 1 : n, lines().size()) << setting;
    }
}

TEST_F(DefaultLogger, EnabledCallsAllocateNothing) {
    // Lets anything that is allocated on first use happen before the count is taken.
    SMART_LOG(LOG_LEVEL_INFO, 0, "warm %d\n", 0);
    long before = allocation_count();
    for (int i = 0; i < 100; ++i) {
        SMART_LOG(LOG_LEVEL_INFO, 111, "order %d at %.2f for %s\n", i, 1.5, "acct");
    }
    EXPECT_EQ(before, allocation_count());
}

TEST_F(DefaultLogger, LongTextIsCutAt1023) {
    // Well over the limit, so both the tail and the line feed are cut off.
    std::string big(2000, 'x');
    SMART_LOG(LOG_LEVEL_INFO, 0, "%s\n", big.c_str());
    SMART_LOG(LOG_LEVEL_INFO, 0, "after\n");
    // The cut drops the line feed, so the next record follows on the same line.
    auto ls = lines();
    ASSERT_GE(ls.size(), 1u);
    const std::string& l = ls.back();
    // The record's prefix names the source path, which may hold an 'x' of its own.
    size_t first = l.find(std::string(64, 'x'));
    ASSERT_NE(std::string::npos, first);
    // Counts the unbroken run of 'x': the distance from its start to the first other character.
    size_t run = l.find_first_not_of('x', first) - first;
    EXPECT_EQ(1023u, run);
    // The search starts behind the run, so it can only find the level of the following record, not
    // that of the long one.
    EXPECT_NE(std::string::npos, l.find("|INFO|", first + run));
    EXPECT_EQ("after", l.substr(l.size() - 5));
}

} // namespace
