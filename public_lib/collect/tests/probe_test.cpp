/*
 * Checks the text helpers and the single host probes, mostly with fixed input and partly against
 * what the system itself reports. Splitting the host name and release probes from their system
 * calls lets tables of raw values be run through convert_hostname and osvsn_from_release.
 * stub_tools supplies the output of smartctl and dmidecode, and env_guard changes LANG for one
 * test. Where the outcome depends on the machine, such as its interfaces, disks or permissions,
 * the expectation is computed at run time, guarded by a condition or skipped. Messages are read
 * from the shared g_errMsg right after the probe that wrote them.
 */
#include "common.h"
#include "lterminal.h"
#include "stub_tools.h"

#include <arpa/inet.h>
#include <iconv.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

using korva_test::env_guard;
using korva_test::stub_tools;

namespace {

// The helpers work in place, so the text is copied into a writable buffer first. At most 127 bytes
// are copied, which leaves a terminating zero.
std::string apply(int (*fn)(char*), const std::string& in) {
    char buf[128] = {};
    std::strncpy(buf, in.c_str(), sizeof buf - 1);
    fn(buf);
    return buf;
}

} // namespace

// A run of blanks shrinks to its first character, so two tabs become one tab and two spaces one
// space, while blanks at either end vanish. trim also limits the text to 63 characters.
TEST(TrimHelpers, Table) {
    struct {
        int (*fn)(char*);
        std::string in, out;
    } cases[] = {
        {trim_blank, "  a  b\t\tc ", "a b\tc"},
        {trim_blank, "x \t ", "x"},
        {trim_return, "a\r\nb\n", "ab"},
        {trim, " \tserial 42\n", "serial 42"},
        {trim, "serial 42 \n", "serial 42 "}, // blanks go before line ends do
        {trim, std::string(80, 'x'), std::string(63, 'x')},
        {trim, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, apply(c.fn, c.in));
    }
    char s[] = "a-b-c";
    // The result is the length that remains, not the number of characters removed: five minus two.
    EXPECT_EQ(3, delete_char(s, '-'));
    EXPECT_STREQ("abc", s);
    EXPECT_EQ(-1, trim(nullptr));
    EXPECT_EQ(-1, delete_halfchn(nullptr, 3));
}

// The second argument is the byte length at which the text was cut. Only an incomplete character
// at the end is dropped; one that ends exactly at the limit stays.
TEST(TrimHelpers, DeleteHalfChn) {
    struct {
        std::string in;
        int len;
        std::string out;
    } cases[] = {
        {"abcdefg\xe4\xb8", 9, "abcdefg"},                                 // a three-byte character cut at byte 9
        {"ab\xe4\xb8\xad\xe6\x96\x87x", 9, "ab\xe4\xb8\xad\xe6\x96\x87x"}, // whole characters stay
        {"abcdefgh\xe4", 9, "abcdefgh"},
        {"plain", 9, "plain"},
    };
    for (const auto& c : cases) {
        char buf[32] = {};
        std::memcpy(buf, c.in.data(), c.in.size());
        delete_halfchn(buf, c.len);
        EXPECT_EQ(c.out, buf);
    }
}

TEST(HostName, Conversion) {
    env_guard lang("LANG");
    struct {
        std::string raw;
        const char* lang;
        std::string field;
    } cases[] = {
        {"  trader-host \n", "C.UTF-8", "trader-ho"},
        {"box", "en_US.utf-8", "box"},
        {"abcdefg\xe4\xb8\xad", "zh_CN.UTF-8", "abcdefg"}, // 9th byte inside a character
        {"a@b", "C", "a@b"},                               // unknown set: used as it is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        lang.set(c.lang);
        char name[64] = {};
        // The raw names are shorter than the zeroed buffer, so a terminator remains.
        // convert_hostname changes the buffer, hence a new one for each case.
        std::memcpy(name, c.raw.data(), c.raw.size());
        char h[10] = {};
        ASSERT_EQ(0, convert_hostname(name, h));
        EXPECT_EQ(c.field, h);
    }
    // GBK to UTF-8, where the C library has the converter.
    iconv_t cd = iconv_open("UTF-8", "GBK");
    // Converters are loaded at run time and may be absent, so the GBK check runs only when this
    // one opens.
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        iconv_close(cd);
        lang.set("zh_CN.GBK");
        // Two GBK characters of two bytes each become three bytes each in UTF-8; with "pc" that
        // makes 8 bytes, which fits the field uncut.
        char gbk[64] = "\xd6\xd0\xce\xc4pc";
        char h[10] = {};
        ASSERT_EQ(0, convert_hostname(gbk, h));
        EXPECT_STREQ("\xe4\xb8\xad\xe6\x96\x87pc", h);
    }

    lang.unset();
    char name[64] = "host";
    char h[10] = {};
    // Cleared so that the message checked below can only come from this call.
    g_errMsg[0] = '\0';
    EXPECT_EQ(-1, convert_hostname(name, h));
    EXPECT_STREQ("", h);
    EXPECT_EQ(0, std::strncmp(g_errMsg, "get_hostname:[", 14));
}

TEST(HostName, RealHostCutToNineBytes) {
    env_guard lang("LANG");
    lang.set("C.UTF-8");
    char raw[256] = {};
    ASSERT_EQ(0, gethostname(raw, sizeof raw - 1));
    char expected[64] = {};
    // Cut to 63 bytes just as get_hostname cuts its own buffer, so both paths start from the same
    // name.
    std::memcpy(expected, raw, 63);
    char h[10] = {};
    ASSERT_EQ(0, convert_hostname(expected, h));
    char field[10] = {};
    ASSERT_EQ(0, get_hostname(field));
    EXPECT_STREQ(h, field);
    EXPECT_LE(std::strlen(field), 9u);
}

// A 64-character name fills gethostname's buffer without a terminator.
TEST(HostName, FullLengthNameInOwnUtsNamespace) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // The name is changed in a child process, because unshare would move the test process itself
    // into the new namespace for all later tests.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        const std::string name(64, 'n');
        // In its own UTS namespace the child can rename the host without affecting the real one.
        // Both calls need privileges, and exit code 77 tells the parent that they were refused.
        if (unshare(CLONE_NEWUTS) != 0 || sethostname(name.c_str(), name.size()) != 0) {
            _exit(77);
        }
        setenv("LANG", "C.UTF-8", 1);
        char h[10] = {};
        const int r = get_hostname(h);
        // Result and field travel through the pipe as one text, since a failed expectation in the
        // child would not be counted by the parent.
        const std::string report = std::to_string(r) + ":" + h;
        if (write(fds[1], report.data(), report.size()) < 0) {
            _exit(2);
        }
        // _exit leaves without running the exit handlers or flushing the output buffers inherited
        // from the test process.
        _exit(0);
    }
    // With its own write end closed, the parent's read returns 0 when the child exits without
    // writing, instead of waiting forever.
    close(fds[1]);
    char buf[64] = {};
    const ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "no permission for a UTS namespace";
    }
    ASSERT_EQ(0, WEXITSTATUS(status));
    // A read error gives -1, which must not be turned into a huge string length. 64 characters
    // went in and nine come out.
    EXPECT_EQ("0:nnnnnnnnn", std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0));
}

// The star replaces the fifth character whatever it is: "5.4.0" becomes "5.4.*" and "12345"
// becomes "1234*", though nothing lies beyond the cut.
TEST(OsVersion, ReleaseCut) {
    const std::pair<const char*, const char*> cases[] = {
        {"3.10.0-957", "3.10*"}, {"4.9", "4.9"}, {"5.4.0", "5.4.*"}, {"6.1", "6.1"}, {"12345", "1234*"}, {"", ""}};
    for (auto [release, field] : cases) {
        char out[6] = {};
        osvsn_from_release(release, out);
        EXPECT_STREQ(field, out) << release;
    }
    struct utsname u {};
    ASSERT_EQ(0, uname(&u));
    char expected[6] = {}, got[6] = {};
    osvsn_from_release(u.release, expected);
    ASSERT_EQ(0, get_osvsn(got));
    EXPECT_STREQ(expected, got);
}

TEST(Time, Format) {
    char t[20] = {};
    ASSERT_EQ(0, get_time(t));
    EXPECT_TRUE(korva_test::looks_like_time(t)) << t;
}

// Builds its own list through getifaddrs and holds the ioctl-based probe to it, so the test fits
// any machine.
TEST(NetDev, FirstTwoUpInterfaces) {
    // What the kernel lists: IPv4 addresses of interfaces that are up and not loopback.
    std::set<std::string> usable;
    struct ifaddrs* list = nullptr;
    ASSERT_EQ(0, getifaddrs(&list));
    for (auto* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) {
            continue;
        }
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        usable.insert(text);
    }
    freeifaddrs(list);

    char ip[2][40] = {}, mac[2][13] = {};
    ASSERT_EQ(0, get_netdev(ip, mac));
    for (int k = 0; k < 2; ++k) {
        // An unused slot must be empty in both arrays, as the probe fills address and MAC
        // together.
        if (ip[k][0] == '\0') {
            EXPECT_EQ('\0', mac[k][0]);
            continue;
        }
        EXPECT_TRUE(usable.count(ip[k])) << ip[k];
        EXPECT_TRUE(korva_test::is_mac_text(mac[k])) << mac[k];
    }
    // The first slot is empty exactly when the host has no usable interface, a case the probe
    // reports as success.
    EXPECT_EQ(usable.empty(), ip[0][0] == '\0');
    EXPECT_EQ(-1, get_netdev(nullptr, mac));
}

TEST(DiskSerial, SmartctlDiskOrder) {
    stub_tools tools;
    // Silent for /dev/sda and /dev/hda, so the serial can only come from the third name in the
    // search order.
    tools.tool("smartctl", "[ \"$2\" = /dev/nvme0 ] && echo 'Serial Number:    NV-0123456789ABCDEF'\nexit 0\n");
    char hd[17] = {};
    ASSERT_EQ(0, get_hdsn(hd));
    EXPECT_STREQ("NV-0123456789ABC", hd); // one line of at most 16 characters
}

TEST(DiskSerial, NoToolNoDisk) {
    stub_tools tools;
    tools.silent();
    const char* missing = "/nonexistent/korva-disk";
    char hd[17] = {};
    EXPECT_EQ(-1, get_hdsn_by_luck(hd, missing));
    // Number 2 is ENOENT: the open fails before any ioctl is tried.
    EXPECT_EQ(0, std::strncmp(g_errMsg, "get_hdsn_by_luck:[2][", 21)) << g_errMsg;
    EXPECT_EQ(-1, get_hdsn_by_luck_plug(hd, missing));
    // The prefix takes 26 characters, which leaves 21 for the system's text.
    EXPECT_STREQ("get_hdsn_by_luck_plug:[2][No such file or direc", g_errMsg); // cut to 47
    EXPECT_EQ(47u, std::strlen(g_errMsg));
    // A file that is no SCSI device fails the ioctl.
    EXPECT_EQ(-1, get_hdsn_by_luck_plug(hd, "/dev/null"));
    EXPECT_STREQ("", hd);

    // get_hdsn always looks at /dev/sda, so its failure can be expected only where that disk is
    // missing. The message left over is then that of its last step.
    if (access("/dev/sda", F_OK) != 0) {
        EXPECT_EQ(-1, get_hdsn(hd));
        EXPECT_EQ(0, std::strncmp(g_errMsg, "get_hdsn_by_luck_plug:", 22)) << g_errMsg;
    }
}

TEST(DmiSerials, FromToolOutput) {
    stub_tools tools;
    // The extra lines test the filters: the socket and manufacturer lines must be dropped, and the
    // second ID, as of another processor, ignored. The first ID has 18 digits and is cut to 16.
    tools.tool("dmidecode",
               "case \"$2\" in\n"
               "4) printf '\\tSocket Designation: CPU 0\\n\\tID: 57 06 05 00 FF FB EB BF 00\\n\\tID: 11\\n' ;;\n"
               "1) printf '\\tManufacturer: K\\n\\tSerial Number: VMware-56 4d 9a\\n' ;;\n"
               "esac\n");
    char cpu[17] = {}, bios[11] = {};
    ASSERT_EQ(0, get_cpusn(cpu));
    EXPECT_STREQ("57060500FFFBEBBF", cpu);
    ASSERT_EQ(0, get_biossn(bios));
    EXPECT_STREQ("VMware-564", bios);
}

// A tool that prints nothing counts as a failed probe: the number in the message is the uerrno
// value, and the field stays empty.
TEST(DmiSerials, SilentToolGivesNullMessages) {
    stub_tools tools;
    tools.silent();
    char cpu[17] = {}, bios[11] = {};
    EXPECT_EQ(-1, get_cpusn(cpu));
    EXPECT_STREQ("get_cpusn:[4][cpusn is null]", g_errMsg);
    EXPECT_EQ(-1, get_biossn(bios));
    EXPECT_STREQ("get_biossn:[5][biossn is null]", g_errMsg);
    EXPECT_STREQ("", cpu);
    EXPECT_EQ(-1, get_cpusn(nullptr));
}
