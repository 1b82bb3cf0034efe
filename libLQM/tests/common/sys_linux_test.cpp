// The Linux bodies of get_cur_exe_path and create_recursive_dir_ex (win_shims_test has the Windows ones).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/smart_utils.h"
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

} // namespace
