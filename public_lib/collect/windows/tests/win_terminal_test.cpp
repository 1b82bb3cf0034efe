/*
 * Checks the logic that turns raw system answers into record fields, without asking the system:
 * filtering and cutting command output, error texts, the joined record, and the host, version,
 * disk and time texts. Most tests walk a table of rows. The version and disk lookups get their
 * answers from callbacks that read static members of fake_os and fake_disk, so a row must fill
 * those before the call. The global g_errMsg is shared too; tests preset it so that untouched,
 * cleared and newly written text can be told apart.
 */
#include "win_terminal.h"

#include "korva_collect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Output is refused when it holds one of the error words anywhere, compared byte for byte. So "an
// error here" fails while "Error" passes, and a word counts only in the encoding listed: its UTF-8
// form is taken as ordinary output.
TEST(CheckCmdOutput, RefusalsAreByteForByte) {
    struct row {
        const char* text;
        bool usable;
    } const rows[] = {
        {"", false},
        {"ERROR: no instance", false},
        {"an error here", false},
        {"x\xB4\xED\xCE\xF3y", false},
        {"\xCE\xDE\xB7\xA8\xB4\xF2\xBF\xAA", false},
        {"\r\n\xD5\xD2\xB2\xBB\xB5\xBD\r\n", false},
        {"wmic: not found", false},
        {"\xB2\xBB\xCA\xC7", false},
        {"Invalid query", false},
        {"invalid", false},
        {"INVALID", false},
        {"\xCE\xDE\xD0\xA7", false},
        {"Error", true},                    // case counts
        {"\xE9\x94\x99\xE8\xAF\xAF", true}, // the first word in UTF-8
        {"\xE6\x97\xA0\xE6\x95\x88", true}, // the last word in UTF-8
        {"\xE6\x89\xBE\xE4\xB8\x8D\xE5\x88\xB0", true},
        {"BFEBFBFF000906EA\r\n", true},
    };
    // Null is refused just like empty text.
    EXPECT_FALSE(check_cmd_output(nullptr));
    for (const auto& r : rows) {
        EXPECT_EQ(r.usable, check_cmd_output(r.text)) << r.text;
    }
}

// Blank lines are skipped, the first line with text is cut to max characters and then trimmed
// again: "ab  cd" with max 3 becomes "ab " and then "ab". Finding no usable line is still a
// success that leaves the destination alone, so a caller has to look at the field to notice it.
TEST(ParseCmdOutput, FirstUsableLineCutAndTrimmed) {
    struct row {
        const char* text;
        int max;
        const char* want; // what the destination holds afterwards
    } const rows[] = {
        {"\r\n  \r\nBFEBFBFF000906EA  \r\n\r\n", 16, "BFEBFBFF000906EA"},
        {"VMware-5642ab\r\n", 10, "VMware-564"}, // a 14-character serial keeps 10
        {"  \t\r\n\n  \r\n", 16, "untouched"},   // no usable line
        {"", 16, "untouched"},
        {"first\nsecond", 16, "first"},
        {"ab  cd\n", 3, "ab"}, // cut, then trimmed again
        {"only line no end", 6, "only l"},
    };
    for (const auto& r : rows) {
        // The preset text shows whether the parser wrote anything.
        char dest[64] = "untouched";
        EXPECT_EQ(0, parse_cmd_output(dest, r.text, r.max)) << r.text;
        EXPECT_STREQ(r.want, dest) << r.text;
    }
    char dest[8] = {};
    EXPECT_EQ(-1, parse_cmd_output(nullptr, "x", 4));
    EXPECT_EQ(-1, parse_cmd_output(dest, nullptr, 4));
}

// finish_cmd_probe turns one run into a field or an error text. A run lists whether the command
// started, the system code, the system message and the output. The disk serial loses its
// underscores before the cut to 16: "__WD_KORVA_00012345678" becomes "WDKORVA00012345678", then
// "WDKORVA000123456". The processor serial keeps its underscore, and the BIOS serial is cut to 10.
TEST(CommandProbe, ErrorTextsAndFields) {
    struct row {
        const cmd_probe_def* def;
        cmd_run run;
        int result;
        const char* field;
        const char* err; // empty: g_errMsg untouched
    } const rows[] = {
        {&k_cpusn_probe,
         {false, 2, "The system cannot find the file specified.", nullptr},
         -1,
         "",
         "get_cpusn:[2][The system cannot find the file s"},
        {&k_biossn_probe, {true, 0, nullptr, "Invalid class\r\n"}, -1, "", "get_biossn:[1][pipe error]"},
        {&k_biossn_probe, {true, 0, nullptr, ""}, -1, "", "get_biossn:[1][pipe error]"},
        {&k_hdsn_probe, {true, 0, nullptr, "\r\n \r\n"}, -1, "", "get_hdsn_by_cmd:[3][hdsn is null]"},
        {&k_cpusn_probe, {true, 0, nullptr, "\r\n\r\n"}, -1, "", "get_cpusn:[4][cpusn is null]"},
        {&k_biossn_probe, {true, 0, nullptr, " \n"}, -1, "", "get_biossn:[5][biossn is null]"},
        {&k_hdsn_probe, {true, 0, nullptr, "__WD_KORVA_00012345678\r\n"}, 0, "WDKORVA000123456", ""},
        {&k_cpusn_probe, {true, 0, nullptr, "BFEB_FBFF\r\n"}, 0, "BFEB_FBFF", ""},
        {&k_biossn_probe, {true, 0, nullptr, "\r\nVMware-5642ab\r\n"}, 0, "VMware-564", ""},
    };
    for (const auto& r : rows) {
        // A successful probe leaves the global text alone, so what an earlier row left would
        // otherwise show up here.
        std::strcpy(g_errMsg, "");
        char field[17] = {};
        EXPECT_EQ(r.result, finish_cmd_probe(*r.def, r.run, field)) << r.def->name;
        EXPECT_STREQ(r.field, field) << r.def->name;
        EXPECT_STREQ(r.err, g_errMsg) << r.def->name;
    }
    // The expected text has 47 characters, and the terminator makes 48: the message is cut there
    // and loses its closing bracket.
    EXPECT_EQ(48u, std::strlen("get_cpusn:[2][The system cannot find the file s") + 1);
}

// A record with all fields filled. The host name holds an '@' on purpose, so that escaping has
// something to do.
win_terminal_info full_info() {
    win_terminal_info ti{};
    std::strcpy(ti.time, "2025-01-01 04:00:00");
    std::strcpy(ti.ip[0], "192.168.1.7");
    std::strcpy(ti.ip[1], "fe80::1");
    std::strcpy(ti.mac[0], "0a1b2c3d4e5f");
    std::strcpy(ti.mac[1], "0a1b2c3d4e5f");
    std::strcpy(ti.host, "KORVA@PC");
    std::strcpy(ti.os_vsn, "10.0*");
    std::strcpy(ti.hd_sn, "WDKORVA0001");
    std::strcpy(ti.cpu_sn, "BFEBFBFF000906EA");
    std::strcpy(ti.bios_sn, "VMware-564");
    std::strcpy(ti.sysdisk_info, "C,1a2b3c4d,NTFS,476");
    return ti;
}

TEST(WindowsRecord, MarkFieldOrderAndEscaping) {
    char out[k_win_record_max] = {};
    win_terminal_info ti = full_info();
    // '@' separates the fields, so one inside a field is written as "&at"; otherwise a reader
    // would split the host name in two.
    const std::string want =
        "1@2025-01-01 04:00:00@192.168.1.7@fe80::1@0a1b2c3d4e5f@0a1b2c3d4e5f@KORVA&atPC@10.0*@WDKORVA0001@"
        "BFEBFBFF000906EA@VMware-564@C,1a2b3c4d,NTFS,476";
    EXPECT_EQ(static_cast<int>(want.size()), serial_terminal_win(&ti, out));
    EXPECT_EQ(want, out);

    char none[k_win_record_max] = {};
    win_terminal_info blank{};
    // Empty fields keep their separators: the mark "1" plus eleven '@' make 12 characters, and
    // field positions never shift.
    EXPECT_EQ(12, serial_terminal_win(&blank, none));
    EXPECT_STREQ("1@@@@@@@@@@@", none);
    EXPECT_EQ(1, empty_win(&blank));
    // One character in one field is enough for the record to count as not empty.
    blank.sysdisk_info[0] = 'C';
    EXPECT_EQ(0, empty_win(&blank));
    EXPECT_EQ(-1, serial_terminal_win(nullptr, none));
}

TEST(WindowsRecord, FieldsFullOfAtStayInTheirArea) {
    win_terminal_info ti{};
    std::memset(&ti, '@', sizeof ti); // no terminators either: each field is read to its last byte
    char out[k_win_record_max] = {};
    // An '@' grows from one byte to three, so fields full of them give the longest record there
    // can be, and it has to come to exactly k_win_record_max.
    EXPECT_EQ(k_win_record_max, serial_terminal_win(&ti, out));

    // Cut to one RSA block; fields without an '@' stay whole.
    win_terminal_info cut = full_info();
    // The last byte of each field stays zero, so these are still terminated strings, unlike the
    // fields above.
    std::memset(cut.hd_sn, '@', sizeof cut.hd_sn - 1);
    std::memset(cut.cpu_sn, '@', sizeof cut.cpu_sn - 1);
    std::memset(cut.sysdisk_info, '@', sizeof cut.sysdisk_info - 1);
    EXPECT_GT(fit_win_terminal(&cut), 0);
    char fit[k_win_record_max] = {};
    EXPECT_GE(STRUCT_MAX_SIZE, serial_terminal_win(&cut, fit));
    EXPECT_STREQ("192.168.1.7", cut.ip[0]);
    EXPECT_STREQ("VMware-564", cut.bios_sn);
}

// The limit is nine bytes, not characters, and a UTF-8 character is never split. "a" plus three
// characters of three bytes makes 10 bytes, so the last character goes and 7 bytes remain; the
// same three without the "a" fit exactly.
TEST(HostName, CutAtNineBytes) {
    struct row {
        const char* name;
        int result;
        const char* host;
    } const rows[] = {
        {"KORVA-TRADE1", 0, "KORVA-TRA"},
        {"a\xE5\xAE\x89\xE5\x85\xA8\xE6\x9C\xBA", 0, "a\xE5\xAE\x89\xE5\x85\xA8"},
        {"\xE5\xAE\x89\xE5\x85\xA8\xE6\x9C\xBA", 0, "\xE5\xAE\x89\xE5\x85\xA8\xE6\x9C\xBA"},
        {"  pc  ", 0, "pc"},
        {"   ", -1, ""},
        {"", -1, ""},
    };
    for (const auto& r : rows) {
        std::strcpy(g_errMsg, "");
        // Filled beforehand, so the rows that fail prove that the field is emptied.
        char host[10] = "xxxxxxxxx";
        EXPECT_EQ(r.result, hostname_field(r.name, host)) << r.name;
        EXPECT_STREQ(r.host, host) << r.name;
        EXPECT_STREQ(r.result == 0 ? "" : "get_hostname:[2][hostname is null]", g_errMsg);
    }
}

// The callbacks below capture nothing, so their canned answers and the call counter live in static
// members.
struct fake_os {
    static inline unsigned long ver_err;
    static inline int major, minor, rtl;
    static inline int rtl_calls;
    static inline unsigned long wksta_err;
};

// The second lookup answers 10.0 and the third 6.3, so the resulting text tells which one was
// used.
os_query fake_os_query() {
    os_query q{};
    q.get_version_ex = [](int* a, int* b) {
        *a = fake_os::major;
        *b = fake_os::minor;
        return fake_os::ver_err;
    };
    q.rtl_version = [](int* a, int* b) {
        ++fake_os::rtl_calls;
        *a = 10;
        *b = 0;
        return fake_os::rtl;
    };
    q.wksta_version = [](int* a, int* b) {
        *a = 6;
        *b = 3;
        return fake_os::wksta_err;
    };
    q.message = [](unsigned long, char* buf, int size) {
        std::snprintf(buf, static_cast<std::size_t>(size), "denied");
    };
    return q;
}

// The first lookup is believed unless it says 6.2, the answer newer systems give to programs that
// do not declare support for them; only then is the second asked. If the second has no library,
// 6.2 stands. If its function is missing, or the first lookup failed, the third decides, and its
// failure is the one reported.
TEST(OsText, VersionLookupsInOrder) {
    struct row {
        unsigned long ver_err;
        int major, minor, rtl;
        unsigned long wksta_err;
        int result;
        const char* os;
        int rtl_calls;
        const char* err;
    } const rows[] = {
        {0, 10, 0, 0, 0, 0, "10.0*", 0, "stale"},
        {0, 6, 2, 0, 0, 0, "10.0*", 1, "stale"},
        {0, 6, 1, 0, 0, 0, "6.1*", 0, "stale"},
        {0, 6, 2, k_rtl_no_library, 0, 0, "6.2*", 1, "stale"},
        {0, 6, 2, k_rtl_missing, 0, 0, "6.3*", 1, ""}, // empty text: cleared, the other lookup
        {5, 0, 0, 0, 0, 0, "6.3*", 0, ""},
        {5, 0, 0, 0, 5, -1, "", 0, "get_osvsn_from_getinfo:[5][denied]"},
    };
    const os_query q = fake_os_query();
    for (const auto& r : rows) {
        fake_os::ver_err = r.ver_err;
        fake_os::major = r.major;
        fake_os::minor = r.minor;
        fake_os::rtl = r.rtl;
        fake_os::rtl_calls = 0;
        fake_os::wksta_err = r.wksta_err;
        // A result from the first two lookups leaves this text alone, while turning to the third
        // clears it.
        std::strcpy(g_errMsg, "stale");
        // Room for "10.0*" and its terminator, no more.
        char os[6] = {};
        EXPECT_EQ(r.result, osvsn_with(q, os)) << r.major << "." << r.minor;
        EXPECT_STREQ(r.os, os) << r.major << "." << r.minor;
        EXPECT_EQ(r.rtl_calls, fake_os::rtl_calls);
        EXPECT_STREQ(r.err, g_errMsg);
    }
}

struct fake_disk {
    static inline const char* dir;
    static inline bool volume_ok, size_ok;
    static inline const char* fs;
};

sysdisk_query fake_disk_query() {
    sysdisk_query q{};
    q.system_directory = [](char* buf, int size) {
        if (!fake_disk::dir) {
            return false;
        }
        std::snprintf(buf, static_cast<std::size_t>(size), "%s", fake_disk::dir);
        return true;
    };
    q.volume = [](const char* root, std::uint32_t* serial, char* fs, int size) {
        // The root has to be built from the first letter of the system directory.
        EXPECT_STREQ("C:\\", root);
        *serial = 0x1a2b3c4d;
        std::snprintf(fs, static_cast<std::size_t>(size), "%s", fake_disk::fs);
        return fake_disk::volume_ok;
    };
    // 512,110,190,592 bytes divided by 1024 three times is 476.9, and the fraction is dropped,
    // hence "476" in the rows.
    q.total_bytes = [](const char*, std::uint64_t* total) {
        *total = 512110190592ULL;
        return fake_disk::size_ok;
    };
    return q;
}

// A part that cannot be read is left out together with its comma, giving "C,476" without the
// volume data. The text is cut at 25 characters: "C,1a2b3c4d," takes 11, so 14 of the long file
// system name fit and the size is lost. Without a drive letter the call fails and the field stays
// as it was.
TEST(SystemDisk, DriveSerialFileSystemAndSize) {
    struct row {
        const char* dir;
        bool volume_ok, size_ok;
        const char* fs;
        int result;
        const char* text;
    } const rows[] = {
        {"C:\\Windows\\system32", true, true, "NTFS", 0, "C,1a2b3c4d,NTFS,476"},
        {"C:\\Windows\\system32", false, true, "NTFS", 0, "C,476"},
        {"C:\\Windows\\system32", false, false, "NTFS", 0, "C"},
        {"C:\\Windows\\system32", true, true, "AVERYLONGFILESYSTEMNAME", 0, "C,1a2b3c4d,AVERYLONGFILES"},
        {"Windows\\system32", true, true, "NTFS", -1, "untouched"},
        {":\\Windows", true, true, "NTFS", -1, "untouched"},
        {nullptr, true, true, "NTFS", -1, "untouched"},
    };
    const sysdisk_query q = fake_disk_query();
    for (const auto& r : rows) {
        fake_disk::dir = r.dir;
        fake_disk::volume_ok = r.volume_ok;
        fake_disk::size_ok = r.size_ok;
        fake_disk::fs = r.fs;
        std::strcpy(g_errMsg, "stale");
        char field[26] = "untouched";
        EXPECT_EQ(r.result, sysdisk_with(q, field, sizeof field)) << r.text;
        EXPECT_STREQ(r.text, field);
        EXPECT_STREQ("stale", g_errMsg); // it writes no error text
    }
    EXPECT_EQ(19u, std::strlen("C,1a2b3c4d,NTFS,476"));
}

// Eight hours, 28,800 seconds, are added before the split into date and time, so the day, month
// and year can change with them. The rows cover a year's end, a leap day and a time before 1970.
TEST(TimeText, AlwaysUtcPlusEight) {
    struct row {
        std::int64_t utc;
        const char* text;
    } const rows[] = {
        {1735675200, "2025-01-01 04:00:00"}, // 2024-12-31 20:00:00 UTC
        {0, "1970-01-01 08:00:00"},
        {951782400, "2000-02-29 08:00:00"}, // 2000-02-29 00:00:00 UTC
        {-28800, "1970-01-01 00:00:00"},
    };
    for (const auto& r : rows) {
        char t[20] = {};
        EXPECT_EQ(0, utc8_time_text(r.utc, t));
        EXPECT_STREQ(r.text, t);
    }
    EXPECT_EQ(-1, utc8_time_text(0, nullptr));
}

} // namespace
