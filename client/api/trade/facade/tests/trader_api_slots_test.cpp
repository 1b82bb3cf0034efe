// The order of the virtual functions is the ABI applications are compiled against. Under the
// Itanium C++ ABI a pointer to a virtual member holds 1 + its byte offset in the virtual table,
// and the destructor takes slots 0 and 1, so row n of each table sits at 1 + 8 * (n + 1).
// Each row names the full type, so a changed signature fails to compile here.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "abi_tables.h"
#include "q5ftdcapi/trader_api.h"

namespace {

using namespace q5ftdcapi;

using korva_test::slot_row;
using korva_test::slot_word;

// Pins the position and the signature of the virtual functions in the API and Spi classes. Two
// macros turn a function into a row of number, name and member-pointer word, two tables hold the
// rows in declaration order, and a shared helper compares each word with the one computed from its
// row number. The anchor test repeats three positions without the tables, and the last test calls
// default bodies through the base class. A virtual function added at the end of a class needs a
// new row and a higher count here; one inserted earlier moves the words of those behind it by 8.
#define API_SLOT(n, ret, name, args) \
    slot_row { n, #name, slot_word(static_cast<ret(CQ5FtdcTraderApi::*) args>(&CQ5FtdcTraderApi::name)) }
// Callbacks return void, so this form needs no return type. The parameter list is passed in its
// own parentheses so that its commas do not split the macro argument, and the cast uses it to pick
// one overload where a name has several. The name is turned into text for the failure message.
#define SPI_SLOT(n, name, args) \
    slot_row { n, #name, slot_word(static_cast<void(CQ5FtdcTraderSpi::*) args>(&CQ5FtdcTraderSpi::name)) }

// The numbers must run from 1 without gaps and follow the class declaration, because they are what
// the expected words are computed from. Rows 9 and 10 share the name ReqUserLogin and differ only
// in the parameter type, so each overload has a slot of its own. Row 1 expects the word 17 and row
// 57 expects 465. To keep existing applications working, a new operation may only follow the last
// row; reordering the rows to match a changed class would hide the break this table exists to
// show.
const std::vector<slot_row> k_api_slots = {
    API_SLOT(1, void, SetRsaPubKey, (unsigned int)),
    API_SLOT(2, void, Release, ()),
    API_SLOT(3, int, Init, (const char*, const char*, CQ5FtdcTraderSpi*, int, int)),
    API_SLOT(4, void, SetLogLevel, (int, int)),
    API_SLOT(5, int, SetBusyPolling, (unsigned int, unsigned int)),
    API_SLOT(6, int, Join, ()),
    API_SLOT(7, void, SubscribePrivateTopic, (int, unsigned int)),
    API_SLOT(8, void, SetMatchInfoAdvanced, (bool)),
    API_SLOT(9, int, ReqUserLogin, (CQ5FtdcReqRelayLoginField*)),
    API_SLOT(10, int, ReqUserLogin, (CQ5FtdcReqUserLoginField*)),
    API_SLOT(11, int, ReqUserLogout, (CQ5FtdcReqUserLogoutField*)),
    API_SLOT(12, int, ReqResetPassword, (CQ5FtdcReqResetPasswordField*)),
    API_SLOT(13, int, ReqInsertOrder, (CQ5FtdcInsertOrderField*)),
    API_SLOT(14, int, ReqCancelOrder, (CQ5FtdcCancelOrderField*)),
    API_SLOT(15, int, ReqQryPosition, (CQ5FtdcQryPositionField*)),
    API_SLOT(16, int, ReqQryPositionDetail, (CQ5FtdcQryPositionDetailField*)),
    API_SLOT(17, int, ReqQryCustomerCapital, (CQ5FtdcQryCapitalField*)),
    API_SLOT(18, int, ReqQryExchangeInstrument, (CQ5FtdcQryExchangeInstrumentField*)),
    API_SLOT(19, int, ReqQryOrderInfo, (CQ5FtdcQryOrderField*)),
    API_SLOT(20, int, ReqQryMatchInfo, (CQ5FtdcQryMatchField*)),
    API_SLOT(21, int, ReqQrySpecifyInstrument, (CQ5FtdcQrySpecificInstrumentField*)),
    API_SLOT(22, int, ReqQryExchangeStatus, (CQ5FtdcQryExchangeStatusField*)),
    API_SLOT(23, int, ReqQryArbitrageInstrument, (CQ5FtdcAbiInstrumentField*)),
    API_SLOT(24, int, ReqQuoteInsert, (CQ5FtdcQuoteInsertField*)),
    API_SLOT(25, int, ReqQuoteCancel, (CQ5FtdcCancelOrderField*)),
    API_SLOT(26, int, ReqCancelAllOrder, (CQ5FtdcCancelAllOrderField*)),
    API_SLOT(27, int, ReqForQuote, (CQ5FtdcForQuoteField*)),
    API_SLOT(28, int, ReqQryForQuote, (CQ5FtdcQryForQuoteField*)),
    API_SLOT(29, int, ReqQryQuoteOrderInfo, (CQ5FtdcQuoteOrderField*)),
    API_SLOT(30, int, ReqQryQuoteNotice, (CQ5FtdcQryQuoteNoticeField*)),
    API_SLOT(31, int, ReqQryArbitrageCombineDetail, (CQ5FtdcArbitrageCombineDetailField*)),
    API_SLOT(32, int, ReqTradingDay, (CQ5FtdcTradingDayField*)),
    API_SLOT(33, int, ReqOptOffset, (CQ5FtdcOptOffsetField*)),
    API_SLOT(34, int, ReqCancelOptOffset, (CQ5FtdcOptOffsetField*)),
    API_SLOT(35, int, ReqQryOptOffset, (CQ5FtdcQryOptOffsetField*)),
    API_SLOT(36, int, ReqPerformOffset, (CQ5FtdcPerformOffsetField*)),
    API_SLOT(37, int, ReqCancelPerformOffset, (CQ5FtdcPerformOffsetField*)),
    API_SLOT(38, int, ReqQryPerformOffset, (CQ5FtdcQryPerformOffsetField*)),
    API_SLOT(39, int, ReqCombPosi, (CQ5FtdcCombPosiField*)),
    API_SLOT(40, int, ReqQryCombPosition, (CQ5FtdcQryCombPositionField*)),
    API_SLOT(41, int, ReqQryCombInstrument, (CQ5FtdcQryCombInstrumentField*)),
    API_SLOT(42, int, ReqOptExecOrAband, (CQ5FtdcOptExecOrAbandField*)),
    API_SLOT(43, int, ReqCancelOptExecOrAband, (CQ5FtdcCancelOptExecAbandField*)),
    API_SLOT(44, int, ReqQryMaxRiskInfo, (CQ5FtdcQryMaxRiskInfoField*)),
    API_SLOT(45, int, ReqQryServerTime, (CQ5FtdcQryServerTimeField*)),
    API_SLOT(46, int, ReqQryRuLeInfo, (CQ5FtdcQryRuLeInfoField*)),
    API_SLOT(47, int, ReqQryRuLeInterVarInfo, (CQ5FtdcQryRuLeInterVarInfoField*)),
    API_SLOT(48, int, ReqQryRuLeIntraVarInfo, (CQ5FtdcQryRuLeIntraVarInfoField*)),
    API_SLOT(49, int, ReqQryClientRatioInfo, (CQ5FtdcQryClientRatioInfoField*)),
    API_SLOT(50, int, ReqQryRuLeVarietyMarginDetail, (CQ5FtdcQryRuLeVarietyMarginDetailField*)),
    API_SLOT(51, int, ReqQryAutoExecAband, (CQ5FtdcQryAutoExecAbandField*)),
    API_SLOT(52, int, ReqQryOptExecAband, (CQ5FtdcQryOptExecAbandField*)),
    API_SLOT(53, const char*, GetVersion, ()),
    API_SLOT(54, int, ReqWarmInsertOrder, ()),
    API_SLOT(55, int, ReqQryOrderInfo_for_torvik, (CQ5FtdcQryOrderField*)),
    API_SLOT(56, int, ReqQryVarietyStatus, (CQ5FtdcQryVarietyStatusField*)),
    API_SLOT(57, void, RegUdpAddr, (const char*)),
};

// The library calls an application's overrides by slot, so the order matters as much as the types.
// Rows 5 and 6 have identical parameters: if their declarations were swapped, everything would
// still compile, but insert answers would arrive in the cancel callback, and only the word
// comparison would notice. Row 51 takes two parameters, without the bool that the query answers
// around it carry, and must keep that form. The last row, 69, expects the word 561.
const std::vector<slot_row> k_spi_slots = {
    SPI_SLOT(1, OnFrontConnected, (TQ5FtdcApiType)),
    SPI_SLOT(2, OnFrontDisconnected, (TQ5FtdcApiType)),
    SPI_SLOT(3, OnRspUserLogin, (CQ5FtdcRspUserLoginField*, CQ5FtdcRspErrorField*)),
    SPI_SLOT(4, OnRspUserLogout, (CQ5FtdcRspUserLogoutInfoField*, CQ5FtdcRspErrorField*)),
    SPI_SLOT(5, OnRspInsertOrder, (CQ5FtdcRspOperOrderField*, CQ5FtdcRspErrorField*)),
    SPI_SLOT(6, OnRspCancelOrder, (CQ5FtdcRspOperOrderField*, CQ5FtdcRspErrorField*)),
    SPI_SLOT(7, OnRspOptExecAband, (CQ5FtdcRspOptExecOrAbandField*, CQ5FtdcRspErrorField*)),
    SPI_SLOT(8, OnRspCancelOptExecAband, (CQ5FtdcRspCancelOptExecAbandField*, CQ5FtdcRspErrorField*)),
    SPI_SLOT(9, OnRtnErrorMsg, (CQ5FtdcRspErrorField*)),
    SPI_SLOT(10, OnRtnMatchedInfo, (CQ5FtdcRspPriMatchInfoField*)),
    SPI_SLOT(11, OnRtnOrder, (CQ5FtdcRspPriOrderField*)),
    SPI_SLOT(12, OnRtnCancelOrder, (CQ5FtdcRspPriCancelOrderField*)),
    SPI_SLOT(13, OnRtnOptExecAband, (CQ5FtdcRtnOptExecOrAbandField*)),
    SPI_SLOT(14, OnRtnCancelOptExecAband, (CQ5FtdcRtnCancelOptExecAbandField*)),
    SPI_SLOT(15, OnRspQryOrderInfo, (CQ5FtdcRspOrderField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(16, OnRspQryOrderInfo_for_torvik, (CQ5FtdcRspOrderField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(17, OnRspQryMatchInfo, (CQ5FtdcRspMatchField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(18, OnRspQryPosition, (CQ5FtdcRspPositionField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(19, OnRspCustomerCapital, (CQ5FtdcRspCapitalField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(20, OnRspQryExchangeInstrument, (CQ5FtdcRspExchangeInstrumentField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(21, OnRspQrySpecifyInstrument, (CQ5FtdcRspSpecificInstrumentField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(22, OnRspQryServerTime, (CQ5FtdcRspServerTimeField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(23, OnRspQryPositionDetail, (CQ5FtdcRspPositionDetailField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(24, OnRtnExchangeStatus, (CQ5FtdcExchangeStatusRtnField*)),
    SPI_SLOT(25, OnRspQuoteInsert, (CQ5FtdcQuoteRspField*, CQ5FtdcRspErrorField*)),
    SPI_SLOT(26, OnRtnQuoteInsert, (CQ5FtdcQuoteRtnField*)),
    SPI_SLOT(27, OnRspQuoteCancel, (CQ5FtdcQuoteRspField*, CQ5FtdcRspErrorField*)),
    SPI_SLOT(28, OnRtnQuoteCancel, (CQ5FtdcQuoteCanceledRtnField*)),
    SPI_SLOT(29, OnRtnQuoteMatchedInfo, (CQ5FtdcQuoteMatchRtnField*)),
    SPI_SLOT(30, OnRspCancelAllOrder, (CQ5FtdcCancelAllOrderRspField*, CQ5FtdcRspErrorField*)),
    SPI_SLOT(31, OnRspForQuote, (CQ5FtdcForQuoteRspField*, CQ5FtdcRspErrorField*)),
    SPI_SLOT(32, OnRtnForQuote, (CQ5FtdcForQuoteRtnField*)),
    SPI_SLOT(33, OnRspQryForQuote, (CQ5FtdcQryForQuoteRtnField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(34, OnRspQryQuoteOrderInfo, (CQ5FtdcQuoteOrderRtnField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(35, OnRspQryQuoteNotice, (CQ5FtdcQryQuoteNoticeRtnField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(36, OnRspArbitrageInstrument, (CQ5FtdcAbiInstrumentRtnField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(37, OnRtnForQuoteRsp, (CQ5FtdcQuoteSubscribeRtnField*)),
    SPI_SLOT(38, OnNtyExchangeConnectionStatus, (CQ5FtdcExchangeConnectionStatusRtnField*)),
    SPI_SLOT(39, OnRspResetPassword, (CQ5FtdcRspResetPasswordField*, CQ5FtdcRspErrorField*)),
    SPI_SLOT(40, OnRspQryArbitrageCombineDetail, (CQ5FtdcArbitrageCombineDetailRtnField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(41, OnRspTradingDay, (CQ5FtdcTradingDayRtnField*)),
    SPI_SLOT(42, OnRspOptOffset, (CQ5FtdcRspOptOffsetField*, CQ5FtdcRspErrorField*)),
    SPI_SLOT(43, OnRtnOptOffset, (CQ5FtdcRtnOptOffsetField*)),
    SPI_SLOT(44, OnRspCancelOptOffset, (CQ5FtdcRspOptOffsetField*, CQ5FtdcRspErrorField*)),
    SPI_SLOT(45, OnRtnCancelOptOffset, (CQ5FtdcRtnOptOffsetField*)),
    SPI_SLOT(46, OnRspQryOptOffset, (CQ5FtdcRspOptOffsetField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(47, OnRspPerformOffset, (CQ5FtdcRspPerformOffsetField*, CQ5FtdcRspErrorField*)),
    SPI_SLOT(48, OnRtnPerformOffset, (CQ5FtdcRtnPerformOffsetField*)),
    SPI_SLOT(49, OnRspCancelPerformOffset, (CQ5FtdcRspPerformOffsetField*, CQ5FtdcRspErrorField*)),
    SPI_SLOT(50, OnRtnCancelPerformOffset, (CQ5FtdcRtnPerformOffsetField*)),
    SPI_SLOT(51, OnRspQryPerformOffset, (CQ5FtdcRspPerformOffsetField*, CQ5FtdcRspErrorField*)),
    SPI_SLOT(52, OnRspCombPosi, (CQ5FtdcRspCombPosiField*, CQ5FtdcRspErrorField*)),
    SPI_SLOT(53, OnRtnCombPosi, (CQ5FtdcRtnCombPosiField*)),
    SPI_SLOT(54, OnRspQryCombPosition, (CQ5FtdcRspCombPositionField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(55, OnRspQryCombInstrument, (CQ5FtdcRspCombInstrumentField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(56, OnRspAutoExecAband, (CQ5FtdcRspAutoExecAbandField*, CQ5FtdcRspErrorField*)),
    SPI_SLOT(57, OnRtnAutoExecAband, (CQ5FtdcRtnAutoExecAbandField*)),
    SPI_SLOT(58, OnRspCancelAutoExecAband, (CQ5FtdcRspAutoExecAbandField*, CQ5FtdcRspErrorField*)),
    SPI_SLOT(59, OnRtnCancelAutoExecAband, (CQ5FtdcRtnAutoExecAbandField*)),
    SPI_SLOT(60, OnRspQryAutoExecAband, (CQ5FtdcRspAutoExecAbandField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(61, OnRspQryOptExecAband, (CQ5FtdcRspOptExecAbandField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(62, OnRspQryExchangeStatus, (CQ5FtdcRspExchangeStatusField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(63, OnRspQryMaxRiskInfo, (CQ5FtdcRspMaxRiskInfoField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(64, OnRspQryRuLeInfo, (CQ5FtdcRspRuLeInfoField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(65, OnRspQryRuLeInterVarInfo, (CQ5FtdcRspRuLeInterVarInfoField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(66, OnRspQryRuLeIntraVarInfo, (CQ5FtdcRspRuLeIntraVarInfoField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(67, OnRspQryClientRatioInfo, (CQ5FtdcRspClientRatioInfoField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(68, OnRspQryRuLeVarietyMarginDetail,
             (CQ5FtdcRspRuLeVarietyMarginDetailField*, CQ5FtdcRspErrorField*, bool)),
    SPI_SLOT(69, OnRspQryVarietyStatus, (CQ5FtdcRspVarietyStatusField*, CQ5FtdcRspErrorField*, bool)),
};

void expect_slots(const std::vector<slot_row>& rows, std::size_t count) {
    // The count is passed in separately because the loop alone would accept a table that had lost
    // rows at its end. A fatal assertion returns from the function it stands in, which is why this
    // helper returns void; on a wrong count no rows are compared.
    ASSERT_EQ(rows.size(), count);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Ties the written number to the position in the table, so a duplicated, skipped or
        // misplaced number fails here and does not merely shift the expected word below.
        EXPECT_EQ(rows[i].row, static_cast<int>(i + 1));
        // For row 1 the two destructor entries come first, so the function sits in slot 2, at byte
        // offset 16, and its word is 17. The factor 8 is the size of a table entry, which ties the
        // formula to 64-bit builds. The name is printed because the number alone says little when
        // a whole run of rows has moved.
        EXPECT_EQ(rows[i].word, 1u + 8u * static_cast<std::uintptr_t>(rows[i].row + 1)) << rows[i].name;
    }
}

TEST(TraderApiSlots, ApiOperationsInDeclarationOrder) { expect_slots(k_api_slots, 57); }

TEST(TraderApiSlots, SpiCallbacksInDeclarationOrder) { expect_slots(k_spi_slots, 69); }

TEST(TraderApiSlots, AnchorRows) {
    // These expectations are written out as constants, so they still hold the positions if the
    // tables or the macros are edited. The factor is the row number plus one: row 9 gives 10 and
    // the word 81. The cast is required, as the overloaded name has no single address.
    EXPECT_EQ(
        slot_word(static_cast<int (CQ5FtdcTraderApi::*)(CQ5FtdcReqRelayLoginField*)>(&CQ5FtdcTraderApi::ReqUserLogin)),
        1u + 8u * 10u);
    // The second login overload must follow directly after the first, with the word 89. Exchanging
    // the two declarations would send a relay login to the code for a user login in applications
    // that are already built.
    EXPECT_EQ(
        slot_word(static_cast<int (CQ5FtdcTraderApi::*)(CQ5FtdcReqUserLoginField*)>(&CQ5FtdcTraderApi::ReqUserLogin)),
        1u + 8u * 11u);
    // No cast is needed, since this name is not overloaded in the API class. It is row 57, the
    // last in the table, so its word of 465 also moves if a virtual function is inserted anywhere
    // before it.
    EXPECT_EQ(slot_word(&CQ5FtdcTraderApi::RegUdpAddr), 1u + 8u * 58u);
}

// An application's Spi that overrides nothing still gets every empty default body, and a
// three-argument OnRspQryPerformOffset is an overload of its own, not an override.
struct perform_offset_spi : CQ5FtdcTraderSpi {
    using CQ5FtdcTraderSpi::OnRspQryPerformOffset;
    // Counts calls of the three-argument function alone, so it stays 0 as long as nothing reaches
    // that overload.
    int three = 0;
    // Declared virtual here for the first time, so it takes a new entry behind those of the base
    // class, and a caller that knows only the base class cannot reach it. The using declaration
    // above keeps the two-argument form visible; without it this function would hide that form for
    // calls made on the derived type.
    virtual void OnRspQryPerformOffset(CQ5FtdcRspPerformOffsetField*, CQ5FtdcRspErrorField*, bool) { ++three; }
};

TEST(TraderApiSlots, DefaultBodiesAreEmptyAndTwoArgumentPerformOffsetStays) {
    perform_offset_spi spi;
    // The calls go through the base type, the way the library sees an application's object, so
    // overload resolution considers only what the base class declares.
    CQ5FtdcTraderSpi& base = spi;
    base.OnFrontConnected(1);
    // With two arguments this runs the default body of the base class. Null is passed on purpose:
    // an empty body reads neither pointer, whereas one that had gained code using them would
    // probably crash here.
    base.OnRspQryPerformOffset(nullptr, nullptr);
    base.OnRtnErrorMsg(nullptr);
    // Still 0, which shows that the default body does not forward to the three-argument overload.
    // An application that writes only that form gets no performance offset answers through the
    // base class.
    EXPECT_EQ(spi.three, 0);
}

} // namespace
