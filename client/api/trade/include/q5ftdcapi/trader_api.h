#ifndef Q5FTDCAPI_TRADER_API_H
#define Q5FTDCAPI_TRADER_API_H
// The trade library's public interface. Create the Api with CreateCQ5FtdcTraderApi, derive a Spi,
// hand it to Init, and end with Release (never delete the Api). Requests return 0 or a return code
// at once; every callback is made later on the library's engine thread, one at a time.
// Requests may be made from any thread, callbacks included. The Spi must outlive the Api: callbacks
// may come until Release has returned. What each return code means, and which calls give it:
// docs/return-codes.md in the source tree, installed as share/doc/libq5-korva-api-dev/return-codes.md
// below the prefix (/usr/share/doc/libq5-korva-api-dev/ from the package), behaviour.md beside it.
// Applications call both classes through their virtual tables: the declaration order is the ABI.

#include <cstdint>

#include "q5ftdcapi/trader_records.h"

// The Windows library (kestrel.dll) also exports the Spi with its default bodies; elsewhere they
// are inline in the application. Its exports come from its .def file alone, so the library's own
// build leaves the macros empty; applications import.
#if defined(_WIN32)
#if defined(Q5FTDCAPI_BUILD)
#define Q5FTDCAPI_EXPORT
#else
#define Q5FTDCAPI_EXPORT __declspec(dllimport)
#endif
#define Q5FTDCAPI_SPI_EXPORT Q5FTDCAPI_EXPORT
#define Q5FTDCAPI_DEFAULT_BODY
#else
#define Q5FTDCAPI_EXPORT __attribute__((visibility("default")))
#define Q5FTDCAPI_SPI_EXPORT
#define Q5FTDCAPI_DEFAULT_BODY \
    {}
#endif

namespace q5ftdcapi {

// Front of a connection or a session: 1 the trade front, 2 the query front.
typedef std::uint16_t TQ5FtdcApiType;

// Callbacks, all with empty default bodies: override what you need. Records are valid only
// during the call; a null error record means the answer carries no error.
class Q5FTDCAPI_SPI_EXPORT CQ5FtdcTraderSpi {
public:
#if defined(_WIN32)
    CQ5FtdcTraderSpi();
    CQ5FtdcTraderSpi(const CQ5FtdcTraderSpi&);
    CQ5FtdcTraderSpi& operator=(const CQ5FtdcTraderSpi&);
    virtual ~CQ5FtdcTraderSpi();
#else
    virtual ~CQ5FtdcTraderSpi() Q5FTDCAPI_DEFAULT_BODY;
#endif
    virtual void OnFrontConnected(TQ5FtdcApiType) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnFrontDisconnected(TQ5FtdcApiType) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspUserLogin(CQ5FtdcRspUserLoginField*, CQ5FtdcRspErrorField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspUserLogout(CQ5FtdcRspUserLogoutInfoField*, CQ5FtdcRspErrorField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspInsertOrder(CQ5FtdcRspOperOrderField*, CQ5FtdcRspErrorField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspCancelOrder(CQ5FtdcRspOperOrderField*, CQ5FtdcRspErrorField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspOptExecAband(CQ5FtdcRspOptExecOrAbandField*, CQ5FtdcRspErrorField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspCancelOptExecAband(CQ5FtdcRspCancelOptExecAbandField*,
                                         CQ5FtdcRspErrorField*) Q5FTDCAPI_DEFAULT_BODY;
    // Never called by this library.
    virtual void OnRtnErrorMsg(CQ5FtdcRspErrorField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRtnMatchedInfo(CQ5FtdcRspPriMatchInfoField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRtnOrder(CQ5FtdcRspPriOrderField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRtnCancelOrder(CQ5FtdcRspPriCancelOrderField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRtnOptExecAband(CQ5FtdcRtnOptExecOrAbandField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRtnCancelOptExecAband(CQ5FtdcRtnCancelOptExecAbandField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQryOrderInfo(CQ5FtdcRspOrderField*, CQ5FtdcRspErrorField*,
                                   bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQryOrderInfo_for_torvik(CQ5FtdcRspOrderField*, CQ5FtdcRspErrorField*,
                                              bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQryMatchInfo(CQ5FtdcRspMatchField*, CQ5FtdcRspErrorField*,
                                   bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQryPosition(CQ5FtdcRspPositionField*, CQ5FtdcRspErrorField*,
                                  bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspCustomerCapital(CQ5FtdcRspCapitalField*, CQ5FtdcRspErrorField*,
                                      bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQryExchangeInstrument(CQ5FtdcRspExchangeInstrumentField*, CQ5FtdcRspErrorField*,
                                            bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQrySpecifyInstrument(CQ5FtdcRspSpecificInstrumentField*, CQ5FtdcRspErrorField*,
                                           bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQryServerTime(CQ5FtdcRspServerTimeField*, CQ5FtdcRspErrorField*,
                                    bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQryPositionDetail(CQ5FtdcRspPositionDetailField*, CQ5FtdcRspErrorField*,
                                        bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRtnExchangeStatus(CQ5FtdcExchangeStatusRtnField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQuoteInsert(CQ5FtdcQuoteRspField*, CQ5FtdcRspErrorField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRtnQuoteInsert(CQ5FtdcQuoteRtnField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQuoteCancel(CQ5FtdcQuoteRspField*, CQ5FtdcRspErrorField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRtnQuoteCancel(CQ5FtdcQuoteCanceledRtnField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRtnQuoteMatchedInfo(CQ5FtdcQuoteMatchRtnField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspCancelAllOrder(CQ5FtdcCancelAllOrderRspField*, CQ5FtdcRspErrorField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspForQuote(CQ5FtdcForQuoteRspField*, CQ5FtdcRspErrorField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRtnForQuote(CQ5FtdcForQuoteRtnField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQryForQuote(CQ5FtdcQryForQuoteRtnField*, CQ5FtdcRspErrorField*,
                                  bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQryQuoteOrderInfo(CQ5FtdcQuoteOrderRtnField*, CQ5FtdcRspErrorField*,
                                        bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQryQuoteNotice(CQ5FtdcQryQuoteNoticeRtnField*, CQ5FtdcRspErrorField*,
                                     bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspArbitrageInstrument(CQ5FtdcAbiInstrumentRtnField*, CQ5FtdcRspErrorField*,
                                          bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRtnForQuoteRsp(CQ5FtdcQuoteSubscribeRtnField*) Q5FTDCAPI_DEFAULT_BODY;
    // Never called by this library.
    virtual void OnNtyExchangeConnectionStatus(CQ5FtdcExchangeConnectionStatusRtnField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspResetPassword(CQ5FtdcRspResetPasswordField*, CQ5FtdcRspErrorField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQryArbitrageCombineDetail(CQ5FtdcArbitrageCombineDetailRtnField*, CQ5FtdcRspErrorField*,
                                                bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspTradingDay(CQ5FtdcTradingDayRtnField*) Q5FTDCAPI_DEFAULT_BODY;
    // Never called by this library.
    virtual void OnRspOptOffset(CQ5FtdcRspOptOffsetField*, CQ5FtdcRspErrorField*) Q5FTDCAPI_DEFAULT_BODY;
    // Never called by this library.
    virtual void OnRtnOptOffset(CQ5FtdcRtnOptOffsetField*) Q5FTDCAPI_DEFAULT_BODY;
    // Never called by this library.
    virtual void OnRspCancelOptOffset(CQ5FtdcRspOptOffsetField*, CQ5FtdcRspErrorField*) Q5FTDCAPI_DEFAULT_BODY;
    // Never called by this library.
    virtual void OnRtnCancelOptOffset(CQ5FtdcRtnOptOffsetField*) Q5FTDCAPI_DEFAULT_BODY;
    // Never called by this library.
    virtual void OnRspQryOptOffset(CQ5FtdcRspOptOffsetField*, CQ5FtdcRspErrorField*,
                                   bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    // Never called by this library.
    virtual void OnRspPerformOffset(CQ5FtdcRspPerformOffsetField*, CQ5FtdcRspErrorField*) Q5FTDCAPI_DEFAULT_BODY;
    // Never called by this library.
    virtual void OnRtnPerformOffset(CQ5FtdcRtnPerformOffsetField*) Q5FTDCAPI_DEFAULT_BODY;
    // Never called by this library.
    virtual void OnRspCancelPerformOffset(CQ5FtdcRspPerformOffsetField*, CQ5FtdcRspErrorField*) Q5FTDCAPI_DEFAULT_BODY;
    // Never called by this library.
    virtual void OnRtnCancelPerformOffset(CQ5FtdcRtnPerformOffsetField*) Q5FTDCAPI_DEFAULT_BODY;
    // Never called by this library. Two arguments, unlike the other query answers.
    virtual void OnRspQryPerformOffset(CQ5FtdcRspPerformOffsetField*, CQ5FtdcRspErrorField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspCombPosi(CQ5FtdcRspCombPosiField*, CQ5FtdcRspErrorField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRtnCombPosi(CQ5FtdcRtnCombPosiField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQryCombPosition(CQ5FtdcRspCombPositionField*, CQ5FtdcRspErrorField*,
                                      bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQryCombInstrument(CQ5FtdcRspCombInstrumentField*, CQ5FtdcRspErrorField*,
                                        bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    // Never called by this library.
    virtual void OnRspAutoExecAband(CQ5FtdcRspAutoExecAbandField*, CQ5FtdcRspErrorField*) Q5FTDCAPI_DEFAULT_BODY;
    // Never called by this library.
    virtual void OnRtnAutoExecAband(CQ5FtdcRtnAutoExecAbandField*) Q5FTDCAPI_DEFAULT_BODY;
    // Never called by this library.
    virtual void OnRspCancelAutoExecAband(CQ5FtdcRspAutoExecAbandField*, CQ5FtdcRspErrorField*) Q5FTDCAPI_DEFAULT_BODY;
    // Never called by this library.
    virtual void OnRtnCancelAutoExecAband(CQ5FtdcRtnAutoExecAbandField*) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQryAutoExecAband(CQ5FtdcRspAutoExecAbandField*, CQ5FtdcRspErrorField*,
                                       bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQryOptExecAband(CQ5FtdcRspOptExecAbandField*, CQ5FtdcRspErrorField*,
                                      bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQryExchangeStatus(CQ5FtdcRspExchangeStatusField*, CQ5FtdcRspErrorField*,
                                        bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQryMaxRiskInfo(CQ5FtdcRspMaxRiskInfoField*, CQ5FtdcRspErrorField*,
                                     bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQryRuLeInfo(CQ5FtdcRspRuLeInfoField*, CQ5FtdcRspErrorField*,
                                  bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQryRuLeInterVarInfo(CQ5FtdcRspRuLeInterVarInfoField*, CQ5FtdcRspErrorField*,
                                          bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQryRuLeIntraVarInfo(CQ5FtdcRspRuLeIntraVarInfoField*, CQ5FtdcRspErrorField*,
                                          bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQryClientRatioInfo(CQ5FtdcRspClientRatioInfoField*, CQ5FtdcRspErrorField*,
                                         bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQryRuLeVarietyMarginDetail(CQ5FtdcRspRuLeVarietyMarginDetailField*, CQ5FtdcRspErrorField*,
                                                 bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
    virtual void OnRspQryVarietyStatus(CQ5FtdcRspVarietyStatusField*, CQ5FtdcRspErrorField*,
                                       bool /*bIsLast*/) Q5FTDCAPI_DEFAULT_BODY;
};

class Q5FTDCAPI_EXPORT CQ5FtdcTraderApi {
public:
    // A new, independent Api; connects nothing and starts no thread. Throws std::bad_alloc only.
    static CQ5FtdcTraderApi* CreateCQ5FtdcTraderApi();

    CQ5FtdcTraderApi();
#if defined(_WIN32)
    CQ5FtdcTraderApi(const CQ5FtdcTraderApi&);
    CQ5FtdcTraderApi& operator=(const CQ5FtdcTraderApi&);
#endif
    virtual ~CQ5FtdcTraderApi();

    // The key the terminal collector encrypts with at later trade-front logins of
    // CQ5FtdcReqUserLoginField (set at any time; its low 8 bits are kept): 0 the formal RSA key, 1 or
    // 2 the test key; any other index fails such a login with 150.
    virtual void SetRsaPubKey(unsigned int key_index) = 0;
    // Closes both fronts, joins the engine thread and deletes the Api; after it returns no callback
    // runs and the Spi may go. Inside a callback it is refused and does nothing, for it would join
    // the thread it runs on; it returns nothing, so the caller cannot tell (an ERR line is logged):
    // call it from an application thread.
    virtual void Release() = 0;
    // Starts the engine thread, which connects to both fronts and reconnects by itself; Init waits
    // for no connection, and OnFrontConnected may come before it returns. Addresses: tcp://<IPv4>:<port> (the address
    // at most 15 characters) or tcp6://[<IPv6>]:<port>, numeric, never resolved; a port is 1 to
    // 65535. output_core pins the engine thread to that core and input_core the calling thread, each
    // when 0 to 1023; any other value, -1 by custom, leaves the thread unpinned. Init may be tried
    // again after a failure; after a success it returns 108.
    virtual int Init(const char* pszTradeFrontAddr, const char* pszQueryFrontAddr, CQ5FtdcTraderSpi* spi_ptr,
                     int output_core, int input_core) = 0;
    // The log's levels, for every Api of this library in the process: a line is written when its
    // level is at least log_level, and flushed at once when at least flush_level (1 DEBUG, 2 INFO,
    // 3 WARN, 4 ERR, 5 FATAL). Only after Init, which sets log_level to 3; before it, nothing.
    virtual void SetLogLevel(int log_level, int flush_level) = 0;
    // Busy polling of this Api's engine thread. Each of its connections and request queues counts
    // its events (socket reads, queued requests) per second; above high in a second, or on a running
    // average (weight 50%), the thread polls without sleeping until the count has stayed below low
    // for ten seconds, and ten seconds more. Defaults: low 5000, high 10000; low 0 never ends a spin,
    // high 4294967295 never starts one. After Init, from any thread, a callback too. Returns 1 when
    // taken; 0 when refused (high below low: nothing changes) and before Init (nothing is kept).
    virtual int SetBusyPolling(unsigned int low, unsigned int high) = 0;
    // Returns 0 at once and waits for nothing.
    virtual int Join() = 0;
    // How the private flow (order, match and quote notices) resumes at the next query login: 0 from
    // the login on, no replay; 1 replay from the start of the trading day; 2 from the number last
    // recorded in private_flow_<account>.dat; 3 from start_no. Call after Init and before the query
    // login (inside its OnRspUserLogin counts too); before Init, or with another mode, nothing is
    // recorded (an ERR line is logged). Without a call the flow comes as with 0.
    virtual void SubscribePrivateTopic(int resume_mode, unsigned int start_no) = 0;
    // Accepted and ignored, at any time: match notices and answers are the same whatever the value.
    virtual void SetMatchInfoAdvanced(bool advanced) = 0;
    // The login of a relay, which logs in for another terminal: the login below, except that on the
    // trade front the terminal information sent is the record's "RelayIP@RelayPort@RelayLoginTime@
    // RelayExtInfo" (RelayPort 0 gives an empty item), its first 512 bytes, unchecked, instead of
    // this host's collected one; so 150 to 152 never come. On the query front it is the login below.
    virtual int ReqUserLogin(CQ5FtdcReqRelayLoginField* field) = 0;
    virtual int ReqUserLogin(CQ5FtdcReqUserLoginField* field) = 0;
    virtual int ReqUserLogout(CQ5FtdcReqUserLogoutField* field) = 0;
    virtual int ReqResetPassword(CQ5FtdcReqResetPasswordField* field) = 0;
    virtual int ReqInsertOrder(CQ5FtdcInsertOrderField* field) = 0;
    virtual int ReqCancelOrder(CQ5FtdcCancelOrderField* field) = 0;
    virtual int ReqQryPosition(CQ5FtdcQryPositionField* field) = 0;
    virtual int ReqQryPositionDetail(CQ5FtdcQryPositionDetailField* field) = 0;
    virtual int ReqQryCustomerCapital(CQ5FtdcQryCapitalField* field) = 0;
    virtual int ReqQryExchangeInstrument(CQ5FtdcQryExchangeInstrumentField* field) = 0;
    virtual int ReqQryOrderInfo(CQ5FtdcQryOrderField* field) = 0;
    virtual int ReqQryMatchInfo(CQ5FtdcQryMatchField* field) = 0;
    virtual int ReqQrySpecifyInstrument(CQ5FtdcQrySpecificInstrumentField* field) = 0;
    virtual int ReqQryExchangeStatus(CQ5FtdcQryExchangeStatusField* field) = 0;
    virtual int ReqQryArbitrageInstrument(CQ5FtdcAbiInstrumentField* field) = 0;
    virtual int ReqQuoteInsert(CQ5FtdcQuoteInsertField* field) = 0;
    virtual int ReqQuoteCancel(CQ5FtdcCancelOrderField* field) = 0;
    virtual int ReqCancelAllOrder(CQ5FtdcCancelAllOrderField* field) = 0;
    virtual int ReqForQuote(CQ5FtdcForQuoteField* field) = 0;
    virtual int ReqQryForQuote(CQ5FtdcQryForQuoteField* field) = 0;
    virtual int ReqQryQuoteOrderInfo(CQ5FtdcQuoteOrderField* field) = 0;
    virtual int ReqQryQuoteNotice(CQ5FtdcQryQuoteNoticeField* field) = 0;
    virtual int ReqQryArbitrageCombineDetail(CQ5FtdcArbitrageCombineDetailField* field) = 0;
    virtual int ReqTradingDay(CQ5FtdcTradingDayField* field) = 0;
    virtual int ReqOptOffset(CQ5FtdcOptOffsetField* field) = 0;
    virtual int ReqCancelOptOffset(CQ5FtdcOptOffsetField* field) = 0;
    virtual int ReqQryOptOffset(CQ5FtdcQryOptOffsetField* field) = 0;
    virtual int ReqPerformOffset(CQ5FtdcPerformOffsetField* field) = 0;
    virtual int ReqCancelPerformOffset(CQ5FtdcPerformOffsetField* field) = 0;
    virtual int ReqQryPerformOffset(CQ5FtdcQryPerformOffsetField* field) = 0;
    virtual int ReqCombPosi(CQ5FtdcCombPosiField* field) = 0;
    virtual int ReqQryCombPosition(CQ5FtdcQryCombPositionField* field) = 0;
    virtual int ReqQryCombInstrument(CQ5FtdcQryCombInstrumentField* field) = 0;
    virtual int ReqOptExecOrAband(CQ5FtdcOptExecOrAbandField* field) = 0;
    virtual int ReqCancelOptExecOrAband(CQ5FtdcCancelOptExecAbandField* field) = 0;
    virtual int ReqQryMaxRiskInfo(CQ5FtdcQryMaxRiskInfoField* field) = 0;
    virtual int ReqQryServerTime(CQ5FtdcQryServerTimeField* field) = 0;
    virtual int ReqQryRuLeInfo(CQ5FtdcQryRuLeInfoField* field) = 0;
    virtual int ReqQryRuLeInterVarInfo(CQ5FtdcQryRuLeInterVarInfoField* field) = 0;
    virtual int ReqQryRuLeIntraVarInfo(CQ5FtdcQryRuLeIntraVarInfoField* field) = 0;
    virtual int ReqQryClientRatioInfo(CQ5FtdcQryClientRatioInfoField* field) = 0;
    virtual int ReqQryRuLeVarietyMarginDetail(CQ5FtdcQryRuLeVarietyMarginDetailField* field) = 0;
    virtual int ReqQryAutoExecAband(CQ5FtdcQryAutoExecAbandField* field) = 0;
    virtual int ReqQryOptExecAband(CQ5FtdcQryOptExecAbandField* field) = 0;
    virtual const char* GetVersion() = 0;
    virtual int ReqWarmInsertOrder() = 0;
    virtual int ReqQryOrderInfo_for_torvik(CQ5FtdcQryOrderField* field) = 0;
    virtual int ReqQryVarietyStatus(CQ5FtdcQryVarietyStatusField* field) = 0;
    // Registers the UDP order address, udp://<IPv4>:<port> (numeric), for order requests once the
    // trade login offers UDP; call before Init, which reads it (61 for a wrong form or port). Null
    // clears it.
    virtual void RegUdpAddr(const char* /*udp_addr*/) Q5FTDCAPI_DEFAULT_BODY;
};

} // namespace q5ftdcapi

#endif
