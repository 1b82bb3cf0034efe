#ifndef KORVA_MD_API_H
#define KORVA_MD_API_H
// The quote library's public interface. Create the Api with CreateKORVAMdApi, derive a Spi,
// hand it to Init, and end with Release (never delete the Api). Requests return 0 or a return
// code at once; every callback is made later on the library's engine thread, one at a time.
// Requests may be made from any thread, callbacks included. The Spi must outlive the Api: callbacks
// may come until Release has returned. What each return code means, and which calls give it:
// docs/return-codes.md in the source tree, installed as share/doc/libq5-quot-korva-api-dev/return-codes.md
// below the prefix (/usr/share/doc/libq5-quot-korva-api-dev/ from the package), behaviour.md beside it.
// Applications call both classes through their virtual tables: the declaration order is the ABI.

#include <cstdint>
#include <string>
#include <vector>

#include "KORVAApiStruct.h"

// The Windows library (merlin.dll) also exports the Spi with its default bodies; elsewhere they
// are inline in the application. Its exports come from its .def file alone, so the library's own
// build leaves the macros empty; applications import.
#if defined(_WIN32)
#if defined(KORVA_MDAPI_BUILD)
#define MDAPI_API
#else
#define MDAPI_API __declspec(dllimport)
#endif
#define MDSPI_API MDAPI_API
#define KORVA_MDSPI_BODY
#else
#define MDAPI_API __attribute__((visibility("default")))
#define MDSPI_API
#define KORVA_MDSPI_BODY \
    {}
#endif

namespace KORVATORVIKMDAPI {

// Callbacks, all with empty default bodies: override what you need. Records are valid only
// during the call; a null error record means the answer carries no error. There is no virtual
// destructor: the library never deletes a Spi, and neither may anyone through this type.
class MDSPI_API KORVAMdSpi {
public:
#if defined(_WIN32)
    KORVAMdSpi();
    KORVAMdSpi(KORVAMdSpi&&);
    KORVAMdSpi(const KORVAMdSpi&);
    KORVAMdSpi& operator=(KORVAMdSpi&&);
    KORVAMdSpi& operator=(const KORVAMdSpi&);
#else
    KORVAMdSpi() {}
#endif

    virtual void OnFrontConnected() KORVA_MDSPI_BODY;
    virtual void OnFrontDisconnected(int /*nReason*/) KORVA_MDSPI_BODY;
    virtual void OnRspUserLogin(KORVAUserLoginInfoRtnField* /*pRspUserLogin*/,
                                KORVAErrorRtnField* /*pRspInfo*/) KORVA_MDSPI_BODY;
    virtual void OnRspUserLogout(KORVAUserLogoutInfoRtnField* /*pRspUsrLogout*/,
                                 KORVAErrorRtnField* /*pRspInfo*/) KORVA_MDSPI_BODY;
    // Every refused answer, before or beside its own callback.
    virtual void OnRspError(KORVAErrorRtnField* /*pRspInfo*/) KORVA_MDSPI_BODY;
    virtual void OnRspSubMarketData(KORVASpecificInstrumentField* /*pSpecificInstrument*/,
                                    KORVAErrorRtnField* /*pRspInfo*/) KORVA_MDSPI_BODY;
    virtual void OnRspUnSubMarketData(KORVASpecificInstrumentField* /*pSpecificInstrument*/,
                                      KORVAErrorRtnField* /*pRspInfo*/) KORVA_MDSPI_BODY;
    virtual void OnRspSubQuotData(KORVAQuotRspField& /*quotRspInfo*/, KORVAQuotErrField& /*errInfo*/) KORVA_MDSPI_BODY;
    virtual void OnRspUnSubQuotData(KORVAQuotRspField& /*quotRspInfo*/,
                                    KORVAQuotErrField& /*errInfo*/) KORVA_MDSPI_BODY;
    virtual void OnMarketData(KORVADepthMarketDataField* /*pMarketDataField*/) KORVA_MDSPI_BODY;
    virtual void OnMarketSnapShotData(KORVADepthMarketDataField* /*pMarketDataField*/,
                                      bool /*bIsLast*/) KORVA_MDSPI_BODY;
    virtual void OnRspMarketSnapShotData(KORVASpecificInstrumentField* /*pSpecificInstrument*/,
                                         KORVAErrorRtnField* /*pRspInfo*/) KORVA_MDSPI_BODY;
    virtual void OnRspTradingDay(KORVATradingDayRtnField* /*pTradingDayRtnData*/) KORVA_MDSPI_BODY;
};

class MDAPI_API KORVAMdApi {
public:
    // A new, independent Api; connects nothing and starts no thread.
    static KORVAMdApi* CreateKORVAMdApi();

    KORVAMdApi();
#if defined(_WIN32)
    KORVAMdApi(const KORVAMdApi&);
    KORVAMdApi& operator=(const KORVAMdApi&);
#endif

    // Starts the engine thread, which connects to the front and reconnects by itself; Init waits
    // for no connection, and OnFrontConnected may come before it returns. The address:
    // tcp://<IPv4>:<port> (the address at most 15 characters) or tcp6://[<IPv6>]:<port>, numeric,
    // never resolved; a port is 1 to 65535. engineCore pins the engine thread to that core, -1
    // leaves it unpinned; callerCore, when not negative, pins the calling thread (not on Windows,
    // where it is ignored). Init may be tried again after a failure; after a success it returns 108.
    virtual int Init(const char* pszFrontAddr, KORVAMdSpi* pSpi, int engineCore, int callerCore) = 0;
    // Closes the front, joins the engine thread and deletes the Api; after it returns no callback
    // runs and the Spi may go. Inside a callback it is refused and does nothing, for it would join
    // the thread it runs on; it returns nothing, so the caller cannot tell (an ERR line is logged):
    // call it from an application thread.
    virtual void Release() = 0;
    // Returns 0 at once and waits for nothing.
    virtual int Join() = 0;
    virtual int SubscribeMarketData(char** ppInstrumentID, int nCount, int nRequestID) = 0;
    virtual int UnSubscribeMarketData(char** ppInstrumentID, int nCount, int nRequestID) = 0;
    // Subscribes to (UnSubQuotData: cancels) the items of subData, of the kind subType names (variety
    // codes or instrument ids, see KORVAQuotSubType), on one exchange: "DCE" "CZCE" "SHFE" "CFFEX"
    // "INE" "GFEX", or "*" for all, exact case. Items of at most 833 characters go joined by ";", as
    // many requests as they fill; an empty list sends one request with none. OnRspSubQuotData
    // answers with the low 32 bits of requestId, and its subData lists the items its result concerns.
    virtual int SubQuotData(KORVAQuotSubType subType, const std::string& exchangeName,
                            const std::vector<std::string>& subData, std::int64_t requestId) = 0;
    virtual int UnSubQuotData(KORVAQuotSubType subType, const std::string& exchangeName,
                              const std::vector<std::string>& subData, std::int64_t requestId) = 0;
    virtual int ReqUserLogin(KORVAUserLoginField* pReqUserLogin) = 0;
    virtual int ReqUserLogout(KORVAUserLogoutField* pReqUserLogout) = 0;
    virtual int ReqTradingDay(KORVATradingDayField* pReqTradingDay, int exchangeId) = 0;
    virtual int ReqQuotMarketSnapShot(char** ppInstrumentID, int nCount, int nRequestID) = 0;
    // The log's levels, for every Api of this library in the process: a line is written when its
    // level is at least logLevel, and flushed at once when at least flushLevel (1 DEBUG, 2 INFO,
    // 3 WARN, 4 ERR, 5 FATAL). Any time; each CreateKORVAMdApi sets both to 3.
    virtual void SetLogLevel(int logLevel, int flushLevel) = 0;
    // Busy polling of this Api's engine thread. Each of its connections and request queues counts
    // its events (socket reads, queued requests) per second; above high in a second, or on a running
    // average (weight 50%), the thread polls without sleeping until the count has stayed below low
    // for ten seconds, and ten seconds more. Defaults: low 5000, high 10000; low 0 never ends a spin,
    // high 4294967295 never starts one. After Init, from any thread, a callback too. Returns 1 when
    // taken; 0 when refused (high below low: nothing changes) and before Init (nothing is kept).
    virtual int SetBusyPolling(unsigned int low, unsigned int high) = 0;

    virtual ~KORVAMdApi();
};

} // namespace KORVATORVIKMDAPI

#endif
