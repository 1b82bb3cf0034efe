/*
 * Tests CQ5FtdcTraderSpiTmp from both sides without a network. Outgoing requests end in fake_api,
 * which stores each record's bytes in calls, runs an optional hook and returns a chosen code;
 * incoming answers and notices are played by calling the callbacks directly. The console is
 * captured on file descriptor 1 and compared as text. SetUp writes the configuration and loads the
 * base section before it builds the object, and menu requests then need up(), because they are
 * refused until their session is connected and logged in.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CQ5FtdcTraderSpiTmp.h"
#include "Common_Test.h"
#include "ReadConfigFile.h"
#include "config_json.h"
#include "probe_test_util.h"

// The library is not linked here: the fake below stands in for it.
q5ftdcapi::CQ5FtdcTraderApi::CQ5FtdcTraderApi() {}
q5ftdcapi::CQ5FtdcTraderApi::~CQ5FtdcTraderApi() {}

namespace {

using namespace orderprobe;
using probe_test::fd_capture;
using probe_test::scratch;

// One recorded request: the method name and a byte copy of its record. The copy is needed because
// tests look at a request after the call that made it has returned.
struct sent {
    std::string op;
    std::string bytes;
    template <class R>
    const R& as() const {
        // R has to be the record type the request was sent with, since nothing here checks it. The
        // reference points into bytes, so it must not be used after calls has been cleared or has
        // grown.
        return *reinterpret_cast<const R*>(bytes.data());
    }
};

// Defines one recording override. The entry is stored before the hook runs, so calls.back() is the
// current request, and ret is handed back only afterwards. The hook gets a reference into calls: a
// hook that sent another request could make the vector reallocate and leave that reference
// dangling.
#define FAKE_REQ(Name, Rec)                                                                 \
    int Name(Rec* f) override {                                                             \
        calls.push_back({#Name, std::string(reinterpret_cast<const char*>(f), sizeof *f)}); \
        if (on_call) {                                                                      \
            on_call(calls.back());                                                          \
        }                                                                                   \
        return ret;                                                                         \
    }

// Stands in for the trading API and keeps what the tests need to see. Methods without FAKE_REQ
// leave no entry in calls, so a check that calls is empty speaks only of the recorded requests.
class fake_api : public CQ5FtdcTraderApi {
public:
    void SetRsaPubKey(unsigned int k) override { rsa = static_cast<int>(k); }
    void Release() override {}
    int Init(const char*, const char*, CQ5FtdcTraderSpi*, int, int) override { return 0; }
    void SetLogLevel(int l, int f) override { level = l * 10 + f; }
    // Accepts a range only when it is in order: the configured 5 and 10 give 1, the reverse would
    // give 0.
    int SetBusyPolling(unsigned lo, unsigned hi) override { return lo <= hi ? 1 : 0; }
    int Join() override { return 0; }
    // The pair starts as -1 and -1, so a subscription that did not reach the API can be told from
    // one with small numbers.
    void SubscribePrivateTopic(int t, unsigned int n) override { sub = {t, static_cast<int>(n)}; }
    void SetMatchInfoAdvanced(bool) override {}
    // The relay overload is not recorded. A login counted in calls therefore came through the
    // overload that takes CQ5FtdcReqUserLoginField.
    int ReqUserLogin(CQ5FtdcReqRelayLoginField*) override { return 0; }
    FAKE_REQ(ReqUserLogin, CQ5FtdcReqUserLoginField)
    FAKE_REQ(ReqUserLogout, CQ5FtdcReqUserLogoutField)
    FAKE_REQ(ReqResetPassword, CQ5FtdcReqResetPasswordField)
    FAKE_REQ(ReqInsertOrder, CQ5FtdcInsertOrderField)
    FAKE_REQ(ReqCancelOrder, CQ5FtdcCancelOrderField)
    FAKE_REQ(ReqQryPosition, CQ5FtdcQryPositionField)
    FAKE_REQ(ReqQryPositionDetail, CQ5FtdcQryPositionDetailField)
    FAKE_REQ(ReqQryCustomerCapital, CQ5FtdcQryCapitalField)
    FAKE_REQ(ReqQryExchangeInstrument, CQ5FtdcQryExchangeInstrumentField)
    FAKE_REQ(ReqQryOrderInfo, CQ5FtdcQryOrderField)
    FAKE_REQ(ReqQryMatchInfo, CQ5FtdcQryMatchField)
    FAKE_REQ(ReqQrySpecifyInstrument, CQ5FtdcQrySpecificInstrumentField)
    FAKE_REQ(ReqQryExchangeStatus, CQ5FtdcQryExchangeStatusField)
    FAKE_REQ(ReqQryArbitrageInstrument, CQ5FtdcAbiInstrumentField)
    FAKE_REQ(ReqQuoteInsert, CQ5FtdcQuoteInsertField)
    FAKE_REQ(ReqQuoteCancel, CQ5FtdcCancelOrderField)
    FAKE_REQ(ReqCancelAllOrder, CQ5FtdcCancelAllOrderField)
    FAKE_REQ(ReqForQuote, CQ5FtdcForQuoteField)
    FAKE_REQ(ReqQryForQuote, CQ5FtdcQryForQuoteField)
    FAKE_REQ(ReqQryQuoteOrderInfo, CQ5FtdcQuoteOrderField)
    FAKE_REQ(ReqQryQuoteNotice, CQ5FtdcQryQuoteNoticeField)
    FAKE_REQ(ReqQryArbitrageCombineDetail, CQ5FtdcArbitrageCombineDetailField)
    FAKE_REQ(ReqTradingDay, CQ5FtdcTradingDayField)
    FAKE_REQ(ReqOptOffset, CQ5FtdcOptOffsetField)
    FAKE_REQ(ReqCancelOptOffset, CQ5FtdcOptOffsetField)
    FAKE_REQ(ReqQryOptOffset, CQ5FtdcQryOptOffsetField)
    FAKE_REQ(ReqPerformOffset, CQ5FtdcPerformOffsetField)
    FAKE_REQ(ReqCancelPerformOffset, CQ5FtdcPerformOffsetField)
    FAKE_REQ(ReqQryPerformOffset, CQ5FtdcQryPerformOffsetField)
    FAKE_REQ(ReqCombPosi, CQ5FtdcCombPosiField)
    FAKE_REQ(ReqQryCombPosition, CQ5FtdcQryCombPositionField)
    FAKE_REQ(ReqQryCombInstrument, CQ5FtdcQryCombInstrumentField)
    FAKE_REQ(ReqOptExecOrAband, CQ5FtdcOptExecOrAbandField)
    FAKE_REQ(ReqCancelOptExecOrAband, CQ5FtdcCancelOptExecAbandField)
    FAKE_REQ(ReqQryMaxRiskInfo, CQ5FtdcQryMaxRiskInfoField)
    FAKE_REQ(ReqQryServerTime, CQ5FtdcQryServerTimeField)
    FAKE_REQ(ReqQryRuLeInfo, CQ5FtdcQryRuLeInfoField)
    FAKE_REQ(ReqQryRuLeInterVarInfo, CQ5FtdcQryRuLeInterVarInfoField)
    FAKE_REQ(ReqQryRuLeIntraVarInfo, CQ5FtdcQryRuLeIntraVarInfoField)
    FAKE_REQ(ReqQryClientRatioInfo, CQ5FtdcQryClientRatioInfoField)
    FAKE_REQ(ReqQryRuLeVarietyMarginDetail, CQ5FtdcQryRuLeVarietyMarginDetailField)
    FAKE_REQ(ReqQryAutoExecAband, CQ5FtdcQryAutoExecAbandField)
    FAKE_REQ(ReqQryOptExecAband, CQ5FtdcQryOptExecAbandField)
    FAKE_REQ(ReqQryOrderInfo_for_torvik, CQ5FtdcQryOrderField)
    FAKE_REQ(ReqQryVarietyStatus, CQ5FtdcQryVarietyStatusField)
    const char* GetVersion() override { return "fake"; }
    // Warm-up orders carry no record, so they are counted and not stored.
    int ReqWarmInsertOrder() override {
        ++warm;
        return 0;
    }

    std::vector<sent> calls;
    std::function<void(const sent&)> on_call; // after each request is recorded
    // One return code serves all recorded requests. A test that sets it to an error has to put it
    // back to 0 before it expects success again.
    int ret = 0, rsa = 0, level = 0, warm = 0;
    std::pair<int, int> sub{-1, -1};
};

// Some sections are left out on purpose, among them those for order cancels, arbitrage instruments
// and option execution, so the request table can show that a missing section still sends. The
// combination order's ExchangeID has ten characters, to show the cut to seven.
const char* const k_config = R"({"base":{"Address":"tcp://127.0.0.1:1","AddressQry":"tcp://127.0.0.1:2",
  "AddressUdp":"udp://127.0.0.1:3","Account":["acc0","acc1"],"Password":"pw-secret","AppID":"app",
  "AuthCode":"code-secret","InstrumentID":"ag","SocketType":1,"OutPutCore":-1,"IutPutCore":-1,"StartCount":20,
  "Timerval_us":0,"SessionType":1,"RelayIP":"","RelayPort":0,"RelayLoginTime":"","IsLogOut":1},
  "insertOrder":{"InstrumentID":"ag2612","InsertPrice":5000.5,"ProfitLossPrice":0,"OrderAmount":2,"OpenCloseType":1,
    "Speculator":0,"InsertType":1,"OrderType":1,"OrderProperty":0,"InstrumentType":0,"MinMatchAmount":0,
    "BuySellType":1,"SeatID":3},
  "qryPosition":{"InstrumentID":"ag2612","InstrumentType":0},
  "qryMatchInfo":{"InstrumentType":1,"CustomCategory":"cc","OrderType":2,"Q5OrderID":77,"InstrumentID":"ag2612"},
  "qryOrderInfo":{"InstrumentType":1,"CustomCategory":"cc","OrderStatus":3,"OrderType":2,"Q5OrderID":77,
    "LocalOrderID":8,"InstrumentID":"ag2612"},
  "resetpasswd":{"OldPassword":"old-secret","NewPassword":"new-secret"},
  "combposiOrder":{"ComInstrumentID":"SP a2601&a2605","ExchangeID":"DCEXXXXXXX","Speculator":0,"ComSpeculator":0,
    "ComAmount":1,"ComStatus":0},
  "qryExchangeInstrument":{"ExchangeID":"SHFE","InstrumentType":0},
  "quoteInsertOrder":{"InstrumentID":"ag2612","BuyInsertPrice":1,"SellInsertPrice":2,"BuyOrderAmount":1,
    "SellOrderAmount":1,"BuyOpenCloseType":1,"SellOpenCloseType":1,"BuySpeculator":0,"SellSpeculator":0,
    "InsertType":1,"InstrumentType":1,"SeatID":0,"OrderProperty":0,"QuoteID":"q1"},
  "sub_private_flow":{"sub_type":"1","sub_pf_no":"5"},"setBusyPolling":{"low":5,"high":10}})";

// Gives each test its own fake API, scratch and object under test, while the ReadConfigFile
// statics, the output switch and the fault stream belong to the process. For that reason SetUp
// sets these again each time, and TearDown puts back the switch and the stream.
class SpiTest : public ::testing::Test {
protected:
    void SetUp() override {
        s.write_config(k_config);
        IS_LOG_OUTPUT.store(true);
        // Fault messages go to /dev/null to keep them out of the test output. The faults_ member
        // owns the stream, so it stays open for as long as the test can report a fault.
        std::FILE* devnull = std::fopen("/dev/null", "w");
        faults_.reset(devnull);
        probe_common::set_fault_stream(devnull);
        fd_capture quiet(1);
        // Loads the accounts, password and other base values that the requests use, before the
        // object is built. The capture above hides the lines printed by this read and by the
        // constructor.
        ReadConfigFile::ReadDataFromFile();
        spi = std::make_unique<CQ5FtdcTraderSpiTmp>(&api, 0);
    }
    void TearDown() override {
        {
            fd_capture quiet(1);
            // The object is deleted here and not with the fixture's members, so that the line its
            // destructor prints falls inside the capture.
            spi.reset();
        }
        // The stream has to be detached before faults_ closes it, which happens after TearDown,
        // when the fixture itself is destroyed.
        probe_common::set_fault_stream(nullptr);
        IS_LOG_OUTPUT.store(false);
    }
    // Sets the connection and login flags of session 1 (trade) and session 2 (query). A false
    // argument clears the flags, so up(false, true) leaves only the query session usable whatever
    // the state was before.
    void up(bool trade = true, bool query = true) {
        fd_capture quiet(1);
        spi->set_net_state(1, trade);
        spi->set_net_state(2, query);
        spi->set_login_state(1, trade);
        spi->set_login_state(2, query);
    }
    // Runs f with descriptor 1 captured and returns what was printed. The text is fetched before
    // the capture ends, so it covers just that one call.
    std::string run(const std::function<void()>& f) {
        fd_capture out(1);
        f();
        return out.text();
    }

    struct closer {
        // unique_ptr calls a deleter only for a pointer that is not null, so a failed fopen does
        // not lead to fclose on null.
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    scratch s;
    fake_api api;
    std::unique_ptr<CQ5FtdcTraderSpiTmp> spi;
    std::unique_ptr<std::FILE, closer> faults_;
};

TEST_F(SpiTest, ConstructionPrintsFourStateLinesAndDeletionOneBaseLine) {
    // The object lives and dies inside the lambda, so the captured text covers construction and
    // destruction together. The exact comparison also shows that nothing else is printed.
    std::string text = run([&] { CQ5FtdcTraderSpiTmp other(&api, 1); });
    EXPECT_EQ(text,
              "set_net_state type=1,state=0\nset_net_state type=2,state=0\n"
              "set_login_state type=1,state=0\nset_login_state type=2,state=0\nbase destory\n");
    // The line of the destructor does not depend on the output switch.
    IS_LOG_OUTPUT.store(false);
    text = run([&] { CQ5FtdcTraderSpiTmp other(&api, 1); });
    EXPECT_EQ(text, "base destory\n");
    // The object from SetUp has had no connection or login yet, so both of its sessions must be
    // down.
    for (int t = 1; t <= 2; ++t) {
        EXPECT_FALSE(spi->net_state(t));
        EXPECT_FALSE(spi->login_state(t));
    }
}

TEST_F(SpiTest, SessionFlags) {
    CQ5FtdcRspUserLoginField login{};
    login.SessionType = 2;
    std::string text = run([&] {
        spi->OnFrontConnected(1);
        // Both fronts connect, but only the query session logs in, because the record says
        // SessionType 2. The type in the record, not the order of the calls, decides which flag is
        // set.
        spi->OnFrontConnected(2);
        spi->OnRspUserLogin(&login, nullptr);
    });
    EXPECT_NE(text.find("set_net_state type=1,state=1\n"), std::string::npos);
    EXPECT_NE(text.find("OnRspUserLogin success\nset_login_state type=2,state=1\n"), std::string::npos);
    EXPECT_TRUE(spi->login_state(2));
    login.SessionType = 1;
    // A LoginResult other than 0 is a refusal: no success line is printed and the flag stays down,
    // even though the front is connected.
    login.LoginResult = 3;
    text = run([&] { spi->OnRspUserLogin(&login, nullptr); });
    EXPECT_EQ(text.find("OnRspUserLogin success"), std::string::npos);
    EXPECT_FALSE(spi->login_state(1));
    // A session type the flags do not hold writes nothing: one warning line.
    login.LoginResult = 0;
    login.SessionType = 7;
    text = run([&] { spi->OnRspUserLogin(&login, nullptr); });
    EXPECT_NE(text.find("set_login_state type=7 is no session type, ignored\n"), std::string::npos);
    // A logout record clears the flag whatever LogoutResult says.
    CQ5FtdcRspUserLogoutInfoField logout{};
    logout.SessionType = 2;
    logout.LogoutResult = 9;
    run([&] { spi->OnRspUserLogout(&logout, nullptr); });
    EXPECT_FALSE(spi->login_state(2));
    // The query front's drop clears the query flags only.
    up();
    text = run([&] { spi->OnFrontDisconnected(2); });
    EXPECT_NE(text.find("OnFrontDisconnected SessionType 2\nset_net_state type=2,state=0\n"
                        "set_login_state type=2,state=0\n"),
              std::string::npos);
    // The trade session, raised by up(), has to survive. Connection and login of session 2 go down
    // together, so a reconnected front needs a new login.
    EXPECT_TRUE(spi->net_state(1));
    EXPECT_TRUE(spi->login_state(1));
    EXPECT_FALSE(spi->net_state(2));
    EXPECT_FALSE(spi->login_state(2));
}

TEST_F(SpiTest, LoginAnswerLayout) {
    CQ5FtdcRspUserLoginField login{};
    // The two records carry different numbers, 21 in the answer and 0 in the error, so the checks
    // can tell which block printed which record.
    login.RequestID = 21;
    std::strcpy(login.AccountID, "acc0");
    login.SessionType = 1;
    CQ5FtdcRspErrorField err{};
    err.ErrorID = 5;
    std::strcpy(err.ErrorMsg, "bad");
    const std::string text = run([&] {
        spi->OnRspUserLogin(&login, &err);
        // The call with neither record comes last, so its closing line is also the end of the
        // whole captured text.
        spi->OnRspUserLogin(nullptr, nullptr);
    });
    EXPECT_NE(text.find("----------------OnRspUserLogin-----------------------------\n"
                        "OnRspUserLogin error info:\nOnRspUserLogin RequestID    0\nOnRspUserLogin SessionID    0\n"
                        "OnRspUserLogin AccountID    \nOnRspUserLogin ErrorID      5\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nlogin result info:\nOnRspUserLogin RequestID         21\n"
                        "OnRspUserLogin AccountID         acc0\n"),
              std::string::npos);
    // An error record with ErrorID 5 does not prevent the success line; LoginResult, which is 0
    // here, decides.
    EXPECT_NE(text.find("OnRspUserLogin SessionType       1\nOnRspUserLogin success\n"), std::string::npos);
    // No answer record: no trailer after the line.
    EXPECT_NE(text.find("error info is empty.\nlogin rtn info is empty. \n"), std::string::npos);
    // 26 is the length of the expected line with its trailing space and line end, so the check
    // compares the very end of the text.
    EXPECT_EQ(text.substr(text.size() - 26), "login rtn info is empty. \n");
}

// One row per callback: how to call it with a record, an error record and the
// last flag, its header and what it prints in each case.
struct callback_row {
    // The name as printed in the header and trailer, which can differ from the method called:
    // OnRspQryExchangeInfo belongs to OnRspQryExchangeStatus and OnRspResetPasswd to
    // OnRspResetPassword.
    const char* label;
    // Number of dashes after the label in the header, 27 or 29 depending on the callback. It is
    // part of the exact text the test builds.
    int h;
    // One signature for callbacks that take different arguments: rec chooses between a zeroed
    // record and null, and arguments the callback does not take are dropped by the wrapper.
    std::function<void(CQ5FtdcTraderSpiTmp&, bool rec, CQ5FtdcRspErrorField*, bool last)> call;
    const char* first_field; // the first record line, "" when the row prints format lines
    bool error_ends;         // an error record ends the callback (no trailer)
    bool trailer_always;     // the trailer follows also without any record
};

// Keeps one zeroed record per type for the life of the process, so the pointer stays valid after
// the callback returns. The zeroes are what the expected first lines show, such as LocalOrderID:0.
template <class R>
R* rec_or_null(bool rec) {
    static R r{};
    return rec ? &r : nullptr;
}

// Wraps a callback that takes a record and an error but no last flag, which is ignored.
#define ANSWER(Cb, Rec) \
    [](CQ5FtdcTraderSpiTmp& s, bool r, CQ5FtdcRspErrorField* e, bool) { s.Cb(rec_or_null<Rec>(r), e); }
#define QUERY(Cb, Rec) \
    [](CQ5FtdcTraderSpiTmp& s, bool r, CQ5FtdcRspErrorField* e, bool l) { s.Cb(rec_or_null<Rec>(r), e, l); }
// Wraps a callback that takes only a record. The error run of the table is then the same call as
// the run with a record, so rows built with it keep error_ends false.
#define NOTICE(Cb, Rec) [](CQ5FtdcTraderSpiTmp& s, bool r, CQ5FtdcRspErrorField*, bool) { s.Cb(rec_or_null<Rec>(r)); }

// The table is built on the first call and handed out by reference, so the test loops over the one
// static vector without copying its rows.
const std::vector<callback_row>& callback_rows() {
    static const std::vector<callback_row> rows = {
        {"OnRspInsertOrder", 29, ANSWER(OnRspInsertOrder, CQ5FtdcRspOperOrderField),
         "\"OnRspInsertOrder\"pOrderRtn->LocalOrderID:0\n", false, true},
        {"OnRspCancelOrder", 27, ANSWER(OnRspCancelOrder, CQ5FtdcRspOperOrderField),
         "\"OnRspCancelOrder\"pCancelRsp->LocalOrderID:0\n", false, true},
        {"OnRspOptExecAband", 29, ANSWER(OnRspOptExecAband, CQ5FtdcRspOptExecOrAbandField),
         "\"OnRspOptExecAband\"pRspOptExecAband->RequestID:0\n", false, true},
        {"OnRspCancelOptExecAband", 29, ANSWER(OnRspCancelOptExecAband, CQ5FtdcRspCancelOptExecAbandField),
         "\"OnRspCancelOptExecAband\"pRspCancelOptExecAband->RequestID:0\n", false, true},
        {"OnRspQuoteInsert", 29, ANSWER(OnRspQuoteInsert, CQ5FtdcQuoteRspField),
         "\"OnRspQuoteInsert\"pRspQuoteData->LocalOrderID:0\n", false, true},
        {"OnRspQuoteCancel", 29, ANSWER(OnRspQuoteCancel, CQ5FtdcQuoteRspField),
         "\"OnRspQuoteCancel\"pRspQuoteCanceledData->LocalOrderID:0\n", false, true},
        {"OnRspCancelAllOrder", 29, ANSWER(OnRspCancelAllOrder, CQ5FtdcCancelAllOrderRspField),
         "\"OnRspCancelAllOrder\"pRspCancelAllOrderData->RequestID:0\n", false, true},
        {"OnRspCombPosi", 29, ANSWER(OnRspCombPosi, CQ5FtdcRspCombPosiField),
         "\"OnRspCombPosi\"pCombPosiRtn->RequestID:0\n", false, true},
        {"OnRtnOrder", 29, NOTICE(OnRtnOrder, CQ5FtdcRspPriOrderField),
         "order rtn info: \n\"OnRtnOrder\"pRtnOrderData->LocalOrderID:0\n", false, true},
        {"OnRtnQuoteInsert", 29, NOTICE(OnRtnQuoteInsert, CQ5FtdcQuoteRtnField),
         "\"OnRtnQuoteInsert\"pRtnQuoteData->ExchangeID:\n", false, true},
        {"OnRtnCancelOrder", 27, NOTICE(OnRtnCancelOrder, CQ5FtdcRspPriCancelOrderField),
         "\"OnRtnCancelOrder\"pCancelRtn->LocalOrderID:0\n", false, true},
        {"OnRtnQuoteCancel", 27, NOTICE(OnRtnQuoteCancel, CQ5FtdcQuoteCanceledRtnField),
         "\"OnRtnQuoteCancel\"pRtnQuoteCanceledData->ExchangeID:\n", false, true},
        {"OnRtnQuoteMatchedInfo", 29, NOTICE(OnRtnQuoteMatchedInfo, CQ5FtdcQuoteMatchRtnField),
         "\"OnRtnQuoteMatchedInfo\"pRtnQuoteMatchedData->ExchangeID:\n", false, true},
        {"OnRtnOptExecAband", 29, NOTICE(OnRtnOptExecAband, CQ5FtdcRtnOptExecOrAbandField),
         "\"OnRtnOptExecAband\"pRtnOptExecAband->ErrorID:0\n", false, true},
        {"OnRtnCancelOptExecAband", 29, NOTICE(OnRtnCancelOptExecAband, CQ5FtdcRtnCancelOptExecAbandField),
         "\"OnRtnCancelOptExecAband\"pRtnCancelOptExecAband->ErrorID:0\n", false, true},
        {"OnRtnCombPosi", 29, NOTICE(OnRtnCombPosi, CQ5FtdcRtnCombPosiField),
         "\"OnRtnCombPosi\"pRtnCombPosi->LocalOrderID:0\n", false, true},
        {"OnRtnForQuote", 27, NOTICE(OnRtnForQuote, CQ5FtdcForQuoteRtnField),
         "OnRtnForQuote\n\"OnRtnForQuote\"pRtnForQuoteData->Q5OrderID:0\n", false, true},
        {"OnRtnForQuoteRsp", 27, NOTICE(OnRtnForQuoteRsp, CQ5FtdcQuoteSubscribeRtnField),
         "\"OnRtnForQuoteRsp\"pForQuoteRspData->QuoteID:\n", false, true},
        {"OnRtnMatchedInfo", 29, NOTICE(OnRtnMatchedInfo, CQ5FtdcRspPriMatchInfoField),
         "OnRtnMatchedInfo LocalOrderID    0\n", false, true},
        {"OnRtnExchangeStatus", 29, NOTICE(OnRtnExchangeStatus, CQ5FtdcExchangeStatusRtnField),
         "OnRtnExchangeStatus ExchangeStatus  0\n", false, true},
        {"OnRspQryOrderInfo", 27, QUERY(OnRspQryOrderInfo, CQ5FtdcRspOrderField),
         "\"OnRspQryOrderInfo\"pRtnOrderData->RequestID:0\n", true, true},
        {"OnRspQryMatchInfo", 27, QUERY(OnRspQryMatchInfo, CQ5FtdcRspMatchField),
         "\"OnRspQryMatchInfo\"pRtnMatchData->RequestID:0\n", true, true},
        {"OnRspQryPosition", 27, QUERY(OnRspQryPosition, CQ5FtdcRspPositionField),
         "\"OnRspQryPosition\"pPositionInfoRtn->RequestID:0\n", true, true},
        {"OnRspCustomerCapital", 27, QUERY(OnRspCustomerCapital, CQ5FtdcRspCapitalField),
         "\"OnRspCustomerCapital\"pCapitalInfoRtn->RequestID:0\n", true, true},
        {"OnRspQryExchangeInstrument", 27, QUERY(OnRspQryExchangeInstrument, CQ5FtdcRspExchangeInstrumentField),
         "\"OnRspQryExchangeInstrument\"pInstrumentData->RequestID:0\n", true, true},
        {"OnRspQrySpecifyInstrument", 27, QUERY(OnRspQrySpecifyInstrument, CQ5FtdcRspSpecificInstrumentField),
         "\"OnRspQrySpecifyInstrument\"pInstrument->RequestID:0\n", true, true},
        {"OnRspQryServerTime", 27, QUERY(OnRspQryServerTime, CQ5FtdcRspServerTimeField),
         "\"OnRspQryServerTime\"pServerTime->RequestID:0\n", true, true},
        {"OnRspQryPositionDetail", 27, QUERY(OnRspQryPositionDetail, CQ5FtdcRspPositionDetailField),
         "\"OnRspQryPositionDetail\"pPositionDetailInfoRtn->RequestID:0\n", true, true},
        {"OnRspQryForQuote", 27, QUERY(OnRspQryForQuote, CQ5FtdcQryForQuoteRtnField),
         "\"OnRspQryForQuote\"pRtnQryForQuoteData->RequestID:0\n", true, true},
        {"OnRspQryQuoteOrderInfo", 27, QUERY(OnRspQryQuoteOrderInfo, CQ5FtdcQuoteOrderRtnField),
         "\"OnRspQryQuoteOrderInfo\"pRtnQuoteOrderData->RequestID:0\n", true, false},
        {"OnRspQryQuoteNotice", 27, QUERY(OnRspQryQuoteNotice, CQ5FtdcQryQuoteNoticeRtnField),
         "\"OnRspQryQuoteNotice\"pRtnQryQuoteNoticeData->RequestID:0\n", true, true},
        {"OnRspArbitrageInstrument", 27, QUERY(OnRspArbitrageInstrument, CQ5FtdcAbiInstrumentRtnField),
         "\"OnRspArbitrageInstrument\"pAbiInstrumentData->RequestID:0\n", true, true},
        {"OnRspQryArbitrageCombineDetail", 27,
         QUERY(OnRspQryArbitrageCombineDetail, CQ5FtdcArbitrageCombineDetailRtnField),
         "\"OnRspQryArbitrageCombineDetail\"pPositionDetail->RequestID:0\n", true, true},
        {"OnRspQryCombPosition", 27, QUERY(OnRspQryCombPosition, CQ5FtdcRspCombPositionField),
         "\"OnRspQryCombPosition\"pQryCombPosiRtn->RequestID:0\n", true, true},
        {"OnRspQryCombInstrument", 27, QUERY(OnRspQryCombInstrument, CQ5FtdcRspCombInstrumentField),
         "\"OnRspQryCombInstrument\"pQryCombInstrumentRtn->RequestID:0\n", true, true},
        {"OnRspQryAutoExecAband", 27, QUERY(OnRspQryAutoExecAband, CQ5FtdcRspAutoExecAbandField),
         "\"OnRspQryAutoExecAband\"pRtnAutoExecAband->RequestID:0\n", true, true},
        {"OnRspQryOptExecAband", 27, QUERY(OnRspQryOptExecAband, CQ5FtdcRspOptExecAbandField),
         "\"OnRspQryOptExecAband\"pRtnOptExecAband->RequestID:0\n", true, true},
        {"OnRspQryExchangeInfo", 27, QUERY(OnRspQryExchangeStatus, CQ5FtdcRspExchangeStatusField),
         "\"OnRspQryExchangeInfo\"pAbiInstrumentData->RequestID:0\n", true, true},
        {"OnRspQryMaxRiskInfo", 27, QUERY(OnRspQryMaxRiskInfo, CQ5FtdcRspMaxRiskInfoField),
         "\"OnRspQryMaxRiskInfo\"pMaxRiskInfo->RequestID:0\n", true, true},
        {"OnRspQryRuleInfo", 27, QUERY(OnRspQryRuLeInfo, CQ5FtdcRspRuLeInfoField),
         "\"OnRspQryRuleInfo\"pRspRuleInfo->RequestID:0\n", true, true},
        {"OnRspQryRuLeInterVarInfo", 27, QUERY(OnRspQryRuLeInterVarInfo, CQ5FtdcRspRuLeInterVarInfoField),
         "\"OnRspQryRuLeInterVarInfo\"pRspRuleInfo->RequestID:0\n", true, true},
        {"OnRspQryRuLeIntraVarInfo", 27, QUERY(OnRspQryRuLeIntraVarInfo, CQ5FtdcRspRuLeIntraVarInfoField),
         "\"OnRspQryRuLeIntraVarInfo\"pRspRuleInfo->RequestID:0\n", true, true},
        {"OnRspQryClientRatioInfo", 27, QUERY(OnRspQryClientRatioInfo, CQ5FtdcRspClientRatioInfoField),
         "\"OnRspQryClientRatioInfo\"pRspRuleInfo->RequestID:0\n", true, true},
        {"OnRspQryRuLeVarietyMarginDetail", 27,
         QUERY(OnRspQryRuLeVarietyMarginDetail, CQ5FtdcRspRuLeVarietyMarginDetailField),
         "\"请求ID\"pRspRuLeVarMarginVarInfo->RequestID:0\n", true, true},
        {"OnRspQryVarietyStatus", 27, QUERY(OnRspQryVarietyStatus, CQ5FtdcRspVarietyStatusField),
         "\"OnRspQryVarietyStatus\"pRspQryVarietyStatusData->RequestID:0\n", true, true},
        {"OnRspTradingDay", 27,
         [](CQ5FtdcTraderSpiTmp& s, bool r, CQ5FtdcRspErrorField*, bool) {
             s.OnRspTradingDay(rec_or_null<CQ5FtdcTradingDayRtnField>(r));
         },
         "\"OnRspTradingDay\"pTradingDayRtnData->RequestID:0\n", false, true},
        {"OnRspForQuote", 27, ANSWER(OnRspForQuote, CQ5FtdcForQuoteRspField),
         "\"OnRspForQuote\"pRspForQuoteData->RequestID:0\n", true, true},
        {"OnRspResetPasswd", 27, ANSWER(OnRspResetPassword, CQ5FtdcRspResetPasswordField),
         "\"OnRspResetPasswd\"pRspResetPassword->RequestID:0\n", true, true},
    };
    return rows;
}

TEST_F(SpiTest, CallbackTable) {
    CQ5FtdcRspErrorField err{};
    err.ErrorID = 42;
    for (const callback_row& row : callback_rows()) {
        SCOPED_TRACE(row.label);
        // The header is 16 dashes, the label, h dashes and a line end. A changed dash count fails
        // here even when the label is right.
        const std::string head =
            std::string(16, '-') + row.label + std::string(static_cast<std::size_t>(row.h), '-') + "\n";
        // The trailer has 16 plus signs before the label and 30 after it, except for
        // OnRtnExchangeStatus, which has 29.
        const std::string tail = std::string(16, '+') + row.label +
                                 std::string(std::strcmp(row.label, "OnRtnExchangeStatus") == 0 ? 29 : 30, '+') + "\n";
        // With a record.
        std::string text = run([&] { row.call(*spi, true, nullptr, false); });
        // The header must open the text in this run because the last flag is false; a last answer
        // may print statistics ahead of it, so the run without records only asks that the header
        // is present.
        EXPECT_EQ(text.find(head), 0u) << text;
        EXPECT_NE(text.find(row.first_field), std::string::npos) << text;
        const bool quote_order = std::strcmp(row.label, "OnRspQryQuoteOrderInfo") == 0;
        // The length is checked first because the sizes are unsigned: subtracting a longer trailer
        // from a shorter text would wrap to a huge position. OnRspQryQuoteOrderInfo is the one row
        // whose text must not end with the trailer.
        EXPECT_EQ(text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0,
                  !quote_order)
            << text;
        // Neither record: no crash, the header, the trailer where the row has it.
        text = run([&] { row.call(*spi, false, nullptr, true); });
        EXPECT_NE(text.find(head), std::string::npos);
        EXPECT_EQ(text.find(tail) != std::string::npos, row.trailer_always) << text;
        // Field lines are labelled with a pointer name and an arrow, as in
        // pOrderRtn->LocalOrderID, so finding no arrow shows that no field of a null record was
        // printed.
        EXPECT_EQ(text.find("->"), std::string::npos) << text;
        // An error record (where the callback takes one).
        text = run([&] { row.call(*spi, true, &err, false); });
        // Where an error ends the callback, the error number appears, and neither the first record
        // line nor the trailer follows, although a record was passed as well. For the other rows
        // this run only has to return normally.
        if (row.error_ends) {
            EXPECT_NE(text.find("42"), std::string::npos) << text;
            EXPECT_EQ(text.find(tail), std::string::npos) << text;
            EXPECT_EQ(text.find(row.first_field), std::string::npos) << text;
        }
    }
}

TEST_F(SpiTest, QueryAnswerExceptions) {
    CQ5FtdcRspPositionField pos{};
    CQ5FtdcRspErrorField err{};
    // The last answer prints its statistics before the header; an earlier one none.
    std::string text = run([&] { spi->OnRspQryPosition(&pos, nullptr, false); });
    EXPECT_EQ(text.find("m_EmQryPosition_req"), std::string::npos);
    EXPECT_NE(text.find("\"OnRspQryPosition\"bIsLast:0\n"), std::string::npos);
    text = run([&] { spi->OnRspQryPosition(&pos, nullptr, true); });
    // Only the order matters: request statistics, then answer statistics, then the header. The
    // positions are compared, so the figures printed after the names are free to vary.
    const std::size_t stat = text.find("m_EmQryPosition_req");
    const std::size_t stat2 = text.find("m_EmQryPosition_rsp");
    const std::size_t head = text.find("----------------OnRspQryPosition---------------------------\n");
    EXPECT_LT(stat, stat2);
    EXPECT_LT(stat2, head);
    EXPECT_NE(text.find("\"OnRspQryPosition\"bIsLast:1\n"), std::string::npos);
    // E5 form and the introductions without a line end.
    text = run([&] { spi->OnRspQryPosition(nullptr, &err, false); });
    // A zeroed error record still counts as an error here: it is the presence of the record that
    // selects the error form, not the value of its ErrorID.
    EXPECT_NE(text.find("OnRspQryPosition error\nOnRspQryPosition RequestID    0\nOnRspQryPosition AccountID    \n"
                        "OnRspQryPosition ErrorID      0\nOnRspQryPosition ErrorMsg     \n"
                        "OnRspQryPosition InstrumentID \n"),
              std::string::npos)
        << text;
    CQ5FtdcRspOrderField order{};
    text = run([&] { spi->OnRspQryOrderInfo(&order, &err, false); });
    // The word error runs straight into the quoted field name because this callback prints no line
    // end between them. The exchange status callback checked further down does print one.
    EXPECT_NE(text.find("OnRspQryOrderInfo error\"OnRspQryOrderInfo\"pErrorInfo->RequestID:0\n"), std::string::npos);
    CQ5FtdcRspVarietyStatusField vs{};
    text = run([&] { spi->OnRspQryVarietyStatus(&vs, &err, false); });
    EXPECT_NE(text.find("OnRspQryVarietyStatus error\"OnRspQryVarietyStatus\"pErrorInfo->RequestID:0\n"
                        "\"OnRspQryVarietyStatus\"pErrorInfo->ErrorID:0\n"),
              std::string::npos);
    CQ5FtdcRspExchangeStatusField es{};
    text = run([&] { spi->OnRspQryExchangeStatus(&es, &err, false); });
    EXPECT_NE(text.find("OnRspQryExchangeInfo error\n\"OnRspQryExchangeInfo\"pErrorInfo->ErrorID:0\n"),
              std::string::npos)
        << text;
    // Capital: no bIsLast line, its sets still first on the last answer.
    CQ5FtdcRspCapitalField cap{};
    text = run([&] { spi->OnRspCustomerCapital(&cap, nullptr, true); });
    EXPECT_EQ(text.find("bIsLast"), std::string::npos);
    EXPECT_LT(text.find("m_EmQryCustomer_rsp"), text.find("----------------OnRspCustomerCapital"));
    // The field line for Available stands directly before the trailer, so it has to be the last
    // one printed from the record.
    EXPECT_NE(text.find("\"OnRspCustomerCapital\"pCapitalInfoRtn->Available:0\n"
                        "++++++++++++++++OnRspCustomerCapital++++++++++++++++++++++++++++++\n"),
              std::string::npos);
    // The error notice: E8, no trailer; without a record the trailer only.
    text = run([&] { spi->OnRtnErrorMsg(&err); });
    // OnRtnErrorMsg works the opposite way to the notices in the table: a record gives its lines
    // without a trailer, and null gives the trailer.
    EXPECT_NE(text.find("OnRtnErrorMsg\nOnRtnErrorMsg error\nOnRtnErrorMsg RequestID    0\n"), std::string::npos);
    EXPECT_EQ(text.find("++++"), std::string::npos);
    text = run([&] { spi->OnRtnErrorMsg(nullptr); });
    EXPECT_NE(text.find("++++++++++++++++OnRtnErrorMsg"), std::string::npos);
    // A quote request notice with an error code says so and still prints its lines.
    CQ5FtdcForQuoteRtnField fq{};
    fq.ErrorID = 3;
    text = run([&] { spi->OnRtnForQuote(&fq); });
    // The error code only changes the introduction from OnRtnForQuote to OnRtnForQuote error.
    // Unlike the query answers, the notice goes on to print its fields.
    EXPECT_NE(text.find("OnRtnForQuote error\n\"OnRtnForQuote\"pRtnForQuoteData->Q5OrderID:0\n"), std::string::npos);
}

TEST_F(SpiTest, NoticesAreKeptUnderTheLock) {
    CQ5FtdcRspPriOrderField o{};
    o.LocalOrderID = 21;
    CQ5FtdcQuoteRtnField q{};
    run([&] {
        spi->OnRtnOrder(&o);
        // A null notice must leave the stored list alone, which is why one entry is expected after
        // two calls.
        spi->OnRtnOrder(nullptr);
        spi->OnRtnQuoteInsert(&q);
    });
    // The lock is taken only after the callbacks have returned. A std::mutex is not recursive, so
    // a callback that locks it would not get past a lock already held by this thread.
    std::lock_guard<std::mutex> lk(spi->m_rtn_lock);
    ASSERT_EQ(spi->m_vecOrderRtn.size(), 1u);
    EXPECT_EQ(spi->m_vecOrderRtn[0].LocalOrderID, 21);
    EXPECT_EQ(spi->m_vecQuoteRtn.size(), 1u);
}

TEST_F(SpiTest, LoginMasksSecretsAndCounts) {
    // Login is sent without up(), so it must not depend on the connection flags that the menu
    // requests check.
    const std::string text = run([&] { spi->doTest_Login(); });
    EXPECT_EQ(text.find("pw-secret"), std::string::npos);
    EXPECT_EQ(text.find("code-secret"), std::string::npos);
    EXPECT_NE(text.find("-----------------doTest_Login--------------------------\n"
                        "\"doTest_Login AccountID : \"tmp.AccountID:acc0\n"
                        "\"doTest_Login RequestID :\"tmp.RequestID:21\n"
                        "\"doTest_Login Password :\"tmp.Password:******\n"
                        "\"doTest_Login CompanyID :\"tmp.CompanyID:0\n"
                        "\"doTest_Login AppID :\"tmp.AppID:app\n"
                        "\"doTest_Login AuthCode :\"tmp.AuthCode:******\n"
                        "\"doTest_Login SessionType :\"tmp.SessionType:1\n"
                        "doTest_Login pApi->ReqUserLogin success!\n"
                        "++++++++++++++++++doTest_Login++++++++++++++++++++++++++++\n"),
              std::string::npos)
        << text;
    ASSERT_EQ(api.calls.size(), 1u);
    const auto& l = api.calls[0].as<CQ5FtdcReqUserLoginField>();
    EXPECT_EQ(l.RequestID, 21);
    // The mask is for the console only: the record that reaches the API has to hold the real
    // password.
    EXPECT_STREQ(l.Password, "pw-secret");
    EXPECT_EQ(l.SessionType, 1);
    // The logout needs both connections.
    std::string out = run([&] { spi->doTest_LogOut(); });
    EXPECT_NE(out.find("doTest_LogOut not connect!\n"), std::string::npos);
    // The count is still 1, from the login, so the refused logout sent nothing.
    EXPECT_EQ(api.calls.size(), 1u);
}

// One menu request with the fake API method it must reach, the session it depends on and the text
// it prints.
struct request_case {
    // The number passed to run_menu_test, which picks the request.
    int choice;
    const char* op;
    // The session that has to be connected and logged in: 1 for trade requests such as orders and
    // cancels, 2 for queries.
    int session;
    // Starts the refusal messages of this request, as in "doTest_InsertOrder not connect!", and
    // must be missing from the output when nothing runs.
    const char* tag;
    const char* expect; // a line the console must show
};

// Where the expected text says that a section is null, the configuration lacks that section. The
// request must be sent all the same, so those rows check both the message and the recorded call.
const request_case k_requests[] = {
    {3, "ReqInsertOrder", 1, "doTest_InsertOrder", "\"doTest_InsertOrder InsertPrice : \"tmp.InsertPrice:5000.5"},
    {4, "ReqCancelOrder", 1, "doTest_CancelOrder", "pApi->ReqCancelOrder success!"},
    {5, "ReqQryCustomerCapital", 2, "doTest_ReqQryCustomer", "do Test Req Qry Customer"},
    {6, "ReqQryOrderInfo", 2, "doTest_ReqQryOrderInfo", "doTest_ReqQryOrderInfotmp.Q5OrderID:77"},
    {7, "ReqQryPosition", 2, "doTest_ReqQryPosition", "GetQryPositionParam::InstrumentID:ag2612"},
    {12, "ReqQryExchangeInstrument", 2, "doTest_ReqQryExchangeInstrument", "qryExchangeInstrument::ExchangeID:SHFE"},
    {13, "ReqQryArbitrageInstrument", 2, "doTest_ReqQryArbitrageInstrument", "qryArbitrageInstrument is null"},
    {14, "ReqQrySpecifyInstrument", 2, "doTest_ReqQrySpecifyInstrument", "qrySpecifyInstrument is null"},
    {15, "ReqQryExchangeStatus", 2, "doTest_ReqQryExchangeStatus", "m_EmQryExchangeStatus_rsp"},
    {16, "ReqQryPositionDetail", 2, "doTest_ReqQryPositionDetail", "doTest_ReqQryPositionDetail RequestID:21"},
    {17, "ReqQryMatchInfo", 2, "doTest_ReqQryMatchInfo", "\"doTest_ReqQryMatchInfo::Q5OrderID\"tmp.Q5OrderID:77"},
    {19, "ReqQryArbitrageCombineDetail", 2, "doTest_ReqQryArbiPositionDetail", "m_EmQryArbiPositionDetail_req"},
    {23, "ReqResetPassword", 1, "doTest_ReqResetPasswd",
     "\"doTest_ReqResetPasswd::OldPassword\"tmp.OldPassword:******"},
    {24, "ReqCombPosi", 1, "doTest_ReqCombPosiOrder",
     "\"doTest_ReqCombPosiOrder ExchangeID : \"tmp.ExchangeID:DCEXXXX\n"},
    {25, "ReqQryCombInstrument", 2, "doTest_ReqQryCombInstrument", "reqQryCombInstrument is null"},
    {26, "ReqQryCombPosition", 2, "doTest_ReqQryCombPosition", "do Test ReqQryCombPosition"},
    {27, "ReqQuoteInsert", 1, "doTest_QuoteInsertOrder",
     "\"doTest_QuoteInsertOrder AccountID :          \"tmp.AccountID:acc0\n"},
    {28, "ReqQuoteCancel", 1, "doTest_QuoteCancelOrder", "pApi->ReqQuoteCancelOrder success!"},
    {29, "ReqCancelAllOrder", 1, "doTest_CancelAllOrder", "pApi->ReqCancelAllOrder success!"},
    {30, "ReqForQuote", 1, "doTest_ReqForQuote", "pApi->doTest_ReqForQuote success!"},
    {31, "ReqQryForQuote", 2, "doTest_ReqQryQuoteRtn", "doTest_ReqQryQuoteRtn RequestID:21"},
    {32, "ReqQryQuoteOrderInfo", 2, "doTest_ReqQryQuoteOrder", "doTest_ReqQryQuoteOrder OrderStatus:0"},
    {33, "ReqQryQuoteNotice", 2, "doTest_ReqQryQuoteNty", "pApi->ReqQryQuoteNotice success!"},
    {36, "ReqQryMaxRiskInfo", 2, "doTest_ReqQryMaxRiskInfo", "m_EmQryMaxRiskInfo_req"},
    {37, "ReqQryServerTime", 2, "doTest_ReqQryServerTime", "\"GetReqQryServerTimeParam RequestID : \"tmp.RequestID:21"},
    {38, "ReqTradingDay", 2, "doTest_ReqQryTradeDay", "\"GetTradingDayParam RequestID : \"tmp.RequestID:21"},
    {39, "ReqOptExecOrAband", 1, "doTest_ReqOptExecOrAband", "opt_exec_aband is null"},
    {40, "ReqCancelOptExecOrAband", 1, "doTest_ReqCancelOptExecOrAband", "opt_exec_aband is null"},
    {41, "ReqQryOptExecAband", 2, "doTest_ReqQryOptExecAband", "pApi->ReqQryOptExecAband success!"},
    {42, "ReqQryAutoExecAband", 2, "doTest_ReqQryAutoExecAband", "pApi->ReqQryAutoExecAband success!"},
    {44, "ReqQryRuLeInfo", 2, "doTest_ReqQryRuleInfo", "pApi->doTest_ReqQryRuleInfo success!"},
    {45, "ReqQryVarietyStatus", 2, "doTest_ReqQryVarietyStatus",
     "\"GetQryVarietyStatus RequestID : \"tmp.RequestID:21"},
    {46, "ReqQryRuLeInterVarInfo", 2, "doTest_ReqQryRuleInterVarInfo", "pApi->doTest_ReqQryRuleInterVarInfo success!"},
    {47, "ReqQryRuLeIntraVarInfo", 2, "doTest_ReqQryRuleIntraVarInfo", "pApi->doTest_ReqQryRuleIntraVarInfo success!"},
    {48, "ReqQryClientRatioInfo", 2, "doTest_ReqQryClientRatioInfo", "pApi->doTest_ReqQryClientRatioInfo success!"},
    {49, "ReqQryRuLeVarietyMarginDetail", 2, "doTest_ReqQryRuleVarMarginDetail",
     "pApi->doTest_ReqQryRuleVarMarginDetail success!"},
};

// Takes each request through its states in turn: wrong session up, connected without login,
// disconnected, ready with success, ready with an API error, and a count of 0. The flags carry
// over between steps, so the order of the steps matters.
TEST_F(SpiTest, RequestTable) {
    for (const request_case& c : k_requests) {
        SCOPED_TRACE(c.tag);
        // Only the other session up: refused with nothing sent and no number used.
        api.calls.clear();
        // Puts the number back to 20 for each row, so the first request sent carries 21 whichever
        // rows ran before.
        spi->m_iRequestID = 20;
        // Raises just the session this request does not use. For a trade request, with session 1,
        // the call is up(false, true), so a check made against the wrong session would let the
        // request through.
        up(c.session == 2, c.session == 1);
        std::string text = run([&] { spi->run_menu_test(c.choice, 1); });
        EXPECT_NE(text.find(std::string(c.tag) + " not connect!\n"), std::string::npos) << text;
        EXPECT_TRUE(api.calls.empty());
        // Connected, not logged in.
        {
            fd_capture quiet(1);
            // Raises the connection of the needed session but keeps its login down, which must
            // lead to the second refusal message and not the first.
            spi->set_net_state(static_cast<std::uint16_t>(c.session), true);
            spi->set_login_state(static_cast<std::uint16_t>(c.session), false);
        }
        text = run([&] { spi->run_menu_test(c.choice, 1); });
        EXPECT_NE(text.find(std::string(c.tag) + " not login!\n"), std::string::npos) << text;
        {
            fd_capture quiet(1);
            spi->set_net_state(static_cast<std::uint16_t>(c.session), false);
        }
        text = run([&] { spi->run_menu_test(c.choice, 1); });
        // With both flags of the session down, the missing connection is what gets reported.
        EXPECT_NE(text.find(std::string(c.tag) + " not connect!\n"), std::string::npos) << text;
        EXPECT_TRUE(api.calls.empty());
        // Both up: two sends carry 21 and 22; the result line names the code.
        up();
        // Both sessions are now up. Return code 0 must show the row's own text, and 151 must
        // appear in the error line, so the code comes from the API and is not a fixed text.
        api.ret = 0;
        text = run([&] { spi->run_menu_test(c.choice, 1); });
        EXPECT_NE(text.find(c.expect), std::string::npos) << text;
        api.ret = 151;
        text = run([&] { spi->run_menu_test(c.choice, 1); });
        EXPECT_NE(text.find(" error 151!\n"), std::string::npos) << text;
        // Only the two runs in the ready state may have sent anything. The earlier refusals used
        // no request number, which is why the first one sent still carries 21.
        ASSERT_EQ(api.calls.size(), 2u);
        EXPECT_EQ(api.calls[0].op, c.op);
        std::int64_t rid0 = 0, rid1 = 0;
        // Copies the leading eight bytes, so the number can be read without knowing the record
        // type of each row. The requests named in the condition below are left out of the
        // comparison.
        std::memcpy(&rid0, api.calls[0].bytes.data(), sizeof rid0);
        std::memcpy(&rid1, api.calls[1].bytes.data(), sizeof rid1);
        if (std::strcmp(c.op, "ReqInsertOrder") != 0 && std::strcmp(c.op, "ReqCancelOrder") != 0 &&
            std::strcmp(c.op, "ReqQuoteInsert") != 0 && std::strcmp(c.op, "ReqCancelAllOrder") != 0 &&
            std::strcmp(c.op, "ReqQryQuoteNotice") != 0 && std::strcmp(c.op, "ReqQuoteCancel") != 0) {
            EXPECT_EQ(rid0, 21); // RequestID leads these records
            EXPECT_EQ(rid1, 22);
        }
        // A count of 0 sends nothing.
        text = run([&] { spi->run_menu_test(c.choice, 0); });
        // A count of 0 is no refusal: nothing is sent and the request prints nothing under its
        // tag, although both sessions are up.
        EXPECT_EQ(api.calls.size(), 2u);
        EXPECT_EQ(text.find(c.tag), std::string::npos) << text;
        // Clears the error code so that the first ready run of the next row does not start from
        // 151.
        api.ret = 0;
    }
}

TEST_F(SpiTest, OrderEntryNumbersAndCuts) {
    up();
    // Two orders in one run. The second is examined because its 22 proves that the number moves on
    // for each order and not once per run.
    run([&] { spi->run_menu_test(3, 2); });
    ASSERT_EQ(api.calls.size(), 2u);
    const auto& o = api.calls[1].as<CQ5FtdcInsertOrderField>();
    EXPECT_EQ(o.RequestID, 22);
    // RequestID and LocalOrderID of an order carry the same number.
    EXPECT_EQ(o.LocalOrderID, 22);
    EXPECT_STREQ(o.AccountID, "acc0");
    EXPECT_STREQ(o.InstrumentID, "ag2612");
    EXPECT_EQ(o.OrderProperty, '0');
    EXPECT_EQ(o.SeatID, 3);
    run([&] { spi->run_menu_test(24, 1); });
    const auto& c = api.calls.back().as<CQ5FtdcCombPosiField>();
    // The combination order goes on from the two orders before it, 21 and 22, so its LocalOrderID
    // is 23.
    EXPECT_EQ(c.LocalOrderID, 23);
    // The configured DCEXXXXXXX is cut to seven characters here, without being refused.
    EXPECT_STREQ(c.ExchangeID, "DCEXXXX");
    // Menu 22: twenty warm-up orders whatever the count.
    run([&] { spi->run_menu_test(22, 0); });
    EXPECT_EQ(api.warm, 20);
}

TEST_F(SpiTest, FaultySectionsSendNothingMissingOnesStillSend) {
    up();
    // A text longer than its field is refused, never written past.
    s.write_config(std::string(k_config).replace(std::string(k_config).find("\"SHFE\""), 6, "\"SHFE567890\""));
    // The file is rewritten after SetUp and the change takes effect, so a request reads its
    // section when it runs. The quoted SHFE stands only in qryExchangeInstrument, and its
    // replacement has ten characters.
    std::string text = run([&] { spi->run_menu_test(12, 1); });
    EXPECT_NE(text.find("doTest_ReqQryExchangeInstrument: the configured section is faulty, nothing sent\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(api.calls.empty());
    // A wrong type: nothing sent, no number used.
    s.write_config(
        std::string(k_config).replace(std::string(k_config).find("\"OrderAmount\":2"), 15, "\"OrderAmount\":\"x\""));
    text = run([&] { spi->run_menu_test(3, 1); });
    // The replaced piece, "OrderAmount":2, is 15 characters long. The search finds the one in
    // insertOrder, because the similar quote keys have Buy or Sell between the quotation mark and
    // the word.
    EXPECT_TRUE(api.calls.empty());
    // The number is still 20, so a section is checked before a request number is taken.
    EXPECT_EQ(spi->m_iRequestID, 20);
    s.write_config("{not json");
    run([&] { spi->run_menu_test(7, 1); });
    // A file that is not JSON counts as faulty, like a wrong type, and blocks the request.
    EXPECT_TRUE(api.calls.empty());
    // No file: sent with only its own numbers.
    s.remove_config();
    text = run([&] { spi->run_menu_test(3, 1); });
    EXPECT_NE(text.find("Can not open file\n"), std::string::npos);
    ASSERT_EQ(api.calls.size(), 1u);
    const auto& o = api.calls[0].as<CQ5FtdcInsertOrderField>();
    EXPECT_EQ(o.RequestID, 21);
    EXPECT_EQ(o.LocalOrderID, 21);
    EXPECT_STREQ(o.AccountID, "");
}

TEST_F(SpiTest, SubscriptionAndNoApi) {
    std::string text = run([&] { spi->exec_cmd_sub_pf(); });
    EXPECT_NE(text.find("exec_cmd_sub_pf sub_type<1> sub_pf_no<5>!\nexec_cmd_sub_pf success!\n"), std::string::npos);
    // The section stores both values as strings, "1" and "5"; they arrive at the API as numbers,
    // topic first.
    EXPECT_EQ(api.sub, std::make_pair(1, 5));
    // Cuts the object off from the API while the fake stays alive, so calls can still show that
    // nothing was sent. No session is up either, yet the message must be the one for a missing
    // API.
    spi->m_pApi = nullptr;
    text = run([&] {
        spi->doTest_Login();
        spi->run_menu_test(5, 1);
        spi->exec_cmd_sub_pf();
    });
    EXPECT_NE(text.find("doTest_Login can not do!\n"), std::string::npos);
    EXPECT_NE(text.find("doTest_ReqQryCustomer can not do!\n"), std::string::npos);
    EXPECT_NE(text.find("exec_cmd_sub_pf m_pApi null!\n"), std::string::npos);
    // No recorded request was made earlier in this test, as the subscription does not go into
    // calls, so the list must still be empty.
    EXPECT_TRUE(api.calls.empty());
}

// Each insert's notice arrives during the next insert, so the last one of a
// run comes after its last pass: the next run's first pass cancels it, and no
// notice is cancelled twice.
TEST_F(SpiTest, PerformanceCancelsTakeEachNoticeOnceLateOnesInTheNextRun) {
    up();
    contract_info_t c{};
    std::strcpy(c.contract_id, "a2501");
    c.high_price = 4101;
    c.low_price = 3900;
    c.exchange_id = 1;
    spi->m_vecContractInfo = {c};
    // A volume of 3 gives three orders per run, and an interval of 0 keeps the passes from
    // waiting.
    spi->m_iContractPerOrderVolume = 3;
    spi->m_iContractPerIntervalMs = 0;
    // Zero means that no insert is waiting for its notice. It can serve as the mark because the
    // numbers in this test start at 21.
    std::int64_t pending_order = 0, pending_quote = 0; // LocalOrderID not yet noticed
    // Plays the exchange one step late: an insert first delivers the notice of the insert before
    // it and then becomes the one waiting. Insert 21 delivers nothing, 22 delivers the notice for
    // 21, and so on. The notice arrives on the same thread, in the middle of the send.
    api.on_call = [&](const sent& s) {
        if (s.op == "ReqInsertOrder") {
            if (pending_order != 0) {
                CQ5FtdcRspPriOrderField n{};
                // The offset of 1000 keeps exchange numbers apart from local ones, so a cancel
                // that used the wrong number would show. Quotes use 2000 for the same reason.
                n.Q5OrderID = 1000 + pending_order;
                std::strcpy(n.InstrumentID, "a2501");
                spi->OnRtnOrder(&n);
            }
            pending_order = s.as<CQ5FtdcInsertOrderField>().LocalOrderID;
        } else if (s.op == "ReqQuoteInsert") {
            if (pending_quote != 0) {
                CQ5FtdcQuoteRtnField n{};
                n.Q5OrderID = 2000 + pending_quote;
                std::strcpy(n.InstrumentID, "a2501");
                spi->OnRtnQuoteInsert(&n);
            }
            pending_quote = s.as<CQ5FtdcQuoteInsertField>().LocalOrderID;
        }
    };
    run([&] {
        // The second run is what picks up the notice left over from the first: 23 is still waiting
        // when the first run ends and is delivered by insert 24.
        spi->doTest_PerformanceCancelOrder();
        spi->doTest_PerformanceCancelOrder();
    });
    std::vector<std::int64_t> cancelled, inserted;
    for (const sent& s : api.calls) {
        if (s.op == "ReqInsertOrder") {
            inserted.push_back(s.as<CQ5FtdcInsertOrderField>().LocalOrderID);
        } else if (s.op == "ReqCancelOrder") {
            const auto& r = s.as<CQ5FtdcCancelOrderField>();
            cancelled.push_back(r.Q5OrderID);
            // The cancel follows the insert that delivered its notice. The first one comes after
            // insert 22 and carries RequestID 23, and the next insert again has LocalOrderID 23,
            // as the list below shows.
            EXPECT_EQ(r.RequestID, inserted.back() + 1);
            EXPECT_STREQ(r.InstrumentID, "a2501");
        }
    }
    EXPECT_EQ(inserted, (std::vector<std::int64_t>{21, 22, 23, 24, 25, 26}));
    // Six inserts give five cancels, because the notice for 26 has not arrived when the second run
    // ends. A notice cancelled twice would repeat its number here.
    EXPECT_EQ(cancelled, (std::vector<std::int64_t>{1021, 1022, 1023, 1024, 1025}));

    // Quote cancels: two passes of three quotes per run, the same once-only rule.
    api.calls.clear();
    run([&] {
        spi->doTest_PerformanceQuoteCancelOrder();
        spi->doTest_PerformanceQuoteCancelOrder();
    });
    std::vector<std::int64_t> quotes;
    cancelled.clear();
    for (const sent& s : api.calls) {
        if (s.op == "ReqQuoteInsert") {
            quotes.push_back(s.as<CQ5FtdcQuoteInsertField>().LocalOrderID);
        } else if (s.op == "ReqQuoteCancel") {
            cancelled.push_back(s.as<CQ5FtdcCancelOrderField>().Q5OrderID);
        }
    }
    // Two runs of two passes with three quotes each make 12. The last quote gets no notice, which
    // leaves 11 to cancel. Both sizes are asserted because the loop below uses one index for the
    // two lists.
    ASSERT_EQ(quotes.size(), 12u);
    ASSERT_EQ(cancelled.size(), 11u);
    for (std::size_t n = 0; n < cancelled.size(); ++n) {
        // Cancels keep the order of the quotes, so entry n has to name quote n with the offset of
        // 2000.
        EXPECT_EQ(cancelled[n], 2000 + quotes[n]);
    }
}

// The quote prices are the whole parts of the midpoints, for any finite limits.
TEST_F(SpiTest, PerformanceQuotePricesAreWholeParts) {
    up();
    struct price_case {
        double high, low, bid, ask;
    };
    // The bid is the middle of the limits cut toward zero, and the ask is the middle of the high
    // limit and that cut bid, cut again. For -10.5 and -20.5 the middle is -15.5, so the bid is
    // -15; then (-10.5 - 15) / 2 = -12.75 gives -12. Starting from the uncut -15.5 would give -13.
    // The 1e30 case lies beyond the 64-bit integer range, so a cut made through an integer would
    // not work.
    const price_case cases[] = {
        {4101, 3900, 4000, 4050}, {50, 30, 40, 45}, {-10.5, -20.5, -15, -12}, {1e30, 1e30, 1e30, 1e30}};
    for (const price_case& p : cases) {
        contract_info_t c{};
        std::strcpy(c.contract_id, "a2501");
        c.high_price = p.high;
        c.low_price = p.low;
        c.exchange_id = 1;
        spi->m_vecContractInfo = {c};
        spi->m_iContractPerOrderVolume = 1;
        spi->m_iContractPerIntervalMs = 0;
        // Each price case starts with an empty list, so index 0 is the first quote of this run.
        api.calls.clear();
        run([&] { spi->doTest_PerformanceQuoteInsertOrder(); });
        // A volume of 1 gives one quote and two orders per pass, and two passes make six calls.
        ASSERT_EQ(api.calls.size(), 6u) << p.high; // per pass: the quote and its two orders
        const auto& q = api.calls[0].as<CQ5FtdcQuoteInsertField>();
        EXPECT_EQ(q.BuyInsertPrice, p.bid) << p.high;
        EXPECT_EQ(q.SellInsertPrice, p.ask) << p.high;
        // The quote comes first, then one order at its bid and one at its ask, so the two orders
        // repeat the quoted prices exactly.
        EXPECT_EQ(api.calls[1].as<CQ5FtdcInsertOrderField>().InsertPrice, p.bid);
        EXPECT_EQ(api.calls[2].as<CQ5FtdcInsertOrderField>().InsertPrice, p.ask);
    }
}

} // namespace
