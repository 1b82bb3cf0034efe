/*
 * Checks the path of a log line in memory, from pattern text to what a target receives. compile
 * splits a pattern into items, pattern_formatter writes them into the record's own prefix area,
 * and smart_log_sync passes the finished record to its target. The formatter tests use a record
 * with fixed time and fields, so the expected strings are constants, while the logger tests put a
 * capturing target behind a real logger.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log/smart_log_formatter.h"
#include "log/smart_log_sync.h"

using namespace nm_tarn_api;

namespace {

// An item pairs a name with a text: "user" carries literal text, other names have none. A % that
// does not begin a closed %(name) stays literal, and unknown or empty names are kept here and left
// for the formatter to deal with.
TEST(PatternCompile, Table) {
    using items = log_pattern_items;
    struct {
        const char* pattern;
        items expect;
    } cases[] = {
        {"a%(level)b", {{"user", "a"}, {"level", ""}, {"user", "b"}}},
        {"%(xyz)|", {{"xyz", ""}, {"user", "|"}}},
        {"100%", {{"user", "100%"}}},
        {"%x%(", {{"user", "%x%("}}},
        {"%()", {{"", ""}}},
        {"ab%(abc", {{"user", "ab%(abc"}}}, // unclosed item stays literal, nothing read past the end
        {"", {}},
        {"%(year)%(month)", {{"year", ""}, {"month", ""}}},
    };
    for (auto& c : cases) {
        // Starts with a leftover entry to show that compile replaces the list instead of appending
        // to it.
        items out{{"stale", "x"}};
        compile(c.pattern, out);
        EXPECT_EQ(c.expect, out) << c.pattern;
    }
}

struct fixed_record : smart_log_msg {
    fixed_record() {
        // Has to come first, because init() stamps the current time that the next line overwrites.
        init();
        tm_ = smart_tm{2024, 3, 5, 9, 7, 2, 45, 45123456};
        thread_id_ = 18231;
        // The number and the name are set separately: %(level) prints 2 while %(level_name) prints
        // "INFO", and changing one does not change the other.
        level_ = 2;
        std::strcpy(level_name_, "INFO");
        std::strcpy(file_name_, "x.cpp");
        line_ = 120;
        std::strcpy(func_name_, "fn");
        module_id_ = 111;
        std::strcpy(text_, "hello");
        text_len_ = 5;
    }
    std::string format(const char* pattern) {
        pattern_formatter f;
        f.compile_pattern(pattern);
        return format_with(f);
    }
    // From a prefix of `start` filler bytes; returns what the formatter added.
    std::string format_with(pattern_formatter& f, uint32_t start = 0) {
        // prefix_, prefix_len_ and wpos_ describe the same position and have to be set together.
        // Filling up to start lets a test begin close to the end of the area without a huge
        // pattern.
        std::memset(prefix_, '.', start);
        prefix_len_ = start; // init() would stamp the clock over the fixed time
        wpos_ = prefix_ + start;
        *wpos_ = 0;
        f.format(*this);
        // The recorded length must agree with the terminator, so a missing terminator or a stray
        // zero byte fails in each test that formats this way.
        EXPECT_EQ(std::strlen(prefix_), prefix_len_);
        return std::string(prefix_ + start, prefix_len_ - start);
    }
};

// Numbers outside the width of their field come out as zeros and never widen or shift the line:
// millisecond 1000 gives "000", day 123 gives "00", and years 999 and 10000 both give "0000". An
// unknown item prints nothing.
TEST(PatternFormat, Table) {
    struct {
        const char* pattern;
        void (*tweak)(fixed_record&);
        const char* expect;
    } cases[] = {
        {pattern_formatter::k_default_pattern, nullptr, "2024-03-05_09:07:02.045|18231|INFO|x.cpp:120|fn|"},
        {"a%(level)b", [](fixed_record& r) { r.level_ = 3; }, "a3b"},
        {"%(xyz)|", nullptr, "|"},
        {"100%", nullptr, "100%"},
        {"%(msecond)", [](fixed_record& r) { r.tm_.millisecond = 7; }, "007"},
        {"%(msecond)", [](fixed_record& r) { r.tm_.millisecond = 1000; }, "000"},
        {"%(month)%(day)", [](fixed_record& r) { r.tm_.day = 123; }, "0300"},
        {"%(year)", [](fixed_record& r) { r.tm_.year = 999; }, "0000"},
        {"%(year)", [](fixed_record& r) { r.tm_.year = 10000; }, "0000"},
        {"%(nsecond)|%(module_id)|%(msg)", nullptr, "45123456|111|hello"},
        {"%(thread_id)", [](fixed_record& r) { r.thread_id_ = 4294967295u; }, "4294967295"},
        {"%(file_line)", [](fixed_record& r) { r.line_ = 0; }, "0"},
    };
    for (auto& c : cases) {
        // A new record for each case, since tweak changes its fields.
        fixed_record r;
        if (c.tweak) {
            c.tweak(r);
        }
        EXPECT_EQ(c.expect, r.format(c.pattern)) << c.pattern;
    }
}

TEST(PatternFormat, FullPrefixStaysTerminatedAndSkipsLaterItems) {
    fixed_record r;
    std::string big(1100, 'f');
    // 511 characters plus the terminator on the next line keep the name within its area.
    std::memcpy(r.file_name_, big.c_str(), 511);
    r.file_name_[511] = 0;
    // 511 + 511 = 1022 characters, then one more fits, then nothing.
    std::string p = r.format("%(file_name)%(file_name)%(level)%(month)%(year)%(msecond)%(thread_id)ab");
    EXPECT_EQ(1023u, p.size());
    // The one free byte goes to the single digit of %(level). The items after it do not fit and
    // leave no partial output.
    EXPECT_EQ(std::string(1022, 'f') + "2", p);
    EXPECT_EQ(0, r.prefix_[1023]);
}

// The date and time up to the second are kept per record between lines.
TEST(PatternFormat, KeptSecondFollowsTheClockAndTheFormatter) {
    // One record is formatted by two formatters in turn, so text kept for one pattern must not
    // leak into the other. "<03>" comes at an unchanged time with a different formatter; the hour
    // then changes while the second does not, so comparing seconds alone would print a stale 09.
    fixed_record r;
    pattern_formatter a, b;
    a.compile_pattern("%(hour):%(minute):%(second).%(msecond)");
    b.compile_pattern("<%(second)>");
    EXPECT_EQ("09:07:02.045", r.format_with(a));
    r.tm_.second = 3;
    r.tm_.millisecond = 46;
    EXPECT_EQ("09:07:03.046", r.format_with(a));
    EXPECT_EQ("<03>", r.format_with(b));
    r.tm_.hour = 10;
    EXPECT_EQ("10:07:03.046", r.format_with(a));
    // Near the end of the prefix each item is cut or skipped as it would be alone.
    EXPECT_EQ("10:07:03", r.format_with(a, 1015));
    // The area takes 1023 characters, so 10 are free here: "10:07:03." uses 9, and the
    // milliseconds need 3 and are skipped whole instead of being cut to one digit. From 1015 there
    // is room for the 8 of the time and not even the dot.
    EXPECT_EQ("10:07:03.", r.format_with(a, 1013));
}

// Keeps what the logger hands to its targets.
struct capture_target : target::log_target {
    struct rec {
        char part;
        std::string prefix, text, level_name, file, func;
        int level;
    };
    std::vector<rec> recs;
    int flushes = 0;
    void log(smart_log_msg& m) override {
        // Copies the fields into strings, so later checks do not depend on the record outliving
        // the call. Prefix and text are taken by length, which makes a wrong length visible.
        recs.push_back({m.part_, std::string(m.prefix_, m.prefix_len_), std::string(m.text_, m.text_len_),
                        m.level_name_, m.file_name_, m.func_name_, m.level_});
    }
    void close() override {}
    void _flush() override { ++flushes; }
};

class LoggerCore : public ::testing::Test {
protected:
    // Declared before logger because members are initialised in this order and logger takes cap.
    std::shared_ptr<capture_target> cap = std::make_shared<capture_target>();
    smart_log_sync logger{cap};
};

// With the default settings level 0 is not written, and records from level 3 up are flushed at
// once. An unregistered level such as 7 is still written, with an empty name.
TEST_F(LoggerCore, LevelsNamesAndFlushLevel) {
    struct {
        int level;
        const char* name;
        bool written, flushed;
    } cases[] = {{0, "DEF", false, false}, {1, "DEBUG", true, false}, {2, "INFO", true, false},
                 {3, "WARN", true, true},  {4, "ERR", true, true},    {5, "FATAL", true, true},
                 {7, "", true, true},      {100, "CHECK", true, true}};
    for (auto& c : cases) {
        size_t n = cap->recs.size();
        int f = cap->flushes;
        logger.log(c.level, "f.cpp", 1, "fn", 0, "t\n");
        ASSERT_EQ(n + (c.written ? 1 : 0), cap->recs.size()) << c.level;
        EXPECT_EQ(f + (c.flushed ? 1 : 0), cap->flushes) << c.level;
        if (c.written) {
            EXPECT_EQ(c.name, cap->recs.back().level_name) << c.level;
            EXPECT_NE(std::string::npos, cap->recs.back().prefix.find(std::string("|") + c.name + "|"));
        }
    }
    // Renaming works only for a level that already exists; a new one has to be registered first,
    // as is done for 7 below.
    EXPECT_EQ(-1, logger.set_level_name(7, "SEVEN"));
    EXPECT_EQ(nullptr, logger.get_level_name(7));
    EXPECT_EQ(0, logger.set_level_name(2, "INF"));
    EXPECT_STREQ("INF", logger.get_level_name(2));
    logger.reg_log_level_info({7, "LONGNAME9"});
    logger.log(7, "f.cpp", 1, "fn", 0, "t\n");
    EXPECT_EQ("LONGNAM", cap->recs.back().level_name); // cut to 7

    // A threshold above 100 silences even the CHECK level.
    logger.set_level(101);
    size_t n = cap->recs.size();
    logger.log(100, "f.cpp", 1, "fn", 0, "t\n");
    EXPECT_EQ(n, cap->recs.size());
}

// Each area keeps one byte for the terminator, giving 511, 127 and 1023 characters. A plain log
// call cuts the text and still marks the record 's'; it does not split it.
TEST_F(LoggerCore, FieldsAreCutToTheirAreas) {
    std::string file(700, 'a'), func(200, 'b'), text(2000, 'c');
    logger.log(2, file.c_str(), 5, func.c_str(), 0, text.c_str());
    ASSERT_EQ(1u, cap->recs.size());
    EXPECT_EQ(511u, cap->recs[0].file.size());
    EXPECT_EQ(127u, cap->recs[0].func.size());
    EXPECT_EQ(1023u, cap->recs[0].text.size());
    EXPECT_EQ('s', cap->recs[0].part);
    // Null strings are accepted and produce an empty text.
    logger.log(2, nullptr, 5, nullptr, 0, nullptr);
    EXPECT_EQ("", cap->recs.back().text);
}

// Texts longer than 1024 bytes become a first, middle and last part ('f', 'c', 'l'), shorter ones
// a single 's', and an empty text no record at all. 3000 bytes give 1024 + 1024 + 952. Parts use
// the full 1024 bytes, one more than a plain log call keeps.
TEST_F(LoggerCore, BigLogSplitsIntoPartsWithOnePrefix) {
    struct {
        size_t len;
        std::vector<std::pair<char, size_t>> parts;
    } cases[] = {
        {0, {}},
        {10, {{'s', 10}}},
        {1024, {{'s', 1024}}},
        {2000, {{'f', 1024}, {'l', 976}}},
        {3000, {{'f', 1024}, {'c', 1024}, {'l', 952}}},
    };
    for (auto& c : cases) {
        cap->recs.clear();
        std::string text;
        for (size_t i = 0; i < c.len; ++i) {
            // The repeating alphabet exposes lost or swapped bytes at a seam: since 1024 % 26 is
            // 10, the second part has to start with 'k'.
            text.push_back(static_cast<char>('a' + i % 26));
        }
        logger.big_log(2, "f.cpp", 1, "fn", 0, text.c_str());
        ASSERT_EQ(c.parts.size(), cap->recs.size()) << c.len;
        std::string joined;
        for (size_t i = 0; i < c.parts.size(); ++i) {
            EXPECT_EQ(c.parts[i].first, cap->recs[i].part);
            EXPECT_EQ(c.parts[i].second, cap->recs[i].text.size());
            // Only the first part carries a prefix, so that writing the parts one after another
            // yields one unbroken line.
            EXPECT_EQ(i == 0, !cap->recs[i].prefix.empty()) << c.len << " part " << i;
            joined += cap->recs[i].text;
        }
        EXPECT_EQ(text, joined);
    }
}

TEST_F(LoggerCore, SetFormatterReplacesPatternAndIgnoresEmpty) {
    // An empty pattern is ignored and the default stays in force, so records do not lose their
    // prefix.
    logger.set_formatter("");
    logger.log(2, "f.cpp", 9, "fn", 0, "x");
    EXPECT_NE(std::string::npos, cap->recs.back().prefix.find("|INFO|f.cpp:9|fn|"));
    logger.set_formatter("[%(level_name)] ");
    logger.log(3, "f.cpp", 9, "fn", 0, "x");
    EXPECT_EQ("[WARN] ", cap->recs.back().prefix);
}

} // namespace
