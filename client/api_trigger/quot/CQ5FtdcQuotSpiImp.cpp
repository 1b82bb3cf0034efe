/*
 * Runs timed requests against a market data Api and prints the answers its engine thread delivers.
 * A test logs a header, passes the Api and connection checks in can_run, takes a fresh request
 * number and makes the call between the start and end of a request latency leg. The matching
 * callback ends the answer leg and then prints the record, so the two threads meet in the latency
 * sets and in two atomic flags. The Start_ functions repeat tests and print the summaries of the
 * legs. A test can send after a connection has been reported and until the Api is taken out of the
 * object.
 */
#include "CQ5FtdcQuotSpiImp.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Common_Test.h"
#include "ReadConfigFile.h"
#include "config_json.h"

using probe_common::txt;
using tickprobe::ReadConfigFile;

namespace {

// In microseconds, so 10000 is 10 ms. It frames a run of tests and does not depend on the
// configured pause.
constexpr useconds_t k_edge_pause_us = 10000;

// The configured pause between repeated tests; a negative setting pauses not at all.
void pause_between() {
    // The sign is checked before the cast because useconds_t is unsigned: a setting of -1 would
    // otherwise become a pause of over an hour.
    if (ReadConfigFile::s_iTimerval_us > 0) {
        ::usleep(static_cast<useconds_t>(ReadConfigFile::s_iTimerval_us));
    }
}

} // namespace

// Makes no call on the Api; it just keeps the pointer. The request counter is copied from the
// settings here, so they must be read before the object is created. Tests increment it before use:
// a start count of 100 gives 101 as the first request number.
CQ5FtdcQuotSpiImp::CQ5FtdcQuotSpiImp(KORVAMdApi* pTmp, int thread_id)
    : m_pApi(pTmp), m_iCount(ReadConfigFile::s_iStartCount), m_thread_id_(thread_id) {}

// Does not release the Api. Whoever deletes the object must first have taken the Api out with
// TakeApi, or have called ReleaseApi.
CQ5FtdcQuotSpiImp::~CQ5FtdcQuotSpiImp() = default;

// The member is cleared before the caller gets the pointer, so a later test stops at the null
// check in can_run and a second call returns null.
KORVAMdApi* CQ5FtdcQuotSpiImp::TakeApi() {
    KORVAMdApi* a = m_pApi;
    m_pApi = nullptr;
    return a;
}

// The label is the callback's name and starts each line, so interleaved output can still be
// assigned to its callback. The ids are cast to long to match %ld whatever their declared width,
// and the temporary from txt lives until the end of its statement, long enough for c_str().
void CQ5FtdcQuotSpiImp::print_error(const char* label, const KORVAErrorRtnField& e) {
    TestLogOut(m_thread_id_, "%s RequestID    %ld\n", label, static_cast<long>(e.requestID));
    TestLogOut(m_thread_id_, "%s SessionID    %ld\n", label, static_cast<long>(e.sessionID));
    TestLogOut(m_thread_id_, "%s AccountID    %s\n", label, txt(e.accountID).c_str());
    TestLogOut(m_thread_id_, "%s ErrorID      %d\n", label, e.nErrorID);
    TestLogOut(m_thread_id_, "%s Q5OrderID    %ld\n", label, static_cast<long>(e.tvkOrderID));
    TestLogOut(m_thread_id_, "%s LocalOrderID %ld\n", label, static_cast<long>(e.localOrderID));
    TestLogOut(m_thread_id_, "%s ErrorMsg     %s\n", label, txt(e.errorMsg).c_str());
    TestLogOut(m_thread_id_, "%s InstrumentID %s\n", label, txt(e.instrumentID).c_str());
}

// The header is printed in both cases. Callbacks join the result with a null check on their own
// record, so a callback with neither error nor record leaves just the header in the log, without a
// trailer.
bool CQ5FtdcQuotSpiImp::header_or_error(const char* label, const KORVAErrorRtnField* e) {
    TestLogOut(m_thread_id_, "----------------%s-----------------------------\n", label);
    if (e == nullptr) {
        return false;
    }
    TestLogOut(m_thread_id_, "%s error\n", label);
    print_error(label, *e);
    return true;
}

void CQ5FtdcQuotSpiImp::OnFrontConnected() {
    TestLogOut(m_thread_id_, "--------------------OnFrontConnected-------------------------\n");
    TestLogOut(m_thread_id_, "OnFrontConnected\n");
    // The release store pairs with the acquire load in can_run, which runs on the driver's thread.
    // Being connected does not imply being logged in: m_bLogin is left as it is.
    m_bConnect.store(true, std::memory_order_release);
    TestLogOut(m_thread_id_, "++++++++++++++++++++OnFrontConnected++++++++++++++++++++++++++\n");
}

void CQ5FtdcQuotSpiImp::OnFrontDisconnected(int nReason) {
    TestLogOut(m_thread_id_, "-----------------OnFrontDisconnected----------------------------\n");
    TestLogOut(m_thread_id_, "OnFrontDisconnected %d\n", nReason);
    // A lost connection also ends the login, so both flags fall together. From here can_run
    // refuses tests until OnFrontConnected comes again, and the login has to be repeated by a new
    // doTest_Login.
    m_bConnect.store(false, std::memory_order_release);
    m_bLogin.store(false, std::memory_order_release);
    TestLogOut(m_thread_id_, "+++++++++++++++++OnFrontDisconnected+++++++++++++++++++++++++++++\n");
}

void CQ5FtdcQuotSpiImp::OnRspUserLogin(KORVAUserLoginInfoRtnField* p, KORVAErrorRtnField* e) {
    // The answer leg ends before anything is printed, so the cost of logging stays out of the
    // measured time. It also ends when the answer is an error, so refused logins count in the
    // summary too.
    m_EmlogIn_rsp.end();
    if (header_or_error("OnRspUserLogin", e) || p == nullptr) {
        return;
    }
    TestLogOut(m_thread_id_, "OnRspUserLogin result\n");
    TestLogOut(m_thread_id_, "OnRspUserLogin RequestID         %ld\n", static_cast<long>(p->lRequestID));
    TestLogOut(m_thread_id_, "OnRspUserLogin AccountID         %s\n", txt(p->accountID).c_str());
    TestLogOut(m_thread_id_, "OnRspUserLogin LoginResult       %d\n", p->loginResult);
    TestLogOut(m_thread_id_, "OnRspUserLogin InitLocalOrderID  %ld\n", static_cast<long>(p->initLocalOrderID));
    TestLogOut(m_thread_id_, "OnRspUserLogin SessionID         %ld\n", static_cast<long>(p->sessionID));
    TestLogOut(m_thread_id_, "OnRspUserLogin ErrorID           %d\n", p->nErrorID);
    TestLogOut(m_thread_id_, "OnRspUserLogin ErrorMsg          %s\n", txt(p->errorMsg).c_str());
    TestLogOut(m_thread_id_, "OnRspUserLogin TradingDay        %s\n", txt(p->tradingDay).c_str());
    TestLogOut(m_thread_id_, "OnRspUserLogin DCEtime           %s\n", txt(p->DCEtime).c_str());
    TestLogOut(m_thread_id_, "OnRspUserLogin SHFETime          %s\n", txt(p->SHFETime).c_str());
    TestLogOut(m_thread_id_, "OnRspUserLogin CFFEXTime         %s\n", txt(p->CFFEXTime).c_str());
    TestLogOut(m_thread_id_, "OnRspUserLogin CZCETime          %s\n", txt(p->CZCETime).c_str());
    TestLogOut(m_thread_id_, "OnRspUserLogin INETime           %s\n", txt(p->INETime).c_str());
    // A loginResult of 0 is what marks the login as done. With another value, or with an error
    // record, the flag keeps its former state; it is read in doTest_Login for a notice and does
    // not hold back other tests.
    if (p->loginResult == 0) {
        TestLogOut(m_thread_id_, "OnRspUserLogin success\n");
        m_bLogin.store(true, std::memory_order_release);
    }
    TestLogOut(m_thread_id_, "++++++++++++++++OnRspUserLogin++++++++++++++++++++++++++++++\n");
}

// Same order as the login answer: close the leg, print the header, stop on an error or a missing
// record. In both of those cases m_bLogin is not touched.
void CQ5FtdcQuotSpiImp::OnRspUserLogout(KORVAUserLogoutInfoRtnField* p, KORVAErrorRtnField* e) {
    m_EmlogOut_rsp.end();
    if (header_or_error("OnRspUserLogout", e) || p == nullptr) {
        return;
    }
    TestLogOut(m_thread_id_, "OnRspUserLogout result\n");
    TestLogOut(m_thread_id_, "OnRspUserLogout RequestID         %ld\n", static_cast<long>(p->lRequestID));
    TestLogOut(m_thread_id_, "OnRspUserLogout AccountID         %s\n", txt(p->accountID).c_str());
    TestLogOut(m_thread_id_, "OnRspUserLogout LogoutResult      %d\n", p->logoutResult);
    TestLogOut(m_thread_id_, "OnRspUserLogout ErrorID           %d\n", p->nErrorID);
    TestLogOut(m_thread_id_, "OnRspUserLogout ErrorMsg          %s\n", txt(p->errorMsg).c_str());
    m_bLogin.store(false, std::memory_order_release);
    TestLogOut(m_thread_id_, "++++++++++++++++OnRspUserLogout++++++++++++++++++++++++++++++\n");
}

// Handles errors that arrive outside the answer callbacks. No latency leg is ended here, because
// the record is not matched to one of the tests. A null record prints the header and trailer
// alone, while a real one ends after its error block.
void CQ5FtdcQuotSpiImp::OnRspError(KORVAErrorRtnField* e) {
    TestLogOut(m_thread_id_, "----------------OnRtnErrorMsg---------------------------\n");
    TestLogOut(m_thread_id_, "OnRtnErrorMsg\n");
    if (e != nullptr) {
        TestLogOut(m_thread_id_, "OnRtnErrorMsg error\n");
        print_error("OnRtnErrorMsg", *e);
        return;
    }
    TestLogOut(m_thread_id_, "++++++++++++++++OnRtnErrorMsg++++++++++++++++++++++++++++++\n");
}

void CQ5FtdcQuotSpiImp::OnRspSubMarketData(KORVASpecificInstrumentField* p, KORVAErrorRtnField* e) {
    // Closes the leg that sub_instruments started just before its call. quot_data uses the same
    // leg, so OnRspSubQuotData ends it as well.
    m_EmSubMarketData_rsp.end();
    if (header_or_error("OnRspSubMarketData", e) || p == nullptr) {
        return;
    }
    TestLogOut(m_thread_id_, "OnRspSubMarketData lRequestID    %ld\n", static_cast<long>(p->lRequestID));
    TestLogOut(m_thread_id_, "OnRspSubMarketData accountID    %s\n", txt(p->accountID).c_str());
    TestLogOut(m_thread_id_, "OnRspSubMarketData InstrumentID  %s\n", txt(p->InstrumentID).c_str());
    TestLogOut(m_thread_id_, "OnRspSubMarketData exchangeID    %s\n", txt(p->exchangeID).c_str());
    TestLogOut(m_thread_id_, "OnRspSubMarketData instrumentType %ld\n", static_cast<long>(p->instrumentType));
    TestLogOut(m_thread_id_, "OnRspSubMarketData speculator     %d\n", p->speculator);
    TestLogOut(m_thread_id_, "++++++++++++++++OnRspSubMarketData++++++++++++++++++++++++++++++\n");
}

void CQ5FtdcQuotSpiImp::OnRspUnSubMarketData(KORVASpecificInstrumentField* p, KORVAErrorRtnField* e) {
    // The unsubscribe counterpart, with its own leg, so subscribe and unsubscribe times are not
    // mixed in the summaries.
    m_EmUnSubMarketData_rsp.end();
    if (header_or_error("OnRspUnSubMarketData", e) || p == nullptr) {
        return;
    }
    TestLogOut(m_thread_id_, "OnRspUnSubMarketData lRequestID    %ld\n", static_cast<long>(p->lRequestID));
    TestLogOut(m_thread_id_, "OnRspUnSubMarketData accountID    %s\n", txt(p->accountID).c_str());
    TestLogOut(m_thread_id_, "OnRspUnSubMarketData InstrumentID  %s\n", txt(p->InstrumentID).c_str());
    TestLogOut(m_thread_id_, "OnRspUnSubMarketData instrumentType %ld\n", static_cast<long>(p->instrumentType));
    TestLogOut(m_thread_id_, "OnRspUnSubMarketData speculator     %d\n", p->speculator);
    TestLogOut(m_thread_id_, "++++++++++++++++OnRspUnSubMarketData++++++++++++++++++++++++++++++\n");
}

namespace {

// Both records arrive by reference, so there is no null case as in the pointer callbacks. The
// error part is printed along with the answer even when it reports no error, which is why no
// separate error branch exists. Being a free function, it is given the instance id for the log.
void print_quot_rsp(int id, const char* label, const KORVAQuotRspField& r, const KORVAQuotErrField& e) {
    TestLogOut(id, "----------------%s-----------------------------\n", label);
    TestLogOut(id, "%s lRequestID    %ld\n", label, static_cast<long>(r.requestID));
    TestLogOut(id, "%s accountID    %s\n", label, r.accountID.c_str());
    TestLogOut(id, "%s exchangeID  %s\n", label, r.exchangeName.c_str());
    TestLogOut(id, "%s subType    %d\n", label, static_cast<int>(r.subType));
    TestLogOut(id, "%s sub data %s\n", label, e.subData.c_str());
    TestLogOut(id, "%s sub ret  %d\n", label, e.errorID);
    TestLogOut(id, "%s sub msg  %s\n", label, e.errorMsg.c_str());
    TestLogOut(id, "++++++++++++++++%s++++++++++++++++++++++++++++++\n", label);
}

} // namespace

void CQ5FtdcQuotSpiImp::OnRspSubQuotData(KORVAQuotRspField& r, KORVAQuotErrField& e) {
    // Ends the leg before printing, and it is the one shared with OnRspSubMarketData. Running both
    // kinds of subscription on one instance therefore feeds the same latency set.
    m_EmSubMarketData_rsp.end();
    print_quot_rsp(m_thread_id_, "OnRspSubQuotData", r, e);
}

void CQ5FtdcQuotSpiImp::OnRspUnSubQuotData(KORVAQuotRspField& r, KORVAQuotErrField& e) {
    m_EmUnSubMarketData_rsp.end();
    print_quot_rsp(m_thread_id_, "OnRspUnSubQuotData", r, e);
}

void CQ5FtdcQuotSpiImp::OnMarketData(KORVADepthMarketDataField* p) {
    // The leg was started by a subscribing test before its call, so it spans from the request to
    // the arrival of data. It ends before the long print below, which would otherwise be part of
    // the time.
    m_EmOnMarketData_rtn.end();
    TestLogOut(m_thread_id_, "----------------OnMarketData-----------------------------\n");
    if (p != nullptr) {
        const int id = m_thread_id_;
        const char* const l = "\"OnMarketData\"";
// The # operator turns the field name into text and the neighbouring literals join.
// KORVA_MD_LINE(lastPrice) thus prints p->lastPrice under the name "pMarketDataField->lastPrice".
// Name and value cannot drift apart, but renaming a field in the struct also changes the log. The
// macro relies on the locals id, l and p, so it is undefined right after use.
#define KORVA_MD_LINE(f) TestValuePrintf(id, l, "pMarketDataField->" #f, p->f)
        KORVA_MD_LINE(tradingDay);
        KORVA_MD_LINE(instrumentID);
        KORVA_MD_LINE(exchangeID);
        KORVA_MD_LINE(exchangeInstID);
        KORVA_MD_LINE(lastPrice);
        KORVA_MD_LINE(preSettlementPrice);
        KORVA_MD_LINE(preClosePrice);
        KORVA_MD_LINE(preOpenInterest);
        KORVA_MD_LINE(openPrice);
        KORVA_MD_LINE(highestPrice);
        KORVA_MD_LINE(lowestPrice);
        KORVA_MD_LINE(Volume);
        KORVA_MD_LINE(turnover);
        KORVA_MD_LINE(openInterest);
        KORVA_MD_LINE(closePrice);
        KORVA_MD_LINE(settlementPrice);
        KORVA_MD_LINE(upperLimitPrice);
        KORVA_MD_LINE(lowerLimitPrice);
        KORVA_MD_LINE(preDelta);
        KORVA_MD_LINE(currDelta);
        KORVA_MD_LINE(UpdateTime);
        KORVA_MD_LINE(UpdateMillisec);
        KORVA_MD_LINE(BidPrice1);
        KORVA_MD_LINE(BidVolume1);
        KORVA_MD_LINE(AskPrice1);
        KORVA_MD_LINE(AskVolume1);
        KORVA_MD_LINE(BidPrice2);
        KORVA_MD_LINE(BidVolume2);
        KORVA_MD_LINE(AskPrice2);
        KORVA_MD_LINE(AskVolume2);
        KORVA_MD_LINE(BidPrice3);
        KORVA_MD_LINE(BidVolume3);
        KORVA_MD_LINE(AskPrice3);
        KORVA_MD_LINE(AskVolume3);
        KORVA_MD_LINE(BidPrice4);
        KORVA_MD_LINE(BidVolume4);
        KORVA_MD_LINE(AskPrice4);
        KORVA_MD_LINE(AskVolume4);
        KORVA_MD_LINE(BidPrice5);
        KORVA_MD_LINE(BidVolume5);
        KORVA_MD_LINE(AskPrice5);
        KORVA_MD_LINE(AskVolume5);
        KORVA_MD_LINE(AveragePrice);
        KORVA_MD_LINE(TorvikTime);
#undef KORVA_MD_LINE
    }
    TestLogOut(m_thread_id_, "++++++++++++++++OnMarketData++++++++++++++++++++++++++++++\n");
}

void CQ5FtdcQuotSpiImp::OnRspTradingDay(KORVATradingDayRtnField* p) {
    m_EmTradingDay_rsp.end();
    TestLogOut(m_thread_id_, "----------------OnRspTradingDay---------------------------\n");
    // This callback has no error parameter, so a null record is the one sign of failure it can
    // show. Unlike the login callbacks, it prints the trailer in both cases.
    if (p != nullptr) {
        TestLogOut(m_thread_id_, "OnRspTradingDay lRequestID    %ld\n", static_cast<long>(p->lRequestID));
        TestLogOut(m_thread_id_, "OnRspTradingDay date    %s\n", txt(p->date).c_str());
    } else {
        TestLogOut(m_thread_id_, "OnRspTradingDay error! \n");
    }
    TestLogOut(m_thread_id_, "++++++++++++++++OnRspTradingDay++++++++++++++++++++++++++++++\n");
}

// The Api's code goes into the log and not into the result. A caller sees 0 for a request that was
// made, even a refused one, and -1 from the test itself when can_run stopped it.
int CQ5FtdcQuotSpiImp::end_test(const char* call, const char* test, int ret) {
    if (ret != 0) {
        TestLogOut(m_thread_id_, "pApi->%s error %d!\n", call, ret);
    } else {
        TestLogOut(m_thread_id_, "pApi->%s success!\n", call);
    }
    TestLogOut(m_thread_id_, "+++++++++++++++++++%s+++++++++++++++++++++++++++\n", test);
    return 0;
}

// The null check comes first because the connection flag can still be true after the Api was
// released. The acquire load sees what the callback thread stored before setting the flag. The
// answer is a snapshot: the connection may drop between this check and the call that follows, and
// then the Api's return code has to tell.
bool CQ5FtdcQuotSpiImp::can_run(const char* test) {
    if (m_pApi == nullptr) {
        TestLogOut(m_thread_id_, "%s can not do!\n", test);
        return false;
    }
    if (!m_bConnect.load(std::memory_order_acquire)) {
        TestLogOut(m_thread_id_, "%s not connect!\n", test);
        return false;
    }
    return true;
}

namespace {

// The instance's account, or empty (with one line) when the list has none for it.
std::string account_of(int index) {
    // With two accounts in the list, indexes 0 and 1 pass and 2 is reported. This can happen
    // during a run, because the settings are read again by login and logout and the list may have
    // become shorter than the number of instances.
    if (index < 0 || static_cast<std::size_t>(index) >= ReadConfigFile::s_iAccountVec.size()) {
        probe_common::report_fault("base", "Account", "there is no account for instance " + std::to_string(index));
        return {};
    }
    return ReadConfigFile::s_iAccountVec[static_cast<std::size_t>(index)];
}

// N is deduced from the destination array, so the limit follows the struct's field without a
// separate constant.
template <std::size_t N>
void copy_text(char (&dst)[N], const std::string& s, const char* what) {
    // The terminator needs a place too: a field of 16 takes at most 15 characters. A longer text
    // is not cut off; the destination keeps its former content, which is empty in the callers
    // because they zero the request first.
    if (s.size() + 1 > N) {
        probe_common::report_fault("base", what, "is longer than the request's field; not sent");
        return;
    }
    std::memcpy(dst, s.c_str(), s.size() + 1);
}

} // namespace

int CQ5FtdcQuotSpiImp::doTest_Login() {
    TestLogOut(m_thread_id_, "-----------------doTest_Login--------------------------\n");
    if (!can_run("doTest_Login")) {
        return -1;
    }
    // Being logged in already is just noted. The request is still sent, so repeated logins can be
    // measured.
    if (m_bLogin.load(std::memory_order_acquire)) {
        TestLogOut(m_thread_id_, "doTest_Login has login!\n");
    }
    KORVAUserLoginField tmp;
    // Zeroing gives the fields that are not set below a defined value. companyID is one of them:
    // it is printed further down and so must be a terminated string.
    std::memset(&tmp, 0, sizeof tmp);
    // Read before the account and password are used, so a login works with the settings as they
    // are now and not as they were when the instance started.
    ReadConfigFile::ReadDataFromFile();
    ++m_iCount;
    tmp.lRequestID = m_iCount;
    copy_text(tmp.accountID, account_of(m_thread_id_), "Account");
    copy_text(tmp.passwd, ReadConfigFile::s_pPassword, "Password");
    // Stands in for the password in the log, so the line keeps the same form as its neighbours
    // without showing the value.
    char hidden[] = "******";
    TestValuePrintf(m_thread_id_, "\"doTest_Login AccountID : \"", "tmp.accountID", tmp.accountID);
    TestValuePrintf(m_thread_id_, "\"doTest_Login RequestID :\"", "tmp.lRequestID", tmp.lRequestID);
    TestValuePrintf(m_thread_id_, "\"doTest_Login Password :\"", "tmp.passwd", hidden);
    TestValuePrintf(m_thread_id_, "\"doTest_Login CompanyID :\"", "tmp.companyID", tmp.companyID);
    // The lambda keeps the call itself inside timed, after both legs have started. Filling and
    // printing the request happen earlier and are not measured.
    const int ret = timed(m_EmlogIn_req, m_EmlogIn_rsp, [&] { return m_pApi->ReqUserLogin(&tmp); });
    // Clears the password from the local request as soon as the call has returned, before the
    // result is logged.
    std::memset(tmp.passwd, 0, sizeof tmp.passwd);
    if (ret != 0) {
        TestLogOut(m_thread_id_, "doTest_Login pApi->ReqUserLogin error %d!\n", ret);
    } else {
        TestLogOut(m_thread_id_, "doTest_Login pApi->ReqUserLogin success!\n");
    }
    TestLogOut(m_thread_id_, "++++++++++++++++++doTest_Login++++++++++++++++++++++++++++\n");
    return 0;
}

// Follows doTest_Login without the password, and does not ask for a login first: a logout is sent
// whenever the instance is connected. The login flag changes later, when the answer arrives in
// OnRspUserLogout.
int CQ5FtdcQuotSpiImp::doTest_LogOut() {
    TestLogOut(m_thread_id_, "----------------doTest_LogOut---------------------------\n");
    if (!can_run("doTest_LogOut")) {
        return -1;
    }
    ReadConfigFile::ReadDataFromFile();
    KORVAUserLogoutField tmp;
    std::memset(&tmp, 0, sizeof tmp);
    ++m_iCount;
    tmp.lRequestID = m_iCount;
    copy_text(tmp.accountID, account_of(m_thread_id_), "Account");
    TestValuePrintf(m_thread_id_, "\"doTest_LogOut AccountID : \"", "tmp.accountID", tmp.accountID);
    TestValuePrintf(m_thread_id_, "\"doTest_LogOut RequestID : \"", "tmp.lRequestID", tmp.lRequestID);
    const int ret = timed(m_EmlogOut_req, m_EmlogOut_rsp, [&] { return m_pApi->ReqUserLogout(&tmp); });
    if (ret != 0) {
        TestLogOut(m_thread_id_, "doTest_LogOut pApi->ReqUserLogout error %d!\n", ret);
    } else {
        TestLogOut(m_thread_id_, "doTest_LogOut pApi->ReqUserLogout success!\n");
    }
    TestLogOut(m_thread_id_, "+++++++++++++++++doTest_LogOut+++++++++++++++++++++++++++++\n");
    return 0;
}

// One body for both directions: the flag selects the texts, the buffer count, the settings reader,
// the latency legs and the Api call. These choices must stay in step, or an unsubscribe would be
// counted in the subscribe summary.
int CQ5FtdcQuotSpiImp::sub_instruments(bool subscribe) {
    const char* const test = subscribe ? "doTest_SubscribeMarketData" : "doTest_UnSubscribeMarketData";
    TestLogOut(m_thread_id_, "------------------%s-------------------------\n", test);
    if (!can_run(test)) {
        return -1;
    }
    TestLogOut(m_thread_id_, "do Test %s\n", test);
    const int buffers_n = subscribe ? ReadConfigFile::k_sub_buffers : ReadConfigFile::k_unsub_buffers;
    // The reader writes through plain char pointers, so each string is created at full size up
    // front to give it room. The pointers collected next stay valid because neither the vector nor
    // its strings are resized afterwards.
    std::vector<std::string> buffers(static_cast<std::size_t>(buffers_n),
                                     std::string(ReadConfigFile::k_instrument_buffer, '\0'));
    std::vector<char*> ptrs;
    for (auto& b : buffers) {
        ptrs.push_back(&b[0]);
    }
    int nCount = 0;
    if (subscribe) {
        ReadConfigFile::GetRspSubMarketDataParam(ptrs.data(), nCount);
    } else {
        ReadConfigFile::GetRspUnSubMarketDataParam(ptrs.data(), nCount);
    }
    // The reader keeps the count within the buffers.
    std::vector<std::string> names(ptrs.begin(), ptrs.begin() + nCount);
    std::vector<char*> list;
    // Each name was copied up to its first zero byte and is now padded with zeros to the full
    // buffer size, so the Api gets fixed-size, terminated, writable buffers. The pointer is taken
    // after the resize, which may move the text. If the reader fills 3 names, list has 3 pointers
    // however many buffers there were; with 0 names the call is still made, with a count of 0.
    for (auto& n : names) {
        n.resize(ReadConfigFile::k_instrument_buffer, '\0');
        list.push_back(&n[0]);
    }
    ++m_iCount;
    int nRequestID = m_iCount;
    // The label opens a quote that the text added at each use closes, giving for example
    // "doTest_SubscribeMarketData InstrumentID : " with quotes around the whole.
    const std::string label = std::string("\"") + test;
    for (int i = 0; i < nCount; ++i) {
        TestValuePrintf(m_thread_id_, (label + " InstrumentID : \"").c_str(), "tempValue[i]",
                        list[static_cast<std::size_t>(i)]);
    }
    TestValuePrintf(m_thread_id_, (label + " InstrumentID Count : \"").c_str(), "nCount", nCount);
    TestValuePrintf(m_thread_id_, (label + " RequestID : \"").c_str(), "nRequestID", nRequestID);
    int ret;
    if (subscribe) {
        // Started before the call because the first data can arrive on the engine thread before
        // the call returns.
        m_EmOnMarketData_rtn.start();
        ret = timed(m_EmSubMarketData_req, m_EmSubMarketData_rsp,
                    [&] { return m_pApi->SubscribeMarketData(list.data(), nCount, nRequestID); });
    } else {
        ret = timed(m_EmUnSubMarketData_req, m_EmUnSubMarketData_rsp,
                    [&] { return m_pApi->UnSubscribeMarketData(list.data(), nCount, nRequestID); });
    }
    return end_test(test, test, ret);
}

int CQ5FtdcQuotSpiImp::doTest_SubscribeMarketData() { return sub_instruments(true); }
int CQ5FtdcQuotSpiImp::doTest_UnSubscribeMarketData() { return sub_instruments(false); }

// Takes a subscription type, an exchange and a list of texts in place of the instrument buffers,
// but is measured in the same subscribe and unsubscribe legs as sub_instruments.
int CQ5FtdcQuotSpiImp::quot_data(bool subscribe) {
    const char* const test = subscribe ? "doTest_SubQuotData" : "doTest_UnSubQuotData";
    TestLogOut(m_thread_id_, "------------------%s-------------------------\n", test);
    if (!can_run(test)) {
        return -1;
    }
    TestLogOut(m_thread_id_, "do Test %s\n", test);
    unsigned char type = 0;
    std::string exchange;
    std::vector<std::string> vec;
    if (subscribe) {
        ReadConfigFile::GetSubQuotDataParam(type, exchange, vec);
    } else {
        ReadConfigFile::GetUnSubQuotDataParam(type, exchange, vec);
    }
    ++m_iCount;
    if (subscribe) {
        TestLogOut(m_thread_id_, "doTest_SubQuotData SubType: %d\n", type);
        TestLogOut(m_thread_id_, "doTest_SubQuotData ExchangeName: %s\n", exchange.c_str());
        for (const auto& v : vec) {
            TestLogOut(m_thread_id_, "doTest_SubQuotData vec: %s\n", v.c_str());
        }
    } else {
        TestLogOut(m_thread_id_, "doTest_UnSubQuotData UnSubType: %d\n", type);
        TestLogOut(m_thread_id_, "doTest_UnSubQuotData ExchangeName: %s\n", exchange.c_str());
        for (const auto& v : vec) {
            TestLogOut(m_thread_id_, "doTest_UnSubQuotData vec : %s\n", v.c_str());
        }
    }
    // The type stays a plain byte until here so that the log above can print the configured number
    // with %d; the Api wants its enum.
    const auto kind = static_cast<KORVAQuotSubType>(type);
    int ret;
    m_EmOnMarketData_rtn.start();
    if (subscribe) {
        ret = timed(m_EmSubMarketData_req, m_EmSubMarketData_rsp,
                    [&] { return m_pApi->SubQuotData(kind, exchange, vec, m_iCount); });
    } else {
        ret = timed(m_EmUnSubMarketData_req, m_EmUnSubMarketData_rsp,
                    [&] { return m_pApi->UnSubQuotData(kind, exchange, vec, m_iCount); });
    }
    return end_test(test, test, ret);
}

int CQ5FtdcQuotSpiImp::doTest_SubQuotData() { return quot_data(true); }
int CQ5FtdcQuotSpiImp::doTest_UnSubQuotData() { return quot_data(false); }

int CQ5FtdcQuotSpiImp::doTest_ReqTradingDay() {
    TestLogOut(m_thread_id_, "------------------doTest_ReqTradingDay-------------------------\n");
    if (!can_run("doTest_ReqTradingDay")) {
        return -1;
    }
    TestLogOut(m_thread_id_, "do Test doTest_ReqTradingDay\n");
    // Started before the setting is fetched and logged, so unlike in the other tests this leg
    // includes that work. That is why send_timed is used below: timed would start the leg a second
    // time.
    m_EmTradingDay_req.start();
    const int exchange_id = ReadConfigFile::GetReqTradeDay();
    TestLogOut(m_thread_id_, "pApi->ReqTradingDay excg_id is %d!\n", exchange_id);
    KORVATradingDayField f;
    std::memset(&f, 0, sizeof f);
    ++m_iCount;
    f.lRequestID = m_iCount;
    const int ret =
        send_timed(m_EmTradingDay_req, m_EmTradingDay_rsp, [&] { return m_pApi->ReqTradingDay(&f, exchange_id); });
    return end_test("ReqTradingDay", "doTest_ReqTradingDay", ret);
}

// The test is passed as a member pointer, so one loop serves all the single-test runs. Its result
// is ignored: without a connection each round logs its refusal and the loop goes on. The
// configured pause also follows the last round, so 3 rounds at 2000 us sleep at least 10 + 6 + 10
// = 26 ms. The closing pause gives late answers time to end their leg before the summaries. A
// count of 0 or less runs no test but still prints them.
int CQ5FtdcQuotSpiImp::run_and_sum(int count, int (CQ5FtdcQuotSpiImp::*test)(), q5_utils::etm_static& req,
                                   q5_utils::etm_static& rsp) {
    ::usleep(k_edge_pause_us);
    for (int i = 0; i < count; ++i) {
        (this->*test)();
        pause_between();
    }
    ::usleep(k_edge_pause_us);
    req.result();
    rsp.result();
    return 0;
}

void CQ5FtdcQuotSpiImp::login_summaries() {
    m_EmlogIn_req.result();
    m_EmlogIn_rsp.result();
    m_EmlogOut_req.result();
    m_EmlogOut_rsp.result();
}

// Login and logout frame the loop and run once, whatever the count: 2 gives one login, two rounds
// of subscribe, unsubscribe and trading day, and one logout. Nothing waits for the login answer
// beyond the 10 ms pause, and the tests check the connection and not the login.
int CQ5FtdcQuotSpiImp::StartTest(int count) {
    doTest_Login();
    ::usleep(k_edge_pause_us);
    for (int i = 0; i < count; ++i) {
        doTest_SubscribeMarketData();
        pause_between();
        doTest_UnSubscribeMarketData();
        pause_between();
        doTest_ReqTradingDay();
        pause_between();
    }
    doTest_LogOut();
    ::usleep(k_edge_pause_us);
    login_summaries();
    m_EmSubMarketData_req.result();
    m_EmSubMarketData_rsp.result();
    m_EmUnSubMarketData_req.result();
    m_EmUnSubMarketData_rsp.result();
    return 0;
}

// Here login and logout are inside the loop, so the login summaries cover as many requests as
// there are rounds. Each round that can send uses two request numbers: starting from 0, two rounds
// use 1 to 4.
int CQ5FtdcQuotSpiImp::Start_LoginOut(int count) {
    for (int i = 0; i < count; ++i) {
        doTest_Login();
        pause_between();
        doTest_LogOut();
        pause_between();
    }
    login_summaries();
    return 0;
}

int CQ5FtdcQuotSpiImp::Start_SubscribeMarketData(int count) {
    return run_and_sum(count, &CQ5FtdcQuotSpiImp::doTest_SubscribeMarketData, m_EmSubMarketData_req,
                       m_EmSubMarketData_rsp);
}

int CQ5FtdcQuotSpiImp::Start_UnSubscribeMarketData(int count) {
    return run_and_sum(count, &CQ5FtdcQuotSpiImp::doTest_UnSubscribeMarketData, m_EmUnSubMarketData_req,
                       m_EmUnSubMarketData_rsp);
}

int CQ5FtdcQuotSpiImp::Start_SubQuotData(int count) {
    // The legs passed must be those the test records into. quot_data writes to the subscribe pair,
    // so the summary is taken from there.
    return run_and_sum(count, &CQ5FtdcQuotSpiImp::doTest_SubQuotData, m_EmSubMarketData_req, m_EmSubMarketData_rsp);
}

int CQ5FtdcQuotSpiImp::Start_UnSubQuotData(int count) {
    return run_and_sum(count, &CQ5FtdcQuotSpiImp::doTest_UnSubQuotData, m_EmUnSubMarketData_req,
                       m_EmUnSubMarketData_rsp);
}

int CQ5FtdcQuotSpiImp::Start_ReqTradingDay(int count) {
    return run_and_sum(count, &CQ5FtdcQuotSpiImp::doTest_ReqTradingDay, m_EmTradingDay_req, m_EmTradingDay_rsp);
}

// Works without a connection; after a release it does nothing and logs nothing.
void CQ5FtdcQuotSpiImp::SetLogLevel(int log_level) {
    if (m_pApi != nullptr) {
        m_pApi->SetLogLevel(log_level, 3);
    }
}

int CQ5FtdcQuotSpiImp::SetBusyPolling() {
    if (m_pApi == nullptr) {
        TestLogOut(m_thread_id_, "SetBusyPolling can not do!\n");
        return -1;
    }
    if (!m_bConnect.load(std::memory_order_acquire)) {
        TestLogOut(m_thread_id_, "SetBusyPolling not connect!\n");
        return -1;
    }
    unsigned low = 0, high = 0;
    ReadConfigFile::GetSetBusyPollingParam(low, high);
    // A nonzero answer counts as success here, the reverse of the request calls, and is turned
    // into the usual 0 for success and -1 for failure.
    const int r = m_pApi->SetBusyPolling(low, high);
    if (r != 0) {
        TestLogOut(m_thread_id_, "SetBusyPolling  success!\n");
    } else {
        TestLogOut(m_thread_id_, "SetBusyPolling  falied!\n");
    }
    return r != 0 ? 0 : -1;
}

void CQ5FtdcQuotSpiImp::ReleaseApi() {
    TestLogOut(m_thread_id_, "------------------ReleaseApi-------------------------\n");
    // Taken out before the release, so the object no longer holds the pointer while the Api shuts
    // down. A second call finds null, logs it and returns.
    KORVAMdApi* a = TakeApi();
    if (a == nullptr) {
        TestLogOut(m_thread_id_, "ReleaseApi can not do!\n");
        return;
    }
    a->Release();
}
