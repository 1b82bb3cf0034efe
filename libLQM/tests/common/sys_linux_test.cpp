// The Linux bodies of get_cur_exe_path, create_recursive_dir_ex (win_shims_test has the Windows ones) and
// alloc_large_area.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "common/smart_utils.h"
#include "common/sys_posix.h"
#include "log_test_util.h"

using namespace nm_tarn_api;

namespace {

TEST(Files, ExePath) {
    char buf[4096];
    ASSERT_NE(nullptr, get_cur_exe_path(buf, sizeof(buf)));
    EXPECT_EQ('/', buf[0]);
    EXPECT_EQ(nullptr, get_cur_exe_path(buf, 1));
    EXPECT_EQ("lqm_sys_linux_test", get_cur_exe_name());
}

TEST(Files, CreateRecursiveDir) {
    log_test::temp_dir tmp;
    const std::string root = tmp.path();
    struct {
        std::string path;
        int rc;
        std::string must_exist;
    } cases[] = {
        {root + "/a/b/c", 0, root + "/a/b/c"},
        {root + "//a///d/", 0, root + "/a/d"},
        {root + "/a/b/c", 0, root + "/a/b/c"}, // all levels present
        {"/", 2, ""},
        {"", 2, ""},
        {"///", 2, ""},
        {root + "/file/sub", 13, ""}, // a level is a regular file
        {root + "/" + std::string(5000, 'n'), 2, ""},
    };
    ASSERT_EQ(0, close(creat((root + "/file").c_str(), 0644)));
    for (auto& c : cases) {
        EXPECT_EQ(c.rc, create_recursive_dir_ex(c.path.c_str(), 0774)) << c.path.substr(0, 80);
        struct stat st {};
        if (!c.must_exist.empty()) {
            EXPECT_EQ(0, stat(c.must_exist.c_str(), &st));
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        }
    }
    EXPECT_EQ(E_BAD_ARG, create_recursive_dir_ex(nullptr, 0774));

    // A relative path is made under the working directory.
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    ASSERT_EQ(0, chdir(root.c_str()));
    EXPECT_EQ(E_OK, create_recursive_dir_ex("rel/one", 0774));
    EXPECT_EQ(0, access((root + "/rel/one").c_str(), F_OK));
    ASSERT_EQ(0, chdir(cwd));
}

// The VmFlags line of the mapping that holds p, empty when none is found.
std::string vm_flags_of(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long lo = 0, hi = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find(':') > line.find(' ')) {
            inside = lo <= at && at < hi;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return "";
}

TEST(Memory, LargeAreaAlignmentAndHugePageAdvice) {
    constexpr size_t k_huge = size_t{2} << 20;
    struct {
        size_t size, align, want_align;
        bool advised;
    } cases[] = {
        {4096, 64, 64, false},
        {k_huge - 1, 1024, 1024, false},
        {k_huge, 64, k_huge, true},
        {3 * k_huge + 100, 1024, k_huge, true},
        {k_huge, 2 * k_huge, 2 * k_huge, true}, // a larger alignment asked for stays
    };
    // Without transparent huge pages in the kernel the advice is refused, and only the alignment is checked.
    const bool thp = access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) == 0;
    for (const auto& c : cases) {
        void* p = nullptr;
        ASSERT_EQ(0, alloc_large_area(&p, c.align, c.size)) << c.size;
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % c.want_align) << c.size;
        std::memset(p, 0x5A, c.size);
        if (thp) {
            EXPECT_EQ(c.advised, vm_flags_of(p).find(" hg") != std::string::npos) << c.size << vm_flags_of(p);
        }
        aligned_free(p);
    }
}

} // namespace
