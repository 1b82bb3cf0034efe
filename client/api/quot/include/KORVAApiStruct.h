#ifndef KORVA_API_STRUCT_H
#define KORVA_API_STRUCT_H
// The quote library's public records. The application fills the three request records; the
// library fills the rest and owns them: a record handed to a callback is valid only during that
// call. All but KORVAQuotRspField and KORVAQuotErrField are plain data with natural alignment,
// safe to copy and zero as bytes.

#include "KORVAApiDataType.h"

// Level-2 sizes and sides; nothing in this library uses them.
#define LV2_MAX_QUOT_DATA_LEN 588
#define LV2_COMQUOT_MBL_BIZ_LEN 10
#define LV2_BEST_LEVEL_MBL_BIZ_LEN 10
#define LV2_MAX_BIZ_LEN 5
#define LV2_DIRECTION_BID 1
#define LV2_DIRECTION_ASK 2

// ReqUserLogin. Only the low 32 bits of lRequestID travel; companyID is not sent.
struct KORVAUserLoginField {
    KORVARequestIDType lRequestID;
    KORVAAccountIDType accountID;
    KORVAPasswdType passwd;
    KORVACompanyIDType companyID;
};

// ReqUserLogout. sessionID is not read.
struct KORVAUserLogoutField {
    KORVARequestIDType lRequestID;
    KORVAAccountIDType accountID;
    KORVASessionIDType sessionID;
};

// ReqTradingDay.
struct KORVATradingDayField {
    KORVARequestIDType lRequestID;
};

// Login answer. initLocalOrderID, tradingDay and the exchange times are left zero.
struct KORVAUserLoginInfoRtnField {
    KORVARequestIDType lRequestID;
    KORVAAccountIDType accountID;
    KORVAAccountLoginResultType loginResult;
    KORVALocalOrderIDType initLocalOrderID;
    KORVASessionIDType sessionID;
    KORVAErrorIDType nErrorID;
    KORVAErrorMsgInfoType errorMsg;
    KORVADateType tradingDay;
    KORVATimeType DCEtime;
    KORVATimeType SHFETime;
    KORVATimeType CFFEXTime;
    KORVATimeType CZCETime;
    KORVATimeType INETime;
};

// Logout answer.
struct KORVAUserLogoutInfoRtnField {
    KORVARequestIDType lRequestID;
    KORVAAccountIDType accountID;
    KORVAAccountLogoutResultType logoutResult;
    KORVAErrorIDType nErrorID;
    KORVAErrorMsgInfoType errorMsg;
};

// The error of a refused answer. tvkOrderID and localOrderID are left 0; instrumentID is empty
// unless the error concerns one instrument.
struct KORVAErrorRtnField {
    KORVARequestIDType requestID;
    KORVASessionIDType sessionID;
    KORVAAccountIDType accountID;
    KORVAErrorIDType nErrorID;
    KORVATVKOrderIDType tvkOrderID;
    KORVALocalOrderIDType localOrderID;
    KORVAErrorMsgInfoType errorMsg;
    KORVAInstrumentIDType instrumentID;
};

// One instrument of a subscription, unsubscription or snapshot answer. instrumentType and
// speculator are left 0.
struct KORVASpecificInstrumentField {
    KORVARequestIDType lRequestID;
    KORVAAccountIDType accountID;
    KORVAInstrumentIDType InstrumentID;
    KORVAExchangeIDType exchangeID;
    KORVAInstrumentTypeType instrumentType;
    KORVASpeculatorType speculator;
};

// Answer of SubQuotData and UnSubQuotData; exchangeName may be "*".
struct KORVAQuotRspField {
    KORVARequestIDType requestID;
    KORVAAccountIDTypeEx accountID;
    KORVAExchangeName exchangeName;
    KORVAQuotSubType subType;
};

// Result part of the same answers: the items concerned joined by ";", and the return code.
struct KORVAQuotErrField {
    KORVASubDataType subData;
    KORVAErrorIDType errorID;
    KORVAErrorMsgType errorMsg;
};

// Trading-day answer.
struct KORVATradingDayRtnField {
    KORVARequestIDType lRequestID;
    KORVADateType date;
};

// One market-data record. exchangeInstID and the levels 2 to 5 are left empty.
struct KORVADepthMarketDataField {
    KORVADateType tradingDay;
    KORVAInstrumentIDType instrumentID;
    KORVAExchangeIDType exchangeID;
    KORVAInstrumentIDType exchangeInstID;
    KORVAPriceType lastPrice;
    KORVAPriceType preSettlementPrice;
    KORVAPriceType preClosePrice;
    KORVAAmountType preOpenInterest;
    KORVAPriceType openPrice;
    KORVAPriceType highestPrice;
    KORVAPriceType lowestPrice;
    KORVAAmountType Volume;
    KORVAPriceType turnover;
    KORVAAmountType openInterest;
    KORVAPriceType closePrice;
    KORVAPriceType settlementPrice;
    KORVAPriceType upperLimitPrice;
    KORVAPriceType lowerLimitPrice;
    KORVADeltaType preDelta;
    KORVADeltaType currDelta;
    KORVADateType UpdateTime;
    KORVAMilliSecType UpdateMillisec;
    KORVAPriceType BidPrice1;
    KORVAVolumeType BidVolume1;
    KORVAPriceType AskPrice1;
    KORVAVolumeType AskVolume1;
    KORVAPriceType BidPrice2;
    KORVAVolumeType BidVolume2;
    KORVAPriceType AskPrice2;
    KORVAVolumeType AskVolume2;
    KORVAPriceType BidPrice3;
    KORVAVolumeType BidVolume3;
    KORVAPriceType AskPrice3;
    KORVAVolumeType AskVolume3;
    KORVAPriceType BidPrice4;
    KORVAVolumeType BidVolume4;
    KORVAPriceType AskPrice4;
    KORVAVolumeType AskVolume4;
    KORVAPriceType BidPrice5;
    KORVAVolumeType BidVolume5;
    KORVAPriceType AskPrice5;
    KORVAVolumeType AskVolume5;
    KORVAPriceType AveragePrice;
    KORVADateType TorvikTime;
};

#endif
