#pragma once
// tickprobe's Spi: prints every callback of its instance, keeps the
// instance's connection and login state, closes the answer legs of the
// latency sets, and runs the tests the menus pick. The object holds eleven
// full latency tables (about 88 MB): create it on the heap.

#include <atomic>
#include <string>

#include "KORVAMdApi.h"
#include "etm_static.h"

namespace q5_utils {
using etm_static = etm_static_n<1000000>;
}

using KORVATORVIKMDAPI::KORVAMdApi;
using KORVATORVIKMDAPI::KORVAMdSpi;

class CQ5FtdcQuotSpiImp : public KORVAMdSpi {
public:
    CQ5FtdcQuotSpiImp(KORVAMdApi* pTmp, int thread_id);
    virtual ~CQ5FtdcQuotSpiImp();

    void OnFrontConnected() override;
    void OnFrontDisconnected(int nReason) override;
    void OnRspUserLogin(KORVAUserLoginInfoRtnField* pUserLoginInfoRtn, KORVAErrorRtnField* pErrorInfo) override;
    void OnRspUserLogout(KORVAUserLogoutInfoRtnField* pUserLogoutInfoRtn, KORVAErrorRtnField* pErrorInfo) override;
    void OnRspError(KORVAErrorRtnField* pErrorInfo) override;
    void OnRspSubMarketData(KORVASpecificInstrumentField* pSpecificInstrument, KORVAErrorRtnField* pErrorInfo) override;
    void OnRspUnSubMarketData(KORVASpecificInstrumentField* pSpecificInstrument,
                              KORVAErrorRtnField* pErrorInfo) override;
    void OnRspSubQuotData(KORVAQuotRspField& quotRspInfo, KORVAQuotErrField& errInfo) override;
    void OnRspUnSubQuotData(KORVAQuotRspField& quotRspInfo, KORVAQuotErrField& errInfo) override;
    void OnMarketData(KORVADepthMarketDataField* pMarketDataField) override;
    void OnRspTradingDay(KORVATradingDayRtnField* pTradingDayRtnData) override;

    int StartTest(int count);
    int Start_LoginOut(int count);
    int Start_SubscribeMarketData(int count);
    int Start_UnSubscribeMarketData(int count);
    int Start_SubQuotData(int count);
    int Start_UnSubQuotData(int count);
    int Start_ReqTradingDay(int count);

    int doTest_Login();
    int doTest_LogOut();

    void SetLogLevel(int log_level);
    int SetBusyPolling();
    void ReleaseApi();

    // The Api, handed over once and forgotten here: the caller releases it. The
    // driver uses it after a failed Init and at tear-down, so no Api is released twice.
    KORVAMdApi* TakeApi();
    bool HasApi() const { return m_pApi != nullptr; }

private:
    int doTest_SubscribeMarketData();
    int doTest_UnSubscribeMarketData();
    int doTest_SubQuotData();
    int doTest_UnSubQuotData();
    int doTest_ReqTradingDay();

    // Header, then the Api and connection checks every test makes; false when it cannot run.
    bool can_run(const char* test);
    void print_error(const char* label, const KORVAErrorRtnField& e);
    // The callback's header, then with an error record its error block; true when it printed one.
    bool header_or_error(const char* label, const KORVAErrorRtnField* e);
    int sub_instruments(bool subscribe);
    int quot_data(bool subscribe);
    // Pause 10 ms; count times the test and the configured pause; pause 10 ms; the two summaries.
    int run_and_sum(int count, int (CQ5FtdcQuotSpiImp::*test)(), q5_utils::etm_static& req, q5_utils::etm_static& rsp);
    void login_summaries();
    // The Api's answer and the test's trailer; the test's result, 0.
    int end_test(const char* call, const char* test, int ret);
    // The request leg around the call. The answer leg starts before the call:
    // the engine thread may answer before the call returns.
    template <class Call>
    int timed(q5_utils::etm_static& req, q5_utils::etm_static& rsp, Call call) {
        req.start();
        return send_timed(req, rsp, call);
    }
    // timed() for a request leg already started.
    template <class Call>
    int send_timed(q5_utils::etm_static& req, q5_utils::etm_static& rsp, Call call) {
        rsp.start();
        const int r = call();
        req.end();
        return r;
    }

    KORVAMdApi* m_pApi; // driver's thread only; null once released
    int m_iCount;
    int m_thread_id_;
    std::atomic<bool> m_bConnect{false};
    std::atomic<bool> m_bLogin{false};
    q5_utils::etm_static m_EmlogIn_req{"m_EmlogIn_req"};
    q5_utils::etm_static m_EmlogIn_rsp{"m_EmlogIn_rsp"};
    q5_utils::etm_static m_EmlogOut_req{"m_EmlogOut_req"};
    q5_utils::etm_static m_EmlogOut_rsp{"m_EmlogOut_rsp"};
    q5_utils::etm_static m_EmSubMarketData_req{"m_EmSubMarketData_req"};
    q5_utils::etm_static m_EmSubMarketData_rsp{"m_EmSubMarketData_rsp"};
    q5_utils::etm_static m_EmUnSubMarketData_req{"m_EmUnSubMarketData_req"};
    q5_utils::etm_static m_EmUnSubMarketData_rsp{"m_EmUnSubMarketData_rsp"};
    q5_utils::etm_static m_EmOnMarketData_rtn{"m_EmOnMarketData_rtn"};
    q5_utils::etm_static m_EmTradingDay_req{"m_EmTradingDay_req"};
    q5_utils::etm_static m_EmTradingDay_rsp{"m_EmTradingDay_rsp"};
};
