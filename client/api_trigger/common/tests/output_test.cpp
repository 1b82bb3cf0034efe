/*
 * Runs the console and log-file output functions and the reader of std::cin against tables of
 * expected text. The output cases share one pattern: a scratch working directory receives the log
 * files, output_on sets the global switch, and fd_capture collects what reaches standard output.
 * The directory has to be entered first, because the log files are looked up in its bin folder.
 * The input case instead lends std::cin a string buffer and gives the old one back.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Common_Test.h"
#include "probe_test_util.h"

namespace {

using probe_test::fd_capture;
using probe_test::scratch;

// Sets the process-wide switch for one scope and leaves it off afterwards, whatever it was before,
// so no test inherits output from another.
struct output_on {
    explicit output_on(bool on) { IS_LOG_OUTPUT.store(on); }
    ~output_on() { IS_LOG_OUTPUT.store(false); }
};

TEST(OutputFunctions, SwitchFilesAndCuts) {
    struct row {
        const char* what;
        bool on;
        int instance; // -1: untagged
        std::string text;
        std::string console;
        std::string file; // "-" when no file may exist
    };
    const std::string long_text(1500, 'y');
    // A tagged line gets one more newline in the file than on the console, so "x\n" is stored as
    // "x\n\n". The 1500-character text is cut to 1023 in both places, and only the file ends it
    // with a newline.
    const row rows[] = {
        {"off: nothing, no file", false, 3, "x\n", "", "-"},
        {"tagged line leaves an empty line", true, 3, "x\n", "x\n", "x\n\n"},
        {"cut at 1023", true, 2, long_text, long_text.substr(0, 1023), long_text.substr(0, 1023) + "\n"},
        {"untagged writes no file", true, -1, "plain\n", "plain\n", "-"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch s;
        output_on sw(r.on);
        fd_capture out(1);
        if (r.instance < 0) {
            TestLogOut("%s", r.text.c_str());
        } else {
            TestLogOut(r.instance, "%s", r.text.c_str());
        }
        EXPECT_EQ(out.text(), r.console);
        // An untagged row has no instance number, so the file of instance 0 is the one checked for
        // absence.
        const std::string name = "business_instace_" + std::to_string(r.instance < 0 ? 0 : r.instance) + ".log";
        if (r.file == "-") {
            EXPECT_FALSE(s.has_bin_file(name));
        } else {
            EXPECT_EQ(s.bin_file(name), r.file);
        }
    }
}

TEST(OutputFunctions, NullFormatPrintsNothing) {
    scratch s;
    output_on sw(true);
    fd_capture out(1);
    TestLogOut(nullptr);
    TestLogOut(1, nullptr);
    EXPECT_EQ(out.text(), "");
    EXPECT_FALSE(s.has_bin_file("business_instace_1.log"));
}

// Taking v by reference keeps a char array an array, so its bound is still part of the type when
// it is passed on. File and console must be equal here, without the extra newline of a tagged
// TestLogOut.
template <class T>
std::string value_line(T& v) {
    scratch s;
    output_on sw(true);
    fd_capture out(1);
    TestValuePrintf(4, "\"lbl : \"", "name", v);
    // Reading the text puts standard output back, so a failure message from the next check is not
    // swallowed by the capture.
    const std::string console = out.text();
    EXPECT_EQ(s.bin_file("business_instace_4.log"), console);
    return console;
}

TEST(OutputFunctions, ValueLines) {
    double tenth = 0.1, big = 1234567.891;
    bool yes = true, no = false;
    char one = '1';
    short sh = -7;
    long lg = 1234567890123L;
    char bounded[4] = {'a', 'b', 'c', 'd'}; // no NUL: at most 4 characters
    char field[13] = "acc1";
    char* ptr = field;
    EXPECT_EQ(value_line(tenth), "\"lbl : \"name:0.1\n");
    // Default stream notation keeps six significant digits, so 1234567.891 becomes 1.23457e+06.
    EXPECT_EQ(value_line(big), "\"lbl : \"name:1.23457e+06\n");
    EXPECT_EQ(value_line(yes), "\"lbl : \"name:1\n");
    EXPECT_EQ(value_line(no), "\"lbl : \"name:0\n");
    EXPECT_EQ(value_line(one), "\"lbl : \"name:1\n");
    EXPECT_EQ(value_line(sh), "\"lbl : \"name:-7\n");
    EXPECT_EQ(value_line(lg), "\"lbl : \"name:1234567890123\n");
    EXPECT_EQ(value_line(bounded), "\"lbl : \"name:abcd\n");
    EXPECT_EQ(value_line(field), "\"lbl : \"name:acc1\n");
    EXPECT_EQ(value_line(ptr), "\"lbl : \"name:acc1\n");
    // The console keeps the fixed notation set for it; the values never see it.
    EXPECT_TRUE((std::cout.flags() & std::ios::fixed) != 0);
}

TEST(OutputFunctions, ValueLineOffWritesNothing) {
    scratch s;
    output_on sw(false);
    fd_capture out(1);
    int v = 5;
    TestValuePrintf(0, "\"l\"", "n", v);
    TestValuePrintfToFile(0, "content");
    EXPECT_EQ(out.text(), "");
    EXPECT_FALSE(s.has_bin_file("business_instace_0.log"));
}

TEST(OutputFunctions, ParamFromCin) {
    struct row {
        const char* input;
        int before;
        int after;
        bool read;
        const char* next_word; // what the next read yields ("" for end of input)
    };
    // One value is taken per line and the rest dropped: after "12 34" the next read yields 56, not
    // 34. Text that is no number still counts as read and stores 0, an overflow stores the nearest
    // int limit, and input with nothing but blanks returns false and keeps the old value.
    const row rows[] = {
        {"12 34\n56\n", -1, 12, true, "56"},
        {"abc\n7\n", -1, 0, true, "7"},
        {"42xyz\n", -1, 42, true, ""},
        {"99999999999\n", 0, 2147483647, true, ""},
        {"-99999999999\n", 0, -2147483647 - 1, true, ""},
        {"", 17, 17, false, ""},
        {"   \n", 17, 17, false, ""},
    };
    // Switching the synchronisation off replaces std::cin's buffer; do it
    // before the test puts its own in.
    std::ios::sync_with_stdio(false);
    for (const row& r : rows) {
        SCOPED_TRACE(r.input);
        std::istringstream in(r.input);
        std::streambuf* old = std::cin.rdbuf(in.rdbuf());
        std::cin.clear();
        int v = r.before;
        EXPECT_EQ(GetParamFromCin(v), r.read);
        EXPECT_EQ(v, r.after);
        std::string next;
        // std::cin is not cleared between the two reads, so this also checks that the first one
        // left the stream usable after bad input.
        GetParamFromCin(next);
        EXPECT_EQ(next, r.next_word);
        // The old buffer must go back before in is destroyed, or std::cin would keep a dangling
        // pointer.
        std::cin.rdbuf(old);
        std::cin.clear();
    }
}

} // namespace
