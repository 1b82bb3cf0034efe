// The main of every test program: gtest's own, except that a clean run in
// which a case called GTEST_SKIP exits with k_skip_exit, so CTest reports the
// program as skipped (SKIP_RETURN_CODE) while a failure still fails it.
#include <gtest/gtest.h>

namespace {
constexpr int k_skip_exit = 77;
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    if (rc == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) {
        return k_skip_exit;
    }
    return rc;
}
