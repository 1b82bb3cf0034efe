// A hundred collections in a row: each within the command deadlines, none
// leaving a child process behind.
#include "korva_collect.h"

#include <gtest/gtest.h>
#include <windows.h>
#include "win_process_count.h"

#include <chrono>
#include <vector>

namespace {

int children_of(DWORD parent) {
    return count_processes([&](const PROCESSENTRY32& e) { return e.th32ParentProcessID == parent; });
}

TEST(Collection, HundredInARow) {
    for (int i = 0; i < 100; ++i) {
        std::vector<char> out(1024, 0);
        int len = 1024;
        const auto t0 = std::chrono::steady_clock::now();
        const int r = Korva_GetSystemInfo(out.data(), &len, 1);
        const auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LE(r, 0) << i;
        EXPECT_GT(len, 0) << i;
        EXPECT_LT(secs, 3 * 10.0 + 5.0) << i; // three commands, each under its 10 s deadline
        EXPECT_EQ(0, children_of(GetCurrentProcessId())) << i;
    }
}

} // namespace
