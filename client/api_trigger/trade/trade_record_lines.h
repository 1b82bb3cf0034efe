/*
 * Lists, for each trade record, the names of the fields to print, and leaves what is done with a
 * name to the macro passed in as X. OP_FIELDS_CancelAllRsp(LINE) becomes LINE(RequestID)
 * LINE(AccountID) LINE(OrderStatus) with nothing between the pieces, so X has to supply its own
 * separators. Where X turns a name into a member access, the spelling must match that record's
 * struct exactly. The Rtn lists carry no RequestID, while all the others do.
 * OP_FIELDS_MarginDetail calls X with two arguments, so it needs a line maker of its own. A //
 * comment inside a list would swallow the lines spliced after it.
 */
#pragma once
// The record lines of the trade callbacks: one field list per record, in
// print order. A list is expanded with a line maker X(field). Kept as laid out:
// clang-format does not settle on long macro tables.

// clang-format off

#define OP_FIELDS_OperOrder(X)                                                                               \
    X(LocalOrderID)                                                                                          \
    X(Q5OrderID)                                                                                             \
    X(OrderStatus) X(RequestID) X(Fee) X(Margin) X(CustomCategory) X(AccountID) X(InstrumentID) X(SessionID) \
        X(ExchangeID) X(BuySellType) X(OpenCloseType) X(InstrumentType) X(Speculator) X(InsertPrice)         \
            X(ProfitLossPrice) X(MinMatchAmount) X(OrderAmount) X(InsertType) X(OrderType) X(OrderProperty)  \
                X(ClientID)

// No price, amount or ExchangeID is listed. LocalOrderID and Q5OrderID tie the printed record to
// the OP_FIELDS_RtnQuote one, which holds those values for both sides.
#define OP_FIELDS_QuoteRsp(X)                                                                                \
    X(LocalOrderID)                                                                                          \
    X(Q5OrderID)                                                                                             \
    X(RequestID) X(Fee) X(Margin) X(OrderTime) X(OrderStatus) X(CustomCategory) X(InstrumentID) X(AccountID) \
        X(QuoteID) X(OrderProperty) X(SessionID) X(ClientID)

// Without an order id, the printed lines can be tied to a request and an account but not to single
// orders.
#define OP_FIELDS_CancelAllRsp(X) X(RequestID) X(AccountID) X(OrderStatus)

// RequestID leads here, while OP_FIELDS_OperOrder puts LocalOrderID, Q5OrderID and OrderStatus
// before it, so a reader that finds fields by position cannot treat the two alike. No price is
// listed, only OrderAmount, Fee and Margin.
#define OP_FIELDS_RspOptExec(X)                                                                                      \
    X(RequestID)                                                                                                     \
    X(LocalOrderID)                                                                                                  \
    X(Q5OrderID) X(OrderStatus) X(ClientID) X(AccountID) X(InstrumentID) X(SessionID) X(ExchangeID) X(Fee) X(Margin) \
        X(OpenCloseType) X(OptExecAbandType) X(InstrumentType) X(OffsetFlag) X(Speculator) X(OrderAmount)

// Holds the names of OP_FIELDS_RspOptExec less Fee and Margin: 17 entries there, 15 here. Two
// pairs also swap places, AccountID before ClientID and OffsetFlag before InstrumentType, so using
// one list for the other would change the printed order.
#define OP_FIELDS_RspCancelOptExec(X)                                                                                \
    X(RequestID)                                                                                                     \
    X(LocalOrderID)                                                                                                  \
    X(Q5OrderID) X(OrderStatus) X(AccountID) X(ClientID) X(InstrumentID) X(SessionID) X(ExchangeID) X(OpenCloseType) \
        X(OptExecAbandType) X(OffsetFlag) X(InstrumentType) X(Speculator) X(OrderAmount)

// The ten entries from LocalOrderID to ComAmount recur in the same order in OP_FIELDS_RtnCombPosi,
// so both records print alike over that stretch. Change the two together to keep it so.
#define OP_FIELDS_RspCombPosi(X)                                                                            \
    X(RequestID)                                                                                            \
    X(LocalOrderID)                                                                                         \
    X(Q5OrderID) X(SessionID) X(OrderStatus) X(ExchangeID) X(AccountID) X(ComInstrumentID) X(ComSpeculator) \
        X(ComStatus) X(ComAmount)

// Lacks the RequestID, Fee and Margin of OP_FIELDS_OperOrder, so LocalOrderID or Q5OrderID has to
// link the printed record to its order. OrderAmount and CancelAmount are listed but no matched
// amount, so a fill cannot be read off these lines.
#define OP_FIELDS_RtnOrder(X)                                                                             \
    X(LocalOrderID)                                                                                       \
    X(Q5OrderID)                                                                                          \
    X(OrderSysID) X(OrderStatus) X(SessionID) X(SuspendTime) X(InstrumentID) X(ExchangeID) X(BuySellType) \
        X(OpenCloseType) X(InstrumentType) X(Speculator) X(InsertPrice) X(ProfitLossPrice) X(AccountID)   \
            X(CancelAmount) X(OrderAmount) X(InsertType) X(OrderType) X(ExtQ5OrderID) X(ReservedType2)    \
                X(CustomCategory) X(OrderProperty) X(MinMatchAmount) X(ClientID) X(ErrorID) X(StatusMsg)  \
                    X(ExtOrderType) X(PriFlowNo)

// Both sides of the quote sit in one record: open/close type, amount and price each appear as a
// Buy entry directly followed by its Sell twin. Two system ids, OrderSysID and OrderSysIDTwo, are
// printed, while the quote cancel and match lists have only the first.
#define OP_FIELDS_RtnQuote(X)                                                                                          \
    X(ExchangeID)                                                                                                      \
    X(ClientID)                                                                                                        \
    X(OrderSysID) X(OrderSysIDTwo) X(InstrumentID) X(LocalOrderID) X(SeatCode) X(BuyOpenCloseType)                     \
        X(SellOpenCloseType) X(Speculator) X(BuyOrderAmount) X(SellOrderAmount) X(BuyInsertPrice) X(SellInsertPrice)   \
            X(Q5OrderID) X(AccountID) X(InstrumentType) X(SuspendTime) X(EntrusTeller) X(OrderProperty) X(OrderStatus) \
                X(SessionID) X(QuoteID) X(ErrorID) X(StatusMsg) X(CustomCategory) X(PriFlowNo)

// Q5OrderID is the eighth line here, not the second as in OP_FIELDS_RtnOrder. Fee, Margin and
// CanceledTime are added, and OrderType and SuspendTime are absent. OrderAmount and CancelAmount
// print as they come: with 10 and 4, no line shows the difference of 6.
#define OP_FIELDS_RtnCancelOrder(X)                                                                             \
    X(LocalOrderID)                                                                                             \
    X(OrderSysID)                                                                                               \
    X(InstrumentID) X(InsertPrice) X(BuySellType) X(OpenCloseType) X(CancelAmount) X(Q5OrderID) X(Speculator)   \
        X(ExchangeID) X(CanceledTime) X(SessionID) X(OrderStatus) X(InstrumentType) X(AccountID) X(OrderAmount) \
            X(Margin) X(Fee) X(CustomCategory) X(ProfitLossPrice) X(MinMatchAmount) X(InsertType) X(ClientID)   \
                X(ErrorID) X(StatusMsg) X(OrderProperty) X(PriFlowNo)

// One CancelAmount stands beside one BuySellType, although the open/close type is still given for
// Buy and Sell apart. The quoted prices and amounts are not repeated; QuoteID, Q5OrderID or
// LocalOrderID leads back to the OP_FIELDS_RtnQuote record that has them.
#define OP_FIELDS_RtnQuoteCancel(X)                                                                                  \
    X(ExchangeID)                                                                                                    \
    X(ClientID)                                                                                                      \
    X(OrderSysID) X(InstrumentID) X(LocalOrderID) X(SeatCode) X(BuyOpenCloseType) X(SellOpenCloseType) X(Speculator) \
        X(Q5OrderID) X(AccountID) X(EntrusTeller) X(OrderStatus) X(CancelAmount) X(Fee) X(Margin) X(SessionID)       \
            X(BuySellType) X(QuoteID) X(CanceledTime) X(OrderProperty) X(CustomCategory) X(ErrorID) X(StatusMsg)     \
                X(PriFlowNo)

// BuySellType and OpenCloseType are single entries here, unlike the Buy and Sell pairs of
// OP_FIELDS_RtnQuote. InsertPrice and OrderAmount are listed apart from MatchedPrice and
// MatchedAmount, so take care not to mix them up when moving entries. There is no ErrorID or
// StatusMsg.
#define OP_FIELDS_RtnQuoteMatch(X)                                                                                     \
    X(ExchangeID)                                                                                                      \
    X(ClientID)                                                                                                        \
    X(InstrumentID) X(SeatCode) X(LocalOrderID) X(OpenCloseType) X(Speculator) X(Q5OrderID) X(OrderSysID) X(MatchID)   \
        X(MatchedAmount) X(MatchedPrice) X(AccountID) X(Turnover) X(EntrusTeller) X(MatchedTime) X(Fee) X(InsertPrice) \
            X(OrderAmount) X(OrderStatus) X(Margin) X(BuySellType) X(CloseTodayAmount) X(ClosePrice)                   \
                X(CloseTodayPrice) X(AdjustmentInfo) X(FrozenCapita) X(DateCloseProfitLoss) X(InstrumentType)          \
                    X(SessionID) X(LargeMarginDirect) X(QuoteID) X(CustomCategory) X(PriFlowNo)

// ErrorID is the first line and StatusMsg the seventeenth, so both ends of the print are needed to
// understand a failure. CommTime comes after PriFlowNo, which is the last entry of each other Rtn
// list that has it.
#define OP_FIELDS_RtnOptExec(X)                                                                                        \
    X(ErrorID)                                                                                                         \
    X(AccountID)                                                                                                       \
    X(ClientID) X(LocalOrderID) X(Q5OrderID) X(OrderSysID) X(OrderStatus) X(SessionID) X(InstrumentID) X(ExchangeID)   \
        X(OpenCloseType) X(OptExecAbandType) X(OffsetFlag) X(InstrumentType) X(Speculator) X(OrderAmount) X(StatusMsg) \
            X(PriFlowNo) X(CommTime)

// CancelAmount and CanceledTime take the place of the OffsetFlag and CommTime of
// OP_FIELDS_RtnOptExec. The other seventeen names are the same in both lists but in another order,
// so the prints do not line up.
#define OP_FIELDS_RtnCancelOptExec(X)                                                                                  \
    X(ErrorID)                                                                                                         \
    X(SessionID)                                                                                                       \
    X(LocalOrderID) X(Q5OrderID) X(OrderSysID) X(AccountID) X(ClientID) X(ExchangeID) X(InstrumentID) X(OpenCloseType) \
        X(OptExecAbandType) X(OrderAmount) X(CancelAmount) X(Speculator) X(CanceledTime) X(OrderStatus)                \
            X(InstrumentType) X(StatusMsg) X(PriFlowNo)

// The run of OP_FIELDS_RspCombPosi without its leading RequestID, plus ErrorID, StatusMsg and
// PriFlowNo: 11 - 1 + 3 = 13 lines. LocalOrderID and Q5OrderID are what the two records can be
// matched by.
#define OP_FIELDS_RtnCombPosi(X)                                                                            \
    X(LocalOrderID)                                                                                         \
    X(Q5OrderID)                                                                                            \
    X(SessionID) X(OrderStatus) X(ExchangeID) X(AccountID) X(ComInstrumentID) X(ComSpeculator) X(ComStatus) \
        X(ComAmount) X(ErrorID) X(StatusMsg) X(PriFlowNo)

// ErrorID is printed without the StatusMsg that the other lists with an ErrorID also have, so a
// failure shows as a bare code. LocalOrderID is missing too, which leaves Q5OrderID as the order
// id to search by.
#define OP_FIELDS_RtnForQuote(X) \
    X(Q5OrderID) X(SessionID) X(InstrumentID) X(ExchangeID) X(AccountID) X(OrderStatus) X(ErrorID) X(PriFlowNo)

// No account, session, order id or PriFlowNo appears. QuoteID is the entry shared with quote
// records such as OP_FIELDS_RtnQuote, so use it to find the lines that belong together.
#define OP_FIELDS_RtnForQuoteRsp(X) X(QuoteID) X(ExchangeID) X(QuoteTime) X(InstrumentID) X(Source)

// Some names are spelled differently from the Rtn lists: OpenClose, SessionId and ErrorNo here,
// OpenCloseType, SessionID and ErrorID there. The preprocessor does not check them, so an entry
// copied from the wrong list shows up only where X is expanded against the struct.
#define OP_FIELDS_QryOrder(X)                                                                                        \
    X(RequestID)                                                                                                     \
    X(Q5OrderID)                                                                                                     \
    X(OrderStatus) X(InstrumentID) X(BuySellType) X(OpenClose) X(InsertPrice) X(OrderAmount) X(MatchedPrice)         \
        X(MatchedAmount) X(CancelAmount) X(InsertType) X(Speculator) X(CommTime) X(SubmitTime) X(ClientID)           \
            X(ExchangeID) X(OperStation) X(AccountID) X(InstrumentType) X(SessionId) X(OrderSysID) X(CustomCategory) \
                X(Margin) X(Fee) X(LocalOrderID) X(ProfitLossPrice) X(OrderType) X(OrderProperty) X(ErrorNo)         \
                    X(StatusMsg)

// One order can be filled in several parts, so the same Q5OrderID may come back in more than one
// record, and MatchedID is there to tell them apart. It is called MatchID in
// OP_FIELDS_RtnQuoteMatch and OP_FIELDS_PositionDetail; do not unify the names here alone.
#define OP_FIELDS_QryMatch(X)                                                                                   \
    X(RequestID)                                                                                                \
    X(Q5OrderID)                                                                                                \
    X(AccountID) X(ExchangeID) X(InstrumentID) X(BuySellType) X(OpenClose) X(MatchedPrice) X(MatchedAmount)     \
        X(MatchedMort) X(Speculator) X(MatchedTime) X(MatchedID) X(LocalOrderID) X(ClientID) X(MatchType)       \
            X(InstrumentType) X(SessionId) X(ReservedType2) X(CustomCategory) X(Fee) X(OrderType) X(OrderSysID) \
                X(CloseProfit)

// Describes a holding and not an order, so there is no order or session id. Records have to be
// told apart by AccountID, ExchangeID, InstrumentID, BuySellType and Speculator taken together,
// which is why dropping one of these would make prints ambiguous.
#define OP_FIELDS_QryPosition(X)                                                                              \
    X(RequestID)                                                                                              \
    X(AccountID)                                                                                              \
    X(ExchangeID) X(InstrumentID) X(BuySellType) X(OpenAvgPrice) X(PositionAvgPrice) X(PositionAmount)        \
        X(TotalAvaiAmount) X(TodayAvaiAmount) X(LastAvaiAmount) X(TodayAmount) X(LastAmount) X(TradingAmount) \
            X(DatePositionProfitLoss) X(DateCloseProfitLoss) X(Premium) X(ProfitLoss) X(Margin) X(Speculator) \
                X(ClientID) X(PreSettlementPrice) X(InstrumentType) X(YesterdayTradingAmount) X(OptionValue)  \
                    X(TasAmount)

#define OP_FIELDS_Capital(X)                                                                                          \
    X(RequestID)                                                                                                      \
    X(AccountID)                                                                                                      \
    X(PreEquity) X(TodayEquity) X(CloseProfitLoss) X(PositionProfitLoss) X(FrozenMargin) X(Margin) X(Fee) X(Withdraw) \
        X(RiskDegree) X(TodayPremiumIncome) X(TodayPremiumPay) X(YesterdayPremium) X(OptMarketValue) X(ProfitLoss)    \
            X(TotalFundOut) X(TotalFundIn) X(CurrencyID) X(Mortgage) X(YesterdayMargin) X(Available)

// No AccountID is listed, as the values describe a contract and not a client's holding. The price
// step is MinPriceFluctuation here, MinimumPriceChange in OP_FIELDS_SpecificInstrument and
// PriceTick in OP_FIELDS_AbiInstrument, so that entry cannot be copied between the three
// unchanged.
#define OP_FIELDS_ExchangeInstrument(X)                                                                             \
    X(RequestID)                                                                                                    \
    X(ExchangeID)                                                                                                   \
    X(InstrumentID) X(VarietyName) X(InstrumentType) X(OrderTopLimit) X(MktOrderTopLimit) X(ContractMultiplier)     \
        X(MinPriceFluctuation) X(InstrumentMaturity) X(UpperLimitPrice) X(LowerLimitPrice) X(PreClosePrice)         \
            X(PreSettlementPrice) X(SettlementPrice) X(PreOpenInterest) X(InstrumentPrefix) X(InstrumentExpiration) \
                X(Underlying) X(OptionType) X(StrikePrice) X(ExchangeRiskDegree) X(MinMargin) X(TradeSize)

// Fee ratios come as Vol and Amt entries for Open, Close, CloseToday and OptExec, but the OptExec
// pair sits far below the others, after PreOpenInterest. ComputeMode and CalculateMode are two
// separate entries; removing one as a duplicate would lose a line. ExchangeID is not listed, so
// InstrumentID alone names the contract.
#define OP_FIELDS_SpecificInstrument(X)                                                                              \
    X(RequestID)                                                                                                     \
    X(InstrumentID)                                                                                                  \
    X(LongMarginRatio) X(ShortMarginRatio) X(LongMarginRatioByVolume) X(ShortMarginRatioByVolume) X(OpenFeeVolRatio) \
        X(CloseFeeVolRatio) X(CloseTodayFeeVolRatio) X(OpenFeeAmtRatio) X(CloseFeeAmtRatio) X(CloseTodayFeeAmtRatio) \
            X(OrderTopLimit) X(ContractMultiplier) X(MinimumPriceChange) X(InstrumentType) X(InstrumentMaturity)     \
                X(ComputeMode) X(AtMoneyNorm) X(UpperLimitPrice) X(LowerLimitPrice) X(PreClosePrice)                 \
                    X(PreSettlementPrice) X(SettlementPrice) X(PreOpenInterest) X(OptExecFeeVolRatio)                \
                        X(OptExecFeeAmtRatio) X(CalculateMode) X(ReferencePrice)

// ServerDateTime and ServerLocalTime are separate entries and both get printed. RequestID in front
// lets the pair be matched to the query it answers.
#define OP_FIELDS_ServerTime(X) X(RequestID) X(ServerDateTime) X(ServerLocalTime)

// Finer than OP_FIELDS_QryPosition: MatchID, Q5OrderID and OpenPrice point at a single trade,
// where that list has average prices. Quantities are named Volume and TasVolume here but
// PositionAmount and TasAmount there, so entries do not carry over between the two.
#define OP_FIELDS_PositionDetail(X)                                                                                  \
    X(RequestID)                                                                                                     \
    X(AccountID)                                                                                                     \
    X(ExchangeID) X(InstrumentID) X(BuySellType) X(OpenPrice) X(Volume) X(MatchID) X(MatchedDate)                    \
        X(DatePositionProfitLoss) X(DateCloseProfitLoss) X(ProfitLoss) X(Margin) X(Speculator) X(ClientID)           \
            X(PreSettlementPrice) X(InstrumentType) X(Q5OrderID) X(CustomCategory) X(CloseOrderVol) X(CloseMatchVol) \
                X(PositionDateType) X(TasVolume)

// Compared with OP_FIELDS_RtnForQuote it adds RequestID and SuspendTime and drops SessionID,
// ErrorID and PriFlowNo. With no error entry, OrderStatus is the one line that can show how the
// request ended.
#define OP_FIELDS_QryForQuote(X) \
    X(RequestID) X(AccountID) X(Q5OrderID) X(InstrumentID) X(ExchangeID) X(SuspendTime) X(OrderStatus)

// The six Buy entries come first and the six Sell ones follow in the same order, unlike
// OP_FIELDS_RtnQuote, where the sides alternate. An entry added for one side needs its twin at the
// same place in the other block. SessionID has the capital D here, unlike in OP_FIELDS_QryOrder.
#define OP_FIELDS_QuoteOrder(X)                                                                                     \
    X(RequestID)                                                                                                    \
    X(Q5OrderID)                                                                                                    \
    X(OrderStatus) X(InstrumentID) X(Margin) X(Fee) X(LocalOrderID) X(AccountID) X(CommTime) X(SubmitTime)          \
        X(ExchangeID) X(BuyOrderAmount) X(BuyMatchedAmount) X(BuyCancelAmount) X(BuyInsertPrice) X(BuyMatchedPrice) \
            X(BuyOpenCloseType) X(SellOrderAmount) X(SellMatchedAmount) X(SellCancelAmount) X(SellInsertPrice)      \
                X(SellMatchedPrice) X(SellOpenCloseType) X(OperStation) X(SessionID) X(QuoteID) X(CustomCategory)   \
                    X(OrderProperty)

// The five entries of OP_FIELDS_RtnForQuoteRsp come back behind a RequestID, with QuoteTime moved
// from the middle to the end. The two prints therefore differ in order even for the same notice.
#define OP_FIELDS_QuoteNotice(X) X(RequestID) X(QuoteID) X(ExchangeID) X(InstrumentID) X(Source) X(QuoteTime)

// Of its seven entries, five are also in OP_FIELDS_ExchangeInstrument; InstrumentName and
// PriceTick are not, so this list is no plain subset of the larger one.
#define OP_FIELDS_AbiInstrument(X) \
    X(RequestID) X(ExchangeID) X(InstrumentID) X(InstrumentName) X(UpperLimitPrice) X(LowerLimitPrice) X(PriceTick)

// Shares OpenPrice, MatchID and Volume with OP_FIELDS_PositionDetail, but the date entry is
// OpenDate here and MatchedDate there. ComTradeID is printed besides MatchID, so a search by trade
// id has to say which of the two it means.
#define OP_FIELDS_ArbiCombineDetail(X)                                                                         \
    X(RequestID)                                                                                               \
    X(AccountID)                                                                                               \
    X(ExchangeID) X(InstrumentID) X(BuySellType) X(OpenPrice) X(ComTradeID) X(OpenDate) X(MatchID) X(Volume)   \
        X(TradingAmount) X(Margin) X(Speculator) X(InstrumentType) X(TvkOrderID) X(CustomCategory) X(ClientID) \
            X(YesterdayVolume)

// Uses ComInstrumentID and ComSpeculator, as OP_FIELDS_CombInstrument does, and not the plain
// InstrumentID and Speculator. ComAmount is printed before the instrument it belongs to, so read
// it together with the lines after it.
#define OP_FIELDS_CombPosition(X) \
    X(RequestID) X(AccountID) X(ComAmount) X(ExchangeID) X(ComInstrumentID) X(ComSpeculator) X(Margin)

// Five names are shared with OP_FIELDS_CombPosition, while StrategyType and Priority stand in for
// ComAmount and Margin. No quantity is printed, so a record tells which combination is meant but
// not how much of it is held.
#define OP_FIELDS_CombInstrument(X) \
    X(RequestID) X(AccountID) X(ExchangeID) X(ComInstrumentID) X(StrategyType) X(Priority) X(ComSpeculator)

// All eleven names are also in OP_FIELDS_OptExecAband, which has twenty-two. There is no
// ExchangeID, Q5OrderID or amount, so LocalOrderID is the order id to search by.
#define OP_FIELDS_AutoExecAband(X)                                                                          \
    X(RequestID)                                                                                            \
    X(AccountID)                                                                                            \
    X(InstrumentID) X(LocalOrderID) X(SessionId) X(ErrorNo) X(StatusMsg) X(OptExecAbandType) X(OrderStatus) \
        X(CommTime) X(CanceledTime)

// Uses the spellings ErrorNo, SessionId and OpenClose, as OP_FIELDS_QryOrder does, and has
// IfOffset where OP_FIELDS_RtnOptExec has OffsetFlag. The list is fixed, so CancelAmount and
// CanceledTime are printed even for a record that was not cancelled.
#define OP_FIELDS_OptExecAband(X)                                                                                  \
    X(RequestID)                                                                                                   \
    X(ErrorNo)                                                                                                     \
    X(Q5OrderID) X(LocalOrderID) X(SessionId) X(OrderSysID) X(AccountID) X(ClientID) X(InstrumentID) X(ExchangeID) \
        X(OpenClose) X(Speculator) X(OptExecAbandType) X(IfOffset) X(OrderAmount) X(CancelAmount) X(OrderStatus)   \
            X(CommTime) X(Margin) X(Fee) X(StatusMsg) X(CanceledTime)

// The last entry has the same name as the tail of the macro. The two do not clash, because the
// preprocessor compares whole tokens and ExchangeStatus is not OP_FIELDS_ExchangeStatus.
#define OP_FIELDS_ExchangeStatus(X) X(RequestID) X(ExchangeID) X(ExchangeStatus)

// PerMaxMargin, PerMaxFee and PerMaxPremium are printed as they come; nothing here compares them
// with what an account currently uses. InstrumentType and InstrumentID are both listed, so read
// the limits together with the two.
#define OP_FIELDS_MaxRisk(X) \
    X(RequestID)             \
    X(AccountID) X(ExchangeID) X(InstrumentType) X(InstrumentID) X(PerMaxMargin) X(PerMaxFee) X(PerMaxPremium)

// The conversion rates cover Spec and Hedge, each for Buy and Sell, so one more category would
// need two entries. GroupName and GroupNo recur in OP_FIELDS_RuleInterVar and StdInstrumentID in
// OP_FIELDS_RuleIntraVar, which lets the rule prints be read side by side.
#define OP_FIELDS_RuleInfo(X)                                                                            \
    X(RequestID)                                                                                         \
    X(TradingDay)                                                                                        \
    X(ExchangeID) X(InstrumentID) X(InstrumentStyle) X(IsDeepOTMOpt) X(SpecBuyConversionRate)            \
        X(SpecSellConversionRate) X(HedgeBuyConversionRate) X(HedgeSellConversionRate) X(BuyExtraMargin) \
            X(SellExtraMargin) X(GroupName) X(GroupNo) X(StdInstrumentID)

// A leg's variety and its ratio belong together, so they stay adjacent: VarietyIDLeg1, RatioLeg1,
// then VarietyIDLeg2, RatioLeg2. Moving one entry alone would split a pair that the reader needs
// as a whole.
#define OP_FIELDS_RuleInterVar(X)                                                                                 \
    X(RequestID)                                                                                                  \
    X(TradingDay)                                                                                                 \
    X(ExchangeID) X(GroupName) X(GroupNo) X(Priority) X(InterRate) X(VarietyIDLeg1) X(RatioLeg1) X(VarietyIDLeg2) \
        X(RatioLeg2)

// Works by VarietyID, where OP_FIELDS_RuleInfo has InstrumentID. NormalRate and DeliveryRate are
// both printed, and no entry says which of them applies at the moment.
#define OP_FIELDS_RuleIntraVar(X) \
    X(RequestID) X(TradingDay) X(ExchangeID) X(VarietyID) X(StdInstrumentID) X(StdMargin) X(NormalRate) X(DeliveryRate)

// Unlike the three Rule lists it has an AccountID and no TradingDay, so the ratio is printed for
// one account without the day it was valid on.
#define OP_FIELDS_ClientRatio(X) X(RequestID) X(AccountID) X(ExchangeID) X(VarietyID) X(Ratio)

// Has the shape of OP_FIELDS_ExchangeStatus with VarietyID slipped in, one level finer. No account
// is listed, so the status is not tied to a client.
#define OP_FIELDS_VarietyStatus(X) X(RequestID) X(ExchangeID) X(VarietyID) X(VarietyStatus)

// The second entry is a lower-case date, not TradingDay as in the Rule lists. Renaming it for
// looks would break an X that reads the member by this name.
#define OP_FIELDS_TradingDay(X) X(RequestID) X(date)

// Not to be confused with OP_FIELDS_RtnForQuoteRsp despite the near name: the two lists share no
// entry at all, so they cannot serve the same record.
#define OP_FIELDS_ForQuoteRsp(X) X(RequestID) X(Q5OrderID) X(CommTime)

// Just the outcome is listed, as ResetPasswordResult. Do not add an entry for a password, since an
// X that prints its field would write it out in full.
#define OP_FIELDS_ResetPassword(X) X(RequestID) X(AccountID) X(ResetPasswordResult)

// The margin detail's fields with their descriptions, X(field, description).
#define OP_FIELDS_MarginDetail(X)                                                \
    X(RequestID, "请求ID")                                                       \
    X(AccountID, "账户ID")                                                       \
    X(ExchangeID, "交易所ID")                                                    \
    X(VarietyID, "品种ID")                                                       \
    X(ClientMargin, "客户保证金")                                                \
    X(ExchangeMargin, "交易所保证金")                                            \
    X(ClientFreezeMargin, "客户冻结保证金")                                      \
    X(IntraBuyTotalPosiVolume, "同月买总持仓量")                                 \
    X(IntraSellTotalPosiVolume, "同月卖总持仓量")                                \
    X(IntraPosiVolume, "同月对锁持仓量")                                         \
    X(IntraBuyInterPosiVolume, "同月买跨品种持仓量")                             \
    X(IntraSellInterPosiVolume, "同月卖跨品种持仓量")                            \
    X(IntraBuySinglePosiVolume, "同月买单边持仓量")                              \
    X(IntraSellSinglePosiVolume, "同月卖单边持仓量")                             \
    X(IntraMargin, "同月对锁保证金")                                             \
    X(IntraInterMargin, "同月跨品种保证金")                                      \
    X(IntraSingleMargin, "同月单边保证金")                                       \
    X(IntraExtraMargin, "同月附加保证金")                                        \
    X(DeliveryBuyTotalPosiVolume, "临近交割月买总持仓量")                        \
    X(DeliverySellTotalPosiVolume, "临近交割月卖总持仓量")                       \
    X(DeliveryIntraPosiVolume, "临近交割月对锁持仓量")                           \
    X(DeliveryBuySinglePosiVolume, "临近交割月买单边持仓量")                     \
    X(DeliverySellSinglePosiVolume, "临近交割月卖单边持仓量")                    \
    X(DeliveryIntraMargin, "临近交割月对锁保证金")                               \
    X(DeliverySingleMargin, "临近交割月单边保证金")                              \
    X(DeliveryExtraMargin, "临近交割月附加保证金")                               \
    X(NoCombBuyTotalPosiVolume, "非组合买总持仓量")                              \
    X(NoCombSellTotalPosiVolume, "非组合卖总持仓量")                             \
    X(NoCombSingleMargin, "非组合单边保证金")                                    \
    X(NoCombExtraMargin, "非组合附加保证金")                                     \
    X(IntraBuyInsertOpenVolume, "同月买开仓委托量")                              \
    X(IntraSellInsertOpenVolume, "同月卖开仓委托量")                             \
    X(IntraInsertOpenFreezeMargin, "同月开仓委托冻结保证金")                     \
    X(IntraInsertOpenExtraMargin, "同月开仓委托附加保证金")                      \
    X(IntraInsertOpenFreezeBsMargin, "同月开仓委托冻结单边保证金")               \
    X(IntraInsertOpenClientFreezeMargin, "同月客户开仓委托冻结保证金")           \
    X(IntraBuyInsertCloseVolume, "同月买平仓委托量")                             \
    X(IntraSellInsertCloseVolume, "同月卖平仓委托量")                            \
    X(IntraInsertCloseFreezeMargin, "同月平仓委托冻结保证金")                    \
    X(IntraInsertCloseClientFreezeMargin, "同月客户平仓委托冻结保证金")          \
    X(DeliveryBuyInsertOpenVolume, "临近交割月买开仓委托量")                     \
    X(DeliverySellInsertOpenVolume, "临近交割月卖开仓委托量")                    \
    X(DeliveryInsertOpenFreezeMargin, "临近交割月开仓委托冻结保证金")            \
    X(DeliveryInsertOpenExtraMargin, "临近交割月开仓委托附加保证金")             \
    X(DeliveryInsertOpenFreezeBsMargin, "临近交割月开仓委托冻结单边保证金")      \
    X(DeliveryInsertOpenClientFreezeMargin, "临近交割月客户开仓委托冻结保证金")  \
    X(DeliveryBuyInsertCloseVolume, "临近交割月买平仓委托量")                    \
    X(DeliverySellInsertCloseVolume, "临近交割月卖平仓委托量")                   \
    X(DeliveryInsertCloseFreezeMargin, "临近交割月客户平仓委托冻结保证金")       \
    X(DeliveryInsertCloseClientFreezeMargin, "临近交割月客户平仓委托冻结保证金") \
    X(NoCombBuyInsertOpenVolume, "非组合买开仓委托量")                           \
    X(NoCombSellInsertOpenVolume, "非组合卖开仓委托量")                          \
    X(NoCombInsertOpenFreezeSingleMargin, "非组合开仓委托冻结单边保证金")        \
    X(NoCombInsertOpenExtraMargin, "非组合开仓委托附加保证金")                   \
    X(NoCombInsertOpenFreezeMargin, "非组合开仓委托冻结保证金")                  \
    X(NoCombInsertOpenClientFreezeMargin, "非组合客户开仓委托冻结保证金")

// clang-format on
