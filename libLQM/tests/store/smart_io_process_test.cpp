// A writer and a reader in two processes, and a writer killed mid-run.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "store_test_util.h"

using namespace nm_tarn_api;
using namespace store_test;

namespace {

// Not page-aligned, so a block the writer is still copying can straddle what a
// concurrent read sees.
constexpr uint64_t k_bs = 1000;
constexpr uint64_t k_per = 500;

using clock_type = std::chrono::steady_clock;

} // namespace

TEST(smart_io_process, reader_in_another_process_sees_every_block_once_in_order) {
    constexpr uint64_t k_n = 20000;
    const std::string dir = fresh_dir("xproc");
    const pid_t pid = ::fork();
    if (pid == 0) {
        smart_io wr;
        if (wr.init(writer_ctx(dir, k_bs, k_per)) != E_OK) {
            ::_exit(1);
        }
        for (uint64_t done = 0; done < k_n; done += 50) {
            if (write_records(wr, done, 50, k_bs, 50) != E_OK) {
                ::_exit(2);
            }
            if (done % 1000 == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        ::_exit(0);
    }
    smart_io rd;
    read_buffers b(64, k_bs);
    const auto end = clock_type::now() + std::chrono::seconds(60);
    bool opened = false;
    uint64_t next = 0;
    uint64_t bad = 0;
    while (next < k_n && clock_type::now() < end) {
        if (!opened) {
            // The writer may still be making the directory or file 0.
            smart_io probe;
            if (probe.init(reader_ctx(dir)) != E_OK) {
                continue;
            }
            opened = rd.init(reader_ctx(dir)) == E_OK;
            ASSERT_TRUE(opened);
        }
        uint32_t got = 0;
        const error_code_t rc = rd.read_data(b.v.data(), 64, smart_io::k_continue, got);
        ASSERT_TRUE(rc == E_OK || rc == E_BAD_FILE_HEAD) << rc; // 34: the next file is not there yet
        for (uint32_t i = 0; i < got; ++i, ++next) {
            bad += block_is(b.at(i), k_bs, next, k_bs) ? 0 : 1;
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(k_n, next);
    EXPECT_EQ(0u, bad);
}

// Every block that write_data reported written with sync set is there after a
// SIGKILL of the writer.
TEST(smart_io_process, sigkill_loses_no_synced_block) {
    const std::string dir = fresh_dir("kill");
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        smart_io wr;
        if (wr.init(writer_ctx(dir, k_bs, 64)) != E_OK) {
            ::_exit(1);
        }
        for (uint64_t done = 0;; done += 7) {
            if (write_records(wr, done, 7, k_bs, 7, true) != E_OK) {
                ::_exit(2);
            }
            const uint64_t n = done + 7;
            if (::write(fds[1], &n, sizeof(n)) != static_cast<ssize_t>(sizeof(n))) {
                ::_exit(3);
            }
        }
    }
    ::close(fds[1]);
    uint64_t reported = 0;
    const auto end = clock_type::now() + std::chrono::seconds(30);
    while (reported < 700 && clock_type::now() < end) {
        uint64_t n = 0;
        if (::read(fds[0], &n, sizeof(n)) == static_cast<ssize_t>(sizeof(n))) {
            reported = n;
        }
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Counts reported before the kill that were still in the pipe.
    for (uint64_t n = 0; ::read(fds[0], &n, sizeof(n)) == static_cast<ssize_t>(sizeof(n));) {
        reported = n;
    }
    ::close(fds[0]);
    ASSERT_GE(reported, 700u);

    smart_io rd;
    ASSERT_EQ(E_OK, rd.init(reader_ctx(dir)));
    EXPECT_GE(rd.get_pool_data_count(), reported);
    read_buffers b(64, k_bs);
    uint64_t next = 0;
    while (next < reported) {
        uint32_t got = 0;
        ASSERT_EQ(E_OK, rd.read_data(b.v.data(), 64, smart_io::k_continue, got));
        ASSERT_GT(got, 0u) << next;
        for (uint32_t i = 0; i < got; ++i, ++next) {
            ASSERT_TRUE(block_is(b.at(i), k_bs, next, k_bs)) << next;
        }
    }
}
