/*
 * Runs the whole collection against stubbed tools and opens both layers of the result again, then
 * checks the record functions alone. The Collector fixture sets LANG and the answers of smartctl
 * and dmidecode, so those fields have known values, while time, addresses, host and release come
 * from the real machine. open_outer yields status, error text and RSA part, and open_record
 * decrypts that part with a private key and splits it into fields. The tests share g_errMsg and
 * the replaceable sealing function with the collector, so a test that changes the latter must put
 * it back.
 */
#include "BaseEncrypt.h"
#include "C_BaseEncrypt.h"
#include "collect_detail.h"
#include "collect_text.h"
#include "korva_collect.h"
#include "korva_keys.h"
#include "lterminal.h"
#include "stub_tools.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using korva_test::env_guard;
using korva_test::open_outer;
using korva_test::open_record;
using korva_test::outer_text;
using korva_test::pem_body;
using korva_test::split;
using korva_test::stub_tools;

namespace {

// Size of the sealed text for n inner bytes: one byte is added, the sum is rounded up to a 16-byte
// block, and Base64 turns each 3 bytes begun into 4. For n = 346 that is 352 bytes and then 472
// characters.
int needed_for(int n) { return 4 * (((n + 1 + 15) / 16 * 16 + 2) / 3); }

// Default setting in which the tool probes and the host name conversion succeed; single tests then
// take one piece away.
class Collector : public ::testing::Test {
protected:
    void SetUp() override {
        // A UTF-8 character set makes the host name probe skip iconv.
        lang_.set("C.UTF-8");
        // The probe runs "smartctl -a <disk>", so the second argument is the disk. Only the first
        // name tried gets an answer.
        tools_.tool("smartctl", "[ \"$2\" = /dev/sda ] && echo 'Serial Number:    WD-KORVA0001'\nexit 0\n");
        // Called as "dmidecode -t <type>", so the type is again the second argument. The '@'
        // inside the ID is there to exercise the escaping in the record.
        tools_.tool("dmidecode",
                    "case \"$2\" in\n"
                    "4) printf '\\tID: 57 06 05 00 FF@FB EB BF\\n' ;;\n"
                    "1) printf '\\tSerial Number: VMware-56 4d 9a 2b\\n' ;;\n"
                    "esac\n");
    }

    int collect(std::vector<char>& out, int& len, unsigned idx = TEST_KEY_TYPE) {
        // Zeroed because the call adds no terminator, yet the tests use strlen on the result. len
        // goes in as the buffer size and comes back as the text length.
        out.assign(1024, 0);
        len = static_cast<int>(out.size());
        return Korva_GetSystemInfo(out.data(), &len, idx);
    }

    env_guard lang_{"LANG"};
    stub_tools tools_;
};

} // namespace

TEST_F(Collector, RecordThroughBothLayers) {
    std::strcpy(g_errMsg, "stale error of an earlier call");
    std::vector<char> out;
    int len = 0;
    ASSERT_EQ(0, collect(out, len));
    EXPECT_EQ(len, static_cast<int>(std::strlen(out.data())));
    const outer_text t = open_outer(out.data(), len);
    EXPECT_EQ('0', t.status);
    EXPECT_EQ("", t.error);            // cleared at the start of the collection
    EXPECT_EQ(344u, t.rsa_b64.size()); // one RSA-2048 block

    const auto f = open_record(t.rsa_b64, "rsa_test_private.pem");
    // The leading "2" and ten fields: time, two addresses, two MACs, host, release, disk, CPU and
    // BIOS serial, at indexes 1 to 10. An '@' left unescaped in a field would raise the count.
    ASSERT_EQ(11u, f.size());
    EXPECT_EQ("2", f[0]);
    EXPECT_TRUE(korva_test::looks_like_time(f[1])) << f[1];
    EXPECT_LE(f[6].size(), 9u);
    struct utsname u {};
    uname(&u);
    char os[6] = {};
    osvsn_from_release(u.release, os);
    EXPECT_EQ(os, f[7]);
    EXPECT_EQ("WD-KORVA0001", f[8]);
    EXPECT_EQ("57060500FF&atFBEBB", f[9]); // 16 characters read, the '@' escaped
    EXPECT_EQ("VMware-564", f[10]);
}

// Index 0 picks the formal key, 1 and 2 the test key, and 3 is refused. A record that opens with
// the matching private key proves which one was used.
TEST_F(Collector, KeyIndexSelectsKey) {
    std::vector<char> out;
    int len = 0;
    ASSERT_EQ(0, collect(out, len, FORMAL_KEY_TYPE));
    EXPECT_EQ(11u, open_record(open_outer(out.data(), len).rsa_b64, "rsa_formal_private.pem").size());
    ASSERT_EQ(0, collect(out, len, 2)); // 2 is the test key too
    EXPECT_EQ(11u, open_record(open_outer(out.data(), len).rsa_b64, "rsa_test_private.pem").size());

    EXPECT_EQ(-1, collect(out, len, 3));
    // A size of 0 and a null buffer get the same parameter error as a bad index.
    char buf[8] = {};
    int zero = 0;
    EXPECT_EQ(-1, Korva_GetSystemInfo(buf, &zero, 0));
    EXPECT_EQ(-1, Korva_GetSystemInfo(nullptr, &len, 0));
    EXPECT_STREQ(KORVA_RSA_FORMAL_PUBKEY, GetRsaPublicKey(0));
    // The getter has no refusal of its own: 7 still yields the test key.
    EXPECT_STREQ(KORVA_RSA_TEST_PUBKEY, GetRsaPublicKey(7));
    EXPECT_STREQ("1.0.5", GetKorvaVersion());
}

TEST_F(Collector, SmallBufferGetsNeededSizeOnly) {
    std::vector<char> out;
    int len = 0;
    ASSERT_EQ(0, collect(out, len));
    char small[16];
    // The fill pattern reveals any byte written despite the refusal.
    std::memset(small, 'Z', sizeof small);
    int n = 10;
    const int r = Korva_GetSystemInfo(small, &n, TEST_KEY_TYPE);
    // n no longer holds the buffer size but the length of the inner text, from which needed_for
    // derives the returned size.
    EXPECT_GT(n, 300);
    EXPECT_EQ(needed_for(n), r);
    // Two separate collections agree in length because the RSA part is always 344 characters,
    // whatever the record holds, and the error text is empty in both.
    EXPECT_EQ(len, r); // exactly the size a large enough buffer receives
    for (char c : small) {
        EXPECT_EQ('Z', c);
    }
    // The needed size itself is enough.
    std::vector<char> exact(static_cast<std::size_t>(r));
    int room = r;
    EXPECT_EQ(0, Korva_GetSystemInfo(exact.data(), &room, TEST_KEY_TYPE));
    EXPECT_EQ(r, room);
}

// One failed probe does not stop the collection: the call returns that probe's code, yet a
// complete sealed text is delivered with status '3' and an empty host field.
TEST_F(Collector, LangUnset) {
    lang_.unset();
    std::vector<char> out;
    int len = 0;
    EXPECT_EQ(RT_COLLECT_HOSTNAME_FAILED, collect(out, len));
    const outer_text t = open_outer(out.data(), len);
    EXPECT_EQ('3', t.status);
    // Only the start is compared, since the number and text after it depend on errno.
    EXPECT_EQ(0u, t.error.rfind("get_hostname:[", 0)) << t.error;
    const auto f = open_record(t.rsa_b64, "rsa_test_private.pem");
    ASSERT_EQ(11u, f.size());
    EXPECT_EQ("", f[6]);
    EXPECT_EQ("WD-KORVA0001", f[8]); // the other probes still ran
}

TEST_F(Collector, MissingTools) {
    tools_.silent();
    std::vector<char> out;
    int len = 0;
    // Disk, CPU and BIOS probes can all fail here; both the returned code and the message are
    // those of the last one.
    EXPECT_EQ(RT_COLLECT_BIOSSN_FAILED, collect(out, len)); // the last failing probe
    const outer_text t = open_outer(out.data(), len);
    EXPECT_TRUE(t.status == '3' || t.status == '4') << t.status;
    EXPECT_EQ("get_biossn:[5][biossn is null]", t.error);
    const auto f = open_record(t.rsa_b64, "rsa_test_private.pem");
    ASSERT_EQ(11u, f.size());
    EXPECT_EQ("", f[9]);
    EXPECT_EQ("", f[10]);
    // On a machine with this disk the ioctl probes may still find a serial, so the field is
    // predictable only without it.
    if (access("/dev/sda", F_OK) != 0) {
        EXPECT_EQ("", f[8]);
    }
}

TEST_F(Collector, FailedSealIsReported) {
    // Puts the real function back when the test ends, as the pointer is global and later tests
    // need true sealing.
    struct restore {
        korva_collect_detail::outer_encrypt_fn old = korva_collect_detail::g_outer_encrypt;
        ~restore() { korva_collect_detail::g_outer_encrypt = old; }
    } guard;
    // A lambda without captures converts to the plain function pointer. Its -1 must surface as the
    // Base64 code with a length of 0, not as a partly filled text.
    korva_collect_detail::g_outer_encrypt = [](int, const std::uint8_t*, std::uint8_t*, int, std::uint8_t*, int*) {
        return -1;
    };
    std::vector<char> out;
    int len = 0;
    EXPECT_EQ(RT_COLLECT_BASE64_FAILED, collect(out, len));
    EXPECT_EQ(0, len);
    EXPECT_EQ('\0', out[0]);
}

// Three threads collect three times each into buffers of their own. A mixed-up text would fail to
// open or show another disk serial.
TEST_F(Collector, CollectionsAtOnceEachGetAWholeText) {
    // Sized before the threads start and indexed by thread, so no two threads write the same
    // element and nothing is reallocated.
    std::vector<std::string> records(3);
    std::vector<char> status(3, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] {
            for (int k = 0; k < 3; ++k) {
                std::vector<char> out(1024, 0);
                int len = 1024;
                if (Korva_GetSystemInfo(out.data(), &len, TEST_KEY_TYPE) != 0) {
                    return;
                }
                const outer_text t = open_outer(out.data(), len);
                status[i] = t.status;
                records[i] = open_record(t.rsa_b64, "rsa_test_private.pem").at(8);
            }
        });
    }
    // The results are read only after all threads have ended, which also keeps the captured
    // vectors alive long enough.
    for (auto& t : threads) {
        t.join();
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ('0', status[i]);
        EXPECT_EQ("WD-KORVA0001", records[i]);
    }
}

TEST(TerminalRecord, EscapingAndFieldOrder) {
    // Unset fields stay empty but keep their separators, which is why "@@" and "@@@" appear in the
    // expected text.
    terminal_info ti{};
    std::strcpy(ti.time, "2024-01-02 03:04:05");
    std::strcpy(ti.ip[0], "10.0.0.1");
    std::strcpy(ti.mac[0], "0a0b0c0d0e0f");
    std::strcpy(ti.host, "h@st");
    std::strcpy(ti.os_vsn, "6.1*");
    std::strcpy(ti.bios_sn, "@");
    char out[k_terminal_record_max] = {};
    const int n = serial_terminal(&ti, out);
    EXPECT_EQ("2@2024-01-02 03:04:05@10.0.0.1@@0a0b0c0d0e0f@@h&atst@6.1*@@@&at",
              std::string(out, static_cast<std::size_t>(n)));
    EXPECT_EQ(-1, serial_terminal(nullptr, out));

    char e[16] = "a@b@";
    // Each '@' grows from one byte to three, so two of them add 4 bytes and the text reaches 8.
    EXPECT_EQ(4, prepocessing(e, 4));
    EXPECT_STREQ("a&atb&at", e);

    terminal_info none{};
    EXPECT_EQ(1, empty(&none));
    EXPECT_EQ(1, empty(nullptr));
    EXPECT_EQ(0, empty(&ti));
    EXPECT_EQ(-10, RT_COLLECT_EMPTY);
    // serial_terminal needs a zeroed buffer, and this one still holds the previous record.
    std::memset(out, 0, sizeof out);
    EXPECT_EQ("2@@@@@@@@@@", std::string(out, static_cast<std::size_t>(serial_terminal(&none, out))));
}

TEST(TerminalRecord, OverlongRecordCutToOneBlock) {
    terminal_info ti{};
    std::strcpy(ti.time, "2024-01-02 03:04:05");
    std::strcpy(ti.ip[0], "fe80::1234:5678:9abc:def0:1234:5678:9ab");
    std::strcpy(ti.ip[1], "fe80::1234:5678:9abc:def0:1234:5678:9ac");
    std::strcpy(ti.mac[0], "0a0b0c0d0e0f");
    std::strcpy(ti.host, "@@@@@@@@@");
    // 16 of 17 bytes are set, so the zero from the initialisation still terminates the field; the
    // same holds for the next two.
    std::memset(ti.hd_sn, '@', 16);
    std::memset(ti.cpu_sn, '@', 16);
    std::memset(ti.bios_sn, '@', 10);
    const terminal_info original = ti;
    char out[k_terminal_record_max] = {};
    // The record takes 273 bytes: 11 for the version and separators, 19 for the time, 78 for the
    // addresses, 12 for the MAC and 153 for 51 escaped '@'. That is 28 over the limit of 245, so
    // ten '@' at three bytes each have to go, leaving 243.
    ASSERT_GT(serial_terminal(&ti, out), STRUCT_MAX_SIZE);

    EXPECT_GT(fit_terminal(&ti), 0);
    std::memset(out, 0, sizeof out);
    const int n = serial_terminal(&ti, out);
    EXPECT_LE(n, STRUCT_MAX_SIZE);
    const auto parts = split(std::string(out, static_cast<std::size_t>(n)), '@');
    ASSERT_EQ(11u, parts.size());
    // Fields without '@' are kept whole.
    EXPECT_EQ(original.time, parts[1]);
    EXPECT_EQ(original.ip[0], parts[2]);
    EXPECT_EQ(original.ip[1], parts[3]);
    EXPECT_EQ(original.mac[0], parts[4]);
    EXPECT_EQ(0u, std::string(original.hd_sn).find(ti.hd_sn)); // cut fields are prefixes
    // A record that already fits is left alone, so a second call cuts nothing.
    EXPECT_EQ(0, fit_terminal(&ti));

    // And the collector's RSA step takes it in one block.
    std::vector<std::uint8_t> rsa(512);
    int rsa_len = 0;
    EXPECT_EQ(0, KorvaEncrypt(ENCRYPT_TYPE_RSA, reinterpret_cast<const std::uint8_t*>(GetRsaPublicKey(1)),
                              reinterpret_cast<std::uint8_t*>(out), n, rsa.data(), &rsa_len));
    // One RSA-2048 block is 256 bytes; a record needing a second block would give a longer result.
    EXPECT_EQ(256, rsa_len);
}
