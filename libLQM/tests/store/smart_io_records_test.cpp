// Record I/O: appends, rewrites, file boundaries, a disk that runs full, reads
// by sequence number, and the user-data area.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "store_test_util.h"

using namespace nm_tarn_api;
using namespace store_test;
using korva_test::log_capture;

namespace {

constexpr uint64_t k_bs = 64;
constexpr uint64_t k_per = 4;
constexpr uint64_t k_body = 40; // head and 8 bytes of user data

std::string f(const std::string& dir, uint64_t no) { return dir + "/data_" + std::to_string(no); }

// Read buffers of one block each.
struct buffers : read_buffers {
    explicit buffers(size_t n, size_t len = k_bs) : read_buffers(n, len) {}
};

} // namespace

TEST(smart_io_records, write_rules) {
    const std::string dir = fresh_dir("write");
    smart_io io;
    std::vector<uint32_t> counts;
    io.reg_file_change_handler([&](uint32_t n) { counts.push_back(n); });
    ASSERT_EQ(E_OK, io.init(writer_ctx(dir, k_bs, k_per)));
    EXPECT_EQ(std::vector<uint32_t>{1}, counts);

    // Records of exactly one block and one byte more.
    std::string exact(k_bs, 'e'), over(k_bs + 1, 'o');
    iovec two[2] = {{&exact[0], exact.size()}, {&over[0], over.size()}};
    uint32_t written = 7;
    EXPECT_EQ(E_FILE_WRITE, io.write_data(two, 2, smart_io::k_continue, written, false));
    EXPECT_EQ(0u, written);
    EXPECT_EQ(k_body, slurp(f(dir, 0)).size());
    ASSERT_EQ(E_OK, io.write_data(two, 1, smart_io::k_continue, written, false));
    EXPECT_EQ(1u, written);
    EXPECT_EQ(exact, slurp(f(dir, 0)).substr(k_body));

    // Beyond the end: 29 and nothing written.
    EXPECT_EQ(E_START_BEYOND_DATA, io.write_data(two, 1, 2, written, false));
    EXPECT_EQ(1u, io.get_pool_data_count());

    // Across file boundaries: every new file gets its head.
    ASSERT_EQ(E_OK, write_records(io, 1, 9, k_bs, 64, true));
    EXPECT_EQ(10u, io.get_pool_data_count());
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), counts);
    for (uint64_t no = 0; no < 3; ++no) {
        const std::string b = slurp(f(dir, no));
        EXPECT_EQ(k_body + k_bs * (no < 2 ? k_per : 2), b.size());
        EXPECT_EQ(k_bs, le64_at(b, 0));
        EXPECT_EQ(k_per, le64_at(b, 8));
        EXPECT_EQ(k_body + k_bs * k_per, le64_at(b, 16));
    }

    // A rewrite below the count cuts that file and deletes every later one.
    ASSERT_EQ(E_OK, write_records(io, 0, 0, k_bs)); // nothing
    std::string r5(10, 'R');
    iovec one{&r5[0], r5.size()};
    log_capture().clear();
    ASSERT_EQ(E_OK, io.write_data(&one, 1, 5, written, false));
    EXPECT_TRUE(log_capture().contains("################################## start_idx:5, pool_data_count_=10"));
    EXPECT_EQ(6u, io.get_pool_data_count());
    EXPECT_FALSE(exists(f(dir, 2)));
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 2}), counts);
    const std::string file1 = slurp(f(dir, 1));
    ASSERT_EQ(k_body + 2 * k_bs, file1.size());
    EXPECT_EQ(r5 + std::string(k_bs - r5.size(), '\0'), file1.substr(k_body + k_bs));
    // The appends go on behind it and the pool loads again.
    ASSERT_EQ(E_OK, write_records(io, 6, 5, k_bs));
    smart_io again;
    ASSERT_EQ(E_OK, again.init(loader_ctx(dir, k_bs, k_per)));
    EXPECT_EQ(11u, again.get_pool_data_count());
}

TEST(smart_io_records, open_file_limit_stops_at_the_table_size) {
    const std::string dir = fresh_dir("limit");
    const int rc = in_child([&] {
        rlimit small{16, 16};
        rlimit old{};
        ::getrlimit(RLIMIT_NOFILE, &old);
        small.rlim_max = old.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &small) != 0) {
            return 10;
        }
        smart_io io;
        if (io.init(writer_ctx(dir, k_bs, 1)) != E_OK || io.get_open_max() != 16) {
            return 11;
        }
        ::setrlimit(RLIMIT_NOFILE, &old); // room for the 16 files and everything else
        if (write_records(io, 0, 16, k_bs) != E_OK) {
            return 12;
        }
        std::string r(8, 'x');
        iovec v{&r[0], r.size()};
        uint32_t written = 0;
        if (io.write_data(&v, 1, smart_io::k_continue, written, false) != E_FILE_CREATE || written != 0) {
            return 13;
        }
        return log_capture().contains("fd has been run out:[sys_conf_open_max=16]") ? 0 : 14;
    });
    EXPECT_EQ(0, rc);
}

// The file size limit ends a writev inside a block: 28, the whole blocks
// counted, and the next write first cuts the part block away.
TEST(smart_io_records, disk_full_inside_a_block) {
    const std::string dir = fresh_dir("full");
    const int rc = in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        smart_io io;
        if (io.init(writer_ctx(dir, k_bs, 100)) != E_OK) {
            return 10;
        }
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit lim{k_body + 3 * k_bs + 20, old.rlim_max};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) {
            return 11;
        }
        std::vector<std::vector<uint8_t>> recs(6);
        std::vector<iovec> v(6);
        for (uint64_t i = 0; i < 6; ++i) {
            fill_record(i, k_bs, recs[i]);
            v[i] = {recs[i].data(), recs[i].size()};
        }
        uint32_t written = 0;
        if (io.write_data(v.data(), 6, smart_io::k_continue, written, false) != E_BLOCKS_NOT_WHOLE || written != 3 ||
            io.get_pool_data_count() != 3) {
            return 12;
        }
        if (slurp(f(dir, 0)).size() != k_body + 3 * k_bs + 20) {
            return 13; // the part block is on disk
        }
        ::setrlimit(RLIMIT_FSIZE, &old);
        if (io.write_data(v.data() + 3, 3, smart_io::k_continue, written, false) != E_OK || written != 3) {
            return 14;
        }
        return 0;
    });
    ASSERT_EQ(0, rc);
    const std::string b = slurp(f(dir, 0));
    ASSERT_EQ(k_body + 6 * k_bs, b.size());
    for (uint64_t i = 0; i < 6; ++i) {
        EXPECT_TRUE(block_is(reinterpret_cast<const uint8_t*>(b.data() + k_body + i * k_bs), k_bs, i, k_bs)) << i;
    }
    smart_io again;
    ASSERT_EQ(E_OK, again.init(loader_ctx(dir, k_bs, 100)));
    EXPECT_EQ(6u, again.get_pool_data_count());
}

TEST(smart_io_records, read_rules) {
    const std::string dir = fresh_dir("read");
    {
        smart_io wr;
        ASSERT_EQ(E_OK, wr.init(writer_ctx(dir, k_bs, 8)));
        ASSERT_EQ(E_OK, write_records(wr, 0, 11, k_bs));
    }
    smart_io rd;
    ASSERT_EQ(E_OK, rd.init(reader_ctx(dir)));
    buffers b(10);
    uint32_t got = 0;
    // One call never crosses into the next file.
    ASSERT_EQ(E_OK, rd.read_data(b.v.data(), 10, 5, got));
    EXPECT_EQ(3u, got);
    EXPECT_TRUE(block_is(b.at(0), k_bs, 5, k_bs));
    EXPECT_EQ(7, rd.get_finish_seq());
    ASSERT_EQ(E_OK, rd.read_data(b.v.data(), 10, smart_io::k_continue, got));
    EXPECT_EQ(3u, got);
    EXPECT_TRUE(block_is(b.at(2), k_bs, 10, k_bs));
    // Backwards: the later files go back to their first block.
    ASSERT_EQ(E_OK, rd.read_data(b.v.data(), 2, 1, got));
    EXPECT_EQ(2u, got);
    EXPECT_TRUE(block_is(b.at(1), k_bs, 2, k_bs));
    for (uint64_t next = 3; next < 11;) {
        ASSERT_EQ(E_OK, rd.read_data(b.v.data(), 1, smart_io::k_continue, got));
        ASSERT_EQ(1u, got);
        ASSERT_TRUE(block_is(b.at(0), k_bs, next, k_bs)) << next;
        ++next;
    }
    // Inside an existing file beyond its blocks: 0 blocks; a file not there yet: 34.
    EXPECT_EQ(E_OK, rd.read_data(b.v.data(), 4, 13, got));
    EXPECT_EQ(0u, got);
    EXPECT_EQ(E_BAD_FILE_HEAD, rd.read_data(b.v.data(), 4, 16, got));
    // A buffer shorter than a block: 26 and nothing read.
    buffers shorter(2, k_bs - 1);
    EXPECT_EQ(E_FILE_WRITE, rd.read_data(shorter.v.data(), 2, 0, got));
    EXPECT_EQ(0u, got);
}

// The writer has written only part of a block: the reader gets the whole blocks
// before it, and the block itself once it is whole.
TEST(smart_io_records, part_block_is_not_yet_written) {
    const std::string dir = fresh_dir("part");
    smart_io wr;
    ASSERT_EQ(E_OK, wr.init(writer_ctx(dir, k_bs, 8)));
    ASSERT_EQ(E_OK, write_records(wr, 0, 3, k_bs));
    std::vector<uint8_t> r3;
    fill_record(3, k_bs, r3);
    std::string blk(k_bs, '\0');
    std::memcpy(&blk[0], r3.data(), r3.size());
    {
        std::ofstream out(f(dir, 0), std::ios::binary | std::ios::app);
        out.write(blk.data(), 30);
    }
    smart_io rd;
    ASSERT_EQ(E_OK, rd.init(reader_ctx(dir)));
    buffers b(8);
    uint32_t got = 0;
    ASSERT_EQ(E_OK, rd.read_data(b.v.data(), 8, 0, got));
    EXPECT_EQ(3u, got);
    ASSERT_EQ(E_OK, rd.read_data(b.v.data(), 8, smart_io::k_continue, got));
    EXPECT_EQ(0u, got);
    {
        std::ofstream out(f(dir, 0), std::ios::binary | std::ios::app);
        out.write(blk.data() + 30, static_cast<std::streamsize>(k_bs - 30));
    }
    ASSERT_EQ(E_OK, rd.read_data(b.v.data(), 8, smart_io::k_continue, got));
    ASSERT_EQ(1u, got);
    EXPECT_TRUE(block_is(b.at(0), k_bs, 3, k_bs));
    // A next file created but its head not yet written reads as nothing yet.
    ASSERT_EQ(E_OK, write_records(wr, 3, 5, k_bs)); // the writer's own copy of block 3, then 4 to 7
    spit(f(dir, 1), "");
    ASSERT_EQ(E_OK, rd.read_data(b.v.data(), 8, smart_io::k_continue, got));
    EXPECT_EQ(4u, got);
    EXPECT_EQ(E_OK, rd.read_data(b.v.data(), 8, smart_io::k_continue, got));
    EXPECT_EQ(0u, got);
}

TEST(smart_io_records, user_data_of_one_file) {
    const std::string dir = fresh_dir("user");
    smart_io wr;
    ASSERT_EQ(E_OK, wr.init(writer_ctx(dir, k_bs, 2, 16)));
    ASSERT_EQ(E_OK, write_records(wr, 0, 5, k_bs));
    const std::string before1 = slurp(f(dir, 1));
    ASSERT_EQ(E_OK, wr.set_user_data("ABCDEFGH", 8, 0));
    EXPECT_EQ("ABCDEFGH", slurp(f(dir, 0)).substr(32, 8));
    EXPECT_EQ(before1, slurp(f(dir, 1)));
    char buf[17] = {};
    EXPECT_EQ(E_OK, wr.get_user_data(buf, 8, 0));
    EXPECT_STREQ("ABCDEFGH", buf);
    EXPECT_EQ(E_BAD_ARG, wr.get_user_data(buf, 17, 0));
    EXPECT_EQ(E_BAD_ARG, wr.set_user_data("x", 1, wr.get_open_max()));
    EXPECT_EQ(E_OK, wr.set_user_data("x", 0, 0));
    smart_io rd;
    ASSERT_EQ(E_OK, rd.init(reader_ctx(dir)));
    EXPECT_EQ(E_OK, rd.get_user_data(buf, 16, 0));
    EXPECT_EQ(0, std::memcmp(buf, "ABCDEFGH\0\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(E_OK, rd.get_user_data(buf, 16, 2));
    EXPECT_EQ(0, std::memcmp(buf, std::string(16, '\0').data(), 16));
    EXPECT_EQ(E_BAD_FILE_HEAD, rd.get_user_data(buf, 8, 3));
}
