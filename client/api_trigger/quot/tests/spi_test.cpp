/*
 * Drives CQ5FtdcQuotSpiImp against a fake market data API and checks what it sends, prints and
 * measures. The fixture writes a config, loads the static settings and builds the object under
 * test around the fake; run captures standard output while a test step executes. When the fake's
 * answer pointer is set, a request calls straight back into the object on the same thread before
 * it returns. That makes the order of events fixed, so the counts and times in the printed
 * summaries can be compared with what the test itself observed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CQ5FtdcQuotSpiImp.h"
#include "ReadConfigFile.h"
#include "probe_test_util.h"

// The library is not linked here: the fake below stands in for it.
KORVATORVIKMDAPI::KORVAMdApi::KORVAMdApi() {}
KORVATORVIKMDAPI::KORVAMdApi::~KORVAMdApi() {}

namespace {

using probe_test::fd_capture;
using probe_test::scratch;
using tickprobe::ReadConfigFile;

// With answer set, each request is answered before its call returns, as an
// engine thread quicker than the caller would.
class fake_api : public KORVAMdApi {
public:
    int Init(const char*, KORVAMdSpi*, int, int) override { return 0; }
    void Release() override { ++released; }
    int Join() override { return 0; }
    // Answers once per instrument, so two ids give two samples for one request. The ids are copied
    // into strings, so tests can compare them after the caller's buffers are gone.
    int SubscribeMarketData(char** ids, int n, int rid) override {
        for (int i = 0; i < n; ++i) {
            subs.push_back(ids[i]);
            if (answer != nullptr) {
                answer->OnRspSubMarketData(&inst, nullptr);
            }
        }
        last_rid = rid;
        return sub_ret;
    }
    // The loop tests answer first, so a silent fake does nothing but return its code: 0, or 1 for
    // a negative count.
    int UnSubscribeMarketData(char**, int n, int) override {
        for (int i = 0; answer != nullptr && i < n; ++i) {
            answer->OnRspUnSubMarketData(&inst, nullptr);
        }
        return n >= 0 ? 0 : 1;
    }
    // Passes both the response and the error record, neither of them null, unlike the market data
    // answers above, which pass a null error.
    int SubQuotData(KORVAQuotSubType, const std::string&, const std::vector<std::string>&, std::int64_t) override {
        if (answer != nullptr) {
            answer->OnRspSubQuotData(quot_rsp, quot_err);
        }
        return 0;
    }
    int UnSubQuotData(KORVAQuotSubType, const std::string&, const std::vector<std::string>&, std::int64_t) override {
        if (answer != nullptr) {
            answer->OnRspUnSubQuotData(quot_rsp, quot_err);
        }
        return 0;
    }
    // The login record is copied before the answer goes out and before the return code is given,
    // so a test can inspect what was sent even when login_ret reports a failure.
    int ReqUserLogin(KORVAUserLoginField* f) override {
        login = *f;
        if (answer != nullptr) {
            answer->OnRspUserLogin(&login_ok, nullptr);
        }
        return login_ret;
    }
    int ReqUserLogout(KORVAUserLogoutField*) override {
        if (answer != nullptr) {
            answer->OnRspUserLogout(&logout_ok, nullptr);
        }
        return 0;
    }
    int ReqTradingDay(KORVATradingDayField*, int) override {
        if (answer != nullptr) {
            answer->OnRspTradingDay(&day);
        }
        return 0;
    }
    int ReqQuotMarketSnapShot(char**, int, int) override { return 0; }
    // Packs both arguments into one number for a single comparison: a level of 2 with a second
    // argument of 3 is kept as 23.
    void SetLogLevel(int l, int f) override { level = l * 10 + f; }
    // Returning 1 for a low value below the high one lets a test choose success or failure through
    // the config alone.
    int SetBusyPolling(unsigned lo, unsigned hi) override { return lo < hi ? 1 : 0; }

    int released = 0, login_ret = 0, sub_ret = 0, last_rid = 0, level = 0;
    KORVAUserLoginField login{};
    std::vector<std::string> subs;
    // Null means requests go unanswered. The pointer is not owned, so it must refer to an object
    // that is still alive whenever a request is made.
    KORVAMdSpi* answer = nullptr;
    // These zeroed records are what the answers point to; as members they stay valid throughout
    // the callback.
    KORVASpecificInstrumentField inst{};
    KORVAQuotRspField quot_rsp{};
    KORVAQuotErrField quot_err{};
    KORVAUserLoginInfoRtnField login_ok{};
    KORVAUserLogoutInfoRtnField logout_ok{};
    KORVATradingDayRtnField day{};
};

// Two accounts are listed so that the choice of account can be seen, and IsLogOut is 1 so that
// reading this config turns the console output on.
const char* const k_config = R"({"base":{"Address":"","Account":["acc1","acc2"],"Password":"pw-secret",
  "InstrumentID":"","StartCount":20,"Timerval_us":0,"IsLogOut":1,"OutPutCore":-1,"InPutCore":-1},
  "SubMarketData":{"ppInstrumentID":["ag","au"],"nCount":2},"setBusyPolling":{"low":5,"high":10}})";

// The settings must be loaded before the object under test is built, and the account list must be
// cleared before that, because reading appends and accounts left by an earlier test would shift
// the positions.
class SpiTest : public ::testing::Test {
protected:
    void SetUp() override {
        s.write_config(k_config);
        ReadConfigFile::s_iAccountVec.clear();
        ReadConfigFile::ReadDataFromFile();
        spi = std::make_unique<CQ5FtdcQuotSpiImp>(&api, 1);
    }
    // Undoes the two pieces of global state that SetUp changes and a later test could trip over:
    // the switch turned on by the config and the filled account list.
    void TearDown() override {
        IS_LOG_OUTPUT.store(false);
        ReadConfigFile::s_iAccountVec.clear();
    }
    template <class Fn>
    std::string run(Fn fn) {
        // Captures file descriptor 1, standard output, for as long as out lives; the text is
        // fetched before it goes out of scope.
        fd_capture out(1);
        fn();
        return out.text();
    }
    // Members are destroyed in reverse order, so spi goes first while the fake it points to and
    // the scratch directory still exist. Keep spi last.
    scratch s;
    fake_api api;
    std::unique_ptr<CQ5FtdcQuotSpiImp> spi;
};

TEST_F(SpiTest, LoginChecksFillsAndHidesThePassword) {
    // Before OnFrontConnected a login is turned down with -1.
    std::string out = run([&] { EXPECT_EQ(spi->doTest_Login(), -1); });
    EXPECT_NE(out.find("doTest_Login not connect!\n"), std::string::npos) << out;
    spi->OnFrontConnected();
    out = run([&] { EXPECT_EQ(spi->doTest_Login(), 0); });
    // The object was built with 1, and the account sent is the second in the list, so the number
    // acts as a zero-based position.
    EXPECT_STREQ(api.login.accountID, "acc2");
    EXPECT_EQ(api.login.lRequestID, 21);
    // The real password has to reach the API, while the console shows asterisks and neither the
    // console nor the log file may contain it.
    EXPECT_STREQ(api.login.passwd, "pw-secret");
    EXPECT_NE(out.find("\"doTest_Login AccountID : \"tmp.accountID:acc2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\"doTest_Login RequestID :\"tmp.lRequestID:21\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\"doTest_Login Password :\"tmp.passwd:******\n"), std::string::npos) << out;
    EXPECT_NE(out.find("doTest_Login pApi->ReqUserLogin success!\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("pw-secret"), std::string::npos);
    EXPECT_EQ(s.bin_file("business_instace_1.log").find("pw-secret"), std::string::npos);

    KORVAUserLoginInfoRtnField ok{};
    out = run([&] { spi->OnRspUserLogin(&ok, nullptr); });
    EXPECT_NE(out.find("OnRspUserLogin success\n"), std::string::npos) << out;
    // A second login prints that one exists but is still sent: both that message and the API's
    // error 30 are expected from the same call.
    api.login_ret = 30;
    out = run([&] { spi->doTest_Login(); });
    EXPECT_NE(out.find("doTest_Login has login!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("doTest_Login pApi->ReqUserLogin error 30!\n"), std::string::npos) << out;
}

TEST_F(SpiTest, LogoutAnswersAndErrors) {
    KORVAUserLoginInfoRtnField ok{};
    KORVAErrorRtnField err{};
    err.nErrorID = 7;
    std::strcpy(err.accountID, "acc2");
    spi->OnFrontConnected();
    std::string out = run([&] { spi->OnRspUserLogin(nullptr, &err); });
    // Compares the complete text. With no login record the fields come from the error record, so
    // the unset ones print as 0 or as nothing.
    EXPECT_EQ(out,
              "----------------OnRspUserLogin-----------------------------\nOnRspUserLogin error\n"
              "OnRspUserLogin RequestID    0\nOnRspUserLogin SessionID    0\nOnRspUserLogin AccountID    acc2\n"
              "OnRspUserLogin ErrorID      7\nOnRspUserLogin Q5OrderID    0\nOnRspUserLogin LocalOrderID 0\n"
              "OnRspUserLogin ErrorMsg     \nOnRspUserLogin InstrumentID \n");
    spi->OnRspUserLogin(&ok, nullptr);
    // A refused logout keeps the login; an answer clears it even with result 1.
    spi->OnRspUserLogout(nullptr, &err);
    out = run([&] { spi->doTest_Login(); });
    EXPECT_NE(out.find("doTest_Login has login!"), std::string::npos);
    KORVAUserLogoutInfoRtnField lo{};
    lo.logoutResult = 1;
    // A logout result of 1 still counts as an answer, so the next login must not mention an
    // existing one.
    spi->OnRspUserLogout(&lo, nullptr);
    out = run([&] { spi->doTest_Login(); });
    EXPECT_EQ(out.find("has login!"), std::string::npos);
    // OnRspError with a record prints no trailer.
    out = run([&] { spi->OnRspError(&err); });
    EXPECT_EQ(out.find("++++"), std::string::npos);
}

TEST_F(SpiTest, SubscriptionsSamplesAndMarketData) {
    spi->OnFrontConnected();
    KORVASpecificInstrumentField inst{};
    std::string out = run([&] {
        // The fake is silent here, so this checks the request side alone: one request sample and
        // the two configured names handed over.
        spi->Start_SubscribeMarketData(1);
        // Summaries come after the test: answer between the sets' start and result.
    });
    EXPECT_EQ(api.subs, (std::vector<std::string>{"ag", "au"}));
    EXPECT_EQ(api.last_rid, 21);
    EXPECT_NE(out.find("m_EmSubMarketData_req \t-- cnt:1\t"), std::string::npos) << out;
    // Two instruments, two answers, two samples from one start.
    api.answer = spi.get();
    // One start now yields two response samples, one for each of "ag" and "au".
    out = run([&] { spi->Start_SubscribeMarketData(1); });
    EXPECT_NE(out.find("m_EmSubMarketData_rsp \t-- cnt:2\t"), std::string::npos) << out;
    // An answer after its period's summary belongs to no round of the next one.
    out = run([&] {
        spi->OnRspSubMarketData(&inst, nullptr);
        spi->Start_SubscribeMarketData(0);
    });
    EXPECT_NE(out.find("m_EmSubMarketData_rsp \t-- cnt:0\t"), std::string::npos) << out;

    KORVADepthMarketDataField md{};
    std::strcpy(md.instrumentID, "ag2612");
    md.lastPrice = 0.1;
    out = run([&] { spi->OnMarketData(&md); });
    int lines = 0;
    // Counts the printed field lines. Moving on by one character after a hit keeps find from
    // returning the same position forever.
    for (std::size_t at = 0; (at = out.find("\"OnMarketData\"pMarketDataField->", at)) != std::string::npos; ++at) {
        ++lines;
    }
    EXPECT_EQ(lines, 44);
    EXPECT_NE(out.find("\"OnMarketData\"pMarketDataField->instrumentID:ag2612\n"), std::string::npos);
    EXPECT_NE(out.find("\"OnMarketData\"pMarketDataField->lastPrice:0.1\n"), std::string::npos);
    // Expecting the trailer directly after this line pins the field as the last one printed, with
    // an empty value.
    EXPECT_NE(out.find("\"OnMarketData\"pMarketDataField->TorvikTime:\n++++++++++++++++OnMarketData+++"),
              std::string::npos);
}

TEST_F(SpiTest, SettingsReleaseAndSilence) {
    spi->OnFrontConnected();
    std::string out = run([&] { spi->SetBusyPolling(); });
    EXPECT_EQ(out, "SetBusyPolling  success!\n");
    // Rewriting the file is enough, since the values are read again at each call; 10 and 5 make
    // the fake return 0, which is printed as the failure text.
    s.write_config(R"({"setBusyPolling":{"low":10,"high":5}})");
    out = run([&] { spi->SetBusyPolling(); });
    EXPECT_EQ(out, "SetBusyPolling  falied!\n");
    spi->SetLogLevel(2);
    // The caller gave just the level 2, so the 3 was added by the object under test.
    EXPECT_EQ(api.level, 23);

    spi->ReleaseApi();
    // The second release must stop at the message; the count of 1 shows that the API was not
    // released twice.
    out = run([&] { spi->ReleaseApi(); });
    EXPECT_EQ(api.released, 1);
    EXPECT_NE(out.find("ReleaseApi can not do!\n"), std::string::npos);
    // After the release each of these calls has to print its refusal instead of using the API.
    out = run([&] {
        spi->doTest_Login();
        spi->Start_ReqTradingDay(1);
        spi->SetBusyPolling();
    });
    EXPECT_NE(out.find("doTest_Login can not do!\n"), std::string::npos);
    EXPECT_NE(out.find("doTest_ReqTradingDay can not do!\n"), std::string::npos);
    EXPECT_NE(out.find("SetBusyPolling can not do!\n"), std::string::npos);

    // Off: nothing printed but the summaries, no file; the sets are still stamped.
    IS_LOG_OUTPUT.store(false);
    scratch quiet;
    // Built after the switch went off and with 0, so the log file to look for carries 0 in its
    // name.
    auto spi2 = std::make_unique<CQ5FtdcQuotSpiImp>(&api, 0);
    spi2->OnFrontConnected();
    // The pointer refers to a local object here, so no answered request may be made once spi2 is
    // gone.
    api.answer = spi2.get();
    out = run([&] { spi2->Start_ReqTradingDay(1); });
    // The summary line is printed even with the switch off, while the callback's own text is not.
    EXPECT_NE(out.find("m_EmTradingDay_rsp \t-- cnt:1\t"), std::string::npos) << out;
    EXPECT_EQ(out.find("OnRspTradingDay"), std::string::npos);
    EXPECT_FALSE(quiet.has_bin_file("business_instace_0.log"));
}

// Each figure set's summary lines in order: the count and the maximum.
std::vector<std::pair<int, std::uint64_t>> figures(const std::string& out, const std::string& set) {
    std::vector<std::pair<int, std::uint64_t>> f;
    // The full set name with its m_Em start keeps the sets apart: m_EmSubMarketData_rsp does not
    // occur inside m_EmUnSubMarketData_rsp.
    const std::string head = set + " \t-- cnt:";
    for (std::size_t at = 0; (at = out.find(head, at)) != std::string::npos; at += head.size()) {
        int cnt = -1;
        unsigned long max = 0;
        // Both numbers must parse for a line to count. For example, "2", a tab and "max:350" after
        // the head give the pair 2 and 350.
        if (std::sscanf(out.c_str() + at + head.size(), "%d\tmax:%lu", &cnt, &max) == 2) {
            f.emplace_back(cnt, max);
        }
    }
    return f;
}

// IsLogOut is 0 here, which leaves the summaries as the output to parse and keeps other printing
// out of the measured time.
const char* const k_quiet_config = R"({"base":{"Address":"","Account":["acc1","acc2"],"Password":"pw",
  "InstrumentID":"","StartCount":1,"Timerval_us":0,"IsLogOut":0,"OutPutCore":-1,"InPutCore":-1},
  "SubMarketData":{"ppInstrumentID":["ag","au"],"nCount":2},
  "UnSubMarketData":{"ppInstrumentID":["ag"],"nCount":1},"ReqTradeDay":{"exchange_id":1}})";

// Every request answered before its call returns; rounds apart in time, as menu
// choices are. An answer leg times its own round only.
TEST_F(SpiTest, AnswerLegsTimeTheirOwnRound) {
    s.write_config(k_quiet_config);
    ReadConfigFile::ReadDataFromFile();
    api.answer = spi.get();
    spi->OnFrontConnected();
    KORVAUserLogoutInfoRtnField unasked{};
    // A logout answer that nobody asked for comes first; the check of round 0 then requires a
    // count of 1, so it must not show up there as an extra sample.
    spi->OnRspUserLogout(&unasked, nullptr);

    constexpr int k_rounds = 1000;
    std::vector<std::uint64_t> wall;
    std::string out = run([&] {
        for (int i = 0; i < k_rounds; ++i) {
            ::usleep(300);
            // The clock is read after the pause, so wall covers the round alone. A response timed
            // from the previous round's stamp would include the 300 microseconds of sleep, 300000
            // ns, and come out longer than the round.
            const std::uint64_t t0 = q5_utils::realtime_ns();
            spi->Start_LoginOut(1);
            wall.push_back(q5_utils::realtime_ns() - t0);
        }
    });
    for (const char* set : {"m_EmlogIn_rsp", "m_EmlogOut_rsp"}) {
        SCOPED_TRACE(set);
        const auto f = figures(out, set);
        // One summary per round is required before indexing, because f and wall are matched by
        // position.
        ASSERT_EQ(f.size(), static_cast<std::size_t>(k_rounds));
        int bad = 0;
        for (int i = 0; i < k_rounds; ++i) {
            // The answer arrives inside the call, so its time has to be strictly below the time of
            // the whole round, and there must be exactly one sample.
            if (f[i].first != 1 || f[i].second >= wall[i]) {
                ADD_FAILURE_AT(__FILE__, __LINE__) << "round " << i << ": cnt " << f[i].first << " max " << f[i].second
                                                   << " ns, the round took " << wall[i] << " ns";
                // These failures do not end the test, so the loop stops after five bad rounds to
                // keep the report short.
                if (++bad == 5) {
                    break;
                }
            }
        }
    }

    // Holds one request kind: the summary to look for, the member function that starts it and the
    // number of answers the fake gives.
    struct leg {
        const char* set;
        int (CQ5FtdcQuotSpiImp::*test)(int);
        int answers;
    };
    // The quote requests report under the same set names as the market data ones. Two answers are
    // expected just for the subscription of "ag" and "au"; the unsubscription names "ag" alone.
    const leg legs[] = {
        {"m_EmSubMarketData_rsp", &CQ5FtdcQuotSpiImp::Start_SubscribeMarketData, 2},
        {"m_EmUnSubMarketData_rsp", &CQ5FtdcQuotSpiImp::Start_UnSubscribeMarketData, 1},
        {"m_EmSubMarketData_rsp", &CQ5FtdcQuotSpiImp::Start_SubQuotData, 1},
        {"m_EmUnSubMarketData_rsp", &CQ5FtdcQuotSpiImp::Start_UnSubQuotData, 1},
        {"m_EmTradingDay_rsp", &CQ5FtdcQuotSpiImp::Start_ReqTradingDay, 1},
    };
    for (const leg& l : legs) {
        SCOPED_TRACE(l.set);
        // Longer than the tests' own pauses, so a sample from an earlier stamp shows.
        ::usleep(30000);
        // Taken after the 30 ms pause, so a sample measured from a stamp of the previous request
        // exceeds took and fails the last check.
        const std::uint64_t t0 = q5_utils::realtime_ns();
        out = run([&] { (spi.get()->*l.test)(1); });
        const std::uint64_t took = q5_utils::realtime_ns() - t0;
        const auto f = figures(out, l.set);
        // A start with 1 must print a single summary for its set, and the output has to be there
        // before f[0] is used.
        ASSERT_EQ(f.size(), 1u) << out;
        EXPECT_EQ(f[0].first, l.answers) << out;
        EXPECT_LT(f[0].second, took) << out;
    }
}

} // namespace
