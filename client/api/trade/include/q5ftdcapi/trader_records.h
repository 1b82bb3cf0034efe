/*
 * Holds the plain records through which an application and the trade library exchange data: the
 * caller fills one for a request, and callbacks hand others back. An answer's RequestID ties it to
 * its request, while the order, quote and match notices have none and are matched through order
 * and session numbers. No record has a constructor or owns memory, so zeroing one is valid and a
 * plain copy keeps an answer beyond its callback. Both sides pass pointers to these structures, so
 * they must be built with the same field order and widths.
 */
#ifndef Q5FTDCAPI_TRADER_RECORDS_H
#define Q5FTDCAPI_TRADER_RECORDS_H
// Public records of the trade Api: plain structures of fixed-width fields, natural alignment,
// no packing. A char[N] text holds at most N-1 characters and a NUL, except that a text copied
// from the server which fills its field carries no NUL. Fill a request record after zeroing it:
// some operations copy a text field at its full width.
//
// Enumerated fields, wherever they occur (Buy... and Sell... fields of a quote alike); answers carry
// the same values. A request refuses a value not listed with the code in brackets.
//   ExchangeID        "DCE" "CZCE" "SHFE" "CFFEX" "INE" "GFEX", exact case; empty = all, where a query allows it
//   BuySellType       1 buy
//                     2 sell; requests send any value unchecked
//   OpenCloseType     1 open: orders and quotes [76]
//                     2 close
//                     4 orders on SHFE, CFFEX and INE, exercise and abandonment on SHFE and INE, quotes anywhere
//   Speculator        0 and 1 on every exchange [75]; the low byte also picks the account's client id
//                     2 a kind of its own on CFFEX only; on the other exchanges it is sent as 0
//   InsertType        1 and 2 orders; a quote takes 1 only [124]
//                     3 the library's own warm order (ReqWarmInsertOrder); its insert answer is not passed on
//   OrderType         0 queries only: no filter
//                     4 the arbitrage order; on DCE and GFEX only with InstrumentType 0 [53]
//                     52 and 58 queries and answers only; an order insert refuses them [52]
//                     1 2 8 32 34 48 50 54 56 orders, queries and answers; any other value [52]
//   OrderProperty     '0' '1' '2' '9' orders; a quote takes '0' and '9' only [78]; an answer shows any other as '0'
//   InstrumentType    0 1 2 [1082]; the position queries and a quote take 0 and 1 only; an order is not checked
//   OptExecAbandType  1 exercise
//                     2 abandonment; any other value [169]
//   ComSpeculator     1 to 4 [75]
//   ComStatus         1 or 2 (combine / split) [137]
//   SessionType       1 trade session, 2 query session

#include <cstddef>
#include <cstdint>

namespace q5ftdcapi {

// Width of RelayExtInfo: the login takes no more of the relay text than this.
static const std::size_t k_relay_ext_info_size = 512;

// Requests: the application fills a zeroed record and passes it to one Req... operation.

struct CQ5FtdcReqUserLoginField {
    // With eight-byte alignment there is no gap before SessionType: CompanyID sits at byte 62,
    // AppID at 64 and SessionType at 128, after which padding brings the record to 136 bytes.
    std::int64_t RequestID;
    char AccountID[13];
    char Password[41]; // password; the login sends only its digest
    std::int16_t CompanyID;
    char AppID[31];
    char AuthCode[33];
    // The 0 left by zeroing is neither of the two values, so this must be set explicitly.
    std::uint16_t SessionType; // 1 trade session, 2 query session
};

// The two fronts have separate sessions, and SessionType says which of them the logout concerns.
// SessionID starts at byte 24, after three bytes of padding behind AccountID.
struct CQ5FtdcReqUserLogoutField {
    std::int64_t RequestID;
    char AccountID[13];
    std::int64_t SessionID;
    std::uint16_t SessionType; // 1 trade session, 2 query session
};

// Each password holds at most 40 characters and a NUL. There is no SessionType, so the caller does
// not choose a front here.
struct CQ5FtdcReqResetPasswordField {
    std::int64_t RequestID;
    char AccountID[13];
    char OldPassword[41];
    char NewPassword[41];
};

// Zeroing alone does not make a valid order: 0 is outside the accepted values of OpenCloseType,
// InsertType, OrderType and OrderProperty, whereas Speculator accepts it. Assign members by name,
// because AccountID comes first here and RequestID late, unlike in many other requests.
struct CQ5FtdcInsertOrderField {
    char AccountID[13];
    std::int64_t LocalOrderID;
    char InstrumentID[136];
    double InsertPrice;
    std::int64_t OrderAmount;
    // A value left at 0 goes out as 0, so the application itself must make sure that this is 1 or
    // 2.
    std::int16_t BuySellType;
    std::int32_t OpenCloseType;
    // Converted to a hedge flag before sending: 2 becomes 3 on CFFEX but 1 on SHFE, and a hedge
    // flag of 1 reads back as 0.
    std::int32_t Speculator;
    // Use 1 or 2. An order marked 3 would be taken for the library's warm order, and the
    // application would wait in vain for its insert answer.
    std::int32_t InsertType;
    // Split into two package codes through one table row: 50 becomes order type 1 with price type
    // 3. The 0 that means no filter in a query is refused here.
    std::int32_t OrderType;
    // This is a character and not a number: '1' maps to validity type 3 and '2' to 2, while the
    // NUL left by zeroing is refused like an unlisted value.
    char OrderProperty;
    std::int32_t InstrumentType;
    std::int64_t MinMatchAmount;
    std::int32_t ReservedType2;
    std::int64_t RequestID;
    char CustomCategory[32];
    double ProfitLossPrice;
    std::int16_t SeatID;
};

// Serves both ReqCancelOrder and ReqQuoteCancel, so a change here affects the cancellation of
// orders and of quotes. Q5OrderID and LocalOrderID are adjacent 64-bit numbers, and swapping them
// would compile without complaint.
struct CQ5FtdcCancelOrderField {
    char AccountID[13];
    std::int64_t Q5OrderID;
    std::int64_t LocalOrderID;
    char OrderSysID[64];
    char InstrumentID[136];
    std::int64_t RequestID;
    std::int64_t SessionID;
};

// Describes both sides of a quote, each with its own amount, price, open/close value and
// speculator value. InsertType must be 1 and OrderProperty '0' or '9', so a zeroed record breaks
// both rules until they are set.
struct CQ5FtdcQuoteInsertField {
    char AccountID[13];
    std::int64_t RequestID;
    std::int64_t LocalOrderID;
    std::int32_t InsertType;
    char InstrumentID[136];
    char QuoteID[33];
    // Only 0 and 1 pass; 2 gives 1082, although an order would send that same value unchecked.
    std::int32_t InstrumentType;
    std::int64_t BuyOrderAmount;
    std::int64_t SellOrderAmount;
    double BuyInsertPrice;
    double SellInsertPrice;
    // Follows the rule for orders except that 4 is accepted on every exchange: a quote on DCE may
    // use 4 where an order there may not.
    std::int32_t BuyOpenCloseType;
    std::int32_t SellOpenCloseType;
    // Each side is set separately, yet the quote notices carry a single Speculator, so the two
    // values cannot be read back one by one.
    std::int32_t BuySpeculator;
    std::int32_t SellSpeculator;
    std::int32_t StayTime;
    char CustomCategory[32];
    std::int16_t SeatID;
    char OrderProperty;
};

// Names an account and nothing narrower: without an instrument or exchange member, the request
// cannot be limited to part of the account's orders.
struct CQ5FtdcCancelAllOrderField {
    std::int64_t RequestID;
    char AccountID[13];
};

// The direct answer returns neither AccountID nor InstrumentID, so keep the RequestID together
// with the instrument to know later which request was answered.
struct CQ5FtdcForQuoteField {
    std::int64_t RequestID;
    char AccountID[13];
    char InstrumentID[136];
};

struct CQ5FtdcOptExecOrAbandField {
    std::int64_t RequestID;
    char AccountID[13];
    std::int64_t LocalOrderID;
    char InstrumentID[136];
    std::int64_t OrderAmount; // quantity to exercise or abandon
    // Takes 2, or 4 on SHFE and INE. On CFFEX an order may use 4, but this request may not.
    std::int32_t OpenCloseType;
    // Zero gives 169, so a cleared record needs 1 or 2 here.
    std::int32_t OptExecAbandType; // exercise / abandon flag
    std::int32_t OffsetFlag;
    std::int32_t Speculator;
    std::int32_t InstrumentType;
    std::int16_t SeatID;
};

// Unlike CQ5FtdcCancelOrderField this has no LocalOrderID or SessionID, so the target can be
// numbered only through Q5OrderID or OrderSysID. Keep one of them from the earlier answer or
// notice.
struct CQ5FtdcCancelOptExecAbandField {
    std::int64_t RequestID;
    char AccountID[13];
    std::int64_t Q5OrderID;
    char OrderSysID[64];
    char InstrumentID[136];
};

// Names its exchange explicitly, which the order record does not. Speculator and ComSpeculator use
// different scales, 0 to 2 and 1 to 4, so one must not be copied into the other.
struct CQ5FtdcCombPosiField {
    std::int64_t RequestID;
    std::int64_t LocalOrderID;
    char ExchangeID[8];
    char AccountID[13];
    std::int32_t Speculator;
    char ComInstrumentID[136];
    std::int32_t ComSpeculator;
    std::int32_t ComStatus; // combine / split
    std::int64_t ComAmount;
};

// The currency cannot be chosen here; each answer record names its own in CurrencyID.
struct CQ5FtdcQryCapitalField {
    std::int64_t RequestID;
    char AccountID[13];
};

// InstrumentType accepts 0 and 1, while 2 gives 1082. InstrumentID runs from byte 21 to 156 and
// InstrumentType starts at 160, so three bytes of padding lie between them.
struct CQ5FtdcQryPositionField {
    std::int64_t RequestID;
    char AccountID[13];
    char InstrumentID[136];
    std::int32_t InstrumentType;
};

// Laid out exactly like CQ5FtdcQryPositionField; the two differ in what comes back, since this
// query is answered with an OpenPrice and MatchID per record instead of average prices.
struct CQ5FtdcQryPositionDetailField {
    std::int64_t RequestID;
    char AccountID[13];
    char InstrumentID[136];
    std::int32_t InstrumentType;
};

// The answer record leaves InstrumentType unfilled, so remember the value asked for if it is
// needed later.
struct CQ5FtdcArbitrageCombineDetailField {
    std::int64_t RequestID;
    char AccountID[13];
    char InstrumentID[136];
    std::int32_t InstrumentType;
};

// Takes two instrument texts, but the answer returns only ComInstrumentID. ComSpeculator has no
// listed 0, so a zeroed query still needs a value from 1 to 4.
struct CQ5FtdcQryCombPositionField {
    std::int64_t RequestID;
    char ExchangeID[8];
    char AccountID[13];
    char ComInstrumentID[136];
    std::int32_t ComSpeculator;
    char InstrumentID[136];
};

// The answer record starts with these same five members in this order and adds its amounts behind
// them, so keep the two in step when changing either.
struct CQ5FtdcQryMaxRiskInfoField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char InstrumentID[136];
    std::int32_t InstrumentType;
};

// Both ReqQryOrderInfo and ReqQryOrderInfo_for_torvik take this type. They answer through
// different callbacks with one common answer type, so the callback tells the two queries apart.
struct CQ5FtdcQryOrderField {
    std::int64_t RequestID;
    char AccountID[13];
    std::int32_t InstrumentType;
    char CustomCategory[32];
    std::int16_t OrderStatus;
    // Zero is turned into the pair (0, 0) and filters nothing. Types 52 and 58 are valid here
    // although an insert refuses them, so existing orders of these types can still be found.
    std::int32_t OrderType;
    std::int64_t Q5OrderID;
    std::int64_t LocalOrderID;
    char InstrumentID[136];
};

// Offers no LocalOrderID filter, unlike the order query. A caller that knows only that number must
// pick its matches out of the answers, which do carry it.
struct CQ5FtdcQryMatchField {
    std::int64_t RequestID;
    char AccountID[13];
    std::int32_t InstrumentType;
    char CustomCategory[32];
    std::int32_t OrderType;
    std::int64_t Q5OrderID;
    char InstrumentID[136];
};

// LocalOrderID stands before Q5OrderID here but after it in CQ5FtdcQryOrderField. Both are 64-bit,
// so a positional initialiser taken over from there would compile and search for the wrong number.
struct CQ5FtdcQuoteOrderField {
    std::int64_t RequestID;
    char ExchangeID[8];
    char AccountID[13];
    char InstrumentID[136];
    std::int64_t LocalOrderID;
    std::int64_t Q5OrderID;
    std::int16_t OrderStatus;
};

// AccountID comes before RequestID, unlike in the other query records, so RequestID starts at byte
// 16 and not at 0. Code that reads it from the start of the record would get account text.
struct CQ5FtdcQryQuoteNoticeField {
    char AccountID[13];
    std::int64_t RequestID;
    char ExchangeID[8];
    char InstrumentID[136];
};

// ExchangeID follows InstrumentID here, the reverse of several other queries, so assign both by
// name.
struct CQ5FtdcQryForQuoteField {
    std::int64_t RequestID;
    char AccountID[13];
    char InstrumentID[136];
    char ExchangeID[8];
};

// There is no exercise or abandon filter; a caller interested in one kind must sort the answers by
// their OptExecAbandType.
struct CQ5FtdcQryAutoExecAbandField {
    std::int64_t RequestID;
    char AccountID[13];
    char InstrumentID[136];
    std::int64_t LocalOrderID;
};

struct CQ5FtdcQryOptExecAbandField {
    std::int64_t RequestID;
    std::int64_t LocalOrderID;
    char AccountID[13];
    char InstrumentID[136];
    char ExchangeID[8];
    // OrderType lists a 0 for no filter, but this field lists only 1 and 2, so do not count on 0
    // to select both kinds.
    std::int32_t OptExecAbandType; // exercise / abandon flag
    std::int32_t OpenCloseType;
    std::int64_t Q5OrderID;
};

// Neither this query nor its answer names an account; RequestID is what links the two.
struct CQ5FtdcQryExchangeStatusField {
    std::int64_t RequestID;
    char ExchangeID[8];
};

// Selects by exchange and instrument kind and has no instrument text, so it cannot ask for one
// single instrument. CQ5FtdcQrySpecificInstrumentField does that, and its answer holds margin and
// fee ratios instead of the listing data.
struct CQ5FtdcQryExchangeInstrumentField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    std::int32_t InstrumentType;
};

// The answer repeats InstrumentID but neither AccountID nor ExchangeID, so an application that
// serves several accounts should give each query its own RequestID.
struct CQ5FtdcQrySpecificInstrumentField {
    std::int64_t RequestID;
    char AccountID[13];
    char InstrumentID[136];
    char ExchangeID[8];
    std::int32_t InstrumentType;
};

struct CQ5FtdcAbiInstrumentField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
};

// Filters by InstrumentID, while the answer names its instrument in ComInstrumentID; do not expect
// the filter text to come back unchanged.
struct CQ5FtdcQryCombInstrumentField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char InstrumentID[136];
};

// RequestID is the only link to the answer, and OnRspTradingDay has neither an error record nor a
// last flag to go by.
struct CQ5FtdcTradingDayField {
    std::int64_t RequestID;
};

struct CQ5FtdcQryServerTimeField {
    std::int64_t RequestID;
    char AccountID[13];
};

// VarietyID holds at most 8 characters and a NUL, so an InstrumentID of up to 135 characters must
// not be copied into it without a length check.
struct CQ5FtdcQryVarietyStatusField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char VarietyID[9];
};

// The answers repeat RequestID but not AccountID; queries for several accounts need distinct
// numbers to be told apart.
struct CQ5FtdcQryRuLeInfoField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char InstrumentID[136];
};

// The two leg texts lie back to back at bytes 29 and 38. A first leg that fills all 9 bytes
// without a NUL would therefore read on into the second.
struct CQ5FtdcQryRuLeInterVarInfoField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char VarietyIDLeg1[9];
    char VarietyIDLeg2[9];
    std::uint32_t GroupNo;
};

struct CQ5FtdcQryRuLeIntraVarInfoField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char VarietyID[9];
};

// Has no VarietyID filter: the answers cover varieties separately and must be told apart by the
// VarietyID each one carries.
struct CQ5FtdcQryClientRatioInfoField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
};

struct CQ5FtdcQryRuLeVarietyMarginDetailField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char VarietyID[9];
};

// Repeats the members of CQ5FtdcReqUserLoginField in the same order and puts the relay data behind
// them. The two stay separate types because ReqUserLogin is overloaded on them, and the overload
// decides which terminal information the trade login sends.
struct CQ5FtdcReqRelayLoginField {
    std::int64_t RequestID;
    char AccountID[13];
    char Password[41]; // password; the login sends only its digest
    std::int16_t CompanyID;
    char AppID[31];
    char AuthCode[33];
    std::uint16_t SessionType; // 1 trade session, 2 query session
    // The relay items are joined with '@' and cut at 512 bytes in total. A 9-character address, a
    // 5-digit port, a 19-character time and three separators use 36 bytes, which leaves 476 for
    // RelayExtInfo.
    char RelayIP[40];
    std::uint16_t RelayPort; // port of the relay; 0 when there is none
    char RelayLoginTime[20];
    // Keep the NUL inside the array, so at most 511 characters: this is the last member, and
    // reading on would leave the record.
    char RelayExtInfo[k_relay_ext_info_size]; // further relay information; the library reads it only as a
                                              // NUL-terminated text
};

// Records of operations that send nothing: the library reads no field of them.
struct CQ5FtdcOptOffsetField {
    // One type for both ReqOptOffset and ReqCancelOptOffset. Its 165 bytes of content are padded
    // to 168.
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char InstrumentID[136];
};

struct CQ5FtdcQryOptOffsetField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char InstrumentID[136];
};

struct CQ5FtdcPerformOffsetField {
    // One type for both ReqPerformOffset and ReqCancelPerformOffset, laid out like
    // CQ5FtdcOptOffsetField.
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char InstrumentID[136];
};

struct CQ5FtdcQryPerformOffsetField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char InstrumentID[136];
};

struct CQ5FtdcQryExtOrderField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char InstrumentID[136];
};

struct CQ5FtdcPricesTriggerField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char InstrumentID[136];
};

struct CQ5FtdcCancelExtOrderField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char InstrumentID[136];
};

// Answers and notices, built by the library in zeroed storage; valid only during the callback.

struct CQ5FtdcRspErrorField {
    // Handed over beside an answer record; test the pointer for null before reading ErrorID. It
    // has its own request, session, account and order numbers, so a failure can be matched without
    // the answer record.
    std::int64_t RequestID;
    std::int64_t SessionID;
    char AccountID[13];
    std::int32_t ErrorID; // return code; 0 for success
    std::int64_t Q5OrderID;
    std::int64_t LocalOrderID;
    // A long server text can fill all 256 bytes and leave no NUL, so print or copy it with a
    // length limit.
    char ErrorMsg[256];
    char InstrumentID[136];
};

// Logins on both fronts are answered through OnRspUserLogin, so check SessionType before storing
// SessionID; otherwise the second login would overwrite the session of the first.
struct CQ5FtdcRspUserLoginField {
    std::int64_t RequestID;
    char AccountID[13];
    std::int32_t LoginResult; // 0 when the login succeeded
    std::int64_t InitLocalOrderID;
    std::int64_t SessionID;
    std::int32_t ErrorID;
    char ErrorMsg[256];
    // The five time texts take 1280 bytes, the bulk of this record's 1592. There is one for each
    // listed exchange except GFEX.
    char DCEtime[256];
    char SHFETime[256];
    char CFFEXTime[256];
    char CZCETime[256];
    char INETime[256];
    std::uint16_t SessionType; // 1 trade session, 2 query session
};

// Used for both fronts, with SessionType telling which of them was left. It carries no SessionID,
// so an application must find the session through the account and SessionType.
struct CQ5FtdcRspUserLogoutInfoField {
    std::int64_t RequestID;
    char AccountID[13];
    std::int32_t LogoutResult; // 0 when the logout succeeded
    std::int32_t ErrorID;
    char ErrorMsg[256];
    std::uint16_t SessionType; // 1 trade session, 2 query session
};

// The record itself gives just a result number; the text of a failure comes in the error record
// beside it.
struct CQ5FtdcRspResetPasswordField {
    std::int64_t RequestID;
    char AccountID[13];
    std::int32_t ResetPasswordResult; // 0 when the password was changed
};

// OnRspInsertOrder and OnRspCancelOrder both deliver this type, so the callback and not the record
// shows which request was answered. It has no ErrorID of its own, and the outcome is read from the
// error record.
struct CQ5FtdcRspOperOrderField {
    std::int64_t LocalOrderID;
    std::int64_t Q5OrderID;
    std::int16_t OrderStatus;
    std::int64_t RequestID;
    double Fee;
    double Margin;
    char CustomCategory[32];
    char AccountID[13];
    char InstrumentID[136];
    std::int64_t SessionID;
    char ExchangeID[8];
    std::int16_t BuySellType;
    std::int32_t OpenCloseType;
    std::int32_t InstrumentType;
    std::int32_t Speculator;
    double InsertPrice;
    double ProfitLossPrice;
    std::int64_t MinMatchAmount;
    std::int64_t OrderAmount;
    std::int32_t InsertType;
    std::int32_t OrderType;
    char OrderProperty;
    char ClientID[13];
    char ExtText[13]; // further 13-character text of the answer; nothing in the system reads it
};

// Arrives through OnRtnOrder, which has no error argument, so ErrorID and StatusMsg are part of
// the record. Without a RequestID, match it to an order by Q5OrderID, or by LocalOrderID together
// with SessionID.
struct CQ5FtdcRspPriOrderField {
    std::int64_t LocalOrderID;
    std::int64_t Q5OrderID;
    char OrderSysID[64];
    std::int16_t OrderStatus;
    std::int64_t SessionID;
    // The record is built in zeroed storage, so this reads as an empty text.
    char SuspendTime[13]; // not filled by the library
    char InstrumentID[136];
    char ExchangeID[8];
    std::int16_t BuySellType;
    std::int32_t OpenCloseType;
    std::int32_t InstrumentType;
    std::int32_t Speculator;
    double InsertPrice;
    double ProfitLossPrice;
    char AccountID[13];
    std::int64_t CancelAmount;
    std::int64_t OrderAmount;
    std::int32_t InsertType;
    // Found again from the pair of package codes: (6, 1) gives 52, which an insert would refuse.
    // Check this value before copying it into a new order.
    std::int32_t OrderType;
    std::int64_t ExtQ5OrderID; // not filled by the library
    std::int32_t ReservedType2;
    char CustomCategory[32];
    char OrderProperty;
    std::int64_t MinMatchAmount;
    char ClientID[13];
    std::int32_t ErrorID; // return code; 0 for success
    char StatusMsg[256];
    std::int32_t ExtOrderType; // not filled by the library
    std::int64_t PriFlowNo;
    char ExtText[13]; // further 13-character text of the answer; nothing in the system reads it
};

// Carries InsertType but no OrderType, unlike the order notice, so take the order's type from an
// earlier record if it is needed.
struct CQ5FtdcRspPriCancelOrderField {
    std::int64_t LocalOrderID;
    char OrderSysID[64];
    char InstrumentID[136];
    double InsertPrice;
    std::int16_t BuySellType;
    std::int32_t OpenCloseType;
    std::int64_t CancelAmount;
    std::int64_t Q5OrderID;
    std::int32_t Speculator;
    char ExchangeID[8];
    char CanceledTime[13];
    std::int64_t SessionID;
    std::int16_t OrderStatus;
    std::int32_t InstrumentType;
    char AccountID[13];
    std::int64_t OrderAmount;
    double Margin;
    double Fee;
    char CustomCategory[32];
    double ProfitLossPrice;
    std::int64_t MinMatchAmount;
    std::int32_t InsertType;
    char ClientID[13];
    std::int32_t ErrorID; // return code; 0 for success
    char StatusMsg[256];
    char OrderProperty;
    std::int64_t PriFlowNo;
};

// Holds the order's own price and amount beside those of the match: InsertPrice and OrderAmount
// must not be mistaken for MatchedPrice and MatchedAmount. It has no ErrorID or StatusMsg.
struct CQ5FtdcRspPriMatchInfoField {
    std::int64_t LocalOrderID;
    char OrderSysID[64];
    char MatchID[32];
    char InstrumentID[136];
    std::int16_t BuySellType;
    std::int32_t OpenCloseType;
    double MatchedPrice;
    std::int64_t OrderAmount;
    std::int64_t MatchedAmount;
    char MatchedTime[13];
    double InsertPrice;
    std::int64_t Q5OrderID;
    std::int64_t MatchType;
    std::int32_t Speculator;
    char ExchangeID[8];
    double Fee;
    std::int64_t SessionID;
    std::int32_t InstrumentType;
    char AccountID[13];
    std::int16_t OrderStatus;
    double Margin;
    double FrozenCapita;
    char AdjustmentInfo[64]; // not filled by the library
    char CustomCategory[32];
    double Turnover;
    std::int32_t OrderType;
    std::int32_t InsertType;
    char ClientID[13];
    std::int64_t PriFlowNo;
    // The text 0012A7 gives 12, and 4294967297 is cut to 1. Different texts can thus share one
    // number, so use MatchID as the key.
    std::int32_t MatchNo; // MatchID read as a decimal number (its leading digits), cut to 32 bits
};

// Answers the request as a whole: it has no order numbers, so it does not show which orders were
// cancelled.
struct CQ5FtdcCancelAllOrderRspField {
    std::int64_t RequestID;
    char AccountID[13];
    std::int16_t OrderStatus;
};

// Carries no ErrorID; success or failure is read from the error record that comes with
// OnRspOptExecAband.
struct CQ5FtdcRspOptExecOrAbandField {
    std::int64_t RequestID;
    std::int64_t LocalOrderID;
    std::int64_t Q5OrderID;
    std::int16_t OrderStatus;
    char ClientID[13];
    char AccountID[13];
    char InstrumentID[136];
    std::int64_t SessionID;
    char ExchangeID[8];
    double Fee;
    double Margin;
    std::int32_t OpenCloseType;
    std::int32_t OptExecAbandType; // exercise / abandon flag
    std::int32_t OffsetFlag;
    std::int32_t InstrumentType;
    std::int32_t Speculator;
    std::int64_t OrderAmount;
};

// Differs from CQ5FtdcRspOptExecOrAbandField by lacking Fee and Margin and by having AccountID
// before ClientID. Both texts are 13 bytes wide, so a byte copy between the two types would mix
// them up unnoticed.
struct CQ5FtdcRspCancelOptExecAbandField {
    std::int64_t RequestID;
    std::int64_t LocalOrderID;
    std::int64_t Q5OrderID;
    std::int16_t OrderStatus;
    char AccountID[13];
    char ClientID[13];
    char InstrumentID[136];
    std::int64_t SessionID;
    char ExchangeID[8];
    std::int32_t OpenCloseType;
    std::int32_t OptExecAbandType; // exercise / abandon flag
    std::int32_t OffsetFlag;
    std::int32_t InstrumentType;
    std::int32_t Speculator;
    std::int64_t OrderAmount;
};

// Delivered without an error argument, so check ErrorID in the record before treating the request
// as accepted. There is no RequestID; use Q5OrderID, or LocalOrderID with SessionID.
struct CQ5FtdcRtnOptExecOrAbandField {
    std::int32_t ErrorID; // return code; 0 for success
    char AccountID[13];
    char ClientID[13];
    std::int64_t LocalOrderID;
    std::int64_t Q5OrderID;
    char OrderSysID[64];
    std::int16_t OrderStatus;
    std::int64_t SessionID;
    char InstrumentID[136];
    char ExchangeID[8];
    std::int32_t OpenCloseType;
    std::int32_t OptExecAbandType; // exercise / abandon flag
    std::int32_t OffsetFlag;
    std::int32_t InstrumentType;
    std::int32_t Speculator;
    std::int64_t OrderAmount;
    char StatusMsg[256];
    std::int64_t PriFlowNo;
    char CommTime[13];
};

// Adds CancelAmount and CanceledTime to what the exercise notice holds, but has no OffsetFlag;
// keep that value from an earlier record.
struct CQ5FtdcRtnCancelOptExecAbandField {
    std::int32_t ErrorID; // return code; 0 for success
    std::int64_t SessionID;
    std::int64_t LocalOrderID;
    std::int64_t Q5OrderID;
    char OrderSysID[64];
    char AccountID[13];
    char ClientID[13];
    char ExchangeID[8];
    char InstrumentID[136];
    std::int32_t OpenCloseType;
    std::int32_t OptExecAbandType; // exercise / abandon flag
    std::int64_t OrderAmount;
    std::int64_t CancelAmount;
    std::int32_t Speculator;
    char CanceledTime[13];
    std::int16_t OrderStatus;
    std::int32_t InstrumentType;
    char StatusMsg[256];
    std::int64_t PriFlowNo;
};

// The immediate answer to ReqCombPosi: it has a RequestID, and its error comes in a separate
// record. Store its Q5OrderID here, since the later notice can no longer be matched by RequestID.
struct CQ5FtdcRspCombPosiField {
    std::int64_t RequestID;
    std::int64_t LocalOrderID;
    std::int64_t Q5OrderID;
    std::int64_t SessionID;
    std::int16_t OrderStatus;
    char ExchangeID[8];
    char AccountID[13];
    char ComInstrumentID[136];
    std::int32_t ComSpeculator;
    std::int32_t ComStatus; // combine / split
    std::int64_t ComAmount;
};

// Follows the layout of CQ5FtdcRspCombPosiField without RequestID, and adds the error code and
// text at the end because OnRtnCombPosi passes no error record.
struct CQ5FtdcRtnCombPosiField {
    std::int64_t LocalOrderID;
    std::int64_t Q5OrderID;
    std::int64_t SessionID;
    std::int16_t OrderStatus;
    char ExchangeID[8];
    char AccountID[13];
    char ComInstrumentID[136];
    std::int32_t ComSpeculator;
    std::int32_t ComStatus; // combine / split
    std::int64_t ComAmount;
    std::int32_t ErrorID; // return code; 0 for success
    char StatusMsg[256];
    std::int64_t PriFlowNo;
};

// Shared by OnRspQuoteInsert and OnRspQuoteCancel. It repeats neither prices nor amounts, so these
// must be kept from the request and found again through RequestID or LocalOrderID.
struct CQ5FtdcQuoteRspField {
    std::int64_t LocalOrderID;
    std::int64_t Q5OrderID;
    std::int64_t RequestID;
    double Fee;
    double Margin;
    char OrderTime[13];
    std::int16_t OrderStatus;
    char CustomCategory[32];
    char InstrumentID[136];
    char AccountID[13];
    char QuoteID[33];
    std::int64_t SessionID;
    char ClientID[13];
    char OrderProperty;
};

// One notice covers both sides: a single Q5OrderID, LocalOrderID and Speculator stand beside
// separate buy and sell amounts, prices and open/close values.
struct CQ5FtdcQuoteRtnField {
    char ExchangeID[8];
    char ClientID[13];
    char OrderSysID[64];
    // The cancel and match notices of a quote have just one OrderSysID, so a lookup by that text
    // should consider both members of this record.
    char OrderSysIDTwo[64];
    char InstrumentID[136];
    std::int64_t LocalOrderID;
    char SeatCode[33];
    std::int32_t BuyOpenCloseType;
    std::int32_t SellOpenCloseType;
    std::int32_t Speculator;
    std::int64_t BuyOrderAmount;
    std::int64_t SellOrderAmount;
    double BuyInsertPrice;
    double SellInsertPrice;
    std::int64_t Q5OrderID;
    char AccountID[13];
    std::int32_t InstrumentType;
    char SuspendTime[13]; // not filled by the library
    char EntrusTeller[41];
    std::int16_t OrderStatus;
    std::int64_t SessionID;
    char QuoteID[33];
    std::int32_t ErrorID; // return code; 0 for success
    char StatusMsg[256];
    char CustomCategory[32];
    std::int64_t PriFlowNo;
    char OrderProperty;
};

// Has one BuySellType and one CancelAmount although the open/close values of both sides are
// present; read CancelAmount together with BuySellType.
struct CQ5FtdcQuoteCanceledRtnField {
    char ExchangeID[8];
    char ClientID[13];
    char OrderSysID[64];
    char InstrumentID[136];
    std::int64_t LocalOrderID;
    char SeatCode[33];
    std::int32_t BuyOpenCloseType;
    std::int32_t SellOpenCloseType;
    std::int32_t Speculator;
    std::int64_t Q5OrderID;
    char AccountID[13];
    char EntrusTeller[41];
    std::int16_t OrderStatus;
    std::int64_t CancelAmount;
    double Fee;
    double Margin;
    std::int64_t SessionID;
    std::int16_t BuySellType;
    char QuoteID[33];
    char CanceledTime[13];
    char CustomCategory[32];
    std::int32_t ErrorID; // return code; 0 for success
    char StatusMsg[256];
    std::int64_t PriFlowNo;
    char OrderProperty;
};

// Describes a match on one side of a quote, shown by BuySellType. Beyond the members of an
// ordinary match notice it has closing prices, CloseTodayAmount and DateCloseProfitLoss, while
// OrderType and InsertType are absent.
struct CQ5FtdcQuoteMatchRtnField {
    char ExchangeID[8];
    char ClientID[13];
    char InstrumentID[136];
    char SeatCode[33]; // not filled by the library
    std::int64_t LocalOrderID;
    std::int32_t OpenCloseType;
    std::int32_t Speculator;
    std::int64_t Q5OrderID;
    char OrderSysID[64];
    char MatchID[32];
    std::int64_t MatchedAmount;
    double MatchedPrice;
    char AccountID[13];
    double Turnover;
    char EntrusTeller[41];
    char MatchedTime[13];
    double Fee;
    double InsertPrice;
    std::int64_t OrderAmount;
    std::int16_t OrderStatus;
    double Margin;
    std::int16_t BuySellType;
    std::int64_t CloseTodayAmount;
    double ClosePrice;
    double CloseTodayPrice;
    char AdjustmentInfo[64]; // not filled by the library
    double FrozenCapita;
    double DateCloseProfitLoss;
    std::int32_t InstrumentType;
    std::int64_t SessionID;
    char LargeMarginDirect[128]; // not filled by the library
    char QuoteID[33];
    char CustomCategory[32];
    std::int64_t PriFlowNo;
};

// Store RequestID and Q5OrderID together when this arrives: the later CQ5FtdcForQuoteRtnField has
// only Q5OrderID, so this is the record that joins the two.
struct CQ5FtdcForQuoteRspField {
    std::int64_t RequestID;
    std::int64_t Q5OrderID;
    char CommTime[13];
};

// Gives a failure as a code only, with no StatusMsg. It also has no LocalOrderID, which leaves
// Q5OrderID as the way back to the request.
struct CQ5FtdcForQuoteRtnField {
    std::int64_t Q5OrderID;
    std::int64_t SessionID;
    char InstrumentID[136];
    char ExchangeID[8];
    char AccountID[13];
    std::int16_t OrderStatus;
    std::int32_t ErrorID; // return code; 0 for success
    std::int64_t PriFlowNo;
};

// Names no account, session or order number, so it cannot be tied to one of the application's own
// orders. The answers of ReqQryQuoteNotice have the same members behind a RequestID.
struct CQ5FtdcQuoteSubscribeRtnField {
    char QuoteID[33];
    char ExchangeID[8];
    char InstrumentID[136];
    std::int16_t Source;
    char QuoteTime[13];
};

struct CQ5FtdcExchangeStatusRtnField {
    char ExchangeID[8];
    // 136 bytes wide here but 9 in the variety status records, so check the length before copying
    // it there.
    char VarietyID[136];
    // Uses the variety table and not the one of the exchange query, although the member names are
    // equal: package status 1 gives 0 here but 6 in CQ5FtdcRspExchangeStatusField.
    std::int32_t ExchangeStatus;
};

// Records of callbacks that the library never makes.
struct CQ5FtdcRspOptOffsetField {
    // Three callbacks take this type. They hold fixed places in the Spi's virtual table, so the
    // type must remain declared even though nothing is delivered in it.
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char InstrumentID[136];
};

struct CQ5FtdcRtnOptOffsetField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char InstrumentID[136];
};

struct CQ5FtdcRspPerformOffsetField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char InstrumentID[136];
};

struct CQ5FtdcRtnPerformOffsetField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char InstrumentID[136];
};

struct CQ5FtdcRtnAutoExecAbandField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char InstrumentID[136];
};

struct CQ5FtdcExchangeConnectionStatusRtnField {
    char ExchangeID[8];
    std::int32_t ConnectionStatus;
};

// Query answers: one record per answered item, same rules as the answers above.

struct CQ5FtdcRspCapitalField {
    // The amounts are doubles, so compare them with a tolerance and not for equality. Records in
    // different currencies must not be added up; check CurrencyID first.
    std::int64_t RequestID;
    char AccountID[13];
    double PreEquity;
    double TodayEquity;
    double CloseProfitLoss;
    double PositionProfitLoss;
    double FrozenMargin;
    double Margin;
    double Fee;
    double Available;
    double Withdraw;
    double RiskDegree;
    double TodayPremiumIncome;
    double TodayPremiumPay;
    double YesterdayPremium;
    double OptMarketValue;
    double ProfitLoss;
    double TotalFundOut;
    double TotalFundIn;
    // Three letters and a NUL fill the field exactly. A currency code other than 1 or 2 converts
    // to an empty text.
    char CurrencyID[4]; // currency: CNY or USD
    double Mortgage;
    double YesterdayMargin;
};

// The side is a member of the record, so InstrumentID alone is no sufficient key; include
// BuySellType and Speculator when storing positions.
struct CQ5FtdcRspPositionField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char InstrumentID[136];
    std::int16_t BuySellType;
    double OpenAvgPrice;
    double PositionAvgPrice;
    std::int64_t PositionAmount;
    std::int64_t TotalAvaiAmount;
    std::int64_t TodayAvaiAmount;
    std::int64_t LastAvaiAmount;
    std::int64_t TodayAmount;
    std::int64_t LastAmount;
    std::int64_t TradingAmount;
    double DatePositionProfitLoss;
    double DateCloseProfitLoss;
    double Premium;
    double ProfitLoss;
    double Margin;
    std::int32_t Speculator;
    char ClientID[13];
    double PreSettlementPrice;
    std::int32_t InstrumentType;
    std::int64_t YesterdayTradingAmount;
    double OptionValue;
    std::int64_t TasAmount;
};

// Finer than CQ5FtdcRspPositionField: one OpenPrice with MatchID and MatchedDate stands where that
// record has average prices. Several of these can therefore belong to one instrument and side.
struct CQ5FtdcRspPositionDetailField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char InstrumentID[136];
    std::int16_t BuySellType;
    double OpenPrice;
    std::int64_t Volume;
    char MatchID[32];
    char MatchedDate[13];
    double DatePositionProfitLoss;
    double DateCloseProfitLoss;
    double ProfitLoss;
    double Margin;
    std::int32_t Speculator;
    char ClientID[13];
    double PreSettlementPrice;
    std::int32_t InstrumentType;
    std::int64_t Q5OrderID;
    char CustomCategory[32];
    std::int64_t CloseOrderVol;
    std::int64_t CloseMatchVol;
    std::int32_t PositionDateType; // 1 today's position, 2 an earlier day's position
    std::int64_t TasVolume;
};

// ComTradeID and MatchID stay empty in the zeroed storage, so records cannot be told apart by
// them. Likewise a 0 in TradingAmount or InstrumentType is no statement about the position.
struct CQ5FtdcArbitrageCombineDetailRtnField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char InstrumentID[136];
    std::int16_t BuySellType;
    double OpenPrice;
    char ComTradeID[136]; // not filled by the library
    char OpenDate[13];
    char MatchID[32]; // match number text; not filled by the library
    std::int64_t Volume;
    std::int64_t TradingAmount; // quantity being traded; not filled by the library
    double Margin;
    std::int32_t Speculator;
    std::int32_t InstrumentType; // instrument kind; not filled by the library
    std::int64_t TvkOrderID;
    char CustomCategory[32];
    char ClientID[13];
    std::int64_t YesterdayVolume;
};

// Identified by account, exchange, ComInstrumentID and ComSpeculator; the InstrumentID given in
// the query is not returned.
struct CQ5FtdcRspCombPositionField {
    std::int64_t RequestID;
    char AccountID[13];
    std::int64_t ComAmount;
    char ExchangeID[8];
    char ComInstrumentID[136];
    std::int32_t ComSpeculator;
    double Margin;
};

struct CQ5FtdcRspMaxRiskInfoField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char InstrumentID[136];
    std::int32_t InstrumentType;
    double PerMaxMargin;
    double PerMaxFee;
    double PerMaxPremium;
};

// Some members are spelled differently from the order notice: OpenClose, SessionId and ErrorNo
// stand for OpenCloseType, SessionID and ErrorID there. Code shared between the two types needs
// its own mapping for each.
struct CQ5FtdcRspOrderField {
    std::int64_t RequestID;
    std::int64_t Q5OrderID;
    std::int16_t OrderStatus;
    char InstrumentID[136];
    std::int16_t BuySellType;
    std::int32_t OpenClose;
    double InsertPrice;
    std::int64_t OrderAmount;
    double MatchedPrice;
    std::int64_t MatchedAmount;
    std::int64_t CancelAmount;
    std::int32_t InsertType;
    std::int32_t Speculator;
    char CommTime[13];
    char SubmitTime[13];
    char ClientID[13];
    char ExchangeID[8];
    char OperStation[32]; // not filled by the library
    char AccountID[13];
    std::int32_t InstrumentType;
    std::int64_t SessionId;
    char OrderSysID[64];
    char CustomCategory[32];
    double Margin;
    double Fee;
    std::int64_t LocalOrderID;
    double ProfitLossPrice;
    // The answer conversion has no row for (0, 0), so it does not yield 0, the value that means no
    // filter in the query.
    std::int32_t OrderType;
    char OrderProperty;
    // Concerns the order listed and not the query: the query can succeed, with a null error
    // record, while this shows a failed order.
    std::int32_t ErrorNo; // return code; 0 for success
    char StatusMsg[256];
};

// The match number is MatchedID here and MatchID in the match notice; both are 32 bytes wide, so
// they can be compared over that width. OrderStatus is not part of this answer.
struct CQ5FtdcRspMatchField {
    std::int64_t RequestID;
    std::int64_t Q5OrderID;
    char AccountID[13];
    char ExchangeID[8];
    char InstrumentID[136];
    std::int16_t BuySellType;
    std::int32_t OpenClose;
    double MatchedPrice;
    std::int64_t MatchedAmount;
    double MatchedMort;
    std::int32_t Speculator;
    char MatchedTime[13];
    char MatchedID[32];
    std::int64_t LocalOrderID;
    char ClientID[13];
    std::int64_t MatchType; // match type; 0 in this answer
    std::int32_t InstrumentType;
    std::int64_t SessionId;
    std::int32_t ReservedType2;
    char CustomCategory[32];
    double Fee;
    std::int32_t OrderType;
    char OrderSysID[64];
    double CloseProfit;
};

// Amounts, matched amounts and cancelled amounts are kept per side, so a quote can be finished on
// one side and still open on the other. No speculator value is returned for either side.
struct CQ5FtdcQuoteOrderRtnField {
    std::int64_t RequestID;
    std::int64_t Q5OrderID;
    std::int16_t OrderStatus;
    char InstrumentID[136];
    double Margin;
    double Fee;
    std::int64_t LocalOrderID;
    char AccountID[13];
    char CommTime[13];
    char SubmitTime[13];
    char ExchangeID[8];
    std::int64_t BuyOrderAmount;
    std::int64_t BuyMatchedAmount;
    std::int64_t BuyCancelAmount;
    double BuyInsertPrice;
    double BuyMatchedPrice;
    std::int32_t BuyOpenCloseType;
    std::int64_t SellOrderAmount;
    std::int64_t SellMatchedAmount;
    std::int64_t SellCancelAmount;
    double SellInsertPrice;
    double SellMatchedPrice;
    std::int32_t SellOpenCloseType;
    char OperStation[32]; // not filled by the library
    std::int64_t SessionID;
    char QuoteID[33];
    char CustomCategory[32];
    char OrderProperty;
};

// The members after RequestID match CQ5FtdcQuoteSubscribeRtnField in order and width, so one
// routine can handle a live notice and a queried one field by field.
struct CQ5FtdcQryQuoteNoticeRtnField {
    std::int64_t RequestID;
    char QuoteID[33];
    char ExchangeID[8];
    char InstrumentID[136];
    std::int16_t Source;
    char QuoteTime[13];
};

// Q5OrderID leads back to the CQ5FtdcForQuoteRspField of the original request. The RequestID here
// is that of the query and not of the request for quote.
struct CQ5FtdcQryForQuoteRtnField {
    std::int64_t RequestID;
    char AccountID[13];
    std::int64_t Q5OrderID;
    char InstrumentID[136];
    char ExchangeID[8];
    char SuspendTime[13]; // not filled by the library
    std::int16_t OrderStatus;
};

// Reaches the application only through OnRspQryAutoExecAband, although callbacks that are never
// made take it too. It has no Q5OrderID, so use LocalOrderID with SessionId to identify an entry.
struct CQ5FtdcRspAutoExecAbandField {
    std::int64_t RequestID;
    char AccountID[13];
    char InstrumentID[136];
    std::int64_t LocalOrderID;
    std::int64_t SessionId;
    std::int32_t ErrorNo; // return code; 0 for success
    char StatusMsg[256];
    std::int32_t OptExecAbandType; // exercise / abandon flag
    std::int16_t OrderStatus;
    char CommTime[13];
    char CanceledTime[13];
};

struct CQ5FtdcRspOptExecAbandField {
    std::int64_t RequestID;
    // Four bytes of padding follow, as Q5OrderID must start at byte 16. Compare such records
    // member by member, since a copy need not preserve padding.
    std::int32_t ErrorNo; // return code; 0 for success
    std::int64_t Q5OrderID;
    std::int64_t LocalOrderID;
    std::int64_t SessionId;
    char OrderSysID[64];
    char AccountID[13];
    char ClientID[13];
    char InstrumentID[136];
    char ExchangeID[8];
    std::int32_t OpenClose;
    std::int32_t Speculator;
    std::int32_t OptExecAbandType; // exercise / abandon flag
    std::int32_t IfOffset;
    std::int64_t OrderAmount;
    std::int64_t CancelAmount;
    std::int16_t OrderStatus;
    char CommTime[13];
    double Margin;
    double Fee;
    char StatusMsg[256];
    char CanceledTime[13];
};

struct CQ5FtdcRspExchangeStatusField {
    std::int64_t RequestID;
    // Package status 1 becomes 6 and 2 becomes 7; other values pass unchanged, so a 6 does not
    // reveal whether the package held 1 or 6.
    std::int32_t ExchangeStatus;
    char ExchangeID[8];
};

struct CQ5FtdcRspVarietyStatusField {
    std::int64_t RequestID;
    char ExchangeID[8];
    char VarietyID[9];
    // Package status 1 to 7 becomes 0, 3, 4, 5, 2, 1, 6, so 5 shows as 2. Compare with the
    // converted values and not with the package's.
    std::int32_t VarietyStatus;
};

// Describes the instrument itself and names no account. The limit and settlement prices are
// doubles like the order's InsertPrice, while the order limits are 64-bit counts like OrderAmount.
struct CQ5FtdcRspExchangeInstrumentField {
    std::int64_t RequestID;
    char ExchangeID[8];
    char InstrumentID[136];
    char VarietyName[31];
    std::int32_t InstrumentType;
    std::int64_t OrderTopLimit;
    std::int64_t MktOrderTopLimit;
    double ContractMultiplier;
    // Test whether a price is a whole number of steps with a tolerance: in double arithmetic 0.3 /
    // 0.1 comes out slightly below 3.
    double MinPriceFluctuation;
    char InstrumentMaturity[12];
    double UpperLimitPrice;
    double LowerLimitPrice;
    double PreClosePrice;
    double PreSettlementPrice;
    double SettlementPrice;
    std::int64_t PreOpenInterest;
    char InstrumentPrefix[31];
    char InstrumentExpiration[12];
    char Underlying[136];
    std::int32_t OptionType;
    double StrikePrice;
    double ExchangeRiskDegree;
    double MinMargin;
    std::int64_t TradeSize;
};

// Names the instrument but not its exchange, so take ExchangeID from the query or from the listing
// record. Each fee exists as a volume and an amount ratio, and the open, close and close-today
// variants are separate members.
struct CQ5FtdcRspSpecificInstrumentField {
    std::int64_t RequestID;
    char InstrumentID[136];
    double LongMarginRatio;
    double ShortMarginRatio;
    double LongMarginRatioByVolume;
    double ShortMarginRatioByVolume;
    double OpenFeeVolRatio;
    double CloseFeeVolRatio;
    double CloseTodayFeeVolRatio;
    double OpenFeeAmtRatio;
    double CloseFeeAmtRatio;
    double CloseTodayFeeAmtRatio;
    std::int64_t OrderTopLimit;
    double ContractMultiplier;
    double MinimumPriceChange;
    std::int32_t InstrumentType;
    char InstrumentMaturity[12];
    // The 0 seen here comes from the cleared storage and is not a mode reported by the server; the
    // same holds for CalculateMode below.
    std::int32_t ComputeMode; // not filled by the library
    double AtMoneyNorm;       // not filled by the library
    double UpperLimitPrice;
    double LowerLimitPrice;
    double PreClosePrice;
    double PreSettlementPrice;
    double SettlementPrice;
    std::int64_t PreOpenInterest;
    double OptExecFeeVolRatio;  // exercise fee rate
    double OptExecFeeAmtRatio;  // exercise fee per contract
    std::int32_t CalculateMode; // not filled by the library
    double ReferencePrice;
};

// Smaller than the ordinary listing record: it has limit prices and PriceTick but no multiplier,
// maturity or settlement price.
struct CQ5FtdcAbiInstrumentRtnField {
    std::int64_t RequestID;
    char ExchangeID[8];
    char InstrumentID[136];
    char InstrumentName[64];
    double UpperLimitPrice;
    double LowerLimitPrice;
    double PriceTick;
};

// Has ComInstrumentID but no member for the single legs, so these cannot be read from separate
// fields.
struct CQ5FtdcRspCombInstrumentField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char ComInstrumentID[136];
    std::int32_t StrategyType;
    std::int32_t Priority;
    std::int32_t ComSpeculator;
};

struct CQ5FtdcTradingDayRtnField {
    std::int64_t RequestID;
    char date[13];
};

// Gives the time twice, as a 64-bit number and as a text. The times of the single exchanges are
// not here but in the login answer.
struct CQ5FtdcRspServerTimeField {
    std::int64_t RequestID;
    std::int64_t ServerDateTime;
    char ServerLocalTime[13];
};

// GroupNo and GroupName also occur in CQ5FtdcRspRuLeInterVarInfoField, and StdInstrumentID in
// CQ5FtdcRspRuLeIntraVarInfoField, so records of the three queries can be joined on these members.
struct CQ5FtdcRspRuLeInfoField {
    std::int64_t RequestID;
    char TradingDay[13];
    char ExchangeID[8];
    char InstrumentID[136];
    std::int16_t InstrumentStyle;
    std::int16_t IsDeepOTMOpt; // 1 for a deep out-of-the-money option, else 0
    double BuyExtraMargin;
    double SellExtraMargin;
    double SpecBuyConversionRate;
    double SpecSellConversionRate;
    double HedgeBuyConversionRate;
    double HedgeSellConversionRate;
    char GroupName[128];
    std::uint32_t GroupNo;
    char StdInstrumentID[136];
};

// Each RatioLeg belongs to the VarietyIDLeg just before it; code that swaps the legs must swap
// both members.
struct CQ5FtdcRspRuLeInterVarInfoField {
    std::int64_t RequestID;
    char TradingDay[13];
    char ExchangeID[8];
    char GroupName[128];
    std::uint32_t GroupNo;
    // 64-bit here but 32-bit in CQ5FtdcRspCombInstrumentField, so do not store it in a variable
    // sized for the other.
    std::int64_t Priority;
    double InterRate;
    char VarietyIDLeg1[9];
    std::int32_t RatioLeg1;
    char VarietyIDLeg2[9];
    std::int32_t RatioLeg2;
};

// Holds one VarietyID where the inter-variety answer has two legs, and has no GroupNo or Priority.
struct CQ5FtdcRspRuLeIntraVarInfoField {
    std::int64_t RequestID;
    char TradingDay[13];
    char ExchangeID[8];
    char VarietyID[9];
    char StdInstrumentID[136];
    double StdMargin;
    double NormalRate;
    double DeliveryRate;
};

// A ratio holds for one account, exchange and variety together, so all three belong in the key
// when it is stored.
struct CQ5FtdcRspClientRatioInfoField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char VarietyID[9];
    double Ratio;
};

// Volumes are doubles here, although the position records count in 64-bit integers, so convert
// deliberately when comparing the two. The texts end at byte 37 and the first double starts at 40;
// from there on a member added in the middle would shift all those behind it.
struct CQ5FtdcRspRuLeVarietyMarginDetailField {
    std::int64_t RequestID;
    char AccountID[13];
    char ExchangeID[8];
    char VarietyID[9];
    double ClientMargin;
    double ExchangeMargin;
    double ClientFreezeMargin;
    double IntraBuyTotalPosiVolume;
    double IntraSellTotalPosiVolume;
    double IntraPosiVolume;
    double IntraBuyInterPosiVolume;
    double IntraSellInterPosiVolume;
    double IntraBuySinglePosiVolume;
    double IntraSellSinglePosiVolume;
    double IntraMargin;
    double IntraInterMargin;
    double IntraSingleMargin;
    double IntraExtraMargin;
    double DeliveryBuyTotalPosiVolume;
    double DeliverySellTotalPosiVolume;
    double DeliveryIntraPosiVolume;
    double DeliveryBuySinglePosiVolume;
    double DeliverySellSinglePosiVolume;
    double DeliveryIntraMargin;
    double DeliverySingleMargin;
    double DeliveryExtraMargin;
    double NoCombBuyTotalPosiVolume;
    double NoCombSellTotalPosiVolume;
    double NoCombSingleMargin;
    double NoCombExtraMargin;
    double IntraBuyInsertOpenVolume;
    double IntraSellInsertOpenVolume;
    double IntraInsertOpenFreezeMargin;
    double IntraInsertOpenExtraMargin;
    double IntraInsertOpenFreezeBsMargin;
    double IntraInsertOpenClientFreezeMargin;
    double IntraBuyInsertCloseVolume;
    double IntraSellInsertCloseVolume;
    double IntraInsertCloseFreezeMargin;
    double IntraInsertCloseClientFreezeMargin;
    double DeliveryBuyInsertOpenVolume;
    double DeliverySellInsertOpenVolume;
    double DeliveryInsertOpenFreezeMargin;
    double DeliveryInsertOpenExtraMargin;
    double DeliveryInsertOpenFreezeBsMargin;
    double DeliveryInsertOpenClientFreezeMargin;
    double DeliveryBuyInsertCloseVolume;
    double DeliverySellInsertCloseVolume;
    double DeliveryInsertCloseFreezeMargin;
    double DeliveryInsertCloseClientFreezeMargin;
    // Unlike the Intra and Delivery members, the NoComb ones have InsertOpen variants but no
    // InsertClose ones, so a loop or macro over the three groups must allow for that.
    double NoCombBuyInsertOpenVolume;
    double NoCombSellInsertOpenVolume;
    double NoCombInsertOpenFreezeSingleMargin;
    double NoCombInsertOpenExtraMargin;
    double NoCombInsertOpenFreezeMargin;
    double NoCombInsertOpenClientFreezeMargin;
};
} // namespace q5ftdcapi

#endif
