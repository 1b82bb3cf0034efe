/*
 * Tests the shared helpers for powers of two, strings, file names, error texts, time, scope guards
 * and the build description. Most tests walk a table of inputs and expected results and print the
 * input when a row fails. Outputs are often filled with a marker value beforehand, which shows
 * whether a helper cleared, wrote or left them alone. The last test compares the build description
 * with values from the environment and with the commit that git reports.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/scope_guard.h"
#include "common/smart_utils.h"
#include "common/time_info.h"
#include "log_test_util.h"

using namespace nm_tarn_api;

namespace {

// The largest power of two that fits in 64 bits, where rounding up has to stop.
constexpr uint64_t k_top = uint64_t{1} << 63;

TEST(PowerOfTwo, RoundingTable) {
    // Zero rounds to 1 in both directions. Above k_top the next power would be 2^64, which does
    // not fit, so rounding up stays at k_top. 4097 lies between 4096 and 8192 and shows the
    // ordinary case.
    struct {
        uint64_t n, up, down;
    } cases[] = {
        {0, 1, 1},
        {1, 1, 1},
        {3, 4, 2},
        {5, 8, 4},
        {4096, 4096, 4096},
        {4097, 8192, 4096},
        {k_top, k_top, k_top},
        {k_top + 1, k_top, k_top},
        {k_top + 5, k_top, k_top},
        {k_top - 1, k_top, k_top >> 1},
        {~uint64_t{0}, k_top, k_top},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.up, round_up_power_of_2(c.n)) << c.n;
        EXPECT_EQ(c.down, round_down_power_of_2(c.n)) << c.n;
        EXPECT_EQ(c.n != 0 && c.up == c.n, is_power_of_2(c.n)) << c.n;
    }
}

TEST(PowerOfTwo, CheckIs2Pow) {
    // For a number that is not a power of two, rc is 1 and exp belongs to the next power up: 1000
    // gives 10, because 1024 is 2^10.
    struct {
        uint64_t n;
        int rc;
        uint64_t exp;
    } cases[] = {{1, 0, 0}, {2, 0, 1}, {3, 1, 2}, {1000, 1, 10}, {1024, 0, 10}, {k_top, 0, 63}};
    for (auto& c : cases) {
        // No row expects 99, so an exponent that was never written shows up as a failure.
        uint64_t exp = 99;
        EXPECT_EQ(c.rc, check_is_2_pow(c.n, exp)) << c.n;
        EXPECT_EQ(c.exp, exp) << c.n;
    }
    uint64_t exp = 99;
    // Zero has no exponent: the call reports a bad argument and leaves exp alone.
    EXPECT_EQ(E_BAD_ARG, check_is_2_pow(0, exp));
    EXPECT_EQ(99u, exp);
    EXPECT_TRUE(is_little_endian());
}

TEST(Strings, SplitTable) {
    // Each separator adds a part, even an empty one, so "a,,b" gives three and "," gives two.
    // Empty text is the exception and gives none.
    struct {
        const char* text;
        std::vector<std::string> parts;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a,", {"a", ""}},
        {",", {"", ""}},
        {"a,,b", {"a", "", "b"}},
        {",a", {"", "a"}},
        {"ab,cd,ef", {"ab", "cd", "ef"}},
    };
    for (auto& c : cases) {
        // The old entry must be gone afterwards, which proves that the output is replaced and not
        // appended to.
        std::vector<std::string> out{"stale"};
        EXPECT_EQ(c.parts.size(), smart_split(c.text, ',', out)) << c.text;
        EXPECT_EQ(c.parts, out) << c.text;
    }
    std::vector<std::string> out{"stale"};
    EXPECT_EQ(0u, smart_split(nullptr, ',', out));
    EXPECT_TRUE(out.empty());
}

TEST(Strings, TrimTable) {
    // The argument is trimmed in place as well as returned, except for text made only of blanks:
    // the result is then empty while the argument keeps its spaces.
    struct {
        std::string in, result, arg_after;
    } cases[] = {
        {" \t two words \n", "two words", "two words"},
        {"   ", "", "   "},
        {"", "", ""},
        {"x", "x", "x"},
        {"\r\vx y\f", "x y", "x y"},
    };
    for (auto& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(c.result, smart_string_trim(s)) << '[' << c.in << ']';
        EXPECT_EQ(c.arg_after, s) << '[' << c.in << ']';
    }
}

TEST(Strings, ReplaceAllTable) {
    // In "aab", replacing "ab" with "b" first gives "ab", which matches again and ends as "b".
    // When the replacement contains the pattern, as with "a" to "ba", searching again would never
    // end, so "aa" becomes "baba" in a single pass.
    struct {
        std::string text, from, to, result;
    } cases[] = {
        {"a.b.c", ".", "::", "a::b::c"},
        {"aab", "ab", "b", "b"}, // each replacement may form a new match: searched
                                 // again
        {"none", "x", "y", "none"},
        {"", "x", "y", ""},
        {"xxx", "x", "", ""},
        {"abc", "", "z", "abc"},    // an empty pattern would never end
        {"a-b", "-", "--", "a--b"}, // the pattern inside its replacement: one pass
        {"aa", "a", "ba", "baba"},
    };
    for (auto& c : cases) {
        std::string t = c.text;
        EXPECT_EQ(c.result, replace_all(t, c.from, c.to)) << c.text << " " << c.from << "->" << c.to;
        // The text passed in is itself changed, not only the returned value.
        EXPECT_EQ(c.result, t);
    }
}

TEST(Strings, StrcpyBounds) {
    char buf[4] = {'z', 'z', 'z', 'z'};
    // A size of 4 leaves room for three characters and the terminator.
    smart_strcpy(buf, 4, "abcdef");
    EXPECT_STREQ("abc", buf);
    smart_strcpy(buf, 4, "");
    EXPECT_STREQ("", buf);
    // Marks the buffer so that the next three calls, with a zero size or a null pointer, can be
    // seen to write nothing.
    buf[0] = 'q';
    smart_strcpy(buf, 0, "abc");
    smart_strcpy(buf, 4, nullptr);
    smart_strcpy(nullptr, 4, "abc");
    EXPECT_EQ('q', buf[0]);
}

TEST(Files, SplitFileName) {
    // The split is at the last separator, and a backslash counts as one. "/x" gives an empty
    // directory, not "/". Without a separator the call returns 2 and leaves both outputs as they
    // were.
    struct {
        const char* path;
        int rc;
        const char* dir;
        const char* name;
    } cases[] = {
        {"/a/b/c.log", 0, "/a/b", "c.log"}, {"a\\b.txt", 0, "a", "b.txt"}, {"/x", 0, "", "x"}, {"dir/", 0, "dir", ""},
        {"plain", 2, "keep", "keep"},
    };
    for (auto& c : cases) {
        std::string dir = "keep", name = "keep";
        EXPECT_EQ(c.rc, split_file_name(c.path, dir, name)) << c.path;
        EXPECT_EQ(c.dir, dir) << c.path;
        EXPECT_EQ(c.name, name) << c.path;
    }
}

TEST(Errors, SysErrMsg) {
    uint8_t buf[64];
    EXPECT_EQ(nullptr, get_sys_err_msg(ENOENT, nullptr, 64));
    // One byte would hold only the terminator, so that size is refused like a null buffer.
    EXPECT_EQ(nullptr, get_sys_err_msg(ENOENT, buf, 1));
    const char* m = get_sys_err_msg(ENOENT, buf, sizeof(buf));
    ASSERT_NE(nullptr, m);
    EXPECT_STREQ("No such file or directory", m);
}

TEST(Time, DateTimeFromNanoseconds) {
    smart_tm t{};
    // The last nine digits are the nanoseconds, 123456789, and their first three are the
    // milliseconds, 123.
    time_info::get_date_time_ns(t, 1700000000123456789ULL);
    EXPECT_EQ(123u, t.millisecond);
    EXPECT_EQ(123456789u, t.nanosecond);
    time_t sec = 1700000000;
    struct tm lt {};
    // The expected fields come from localtime_r, so the test holds in any time zone.
    localtime_r(&sec, &lt);
    EXPECT_EQ(lt.tm_year + 1900, t.year);
    EXPECT_EQ(lt.tm_mon + 1, t.month);
    EXPECT_EQ(static_cast<uint32_t>(lt.tm_mday), t.day);
    EXPECT_EQ(static_cast<uint32_t>(lt.tm_hour), t.hour);
    EXPECT_EQ(static_cast<uint32_t>(lt.tm_min), t.minute);
    EXPECT_EQ(static_cast<uint32_t>(lt.tm_sec), t.second);

    for (bool coarse : {true, false}) {
        int64_t before = time_info::get_cur_time_seconds();
        time_info::get_date_time(t, coarse);
        EXPECT_LT(t.nanosecond, 1000000000u);
        EXPECT_EQ(t.nanosecond / 1000000, t.millisecond);
        EXPECT_GE(t.year, 2020);
        // The second may roll over between the two readings, so a difference of one is accepted.
        EXPECT_LE(std::abs(before - time_info::get_cur_time_seconds()), 1);
    }
}

TEST(ScopeGuard, RunsUnlessDismissedAndSwallowsThrow) {
    int runs = 0;
    {
        scope_guard g([&] { ++runs; });
    }
    EXPECT_EQ(1, runs);
    {
        scope_guard g([&] { ++runs; });
        g.dismiss();
    }
    EXPECT_EQ(1, runs);
    // A destructor that lets an exception out ends the process, so the guard has to catch it
    // inside. The next line checks that a guard with no function to call does no harm.
    EXPECT_NO_THROW({ scope_guard g([] { throw 1; }); });
    EXPECT_NO_THROW({ scope_guard g(nullptr); });
}

TEST(PlatformVersion, SevenLabelledLines) {
    std::string v = get_platform_version();
    auto lines = log_test::split_lines(v);
    const char* labels[] = {
        "platform build_date   : ", "platform build_version: ", "platform build_tool   : ", "platform build_type   : ",
        "platform build_path   : ", "platform svn_url      : ", "platform svn_revision : "};
    ASSERT_EQ(7u, lines.size());
    ASSERT_EQ('\n', v.back());
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(0u, lines[i].find(labels[i])) << lines[i];
        // A line longer than its label has a value after it.
        EXPECT_GT(lines[i].size(), std::string(labels[i]).size()) << lines[i];
    }
    EXPECT_EQ("platform build_type   : Release", lines[3]);
}

// The values are those configure found; from a repository none of them is "unknown",
// also where configure's own git call failed.
TEST(PlatformVersion, ValuesOfTheBuild) {
    const auto lines = log_test::split_lines(get_platform_version());
    ASSERT_EQ(7u, lines.size());
    // In the order of the printed lines. The build type has no variable, so its entry is null and
    // only the check against "unknown" applies to it.
    const char* vars[] = {"KORVA_DESC_DATE", "KORVA_DESC_VERSION", "KORVA_DESC_TOOL",    nullptr,
                          "KORVA_DESC_PATH", "KORVA_DESC_URL",     "KORVA_DESC_REVISION"};
    const char* rev = std::getenv("KORVA_DESC_REVISION");
    ASSERT_NE(rev, nullptr) << "run by ctest, which gives the expected values";
    const char* repository = std::getenv("KORVA_DESC_REPOSITORY");
    ASSERT_NE(repository, nullptr);
    const bool from_repository = std::string(repository) == "1";
    for (size_t i = 0; i < 7; ++i) {
        // The first ": " ends the label, and everything after it is the value.
        const std::string value = lines[i].substr(lines[i].find(": ") + 2);
        if (vars[i] != nullptr) {
            const char* want = std::getenv(vars[i]);
            ASSERT_NE(want, nullptr) << vars[i];
            EXPECT_EQ(value, want) << lines[i];
        }
        if (from_repository) {
            EXPECT_NE(value, "unknown") << lines[i];
        }
    }
#ifndef _WIN32
    // The commit checked out now: a commit since configure ran must have run it again.
    const char* src = std::getenv("KORVA_DESC_SOURCE");
    if (from_repository && src != nullptr) {
        // The quotes keep a path with spaces in one piece for the shell. If git fails its message
        // is discarded and head stays empty, so the comparison below fails.
        const std::string cmd = std::string("git -C '") + src + "' rev-parse --short HEAD 2>/dev/null";
        std::string head;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[128];
            while (std::fgets(buf, sizeof(buf), p) != nullptr) {
                head += buf;
            }
            ::pclose(p);
        }
        // git ends its output with a line feed, which the description does not contain.
        while (!head.empty() && (head.back() == '\n' || head.back() == '\r')) {
            head.pop_back();
        }
        EXPECT_EQ("platform svn_revision : " + head, lines[6]);
    }
#endif
}

} // namespace
