#pragma once
// orderprobe's Spi: prints every callback of its instance, keeps the
// instance's connection and login state per session type (1 trade, 2 query),
// collects the order and quote notices, and runs the request tests the menus
// pick. Callbacks run on the Api's engine thread, tests on the main thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "etm_static.h"
#include "q5ftdcapi/trader_api.h"

namespace orderprobe {

using namespace q5ftdcapi;

// Nothing feeds the sets (they only print and reset), so a small table does.
using etm_static = q5_utils::etm_static_n<1024>;

struct contract_info_t {
    char contract_id[137];
    double high_price;
    double low_price;
    std::uint8_t exchange_id;
};

// The settings line's three values, as the contract reader found them.
struct contract_settings {
    bool have_per_order = false, have_max = false, have_interval = false;
    int per_order = 0, max_volume = 0, interval_ms = 0;
};

// Reads the contract lines of `text` (the whole file); one line per faulty
// line goes to the console. Never throws.
void parse_contract_text(const std::string& text, contract_settings& settings, std::vector<contract_info_t>& out);
// 0 plain future, 1 option, 2 TAS contract.
int get_contract_type(const std::string& instrument, unsigned char exchange);
// The value of one "key: value" item, blanks cut from both ends.
std::string trim(const std::string& item);

class CQ5FtdcTraderSpiTmp : public CQ5FtdcTraderSpi {
public:
    CQ5FtdcTraderSpiTmp(CQ5FtdcTraderApi* api, int instance);
    ~CQ5FtdcTraderSpiTmp() override;
    CQ5FtdcTraderSpiTmp(const CQ5FtdcTraderSpiTmp&) = delete;
    CQ5FtdcTraderSpiTmp& operator=(const CQ5FtdcTraderSpiTmp&) = delete;

    void set_net_state(std::uint16_t type, bool state);
    void set_login_state(std::uint16_t type, bool state);
    bool net_state(int type) const;
    bool login_state(int type) const;

    void OnFrontConnected(TQ5FtdcApiType type) override;
    void OnFrontDisconnected(TQ5FtdcApiType type) override;
    void OnRspUserLogin(CQ5FtdcRspUserLoginField* rsp, CQ5FtdcRspErrorField* err) override;
    void OnRspUserLogout(CQ5FtdcRspUserLogoutInfoField* rsp, CQ5FtdcRspErrorField* err) override;
    void OnRspInsertOrder(CQ5FtdcRspOperOrderField* rsp, CQ5FtdcRspErrorField* err) override;
    void OnRspCancelOrder(CQ5FtdcRspOperOrderField* rsp, CQ5FtdcRspErrorField* err) override;
    void OnRspOptExecAband(CQ5FtdcRspOptExecOrAbandField* rsp, CQ5FtdcRspErrorField* err) override;
    void OnRspCancelOptExecAband(CQ5FtdcRspCancelOptExecAbandField* rsp, CQ5FtdcRspErrorField* err) override;
    void OnRtnErrorMsg(CQ5FtdcRspErrorField* err) override;
    void OnRtnMatchedInfo(CQ5FtdcRspPriMatchInfoField* rtn) override;
    void OnRtnOrder(CQ5FtdcRspPriOrderField* rtn) override;
    void OnRtnCancelOrder(CQ5FtdcRspPriCancelOrderField* rtn) override;
    void OnRtnOptExecAband(CQ5FtdcRtnOptExecOrAbandField* rtn) override;
    void OnRtnCancelOptExecAband(CQ5FtdcRtnCancelOptExecAbandField* rtn) override;
    void OnRspQryOrderInfo(CQ5FtdcRspOrderField* rsp, CQ5FtdcRspErrorField* err, bool last) override;
    void OnRspQryMatchInfo(CQ5FtdcRspMatchField* rsp, CQ5FtdcRspErrorField* err, bool last) override;
    void OnRspQryPosition(CQ5FtdcRspPositionField* rsp, CQ5FtdcRspErrorField* err, bool last) override;
    void OnRspCustomerCapital(CQ5FtdcRspCapitalField* rsp, CQ5FtdcRspErrorField* err, bool last) override;
    void OnRspQryExchangeInstrument(CQ5FtdcRspExchangeInstrumentField* rsp, CQ5FtdcRspErrorField* err,
                                    bool last) override;
    void OnRspQrySpecifyInstrument(CQ5FtdcRspSpecificInstrumentField* rsp, CQ5FtdcRspErrorField* err,
                                   bool last) override;
    void OnRspQryServerTime(CQ5FtdcRspServerTimeField* rsp, CQ5FtdcRspErrorField* err, bool last) override;
    void OnRspQryPositionDetail(CQ5FtdcRspPositionDetailField* rsp, CQ5FtdcRspErrorField* err, bool last) override;
    void OnRtnExchangeStatus(CQ5FtdcExchangeStatusRtnField* rtn) override;
    void OnRspQuoteInsert(CQ5FtdcQuoteRspField* rsp, CQ5FtdcRspErrorField* err) override;
    void OnRtnQuoteInsert(CQ5FtdcQuoteRtnField* rtn) override;
    void OnRspQuoteCancel(CQ5FtdcQuoteRspField* rsp, CQ5FtdcRspErrorField* err) override;
    void OnRtnQuoteCancel(CQ5FtdcQuoteCanceledRtnField* rtn) override;
    void OnRtnQuoteMatchedInfo(CQ5FtdcQuoteMatchRtnField* rtn) override;
    void OnRspCancelAllOrder(CQ5FtdcCancelAllOrderRspField* rsp, CQ5FtdcRspErrorField* err) override;
    void OnRspForQuote(CQ5FtdcForQuoteRspField* rsp, CQ5FtdcRspErrorField* err) override;
    void OnRtnForQuote(CQ5FtdcForQuoteRtnField* rtn) override;
    void OnRspQryForQuote(CQ5FtdcQryForQuoteRtnField* rsp, CQ5FtdcRspErrorField* err, bool last) override;
    void OnRspQryQuoteOrderInfo(CQ5FtdcQuoteOrderRtnField* rsp, CQ5FtdcRspErrorField* err, bool last) override;
    void OnRspQryQuoteNotice(CQ5FtdcQryQuoteNoticeRtnField* rsp, CQ5FtdcRspErrorField* err, bool last) override;
    void OnRspArbitrageInstrument(CQ5FtdcAbiInstrumentRtnField* rsp, CQ5FtdcRspErrorField* err, bool last) override;
    void OnRtnForQuoteRsp(CQ5FtdcQuoteSubscribeRtnField* rtn) override;
    void OnRspResetPassword(CQ5FtdcRspResetPasswordField* rsp, CQ5FtdcRspErrorField* err) override;
    void OnRspQryArbitrageCombineDetail(CQ5FtdcArbitrageCombineDetailRtnField* rsp, CQ5FtdcRspErrorField* err,
                                        bool last) override;
    void OnRspTradingDay(CQ5FtdcTradingDayRtnField* rsp) override;
    void OnRspCombPosi(CQ5FtdcRspCombPosiField* rsp, CQ5FtdcRspErrorField* err) override;
    void OnRtnCombPosi(CQ5FtdcRtnCombPosiField* rtn) override;
    void OnRspQryCombPosition(CQ5FtdcRspCombPositionField* rsp, CQ5FtdcRspErrorField* err, bool last) override;
    void OnRspQryCombInstrument(CQ5FtdcRspCombInstrumentField* rsp, CQ5FtdcRspErrorField* err, bool last) override;
    void OnRspQryAutoExecAband(CQ5FtdcRspAutoExecAbandField* rsp, CQ5FtdcRspErrorField* err, bool last) override;
    void OnRspQryOptExecAband(CQ5FtdcRspOptExecAbandField* rsp, CQ5FtdcRspErrorField* err, bool last) override;
    void OnRspQryExchangeStatus(CQ5FtdcRspExchangeStatusField* rsp, CQ5FtdcRspErrorField* err, bool last) override;
    void OnRspQryMaxRiskInfo(CQ5FtdcRspMaxRiskInfoField* rsp, CQ5FtdcRspErrorField* err, bool last) override;
    void OnRspQryRuLeInfo(CQ5FtdcRspRuLeInfoField* rsp, CQ5FtdcRspErrorField* err, bool last) override;
    void OnRspQryRuLeInterVarInfo(CQ5FtdcRspRuLeInterVarInfoField* rsp, CQ5FtdcRspErrorField* err, bool last) override;
    void OnRspQryRuLeIntraVarInfo(CQ5FtdcRspRuLeIntraVarInfoField* rsp, CQ5FtdcRspErrorField* err, bool last) override;
    void OnRspQryClientRatioInfo(CQ5FtdcRspClientRatioInfoField* rsp, CQ5FtdcRspErrorField* err, bool last) override;
    void OnRspQryRuLeVarietyMarginDetail(CQ5FtdcRspRuLeVarietyMarginDetailField* rsp, CQ5FtdcRspErrorField* err,
                                         bool last) override;
    void OnRspQryVarietyStatus(CQ5FtdcRspVarietyStatusField* rsp, CQ5FtdcRspErrorField* err, bool last) override;

    int get_contract_info();

    // Request tests. doTest_ methods send once and return -1 after a refusal.
    int doTest_Login();
    int doTest_LogOut();
    int doTest_InsertOrder();
    int doTest_CancelOrder();
    int doTest_ReqQryCustomer();
    int doTest_ReqQryOrderInfo();
    int doTest_ReqQryCombPosition();
    int doTest_QuoteInsertOrder();
    int exec_cmd_sub_pf();
    // Runs the request test of normal-menu `choice` count times, with its
    // pauses and statistics; false when the choice has no test here.
    bool run_menu_test(int choice, int count);
    int Start_InsertOrder(int count, bool warm);

    // Performance tests: paced streams over the contract file's contracts.
    // Each returns -1 after a refusal or a failed contract load, else 0.
    int doTest_PerformanceInsertOrder();
    int doTest_PerformanceQuoteInsertOrder();
    int doTest_PerformanceCancelOrder();
    int doTest_PerformanceQuoteCancelOrder();
    // The result lines of the insert (false) or cancel (true) statistics.
    void performance_stats(bool cancel);

    CQ5FtdcTraderApi* m_pApi;
    int m_iInstance;
    int m_iContractPerOrderVolume = 500;
    int m_iMaxContractOrderVolume = 10000;
    int m_iOrderCount = 0;
    int m_iContractPerIntervalMs = 100;
    std::int32_t m_iRequestID;
    std::atomic<bool> m_bNetState[3];
    std::atomic<bool> m_bLoginState[3];
    std::vector<contract_info_t> m_vecContractInfo;

    // The notice lists, appended on the engine thread under m_rtn_lock.
    std::mutex m_rtn_lock;
    std::vector<CQ5FtdcRspPriOrderField> m_vecOrderRtn;
    std::vector<CQ5FtdcQuoteRtnField> m_vecQuoteRtn;
    // How far the cancel tests have cancelled each list (main thread only):
    // every notice is cancelled once, a late one by the next test.
    std::size_t m_iOrderRtnCancelled = 0;
    std::size_t m_iQuoteRtnCancelled = 0;

    etm_static m_EmlogIn_req{"m_EmlogIn_req"}, m_EmlogIn_rsp{"m_EmlogIn_rsp"}, m_EmlogOut_req{"m_EmlogOut_req"},
        m_EmlogOut_rsp{"m_EmlogOut_rsp"};
    etm_static m_EmInsert_req{"m_EmInsert_req"}, m_EmInsert_rsp{"m_EmInsert_rsp"}, m_EmInsert_rtn{"m_EmInsert_rtn"},
        m_EmCancel_req{"m_EmCancel_req"}, m_EmCancel_rsp{"m_EmCancel_rsp"}, m_EmCancel_rtn{"m_EmCancel_rtn"};
    etm_static m_EmQryCustomer_req{"m_EmQryCustomer_req"}, m_EmQryCustomer_rsp{"m_EmQryCustomer_rsp"},
        m_EmQryOrderInfo_req{"m_EmQryOrderInfo_req"}, m_EmQryOrderInfo_rsp{"m_EmQryOrderInfo_rsp"},
        m_EmQryPosition_req{"m_EmQryPosition_req"}, m_EmQryPosition_rsp{"m_EmQryPosition_rsp"},
        m_EmQryPositionDetail_req{"m_EmQryPositionDetail_req"}, m_EmQryPositionDetail_rsp{"m_EmQryPositionDetail_rsp"},
        m_EmQryArbiPositionDetail_req{"m_EmQryArbiPositionDetail_req"},
        m_EmQryArbiPositionDetail_rsp{"m_EmQryArbiPositionDetail_rsp"};
    etm_static m_EmQryExchangeInstrument_req{"m_EmQryExchangeInstrument_req"},
        m_EmQryExchangeInstrument_rsp{"m_EmQryExchangeInstrument_rsp"},
        m_EmQryArbitrageInstrument_req{"m_EmQryArbitrageInstrument_req"},
        m_EmQryArbitrageInstrument_rsp{"m_EmQryArbitrageInstrument_rsp"},
        m_EmQrySpecifyInstrument_req{"m_EmQrySpecifyInstrument_req"},
        m_EmQrySpecifyInstrument_rsp{"m_EmQrySpecifyInstrument_rsp"},
        m_EmQryExchangeStatus_req{"m_EmQryExchangeStatus_req"}, m_EmQryExchangeStatus_rsp{"m_EmQryExchangeStatus_rsp"},
        m_EmQryMatchInfo_req{"m_EmQryMatchInfo_req"}, m_EmQryMatchInfo_rsp{"m_EmQryMatchInfo_rsp"};
    etm_static m_EmQryCombInstrument_req{"m_EmQryCombInstrument_req"},
        m_EmQryCombInstrument_rsp{"m_EmQryCombInstrument_rsp"}, m_EmQryCombPosition_req{"m_EmQryCombPosition_req"},
        m_EmQryCombPosition_rsp{"m_EmQryCombPosition_rsp"}, m_EmQryMaxRiskInfo_req{"m_EmQryMaxRiskInfo_req"},
        m_EmQryMaxRiskInfo_rsp{"m_EmQryMaxRiskInfo_rsp"};

private:
    struct request_row;
    template <class Rec, class Fill, class Print, class Send>
    int request(const request_row& row, Fill fill, Print print, Send send);
    bool refused(const request_row& row);
    void print_error(const char* label, const CQ5FtdcRspErrorField& e, int form);
    void print_error_values(const char* label, const CQ5FtdcRspErrorField& e, int form);
    template <class Rec, class Lines>
    void order_answer(const char* label, int h, const char* err_intro, int form, const char* rec_intro,
                      const char* rec_empty, Rec* rsp, CQ5FtdcRspErrorField* err, Lines lines);
    template <class Rec, class Lines>
    void notice(const char* label, int h, const char* intro, const char* empty, Rec* rtn, Lines lines);
    template <class Rec, class Lines>
    void query_answer(const char* label, const char* intro, int form, Rec* rsp, CQ5FtdcRspErrorField* err, bool last,
                      std::initializer_list<etm_static*> sets, Lines lines, bool trailer = true, bool last_line = true);
    void stats(std::initializer_list<etm_static*> sets);
};

// The registries of the program (instance index to its Api and its Spi).
extern std::unordered_map<int, CQ5FtdcTraderApi*> s_pApiMap;
extern std::unordered_map<int, CQ5FtdcTraderSpiTmp*> s_pSpiMap;

} // namespace orderprobe
