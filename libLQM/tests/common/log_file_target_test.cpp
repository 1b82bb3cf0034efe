/*
 * Runs the file targets against real temporary directories and judges them by the files they leave
 * behind. Several tests send records through smart_log_sync into a size-limited target, then list
 * or read the directory and compare names, sizes and lines; others call the basic target, the name
 * check or the low-level file class directly. Two naming schemes are in play: a shared counter
 * gives each opened file its own name, while the built-in timestamped names change with the
 * second, so the rotation test that relies on them has to wait for the clock.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/smart_utils.h"
#include "log/basic_file_target.h"
#include "log/smart_log_sync.h"
#include "log_test_util.h"

using namespace nm_tarn_api;
using size_target = target::size_file_target<std::mutex>;

namespace {

// Names each new file by a counter so that every rotation is visible.
target::file_name_parts counted_names(std::shared_ptr<std::atomic<int>> n) {
    // The lambda holds its own reference to the counter, so it stays valid for as long as the
    // target keeps it. fetch_add returns the old value: the first file is part_0.log, and the
    // counter afterwards equals the number of names handed out.
    return {[n] { return "part_" + std::to_string(n->fetch_add(1)) + ".log"; }};
}

// Reads part_0 to part_(count-1) in the order they were opened. A part that does not exist comes
// back as an empty string, so it shows up as a wrong size or a missing line.
std::vector<std::string> read_parts(const std::string& dir, int count) {
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(log_test::read_file(dir + "/part_" + std::to_string(i) + ".log"));
    }
    return files;
}

// The limit is checked against what is already in the file, so the record that reaches it is still
// written there. With a limit of 950, nine records make 900 bytes, the tenth brings the file to
// 1000, and the eleventh opens the next file. A limit of 1001 needs eleven records, and a limit of
// 1 puts each record in a file of its own.
TEST(SizeTarget, RecordReachingTheLimitStaysThenNextFileStarts) {
    struct {
        unsigned long max;
        int per_file;
    } cases[] = {{950, 10}, {1000, 10}, {1001, 11}, {100, 1}, {1, 1}};
    for (auto& c : cases) {
        log_test::temp_dir tmp;
        auto counter = std::make_shared<std::atomic<int>>(0);
        auto t = std::make_shared<size_target>("tarn_api", tmp.path(), false, 1 << 20);
        t->set_file_name_parts(counted_names(counter));
        smart_log_sync logger(t);
        logger.set_formatter("P|");
        logger.set_max_size(c.max);
        const std::string text(97, 'x');
        for (int i = 0; i < 25; ++i) {
            // The size comes from 2 bytes of "P|", 97 of text and 1 newline. The fixed formatter
            // matters here, since the default prefix varies in length with the thread id.
            logger.log(2, "f.cpp", 1, "fn", (text + "\n").c_str()); // 100 bytes a record
        }
        int files = counter->load();
        // Division rounded up: with 11 records a file, (25 + 10) / 11 gives 3 files.
        ASSERT_EQ((25 + c.per_file - 1) / c.per_file, files) << c.max;
        auto parts = read_parts(tmp.path(), files);
        for (int i = 0; i < files; ++i) {
            // The last file takes what is left: at 10 a file, file 2 gets min(10, 25 - 20) = 5
            // records, or 500 bytes.
            size_t expect = static_cast<size_t>(std::min(c.per_file, 25 - i * c.per_file)) * 100;
            EXPECT_EQ(expect, parts[i].size()) << c.max << " file " << i;
        }
        // bytes_written counts the current file only. When 25 divides evenly the last file is full
        // and the count is not reset until another record arrives, hence per_file rather than 0.
        EXPECT_EQ((25 % c.per_file == 0 ? c.per_file : 25 % c.per_file) * 100u, t->bytes_written());
    }
}

// Eight writers share one logger while files change under them. Reading the parts in number order
// must give each thread's sequence without a gap, a repeat or a swap, which also proves that no
// record went to an older file after a newer one was opened.
TEST(SizeTarget, ConcurrentWritersAcrossRotationsLoseNoLine) {
    log_test::temp_dir tmp;
    auto counter = std::make_shared<std::atomic<int>>(0);
    auto t = std::make_shared<size_target>("tarn_api", tmp.path(), false, 64 * 1024);
    t->set_file_name_parts(counted_names(counter));
    smart_log_sync logger(t);
    constexpr int k_threads = 8, k_lines = 5000;
    std::vector<std::thread> ths;
    for (int th = 0; th < k_threads; ++th) {
        // th is captured by value because the loop variable changes while the threads run; the
        // rest is shared by reference and outlives the joins below.
        ths.emplace_back([&, th] {
            char buf[64];
            for (int i = 0; i < k_lines; ++i) {
                std::snprintf(buf, sizeof(buf), "T%d %d\n", th, i);
                logger.log(2, "f.cpp", 1, "fn", buf);
            }
        });
    }
    for (auto& th : ths) {
        th.join();
    }
    int files = counter->load();
    // Guards the test itself: without at least two rotations the checks below would prove nothing
    // about them.
    EXPECT_GT(files, 2);
    std::vector<int> next(k_threads, 0);
    size_t total = 0;
    for (auto& content : read_parts(tmp.path(), files)) {
        // A file may pass the limit only by its last record, so 1024 bytes of slack are enough for
        // these short lines.
        EXPECT_LT(content.size(), 64u * 1024 + 1024);
        for (auto& line : log_test::split_lines(content)) {
            // The text has no bar of its own, so the last one ends the prefix and the writer's
            // text starts right after it.
            size_t bar = line.rfind('|');
            int th = -1, seq = -1;
            ASSERT_EQ(2, std::sscanf(line.c_str() + bar + 1, "T%d %d", &th, &seq)) << line;
            ASSERT_TRUE(th >= 0 && th < k_threads);
            EXPECT_EQ(next[th], seq);
            next[th] = seq + 1;
            ++total;
        }
    }
    EXPECT_EQ(static_cast<size_t>(k_threads * k_lines), total);
}

TEST(SizeTarget, RotationAfterTheSecondTurnsOpensATimestampedFile) {
    log_test::temp_dir tmp;
    // One record (about 50 bytes, depending on the pid's digits) stays under the
    // limit, two pass it, so the third record rotates.
    auto t = std::make_shared<size_target>("tarn_api", tmp.path(), false, 60);
    smart_log_sync logger(t);
    logger.log(2, "f.cpp", 1, "fn", "one\n");
    // The file is there after the first record, before any flush or close by the test.
    ASSERT_EQ(1u, log_test::list_dir(tmp.path()).size());
    logger.log(2, "f.cpp", 1, "fn", "two\n"); // same second: appended to the same name
    // Wait on the clock the file names come from.
    smart_tm start{}, now{};
    time_info::get_date_time(start, true);
    // The comma expression refreshes now before each comparison. Testing for a different second
    // rather than a larger one also handles 59 turning to 0. The loop gives up after about 3
    // seconds.
    for (int i = 0; i < 300 && (time_info::get_date_time(now, true), now.second == start.second); ++i) {
        usleep(10000);
    }
    logger.log(2, "f.cpp", 1, "fn", "three\n");
    auto files = log_test::list_dir(tmp.path());
    ASSERT_EQ(2u, files.size());
    // list_dir gives no fixed order; timestamped names with the same prefix sort by time, so the
    // joined text runs from old to new.
    std::sort(files.begin(), files.end());
    std::string all;
    for (auto& f : files) {
        EXPECT_TRUE(target::is_own_log_file_name(f.c_str(), "tarn_api")) << f;
        all += log_test::read_file(tmp.path() + "/" + f);
    }
    EXPECT_EQ(3u, log_test::split_lines(all).size());
}

// A regular file stands where a parent directory is needed, so the log directory cannot be made.
// Records logged meanwhile are dropped rather than held back, and logging resumes by itself once
// the obstacle is gone.
TEST(SizeTarget, UncreatableDirectoryDropsRecordsThenRecovers) {
    log_test::temp_dir tmp;
    const std::string blocker = tmp.path() + "/blocker";
    // close(-1) fails too, so this one check covers both a failed creat and a failed close.
    ASSERT_EQ(0, close(creat(blocker.c_str(), 0644)));
    auto t = std::make_shared<size_target>("tarn_api", blocker + "/logs", false, 1 << 20);
    smart_log_sync logger(t);
    for (int i = 0; i < 5; ++i) {
        logger.log(2, "f.cpp", 1, "fn", "lost\n");
    }
    EXPECT_EQ(0u, t->bytes_written());
    ASSERT_EQ(0, unlink(blocker.c_str()));
    // The next attempt comes once the second has turned.
    for (int i = 0; i < 300 && t->bytes_written() == 0; ++i) {
        logger.log(2, "f.cpp", 1, "fn", "kept\n");
        usleep(10000);
    }
    auto files = log_test::list_dir(blocker + "/logs");
    ASSERT_EQ(1u, files.size());
    std::string content = log_test::read_file(blocker + "/logs/" + files[0]);
    EXPECT_EQ(std::string::npos, content.find("lost"));
    EXPECT_NE(std::string::npos, content.find("kept"));
}

// An own name is the base name, then _, eight digits, three groups of _ and two digits, and .log,
// with nothing before or after. The false cases each break one part: a suffix, a prefix, a
// seven-digit date, a letter among the seconds, a wrong separator.
TEST(LogFileNames, OwnPatternOnly) {
    struct {
        const char* name;
        bool own;
    } cases[] = {
        {"tarn_api_20240305_09_07_02.log", true},
        {"tarn_api_20240305_09_07_02.log.bak", false},
        {"tarn_api_backup.log", false},
        {"notes_tarn_api.txt", false},
        {"xtarn_api_20240305_09_07_02.log", false},
        {"tarn_api_2024030_09_07_02.log", false},
        {"tarn_api_20240305_09_07_2a.log", false},
        {"tarn_api_20240305-09_07_02.log", false},
        {"tarn_api", false},
        {"", false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.own, target::is_own_log_file_name(c.name, "tarn_api")) << c.name;
    }
    // An empty base name matches nothing, even when the rest has the right shape; otherwise
    // clearing with no name could take files of other programs.
    EXPECT_FALSE(target::is_own_log_file_name("_20240305_09_07_02.log", ""));
}

TEST(SizeTarget, ForceClearRemovesOnlyOwnLogFiles) {
    log_test::temp_dir tmp;
    const std::string d = tmp.path();
    // Near misses that a looser match, such as "contains tarn_api", would delete.
    const char* keep[] = {"notes_tarn_api.txt", "tarn_api_backup.log", "tarn_api_20240305_09_07_02.log.bak",
                          "other_20240305_09_07_02.log"};
    for (const char* k : keep) {
        ASSERT_EQ(0, close(creat((d + "/" + k).c_str(), 0644)));
    }
    ASSERT_EQ(0, close(creat((d + "/tarn_api_20240305_09_07_02.log").c_str(), 0644)));
    // A directory whose name fits the pattern exactly must survive, so the name alone does not
    // decide what is removed.
    ASSERT_TRUE(std::filesystem::create_directory(d + "/tarn_api_20240101_00_00_00.log"));

    auto t = std::make_shared<size_target>("tarn_api", d, false, 1 << 20);
    smart_log_sync logger(t);
    logger.log(2, "f.cpp", 1, "fn", "before\n");
    logger.set_force_clear(true);
    logger.log(2, "f.cpp", 1, "fn", "after\n");

    auto files = log_test::list_dir(d);
    std::vector<std::string> logs;
    for (auto& f : files) {
        if (target::is_own_log_file_name(f.c_str(), "tarn_api")) {
            logs.push_back(f);
        }
    }
    for (const char* k : keep) {
        EXPECT_NE(files.end(), std::find(files.begin(), files.end(), k)) << k;
    }
    EXPECT_EQ(files.end(), std::find(files.begin(), files.end(), "tarn_api_20240305_09_07_02.log"));
    struct stat st {};
    EXPECT_EQ(0, stat((d + "/tarn_api_20240101_00_00_00.log").c_str(), &st));
    // The fresh file holds only what came after the clear.
    ASSERT_EQ(2u, logs.size()); // the kept directory and the new file
    std::string content;
    for (auto& f : logs) {
        if (f != "tarn_api_20240101_00_00_00.log") {
            content = log_test::read_file(d + "/" + f);
        }
    }
    EXPECT_EQ(std::string::npos, content.find("before"));
    EXPECT_NE(std::string::npos, content.find("after"));

    // Clearing refuses an empty path, a path that is a regular file and a missing directory. Here
    // an empty path is an error, unlike in the target's constructor, where it selects the
    // executable's directory.
    EXPECT_NE(0, target::remove_all_logs("", "tarn_api"));
    EXPECT_NE(0, target::remove_all_logs(d + "/notes_tarn_api.txt", "tarn_api"));
    EXPECT_NE(0, target::remove_all_logs(d + "/missing", "tarn_api"));
}

// Records 0, 5, 10, 15 and 20 carry module 112 and are filtered out; the other 20 must reach the
// file in order. The single-record call has to apply the same filter as the batch call.
TEST(BasicTarget, BatchWritesRecordsInOrderThroughTheFilter) {
    log_test::temp_dir tmp;
    auto counter = std::make_shared<std::atomic<int>>(0);
    target::basic_file_target<std::mutex> t("tarn_api", tmp.path(), true);
    t.set_file_name_parts(counted_names(counter));
    t.set_module_filter({111});
    // owned keeps the records alive while recs passes plain pointers to them, so it must outlive
    // the call to t.log.
    std::vector<std::unique_ptr<smart_log_msg>> owned;
    std::vector<smart_log_msg*> recs;
    std::string expect;
    for (int i = 0; i < 25; ++i) {
        uint32_t mod = i % 5 == 0 ? 112 : 111;
        std::string text = "r" + std::to_string(i) + "\n";
        owned.push_back(std::make_unique<smart_log_msg>(2, "f.cpp", 1, "fn", mod, text.c_str()));
        owned.back()->push_string("p|");
        recs.push_back(owned.back().get());
        if (mod == 111) {
            expect += "p|" + text;
        }
    }
    t.log(recs);
    smart_log_msg single(2, "f.cpp", 1, "fn", 112, "dropped\n");
    t.log(single);
    // The file is read while t still exists, so the bytes must have arrived without waiting for
    // its destructor.
    EXPECT_EQ(expect, read_parts(tmp.path(), 1)[0]);
}

TEST(BasicTarget, EmptyDirectoryMeansBesideTheExecutable) {
    char exe[4096];
    ASSERT_NE(nullptr, get_cur_exe_path(exe, sizeof(exe)));
    std::string dir(exe), name;
    dir = dir.substr(0, dir.find_last_of("/\\"));
    // The pid keeps parallel runs, which share the executable's directory, from counting each
    // other's files.
    const std::string prefix = "lqm_exe_dir_probe_" + std::to_string(getpid());
    {
        target::basic_file_target<std::mutex> t(prefix, "", false);
        smart_log_msg m(2, "f.cpp", 1, "fn", 0, "x\n");
        t.log(m);
    }
    int found = 0;
    for (auto& f : log_test::list_dir(dir)) {
        if (target::is_own_log_file_name(f.c_str(), prefix)) {
            // This directory is not a temporary one, so the probe file has to be removed by hand.
            ++found;
            unlink((dir + "/" + f).c_str());
        }
    }
    EXPECT_EQ(1, found);
}

// Walks one file object through closed, open and closed again. The write calls return the number
// of bytes written, so 0 is their answer to a closed file, a null buffer or a zero length, whereas
// for open, flush, truncate and close 0 means success.
TEST(LiteFile, ReadWriteSeekAndClosedState) {
    log_test::temp_dir tmp;
    smart_lite_file f;
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(0, f.set("x", 1));
    EXPECT_EQ(0, f.flush());
    EXPECT_NE(0, f.open(tmp.path().c_str(), O_CREAT)); // a directory cannot be opened read-write

    const std::string path = tmp.path() + "/a/b/data.bin";
    // The parents a and b do not exist yet; create has to make them.
    ASSERT_EQ(0, f.create(path.c_str(), O_CREAT | O_TRUNC));
    EXPECT_TRUE(f.is_open());
    EXPECT_EQ(0, f.set(nullptr, 3));
    EXPECT_EQ(0, f.set("abc", 0));
    EXPECT_EQ(3, f.set("abc", 3));
    struct iovec iov[3] = {{const_cast<char*>("de"), 2}, {const_cast<char*>("f"), 1}, {const_cast<char*>("gh"), 2}};
    int remaining = -1;
    // Three pieces of 2, 1 and 2 bytes follow "abc", so the file now holds the 8 bytes "abcdefgh",
    // and remaining drops to 0.
    EXPECT_EQ(5, f.set_multi(iov, 3, &remaining));
    EXPECT_EQ(0, remaining);
    EXPECT_EQ(0, f.set_multi(nullptr, 3, nullptr));
    EXPECT_TRUE(f.is_eof());
    EXPECT_EQ(8, f.get_offset());
    // An offset beyond the end is refused and leaves the position alone; 8, the end itself, is
    // where the position already stands.
    EXPECT_FALSE(f.set_offset(9));
    EXPECT_EQ(8, f.get_offset());
    // Overwrites "bc" in place, giving "aXYdefgh", and the position stays at 8 for the next
    // sequential write.
    EXPECT_TRUE(f.set_data_to_off("XY", 2, 1));
    EXPECT_FALSE(f.set_data_to_off("XY", 2, 9));
    EXPECT_EQ(8, f.get_offset());
    ASSERT_TRUE(f.set_offset(0));
    EXPECT_FALSE(f.is_eof());
    char buf[16] = {};
    // Asks for 16 bytes and gets the 8 that exist; the zeroed buffer supplies the terminator for
    // the string comparison.
    EXPECT_EQ(8, f.get(buf, sizeof(buf)));
    EXPECT_STREQ("aXYdefgh", buf);
    EXPECT_EQ(0, f.flush());
    EXPECT_EQ(0, f.truncate());
    EXPECT_EQ("", log_test::read_file(path));
    EXPECT_EQ(0, f.close());
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(0, f.close());
}

} // namespace
