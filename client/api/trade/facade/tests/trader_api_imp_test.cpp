// The factory and the facade before its native layer exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Q5FtdcTraderApiImp.h"
#include "log_capture.h"

namespace {

using namespace q5ftdcapi;

// Exercises facade objects that never complete an Init or a login, so the requests must end in the
// facade's own checks: 62 for a missing argument, 33 for a request before the login. The helper
// takes an object from the public factory and casts it to the implementation class, which gives
// the tests its accessors and its agent. Whoever creates an object ends it with Release. Tests
// that look for a log text clear the shared capture just before the call that should write it. The
// account key test at the end needs no object and compares static functions with a simple
// reference.
CQ5FtdcTraderApiImp* create() {
    CQ5FtdcTraderApi* api = CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi();
    auto* imp = dynamic_cast<CQ5FtdcTraderApiImp*>(api);
    EXPECT_NE(imp, nullptr);
    return imp;
}

TEST(TraderApiImp, FactoryLogsTheCheckLineAtAnyLevel) {
    auto* h = nm_tarn_api::singleton<nm_tarn_api::smart_log_handler, 0>::inst();
    h->set_log_level(LOG_LEVEL_CHECK, LOG_LEVEL_CHECK);
    korva_test::log_capture().clear();
    CQ5FtdcTraderApi* api = CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi();
    // The handler is a singleton, so the level is set again straight after the factory call; left
    // at CHECK it would carry over into tests that run later in the process.
    h->set_log_level(LOG_LEVEL_DEBUG, LOG_LEVEL_CHECK);
    EXPECT_TRUE(korva_test::log_capture().contains("API VERSION:1.1.30.0,API PROTOCOL VERSION:1.2.10.0\n"));
    EXPECT_STREQ(api->GetVersion(), "1.1.30.0");
    api->Release(); // never initialised: deleted all the same (the leak check of the ASan run sees it)
}

TEST(TraderApiImp, InitChecksItsArgumentsInOrder) {
    auto* api = create();
    // Each row fills in one argument more than the row before, so the text must name the first one
    // still null. All rows return 62, which leaves the text as the only proof of the order.
    struct {
        const char* trade;
        const char* query;
        CQ5FtdcTraderSpi* spi;
        const char* text;
    } const cases[] = {
        {nullptr, nullptr, nullptr, "check[nullptr != pszTradeFrontAddr] err"},
        {"tcp://127.0.0.1:1", nullptr, nullptr, "check[nullptr != pszQueryFrontAddr] err"},
        {"tcp://127.0.0.1:1", "tcp://127.0.0.1:2", nullptr, "check[nullptr != spi_ptr] err"},
    };
    for (const auto& c : cases) {
        korva_test::log_capture().clear();
        EXPECT_EQ(api->Init(c.trade, c.query, c.spi, -1, -1), 62);
        EXPECT_TRUE(korva_test::log_capture().contains(c.text)) << c.text;
    }
    api->Release();
}

TEST(TraderApiImp, SettingsWithoutANativeLayer) {
    auto* api = create();
    EXPECT_EQ(api->Join(), 0);
    EXPECT_EQ(api->SetBusyPolling(1, 2), 0);
    api->SetLogLevel(1, 1);
    api->SetMatchInfoAdvanced(true);

    korva_test::log_capture().clear();
    // 256 ends up as index 0, just as its low byte would, and the log shows the stored index, not
    // the argument.
    api->SetRsaPubKey(256);
    EXPECT_EQ(api->rsa_key_index(), 0);
    EXPECT_TRUE(korva_test::log_capture().contains("SetRsaPubKey 0\n"));
    api->SetRsaPubKey(2);
    EXPECT_EQ(api->rsa_key_index(), 2);

    // The Api class's own body does nothing; the facade keeps the latest address.
    api->CQ5FtdcTraderApi::RegUdpAddr("udp://127.0.0.1:9000");
    // The qualified call above bypasses virtual dispatch, so the facade's override did not run and
    // its address is still empty.
    EXPECT_EQ(api->reg_udp_addr(), "");
    api->RegUdpAddr("udp://127.0.0.1:9000");
    api->RegUdpAddr("udp://127.0.0.1:9001");
    EXPECT_EQ(api->reg_udp_addr(), "udp://127.0.0.1:9001");
    // Null clears the address. One is stored at this point, so a null that was merely ignored
    // would show.
    api->RegUdpAddr(nullptr);
    EXPECT_EQ(api->reg_udp_addr(), "");
    api->Release();
}

TEST(TraderApiImp, QueriesBeforeTheLoginAreRefused) {
    auto* api = create();
    CQ5FtdcQryPositionField position;
    std::memset(&position, 0, sizeof(position));
    // Both refusals apply to this call, and 62 shows that the null check comes before the login
    // check.
    EXPECT_EQ(api->ReqQryPosition(nullptr), 62);
    EXPECT_EQ(api->ReqQryPosition(&position), 33);
    api->Release();
}

TEST(TraderApiImp, OrderRequestsBeforeTheLoginAreRefused) {
    auto* api = create();
    CQ5FtdcInsertOrderField order;
    std::memset(&order, 0, sizeof(order));
    EXPECT_EQ(api->ReqInsertOrder(&order), 33);
    EXPECT_EQ(api->ReqInsertOrder(nullptr), 62);
    // This request takes no argument, so the login check is the one that answers.
    EXPECT_EQ(api->ReqWarmInsertOrder(), 33);
    EXPECT_EQ(api->ReqPricesTrigger(nullptr), 62);
    EXPECT_EQ(api->ReqQryExtOrder(nullptr), 62);
    EXPECT_EQ(api->ReqCancelExtOrder(nullptr), 62);
    api->Release();
}

TEST(TraderApiImp, TwoObjectsShareNoDirectory) {
    auto* a = create();
    auto* b = create();
    std::vector<ns_quarlo::variety_info> v(1);
    // The zero fill also terminates the id, since only the two letters are copied in without a
    // NUL.
    std::memset(v.data(), 0, sizeof(v[0]));
    std::memcpy(v[0].variety_id_, "cu", 2);
    v[0].exchange_id_ = 3;
    a->spi_agent().on_rtn_variety_info(v, 1);
    // The instrument is found through its variety: "cu2501" leads to the entry "cu". The second
    // object answers 0 for the same name, which would fail if the directory were static.
    EXPECT_EQ(a->spi_agent().get_exchange_id("cu2501"), 3);
    EXPECT_EQ(b->spi_agent().get_exchange_id("cu2501"), 0);
    a->Release();
    b->Release();
}

} // namespace

// The account key, word-wise from a record's 13-byte field or from a text, against a byte-wise
// reference: lengths 0 to 13, a NUL then leftovers, letters of both cases, bytes of 0x80 and up,
// the bytes next to 'A' and 'Z' and both sides of each 64-bit word.
TEST(TraderApiImp, AccountKeysMatchAByteWiseReference) {
    using api = q5ftdcapi::CQ5FtdcTraderApiImp;
    // The first 8 bytes fill lo and the next 4 fill hi, with the earliest byte lowest. "acc001"
    // gives lo 0x313030636361, hi 0 and len 6; a ninth character lands in the lowest byte of hi.
    const auto reference = [](const char* t) {
        api::account_key_t k{0, 0, 0};
        std::size_t i = 0;
        for (; i < 12 && t[i] != '\0'; ++i) {
            // Without the unsigned cast a byte of 0x80 and up could be sign-extended when widened
            // and overwrite the higher bytes of the word.
            auto c = static_cast<unsigned char>(t[i]);
#if !defined(_WIN32)
            // Outside Windows "ACC001" and "acc001" share a key; on Windows case stays
            // significant. Only ASCII letters are folded, so 0xC1 stays as it is.
            c = c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
#endif
            (i < 8 ? k.lo : k.hi) |= static_cast<std::uint64_t>(c) << (8 * (i % 8));
        }
        // Length 13 marks a text too long for the 12 key bytes and keeps it apart from its own
        // 12-character prefix. The 13th byte is read only when the first 12 hold no NUL.
        k.len = i == 12 && t[12] != '\0' ? 13 : i;
        return k;
    };
    const auto same = [&](const char(&f)[13]) {
        const api::account_key_t r = reference(f);
        const api::account_key_t a = api::field_account_key(f);
        const api::account_key_t b = api::account_key(f);
        return a.lo == r.lo && a.hi == r.hi && a.len == r.len && b.lo == r.lo && b.hi == r.hi && b.len == r.len;
    };
    // The row with an explicit length of 11 keeps its embedded NUL; the letters after it must not
    // reach the key, so its length is 6. The last row has 14 characters and is cut to 13 when
    // copied, leaving a field without a NUL.
    const std::vector<std::string> rows = {"",
                                           "A",
                                           "acc001",
                                           "ACC001",
                                           "@[`{",
                                           "AbCdEfGh",
                                           "AbCdEfGhI",
                                           "ZZZZZZZZZZZZ",
                                           "zzzzzzzzzzzz",
                                           "\x80\xC1\xDA\xFF",
                                           "12345678901",
                                           std::string("ACC001\0XYZW", 11),
                                           "ACCOUNT1234567"};
    for (const std::string& r : rows) {
        char f[13];
        std::memset(f, 0, sizeof(f));
        std::memcpy(f, r.data(), std::min(r.size(), sizeof(f)));
        EXPECT_TRUE(same(f)) << r;
    }
    // The fixed seed makes the sequence repeatable, so the index printed on a failure identifies
    // the same field on every run.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    const char alphabet[] = {'\0', 'A', 'Z', '@', '[', 'a', 'z', '0', '\x80', '\xC1', '\xDA', '\xFF'};
    for (int i = 0; i < 200000; ++i) {
        char f[13];
        for (char& c : f) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            // High bits are used because the low bits of a generator modulo 2^64 repeat quickly.
            // One character in twelve is a NUL, so roughly a third of the fields have none and the
            // rest end early with leftovers behind.
            c = alphabet[(x >> 33) % sizeof(alphabet)];
        }
        ASSERT_TRUE(same(f)) << i;
    }
}
