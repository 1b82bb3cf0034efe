#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

#include <cstdint>
#include <cstring>

#include "data_struct/itc_channel_ex/itc_channel_ex.h"

using namespace nm_tarn_api;

TEST(ItcChannelEx, BlocksAndHeads) {
    itc_channel_ex<4096> ring(3, true);
    EXPECT_EQ(4u, ring.get_count());
    EXPECT_EQ(3u, ring.get_mask());
    EXPECT_EQ(nullptr, ring.get_data(0));
    for (int i = 0; i < 4; ++i) {
        ring.inc_free_head_idx();
    }
    EXPECT_TRUE(ring.full());
    char* b0 = ring.get_data(0);
    ASSERT_NE(nullptr, b0);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(b0) % 4096);
    EXPECT_EQ(b0 + 3 * 4096, ring.get_data(3));
    EXPECT_EQ(0, b0[4095]);
    ring.inc_data_head_idx();
    ring.set_free_head_idx(5);
    EXPECT_EQ(b0, ring.get_data(4)); // index 4 reuses slot 0
    ring.set_data_head_idx(5);
    EXPECT_TRUE(ring.empty());
    ring.reset(false);
    EXPECT_EQ(0u, ring.get_free_head_idx());
    EXPECT_EQ(0u, ring.get_data_head_idx());
}

// What abort() looks like from outside: SIGABRT on Linux, exit code 3 on Windows.
#ifdef _WIN32
const auto aborted = ::testing::ExitedWithCode(3);
#else
const auto aborted = ::testing::KilledBySignal(SIGABRT);
#endif
// The assertion's own line: any other abort (a sanitizer's report, which
// aborts too under abort_on_error) fails the case.
const char* const k_tripped = "smart assert fail .*itc_channel_ex\\.h:";

// Runs f with standard output on standard error, where the death test reads:
// the assertion prints on standard output.
template <class F>
void on_stderr(F f) {
    ::dup2(2, 1);
    f();
}

TEST(ItcChannelExDeathTest, BoundsAreProgrammingErrors) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(on_stderr([] { itc_channel_ex<8>(0, false); }), aborted, k_tripped);
    EXPECT_EXIT(on_stderr([] {
                    itc_channel_ex<8> r(2, false);
                    r.inc_data_head_idx();
                }),
                aborted, k_tripped);
    EXPECT_EXIT(on_stderr([] {
                    itc_channel_ex<8> r(2, false);
                    r.inc_free_head_idx();
                    r.inc_free_head_idx();
                    r.inc_free_head_idx();
                }),
                aborted, k_tripped);
    EXPECT_EXIT(on_stderr([] {
                    itc_channel_ex<8> r(2, false);
                    r.set_free_head_idx(3);
                }),
                aborted, k_tripped);
    EXPECT_EXIT(on_stderr([] {
                    itc_channel_ex<8> r(2, false);
                    r.set_data_head_idx(1);
                }),
                aborted, k_tripped);
}
