#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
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

class fake_api : public KORVAMdApi {
public:
    int Init(const char*, KORVAMdSpi*, int, int) override { return 0; }
    void Release() override { ++released; }
    int Join() override { return 0; }
    int SubscribeMarketData(char** ids, int n, int rid) override {
        for (int i = 0; i < n; ++i) {
            subs.push_back(ids[i]);
        }
        last_rid = rid;
        return sub_ret;
    }
    int UnSubscribeMarketData(char**, int n, int) override { return n >= 0 ? 0 : 1; }
    int SubQuotData(KORVAQuotSubType, const std::string&, const std::vector<std::string>&, std::int64_t) override {
        return 0;
    }
    int UnSubQuotData(KORVAQuotSubType, const std::string&, const std::vector<std::string>&, std::int64_t) override {
        return 0;
    }
    int ReqUserLogin(KORVAUserLoginField* f) override {
        login = *f;
        return login_ret;
    }
    int ReqUserLogout(KORVAUserLogoutField*) override { return 0; }
    int ReqTradingDay(KORVATradingDayField*, int) override { return 0; }
    int ReqQuotMarketSnapShot(char**, int, int) override { return 0; }
    void SetLogLevel(int l, int f) override { level = l * 10 + f; }
    int SetBusyPolling(unsigned lo, unsigned hi) override { return lo < hi ? 1 : 0; }

    int released = 0, login_ret = 0, sub_ret = 0, last_rid = 0, level = 0;
    KORVAUserLoginField login{};
    std::vector<std::string> subs;
};

const char* const k_config = R"({"base":{"Address":"","Account":["acc1","acc2"],"Password":"pw-secret",
  "InstrumentID":"","StartCount":20,"Timerval_us":0,"IsLogOut":1,"OutPutCore":-1,"InPutCore":-1},
  "SubMarketData":{"ppInstrumentID":["ag","au"],"nCount":2},"setBusyPolling":{"low":5,"high":10}})";

class SpiTest : public ::testing::Test {
protected:
    void SetUp() override {
        s.write_config(k_config);
        ReadConfigFile::s_iAccountVec.clear();
        ReadConfigFile::ReadDataFromFile();
        spi = std::make_unique<CQ5FtdcQuotSpiImp>(&api, 1);
    }
    void TearDown() override {
        IS_LOG_OUTPUT.store(false);
        ReadConfigFile::s_iAccountVec.clear();
    }
    template <class Fn>
    std::string run(Fn fn) {
        fd_capture out(1);
        fn();
        return out.text();
    }
    scratch s;
    fake_api api;
    std::unique_ptr<CQ5FtdcQuotSpiImp> spi;
};

TEST_F(SpiTest, LoginChecksFillsAndHidesThePassword) {
    std::string out = run([&] { EXPECT_EQ(spi->doTest_Login(), -1); });
    EXPECT_NE(out.find("doTest_Login not connect!\n"), std::string::npos) << out;
    spi->OnFrontConnected();
    out = run([&] { EXPECT_EQ(spi->doTest_Login(), 0); });
    EXPECT_STREQ(api.login.accountID, "acc2");
    EXPECT_EQ(api.login.lRequestID, 21);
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
        spi->Start_SubscribeMarketData(1);
        // Summaries come after the test: answer between the sets' start and result.
    });
    EXPECT_EQ(api.subs, (std::vector<std::string>{"ag", "au"}));
    EXPECT_EQ(api.last_rid, 21);
    EXPECT_NE(out.find("m_EmSubMarketData_req \t-- cnt:1\t"), std::string::npos) << out;
    // Three answers, three samples from one start.
    out = run([&] { spi->Start_SubscribeMarketData(0); });
    out = run([&] {
        for (int i = 0; i < 3; ++i) {
            spi->OnRspSubMarketData(&inst, nullptr);
        }
        spi->Start_SubscribeMarketData(0);
    });
    EXPECT_NE(out.find("m_EmSubMarketData_rsp \t-- cnt:3\t"), std::string::npos) << out;

    KORVADepthMarketDataField md{};
    std::strcpy(md.instrumentID, "ag2612");
    md.lastPrice = 0.1;
    out = run([&] { spi->OnMarketData(&md); });
    int lines = 0;
    for (std::size_t at = 0; (at = out.find("\"OnMarketData\"pMarketDataField->", at)) != std::string::npos; ++at) {
        ++lines;
    }
    EXPECT_EQ(lines, 44);
    EXPECT_NE(out.find("\"OnMarketData\"pMarketDataField->instrumentID:ag2612\n"), std::string::npos);
    EXPECT_NE(out.find("\"OnMarketData\"pMarketDataField->lastPrice:0.1\n"), std::string::npos);
    EXPECT_NE(out.find("\"OnMarketData\"pMarketDataField->TorvikTime:\n++++++++++++++++OnMarketData+++"),
              std::string::npos);
}

TEST_F(SpiTest, SettingsReleaseAndSilence) {
    spi->OnFrontConnected();
    std::string out = run([&] { spi->SetBusyPolling(); });
    EXPECT_EQ(out, "SetBusyPolling  success!\n");
    s.write_config(R"({"setBusyPolling":{"low":10,"high":5}})");
    out = run([&] { spi->SetBusyPolling(); });
    EXPECT_EQ(out, "SetBusyPolling  falied!\n");
    spi->SetLogLevel(2);
    EXPECT_EQ(api.level, 23);

    spi->ReleaseApi();
    out = run([&] { spi->ReleaseApi(); });
    EXPECT_EQ(api.released, 1);
    EXPECT_NE(out.find("ReleaseApi can not do!\n"), std::string::npos);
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
    auto spi2 = std::make_unique<CQ5FtdcQuotSpiImp>(&api, 0);
    out = run([&] {
        spi2->OnRspTradingDay(nullptr);
        spi2->Start_ReqTradingDay(0);
    });
    EXPECT_NE(out.find("m_EmTradingDay_rsp \t-- cnt:1\t"), std::string::npos) << out;
    EXPECT_EQ(out.find("OnRspTradingDay"), std::string::npos);
    EXPECT_FALSE(quiet.has_bin_file("business_instace_0.log"));
}

} // namespace
