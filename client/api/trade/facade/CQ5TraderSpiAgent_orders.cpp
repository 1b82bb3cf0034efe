// Order, exec/abandon, combination, quote and for-quote answers and notices.
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CQ5TraderSpiAgent.h"
#include "Q5FtdcTraderApiImp.h"
#include "agent_fields.h"
#include "log/smart_log.h"
#include "trade_convert.h"
#include "trade_log.h"
#include "ts_ret_codes.h"

namespace q5ftdcapi {

using namespace agent_fields;

namespace {

// Upper bound for the copy in status_text. It has to equal the char[256] of that method's
// parameter, because nothing else keeps the memcpy inside the destination.
constexpr std::size_t k_error_msg_len = 256;
// Length that the order match and quote match notices hand to put for MatchID, instead of letting
// the call go by its two arrays alone.
constexpr std::size_t k_match_id_len = 32;

// A run of wire bytes (a text spread over several fields) into a record field.
template <std::size_t N>
void put_bytes(char (&dst)[N], const void* pkg, std::size_t off, std::size_t len) {
    // The address is formed from the start of the package and not from a field, since the text
    // runs on over the fields that follow. The caller must make sure that off + len stays inside
    // the package and that those fields lie next to each other.
    const char* src = static_cast<const char*>(pkg) + off;
    // Stops at the first NUL, at len or at N, whichever comes first, so bytes behind a NUL are
    // dropped: "AB", NUL, "CD" copies two bytes. No terminator is written; the destination must
    // have been zeroed before, and a text of N bytes fills it completely.
    const std::size_t n = ::strnlen(src, len < N ? len : N);
    std::memcpy(dst, src, n);
}

// Prints a number as text into a record field, cutting it at the field's size. As in put_bytes,
// the terminator comes from the zeroed record: seat number 17 writes the two bytes "17" and leaves
// the rest alone.
template <std::size_t N, class... Args>
void put_number(char (&dst)[N], const char* format, Args... args) {
    // snprintf returns the length it wanted to write, not what fitted, and that length bounds the
    // copy below. Formats must therefore stay under 32 characters; those used here give at most 20
    // digits, for a 64-bit unsigned value.
    char text[32];
    const int n = std::snprintf(text, sizeof(text), format, args...);
    if (n > 0) {
        std::memcpy(dst, text, static_cast<std::size_t>(n) < N ? static_cast<std::size_t>(n) : N);
    }
}

// The leading decimal number of a wire text the way strtoll reads it, within its field.
template <std::size_t M>
std::int64_t leading_number(const char (&src)[M]) {
    // A wire text may fill its field without a NUL, and strtoll would then read on into the next
    // field. The copy has one byte more for the terminator. A text with no leading digits gives 0,
    // "00012345A" gives 12345, and a number beyond 64 bits is held at the nearest limit.
    char text[M + 1];
    std::memcpy(text, src, M);
    text[M] = '\0';
    return std::strtoll(text, nullptr, 10);
}

// Converts the wire close flag for the exec/abandon records. A refused flag is logged but does not
// stop the record: the caller gets whatever out holds, which is the initial 0 if the conversion
// did not write it.
std::int32_t offset_flag_of(std::uint8_t close_flag) {
    std::int32_t out = 0;
    const int r = convert_req_close_flag_to_n_close_flag(close_flag, out);
    if (r != ns_quarlo::TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[convert_req_close_flag_to_n_close_flag] convert_ret:%d\n", r);
    }
    return out;
}

} // namespace

// Gate that the callbacks here pass before they build a record. It must succeed before user_spi_
// or api_ is used, because the later code, copy_account included, dereferences both without
// another test. The Start line is written before the test, so a log can show Start followed by the
// null line and no End.
bool CQ5TraderSpiAgent::begin_callback(const char* start_line, const void* pkg, const char* null_line,
                                       int null_level) const {
    // The two for-quote notices, on_rtn_for_quote and on_nty_for_quote, pass null here and so
    // leave no Start line.
    if (start_line != nullptr) {
        SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "%s", start_line);
    }
    if (pkg == nullptr || user_spi_ == nullptr || api_ == nullptr) {
        // The level comes from the caller, since a missing pointer is reported as DEBUG, WARN or
        // ERR depending on the callback. The text goes through "%s" so that it is never taken as a
        // format itself.
        SMART_LOG(null_level, k_trade_log_module, "%s", null_line);
        return false;
    }
    return true;
}

// The code is looked up even when it is 0, so a notice of success carries whatever text the native
// layer has for 0. status must already be zeroed: the copy adds no terminator, and when there is
// no native layer the field is left untouched and the notice still goes out.
void CQ5TraderSpiAgent::status_text(std::int32_t code, char (&status)[256], const char* name) const {
    // begin_callback has tested api_ but not the native layer behind it, so native_api_ptr_ needs
    // its own test here.
    if (api_ != nullptr && api_->native_api_ptr_) {
        const std::string& text = api_->native_api_ptr_->get_error_message(code);
        std::memcpy(status, text.data(), text.size() < k_error_msg_len ? text.size() : k_error_msg_len);
        return;
    }
    SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[%s] get_error_message error\n", name);
}

// ErrorID must be set before this call, as the text is chosen by it. A failure is logged and
// nothing more; the callers go on and deliver the error record with its number.
void CQ5TraderSpiAgent::fill_error_text(CQ5FtdcRspErrorField& error) {
    if (set_error_message(error) != ns_quarlo::TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "get_error_message error\n");
    }
}

// The account comes from the facade and not from the package, so records carry the account of this
// Api whatever the wire says. api_ must not be null, which begin_callback has made sure of.
void CQ5TraderSpiAgent::copy_account(char (&out)[13]) const { api_->copy_account_id(out); }

// Common end of the answers whose record has the ids, account and instrument under these names. op
// runs exactly once, before this method returns, and the answer record is passed along on failure
// too, so the application can tell which order was refused. Both records live on the stack: their
// pointers are dead once the callback has returned.
template <class Rec, class Op>
void CQ5TraderSpiAgent::deliver_answer(std::int32_t code, Rec& r, Op op) {
    if (code == 0) {
        op(&r, nullptr);
        return;
    }
    CQ5FtdcRspErrorField e;
    zero(e);
    e.ErrorID = code;
    e.RequestID = r.RequestID;
    e.SessionID = r.SessionID;
    e.Q5OrderID = r.Q5OrderID;
    e.LocalOrderID = r.LocalOrderID;
    // Here and in the next copy the size is that of the error record's field, so the same field of
    // Rec must be at least as large. A new record type used with this template has to meet that.
    std::memcpy(e.AccountID, r.AccountID, sizeof(e.AccountID));
    std::memcpy(e.InstrumentID, r.InstrumentID, sizeof(e.InstrumentID));
    fill_error_text(e);
    op(&r, &e);
}

// The order insert and cancel answers carry the same fields.
template <class Wire>
void CQ5TraderSpiAgent::fill_oper_order(const Wire& p, CQ5FtdcRspOperOrderField& r, bool log_types) const {
    // Clearing comes first because the text copies below rely on zeroed storage for their
    // terminators. A caller must add its own fields after this call, as on_rsp_insert_order does
    // with ExtText; set earlier, they would be wiped.
    zero(r);
    r.LocalOrderID = p.local_order_id_;
    r.Q5OrderID = p.q5_order_id_;
    r.OrderStatus = p.order_status_;
    r.RequestID = p.request_id_;
    r.Fee = p.fee_;
    r.Margin = p.margin_;
    copy_account(r.AccountID);
    put(r.InstrumentID, p.contract_id_);
    r.SessionID = p.session_id_;
    put_exchange(r.ExchangeID, p.exchange_id_);
    r.BuySellType = p.buy_sell_;
    r.OpenCloseType = p.open_close_;
    r.InstrumentType = instrument_type_of(p.contract_type_);
    // The speculator value is converted together with the exchange id, so the same wire value need
    // not mean the same on two exchanges.
    r.Speculator = speculator_of(p.exchange_id_, p.speculator_);
    r.InsertPrice = p.insert_price_;
    r.ProfitLossPrice = p.profit_loss_price_;
    r.MinMatchAmount = p.min_match_amount_;
    r.OrderAmount = p.order_amount_;
    r.InsertType = p.insert_type_;
    // The log text names on_rsp_insert_order, so the cancel answer passes false to keep its own
    // values from appearing under that name.
    if (log_types) {
        SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[on_rsp_insert_order] order_type<%u> price_type<%u>\n",
                  static_cast<unsigned>(p.order_type_), static_cast<unsigned>(p.price_type_));
    }
    // The public order type is derived from two wire values, the order type and the price type,
    // which is why the line above logs them as a pair.
    r.OrderType = order_type_of(p.order_type_, p.price_type_);
    r.OrderProperty = order_property_of_validity_type(p.order_property_);
    put(r.ClientID, p.client_id_);
}

// The exec/abandon answer and the answer to its withdrawal carry the same fields but fee and margin.
template <class Wire, class Rec>
void CQ5TraderSpiAgent::fill_exec_aband_answer(const Wire& p, Rec& r) const {
    // Unlike fill_oper_order this does not clear r; the caller must have done so. That leaves room
    // for a caller to put a value in place beforehand, which the withdrawal answer does with
    // OptExecAbandType.
    r.RequestID = p.request_id_;
    r.LocalOrderID = p.local_order_id_;
    r.Q5OrderID = p.q5_order_id_;
    r.OrderStatus = p.order_status_;
    put(r.ClientID, p.client_id_);
    copy_account(r.AccountID);
    put(r.InstrumentID, p.contract_id_);
    r.SessionID = p.session_id_;
    put_exchange(r.ExchangeID, p.exchange_id_);
    r.OpenCloseType = p.open_close_;
    exec_aband_type_of(p.exec_aband_flag_, r.OptExecAbandType);
    r.OffsetFlag = offset_flag_of(p.close_flag_);
    // A fixed value in both answers, whereas the matching notices convert the contract type found
    // in their package.
    r.InstrumentType = 1;
    r.Speculator = speculator_of(p.exchange_id_, p.speculator_);
    r.OrderAmount = p.order_amount_;
}

// The combination answer and notice carry the same fields.
template <class Wire, class Rec>
void CQ5TraderSpiAgent::fill_comb_posi(const Wire& p, Rec& r) const {
    // Expects a zeroed record and fills just the shared part. The answer adds RequestID, the
    // notice adds ErrorID, StatusMsg and PriFlowNo.
    r.LocalOrderID = p.local_order_id_;
    r.Q5OrderID = p.q5_order_id_;
    r.SessionID = p.session_id_;
    r.OrderStatus = p.order_status_;
    put_exchange(r.ExchangeID, p.exchange_id_);
    copy_account(r.AccountID);
    put(r.ComInstrumentID, p.com_contract_id_);
    r.ComSpeculator = p.com_speculator_;
    r.ComStatus = p.com_status_;
    r.ComAmount = p.com_amount_;
}

void CQ5TraderSpiAgent::on_rsp_insert_order(ns_quarlo::pkg_order_insert_rsp* pkg) {
    // This test stands before begin_callback so that a warm order's answer leaves no log line and
    // never reaches the application. The null test has to come first because insert_type_ is read
    // from the package; a null package therefore returns silently here, and the null line below is
    // left for a missing Spi or facade.
    if (pkg == nullptr || pkg->insert_type_ == 3) {
        return; // the warm order's answer
    }
    if (!begin_callback("on_rsp_insert_order Start\n", pkg, " spi/param/api is null\n", LOG_LEVEL_WARN)) {
        return;
    }
    const auto& p = *pkg;
    CQ5FtdcRspOperOrderField r;
    fill_oper_order(p, r, true);
    // Must follow fill_oper_order, which zeroes the record. The text starts at ext_value_a_ and
    // continues into the fields after it, so the copy takes up to the full size of ExtText and
    // depends on the order of those package fields.
    put_bytes(r.ExtText, pkg, offsetof(ns_quarlo::pkg_order_insert_rsp, ext_value_a_), sizeof(r.ExtText));
    deliver_answer(static_cast<std::int32_t>(p.error_id_), r,
                   [this](auto* rec, CQ5FtdcRspErrorField* e) { user_spi_->OnRspInsertOrder(rec, e); });
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[on_rsp_insert_order] End\n");
}

void CQ5TraderSpiAgent::on_rsp_cancel_order(ns_quarlo::pkg_order_cancel_rsp* pkg) {
    if (!begin_callback("[on_rsp_cancel_order] Start\n", pkg, "[on_rsp_cancel_order] spi/param/api is null\n",
                        LOG_LEVEL_WARN)) {
        return;
    }
    const auto& p = *pkg;
    CQ5FtdcRspOperOrderField r;
    // This answer shares its record type with the insert answer, and the application tells them
    // apart by the Spi method that is called. ExtText stays empty here.
    fill_oper_order(p, r, false);
    deliver_answer(static_cast<std::int32_t>(p.error_id_), r,
                   [this](auto* rec, CQ5FtdcRspErrorField* e) { user_spi_->OnRspCancelOrder(rec, e); });
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[on_rsp_cancel_order] End\n");
}

void CQ5TraderSpiAgent::on_rtn_insert_order(ns_quarlo::pkg_order_insert_rtn* pkg) {
    // Notices differ from answers in how they report an error: there is no second record, so
    // ErrorID and StatusMsg travel inside the notice and the Spi call is made once whatever the
    // code is.
    if (!begin_callback("[on_rtn_insert_order] Start\n", pkg, "[on_rtn_insert_order] spi/param/api is null\n",
                        LOG_LEVEL_WARN)) {
        return;
    }
    const auto& p = *pkg;
    CQ5FtdcRspPriOrderField r;
    zero(r);
    r.LocalOrderID = p.local_order_id_;
    r.Q5OrderID = p.q5_order_id_;
    put(r.OrderSysID, p.order_sys_id_);
    r.OrderStatus = p.order_status_;
    r.SessionID = p.session_id_;
    put(r.InstrumentID, p.contract_id_);
    put_exchange(r.ExchangeID, p.exchange_id_);
    r.BuySellType = p.buy_sell_;
    r.OpenCloseType = p.open_close_;
    r.InstrumentType = instrument_type_of(p.contract_type_);
    r.Speculator = speculator_of(p.exchange_id_, p.speculator_);
    r.InsertPrice = p.insert_price_;
    r.ProfitLossPrice = p.profit_loss_price_;
    copy_account(r.AccountID);
    r.OrderAmount = p.order_amount_;
    r.InsertType = p.insert_type_;
    r.OrderType = order_type_of(p.order_type_, p.price_type_);
    r.OrderProperty = order_property_of_validity_type(p.order_property_);
    r.MinMatchAmount = p.min_match_amount_;
    put(r.ClientID, p.client_id_);
    r.ErrorID = static_cast<std::int32_t>(p.error_id_);
    // Takes the code from r.ErrorID, so the assignment above has to come first; swapped, the
    // lookup would use the 0 left by clearing and give the text for that code.
    status_text(r.ErrorID, r.StatusMsg, "on_rtn_insert_order");
    r.PriFlowNo = static_cast<std::int64_t>(p.pri_flow_no_);
    put_bytes(r.ExtText, pkg, offsetof(ns_quarlo::pkg_order_insert_rtn, ext_value_a_), sizeof(r.ExtText));
    user_spi_->OnRtnOrder(&r);
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[on_rtn_insert_order] End\n");
}

void CQ5TraderSpiAgent::on_rtn_cancel_order(ns_quarlo::pkg_order_cancel_rtn* pkg) {
    if (!begin_callback("[on_rtn_cancel_order] Start\n", pkg, "[on_rtn_cancel_order] spi/param/api is null\n",
                        LOG_LEVEL_WARN)) {
        return;
    }
    const auto& p = *pkg;
    CQ5FtdcRspPriCancelOrderField r;
    zero(r);
    r.LocalOrderID = p.local_order_id_;
    put(r.OrderSysID, p.order_sys_id_);
    put(r.InstrumentID, p.contract_id_);
    r.InsertPrice = p.insert_price_;
    r.BuySellType = p.buy_sell_;
    r.OpenCloseType = p.open_close_;
    r.CancelAmount = p.cancel_amount_;
    r.Q5OrderID = p.q5_order_id_;
    // The exchange id is needed next to the wire speculator value here too, so both are taken from
    // the package and not from the text already converted into ExchangeID.
    r.Speculator = speculator_of(p.exchange_id_, p.speculator_);
    put_exchange(r.ExchangeID, p.exchange_id_);
    put(r.CanceledTime, p.canceled_time_);
    r.SessionID = p.session_id_;
    r.OrderStatus = p.order_status_;
    r.InstrumentType = instrument_type_of(p.contract_type_);
    copy_account(r.AccountID);
    r.OrderAmount = p.order_amount_;
    r.ProfitLossPrice = p.profit_loss_price_;
    r.MinMatchAmount = p.min_match_amount_;
    r.InsertType = p.insert_type_;
    put(r.ClientID, p.client_id_);
    // The error number is narrowed to the signed 32-bit type of the public record before the text
    // is looked up, so number and text come from the same value.
    r.ErrorID = static_cast<std::int32_t>(p.error_id_);
    status_text(r.ErrorID, r.StatusMsg, "on_rtn_cancel_order");
    r.OrderProperty = order_property_of_validity_type(p.order_property_);
    r.PriFlowNo = static_cast<std::int64_t>(p.pri_flow_no_);
    user_spi_->OnRtnCancelOrder(&r);
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[on_rtn_cancel_order] End\n");
}

void CQ5TraderSpiAgent::on_rtn_match(ns_quarlo::pkg_order_match_rtn* pkg) {
    if (!begin_callback("[on_rtn_match] Start\n", pkg, "[on_rtn_match] spi/param/api is null\n", LOG_LEVEL_WARN)) {
        return;
    }
    const auto& p = *pkg;
    CQ5FtdcRspPriMatchInfoField r;
    zero(r);
    r.LocalOrderID = p.local_order_id_;
    put(r.OrderSysID, p.order_sys_id_);
    // The id is delivered twice: here as text, and further down as the number MatchNo. The text
    // form is the one to rely on for identity, because the number can lose digits.
    put(r.MatchID, p.match_id_, k_match_id_len);
    put(r.InstrumentID, p.contract_id_);
    r.BuySellType = p.buy_sell_;
    r.OpenCloseType = p.open_close_;
    r.MatchedPrice = p.matched_price_;
    r.OrderAmount = p.order_amount_;
    r.MatchedAmount = p.matched_amount_;
    put(r.MatchedTime, p.matched_time_);
    r.InsertPrice = p.insert_price_;
    r.Q5OrderID = p.q5_order_id_;
    // Wire value less one, wrapping: the lowest wire value must not overflow.
    r.MatchType = static_cast<std::int64_t>(static_cast<std::uint64_t>(p.match_type_) - 1u);
    r.Speculator = speculator_of(p.exchange_id_, p.speculator_);
    put_exchange(r.ExchangeID, p.exchange_id_);
    r.Fee = p.fee_;
    r.SessionID = p.session_id_;
    r.InstrumentType = instrument_type_of(p.contract_type_);
    copy_account(r.AccountID);
    r.OrderStatus = p.order_status_;
    r.Margin = p.margin_;
    r.Turnover = p.turnover_;
    r.OrderType = order_type_of(p.order_type_, p.price_type_);
    r.InsertType = p.insert_type_;
    put(r.ClientID, p.client_id_);
    r.PriFlowNo = static_cast<std::int64_t>(p.pri_flow_no_);
    // Keeps the low 32 bits of the leading number. "705032704" and "5000000000" both give
    // 705032704, since 5000000000 - 4294967296 = 705032704, and "3000000000" comes out as
    // -1294967296. Going through the unsigned type makes this a plain wrap. An id that does not
    // begin with a number gives 0.
    r.MatchNo = static_cast<std::int32_t>(static_cast<std::uint32_t>(leading_number(p.match_id_)));
    user_spi_->OnRtnMatchedInfo(&r);
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[on_rtn_match] End\n");
}

void CQ5TraderSpiAgent::on_rsp_opt_exec_aband(ns_quarlo::pkg_opt_exec_aband_rsp* pkg) {
    if (!begin_callback("on_rsp_opt_exec_aband Start\n", pkg, "[on_rsp_opt_exec_aband]spi/param/api is null\n",
                        LOG_LEVEL_WARN)) {
        return;
    }
    const auto& p = *pkg;
    CQ5FtdcRspOptExecOrAbandField r;
    zero(r);
    // With the record just cleared, an exec/abandon flag that the conversion refuses leaves
    // OptExecAbandType at 0 here, while the withdrawal answer below keeps the raw wire value.
    fill_exec_aband_answer(p, r);
    // Fee and margin are set here because the shared fill leaves them out: the withdrawal answer
    // has no such values to offer.
    r.Fee = p.fee_;
    r.Margin = p.margin_;
    deliver_answer(static_cast<std::int32_t>(p.error_id_), r,
                   [this](auto* rec, CQ5FtdcRspErrorField* e) { user_spi_->OnRspOptExecAband(rec, e); });
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[on_rsp_opt_exec_aband] End\n");
}

void CQ5TraderSpiAgent::on_rsp_cancel_opt_exec_aband(ns_quarlo::pkg_cancel_opt_exec_aband_rsp* pkg) {
    if (!begin_callback("[on_rsp_cancel_opt_exec_aband] Start\n", pkg,
                        "[on_rsp_cancel_opt_exec_aband] spi/param/api is null\n", LOG_LEVEL_WARN)) {
        return;
    }
    const auto& p = *pkg;
    CQ5FtdcRspCancelOptExecAbandField r;
    zero(r);
    r.OptExecAbandType = p.exec_aband_flag_; // a refused flag stays as it came
    // Has to run after the raw flag is stored, so that a flag it can convert replaces the raw one.
    // In the opposite order the raw value would overwrite each converted type.
    fill_exec_aband_answer(p, r);
    deliver_answer(static_cast<std::int32_t>(p.error_id_), r,
                   [this](auto* rec, CQ5FtdcRspErrorField* e) { user_spi_->OnRspCancelOptExecAband(rec, e); });
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[on_rsp_cancel_opt_exec_aband] End\n");
}

void CQ5TraderSpiAgent::on_rtn_opt_exec_aband(ns_quarlo::pkg_opt_exec_aband_rtn* pkg) {
    if (!begin_callback("[on_rtn_opt_exec_aband] Start\n", pkg, "[on_rtn_opt_exec_aband] spi/param/api is null\n",
                        LOG_LEVEL_WARN)) {
        return;
    }
    const auto& p = *pkg;
    CQ5FtdcRtnOptExecOrAbandField r;
    zero(r);
    r.ErrorID = static_cast<std::int32_t>(p.error_id_);
    copy_account(r.AccountID);
    put(r.ClientID, p.client_id_);
    r.LocalOrderID = p.local_order_id_;
    r.Q5OrderID = p.q5_order_id_;
    put(r.OrderSysID, p.order_sys_id_);
    r.OrderStatus = p.order_status_;
    r.SessionID = p.session_id_;
    put(r.InstrumentID, p.contract_id_);
    put_exchange(r.ExchangeID, p.exchange_id_);
    r.OpenCloseType = p.open_close_;
    exec_aband_type_of(p.exec_aband_flag_, r.OptExecAbandType);
    r.OffsetFlag = offset_flag_of(p.close_flag_);
    // The type is converted from the package here, in contrast to the constant that
    // fill_exec_aband_answer puts into the answers.
    r.InstrumentType = instrument_type_of(p.contract_type_);
    r.Speculator = speculator_of(p.exchange_id_, p.speculator_);
    r.OrderAmount = p.order_amount_;
    status_text(r.ErrorID, r.StatusMsg, "on_rtn_opt_exec_aband");
    r.PriFlowNo = static_cast<std::int64_t>(p.pri_flow_no_);
    put(r.CommTime, p.comm_time_);
    user_spi_->OnRtnOptExecAband(&r);
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[on_rtn_opt_exec_aband] End\n");
}

void CQ5TraderSpiAgent::on_rtn_cancel_opt_exec_aband(ns_quarlo::pkg_cancel_opt_exec_aband_rtn* pkg) {
    if (!begin_callback("[on_rtn_cancel_opt_exec_aband] Start\n", pkg,
                        "[on_rtn_cancel_opt_exec_aband] spi/param/api is null\n", LOG_LEVEL_WARN)) {
        return;
    }
    const auto& p = *pkg;
    CQ5FtdcRtnCancelOptExecAbandField r;
    zero(r);
    r.ErrorID = static_cast<std::int32_t>(p.error_id_);
    r.SessionID = p.session_id_;
    r.LocalOrderID = p.local_order_id_;
    r.Q5OrderID = p.q5_order_id_;
    put(r.OrderSysID, p.order_sys_id_);
    copy_account(r.AccountID);
    put(r.ClientID, p.client_id_);
    put_exchange(r.ExchangeID, p.exchange_id_);
    put(r.InstrumentID, p.contract_id_);
    r.OpenCloseType = p.open_close_;
    // No raw value is stored beforehand as in the withdrawal's answer, so a refused flag shows as
    // 0 in this notice.
    exec_aband_type_of(p.exec_aband_flag_, r.OptExecAbandType);
    r.OrderAmount = p.order_amount_;
    r.CancelAmount = p.cancel_amount_;
    r.Speculator = speculator_of(p.exchange_id_, p.speculator_);
    put(r.CanceledTime, p.canceled_time_);
    r.OrderStatus = p.order_status_;
    r.InstrumentType = instrument_type_of(p.contract_type_);
    status_text(r.ErrorID, r.StatusMsg, "on_rtn_cancel_opt_exec_aband");
    r.PriFlowNo = static_cast<std::int64_t>(p.pri_flow_no_);
    user_spi_->OnRtnCancelOptExecAband(&r);
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[on_rtn_cancel_opt_exec_aband] End\n");
}

void CQ5TraderSpiAgent::on_rsp_comb_posi(ns_quarlo::pkg_comb_posi_rsp* pkg) {
    if (!begin_callback("[on_rsp_comb_posi] Start\n", pkg, "[on_rsp_comb_posi] spi/param/api is NULL.\n",
                        LOG_LEVEL_DEBUG)) {
        return;
    }
    const auto& p = *pkg;
    CQ5FtdcRspCombPosiField r;
    zero(r);
    r.RequestID = p.request_id_;
    fill_comb_posi(p, r);
    // The error record is built by hand because deliver_answer reads InstrumentID, while the
    // instrument of this record is in ComInstrumentID. The error record gets the request, local
    // order and session ids and the instrument, but neither Q5OrderID nor the account.
    if (p.error_id_ != 0) {
        CQ5FtdcRspErrorField e;
        zero(e);
        e.ErrorID = static_cast<std::int32_t>(p.error_id_);
        e.RequestID = r.RequestID;
        e.LocalOrderID = r.LocalOrderID;
        e.SessionID = r.SessionID;
        // Copies by the size of the target field, so ComInstrumentID must not be declared smaller
        // than InstrumentID.
        std::memcpy(e.InstrumentID, r.ComInstrumentID, sizeof(e.InstrumentID));
        fill_error_text(e);
        user_spi_->OnRspCombPosi(&r, &e);
    } else {
        user_spi_->OnRspCombPosi(&r, nullptr);
    }
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[on_rsp_comb_posi] End\n");
}

void CQ5TraderSpiAgent::on_rtn_comb_posi(ns_quarlo::pkg_comb_posi_rtn* pkg) {
    if (!begin_callback("[on_rtn_comb_posi] Start\n", pkg, "[on_rtn_comb_posi] spi/param/api is NULL.",
                        LOG_LEVEL_DEBUG)) {
        return;
    }
    const auto& p = *pkg;
    CQ5FtdcRtnCombPosiField r;
    zero(r);
    // The shared fill brings no error fields, so ErrorID is set next and status_text after it, in
    // that order.
    fill_comb_posi(p, r);
    r.ErrorID = static_cast<std::int32_t>(p.error_id_);
    status_text(r.ErrorID, r.StatusMsg, "on_rtn_comb_posi");
    r.PriFlowNo = static_cast<std::int64_t>(p.pri_flow_no_);
    user_spi_->OnRtnCombPosi(&r);
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[on_rtn_comb_posi] End\n");
}

void CQ5TraderSpiAgent::on_rsp_cancel_all_order(ns_quarlo::pkg_cancel_all_order_rsp* pkg) {
    if (!begin_callback("[on_rsp_cancel_all_order] Start\n", pkg, "[on_rsp_cancel_all_order] spi/param/api is null\n",
                        LOG_LEVEL_WARN)) {
        return;
    }
    CQ5FtdcCancelAllOrderRspField r;
    zero(r);
    r.RequestID = pkg->request_id_;
    copy_account(r.AccountID);
    r.OrderStatus = pkg->order_status_;
    // This answer concerns an account and not one order, so its error record carries the request
    // id, account and code alone. deliver_answer would also ask the record for order ids, a
    // session and an instrument, which are not filled here.
    if (pkg->error_id_ != 0) {
        CQ5FtdcRspErrorField e;
        zero(e);
        e.RequestID = r.RequestID;
        std::memcpy(e.AccountID, r.AccountID, sizeof(e.AccountID));
        e.ErrorID = static_cast<std::int32_t>(pkg->error_id_);
        fill_error_text(e);
        user_spi_->OnRspCancelAllOrder(&r, &e);
    } else {
        user_spi_->OnRspCancelAllOrder(&r, nullptr);
    }
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[on_rsp_cancel_all_order] End\n");
}

void CQ5TraderSpiAgent::on_rtn_message(ns_quarlo::pkg_message_rtn* pkg) {
    if (!begin_callback("[on_rtn_message] Start\n", pkg, "[on_rtn_message] spi/param/api is null\n", LOG_LEVEL_WARN)) {
        return;
    }
    // The notice is itself an error record and goes to the Spi whatever its code, 0 included;
    // there is no separate answer record beside it.
    CQ5FtdcRspErrorField e;
    zero(e);
    e.ErrorID = pkg->error_id_;
    e.RequestID = pkg->request_id_;
    e.LocalOrderID = pkg->local_order_id_;
    e.SessionID = pkg->session_id_;
    // The account number is one atomic value and no other data is read on the strength of it, so a
    // relaxed load is enough.
    put_number(e.AccountID, "%u", static_cast<unsigned>(api_->account_no_.load(std::memory_order_relaxed)));
    fill_error_text(e);
    // This branch adds a log line about the session that already exists and does not change what
    // the application receives. It comes after fill_error_text because the line prints ErrorMsg.
    if (e.ErrorID == ns_quarlo::TS_RET_RELOGGIN) {
        // One byte longer than the wire field and zeroed, so an address that fills its field
        // completely still ends with a NUL for the "%s" below.
        char ip[sizeof(pkg->session_ip_) + 1] = {};
        std::memcpy(ip, pkg->session_ip_, ::strnlen(pkg->session_ip_, sizeof(pkg->session_ip_)));
        SMART_LOG(LOG_LEVEL_WARN, k_trade_log_module,
                  "[on_rtn_message] err msg:%s, accountID:%s, already exist session:[%s:%u]\n", e.ErrorMsg, e.AccountID,
                  ip, static_cast<unsigned>(pkg->session_port_));
    }
    user_spi_->OnRtnErrorMsg(&e);
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[on_rtn_message] End\n");
}

void CQ5TraderSpiAgent::on_rsp_quote_insert_order(ns_quarlo::pkg_quote_order_insert_rsp* pkg) {
    if (!begin_callback("on_rsp_quote_insert_order Start\n", pkg, " spi/param/api is null\n", LOG_LEVEL_WARN)) {
        return;
    }
    const auto& p = *pkg;
    CQ5FtdcQuoteRspField r;
    zero(r);
    r.LocalOrderID = p.local_order_id_;
    r.Q5OrderID = p.q5_order_id_;
    r.RequestID = p.request_id_;
    r.Fee = p.fee_;
    r.Margin = p.margin_;
    r.OrderStatus = p.order_status_;
    put(r.InstrumentID, p.contract_id_);
    copy_account(r.AccountID);
    // The public QuoteID is text, so the wire number is printed in decimal: 1234567 becomes
    // "1234567". PRIu64 with the cast keeps format and argument the same width on each platform.
    put_number(r.QuoteID, "%" PRIu64, static_cast<std::uint64_t>(p.quote_id_));
    r.SessionID = p.session_id_;
    put(r.ClientID, p.client_id_);
    r.OrderProperty = order_property_of_validity_type(p.order_property_);
    deliver_answer(static_cast<std::int32_t>(p.error_id_), r,
                   [this](auto* rec, CQ5FtdcRspErrorField* e) { user_spi_->OnRspQuoteInsert(rec, e); });
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[on_rsp_quote_insert_order] End\n");
}

void CQ5TraderSpiAgent::on_rsp_quote_cancel_order(ns_quarlo::pkg_quote_cancel_order_rsp* pkg) {
    if (!begin_callback("[on_rsp_quote_cancel_order] Start\n", pkg,
                        "[on_rsp_quote_cancel_order] spi/param/api is null\n", LOG_LEVEL_WARN)) {
        return;
    }
    const auto& p = *pkg;
    // Same record type as the quote insert answer but with fewer fields filled: Fee, Margin,
    // QuoteID and OrderProperty stay zero, so the application must not read them from a cancel
    // answer.
    CQ5FtdcQuoteRspField r;
    zero(r);
    r.LocalOrderID = p.local_order_id_;
    r.Q5OrderID = p.q5_order_id_;
    r.RequestID = p.request_id_;
    r.OrderStatus = p.order_status_;
    r.SessionID = p.session_id_;
    copy_account(r.AccountID);
    put(r.ClientID, p.client_id_);
    put(r.InstrumentID, p.contract_id_);
    deliver_answer(static_cast<std::int32_t>(p.error_id_), r,
                   [this](auto* rec, CQ5FtdcRspErrorField* e) { user_spi_->OnRspQuoteCancel(rec, e); });
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[on_rsp_quote_cancel_order] End\n");
}

void CQ5TraderSpiAgent::on_rtn_quote_insert_order(ns_quarlo::pkg_quote_insert_order_rtn* pkg) {
    if (!begin_callback("[on_rtn_quote_insert_order] Start\n", pkg,
                        "[on_rtn_quote_insert_order] spi/param/api is null\n", LOG_LEVEL_WARN)) {
        return;
    }
    const auto& p = *pkg;
    CQ5FtdcQuoteRtnField r;
    zero(r);
    put_exchange(r.ExchangeID, p.exchange_id_);
    put(r.ClientID, p.client_id_);
    put(r.OrderSysID, p.order_sys_id_);
    // A quote has a buy and a sell side, so this notice carries two system ids, as well as
    // separate open/close types, amounts and prices for each side.
    put(r.OrderSysIDTwo, p.order_sys_id_two_);
    put(r.InstrumentID, p.contract_id_);
    r.LocalOrderID = p.local_order_id_;
    put_number(r.SeatCode, "%d", static_cast<int>(p.seat_no_));
    r.BuyOpenCloseType = p.buy_open_close_;
    r.SellOpenCloseType = p.sell_open_close_;
    r.Speculator = speculator_of(p.exchange_id_, p.speculator_);
    r.BuyOrderAmount = p.buy_order_amount_;
    r.SellOrderAmount = p.sell_order_amount_;
    r.BuyInsertPrice = p.buy_insert_price_;
    r.SellInsertPrice = p.sell_insert_price_;
    r.Q5OrderID = p.q5_order_id_;
    copy_account(r.AccountID);
    r.InstrumentType = instrument_type_of(p.contract_type_);
    r.OrderStatus = p.order_status_;
    r.SessionID = p.session_id_;
    put_number(r.QuoteID, "%" PRIu64, static_cast<std::uint64_t>(p.quote_id_));
    r.ErrorID = static_cast<std::int32_t>(p.error_id_);
    status_text(r.ErrorID, r.StatusMsg, "on_rtn_quote_insert_order");
    r.PriFlowNo = static_cast<std::int64_t>(p.pri_flow_no_);
    r.OrderProperty = order_property_of_validity_type(p.order_property_);
    user_spi_->OnRtnQuoteInsert(&r);
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[on_rtn_quote_insert_order] End\n");
}

void CQ5TraderSpiAgent::on_rtn_quote_match(ns_quarlo::pkg_quote_match_rtn* pkg) {
    // The log lines of this method say on_quote_match_rtn, not the method's name; search a log for
    // that text.
    if (!begin_callback("[on_quote_match_rtn] Start\n", pkg, "[on_quote_match_rtn] spi/param/api is null\n",
                        LOG_LEVEL_WARN)) {
        return;
    }
    const auto& p = *pkg;
    CQ5FtdcQuoteMatchRtnField r;
    zero(r);
    put_exchange(r.ExchangeID, p.exchange_id_);
    put(r.ClientID, p.client_id_);
    put(r.InstrumentID, p.contract_id_);
    r.LocalOrderID = p.local_order_id_;
    r.OpenCloseType = p.open_close_;
    r.Speculator = speculator_of(p.exchange_id_, p.speculator_);
    r.Q5OrderID = p.q5_order_id_;
    put(r.OrderSysID, p.order_sys_id_);
    put(r.MatchID, p.match_id_, k_match_id_len);
    r.MatchedAmount = p.matched_amount_;
    r.MatchedPrice = p.matched_price_;
    copy_account(r.AccountID);
    r.Turnover = p.turnover_;
    put(r.MatchedTime, p.matched_time_);
    r.Fee = p.fee_;
    r.InsertPrice = p.insert_price_;
    r.OrderAmount = p.order_amount_;
    r.OrderStatus = p.order_status_;
    r.Margin = p.margin_;
    r.BuySellType = p.buy_sell_;
    // Already 0 from clearing; stated so that a reader sees the field is not taken from the
    // package.
    r.FrozenCapita = 0;
    r.InstrumentType = instrument_type_of(p.contract_type_);
    r.SessionID = p.session_id_;
    put_number(r.QuoteID, "%" PRIu64, static_cast<std::uint64_t>(p.quote_id_));
    r.PriFlowNo = static_cast<std::int64_t>(p.pri_flow_no_);
    user_spi_->OnRtnQuoteMatchedInfo(&r);
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[on_quote_match_rtn] End\n");
}

void CQ5TraderSpiAgent::on_rtn_quote_cancel_order(ns_quarlo::pkg_quote_cancel_order_rtn* pkg) {
    if (!begin_callback("[on_rtn_quote_cancel_order] Start\n", pkg,
                        "[on_rtn_quote_cancel_order] spi/param/api is null\n", LOG_LEVEL_WARN)) {
        return;
    }
    const auto& p = *pkg;
    CQ5FtdcQuoteCanceledRtnField r;
    zero(r);
    put_exchange(r.ExchangeID, p.exchange_id_);
    put(r.ClientID, p.client_id_);
    put(r.OrderSysID, p.order_sys_id_);
    put(r.InstrumentID, p.contract_id_);
    r.LocalOrderID = p.local_order_id_;
    put_number(r.SeatCode, "%d", static_cast<int>(p.seat_no_));
    // The package describes one side, but the public record has an open/close field for each. With
    // buy_sell_ 1 and open_close_ 2, BuyOpenCloseType becomes 2 and SellOpenCloseType stays 0; a
    // buy_sell_ other than 1 counts as the sell side.
    if (p.buy_sell_ == 1) {
        r.BuyOpenCloseType = p.open_close_;
    } else {
        r.SellOpenCloseType = p.open_close_;
    }
    r.Speculator = speculator_of(p.exchange_id_, p.speculator_);
    r.Q5OrderID = p.q5_order_id_;
    copy_account(r.AccountID);
    r.OrderStatus = p.order_status_;
    r.CancelAmount = p.cancel_amount_;
    r.SessionID = p.session_id_;
    r.BuySellType = p.buy_sell_;
    put_number(r.QuoteID, "%u", static_cast<unsigned>(p.quote_id_));
    put(r.CanceledTime, p.canceled_time_);
    r.ErrorID = static_cast<std::int32_t>(p.error_id_);
    status_text(r.ErrorID, r.StatusMsg, "on_rtn_quote_cancel_order");
    r.PriFlowNo = static_cast<std::int64_t>(p.pri_flow_no_);
    r.OrderProperty = order_property_of_validity_type(p.order_property_);
    user_spi_->OnRtnQuoteCancel(&r);
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[on_rtn_quote_cancel_order] End\n");
}

void CQ5TraderSpiAgent::on_rsp_for_quote(ns_quarlo::pkg_for_quote_rsp* pkg) {
    if (!begin_callback("[on_rsp_for_quote] Start\n", pkg, "[on_rsp_for_quote] input para is NULL.", LOG_LEVEL_DEBUG)) {
        return;
    }
    CQ5FtdcForQuoteRspField r;
    zero(r);
    r.RequestID = pkg->request_id_;
    r.Q5OrderID = pkg->q5_order_id_;
    CQ5FtdcRspErrorField e;
    zero(e);
    e.ErrorID = static_cast<std::int32_t>(pkg->error_id_);
    e.RequestID = r.RequestID;
    // The text is fetched before the code is tested, so the lookup also happens for a successful
    // answer, whose error record is then thrown away.
    status_text(e.ErrorID, e.ErrorMsg, "on_rsp_for_quote");
    // As in deliver_answer, a null second argument means success, and the answer record is passed
    // in both cases.
    user_spi_->OnRspForQuote(&r, e.ErrorID != 0 ? &e : nullptr);
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[on_rsp_for_quote] End\n");
}

void CQ5TraderSpiAgent::on_rtn_for_quote(ns_quarlo::pkg_for_quote_rtn* pkg) {
    // A null start line means this notice writes neither Start nor End; a log shows it only when a
    // pointer is missing.
    if (!begin_callback(nullptr, pkg, "[on_rtn_for_quote] input para is NULL.", LOG_LEVEL_ERR)) {
        return;
    }
    const auto& p = *pkg;
    CQ5FtdcForQuoteRtnField r;
    zero(r);
    r.Q5OrderID = p.q5_order_id_;
    r.SessionID = p.session_id_;
    put(r.InstrumentID, p.contract_id_);
    put_exchange(r.ExchangeID, p.exchange_id_);
    copy_account(r.AccountID);
    r.OrderStatus = p.order_status_;
    // The error is given as a number alone: unlike the other notices with an ErrorID, this one
    // makes no message lookup.
    r.ErrorID = static_cast<std::int32_t>(p.error_id_);
    r.PriFlowNo = p.pri_flow_no_;
    user_spi_->OnRtnForQuote(&r);
}

void CQ5TraderSpiAgent::on_nty_for_quote(ns_quarlo::pkg_for_quote_nty* pkg) {
    if (!begin_callback(nullptr, pkg, "[on_nty_for_quote] input para is NULL.", LOG_LEVEL_ERR)) {
        return;
    }
    const auto& p = *pkg;
    // A request for quotes arriving from outside, not the outcome of an own order: the record gets
    // no account, session, order id or error, and reaches the application through
    // OnRtnForQuoteRsp.
    CQ5FtdcQuoteSubscribeRtnField r;
    zero(r);
    put_number(r.QuoteID, "%" PRIu64, static_cast<std::uint64_t>(p.quote_id_));
    put_exchange(r.ExchangeID, p.exchange_id_);
    put(r.InstrumentID, p.contract_id_);
    r.Source = p.source_;
    put(r.QuoteTime, p.quote_time_);
    user_spi_->OnRtnForQuoteRsp(&r);
}

} // namespace q5ftdcapi
