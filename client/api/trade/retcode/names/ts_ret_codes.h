#pragma once

// One name for each code the two libraries give themselves (docs/return-codes.md),
// and for the front's login refusals they act on (95, 115). Their texts are the
// rows of the same codes in ts_ret_code. Header-only and
// linking nothing, so it stands on the endpoint's floor (cmake/floors.cmake):
// the endpoint in client/common takes its codes from here too.
namespace ns_quarlo {

inline constexpr int TS_RET_SUCC = 0;
inline constexpr int TS_RET_USER_INVALID = 1;
inline constexpr int TS_RET_PASSWORD_INVALID = 2;
inline constexpr int TS_RET_INTERNAL_ERROR = 6;
inline constexpr int TS_RET_TRADE_LOCAL_ORDER_INVALID = 12;
inline constexpr int TS_RET_TRADE_CLIENT_ID_INVALID = 13;
inline constexpr int TS_RET_EP_FAILED = 14;
inline constexpr int TS_RET_RELOGGIN = 30;
inline constexpr int TS_RET_NOT_LOGIN = 33;
inline constexpr int TS_RET_TRADE_INVALID_ORDER_AMOUNT = 45;
inline constexpr int TS_RET_TRADE_INVALID_ORDER_TYPE = 52;
inline constexpr int TS_RET_TRADE_INVALID_CONTRACT_TYPE = 53;
inline constexpr int TS_RET_ADDR_INVALID = 61;
inline constexpr int TS_RET_INPUT_PARAM_ERROR = 62;
inline constexpr int TS_RET_NOT_FIND_CONTRACT_ID = 64;
inline constexpr int TS_RET_NOT_FIND_EXCHANGE_ID = 65;
inline constexpr int TS_RET_TRADE_SPECULATOR_INVALID = 75;
inline constexpr int TS_RET_TRADE_OPENCLOSETYPE_INVALID = 76;
inline constexpr int TS_RET_TRADE_ORDERPROPERTY_INVALID = 78;
inline constexpr int TS_RET_TRADE_MINMATCHAMOUNT_INVALID = 79;
inline constexpr int TS_RET_TRADE_QUOTE_PRICE_INVALID = 93;
inline constexpr int TS_RET_API_VERSION_NOT_MATCH = 95;
inline constexpr int TS_RET_API_INIT_DUPLICATE = 108;
inline constexpr int TS_RET_TOO_MANY_SESSION = 115;
inline constexpr int TS_RET_TRADE_INVALID_INSERT_TYPE = 124;
inline constexpr int TS_RET_TRADE_ORDER_SYS_ID_INVALID = 132;
inline constexpr int TS_RET_TRADE_COMB_STATUS_INVALID = 137;
inline constexpr int TS_RET_APPID_INVALID = 141;
inline constexpr int TS_RET_COLLECT_PARAM_ERROR = 150;
inline constexpr int TS_RET_COLLECT_DECRYPT_FAILED = 151;
inline constexpr int TS_RET_COLLECT_FORMAT_ERROR = 152;
inline constexpr int TS_RET_INVALID_TRADE_UNIT_CONNECTION = 159;
inline constexpr int TS_RET_SEND_FAILED = 164;
inline constexpr int TS_RET_SERVER_NOT_SUPPORT = 169;
inline constexpr int TS_RET_QRYFRONT_EMPTY_CONTRACT = 1039;
inline constexpr int TS_RET_QRYFRONT_INVAL_CONT_TYPE = 1082;
inline constexpr int TS_RET_QRYFRONT_INVAL_EXCHG = 1200;
inline constexpr int TS_RET_QRYFRONT_INVAL_NEW_PWD = 1205;
inline constexpr int TS_RET_CREATE_TCP_CONN_FAILED = 11209;
inline constexpr int TS_RET_VERSION_ERROR = 14007;

} // namespace ns_quarlo
