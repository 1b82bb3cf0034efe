/*
 * Runs win_collect with fake probes and an encryption facade that can be told to fail, then opens
 * the sealed text to check status, error and fields. The global g_plan and g_fail_type steer the
 * fakes, because these are plain functions without a context; the fixture resets them and g_errMsg
 * before each test. The tests cover refused arguments, result codes, leftover error text, too
 * small a buffer and several collections at once.
 */
#include "collect_text.h"
#include "korva_collect.h"
#include "win_terminal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using korva_test::open_outer;
using korva_test::open_record;

namespace {

// Each probe's behaviour for one case: fill its field, or fail (with errno).
struct probe_plan {
    // Indexed by probe, 0 to 7, in the order in which fake_probes sets them up.
    bool fail[8] = {};
    // Independent of fail: a probe may fill its field and still report failure.
    bool fill = true;
    int fail_errno[8] = {};
};
probe_plan g_plan;

// Fills the field before it fails, so a failing probe can leave a value behind. The error text
// names the probe by its index, which lets a test see whose message ended up in the record.
int run(int i, char* field, const char* text) {
    if (g_plan.fill) {
        std::strcpy(field, text);
    }
    if (g_plan.fail[i]) {
        errno = g_plan.fail_errno[i];
        std::snprintf(g_errMsg, sizeof g_errMsg, "probe%d:[1][failed]", i);
        return -1;
    }
    return 0;
}

win_probes fake_probes() {
    win_probes p{};
    p.get_time = [](char* t) { return run(0, t, "2025-01-01 04:00:00"); };
    // Fills the first address and MAC here and lets run() empty the second address and decide the
    // result as probe 1.
    p.get_netdev = [](char ip[2][40], char mac[2][13]) {
        if (g_plan.fill) {
            std::strcpy(ip[0], "10.1.2.3");
            std::strcpy(mac[0], "0a1b2c3d4e5f");
        }
        return run(1, ip[1], "");
    };
    p.get_hostname = [](char* h) { return run(2, h, "KORVA-PC"); };
    p.get_osvsn = [](char* o) { return run(3, o, "10.0*"); };
    p.get_hdsn = [](char* f) { return run(4, f, "WDKORVA0001"); };
    p.get_cpusn = [](char* f) { return run(5, f, "BFEBFBFF000906EA"); };
    p.get_biossn = [](char* f) { return run(6, f, "VMware-564"); };
    p.get_sysdisk_info = [](char* f, int) { return run(7, f, "C,1a2b3c4d,NTFS,476"); };
    return p;
}

int g_fail_type = -1; // the facade type that fails, -1 none
// The facade with one type failing; its Base64 of no bytes is an empty text,
// so a failed RSA step is told apart from a failed Base64 step.
korva_collect_detail::collect_crypto failing_crypto() {
    // The chosen failure is tested first, so a failing Base64 step also fails for empty input.
    // Whatever is not caught here goes on to the real KorvaEncrypt.
    return {[](int type, const std::uint8_t* key, std::uint8_t* in, int n, std::uint8_t* out, int* out_n) {
                if (type == g_fail_type) {
                    return -1;
                }
                if (type == ENCRYPT_TYPE_BASE64 && n == 0) {
                    *out_n = 0;
                    return 0;
                }
                return KorvaEncrypt(type, key, in, n, out, out_n);
            },
            KorvaEncryptWithBase64};
}

class WinCollect : public ::testing::Test {
protected:
    // The table test also calls this for each row, so that no failure carries over from the row
    // before.
    void SetUp() override {
        g_plan = probe_plan{};
        g_fail_type = -1;
        std::memset(g_errMsg, 0, sizeof g_errMsg);
    }
    // len goes in as the capacity, 1024, and comes back as win_collect left it.
    int collect(std::vector<char>& out, int& len, unsigned idx = 1) {
        out.assign(1024, 0);
        len = 1024;
        return win_collect(out.data(), &len, idx, fake_probes(), failing_crypto());
    }
};

// Null buffer, zero capacity, index 3 and null length are each refused with -1. The buffer and the
// last length passed must stay as they were.
TEST_F(WinCollect, RefusedArgumentsWriteNothing) {
    char buf[16] = "sentinel";
    int len = 16;
    EXPECT_EQ(-1, win_collect(nullptr, &len, 1, fake_probes(), failing_crypto()));
    len = 0;
    EXPECT_EQ(-1, win_collect(buf, &len, 1, fake_probes(), failing_crypto()));
    len = 16;
    EXPECT_EQ(-1, win_collect(buf, &len, 3, fake_probes(), failing_crypto()));
    EXPECT_EQ(-1, win_collect(buf, nullptr, 1, fake_probes(), failing_crypto()));
    EXPECT_STREQ("sentinel", buf);
    EXPECT_EQ(16, len);
}

// While fields are filled, the code in these rows follows the last failing probe i as -(i + 2):
// probes 5 and 7 give -9, probes 2 and 5 give -7. With all fields empty it is -10. One denied
// probe is enough for status '4', even if a later one fails plainly or everything is empty.
TEST_F(WinCollect, StatusAndCodeTable) {
    struct row {
        const char* name;
        std::vector<int> failing;
        std::vector<int> eacces;
        bool fill;
        int fail_type;
        int result;
        char status;
    } const rows[] = {
        {"all well", {}, {}, true, -1, 0, '0'},
        {"all fail, all empty", {0, 1, 2, 3, 4, 5, 6, 7}, {}, false, -1, -10, '1'},
        {"cpu and system disk", {5, 7}, {}, true, -1, -9, '3'},
        {"denied first, then plain failures", {2, 5}, {2}, true, -1, -7, '4'},
        {"denied, all empty", {2}, {2}, false, -1, -10, '4'},
        {"RSA fails", {}, {}, true, ENCRYPT_TYPE_RSA, -11, '5'},
        {"Base64 fails", {}, {}, true, ENCRYPT_TYPE_BASE64, -12, '6'},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        for (int i : r.failing) {
            g_plan.fail[i] = true;
        }
        for (int i : r.eacces) {
            g_plan.fail_errno[i] = EACCES;
        }
        g_plan.fill = r.fill;
        g_fail_type = r.fail_type;
        std::vector<char> out;
        int len = 0;
        EXPECT_EQ(r.result, collect(out, len));
        const auto t = open_outer(out.data(), len);
        EXPECT_EQ(r.status, t.status);
        // The sealed part is missing exactly when an encryption step was made to fail.
        EXPECT_EQ(r.fail_type >= 0, t.rsa_b64.empty());
        if (!r.failing.empty()) {
            // With several failures the last probe's message is the one reported.
            EXPECT_EQ("probe" + std::to_string(r.failing.back()) + ":[1][failed]", t.error);
        }
        // Only a sealed record can be opened; its first field is the index passed to collect, 1,
        // and its last the system disk text.
        if (r.fail_type < 0) {
            const auto f = open_record(t.rsa_b64, "rsa_test_private.pem");
            ASSERT_EQ(12u, f.size());
            EXPECT_EQ("1", f[0]);
            EXPECT_EQ(r.fill ? "C,1a2b3c4d,NTFS,476" : "", f[11]);
        }
    }
}

// A collection reports its own probes' errors only, never an earlier one's.
TEST_F(WinCollect, RecordWithoutAnEarlierErrorText) {
    std::strcpy(g_errMsg, "get_cpusn:[4][cpusn is null]"); // left by an earlier collection
    std::vector<char> out;
    int len = 0;
    ASSERT_EQ(0, collect(out, len, 2));
    const auto t = open_outer(out.data(), len);
    EXPECT_EQ('0', t.status);
    EXPECT_EQ("", t.error);
    // A failure between two good runs shows that its text appears once and is gone from the next
    // record.
    g_plan.fail[5] = true;
    EXPECT_EQ(-7, collect(out, len, 2));
    EXPECT_EQ("probe5:[1][failed]", open_outer(out.data(), len).error);
    g_plan.fail[5] = false;
    ASSERT_EQ(0, collect(out, len, 2));
    EXPECT_EQ("", open_outer(out.data(), len).error);
    const auto f = open_record(t.rsa_b64, "rsa_test_private.pem");
    // Both address slots come before both MAC slots, and an empty slot keeps its place, so there
    // are always 12 fields.
    const std::vector<std::string> want = {
        "1",     "2025-01-01 04:00:00", "10.1.2.3",         "",           "0a1b2c3d4e5f",       "", "KORVA-PC",
        "10.0*", "WDKORVA0001",         "BFEBFBFF000906EA", "VMware-564", "C,1a2b3c4d,NTFS,476"};
    EXPECT_EQ(want, f);
}

TEST_F(WinCollect, CapacityOneBelowNeedTouchesNothing) {
    std::vector<char> out;
    int len = 0;
    ASSERT_EQ(0, collect(out, len));
    const int sealed = len;
    std::strcpy(g_errMsg, "");
    // The outer text's length n from the need: the first failing call says it.
    std::vector<char> small(1024, 'S');
    // A capacity of 1 cannot be enough, so the call returns the size needed and puts the length of
    // the outer text into room.
    int room = 1;
    const int need = win_collect(small.data(), &room, 1, fake_probes(), failing_crypto());
    EXPECT_EQ(sealed, need);
    const int n = room;
    // n + 1 is rounded up to a multiple of 16 and then grows by Base64. For n = 100 that is 101,
    // then 112, then 38 groups of 4, which makes 152.
    EXPECT_EQ(need, 4 * (((n + 1 + 15) / 16 * 16 + 2) / 3));
    // One byte short must behave just like a capacity of 1: same return value, same n, and no byte
    // of the buffer written.
    room = need - 1;
    EXPECT_EQ(need, win_collect(small.data(), &room, 1, fake_probes(), failing_crypto()));
    EXPECT_EQ(n, room);
    EXPECT_EQ(std::vector<char>(1024, 'S'), small);
    EXPECT_EQ(152, 4 * (((100 + 1 + 15) / 16 * 16 + 2) / 3)); // n = 100 needs 152
}

// The plan is set before the threads start and is only read while they run. Each thread has its
// own buffer and writes only its own entries in results and errors.
TEST(WinCollectThreads, CollectionsAtOnceEachGetAWholeText) {
    g_plan = probe_plan{};
    g_plan.fail[5] = true; // each collection writes the shared error text
    g_fail_type = -1;
    std::vector<std::thread> threads;
    std::vector<std::string> errors(4);
    std::vector<int> results(4, 1);
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([i, &errors, &results] {
            for (int k = 0; k < 10; ++k) {
                std::vector<char> out(1024, 0);
                int len = 1024;
                // Each round overwrites the one before, so the checks after the join see the
                // tenth.
                results[i] = win_collect(out.data(), &len, 1, fake_probes(), failing_crypto());
                const auto t = open_outer(out.data(), len);
                errors[i] = t.error;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(-7, results[i]);
        EXPECT_EQ("probe5:[1][failed]", errors[i]);
    }
}

} // namespace
