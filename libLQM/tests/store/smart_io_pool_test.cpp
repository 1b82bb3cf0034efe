// Pool files: format, load and validity rules, removal, and the file layout as
// an independent reader sees it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "store_test_util.h"

using namespace nm_tarn_api;
using namespace store_test;
using korva_test::log_capture;

namespace {

// Tests a store that keeps fixed-size blocks in numbered files of one directory, mostly by
// comparing what it reports with the raw bytes on disk. A file is a 32-byte head of four 64-bit
// little-endian numbers (block size, blocks per file, full file size, user data size), then the
// user data, then the blocks. Pools are made either by a writing store or by hand, and are then
// loaded, read, formatted over or removed. Tests start from directories of their own, because a
// format deletes matching files and a load judges whatever it finds.
std::string f(const std::string& dir, const std::string& name) { return dir + "/" + name; }

} // namespace

TEST(smart_io_pool, independent_reader_sees_heads_offsets_fill_and_whole_files) {
    // These give 26 files: 25 of 10000 blocks and a last one of 254321 - 250000 = 4321.
    constexpr uint64_t k_bs = 512, k_per = 10000, k_user = 16, k_n = 254321;
    const std::string dir = fresh_dir("indep");
    {
        smart_io io;
        ASSERT_EQ(E_OK, io.init(writer_ctx(dir, k_bs, k_per, k_user)));
        ASSERT_EQ(E_OK, write_records(io, 0, k_n, k_bs, 256));
        const char ud[16] = {'u', 's', 'e', 'r', '-', 'd', 'a', 't', 'a', '-', '0', '1', '2', '3', '4', '5'};
        ASSERT_EQ(E_OK, io.set_user_data(ud, 16, 0));
        EXPECT_EQ(k_n, io.get_pool_data_count());
        // The finish sequence is that of the last record written, one less than the count because
        // numbering starts at 0.
        EXPECT_EQ(static_cast<int64_t>(k_n - 1), io.get_finish_seq());
    }
    const uint64_t files = (k_n + k_per - 1) / k_per;
    // 32 + 16 + 512 * 10000 = 5120048 bytes, the value each head must carry, even that of the
    // shorter last file.
    const uint64_t full = 32 + k_user + k_bs * k_per;
    for (uint64_t no = 0; no < files; ++no) {
        const std::string bytes = slurp(f(dir, "data_" + std::to_string(no)));
        // The last file is as long as its blocks need and is not extended to full size: 48 + 4321
        // * 512 = 2212400 bytes.
        const uint64_t blocks = no + 1 < files ? k_per : k_n - no * k_per;
        ASSERT_EQ(32 + k_user + blocks * k_bs, bytes.size()) << "file " << no;
        if (no + 1 < files) {
            EXPECT_EQ(full, bytes.size());
        }
        EXPECT_EQ(k_bs, le64_at(bytes, 0));
        EXPECT_EQ(k_per, le64_at(bytes, 8));
        EXPECT_EQ(full, le64_at(bytes, 16));
        EXPECT_EQ(k_user, le64_at(bytes, 24));
        const std::string ud = bytes.substr(32, k_user);
        // User data is stored in file 0 alone; the other files keep the same space, filled with
        // zeros, so block offsets are equal in all of them.
        EXPECT_EQ(no == 0 ? std::string("user-data-012345") : std::string(k_user, '\0'), ud) << "file " << no;
        for (uint64_t b = 0; b < blocks; ++b) {
            const uint64_t seq = no * k_per + b;
            const auto* blk = reinterpret_cast<const uint8_t*>(bytes.data() + 32 + k_user + b * k_bs);
            // Fatal on purpose: the first bad block ends the test instead of adding up to 254321
            // failures.
            ASSERT_TRUE(block_is(blk, k_bs, seq, k_bs)) << "block " << seq;
        }
    }
    EXPECT_FALSE(exists(f(dir, "data_" + std::to_string(files))));

    // A reload takes file 0's settings over the context's and finds the same count.
    {
        smart_io again;
        // The context asks for 64-byte blocks, 7 per file and 8 bytes of user data, none of which
        // may show up below.
        ASSERT_EQ(E_OK, again.init(loader_ctx(dir, 64, 7, 8)));
        EXPECT_EQ(k_n, again.get_pool_data_count());
        EXPECT_EQ(files, again.get_pool_file_count());
        smart_io_pool_info p;
        again.get_pool_info(p);
        EXPECT_EQ(k_bs, p.block_size_);
        EXPECT_EQ(k_per, p.file_block_count_max_);
        EXPECT_EQ(k_user, p.user_data_size_);
        EXPECT_EQ(0, std::memcmp(p.user_data_.get(), "user-data-012345", 16));
    }
    // A reading store returns every record in order; no call crosses a file.
    smart_io rd;
    ASSERT_EQ(E_OK, rd.init(reader_ctx(dir)));
    read_buffers b(300, k_bs);
    uint64_t next = 0;
    while (next < k_n) {
        uint32_t got = 0;
        ASSERT_EQ(E_OK, rd.read_data(b.v.data(), 300, smart_io::k_continue, got));
        // Besides checking progress, this keeps the loop from running forever on a read that
        // succeeds with nothing.
        ASSERT_GT(got, 0u) << "at " << next;
        // 300 does not divide 10000: after 33 full reads 100 blocks of the file are left, and a
        // read must stop there rather than go on into the next file.
        ASSERT_EQ(next / k_per, (next + got - 1) / k_per) << "a read crossed a file at " << next;
        for (uint32_t i = 0; i < got; ++i, ++next) {
            ASSERT_TRUE(block_is(b.at(i), k_bs, next, k_bs)) << next;
        }
    }
    // Starts at 1 so that the 0 below must come from the call: the end of the data is a success
    // with no blocks, not an error.
    uint32_t got = 1;
    EXPECT_EQ(E_OK, rd.read_data(b.v.data(), 300, smart_io::k_continue, got));
    EXPECT_EQ(0u, got);
}

// Hand-made directories and how a load judges them.
TEST(smart_io_pool, load_rules) {
    constexpr uint64_t bs = 64, per = 4, u = 8;
    // 32 + 8 + 4 * 64 = 296 bytes, holding records 0 to 3; the next file holds 4 to 7.
    const std::string full0 = hand_file(bs, per, u, 0, per);
    const std::string full1 = hand_file(bs, per, u, 4, per);
    // One directory and the verdict on it. In this table io_type 1 is a writing store and 0 a
    // reading one, and init_type 0 loads what is there. The count is compared on success alone,
    // and a null log means no message is looked for.
    struct load_case {
        const char* name;
        std::function<void(const std::string&)> setup;
        uint32_t io_type;
        uint32_t init_type;
        error_code_t rc;
        uint64_t count;
        const char* log;
    };
    const std::vector<load_case> cases = {
        {"gap after 1",
         [&](const std::string& d) {
             spit(f(d, "data_0"), full0);
             spit(f(d, "data_1"), hand_file(bs, per, u, 4, 2));
             // Loading stops at the gap: 4 + 2 = 6 records count, and data_3 is neither parsed nor
             // changed, though its content is no pool file.
             spit(f(d, "data_3"), "stray");
         },
         1, 0, E_OK, 6, "file suffixs error,last normal suffix file:[data_1]"},
        {"only file 1, writer", [&](const std::string& d) { spit(f(d, "data_1"), full1); }, 1, 0, E_BAD_FILE_HEAD, 0,
         "file suffixs error,last normal suffix file:[data_-1]"},
        {"only file 1, reader", [&](const std::string& d) { spit(f(d, "data_1"), full1); }, 0, 0, E_OK, 0, nullptr},
        {"the prefix alone is file 0", [&](const std::string& d) { spit(f(d, "data_"), full0); }, 1, 0, E_BAD_FILE_HEAD,
         0, "can not visit file:["},
        {"partial last block",
         [&](const std::string& d) {
             spit(f(d, "data_0"), full0);
             // Three bytes past a block boundary make a writing store refuse the pool; the reading
             // store in the next case ignores them and counts 4 + 2.
             spit(f(d, "data_1"), hand_file(bs, per, u, 4, 2) + "xyz");
         },
         1, 0, E_PARTIAL_BLOCK, 0, "last blk incomplete["},
        {"partial last block, reader counts the whole ones",
         [&](const std::string& d) {
             spit(f(d, "data_0"), full0);
             spit(f(d, "data_1"), hand_file(bs, per, u, 4, 2) + "xyz");
         },
         0, 0, E_OK, 6, nullptr},
        {"short middle file",
         [&](const std::string& d) {
             // A file that has a successor must be full; here 3 of 4 blocks are present, so record
             // 3 would be missing between the files.
             spit(f(d, "data_0"), hand_file(bs, per, u, 0, 3));
             spit(f(d, "data_1"), full1);
         },
         1, 0, E_FILE_NOT_FULL, 0, "not last file incomplete["},
        {"oversized file", [&](const std::string& d) { spit(f(d, "data_0"), full0 + std::string(bs, 'x')); }, 1, 0,
         E_FILE_SIZE, 0, "file size is bigger than limit:["},
        {"other head differs",
         [&](const std::string& d) {
             spit(f(d, "data_0"), full0);
             // The block size is 128 against 64 in file 0; head fields must agree across the
             // files.
             spit(f(d, "data_1"), hand_file(bs * 2, per, u, 4, 1));
         },
         1, 0, E_HEAD_MISMATCH, 0, "failed:filename="},
        {"other user data may differ",
         [&](const std::string& d) {
             spit(f(d, "data_0"), full0);
             std::string one = hand_file(bs, per, u, 4, 1);
             // Offset 33 is the second byte of the user data, just behind the 32-byte head, so the
             // heads still agree and 4 + 1 = 5 records load.
             one[33] = 'Z';
             spit(f(d, "data_1"), one);
         },
         1, 0, E_OK, 5, nullptr},
        {"head shorter than its size", [&](const std::string& d) { spit(f(d, "data_0"), full0.substr(0, 20)); }, 1, 0,
         E_HEAD_SHORT, 0, "data imcomplete"},
        {"block size 0", [&](const std::string& d) { spit(f(d, "data_0"), le64(0) + full0.substr(8)); }, 1, 0,
         E_POOL_GEOMETRY, 0, "damaged pool head:["},
        {"block size 2^32",
         [&](const std::string& d) {
             // The full size agrees with the other numbers, 32 + 8 + 2^32 * 1, so the block size
             // itself is what gets refused.
             spit(f(d, "data_0"), le64(1ULL << 32) + le64(1) + le64(32 + 8 + (1ULL << 32)) + le64(8) + "01234567");
         },
         1, 0, E_POOL_GEOMETRY, 0, "damaged pool head:["},
        {"huge user data",
         [&](const std::string& d) {
             // Again a consistent head, 32 + 2^40 + 256, with nothing behind it. The user data
             // size is refused for a reading store too.
             spit(f(d, "data_0"), le64(bs) + le64(per) + le64(32 + (1ULL << 40) + bs * per) + le64(1ULL << 40));
         },
         0, 0, E_POOL_GEOMETRY, 0, "damaged pool head:["},
        {"largest offset beyond a file offset",
         [&](const std::string& d) {
             spit(f(d, "data_0"),
                  le64(1ULL << 31) + le64(1ULL << 33) + le64(40 + (1ULL << 63)) + le64(8) + std::string(8, '\0'));
         },
         1, 0, E_POOL_GEOMETRY, 0, "damaged pool head:["},
        {"full size unlike the formula",
         [&](const std::string& d) { spit(f(d, "data_0"), full0.substr(0, 16) + le64(12345) + full0.substr(24)); }, 1,
         0, E_POOL_GEOMETRY, 0, "damaged pool head:["},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share this name, so each relies on starting empty: a data_0 left over would spoil
        // those that have file 1 alone.
        const std::string dir = fresh_dir("load");
        c.setup(dir);
        // Taken before init() so that the comparison at the end shows the load left the file
        // alone.
        const std::string stray = exists(f(dir, "data_3")) ? slurp(f(dir, "data_3")) : "";
        log_capture().clear();
        smart_io io;
        // The context differs from the files: file 0's settings win.
        EXPECT_EQ(c.rc, io.init(make_ctx(dir, c.io_type, c.init_type, 512, 1024, 16)));
        if (c.rc == E_OK) {
            EXPECT_EQ(c.count, io.get_pool_data_count());
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(log_capture().contains(c.log)) << c.log;
        }
        if (!stray.empty()) {
            EXPECT_EQ(stray, slurp(f(dir, "data_3")));
        }
    }
}

TEST(smart_io_pool, opening_rules) {
    const std::string dir = fresh_dir("open");
    // A missing directory: 35 for a reading store and a writing load alike.
    EXPECT_EQ(E_POOL_MISSING, smart_io().init(reader_ctx(dir + "/none")));
    EXPECT_EQ(E_POOL_MISSING, smart_io().init(loader_ctx(dir + "/none", 64, 4)));
    // An existing directory without pool files: a reader opens with nothing loaded.
    {
        smart_io rd;
        ASSERT_EQ(E_OK, rd.init(reader_ctx(dir)));
        // Opening succeeds without a pool, so is_loaded() is what tells the two states apart.
        EXPECT_FALSE(rd.is_loaded());
        std::vector<uint8_t> buf(512);
        iovec v{buf.data(), buf.size()};
        // A nonzero start shows that a failed read also resets the count.
        uint32_t got = 9;
        EXPECT_EQ(E_BAD_FILE_HEAD, rd.read_data(&v, 1, 0, got));
        EXPECT_EQ(0u, got);
        // Once a writer has made the pool, the next read loads it.
        smart_io wr;
        ASSERT_EQ(E_OK, wr.init(writer_ctx(dir, 512, 16)));
        ASSERT_EQ(E_OK, write_records(wr, 0, 3, 512));
        // The third argument is the record to start from: 2, the last of the three written. The
        // same reader object is used, without another init().
        EXPECT_EQ(E_OK, rd.read_data(&v, 1, 2, got));
        EXPECT_EQ(1u, got);
        EXPECT_TRUE(block_is(buf.data(), 512, 2, 512));
    }
    // Formatting with an absolute path creates every missing directory.
    const std::string deep = dir + "/a/b/c";
    {
        smart_io io;
        ASSERT_EQ(E_OK, io.init(writer_ctx(deep, 64, 4)));
        EXPECT_TRUE(exists(deep + "/data_0"));
        // 32 + 8: a new pool is file 0 with its head and user data and no blocks.
        EXPECT_EQ(40u, slurp(deep + "/data_0").size());
        // A second init changes nothing.
        ASSERT_EQ(E_OK, write_records(io, 0, 5, 64));
        log_capture().clear();
        // Were this format carried out, the five records would be lost; the count and the size of
        // file 0 below show they are not.
        EXPECT_EQ(E_INIT_TWICE, io.init(writer_ctx(deep, 64, 4)));
        EXPECT_TRUE(log_capture().contains("smart_io repeat inited:[is_init_=1]"));
        EXPECT_EQ(5u, io.get_pool_data_count());
        EXPECT_EQ(40u + 64 * 4, slurp(deep + "/data_0").size());
    }
    // Settings that no pool may have, and texts that do not fit.
    EXPECT_EQ(E_POOL_GEOMETRY, smart_io().init(writer_ctx(dir, 0, 4)));
    EXPECT_EQ(E_POOL_GEOMETRY, smart_io().init(writer_ctx(dir, 64, 0)));
    EXPECT_EQ(E_POOL_GEOMETRY, smart_io().init(writer_ctx(dir, 1ULL << 32, 4)));
    // 2^20 * 2^44 is 2^64, which wraps to 0 in 64 bits, so the limit cannot be judged from the
    // plain product.
    EXPECT_EQ(E_POOL_GEOMETRY, smart_io().init(writer_ctx(dir, 1ULL << 20, 1ULL << 44)));
    EXPECT_EQ(E_POOL_GEOMETRY, smart_io().init(writer_ctx(dir, 64, 4, (1 << 20) + 1)));
    EXPECT_EQ(E_BAD_ARG, smart_io().init(make_ctx("", 1, 1, 64, 4)));
    EXPECT_EQ(E_BAD_ARG, smart_io().init(make_ctx(dir, 1, 1, 64, 4, 8, "")));
    // Neither of the two store types, 0 and 1.
    EXPECT_EQ(E_BAD_ARG, smart_io().init(make_ctx(dir, 2, 1, 64, 4)));
    // The path-length rule: path, prefix and the digits of the (clamped) limit
    // under 256; a path that passes meets the next check (35: no such directory).
    smart_io probe;
    ASSERT_EQ(E_OK, probe.init(reader_ctx(dir)));
    // The table size sets how many digits a file number may need, so the longest path allowed
    // depends on the machine's limit.
    const size_t digits = std::to_string(probe.get_open_max()).size();
    const std::string base = dir + "/";
    // With a 4-digit table size this is 255 - 4 - 5 - 1 = 245: a path of 245 characters passes and
    // one of 246 does not. The subtractions below are unsigned and need a base no longer than
    // this.
    const size_t room = 255 - digits - std::strlen("data_") - 1; // path characters with the final "/"
    EXPECT_EQ(E_POOL_MISSING, smart_io().init(reader_ctx(base + std::string(room - base.size(), 'd'))));
    // This directory is missing as well, so the length must be checked before the directory is
    // looked up.
    EXPECT_EQ(E_PATH_TOO_LONG, smart_io().init(reader_ctx(base + std::string(room - base.size() + 1, 'd'))));
}

// The table follows the open-file limit up to the cap. The child raises its limit
// as far as it may (past the cap where the machine allows).
TEST(smart_io_pool, descriptor_table_is_clamped) {
    const std::string dir = fresh_dir("clamp");
    // The limit belongs to the process, so it is changed in a child and the other tests keep
    // theirs. The lambda's result comes back as rc: 1 for a failed init, 2 for a wrong table size.
    const int rc = in_child([&] {
        rlimit big{1000000, 1000000};
        if (::setrlimit(RLIMIT_NOFILE, &big) != 0) {
            ::getrlimit(RLIMIT_NOFILE, &big);
            // Raising the hard limit takes privilege; without it the soft limit can still go up to
            // the hard one.
            big.rlim_cur = big.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &big);
        }
        // Read back after the change, because either attempt may have left a different limit.
        const long limit = ::sysconf(_SC_OPEN_MAX);
        smart_io io;
        if (io.init(reader_ctx(dir)) != E_OK) {
            return 1;
        }
        const long want = std::min<long>(limit, smart_io::k_open_max_cap);
        return static_cast<long>(io.get_open_max()) == want ? 0 : 2;
    });
    EXPECT_EQ(0, rc);
}

TEST(smart_io_pool, format_deletes_only_the_pools_own_files) {
    const std::string dir = fresh_dir("fmt");
    const std::string outside = fresh_dir("outside");
    // Names a format must clear: the prefix followed by digits, or the prefix alone. data_0 is
    // then written anew.
    for (const char* n : {"data_0", "data_7", "data_", "data_12"}) {
        spit(f(dir, n), "old pool");
    }
    // Near misses: text after the prefix, a missing underscore, a letter after the digit, and
    // another prefix.
    const std::vector<std::string> keep = {"data_.conf", "databackup", "data_backup", "data_0x", "other_1"};
    for (const auto& n : keep) {
        spit(f(dir, n), "keep me");
    }
    spit(f(outside, "target"), "not mine");
    // This link and the directory data_9 have matching names but are not regular files, so a
    // format must leave both in place and never reach the link's target.
    ASSERT_EQ(0, ::symlink(f(outside, "target").c_str(), f(dir, "data_5").c_str()));
    ::mkdir(f(dir, "data_9").c_str(), 0755);

    smart_io io;
    ASSERT_EQ(E_OK, io.init(writer_ctx(dir, 64, 4)));
    EXPECT_EQ(40u, slurp(f(dir, "data_0")).size());
    for (const char* n : {"data_7", "data_", "data_12"}) {
        EXPECT_FALSE(exists(f(dir, n))) << n;
    }
    for (const auto& n : keep) {
        EXPECT_EQ("keep me", slurp(f(dir, n))) << n;
    }
    struct stat st;
    // lstat looks at the link itself; stat would follow it and could not show that the link
    // survived.
    EXPECT_EQ(0, ::lstat(f(dir, "data_5").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ("not mine", slurp(f(outside, "target")));
    EXPECT_EQ(0, ::lstat(f(dir, "data_9").c_str(), &st));
    // Removing a pool from a missing directory succeeds, as there is nothing to delete.
    EXPECT_EQ(E_OK, smart_io::remove_pool((dir + "/missing").c_str(), "data_"));
}

TEST(smart_io_pool, erase_dir_empties_a_tree_and_refuses_links) {
    const std::string dir = fresh_dir("erase");
    ::mkdir(f(dir, "sub").c_str(), 0755);
    ::mkdir(f(dir, "sub/deeper").c_str(), 0755);
    spit(f(dir, "a"), "1");
    spit(f(dir, "sub/b"), "2");
    spit(f(dir, "sub/deeper/c"), "3");
    EXPECT_EQ(E_OK, smart_io::erase_dir(dir.c_str()));
    // The directory itself stays; its contents go, however deep.
    EXPECT_TRUE(exists(dir));
    EXPECT_FALSE(exists(f(dir, "a")));
    EXPECT_FALSE(exists(f(dir, "sub")));

    const std::string outside = fresh_dir("kept");
    spit(f(outside, "x"), "stays");
    ASSERT_EQ(0, ::symlink(outside.c_str(), f(dir, "link").c_str()));
    // A link inside makes the call fail instead of being followed or skipped. The erase above left
    // the directory empty, so the link is all it holds.
    EXPECT_EQ(E_BAD_ARG, smart_io::erase_dir(dir.c_str()));
    EXPECT_EQ("stays", slurp(f(outside, "x")));
    EXPECT_EQ(E_BAD_ARG, smart_io::erase_dir(f(dir, "link").c_str()));
    // A missing directory is an error here, unlike for remove_pool().
    EXPECT_EQ(E_BAD_ARG, smart_io::erase_dir(f(dir, "nothing").c_str()));
}
