// The agent's query answers: one wire record in, one public record (or the error record) out to
// the application's Spi, on the engine thread. Every text is read within its wire field.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "CQ5TraderSpiAgent.h"
#include "Q5FtdcTraderApiImp.h"
#include "agent_fields.h"
#include "log/smart_log.h"
#include "trade_convert.h"
#include "trade_log.h"

namespace q5ftdcapi {

using namespace agent_fields;

namespace {

using head = CQ5TraderSpiAgent::answer_head;
// The extras are bits of one byte: the callers join them with | and query_answer tests them one by
// one with &. A new one therefore needs a bit of its own. They matter only when the head reports
// an error; a good answer ignores them.
constexpr std::uint8_t k_acc = CQ5TraderSpiAgent::k_extra_account;
constexpr std::uint8_t k_sess = CQ5TraderSpiAgent::k_extra_session;
constexpr std::uint8_t k_instr = CQ5TraderSpiAgent::k_extra_instrument;
// This bit works the other way round from the account and session bits: it makes query_answer
// leave out a step, the call of set_error_message, instead of filling one more field.
constexpr std::uint8_t k_no_msg = CQ5TraderSpiAgent::k_extra_no_message;

// Wrapping two's-complement arithmetic on 64-bit amounts, without signed overflow.
std::int64_t wrap_sub(std::int64_t a, std::int64_t b) noexcept {
    // Unsigned subtraction is defined modulo 2^64, and the cast back reads the same bits as
    // signed. So 3 - 5 becomes 2^64 - 2 and is returned as -2, while the smallest value minus 1
    // wraps to the largest one. A plain signed subtraction would be undefined behaviour in that
    // second case.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t wrap_add(std::int64_t a, std::int64_t b) noexcept {
    // The same detour through unsigned as in wrap_sub: 3 + 2 gives 5, and the largest value plus 1
    // wraps to the smallest one.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// The error tests of the answers.
head positive(std::int32_t code, std::int64_t id, bool last, std::uint8_t extras) noexcept {
    // Only codes above zero count as errors. With code -1 the flag is false, so query_answer runs
    // the map and delivers a record, and the -1 itself is not passed on. Changing an answer from
    // this test to nonzero changes what the application sees for negative codes.
    return head{code > 0, code, id, last, extras};
}
head nonzero(std::int32_t code, std::int64_t id, bool last, std::uint8_t extras) noexcept {
    // Here a negative code is an error too: -1 sets the flag and reaches the application as
    // ErrorID -1. The values follow the member order of answer_head, so reordering that struct
    // would break this line and the heads written out further down.
    return head{code != 0, code, id, last, extras};
}

} // namespace

// Dereferences api_ without a test of its own, so the caller must have checked it; query_answer
// does so before it gets here. The relaxed load gives an untorn value of the session id but orders
// no other memory, so nothing else may be concluded from having seen a certain id.
std::int64_t CQ5TraderSpiAgent::query_session() const noexcept {
    return api_->qry_session_id.load(std::memory_order_relaxed);
}

// Common frame of the answers. Pub is named by the caller and the other types are deduced. head_of
// reads the wire record once and decides the branch; then either the error record is filled, or
// map fills the public one, and deliver is called exactly once with one of its two pointers null.
// Both records live on this stack frame, so the pointers handed to the Spi are valid only until
// its callback returns.
template <class Pub, class Wire, class Head, class Map, class Deliver>
void CQ5TraderSpiAgent::query_answer(const char* name, const Wire* w, Head&& head_of, Map&& map, Deliver&& deliver) {
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[%s] Start\n", name);
    // With any of the three missing the answer is dropped: the application gets no callback, not
    // even for the last record, and only the warning tells of it. api_ is tested for every answer
    // although only the session branch below reads it through query_session.
    if (user_spi_ == nullptr || w == nullptr || api_ == nullptr) {
        SMART_LOG(LOG_LEVEL_WARN, k_trade_log_module, "[%s] spi/param/api is null\n", name);
        return;
    }
    Pub rec;
    CQ5FtdcRspErrorField error;
    // The maps depend on this. Several set fields only under a condition, and some copy characters
    // without writing a NUL, so untouched bytes must already be zero. A field that a map leaves
    // out reaches the application as zero, not as stack garbage.
    zero(rec);
    zero(error);
    // The head is taken before anything is mapped, so on an error no other part of the wire record
    // is read, apart from the contract id of one record type.
    const answer_head h = head_of(*w);
    if (h.error) {
        error.RequestID = h.request_id;
        error.ErrorID = h.error_id;
        // The account is the agent's own, filled in by copy_account, and not one read from the
        // wire record.
        if ((h.extras & k_extra_account) != 0) {
            copy_account(error.AccountID);
        }
        // Answers that do not ask for this leave SessionID at zero in the error record. The value
        // is the one current at this moment, loaded from the api object.
        if ((h.extras & k_extra_session) != 0) {
            error.SessionID = query_session();
        }
        // Decided at compile time by the wire type. In the other instantiations the branch is
        // discarded, so those wire types need no contract_id_ member for this template to compile.
        if constexpr (std::is_same_v<Wire, ns_quarlo::pkg_specify_contract_rsp>) {
            put(error.InstrumentID, w->contract_id_);
        }
        // The order of the two operands matters. With k_extra_no_message set, the || stops before
        // set_error_message, so the message stays as zero left it, and the log line is written as
        // well. Without the bit, the line is written only when set_error_message returns something
        // other than 0. In both cases the error record is still delivered.
        if ((h.extras & k_extra_no_message) != 0 || set_error_message(error) != 0) {
            SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[%s] get_error_message error\n", name);
        }
        // The null pointer needs its cast: deliver is a generic lambda taking auto*, and a bare
        // nullptr has no pointer type to deduce from. The application tells an error from a record
        // by which pointer is null.
        deliver(static_cast<Pub*>(nullptr), &error, h.last);
    } else {
        // Set here for all public records, so the maps need not do it. It comes before map, which
        // means a map that wrote RequestID would win; none of those below does.
        rec.RequestID = h.request_id;
        map(*w, rec);
        deliver(&rec, static_cast<CQ5FtdcRspErrorField*>(nullptr), h.last);
    }
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[%s] End\n", name);
}

// ---- Funds, orders, matches, positions ----

void CQ5TraderSpiAgent::on_rsp_customer_fund_query(ns_quarlo::pkg_customer_fund_rsp* p) {
    // One record is the whole answer, so last is fixed to true instead of coming from an end flag.
    // On success the account is read from the wire record; on an error there is none to rely on
    // and the agent's own is used, together with the session.
    query_answer<CQ5FtdcRspCapitalField>(
        "on_rsp_customer_fund_query", p,
        [](const auto& w) { return positive(w.error_id_, w.request_id_, true, k_acc | k_sess); },
        [](const ns_quarlo::pkg_customer_fund_rsp& w, CQ5FtdcRspCapitalField& r) {
            put(r.AccountID, w.account_id_);
            r.PreEquity = w.pre_equity_;
            r.TodayEquity = w.today_equity_;
            r.CloseProfitLoss = w.close_profit_loss_;
            r.PositionProfitLoss = w.position_profit_loss_;
            // The first of the five frozen amounts is not part of the frozen margin.
            r.FrozenMargin = ((w.frozen_parts_[1] + w.frozen_parts_[2]) + w.frozen_parts_[3]) + w.frozen_parts_[4];
            r.Margin = w.margin_;
            r.Fee = w.fee_;
            r.Available = w.available_;
            r.Withdraw = w.withdraw_;
            r.RiskDegree = w.risk_degree_;
            r.TodayPremiumIncome = w.today_premium_income_;
            r.TodayPremiumPay = w.today_premium_pay_;
            r.YesterdayPremium = w.yesterday_premium_;
            r.OptMarketValue = w.opt_market_value_;
            r.ProfitLoss = w.profit_loss_;
            r.TotalFundOut = w.total_fund_out_;
            r.TotalFundIn = w.total_fund_in_;
            // The wire holds a currency code, which currency_text turns into a text. The pointer
            // must not be null, since strnlen reads from it at once.
            const char* cur = currency_text(w.currency_);
            // At most one character less than the field is copied, and no NUL is written. A longer
            // text is cut, and the end of the string comes from the zeroing in query_answer.
            std::memcpy(r.CurrencyID, cur, ::strnlen(cur, sizeof(r.CurrencyID) - 1));
            r.Mortgage = w.mortgage_;
            r.YesterdayMargin = w.yesterday_margin_;
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspCustomerCapital(r, e, last); });
}

namespace {
// Shared by both order queries, so a field added here shows up in both. It is a free function and
// sees only the wire record: the account and the status text need the agent and are added by the
// callers afterwards.
void map_order(const ns_quarlo::pkg_order_info_rsp& w, CQ5FtdcRspOrderField& r) {
    r.Q5OrderID = w.q5_order_id_;
    r.LocalOrderID = w.local_order_id_;
    put(r.OrderSysID, w.order_sys_id_);
    r.OrderStatus = w.order_status_;
    put(r.InstrumentID, w.contract_id_);
    put(r.ClientID, w.client_id_);
    r.SessionId = w.session_id_;
    r.BuySellType = w.buy_sell_;
    r.OpenClose = w.open_close_;
    r.InsertType = w.insert_type_;
    r.InsertPrice = w.insert_price_;
    r.OrderAmount = w.order_amount_;
    put(r.SubmitTime, w.submit_time_);
    put(r.CommTime, w.comm_time_);
    r.MatchedPrice = w.matched_price_;
    r.MatchedAmount = w.matched_amount_;
    r.CancelAmount = w.cancel_amount_;
    r.Margin = w.margin_;
    r.Fee = w.fee_;
    r.ProfitLossPrice = w.profit_loss_price_;
    // Must be filled before the callers ask for the status text, because status_text is given this
    // converted value and not the one on the wire.
    r.ErrorNo = static_cast<std::int32_t>(w.error_no_);
    put_exchange(r.ExchangeID, w.exchange_id_);
    r.InstrumentType = instrument_type_of(w.contract_type_);
    // The result depends on the exchange as well as on the wire flag, so both are passed.
    r.Speculator = speculator_of(w.exchange_id_, w.speculator_);
    // The public order type is derived from two wire fields together; neither is passed on by
    // itself.
    r.OrderType = order_type_of(w.order_type_, w.price_type_);
    r.OrderProperty = order_property_of_validity_type(w.order_property_);
}
} // namespace

// Called once for each order of the answer. end_flag becomes the last argument of the callback,
// which is how the application knows that the list is complete. An error id below zero is treated
// as a normal order.
void CQ5TraderSpiAgent::on_rsp_order_info_query(ns_quarlo::pkg_order_info_rsp* p) {
    query_answer<CQ5FtdcRspOrderField>(
        "on_rsp_order_info_query", p,
        [](const auto& w) { return positive(w.error_id_, w.request_id_, w.end_flag != 0, k_acc | k_sess); },
        [&](const ns_quarlo::pkg_order_info_rsp& w, CQ5FtdcRspOrderField& r) {
            // map_order has to run first, since it sets the ErrorNo that status_text reads two
            // lines below. In the other order the text would be looked up for 0.
            map_order(w, r);
            copy_account(r.AccountID);
            status_text(r.ErrorNo, r.StatusMsg, "on_rsp_order_info_query");
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspQryOrderInfo(r, e, last); });
}

// Same steps as on_rsp_order_info_query, with another callback and another name in the log. The
// map takes a pkg_order_info_rsp, so the wire type of this answer must remain convertible to it; a
// field that exists only in the torvik type cannot be read in this map.
void CQ5TraderSpiAgent::on_rsp_order_info_query_for_torvik(ns_quarlo::pkg_order_info_rsp_for_torvik* p) {
    query_answer<CQ5FtdcRspOrderField>(
        "on_rsp_order_info_query_for_torvik", p,
        [](const auto& w) { return positive(w.error_id_, w.request_id_, w.end_flag != 0, k_acc | k_sess); },
        [&](const ns_quarlo::pkg_order_info_rsp& w, CQ5FtdcRspOrderField& r) {
            map_order(w, r);
            copy_account(r.AccountID);
            status_text(r.ErrorNo, r.StatusMsg, "on_rsp_order_info_query_for_torvik");
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspQryOrderInfo_for_torvik(r, e, last); });
}

// Unlike the order queries, a negative error id is an error here, and the error record carries the
// account but leaves SessionID at zero.
void CQ5TraderSpiAgent::on_rsp_match_info_query(ns_quarlo::pkg_match_info_close_profit_rsp* p) {
    query_answer<CQ5FtdcRspMatchField>(
        "on_rsp_match_info_query", p,
        [](const auto& w) { return nonzero(w.error_id_, w.request_id_, w.end_flag != 0, k_acc); },
        [&](const ns_quarlo::pkg_match_info_close_profit_rsp& w, CQ5FtdcRspMatchField& r) {
            SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "close_profit<%d> real_close_profit<%lf>\n",
                      static_cast<int>(w.close_profit_), w.close_profit_);
            r.Q5OrderID = w.q5_order_id_;
            put(r.OrderSysID, w.order_sys_id_);
            r.LocalOrderID = w.local_order_id_;
            put(r.MatchedID, w.match_id_);
            r.SessionId = w.session_id_;
            put(r.ClientID, w.client_id_);
            put(r.InstrumentID, w.contract_id_);
            r.BuySellType = w.buy_sell_;
            r.OpenClose = w.open_close_;
            r.MatchedPrice = w.matched_price_;
            r.MatchedAmount = w.matched_amount_;
            r.MatchedMort = w.matched_mort_;
            put(r.MatchedTime, w.matched_time_);
            r.Fee = w.fee_;
            r.CloseProfit = w.close_profit_;
            copy_account(r.AccountID);
            put_exchange(r.ExchangeID, w.exchange_id_);
            r.InstrumentType = instrument_type_of(w.contract_type_);
            r.Speculator = speculator_of(w.exchange_id_, w.speculator_);
            r.OrderType = order_type_of(w.order_type_, w.price_type_);
            // A constant, not taken from the wire: matches that come from a query carry 0 here.
            r.MatchType = 0;
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspQryMatchInfo(r, e, last); });
}

// Besides copying, this map derives the average prices and splits the amounts into today and
// yesterday. The derived fields build on one another, so their order matters. The amounts use
// wrap_sub and wrap_add, so odd wire values give a wrapped number and not undefined behaviour.
void CQ5TraderSpiAgent::on_rsp_customer_position_query(ns_quarlo::pkg_customer_position_rsp* p) {
    query_answer<CQ5FtdcRspPositionField>(
        "on_rsp_customer_position_query", p,
        [](const auto& w) { return positive(w.error_id_, w.request_id_, w.end_flag != 0, k_acc); },
        [&](const ns_quarlo::pkg_customer_position_rsp& w, CQ5FtdcRspPositionField& r) {
            put(r.InstrumentID, w.contract_id_);
            put(r.ClientID, w.client_id_);
            r.BuySellType = w.buy_sell_;
            r.Margin = w.margin_;
            r.Premium = w.premium_;
            r.PositionAmount = w.position_amount_;
            r.DatePositionProfitLoss = w.date_position_profit_loss_;
            r.DateCloseProfitLoss = w.date_close_profit_loss_;
            r.ProfitLoss = w.profit_loss_;
            r.OptionValue = w.option_value_;
            r.PreSettlementPrice = w.pre_settlement_price_;
            // The wire amount is an unsigned 64-bit number and the public one is signed, hence the
            // explicit cast.
            r.TasAmount = static_cast<std::int64_t>(w.tas_amount_);
            copy_account(r.AccountID);
            put_exchange(r.ExchangeID, w.exchange_id_);
            r.InstrumentType = instrument_type_of(w.contract_type_);
            r.Speculator = instrument_type_of(w.speculator_);
            // Brought to the unsigned type of tas_amount_, so that the comparison and the
            // subtraction below work on one type without an implicit sign conversion.
            const auto position = static_cast<std::uint64_t>(w.position_amount_);
            // Both divisors must differ from zero. If the multiplier is 0, or the whole position
            // consists of TAS lots, the two average prices keep the value 0 instead of becoming
            // infinite or NaN.
            if (w.contract_multiplier_ != 0 && position != w.tas_amount_) {
                const auto m = static_cast<double>(w.contract_multiplier_);
                // TAS lots are left out of the average. With an open cost of 600000, a multiplier
                // of 10, a position of 5 and 2 TAS lots, n is 3 and the average price is 600000 /
                // 10 / 3 = 20000.
                const auto n = static_cast<double>(position - w.tas_amount_);
                r.OpenAvgPrice = w.open_cost_ / m / n;
                r.PositionAvgPrice = w.position_cost_ / m / n;
            }
            // What is left after both kinds of lots in trading: a position of 10 with 3 in today's
            // and 2 in yesterday's trading amount leaves 5. Computed before the branch because the
            // second case reuses it.
            r.TotalAvaiAmount = wrap_sub(wrap_sub(w.position_amount_, w.trading_amount_), w.yesterday_trading_amount_);
            if (w.exchange_id_ == 3 || w.exchange_id_ == 5) { // SHFE, INE keep today and yesterday apart
                r.TradingAmount = w.trading_amount_;
                r.YesterdayTradingAmount = w.yesterday_trading_amount_;
                r.LastAmount = w.last_amount_;
                // Today's part is what remains once the carried-over lots are taken off: 10 - 4 =
                // 6.
                r.TodayAmount = wrap_sub(w.position_amount_, w.last_amount_);
                // Uses the TodayAmount just computed, so it cannot move above it: 6 - 3 = 3.
                r.TodayAvaiAmount = wrap_sub(r.TodayAmount, w.trading_amount_);
                // With the same numbers 4 - 2 = 2. Together with the 3 available from today this
                // gives the 5 of TotalAvaiAmount; the two parts add up to the total by
                // construction, and a change to one formula has to keep that.
                r.LastAvaiAmount = wrap_sub(w.last_amount_, w.yesterday_trading_amount_);
            } else {
                // For other exchanges the position is one pool, so the two trading amounts are
                // merged: 3 + 2 = 5. YesterdayTradingAmount, LastAmount and LastAvaiAmount are not
                // set in this branch and reach the application as 0.
                r.TradingAmount = wrap_add(w.trading_amount_, w.yesterday_trading_amount_);
                r.TodayAmount = w.position_amount_;
                // The whole pool counts as today's, so the available part equals the total
                // computed above: 10 - 3 - 2 = 5.
                r.TodayAvaiAmount = r.TotalAvaiAmount;
            }
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspQryPosition(r, e, last); });
}

// One record per position detail, under the same error test and extras as the position query.
// Client, contract and match texts come from the wire, while the account is the agent's.
void CQ5TraderSpiAgent::on_rsp_customer_position_detail_query(ns_quarlo::pkg_customer_position_detail_rsp* p) {
    query_answer<CQ5FtdcRspPositionDetailField>(
        "on_rsp_customer_position_detail_query", p,
        [](const auto& w) { return positive(w.error_id_, w.request_id_, w.end_flag != 0, k_acc); },
        [&](const ns_quarlo::pkg_customer_position_detail_rsp& w, CQ5FtdcRspPositionDetailField& r) {
            put(r.ClientID, w.client_id_);
            put(r.InstrumentID, w.contract_id_);
            r.BuySellType = w.buy_sell_;
            put(r.MatchedDate, w.matched_date_);
            r.Q5OrderID = w.q5_order_id_;
            put(r.MatchID, w.match_id_);
            r.OpenPrice = w.open_price_;
            r.PreSettlementPrice = w.pre_settlement_price_;
            r.Margin = w.margin_;
            r.Volume = w.volume_;
            r.TasVolume = w.tas_volume_;
            r.DatePositionProfitLoss = w.date_position_profit_loss_;
            r.ProfitLoss = w.profit_loss_;
            r.DateCloseProfitLoss = w.date_close_profit_loss_;
            r.CloseMatchVol = w.close_match_volume_;
            copy_account(r.AccountID);
            put_exchange(r.ExchangeID, w.exchange_id_);
            r.InstrumentType = instrument_type_of(w.contract_type_);
            r.Speculator = instrument_type_of(w.speculator_);
            // Lots asked to be closed are those still pending plus those already matched: 2
            // pending and 3 matched give 5, while CloseMatchVol above shows only the 3.
            r.CloseOrderVol = wrap_add(w.close_pending_volume_, w.close_match_volume_);
            // Any nonzero flag becomes 1 and zero becomes 2, so the public field is never 0 in a
            // delivered record.
            r.PositionDateType = w.position_date_flag_ != 0 ? 1 : 2;
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspQryPositionDetail(r, e, last); });
}

// An arbitrage detail answers with the combination record type. Error ids of either sign lead to
// the error record, in contrast to the plain position detail query.
void CQ5TraderSpiAgent::on_rsp_arbi_position_detail_query(ns_quarlo::pkg_arbi_position_detail_rsp* p) {
    query_answer<CQ5FtdcArbitrageCombineDetailRtnField>(
        "on_rsp_arbi_position_detail_query", p,
        [](const auto& w) { return nonzero(w.error_id_, w.request_id_, w.end_flag != 0, k_acc); },
        [&](const ns_quarlo::pkg_arbi_position_detail_rsp& w, CQ5FtdcArbitrageCombineDetailRtnField& r) {
            put(r.InstrumentID, w.contract_id_);
            r.OpenPrice = w.open_price_;
            put(r.OpenDate, w.open_date_);
            r.Volume = w.volume_;
            r.Margin = w.margin_;
            r.BuySellType = w.buy_sell_;
            r.TvkOrderID = w.tvk_order_id_;
            put(r.ClientID, w.client_id_);
            copy_account(r.AccountID);
            put_exchange(r.ExchangeID, w.exchange_id_);
            r.Speculator = instrument_type_of(w.speculator_);
            // A record with flag 0 counts as carried over in full, one with any other flag not at
            // all: a volume of 4 gives 4 or 0, never a split.
            r.YesterdayVolume = w.position_date_flag_ == 0 ? w.volume_ : 0;
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspQryArbitrageCombineDetail(r, e, last); });
}

// The combination's speculator value is copied as it stands, without the conversion applied to the
// exchange id.
void CQ5TraderSpiAgent::on_rsp_comb_position_query(ns_quarlo::pkg_comb_position_qry_rsp* p) {
    query_answer<CQ5FtdcRspCombPositionField>(
        "on_rsp_comb_position_query", p,
        [](const auto& w) { return nonzero(w.error_id_, w.request_id_, w.end_flag != 0, k_acc); },
        [&](const ns_quarlo::pkg_comb_position_qry_rsp& w, CQ5FtdcRspCombPositionField& r) {
            put(r.ComInstrumentID, w.com_contract_id_);
            r.ComSpeculator = w.com_speculator_;
            r.Margin = w.margin_;
            r.ComAmount = w.com_amount_;
            copy_account(r.AccountID);
            put_exchange(r.ExchangeID, w.exchange_id_);
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspQryCombPosition(r, e, last); });
}

// ---- Instruments, exchanges, server data ----

void CQ5TraderSpiAgent::on_rsp_exchange_contract_query(ns_quarlo::pkg_exchange_contract_rsp* p) {
    // The public record describes a contract and gets no account, so this map needs nothing from
    // the agent and captures nothing. The account appears only in the error record.
    query_answer<CQ5FtdcRspExchangeInstrumentField>(
        "on_rsp_exchange_contract_query", p,
        [](const auto& w) { return nonzero(w.error_id_, w.request_id_, w.end_flag != 0, k_acc); },
        [](const ns_quarlo::pkg_exchange_contract_rsp& w, CQ5FtdcRspExchangeInstrumentField& r) {
            put(r.InstrumentID, w.contract_id_);
            put(r.InstrumentPrefix, w.contract_prefix_);
            put(r.VarietyName, w.variety_name_);
            put(r.Underlying, w.underlying_);
            r.MinPriceFluctuation = w.min_price_fluctuation_;
            r.StrikePrice = w.strike_price_;
            r.ExchangeRiskDegree = w.exchange_risk_degree_;
            r.OrderTopLimit = w.order_top_limit_;
            r.MktOrderTopLimit = w.mkt_order_top_limit_;
            r.TradeSize = w.trade_size_;
            r.PreOpenInterest = w.pre_open_interest_;
            r.UpperLimitPrice = w.upper_limit_price_;
            r.LowerLimitPrice = w.lower_limit_price_;
            r.PreSettlementPrice = w.pre_settlement_price_;
            r.PreClosePrice = w.pre_close_price_;
            r.SettlementPrice = w.settlement_price_;
            put_exchange(r.ExchangeID, w.exchange_id_);
            r.InstrumentType = instrument_type_of(w.contract_type_);
            // The wire multiplier is converted to floating point here; the position query divides
            // by its own copy of that number and does not depend on this one.
            r.ContractMultiplier = static_cast<double>(w.contract_multiplier_);
            // The inner cast keeps the low 32 bits and the outer one reads them as signed, so
            // 4294967295 would come out as -1.
            r.OptionType = static_cast<std::int32_t>(static_cast<std::uint32_t>(w.option_type_));
            put(r.InstrumentMaturity, w.contract_maturity_);
            // Maturity and expiration are both filled from contract_maturity_, so a change to that
            // wire field affects two public ones.
            put(r.InstrumentExpiration, w.contract_maturity_);
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspQryExchangeInstrument(r, e, last); });
}

// The public record is small: names, price limits, tick and exchange. It is delivered through
// OnRspArbitrageInstrument, whose name lacks the Qry that most callbacks here have.
void CQ5TraderSpiAgent::on_rsp_arbitrage_contract_query(ns_quarlo::pkg_arbitrage_contract_rsp* p) {
    query_answer<CQ5FtdcAbiInstrumentRtnField>(
        "on_rsp_arbitrage_contract_query", p,
        [](const auto& w) { return nonzero(w.error_id_, w.request_id_, w.end_flag != 0, k_acc); },
        [](const ns_quarlo::pkg_arbitrage_contract_rsp& w, CQ5FtdcAbiInstrumentRtnField& r) {
            put(r.InstrumentID, w.contract_id_);
            put(r.InstrumentName, w.contract_name_);
            r.UpperLimitPrice = w.upper_limit_price_;
            r.LowerLimitPrice = w.lower_limit_price_;
            r.PriceTick = w.price_tick_;
            put_exchange(r.ExchangeID, w.exchange_id_);
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspArbitrageInstrument(r, e, last); });
}

// Here the account is added to a contract record, so the map captures the agent, unlike the two
// contract queries above.
void CQ5TraderSpiAgent::on_rsp_comb_contract_query(ns_quarlo::pkg_comb_contract_rsp* p) {
    query_answer<CQ5FtdcRspCombInstrumentField>(
        "on_rsp_comb_contract_query", p,
        [](const auto& w) { return nonzero(w.error_id_, w.request_id_, w.end_flag != 0, k_acc); },
        [&](const ns_quarlo::pkg_comb_contract_rsp& w, CQ5FtdcRspCombInstrumentField& r) {
            put(r.ComInstrumentID, w.com_contract_id_);
            r.StrategyType = w.strategy_type_;
            r.ComSpeculator = w.com_speculator_;
            copy_account(r.AccountID);
            put_exchange(r.ExchangeID, w.exchange_id_);
            // The same double cast as for OptionType: the low 32 bits, read as signed.
            r.Priority = static_cast<std::int32_t>(static_cast<std::uint32_t>(w.priority_));
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspQryCombInstrument(r, e, last); });
}

// Fee and margin ratios of one contract. When the query fails, query_answer recognises this wire
// type and puts the contract id into the error record too, so the application can tell which
// contract was refused.
void CQ5TraderSpiAgent::on_rsp_specify_contract_query(ns_quarlo::pkg_specify_contract_rsp* p) {
    query_answer<CQ5FtdcRspSpecificInstrumentField>(
        "on_rsp_specify_contract_query", p,
        [](const auto& w) { return nonzero(w.error_id_, w.request_id_, w.end_flag != 0, k_acc | k_instr); },
        [](const ns_quarlo::pkg_specify_contract_rsp& w, CQ5FtdcRspSpecificInstrumentField& r) {
            put(r.InstrumentID, w.contract_id_);
            put(r.InstrumentMaturity, w.contract_maturity_);
            r.LongMarginRatio = w.long_margin_ratio_;
            r.ShortMarginRatio = w.short_margin_ratio_;
            r.LongMarginRatioByVolume = w.long_margin_ratio_by_volume_;
            r.ShortMarginRatioByVolume = w.short_margin_ratio_by_volume_;
            r.OpenFeeVolRatio = w.open_fee_vol_ratio_;
            r.CloseFeeVolRatio = w.close_fee_vol_ratio_;
            r.CloseTodayFeeVolRatio = w.close_today_fee_vol_ratio_;
            r.OpenFeeAmtRatio = w.open_fee_amt_ratio_;
            r.CloseFeeAmtRatio = w.close_fee_amt_ratio_;
            r.CloseTodayFeeAmtRatio = w.close_today_fee_amt_ratio_;
            r.OrderTopLimit = w.order_top_limit_;
            r.MinimumPriceChange = w.minimum_price_change_;
            r.PreOpenInterest = w.pre_open_interest_;
            r.UpperLimitPrice = w.upper_limit_price_;
            r.LowerLimitPrice = w.lower_limit_price_;
            r.OptExecFeeVolRatio = w.opt_exec_fee_vol_ratio_;
            r.OptExecFeeAmtRatio = w.opt_exec_fee_amt_ratio_;
            r.ReferencePrice = w.reference_price_;
            r.PreSettlementPrice = w.pre_settlement_price_;
            r.PreClosePrice = w.pre_close_price_;
            r.SettlementPrice = w.settlement_price_;
            r.ContractMultiplier = static_cast<double>(w.contract_multiplier_);
            r.InstrumentType = instrument_type_of(w.contract_type_);
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspQrySpecifyInstrument(r, e, last); });
}

// The error record of this answer holds just the request id and the error id: neither account nor
// session is asked for, and the message lookup is skipped.
void CQ5TraderSpiAgent::on_rsp_exchange_status_query(ns_quarlo::pkg_exchange_info_rsp* p) {
    query_answer<CQ5FtdcRspExchangeStatusField>(
        "on_rsp_exchange_status_query", p,
        [](const auto& w) { return nonzero(w.error_id_, w.request_id_, w.end_flag != 0, k_no_msg); },
        [](const ns_quarlo::pkg_exchange_info_rsp& w, CQ5FtdcRspExchangeStatusField& r) {
            // put_exchange is handed the id as an 8-bit value, so only the low 8 bits of the wire
            // field count.
            put_exchange(r.ExchangeID, static_cast<std::uint8_t>(w.exchange_id_));
            r.ExchangeStatus = exchange_status_of(w.exchange_status_);
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspQryExchangeStatus(r, e, last); });
}

// Public data like the exchange status, with the same bare error record. The variety id is the one
// text here that is put together from two parts.
void CQ5TraderSpiAgent::on_rsp_qry_variety_status(ns_quarlo::pkg_variety_status_rsp_data* p) {
    query_answer<CQ5FtdcRspVarietyStatusField>(
        "on_rsp_qry_variety_status", p,
        [](const auto& w) { return nonzero(w.error_id_, w.request_id_, w.end_flag != 0, k_no_msg); },
        [](const ns_quarlo::pkg_variety_status_rsp_data& w, CQ5FtdcRspVarietyStatusField& r) {
            put_exchange(r.ExchangeID, static_cast<std::uint8_t>(w.exchange_id_));
            r.VarietyStatus = variety_status_of(w.variety_status_);
            // The code and its suffix within 8 characters and a NUL.
            constexpr std::size_t k_room = sizeof(r.VarietyID) - 1;
            // The bound is the wire field itself, so an id that fills it without a NUL is still
            // read correctly.
            std::size_t n = ::strnlen(w.variety_id_, sizeof(w.variety_id_));
            // The length is limited by the source field and not by the target, so variety_id_ must
            // not become wider than VarietyID. No NUL is copied; the zeroed record supplies it.
            std::memcpy(r.VarietyID, w.variety_id_, n);
            // Only types 2 and 3 get a suffix. For any other type the text is empty and the loop
            // below does not run.
            const char* suffix = w.variety_type_ == 2 ? "-O" : w.variety_type_ == 3 ? "-TAS" : "";
            // Stops at the end of the suffix or when the room is used up. The id cu of type 3
            // becomes cu-TAS, while a six-character id such as abcdef has room for two more
            // characters and ends as abcdef-T. The last byte is not written by this loop, which
            // keeps the string terminated.
            for (; *suffix != '\0' && n < k_room; ++suffix) {
                r.VarietyID[n++] = *suffix;
            }
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspQryVarietyStatus(r, e, last); });
}

// A single-record answer, so last is true without looking at the wire. With extras 0 an error
// carries the request id, the error id and the message, but no account or session.
void CQ5TraderSpiAgent::on_rsp_server_time(ns_quarlo::pkg_server_time_rsp* p) {
    query_answer<CQ5FtdcRspServerTimeField>(
        "on_rsp_server_time", p, [](const auto& w) { return positive(w.error_id_, w.request_id_, true, 0); },
        [](const ns_quarlo::pkg_server_time_rsp& w, CQ5FtdcRspServerTimeField& r) {
            r.ServerDateTime = w.server_date_time_;
            put(r.ServerLocalTime, w.server_local_time_);
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspQryServerTime(r, e, last); });
}

void CQ5TraderSpiAgent::on_rsp_trade_day_query(ns_quarlo::pkg_trade_day_rsp* p) {
    // No error test: whatever the body holds reaches the application.
    query_answer<CQ5FtdcTradingDayRtnField>(
        "on_rsp_trade_day_query", p,
        [](const auto& w) {
            // With error fixed to false, query_answer cannot enter its error branch. The delivery
            // below relies on that: it passes on only the record pointer, which is therefore never
            // null, and drops the error pointer and the last flag, for which OnRspTradingDay has
            // no arguments.
            return head{false, 0, w.request_id_, true, 0};
        },
        [](const ns_quarlo::pkg_trade_day_rsp& w, CQ5FtdcTradingDayRtnField& r) { put(r.date, w.trade_date_); },
        [&](auto* r, auto*, bool) { user_spi_->OnRspTradingDay(r); });
}

// ---- Risk, margin rules, exercise, quotes ----

void CQ5TraderSpiAgent::on_rsp_max_risk_info_query(ns_quarlo::pkg_max_risk_info_rsp* p) {
    // The per-contract maxima are copied unchanged. The account is the agent's, in the good record
    // and in the error record alike.
    query_answer<CQ5FtdcRspMaxRiskInfoField>(
        "on_rsp_max_risk_info_query", p,
        [](const auto& w) { return nonzero(w.error_id_, w.request_id_, w.end_flag != 0, k_acc); },
        [&](const ns_quarlo::pkg_max_risk_info_rsp& w, CQ5FtdcRspMaxRiskInfoField& r) {
            put(r.InstrumentID, w.contract_id_);
            r.PerMaxMargin = w.per_max_margin_;
            r.PerMaxFee = w.per_max_fee_;
            r.PerMaxPremium = w.per_max_premium_;
            copy_account(r.AccountID);
            put_exchange(r.ExchangeID, w.exchange_id_);
            r.InstrumentType = instrument_type_of(w.contract_type_);
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspQryMaxRiskInfo(r, e, last); });
}

// Margin rule of one contract. The record has no account of its own set here; only a failed query
// reports it.
void CQ5TraderSpiAgent::on_rsp_rule_info_query(ns_quarlo::pkg_rule_info_rsp* p) {
    query_answer<CQ5FtdcRspRuLeInfoField>(
        "on_rsp_rule_info_query", p,
        [](const auto& w) { return nonzero(w.error_id_, w.request_id_, w.end_flag != 0, k_acc); },
        [](const ns_quarlo::pkg_rule_info_rsp& w, CQ5FtdcRspRuLeInfoField& r) {
            put(r.InstrumentID, w.contract_id_);
            put(r.StdInstrumentID, w.std_contract_id_);
            r.InstrumentStyle = w.contract_style_;
            r.BuyExtraMargin = w.buy_extra_margin_;
            r.SellExtraMargin = w.sell_extra_margin_;
            r.SpecBuyConversionRate = w.spec_buy_conversion_rate_;
            r.SpecSellConversionRate = w.spec_sell_conversion_rate_;
            r.HedgeBuyConversionRate = w.hedge_buy_conversion_rate_;
            r.HedgeSellConversionRate = w.hedge_sell_conversion_rate_;
            put(r.TradingDay, w.trading_day_, 12);
            r.GroupNo = w.group_no_;
            put(r.GroupName, w.group_name_);
            put_exchange(r.ExchangeID, w.exchange_id_);
            // Reduced to a strict 0 or 1: a wire value of 1 gives 1, and anything else, 2 for
            // instance, gives 0.
            r.IsDeepOTMOpt = w.is_deep_otm_opt_ == 1 ? 1 : 0;
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspQryRuLeInfo(r, e, last); });
}

// A rule between two varieties. The two legs are copied side by side, and each ratio must stay
// with the id of the same leg.
void CQ5TraderSpiAgent::on_rsp_rule_inter_var_info_query(ns_quarlo::pkg_rule_inter_var_info_rsp* p) {
    query_answer<CQ5FtdcRspRuLeInterVarInfoField>(
        "on_rsp_rule_inter_var_info_query", p,
        [](const auto& w) { return nonzero(w.error_id_, w.request_id_, w.end_flag != 0, k_acc); },
        [](const ns_quarlo::pkg_rule_inter_var_info_rsp& w, CQ5FtdcRspRuLeInterVarInfoField& r) {
            put(r.TradingDay, w.trading_day_, 12);
            r.GroupNo = w.group_no_;
            put(r.GroupName, w.group_name_);
            r.Priority = w.priority_;
            r.InterRate = w.inter_rate_;
            put(r.VarietyIDLeg1, w.variety_id_leg1_);
            // Both ratios are converted to signed 32-bit numbers; the cast is explicit because the
            // public type differs in what it can hold or how it is written on the wire.
            r.RatioLeg1 = static_cast<std::int32_t>(w.ratio_leg1_);
            put(r.VarietyIDLeg2, w.variety_id_leg2_);
            r.RatioLeg2 = static_cast<std::int32_t>(w.ratio_leg2_);
            put_exchange(r.ExchangeID, w.exchange_id_);
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspQryRuLeInterVarInfo(r, e, last); });
}

// A rule within one variety, keyed by the trading day, the variety and the standard contract. The
// rates are passed through without any calculation.
void CQ5TraderSpiAgent::on_rsp_rule_intra_var_info_query(ns_quarlo::pkg_rule_intra_var_info_rsp* p) {
    query_answer<CQ5FtdcRspRuLeIntraVarInfoField>(
        "on_rsp_rule_intra_var_info_query", p,
        [](const auto& w) { return nonzero(w.error_id_, w.request_id_, w.end_flag != 0, k_acc); },
        [](const ns_quarlo::pkg_rule_intra_var_info_rsp& w, CQ5FtdcRspRuLeIntraVarInfoField& r) {
            put(r.TradingDay, w.trading_day_, 12);
            put(r.VarietyID, w.variety_id_);
            put(r.StdInstrumentID, w.std_contract_id_);
            r.StdMargin = w.std_margin_;
            r.NormalRate = w.normal_rate_;
            r.DeliveryRate = w.delivery_rate_;
            put_exchange(r.ExchangeID, w.exchange_id_);
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspQryRuLeIntraVarInfo(r, e, last); });
}

// The account in a good record is the one the server sent, since the map reads it from the wire.
// An error record carries the agent's own account instead.
void CQ5TraderSpiAgent::on_rsp_client_ratio_info_query(ns_quarlo::pkg_client_ratio_info_rsp* p) {
    query_answer<CQ5FtdcRspClientRatioInfoField>(
        "on_rsp_client_ratio_info_query", p,
        [](const auto& w) { return nonzero(w.error_id_, w.request_id_, w.end_flag != 0, k_acc); },
        [](const ns_quarlo::pkg_client_ratio_info_rsp& w, CQ5FtdcRspClientRatioInfoField& r) {
            put(r.AccountID, w.account_id_, 12);
            put(r.VarietyID, w.variety_id_);
            r.Ratio = w.ratio_;
            put_exchange(r.ExchangeID, w.exchange_id_);
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspQryClientRatioInfo(r, e, last); });
}

// A flat copy without arithmetic: totals and margins arrive finished from the server. Because the
// record is zeroed first, a line lost from this list would not show as an error but as a plausible
// 0 in the application, so compare the list with both structs after any change.
void CQ5TraderSpiAgent::on_rsp_rule_var_margin_detail_query(ns_quarlo::pkg_rule_var_margin_detail_qry_rsp* p) {
    query_answer<CQ5FtdcRspRuLeVarietyMarginDetailField>(
        "on_rsp_rule_var_margin_detail_query", p,
        [](const auto& w) { return nonzero(w.error_id_, w.request_id_, w.end_flag != 0, k_acc); },
        [](const ns_quarlo::pkg_rule_var_margin_detail_qry_rsp& w, CQ5FtdcRspRuLeVarietyMarginDetailField& r) {
            put(r.AccountID, w.account_id_, 12);
            put(r.VarietyID, w.variety_id_);
            put_exchange(r.ExchangeID, w.exchange_id_);
            // By name: the wire holds the single-position pair the other way round.
            r.ClientMargin = w.client_margin_;
            r.ExchangeMargin = w.exchange_margin_;
            r.ClientFreezeMargin = w.client_freeze_margin_;
            r.IntraBuyTotalPosiVolume = w.intra_buy_total_posi_volume_;
            r.IntraSellTotalPosiVolume = w.intra_sell_total_posi_volume_;
            r.IntraPosiVolume = w.intra_posi_volume_;
            r.IntraBuyInterPosiVolume = w.intra_buy_inter_posi_volume_;
            r.IntraSellInterPosiVolume = w.intra_sell_inter_posi_volume_;
            r.IntraBuySinglePosiVolume = w.intra_buy_single_posi_volume_;
            r.IntraSellSinglePosiVolume = w.intra_sell_single_posi_volume_;
            r.IntraMargin = w.intra_margin_;
            r.IntraInterMargin = w.intra_inter_margin_;
            r.IntraSingleMargin = w.intra_single_margin_;
            r.IntraExtraMargin = w.intra_extra_margin_;
            r.DeliveryBuyTotalPosiVolume = w.delivery_buy_total_posi_volume_;
            r.DeliverySellTotalPosiVolume = w.delivery_sell_total_posi_volume_;
            r.DeliveryIntraPosiVolume = w.delivery_intra_posi_volume_;
            r.DeliveryBuySinglePosiVolume = w.delivery_buy_single_posi_volume_;
            r.DeliverySellSinglePosiVolume = w.delivery_sell_single_posi_volume_;
            r.DeliveryIntraMargin = w.delivery_intra_margin_;
            r.DeliverySingleMargin = w.delivery_single_margin_;
            r.DeliveryExtraMargin = w.delivery_extra_margin_;
            r.NoCombBuyTotalPosiVolume = w.no_comb_buy_total_posi_volume_;
            r.NoCombSellTotalPosiVolume = w.no_comb_sell_total_posi_volume_;
            r.NoCombSingleMargin = w.no_comb_single_margin_;
            r.NoCombExtraMargin = w.no_comb_extra_margin_;
            r.IntraBuyInsertOpenVolume = w.intra_buy_insert_open_volume_;
            r.IntraSellInsertOpenVolume = w.intra_sell_insert_open_volume_;
            r.IntraInsertOpenFreezeMargin = w.intra_insert_open_freeze_margin_;
            r.IntraInsertOpenExtraMargin = w.intra_insert_open_extra_margin_;
            r.IntraInsertOpenFreezeBsMargin = w.intra_insert_open_freeze_bs_margin_;
            r.IntraInsertOpenClientFreezeMargin = w.intra_insert_open_client_freeze_margin_;
            r.IntraBuyInsertCloseVolume = w.intra_buy_insert_close_volume_;
            r.IntraSellInsertCloseVolume = w.intra_sell_insert_close_volume_;
            r.IntraInsertCloseFreezeMargin = w.intra_insert_close_freeze_margin_;
            r.IntraInsertCloseClientFreezeMargin = w.intra_insert_close_client_freeze_margin_;
            r.DeliveryBuyInsertOpenVolume = w.delivery_buy_insert_open_volume_;
            r.DeliverySellInsertOpenVolume = w.delivery_sell_insert_open_volume_;
            r.DeliveryInsertOpenFreezeMargin = w.delivery_insert_open_freeze_margin_;
            r.DeliveryInsertOpenExtraMargin = w.delivery_insert_open_extra_margin_;
            r.DeliveryInsertOpenFreezeBsMargin = w.delivery_insert_open_freeze_bs_margin_;
            r.DeliveryInsertOpenClientFreezeMargin = w.delivery_insert_open_client_freeze_margin_;
            r.DeliveryBuyInsertCloseVolume = w.delivery_buy_insert_close_volume_;
            r.DeliverySellInsertCloseVolume = w.delivery_sell_insert_close_volume_;
            r.DeliveryInsertCloseFreezeMargin = w.delivery_insert_close_freeze_margin_;
            r.DeliveryInsertCloseClientFreezeMargin = w.delivery_insert_close_client_freeze_margin_;
            r.NoCombBuyInsertOpenVolume = w.no_comb_buy_insert_open_volume_;
            r.NoCombSellInsertOpenVolume = w.no_comb_sell_insert_open_volume_;
            r.NoCombInsertOpenFreezeSingleMargin = w.no_comb_insert_open_freeze_single_margin_;
            r.NoCombInsertOpenExtraMargin = w.no_comb_insert_open_extra_margin_;
            r.NoCombInsertOpenFreezeMargin = w.no_comb_insert_open_freeze_margin_;
            r.NoCombInsertOpenClientFreezeMargin = w.no_comb_insert_open_client_freeze_margin_;
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspQryRuLeVarietyMarginDetail(r, e, last); });
}

// Exercise and abandon orders, with the error test and extras of the order queries. Two
// conversions write into the record through an output argument, and the status text depends on the
// ErrorNo set earlier in the map.
void CQ5TraderSpiAgent::on_rsp_qry_opt_exec_aband_query(ns_quarlo::pkg_opt_exec_aband_qry_rsp* p) {
    query_answer<CQ5FtdcRspOptExecAbandField>(
        "on_rsp_qry_opt_exec_aband_query", p,
        [](const auto& w) { return positive(w.error_id_, w.request_id_, w.end_flag != 0, k_acc | k_sess); },
        [&](const ns_quarlo::pkg_opt_exec_aband_qry_rsp& w, CQ5FtdcRspOptExecAbandField& r) {
            r.Q5OrderID = w.q5_order_id_;
            r.LocalOrderID = w.local_order_id_;
            r.SessionId = w.session_id_;
            put(r.OrderSysID, w.order_sys_id_);
            put(r.ClientID, w.client_id_);
            put(r.InstrumentID, w.contract_id_);
            r.OpenClose = w.open_close_;
            r.OrderAmount = w.order_amount_;
            r.CancelAmount = w.cancel_amount_;
            r.OrderStatus = w.order_status_;
            put(r.CommTime, w.comm_time_);
            r.Margin = w.margin_;
            r.Fee = w.fee_;
            r.ErrorNo = static_cast<std::int32_t>(w.error_no_);
            copy_account(r.AccountID);
            put_exchange(r.ExchangeID, w.exchange_id_);
            r.Speculator = speculator_of(w.exchange_id_, w.speculator_);
            exec_aband_type_of(w.exec_aband_flag_, r.OptExecAbandType);
            // The result goes into IfOffset through the second argument, and the return value is a
            // status, with 0 for success.
            const int c = convert_req_close_flag_to_n_close_flag(w.close_flag_, r.IfOffset);
            // A failed conversion is logged but does not turn the answer into an error: the record
            // is still delivered, with IfOffset as the converter left it.
            if (c != 0) {
                SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                          "[convert_req_close_flag_to_n_close_flag] convert_ret:%d\n", c);
            }
            // Has to stay below the assignment of ErrorNo, whose value selects the text.
            status_text(r.ErrorNo, r.StatusMsg, "on_rsp_qry_opt_exec_aband_query");
            put(r.CanceledTime, w.canceled_time_);
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspQryOptExecAband(r, e, last); });
}

// Similar to the exercise query but with far fewer fields: amounts, fees, exchange and order
// numbers of the system are not set, so any such fields in the public record stay zero.
void CQ5TraderSpiAgent::on_rsp_qry_auto_exec_aband_query(ns_quarlo::pkg_auto_exec_aband_qry_rsp* p) {
    query_answer<CQ5FtdcRspAutoExecAbandField>(
        "on_rsp_qry_auto_exec_aband_query", p,
        [](const auto& w) { return positive(w.error_id_, w.request_id_, w.end_flag != 0, k_acc | k_sess); },
        [&](const ns_quarlo::pkg_auto_exec_aband_qry_rsp& w, CQ5FtdcRspAutoExecAbandField& r) {
            // Set first because status_text further down takes its value from here.
            r.ErrorNo = static_cast<std::int32_t>(w.error_no_);
            r.SessionId = w.session_id_;
            put(r.InstrumentID, w.contract_id_);
            r.LocalOrderID = w.local_order_id_;
            r.OrderStatus = w.order_status_;
            copy_account(r.AccountID);
            status_text(r.ErrorNo, r.StatusMsg, "on_rsp_qry_auto_exec_aband_query");
            exec_aband_type_of(w.exec_aband_flag_, r.OptExecAbandType);
            put(r.CommTime, w.comm_time_);
            put(r.CanceledTime, w.canceled_time_);
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspQryAutoExecAband(r, e, last); });
}

// Answers with the quote requests themselves, keyed by order id and contract. The account is added
// by the agent.
void CQ5TraderSpiAgent::on_rsp_quote_rtn_query(ns_quarlo::pkg_for_quote_rtn_rsp* p) {
    query_answer<CQ5FtdcQryForQuoteRtnField>(
        "on_rsp_quote_rtn_query", p,
        [](const auto& w) {
            // The same rule as nonzero, with the head built in place. Brace initialisation refuses
            // narrowing, so the wire members must fit the types of answer_head without a cast.
            return head{w.error_id_ != 0, w.error_id_, w.request_id_, w.end_flag != 0, k_acc};
        },
        [&](const ns_quarlo::pkg_for_quote_rtn_rsp& w, CQ5FtdcQryForQuoteRtnField& r) {
            r.Q5OrderID = w.q5_order_id_;
            put(r.InstrumentID, w.contract_id_);
            r.OrderStatus = w.order_status_;
            copy_account(r.AccountID);
            put_exchange(r.ExchangeID, w.exchange_id_);
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspQryForQuote(r, e, last); });
}

// One quote order holds a buy and a sell side, copied as two parallel groups; a field added to one
// side normally needs its partner on the other. The account is read from the wire here, and the
// agent's own is used only for an error.
void CQ5TraderSpiAgent::on_rsp_quote_order_query(ns_quarlo::pkg_for_quote_order_gis_rsp* p) {
    query_answer<CQ5FtdcQuoteOrderRtnField>(
        "on_rsp_quote_order_query", p,
        [](const auto& w) {
            return head{w.error_id_ != 0, w.error_id_, w.request_id_, w.end_flag != 0, k_acc};
        },
        [](const ns_quarlo::pkg_for_quote_order_gis_rsp& w, CQ5FtdcQuoteOrderRtnField& r) {
            r.Q5OrderID = w.q5_order_id_;
            r.OrderStatus = w.order_status_;
            put(r.InstrumentID, w.contract_id_);
            r.LocalOrderID = w.local_order_id_;
            put(r.AccountID, w.account_id_);
            r.SessionID = w.session_id_;
            r.Margin = w.margin_;
            r.Fee = w.fee_;
            put(r.CommTime, w.comm_time_);
            put(r.SubmitTime, w.submit_time_);
            r.BuyOrderAmount = w.buy_order_amount_;
            r.BuyMatchedAmount = w.buy_matched_amount_;
            r.BuyCancelAmount = w.buy_cancel_amount_;
            r.BuyInsertPrice = w.buy_insert_price_;
            r.BuyMatchedPrice = w.buy_matched_price_;
            r.BuyOpenCloseType = w.buy_open_close_;
            r.SellOrderAmount = w.sell_order_amount_;
            r.SellMatchedAmount = w.sell_matched_amount_;
            r.SellCancelAmount = w.sell_cancel_amount_;
            r.SellInsertPrice = w.sell_insert_price_;
            r.SellMatchedPrice = w.sell_matched_price_;
            r.SellOpenCloseType = w.sell_open_close_;
            put_exchange(r.ExchangeID, w.exchange_id_);
            // Uses the same conversion as map_order, so a given validity type reads alike in
            // orders and quote orders.
            r.OrderProperty = order_property_of_validity_type(w.order_property_);
            // The quote number is published as decimal text. The cast makes the argument match
            // PRIu64 exactly, and snprintf ends the text with a NUL and cuts it if the field is
            // too small.
            std::snprintf(r.QuoteID, sizeof(r.QuoteID), "%" PRIu64, static_cast<std::uint64_t>(w.quote_id_));
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspQryQuoteOrderInfo(r, e, last); });
}

// Quote notices belong to the market and not to an account, so a good record carries none; an
// error record still names the agent's account.
void CQ5TraderSpiAgent::on_rsp_quote_nty_query(ns_quarlo::pkg_for_quote_nty_rsp* p) {
    query_answer<CQ5FtdcQryQuoteNoticeRtnField>(
        "on_rsp_quote_nty_query", p,
        [](const auto& w) {
            return head{w.error_id_ != 0, w.error_id_, w.request_id_, w.end_flag != 0, k_acc};
        },
        [](const ns_quarlo::pkg_for_quote_nty_rsp& w, CQ5FtdcQryQuoteNoticeRtnField& r) {
            put(r.InstrumentID, w.contract_id_);
            r.Source = w.source_;
            put(r.QuoteTime, w.quote_time_);
            put_exchange(r.ExchangeID, w.exchange_id_);
            // Decimal text as in on_rsp_quote_order_query, but through unsigned int, which must
            // match the %u. The id 42 becomes the text 42.
            std::snprintf(r.QuoteID, sizeof(r.QuoteID), "%u", static_cast<unsigned>(w.quote_id_));
        },
        [&](auto* r, auto* e, bool last) { user_spi_->OnRspQryQuoteNotice(r, e, last); });
}

} // namespace q5ftdcapi
