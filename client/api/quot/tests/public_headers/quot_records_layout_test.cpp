// Every public quote record against its field list: name and type of each field in order, the
// offset natural alignment gives it, and the record's size. Applications compiled elsewhere rely
// on this layout byte for byte.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "KORVAApiStruct.h"
#include "abi_tables.h"

namespace {

using i64 = std::int64_t;
using i32 = std::int32_t;
using i16 = std::int16_t;
using f64 = double;

using korva_test::record_row;

// Short local names for the row builders of abi_tables.h. A NUM row states the type a field should
// have and a TEXT row the length of its array, and the struct is measured against them.
#define NUM LAYOUT_NUM
#define TEXT LAYOUT_TEXT
#define RECORD LAYOUT_RECORD

#define DEPTH(F, T) NUM(KORVADepthMarketDataField, F, T)
#define DEPTH_TEXT(F, N) TEXT(KORVADepthMarketDataField, F, N)
// One level makes four rows. Each 4-byte volume is followed by an 8-byte double, so alignment adds
// 4 bytes of padding after it and a level takes 32 bytes.
#define LEVEL(n) DEPTH(BidPrice##n, f64), DEPTH(BidVolume##n, i32), DEPTH(AskPrice##n, f64), DEPTH(AskVolume##n, i32)

// Rows must follow the declaration order, because a field's natural offset depends on the fields
// before it. KORVADepthMarketDataField has to stay last, as the field count check reads back().
const std::vector<record_row> k_records = {
    RECORD(KORVAUserLoginField, NUM(KORVAUserLoginField, lRequestID, i64), TEXT(KORVAUserLoginField, accountID, 13),
           TEXT(KORVAUserLoginField, passwd, 41), NUM(KORVAUserLoginField, companyID, i16)),
    RECORD(KORVAUserLogoutField, NUM(KORVAUserLogoutField, lRequestID, i64), TEXT(KORVAUserLogoutField, accountID, 13),
           NUM(KORVAUserLogoutField, sessionID, i64)),
    RECORD(KORVATradingDayField, NUM(KORVATradingDayField, lRequestID, i64)),
    RECORD(KORVAUserLoginInfoRtnField, NUM(KORVAUserLoginInfoRtnField, lRequestID, i64),
           TEXT(KORVAUserLoginInfoRtnField, accountID, 13), NUM(KORVAUserLoginInfoRtnField, loginResult, i32),
           NUM(KORVAUserLoginInfoRtnField, initLocalOrderID, i64), NUM(KORVAUserLoginInfoRtnField, sessionID, i64),
           NUM(KORVAUserLoginInfoRtnField, nErrorID, i32), TEXT(KORVAUserLoginInfoRtnField, errorMsg, 64),
           TEXT(KORVAUserLoginInfoRtnField, tradingDay, 13), TEXT(KORVAUserLoginInfoRtnField, DCEtime, 256),
           TEXT(KORVAUserLoginInfoRtnField, SHFETime, 256), TEXT(KORVAUserLoginInfoRtnField, CFFEXTime, 256),
           TEXT(KORVAUserLoginInfoRtnField, CZCETime, 256), TEXT(KORVAUserLoginInfoRtnField, INETime, 256)),
    RECORD(KORVAUserLogoutInfoRtnField, NUM(KORVAUserLogoutInfoRtnField, lRequestID, i64),
           TEXT(KORVAUserLogoutInfoRtnField, accountID, 13), NUM(KORVAUserLogoutInfoRtnField, logoutResult, i32),
           NUM(KORVAUserLogoutInfoRtnField, nErrorID, i32), TEXT(KORVAUserLogoutInfoRtnField, errorMsg, 64)),
    RECORD(KORVAErrorRtnField, NUM(KORVAErrorRtnField, requestID, i64), NUM(KORVAErrorRtnField, sessionID, i64),
           TEXT(KORVAErrorRtnField, accountID, 13), NUM(KORVAErrorRtnField, nErrorID, i32),
           NUM(KORVAErrorRtnField, tvkOrderID, i64), NUM(KORVAErrorRtnField, localOrderID, i64),
           TEXT(KORVAErrorRtnField, errorMsg, 64), TEXT(KORVAErrorRtnField, instrumentID, 136)),
    RECORD(KORVASpecificInstrumentField, NUM(KORVASpecificInstrumentField, lRequestID, i64),
           TEXT(KORVASpecificInstrumentField, accountID, 13), TEXT(KORVASpecificInstrumentField, InstrumentID, 136),
           TEXT(KORVASpecificInstrumentField, exchangeID, 8), NUM(KORVASpecificInstrumentField, instrumentType, i32),
           NUM(KORVASpecificInstrumentField, speculator, i32)),
    RECORD(KORVATradingDayRtnField, NUM(KORVATradingDayRtnField, lRequestID, i64),
           TEXT(KORVATradingDayRtnField, date, 13)),
    RECORD(KORVADepthMarketDataField, DEPTH_TEXT(tradingDay, 13), DEPTH_TEXT(instrumentID, 136),
           DEPTH_TEXT(exchangeID, 8), DEPTH_TEXT(exchangeInstID, 136), DEPTH(lastPrice, f64),
           DEPTH(preSettlementPrice, f64), DEPTH(preClosePrice, f64), DEPTH(preOpenInterest, i64),
           DEPTH(openPrice, f64), DEPTH(highestPrice, f64), DEPTH(lowestPrice, f64), DEPTH(Volume, i64),
           DEPTH(turnover, f64), DEPTH(openInterest, i64), DEPTH(closePrice, f64), DEPTH(settlementPrice, f64),
           DEPTH(upperLimitPrice, f64), DEPTH(lowerLimitPrice, f64), DEPTH(preDelta, f64), DEPTH(currDelta, f64),
           DEPTH_TEXT(UpdateTime, 13), DEPTH(UpdateMillisec, i32), LEVEL(1), LEVEL(2), LEVEL(3), LEVEL(4), LEVEL(5),
           DEPTH(AveragePrice, f64), DEPTH_TEXT(TorvikTime, 13)),
};

TEST(QuotRecordsLayout, EveryFieldAtItsNaturalOffset) {
    // A record left out of the table would go unmeasured, so the number of records is pinned as
    // well.
    EXPECT_EQ(k_records.size(), 9u);
    for (const auto& r : k_records) {
        korva_test::expect_natural_layout(r);
    }
    // 22 fields come before the levels, five levels add 5 * 4 = 20, and AveragePrice and
    // TorvikTime close the record.
    EXPECT_EQ(k_records.back().fields.size(), 44u);
}

// These sizes and offsets are written out as plain numbers, so a mistake in the shared layout
// helper cannot hide a field that moved.
TEST(QuotRecordsLayout, Anchors) {
    EXPECT_EQ(sizeof(KORVAUserLoginField), 64u);
    EXPECT_EQ(offsetof(KORVAUserLoginField, passwd), 21u);
    // Text needs no alignment: passwd starts at 8 + 13 = 21 and companyID at 21 + 41 = 62, which
    // is already even. The record ends at 64 without padding.
    EXPECT_EQ(offsetof(KORVAUserLoginField, companyID), 62u);
    EXPECT_EQ(sizeof(KORVAErrorRtnField), 256u);
    // accountID ends at 29, so nErrorID moves up to 32 and the 8-byte tvkOrderID to 40.
    // localOrderID at 48 then leaves errorMsg at 56.
    EXPECT_EQ(offsetof(KORVAErrorRtnField, errorMsg), 56u);
    EXPECT_EQ(offsetof(KORVAErrorRtnField, instrumentID), 120u);
    EXPECT_EQ(sizeof(KORVASpecificInstrumentField), 176u);
    // exchangeID follows the texts directly, at 8 + 13 + 136 = 157. It ends at 165, and 3 bytes of
    // padding bring instrumentType to 168.
    EXPECT_EQ(offsetof(KORVASpecificInstrumentField, exchangeID), 157u);
    EXPECT_EQ(sizeof(KORVADepthMarketDataField), 632u);
    // The four leading texts take 13 + 136 + 8 + 136 = 293 bytes, rounded up to 296 for the first
    // double.
    EXPECT_EQ(offsetof(KORVADepthMarketDataField, lastPrice), 296u);
    EXPECT_EQ(offsetof(KORVADepthMarketDataField, UpdateMillisec), 440u);
    // UpdateMillisec ends at 444, the first level starts at 448, and five levels of 32 bytes end
    // at 608.
    EXPECT_EQ(offsetof(KORVADepthMarketDataField, AveragePrice), 608u);
    EXPECT_EQ(offsetof(KORVADepthMarketDataField, TorvikTime), 616u);
    // The last of the five 256-byte texts ends at 1409; the 8-byte members force the size up to
    // the next multiple of 8, 1416.
    EXPECT_EQ(sizeof(KORVAUserLoginInfoRtnField), 1416u);
    EXPECT_EQ(sizeof(KORVAUserLogoutInfoRtnField), 96u);
}

// The two subscription-answer records hold strings: not plain, but value-initialisation gives
// numbers 0 and empty strings, which is how the library starts them.
TEST(QuotRecordsLayout, SubscriptionAnswerRecords) {
    // The string members give these records a real destructor, so they must be built and copied as
    // C++ objects. Clearing or copying them with memset or memcpy would break the strings.
    EXPECT_FALSE(std::is_trivially_destructible<KORVAQuotRspField>::value);
    EXPECT_FALSE(std::is_trivially_destructible<KORVAQuotErrField>::value);
    // The second pair of parentheses keeps the comma inside is_same from splitting the macro
    // argument in two.
    EXPECT_TRUE((std::is_same<decltype(KORVAQuotRspField::requestID), i64>::value));
    EXPECT_TRUE((std::is_same<decltype(KORVAQuotRspField::accountID), std::string>::value));
    EXPECT_TRUE((std::is_same<decltype(KORVAQuotRspField::exchangeName), std::string>::value));
    EXPECT_TRUE((std::is_same<decltype(KORVAQuotRspField::subType), KORVAQuotSubType>::value));
    EXPECT_TRUE((std::is_same<decltype(KORVAQuotErrField::subData), std::string>::value));
    EXPECT_TRUE((std::is_same<decltype(KORVAQuotErrField::errorID), i32>::value));
    EXPECT_TRUE((std::is_same<decltype(KORVAQuotErrField::errorMsg), std::string>::value));

    KORVAQuotRspField rsp{};
    KORVAQuotErrField err{};
    EXPECT_EQ(rsp.requestID, 0);
    EXPECT_TRUE(rsp.accountID.empty());
    EXPECT_TRUE(rsp.exchangeName.empty());
    // Zero is itself a valid kind, so a subType that nobody filled cannot be told from one set to
    // KORVA_Variety_Ftr.
    EXPECT_EQ(rsp.subType, KORVA_Variety_Ftr);
    EXPECT_TRUE(err.subData.empty());
    EXPECT_EQ(err.errorID, 0);
    EXPECT_TRUE(err.errorMsg.empty());
}

// Applications compile these values into their own code. A changed number would therefore build
// without complaint and make an older application and the library disagree at run time.
TEST(QuotRecordsLayout, ConstantsAndSubTypes) {
    struct number_row {
        const char* name;
        long long value;
        long long want;
    };
    // Widening to long long lets constants of different integer and enum types share one table.
    const number_row numbers[] = {
        {"KORVA_LOGIN_SUCCESS", KORVA_LOGIN_SUCCESS, 0},
        {"KORVA_LOGIN_FAILED", KORVA_LOGIN_FAILED, 1},
        {"KORVA_LOGIN_QUIT", KORVA_LOGIN_QUIT, 2},
        {"KORVA_LOGIN_NOT_OPERATE", KORVA_LOGIN_NOT_OPERATE, 9},
        {"KORVA_LOGOUT_SUCCESS", KORVA_LOGOUT_SUCCESS, 0},
        {"KORVA_LOGOUT_FAILED", KORVA_LOGOUT_FAILED, 1},
        {"KORVA_COMM_TYPE", KORVA_COMM_TYPE, 0},
        {"KORVA_OPT_TYPE", KORVA_OPT_TYPE, 1},
        {"KORVA_TVK_SPECULATOR", KORVA_TVK_SPECULATOR, 0},
        {"KORVA_TVK_HEDGE", KORVA_TVK_HEDGE, 1},
        {"KORVA_TVK_ARBITRAGE", KORVA_TVK_ARBITRAGE, 2},
        {"LV2_MAX_QUOT_DATA_LEN", LV2_MAX_QUOT_DATA_LEN, 588},
        {"LV2_COMQUOT_MBL_BIZ_LEN", LV2_COMQUOT_MBL_BIZ_LEN, 10},
        {"LV2_BEST_LEVEL_MBL_BIZ_LEN", LV2_BEST_LEVEL_MBL_BIZ_LEN, 10},
        {"LV2_MAX_BIZ_LEN", LV2_MAX_BIZ_LEN, 5},
        {"LV2_DIRECTION_BID", LV2_DIRECTION_BID, 1},
        {"LV2_DIRECTION_ASK", LV2_DIRECTION_ASK, 2},
        {"KORVA_Variety_Ftr", KORVA_Variety_Ftr, 0},
        {"KORVA_Variety_Opt", KORVA_Variety_Opt, 1},
        {"KORVA_Variety_Tas", KORVA_Variety_Tas, 2},
        {"KORVA_Concrete_Contract", KORVA_Concrete_Contract, 3},
    };
    for (const auto& n : numbers) {
        EXPECT_EQ(n.value, n.want) << n.name;
    }

    struct text_row {
        const char* value;
        const char* want;
    };
    const text_row texts[] = {
        {KORVA_EXCHANGE_DCE, "DCE"},     {KORVA_EXCHANGE_CZCE, "CZCE"}, {KORVA_EXCHANGE_SHFE, "SHFE"},
        {KORVA_EXCHANGE_CFFEX, "CFFEX"}, {KORVA_EXCHANGE_INE, "INE"},   {KORVA_EXCHANGE_GFEX, "GFEX"},
        {KORVA_EXCHANGE_ALL, "*"},
    };
    // The texts are compared by content, since equal literals need not share an address.
    for (const auto& t : texts) {
        EXPECT_STREQ(t.value, t.want);
    }
}

} // namespace
