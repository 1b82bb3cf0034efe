// Order, quote and for-quote requests.
#include "Q5FtdcTraderApiImp.h"

#include "ts_ret_codes.h"

namespace q5ftdcapi {
namespace {
// Answers every order, quote, offset, exercise and for-quote request here with one fixed return
// code, TS_RET_INTERNAL_ERROR. The bodies read neither their argument nor any member, so a null
// field gets the same answer as a filled one and nothing is sent or stored. The helper has
// internal linkage through the unnamed namespace, which lets the file with the query requests
// define its own not_built_yet without a clash at link time.
int not_built_yet() { return ns_quarlo::TS_RET_INTERNAL_ERROR; }
} // namespace

int CQ5FtdcTraderApiImp::ReqInsertOrder(CQ5FtdcInsertOrderField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqCancelOrder(CQ5FtdcCancelOrderField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQuoteInsert(CQ5FtdcQuoteInsertField* /*field*/) { return not_built_yet(); }
// Takes the same record type as ReqCancelOrder, so the compiler won't notice a caller that mixes
// up the two methods.
int CQ5FtdcTraderApiImp::ReqQuoteCancel(CQ5FtdcCancelOrderField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqCancelAllOrder(CQ5FtdcCancelAllOrderField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqForQuote(CQ5FtdcForQuoteField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqOptOffset(CQ5FtdcOptOffsetField* /*field*/) { return not_built_yet(); }
// Shares its record type with ReqOptOffset; just the method name tells the request from its
// cancel.
int CQ5FtdcTraderApiImp::ReqCancelOptOffset(CQ5FtdcOptOffsetField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryOptOffset(CQ5FtdcQryOptOffsetField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqPerformOffset(CQ5FtdcPerformOffsetField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqCancelPerformOffset(CQ5FtdcPerformOffsetField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryPerformOffset(CQ5FtdcQryPerformOffsetField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqCombPosi(CQ5FtdcCombPosiField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqOptExecOrAband(CQ5FtdcOptExecOrAbandField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqCancelOptExecOrAband(CQ5FtdcCancelOptExecAbandField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqWarmInsertOrder() { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqPricesTrigger(CQ5FtdcPricesTriggerField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqQryExtOrder(CQ5FtdcQryExtOrderField* /*field*/) { return not_built_yet(); }
int CQ5FtdcTraderApiImp::ReqCancelExtOrder(CQ5FtdcCancelExtOrderField* /*field*/) { return not_built_yet(); }
} // namespace q5ftdcapi
