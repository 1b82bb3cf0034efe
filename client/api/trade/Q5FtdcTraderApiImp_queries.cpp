// Query requests.
#include "Q5FtdcTraderApiImp.h"

#include "ts_ret_codes.h"

namespace q5ftdcapi {
namespace {
// Gives every query request the same immediate result, TS_RET_INTERNAL_ERROR, through one helper
// private to this translation unit. The return value is all a caller gets: the bodies call nothing
// but the helper, so no Spi callback is raised and a caller must not wait for one after this code.
// Arguments are left unread, which makes the result the same for null and for filled records.
int not_built_yet() { return ns_quarlo::TS_RET_INTERNAL_ERROR; }
} // namespace

int CQ5FtdcTraderApiImp::ReqQryPosition(CQ5FtdcQryPositionField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryPositionDetail(CQ5FtdcQryPositionDetailField* /*field*/) { return not_built_yet(); }
// The Spi callback closest in name is OnRspCustomerCapital, without the "Qry" that most
// neighbouring pairs share, so a text search for the request name misses it.
int CQ5FtdcTraderApiImp::ReqQryCustomerCapital(CQ5FtdcQryCapitalField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryExchangeInstrument(CQ5FtdcQryExchangeInstrumentField* /*field*/) {
    return not_built_yet();
}
int CQ5FtdcTraderApiImp::ReqQryOrderInfo(CQ5FtdcQryOrderField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryMatchInfo(CQ5FtdcQryMatchField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQrySpecifyInstrument(CQ5FtdcQrySpecificInstrumentField* /*field*/) {
    return not_built_yet();
}
int CQ5FtdcTraderApiImp::ReqQryExchangeStatus(CQ5FtdcQryExchangeStatusField* /*field*/) { return not_built_yet(); }
// Here too the similarly named callback, OnRspArbitrageInstrument, drops the "Qry".
int CQ5FtdcTraderApiImp::ReqQryArbitrageInstrument(CQ5FtdcAbiInstrumentField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryForQuote(CQ5FtdcQryForQuoteField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryQuoteOrderInfo(CQ5FtdcQuoteOrderField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryQuoteNotice(CQ5FtdcQryQuoteNoticeField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryArbitrageCombineDetail(CQ5FtdcArbitrageCombineDetailField* /*field*/) {
    return not_built_yet();
}
// OnRspTradingDay, the callback of matching name, takes a single data pointer, with no error
// record and no bool, unlike the usual query callback.
int CQ5FtdcTraderApiImp::ReqTradingDay(CQ5FtdcTradingDayField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryCombPosition(CQ5FtdcQryCombPositionField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryCombInstrument(CQ5FtdcQryCombInstrumentField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryMaxRiskInfo(CQ5FtdcQryMaxRiskInfoField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryServerTime(CQ5FtdcQryServerTimeField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryRuLeInfo(CQ5FtdcQryRuLeInfoField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryRuLeInterVarInfo(CQ5FtdcQryRuLeInterVarInfoField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryRuLeIntraVarInfo(CQ5FtdcQryRuLeIntraVarInfoField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryClientRatioInfo(CQ5FtdcQryClientRatioInfoField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryRuLeVarietyMarginDetail(CQ5FtdcQryRuLeVarietyMarginDetailField* /*field*/) {
    return not_built_yet();
}
int CQ5FtdcTraderApiImp::ReqQryAutoExecAband(CQ5FtdcQryAutoExecAbandField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryOptExecAband(CQ5FtdcQryOptExecAbandField* /*field*/) { return not_built_yet(); }
// Accepts the same record type as ReqQryOrderInfo, but the Spi has a separate callback of matching
// name, OnRspQryOrderInfo_for_torvik, so the two queries need separate handling in an application.
int CQ5FtdcTraderApiImp::ReqQryOrderInfo_for_torvik(CQ5FtdcQryOrderField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryVarietyStatus(CQ5FtdcQryVarietyStatusField* /*field*/) { return not_built_yet(); }
} // namespace q5ftdcapi
