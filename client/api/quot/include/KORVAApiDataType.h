#ifndef KORVA_API_DATA_TYPE_H
#define KORVA_API_DATA_TYPE_H
// Field types, constants and subscription kinds of the quote library's public records.
// Character arrays hold NUL-terminated text; each length counts the NUL.

#include <cstdint>
#include <string>

typedef std::int64_t KORVARequestIDType;
typedef char KORVAAccountIDType[13];
typedef char KORVAPasswdType[41];
typedef std::int16_t KORVACompanyIDType;
typedef std::int64_t KORVASessionIDType;
typedef std::int32_t KORVAAccountLoginResultType;
typedef std::int32_t KORVAAccountLogoutResultType;
typedef std::int64_t KORVALocalOrderIDType;
typedef std::int64_t KORVATVKOrderIDType;
typedef std::int32_t KORVAErrorIDType;
typedef char KORVAErrorMsgInfoType[64];
typedef char KORVADateType[13];
typedef char KORVATimeType[256];
typedef char KORVAInstrumentIDType[136];
typedef char KORVAExchangeIDType[8];
typedef std::int32_t KORVAInstrumentTypeType;
typedef std::int32_t KORVASpeculatorType;
typedef double KORVAPriceType;
typedef std::int64_t KORVAAmountType;
typedef double KORVADeltaType;
typedef std::int32_t KORVAMilliSecType;
typedef std::int32_t KORVAVolumeType;
typedef std::string KORVAAccountIDTypeEx;
typedef std::string KORVAExchangeName;
typedef std::string KORVASubDataType;
typedef std::string KORVAErrorMsgType;

// loginResult; the library itself only ever reports SUCCESS or FAILED.
#define KORVA_LOGIN_SUCCESS 0
#define KORVA_LOGIN_FAILED 1
#define KORVA_LOGIN_QUIT 2
#define KORVA_LOGIN_NOT_OPERATE 9

// logoutResult
#define KORVA_LOGOUT_SUCCESS 0
#define KORVA_LOGOUT_FAILED 1

// Exchange names; "*" stands for every exchange.
#define KORVA_EXCHANGE_DCE "DCE"
#define KORVA_EXCHANGE_CZCE "CZCE"
#define KORVA_EXCHANGE_SHFE "SHFE"
#define KORVA_EXCHANGE_CFFEX "CFFEX"
#define KORVA_EXCHANGE_INE "INE"
#define KORVA_EXCHANGE_GFEX "GFEX"
#define KORVA_EXCHANGE_ALL "*"

// instrumentType
#define KORVA_COMM_TYPE 0
#define KORVA_OPT_TYPE 1

// speculator
#define KORVA_TVK_SPECULATOR 0
#define KORVA_TVK_HEDGE 1
#define KORVA_TVK_ARBITRAGE 2

// What SubQuotData and UnSubQuotData subscribe to or cancel for one exchange, and so what each
// item of their subData names. An int underneath, so that kinds beyond these four, which pass
// through both ways, are values of the type.
enum KORVAQuotSubType : int {
    KORVA_Variety_Ftr = 0,      // the futures of a variety: variety codes, such as "ag"
    KORVA_Variety_Opt = 1,      // the options of a variety: variety codes
    KORVA_Variety_Tas = 2,      // the TAS instruments of a variety: variety codes
    KORVA_Concrete_Contract = 3 // single instruments: instrument ids, such as "ag2612"
};

#endif
