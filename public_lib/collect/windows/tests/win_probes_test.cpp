/*
 * Runs the command runner, the probes, the MAC lookup, the counter file and a whole collection on
 * the live system, with real processes, files and clocks. The command tests need win_sleeper.exe
 * and win_marker.exe beside the test program, because they find them through the program's own
 * path. Some tests write files into the program's or the working directory, which other commands
 * started meanwhile could see.
 */
#include "win_probes.h"
#include "collect_text.h"
#include "korva_collect.h"
#include "pf_text_file.h"

#include <gtest/gtest.h>
#include <windows.h>
#include "win_process_count.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using korva_test::open_outer;
using korva_test::open_record;

namespace {

std::string program_dir() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p(path);
    return p.substr(0, p.find_last_of("\\/"));
}

// Ignores case, as Windows does for file names. A failed snapshot gives -1, so it cannot pass for
// a count of 0.
int processes_named(const char* exe) {
    return count_processes([&](const PROCESSENTRY32& e) { return _stricmp(e.szExeFile, exe) == 0; });
}

TEST(CmdOutput, DeadlineEndsTheWholeTree) {
    // The sleeper is a child of cmd.exe, so ending cmd.exe alone would leave it running.
    const std::string cmd = "cmd.exe /c \"" + program_dir() + "\\win_sleeper.exe\"";
    char out[256] = {};
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(get_cmd_output(cmd.c_str(), out, sizeof out));
    const auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // No deadline is passed, so the bounds pin the default near ten seconds, well short of the
    // sleeper's sixty. Hitting it still returns true with the text read so far.
    EXPECT_LT(secs, 11.0);
    EXPECT_GE(secs, 9.5);
    EXPECT_NE(nullptr, std::strstr(out, "KORVA-SLEEPER-LINE")) << out;
    // Ended processes may stay in the process list for a moment.
    Sleep(300);
    EXPECT_EQ(0, processes_named("win_sleeper.exe"));
}

TEST(CmdOutput, PlantedProgramsAreNotRun) {
    char cwd[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, cwd);
    const std::string marker = program_dir() + "\\win_marker.exe";
    std::vector<std::string> planted;
    for (const std::string& dir : {std::string(cwd), program_dir()}) {
        for (const char* name : {"cmd.exe", "wmic.exe", "findstr.exe"}) {
            const std::string p = dir + "\\" + name;
            // FALSE allows overwriting, so the test also works when both directories are the same
            // and each path is planted twice.
            ASSERT_TRUE(CopyFileA(marker.c_str(), p.c_str(), FALSE) != 0) << p;
            planted.push_back(p);
        }
    }
    char out[256] = {};
    EXPECT_TRUE(get_cmd_output("cmd.exe /c echo korva", out, sizeof out, 5000));
    EXPECT_NE(nullptr, std::strstr(out, "korva")) << out;
    char cpu[17] = {};
    win_get_cpusn(cpu); // a whole probe, with wmic
    for (const auto& p : planted) {
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((p + ".ran").c_str())) << p;
        DeleteFileA(p.c_str());
        DeleteFileA((p + ".ran").c_str());
    }
}

TEST(Collection, TimeIsUtcPlusEightNow) {
    char t[20] = {};
    ASSERT_EQ(0, win_get_time(t));
    SYSTEMTIME st{};
    GetSystemTime(&st);
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    ULARGE_INTEGER u{};
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    // FILETIME counts units of 100 ns, 10,000,000 to the second, so eight hours are
    // 288,000,000,000 units.
    u.QuadPart += 8ull * 3600 * 10000000;
    ft.dwLowDateTime = u.LowPart;
    ft.dwHighDateTime = u.HighPart;
    SYSTEMTIME bj{};
    FileTimeToSystemTime(&ft, &bj);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    ASSERT_EQ(6, std::sscanf(t, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s)) << t;
    EXPECT_EQ(bj.wYear, y);
    EXPECT_EQ(bj.wMonth, mo);
    EXPECT_EQ(bj.wDay, d);
    const int diff = (bj.wHour * 3600 + bj.wMinute * 60 + bj.wSecond) - (h * 3600 + mi * 60 + s);
    EXPECT_LE(std::abs(diff), 60) << t;
}

TEST(WindowsMac, LoopbackAndUnknownAddress) {
    char out[1025] = {};
    EXPECT_EQ(0u, get_windows_mac("127.0.0.1", out, 0));
    EXPECT_EQ(12u, std::strlen(out));
    for (const char* p = out; *p; ++p) {
        EXPECT_TRUE((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')) << out;
    }
    char none[1025] = {};
    EXPECT_EQ(3u, get_windows_mac("203.0.113.77", none, 0));
}

TEST(PfTextFile, CrLfOnDisk) {
    const std::string name = "./private_flow_wine.dat";
    {
        // Binary mode keeps "\r\n" as written; text mode on Windows would add a second '\r'.
        std::ofstream f(name, std::ios::binary);
        f << "1234\r\n";
    }
    q5_api::pf_text_file pf;
    std::uint32_t no = 0;
    ASSERT_TRUE(pf.load_pf_file(name, &no));
    EXPECT_EQ(1234u, no);
    ASSERT_TRUE(pf.log_pf_info(99));
    std::ifstream in(name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // The shorter number replaces the whole content; nothing of "1234" is left behind it.
    EXPECT_EQ("99\r\n\r\n", bytes);
    ASSERT_TRUE(pf.load_pf_file(name, &no));
    EXPECT_EQ(99u, no);
    {
        std::ofstream f(name, std::ios::binary | std::ios::trunc);
        f << "500\r\n";
    }
    ASSERT_TRUE(pf.load_pf_file(name, &no)); // no trading date: a new day reads it too
    EXPECT_EQ(500u, no);
}

TEST(Collection, RealRecord) {
    std::vector<char> out(1024, 0);
    // Goes in as the buffer's size and is used afterwards as the length of the result.
    int len = 1024;
    const int r = Korva_GetSystemInfo(out.data(), &len, 1);
    EXPECT_TRUE(r == 0 || r == -6 || r == -7 || r == -8) << r;
    const auto t = open_outer(out.data(), len);
    // Wine's wmic writes UTF-16 and its findstr /v passes nothing: '3' there.
    EXPECT_TRUE(t.status == '0' || t.status == '3') << t.status;
    if (t.status == '3') {
        EXPECT_EQ(0u, t.error.find("get_biossn:")) << t.error;
    }
    const auto f = open_record(t.rsa_b64, "rsa_test_private.pem");
    // The mark "1" and eleven fields, split at '@'.
    ASSERT_EQ(12u, f.size());
    EXPECT_EQ("1", f[0]);
    EXPECT_EQ(19u, f[1].size());
    char name[64] = {};
    DWORD n = 63;
    GetComputerNameA(name, &n);
    EXPECT_EQ(std::string(name).substr(0, 9), f[6]);
    int major = -1;
    int minor = -1;
    char star = 0;
    // A count of 3 shows that a character followed the minor number, as in "10.0*".
    EXPECT_EQ(3, std::sscanf(f[7].c_str(), "%d.%d%c", &major, &minor, &star)) << f[7];
    EXPECT_EQ('*', star);
    // Three commas mean that all four parts are there: drive, serial, file system and size.
    EXPECT_EQ(3, std::count(f[11].begin(), f[11].end(), ',')) << f[11];
}

} // namespace
