// The log text formatter against snprintf: the same bytes and the same result
// for the formats log lines use, their edges, cut buffers, and random cases.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "printf_case.h"

namespace {

using printf_case::compare;

// Every case at the full record size and cut short at every length up to 12.
template <class... A>
void same_everywhere(const char* fmt, A... a) {
    // compare returns an empty string when both formatters agree and a description of the
    // difference otherwise, so a failure prints the details.
    EXPECT_EQ(compare(fmt, printf_case::k_buf, a...), "");
    // Size 0 is included because snprintf then writes nothing, not even a terminator, yet still
    // returns the full length.
    for (std::size_t size = 0; size <= 12; ++size) {
        EXPECT_EQ(compare(fmt, size, a...), "");
    }
}

TEST(log_printf, log_line_formats) {
    int x = 0;
    same_everywhere("plain text, no conversion\n");
    same_everywhere("");
    same_everywhere("100%% done %%\n");
    same_everywhere("order %d accepted at %.2f for account %s\n", 123456, 3.25, "acct0001");
    same_everywhere("ep=%u,op=%u,len=%d\n", 1u, 1007u, 347);
    same_everywhere("check err,type = %u,addr=%s \n", 2u, "127.0.0.1:5000");
    same_everywhere("disconnect for heartbeat timeout this=[0X%p]\n", static_cast<void*>(&x));
    same_everywhere("ptr %p null %p\n", static_cast<void*>(&x), static_cast<void*>(nullptr));
    // The precision bounds the read: 13 of the 14 account characters are printed, and the second
    // string stops before "xx".
    same_everywhere("account_id_<%.*s>,trade_date_<%.*s>\n", 13, "acct0123456789", 8, "20261215xx");
    same_everywhere("seq %ju of %jd size %zu diff %zd\n", UINTMAX_MAX, INTMAX_MIN, SIZE_MAX,
                    static_cast<std::make_signed_t<std::size_t>>(-5));
    // The short types check narrowing: 70000 prints as 4464 for %hu, 300 as 44 for %hhu, 40000 as
    // -25536 for %hd and 200 as -56 for %hhd.
    same_everywhere("%lu %llu %ld %hu %hhu %hd %hhd\n", ULONG_MAX, ULLONG_MAX, LONG_MIN, 70000, 300, 40000, 200);
    // The # flag adds no 0x to a zero value, which is why 0u appears beside 255u.
    same_everywhere("%x %X %02x %08X %#x %#X %#x %jx\n", 0xdeadbeefu, 0xabcu, 5u, 0x1fu, 255u, 255u, 0u,
                    UINTMAX_C(0x123456789abcdef0));
    // INT_MIN has no positive counterpart in int, so its digits cannot be had by simply negating
    // it.
    same_everywhere("%d %d %d %i\n", INT_MIN, INT_MAX, 0, -1);
    // Flags interact: a precision switches off zero padding, so %08.3d of 7 is five spaces and
    // "007", and a zero value with precision 0 prints no digits at all.
    same_everywhere("[%5d][%-5d][%05d][%+d][% d][%+05d][%-+5d][%.3d][%8.3d][%-8.3d][%08.3d][%.0d][%5.0d]\n", 42, 42,
                    -42, 42, 42, -42, 42, 7, -7, 7, 7, 0, 0);
    // A negative width argument means left alignment in that width, and a negative precision
    // counts as none given.
    same_everywhere("[%*d][%-*d][%*d][%.*d][%.*d]\n", 6, 1, 6, 2, -6, 3, 4, 5, -1, 6);
    same_everywhere("[%c][%3c][%-3c]\n", 'a', 'b', 'c');
    same_everywhere("[%s][%10s][%-10s][%.2s][%10.2s][%.0s][%.20s]\n", "abc", "abc", "abc", "abc", "abc", "abc", "abc");
    same_everywhere("%2.2i:%02d:%02d\n", 9, 5, 7);
    same_everywhere("%63s|%-10s|%.64s\n", "right", "left", "bounded");
}

TEST(log_printf, fixed_point) {
    // 0.125, 0.375 and 2.5 are exact in binary and so real ties: in the default rounding mode they
    // go to the even digit, 0.12, 0.38 and 2. 1.005 is stored slightly low and gives 1.00. -0.0001
    // must keep its sign as "-0.00". The tiny, huge and non-finite values cover the ends of the
    // range.
    const double values[] = {0.0,
                             -0.0,
                             3.25,
                             0.125,
                             0.375,
                             2.5,
                             -2.5,
                             0.005,
                             1.005,
                             123456.789,
                             -0.0001,
                             1e-320,
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::min(),
                             9007199254740993.0,
                             9.2e18,
                             1e300,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             0.1 + 0.2};
    for (double v : values) {
        same_everywhere("%f|%.0f|%.1f|%.2f|%.3f|%.10f|%.17f|%.20f\n", v, v, v, v, v, v, v, v);
        // The last conversion takes three arguments in order: width 12, precision 3, then the
        // value.
        same_everywhere("[%10.2f][%-10.2f][%010.2f][%+.2f][% .2f][%#.0f][%lf][%*.*f]\n", v, v, v, v, v, v, v, 12, 3, v);
    }
}

// What the fast path leaves to the C library still comes out the same.
TEST(log_printf, handed_over_formats) {
    same_everywhere("%e %g %E %G %a\n", 1.5, 0.0001, 2e10, 3.0, 1.0);
    same_everywhere("%o %#o %Lf\n", 8u, 8u, 1.5L);
    // The C standard leaves a null %s undefined, so the expected text is whatever the platform's
    // library prints.
    same_everywhere("null %s, %.3s\n", static_cast<const char*>(nullptr), static_cast<const char*>(nullptr));
    same_everywhere("[%10p][%-20p][% p]\n", static_cast<void*>(nullptr), reinterpret_cast<void*>(0x1234),
                    reinterpret_cast<void*>(0x10));
    // Numbered arguments read the same value twice, so they cannot be served by taking arguments
    // one after another.
    same_everywhere("%1$d %1$d\n", 5);
    same_everywhere("%5% %05s %'d\n", "z", 1234567);
}

TEST(log_printf, long_texts_are_cut_like_snprintf) {
    const std::string long_text(3000, 'q');
    EXPECT_EQ(compare("%s", printf_case::k_buf, long_text.c_str()), "");
    // The result must still be the uncut length, 5 + 3000 + 6 + 1 = 3012, however much of it
    // fitted.
    EXPECT_EQ(compare("head %s tail %d", printf_case::k_buf, long_text.c_str(), 5), "");
    // Here padding rather than text overruns the buffer.
    EXPECT_EQ(compare("%4000d|%-2000s", printf_case::k_buf, 1, "x"), "");
}

TEST(log_printf, random_cases) {
    // The fixed seed and the standardised generator give the same cases on each run, so the case
    // number in a failure is enough to find it again.
    std::mt19937_64 rng(20261215);
    std::vector<std::uint8_t> bytes(96);
    for (int i = 0; i < 300000; ++i) {
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(rng());
        }
        // run turns the 96 bytes into a format with its arguments, compares both formatters and
        // returns the difference, empty if there is none.
        const std::string diff = printf_case::run(bytes.data(), bytes.size());
        ASSERT_EQ(diff, "") << "case " << i;
    }
}

} // namespace
