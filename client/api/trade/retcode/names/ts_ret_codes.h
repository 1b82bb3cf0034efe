#pragma once

// Names of the return codes that the Api returns itself. Their texts are the
// rows of the same codes in ts_ret_code.
namespace ns_quarlo {

inline constexpr int TS_RET_SUCC = 0;
inline constexpr int TS_RET_USER_INVALID = 1;
inline constexpr int TS_RET_INTERNAL_ERROR = 6;
inline constexpr int TS_RET_RELOGGIN = 30;
inline constexpr int TS_RET_NOT_LOGIN = 33;
inline constexpr int TS_RET_TRADE_INVALID_ORDER_AMOUNT = 45;
inline constexpr int TS_RET_TRADE_INVALID_ORDER_TYPE = 52;
inline constexpr int TS_RET_TRADE_INVALID_CONTRACT_TYPE = 53;
inline constexpr int TS_RET_INPUT_PARAM_ERROR = 62;
inline constexpr int TS_RET_NOT_FIND_EXCHANGE_ID = 65;
inline constexpr int TS_RET_TRADE_SPECULATOR_INVALID = 75;
inline constexpr int TS_RET_TRADE_OPENCLOSETYPE_INVALID = 76;
inline constexpr int TS_RET_TRADE_ORDERPROPERTY_INVALID = 78;
inline constexpr int TS_RET_TRADE_MINMATCHAMOUNT_INVALID = 79;
inline constexpr int TS_RET_API_INIT_DUPLICATE = 108;
inline constexpr int TS_RET_TRADE_INVALID_INSERT_TYPE = 124;
inline constexpr int TS_RET_QRYFRONT_EMPTY_CONTRACT = 1039;
inline constexpr int TS_RET_QRYFRONT_INVAL_CONT_TYPE = 1082;
inline constexpr int TS_RET_QRYFRONT_INVAL_EXCHG = 1200;
inline constexpr int TS_RET_QRYFRONT_INVAL_NEW_PWD = 1205;

} // namespace ns_quarlo
