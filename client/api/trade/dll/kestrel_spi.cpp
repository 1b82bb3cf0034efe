// The members that kestrel.dll exports besides the factory: the Spi's default
// callbacks (each its own empty body), RegUdpAddr's default, and the special
// members of both tables, which the Windows header declares so that
// applications import them.
#include "q5ftdcapi/trader_api.h"

namespace q5ftdcapi {

// Gives the Api and Spi base classes their out-of-line bodies, so an application's Spi subclass
// can override just the callbacks it wants. Whatever it leaves alone lands in an empty body here
// and is dropped without a log line or an error. The callbacks hold no state and read no argument,
// so null pointers do no harm in these defaults; an override has to make its own checks.
// Signatures must stay in step with the header, since applications link against these symbols.
CQ5FtdcTraderApi::CQ5FtdcTraderApi(const CQ5FtdcTraderApi&) = default;
// Defaulted outside the class, so it counts as user-provided and is emitted as a real function in
// this library instead of being generated in each caller.
CQ5FtdcTraderApi& CQ5FtdcTraderApi::operator=(const CQ5FtdcTraderApi&) = default;
// Ignores the address, so an Api implementation that doesn't replace this body accepts the call
// without any effect.
void CQ5FtdcTraderApi::RegUdpAddr(const char*) {}

// Has to be declared explicitly: the declared copy constructor below suppresses the implicit
// default one, and a subclass without it could not be constructed in the ordinary way.
CQ5FtdcTraderSpi::CQ5FtdcTraderSpi() = default;
CQ5FtdcTraderSpi::CQ5FtdcTraderSpi(const CQ5FtdcTraderSpi&) = default;
CQ5FtdcTraderSpi& CQ5FtdcTraderSpi::operator=(const CQ5FtdcTraderSpi&) = default;
// Runs after the destructor of each deriving class, so applications need this symbol even when
// their own Spi has nothing to release.
CQ5FtdcTraderSpi::~CQ5FtdcTraderSpi() = default;

void CQ5FtdcTraderSpi::OnFrontConnected(TQ5FtdcApiType) {}
void CQ5FtdcTraderSpi::OnFrontDisconnected(TQ5FtdcApiType) {}
void CQ5FtdcTraderSpi::OnRspUserLogin(CQ5FtdcRspUserLoginField*, CQ5FtdcRspErrorField*) {}
void CQ5FtdcTraderSpi::OnRspUserLogout(CQ5FtdcRspUserLogoutInfoField*, CQ5FtdcRspErrorField*) {}
// Insert and cancel responses use the same record type, so one application helper can serve both,
// provided it is told which callback it came from.
void CQ5FtdcTraderSpi::OnRspInsertOrder(CQ5FtdcRspOperOrderField*, CQ5FtdcRspErrorField*) {}
void CQ5FtdcTraderSpi::OnRspCancelOrder(CQ5FtdcRspOperOrderField*, CQ5FtdcRspErrorField*) {}
void CQ5FtdcTraderSpi::OnRspOptExecAband(CQ5FtdcRspOptExecOrAbandField*, CQ5FtdcRspErrorField*) {}
void CQ5FtdcTraderSpi::OnRspCancelOptExecAband(CQ5FtdcRspCancelOptExecAbandField*, CQ5FtdcRspErrorField*) {}
void CQ5FtdcTraderSpi::OnRtnErrorMsg(CQ5FtdcRspErrorField*) {}
void CQ5FtdcTraderSpi::OnRtnMatchedInfo(CQ5FtdcRspPriMatchInfoField*) {}
void CQ5FtdcTraderSpi::OnRtnOrder(CQ5FtdcRspPriOrderField*) {}
void CQ5FtdcTraderSpi::OnRtnCancelOrder(CQ5FtdcRspPriCancelOrderField*) {}
void CQ5FtdcTraderSpi::OnRtnOptExecAband(CQ5FtdcRtnOptExecOrAbandField*) {}
void CQ5FtdcTraderSpi::OnRtnCancelOptExecAband(CQ5FtdcRtnCancelOptExecAbandField*) {}
// An override must repeat all three parameters, the trailing bool included. With a different list
// it becomes a new function that hides this one, and calls through the base still reach the empty
// body; writing "override" turns that slip into a compile error.
void CQ5FtdcTraderSpi::OnRspQryOrderInfo(CQ5FtdcRspOrderField*, CQ5FtdcRspErrorField*, bool) {}
// Has the same parameters as OnRspQryOrderInfo but is a separate function: overriding one leaves
// the other empty.
void CQ5FtdcTraderSpi::OnRspQryOrderInfo_for_torvik(CQ5FtdcRspOrderField*, CQ5FtdcRspErrorField*, bool) {}
void CQ5FtdcTraderSpi::OnRspQryMatchInfo(CQ5FtdcRspMatchField*, CQ5FtdcRspErrorField*, bool) {}
void CQ5FtdcTraderSpi::OnRspQryPosition(CQ5FtdcRspPositionField*, CQ5FtdcRspErrorField*, bool) {}
void CQ5FtdcTraderSpi::OnRspCustomerCapital(CQ5FtdcRspCapitalField*, CQ5FtdcRspErrorField*, bool) {}
void CQ5FtdcTraderSpi::OnRspQryExchangeInstrument(CQ5FtdcRspExchangeInstrumentField*, CQ5FtdcRspErrorField*, bool) {}
void CQ5FtdcTraderSpi::OnRspQrySpecifyInstrument(CQ5FtdcRspSpecificInstrumentField*, CQ5FtdcRspErrorField*, bool) {}
void CQ5FtdcTraderSpi::OnRspQryServerTime(CQ5FtdcRspServerTimeField*, CQ5FtdcRspErrorField*, bool) {}
void CQ5FtdcTraderSpi::OnRspQryPositionDetail(CQ5FtdcRspPositionDetailField*, CQ5FtdcRspErrorField*, bool) {}
// CQ5TraderSpiAgent::on_rtn_variety_status calls this with a record on its own stack, so an
// override must copy what it wants to keep before returning. For exchange 1, variety "m" and
// variety type 2 the record holds ExchangeID "DCE" and VarietyID "m-O"; an unknown variety type
// leaves VarietyID empty, yet the call is still made.
void CQ5FtdcTraderSpi::OnRtnExchangeStatus(CQ5FtdcExchangeStatusRtnField*) {}
void CQ5FtdcTraderSpi::OnRspQuoteInsert(CQ5FtdcQuoteRspField*, CQ5FtdcRspErrorField*) {}
void CQ5FtdcTraderSpi::OnRtnQuoteInsert(CQ5FtdcQuoteRtnField*) {}
void CQ5FtdcTraderSpi::OnRspQuoteCancel(CQ5FtdcQuoteRspField*, CQ5FtdcRspErrorField*) {}
void CQ5FtdcTraderSpi::OnRtnQuoteCancel(CQ5FtdcQuoteCanceledRtnField*) {}
void CQ5FtdcTraderSpi::OnRtnQuoteMatchedInfo(CQ5FtdcQuoteMatchRtnField*) {}
void CQ5FtdcTraderSpi::OnRspCancelAllOrder(CQ5FtdcCancelAllOrderRspField*, CQ5FtdcRspErrorField*) {}
void CQ5FtdcTraderSpi::OnRspForQuote(CQ5FtdcForQuoteRspField*, CQ5FtdcRspErrorField*) {}
void CQ5FtdcTraderSpi::OnRtnForQuote(CQ5FtdcForQuoteRtnField*) {}
void CQ5FtdcTraderSpi::OnRspQryForQuote(CQ5FtdcQryForQuoteRtnField*, CQ5FtdcRspErrorField*, bool) {}
void CQ5FtdcTraderSpi::OnRspQryQuoteOrderInfo(CQ5FtdcQuoteOrderRtnField*, CQ5FtdcRspErrorField*, bool) {}
void CQ5FtdcTraderSpi::OnRspQryQuoteNotice(CQ5FtdcQryQuoteNoticeRtnField*, CQ5FtdcRspErrorField*, bool) {}
void CQ5FtdcTraderSpi::OnRspArbitrageInstrument(CQ5FtdcAbiInstrumentRtnField*, CQ5FtdcRspErrorField*, bool) {}
void CQ5FtdcTraderSpi::OnRtnForQuoteRsp(CQ5FtdcQuoteSubscribeRtnField*) {}
void CQ5FtdcTraderSpi::OnNtyExchangeConnectionStatus(CQ5FtdcExchangeConnectionStatusRtnField*) {}
void CQ5FtdcTraderSpi::OnRspResetPassword(CQ5FtdcRspResetPasswordField*, CQ5FtdcRspErrorField*) {}
void CQ5FtdcTraderSpi::OnRspQryArbitrageCombineDetail(CQ5FtdcArbitrageCombineDetailRtnField*, CQ5FtdcRspErrorField*,
                                                      bool) {}
// Despite its OnRsp name it has no error record, so an override can't tell success from failure by
// a second argument.
void CQ5FtdcTraderSpi::OnRspTradingDay(CQ5FtdcTradingDayRtnField*) {}
void CQ5FtdcTraderSpi::OnRspOptOffset(CQ5FtdcRspOptOffsetField*, CQ5FtdcRspErrorField*) {}
void CQ5FtdcTraderSpi::OnRtnOptOffset(CQ5FtdcRtnOptOffsetField*) {}
void CQ5FtdcTraderSpi::OnRspCancelOptOffset(CQ5FtdcRspOptOffsetField*, CQ5FtdcRspErrorField*) {}
void CQ5FtdcTraderSpi::OnRtnCancelOptOffset(CQ5FtdcRtnOptOffsetField*) {}
void CQ5FtdcTraderSpi::OnRspQryOptOffset(CQ5FtdcRspOptOffsetField*, CQ5FtdcRspErrorField*, bool) {}
void CQ5FtdcTraderSpi::OnRspPerformOffset(CQ5FtdcRspPerformOffsetField*, CQ5FtdcRspErrorField*) {}
void CQ5FtdcTraderSpi::OnRtnPerformOffset(CQ5FtdcRtnPerformOffsetField*) {}
void CQ5FtdcTraderSpi::OnRspCancelPerformOffset(CQ5FtdcRspPerformOffsetField*, CQ5FtdcRspErrorField*) {}
void CQ5FtdcTraderSpi::OnRtnCancelPerformOffset(CQ5FtdcRtnPerformOffsetField*) {}
// Takes no bool, unlike OnRspQryOptOffset, so an override copied from that one would not match.
void CQ5FtdcTraderSpi::OnRspQryPerformOffset(CQ5FtdcRspPerformOffsetField*, CQ5FtdcRspErrorField*) {}
void CQ5FtdcTraderSpi::OnRspCombPosi(CQ5FtdcRspCombPosiField*, CQ5FtdcRspErrorField*) {}
void CQ5FtdcTraderSpi::OnRtnCombPosi(CQ5FtdcRtnCombPosiField*) {}
void CQ5FtdcTraderSpi::OnRspQryCombPosition(CQ5FtdcRspCombPositionField*, CQ5FtdcRspErrorField*, bool) {}
void CQ5FtdcTraderSpi::OnRspQryCombInstrument(CQ5FtdcRspCombInstrumentField*, CQ5FtdcRspErrorField*, bool) {}
void CQ5FtdcTraderSpi::OnRspAutoExecAband(CQ5FtdcRspAutoExecAbandField*, CQ5FtdcRspErrorField*) {}
void CQ5FtdcTraderSpi::OnRtnAutoExecAband(CQ5FtdcRtnAutoExecAbandField*) {}
void CQ5FtdcTraderSpi::OnRspCancelAutoExecAband(CQ5FtdcRspAutoExecAbandField*, CQ5FtdcRspErrorField*) {}
void CQ5FtdcTraderSpi::OnRtnCancelAutoExecAband(CQ5FtdcRtnAutoExecAbandField*) {}
void CQ5FtdcTraderSpi::OnRspQryAutoExecAband(CQ5FtdcRspAutoExecAbandField*, CQ5FtdcRspErrorField*, bool) {}
// The record is CQ5FtdcRspOptExecAbandField, a different type from the
// CQ5FtdcRspOptExecOrAbandField that OnRspOptExecAband receives.
void CQ5FtdcTraderSpi::OnRspQryOptExecAband(CQ5FtdcRspOptExecAbandField*, CQ5FtdcRspErrorField*, bool) {}
void CQ5FtdcTraderSpi::OnRspQryExchangeStatus(CQ5FtdcRspExchangeStatusField*, CQ5FtdcRspErrorField*, bool) {}
void CQ5FtdcTraderSpi::OnRspQryMaxRiskInfo(CQ5FtdcRspMaxRiskInfoField*, CQ5FtdcRspErrorField*, bool) {}
void CQ5FtdcTraderSpi::OnRspQryRuLeInfo(CQ5FtdcRspRuLeInfoField*, CQ5FtdcRspErrorField*, bool) {}
void CQ5FtdcTraderSpi::OnRspQryRuLeInterVarInfo(CQ5FtdcRspRuLeInterVarInfoField*, CQ5FtdcRspErrorField*, bool) {}
void CQ5FtdcTraderSpi::OnRspQryRuLeIntraVarInfo(CQ5FtdcRspRuLeIntraVarInfoField*, CQ5FtdcRspErrorField*, bool) {}
void CQ5FtdcTraderSpi::OnRspQryClientRatioInfo(CQ5FtdcRspClientRatioInfoField*, CQ5FtdcRspErrorField*, bool) {}
void CQ5FtdcTraderSpi::OnRspQryRuLeVarietyMarginDetail(CQ5FtdcRspRuLeVarietyMarginDetailField*, CQ5FtdcRspErrorField*,
                                                       bool) {}
// Variety status notices that the agent receives do not arrive here; it passes them to
// OnRtnExchangeStatus, which an application must override to see them.
void CQ5FtdcTraderSpi::OnRspQryVarietyStatus(CQ5FtdcRspVarietyStatusField*, CQ5FtdcRspErrorField*, bool) {}

} // namespace q5ftdcapi
