// The quote callback agent: wire answers and pushes into public records, on
// the engine thread. Every walk over a count stays inside the received body,
// and every wire text keeps its NUL in the public array it lands in.
#include <cstddef>
#include <cstring>
#include <string>

#include "KORVAMdApiImp.h"
#include "log/smart_log.h"
#include "pkg_quot_catalogue.h"

namespace KORVATORVIKMDAPI {

using namespace ns_quarlo;

namespace {

#define QLOG(level, ...) SMART_LOG(level, q5_api::k_quot_log_module, __VA_ARGS__)

const char* text_at(const void* base, std::size_t off) { return static_cast<const char*>(base) + off; }

// At most N - 1 characters of a wire text of src_len bytes, then a NUL.
template <std::size_t N>
void copy_text(char (&dst)[N], const char* src, std::size_t src_len) {
    // The limit is the smaller of the source length and N - 1, so a wire field without a NUL is
    // never read past its end and one place stays free for the NUL. Eight unterminated bytes going
    // into a 13-byte array give eight characters and a NUL at index 8.
    const std::size_t n = ::strnlen(src, src_len < N - 1 ? src_len : N - 1);
    std::memcpy(dst, src, n);
    // Bytes after the NUL are left as they were, so a caller that hands out the whole array has to
    // zero it first, as the record builders below do with memset.
    dst[n] = '\0';
}

// Gives the number of records a walk may visit: the count from the wire if that many fit in the
// body, else the number that fit. A count of 5 in a body with room for 3 is logged and gives 3, so
// the caller still delivers the whole records that did arrive.
std::uint32_t records_in_body(std::uint32_t op, std::uint32_t count, std::uint32_t len, std::uint32_t head,
                              std::uint32_t record) {
    const std::uint32_t fit = quot_records_fit(len, head, record);
    if (count <= fit) {
        return count;
    }
    QLOG(LOG_LEVEL_WARN, "count beyond body,op=%u,count=%u,fit=%u,len=%d\n", op, count, fit, static_cast<int>(len));
    return fit;
}

// Application callbacks may throw; nothing crosses back into the engine.
template <class F>
void guarded(const char* name, F&& f) noexcept {
    // An exception ends the whole lambda, not just the call that threw: where one lambda makes two
    // callbacks, a throw in the first skips the second. The catch takes every type, because an
    // exception leaving this noexcept function would terminate the process.
    try {
        f();
    } catch (...) {
        QLOG(LOG_LEVEL_ERR, "%s: exception from a callback\n", name);
    }
}

// The index is the wire exchange id, so the order is part of the protocol and a new name may only
// go at the end.
const char* const k_exchange_names[] = {"*", "DCE", "CZCE", "SHFE", "CFFEX", "INE", "GFEX"};
constexpr std::size_t k_exchange_count = sizeof(k_exchange_names) / sizeof(k_exchange_names[0]);

// Compares each name together with its NUL, so only a whole match counts: "DCE" is found, "DCE2"
// is not. The test l < len keeps that NUL inside the field, which lets the field arrive without a
// terminator of its own.
bool is_exchange_name(const char* text, std::size_t len) {
    for (const char* n : k_exchange_names) {
        const std::size_t l = std::strlen(n);
        if (l < len && std::memcmp(text, n, l + 1) == 0) {
            return true;
        }
    }
    return false;
}

// The decimal digits at the start of at most len bytes; wraps on overflow.
std::uint32_t leading_decimal(const char* text, std::size_t len) {
    // Text that is empty or starts with another character gives 0, which the caller cannot tell
    // from a written zero; "12a" gives 12.
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < len && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10u + static_cast<std::uint32_t>(text[i] - '0');
    }
    return v;
}

} // namespace

const char* KORVAMdSpiAgent::get_exchange_str(std::uint8_t id) {
    return id < k_exchange_count ? k_exchange_names[id] : "";
}

KORVAQuotSubType KORVAMdSpiAgent::convert_sub_type_to_api(std::uint8_t wire) {
    // The wire counts kinds from 1 and the public enum from 0, so 1 becomes 0 and 4 becomes 3.
    // Outside that range no shift is made: 5 stays 5.
    if (wire >= 1 && wire <= 4) {
        return static_cast<KORVAQuotSubType>(wire - 1);
    }
    QLOG(LOG_LEVEL_WARN, "sub_type is invalid %u\n", static_cast<unsigned>(wire));
    return static_cast<KORVAQuotSubType>(wire);
}

// Returns null when there is no facade, no native layer or no text for the code. Callers must test
// for it before building a std::string, which cannot be made from a null pointer.
const char* KORVAMdSpiAgent::message_of(int code) const {
    if (api_ == nullptr || !api_->native()) {
        return nullptr;
    }
    const char* m = api_->native()->get_error_message(code);
    if (m == nullptr) {
        QLOG(LOG_LEVEL_DEBUG, "get_error_message error, error_id:%d\n", code);
    }
    return m;
}

void KORVAMdSpiAgent::error_message(int code, char (&out)[64]) const {
    const char* m = message_of(code);
    if (m == nullptr) {
        out[0] = '\0';
        return;
    }
    copy_text(out, m, sizeof(out));
}

// Takes the account kept by the facade, not one from the answer, so the records of different
// answers carry the account in the same form. Without a facade the text is empty.
void KORVAMdSpiAgent::session_account(char (&out)[13]) const {
    if (api_ == nullptr) {
        out[0] = '\0';
        return;
    }
    api_->account_copy(out);
}

void KORVAMdSpiAgent::on_front_connected(int code) {
    QLOG(LOG_LEVEL_CHECK, "[on_front_connected] Start, errcode:%d\n", code);
    if (api_ == nullptr) {
        QLOG(LOG_LEVEL_WARN, "[on_front_connected] api is null\n");
        return;
    }
    // Set before the callback, so that a request made from inside OnFrontConnected already finds
    // the link up. It is also set when there is no Spi to tell.
    api_->net_status_.store(true);
    if (spi_ == nullptr) {
        QLOG(LOG_LEVEL_ERR, "[on_front_connected] spi is null\n");
        return;
    }
    guarded("OnFrontConnected", [&] { spi_->OnFrontConnected(); });
    QLOG(LOG_LEVEL_CHECK, "[on_front_connected] quote connect success\n");
    QLOG(LOG_LEVEL_CHECK, "[on_front_connected] End, errcode:%d\n", code);
}

void KORVAMdSpiAgent::on_front_disconnected(int reason) {
    QLOG(LOG_LEVEL_WARN, "[on_front_disconnected] Start, reason:%d\n", reason);
    if (api_ == nullptr) {
        QLOG(LOG_LEVEL_WARN, "[on_front_disconnected] api is null\n");
        return;
    }
    // Both states change before the callback, so the application cannot be told of the loss while
    // requests still see a live session. The plain store drops a login on its way as well as a
    // session, since neither outlives the link. The account number and session id keep their last
    // values.
    api_->net_status_.store(false);
    api_->login_state_.store(KORVAMdApiImp::login_state::unlogged);
    if (spi_ == nullptr) {
        QLOG(LOG_LEVEL_WARN, "[on_front_disconnected] spi is null\n");
        return;
    }
    guarded("OnFrontDisconnected", [&] { spi_->OnFrontDisconnected(reason); });
    QLOG(LOG_LEVEL_WARN, "[on_front_disconnected] End, reason:%d\n", reason);
}

// Handles an accepted and a refused login. Both fill the same public record; an accepted one then
// publishes the session and passes a null error, while a refused one passes an error record to
// OnRspUserLogin and again to OnRspError.
void KORVAMdSpiAgent::on_rsp_login(pkg_quot_login_rsp* p, std::uint32_t /*len*/) {
    if (p == nullptr || spi_ == nullptr || api_ == nullptr) {
        QLOG(LOG_LEVEL_WARN, "[on_rsp_login] spi/param/api is null\n");
        return;
    }
    const auto error_id = read_at<std::uint16_t>(p, offsetof(pkg_quot_login_rsp, error_id_));
    const auto request_id = read_at<std::uint32_t>(p, offsetof(pkg_quot_login_rsp, request_id_));
    const auto account_no = read_at<std::uint32_t>(p, offsetof(pkg_quot_login_rsp, account_no_));
    const auto customer_no = read_at<std::uint32_t>(p, offsetof(pkg_quot_login_rsp, customer_no_));
    const auto session_id = read_at<std::uint32_t>(p, offsetof(pkg_quot_login_rsp, session_id_));
    const auto version = read_at<std::uint8_t>(p, offsetof(pkg_quot_login_rsp, trade_version_));
    char wire_account[13];
    copy_text(wire_account, text_at(p, offsetof(pkg_quot_login_rsp, account_id_)), 13);
    QLOG(LOG_LEVEL_DEBUG, "[on_rsp_login] Start, error_id_:%u, request_id_:%u, account_id_:%s\n",
         static_cast<unsigned>(error_id), request_id, wire_account);
    // Stored before the error is looked at, so a refused login replaces these two values as well.
    // on_rsp_logout compares its answer with this account number.
    api_->account_no_.store(account_no);
    api_->trade_version_.store(version);

    KORVAUserLoginInfoRtnField rec;
    // Zeroing gives every field not set below a defined value and clears the tails of the text
    // arrays, which copy_text does not touch.
    std::memset(&rec, 0, sizeof(rec));
    rec.lRequestID = static_cast<KORVARequestIDType>(request_id);
    session_account(rec.accountID);
    rec.sessionID = static_cast<KORVASessionIDType>(session_id);
    rec.nErrorID = error_id;
    error_message(error_id, rec.errorMsg);
    rec.loginResult = error_id == 0 ? KORVA_LOGIN_SUCCESS : KORVA_LOGIN_FAILED;
    if (error_id == 0) {
        // The session id is stored before the state, so a thread that sees logged_in also sees the
        // id belonging to it; in the other order a request could pair the new state with the old
        // id. Both come before the callback, so the application can send requests from inside it.
        api_->session_id_.store(session_id);
        api_->login_state_.store(KORVAMdApiImp::login_state::logged_in);
        QLOG(LOG_LEVEL_DEBUG, "[on_rsp_login] account_no_:%u,customer_no_:%u\n", account_no, customer_no);
        guarded("OnRspUserLogin", [&] { spi_->OnRspUserLogin(&rec, nullptr); });
        QLOG(LOG_LEVEL_CHECK, "[on_rsp_login] login success, account_no_:%u, customer_no_:%u, account_id_:%s\n",
             account_no, customer_no, wire_account);
        return;
    }
    // A refused login ends the one on its way; a session already up stays.
    auto was = KORVAMdApiImp::login_state::logging_in;
    // Test and change happen as one atomic step. A separate load and store could overwrite a state
    // that another thread set in between.
    api_->login_state_.compare_exchange_strong(was, KORVAMdApiImp::login_state::unlogged);
    KORVAErrorRtnField err;
    std::memset(&err, 0, sizeof(err));
    err.requestID = rec.lRequestID;
    err.sessionID = static_cast<KORVASessionIDType>(session_id);
    // Copies whole arrays, zero tails included, so the account and message arrays of the error
    // record must not be longer than those of the login record.
    std::memcpy(err.accountID, rec.accountID, sizeof(err.accountID));
    err.nErrorID = rec.nErrorID;
    std::memcpy(err.errorMsg, rec.errorMsg, sizeof(err.errorMsg));
    // Both callbacks share one guard and run in this order, so an exception from OnRspUserLogin
    // means that OnRspError is not called.
    guarded("OnRspUserLogin", [&] {
        spi_->OnRspUserLogin(&rec, &err);
        spi_->OnRspError(&err);
    });
    QLOG(LOG_LEVEL_DEBUG, "[on_rsp_login] login fail, error:%d, account_no_:%u, customer_no_:%u, account_id_:%s\n",
         static_cast<int>(error_id), account_no, customer_no, wire_account);
}

// Sorts the answer by account number and error. The stored number with error 0 ends the session;
// the stored number with an error reports a failure; any other number is reported with an error
// record too. Only the first case touches the login state.
void KORVAMdSpiAgent::on_rsp_logout(pkg_quot_logout_rsp* p, std::uint32_t /*len*/) {
    if (p == nullptr || spi_ == nullptr || api_ == nullptr) {
        QLOG(LOG_LEVEL_WARN, "[on_rsp_logout] spi/param/api is null\n");
        return;
    }
    const auto request_id = read_at<std::uint32_t>(p, offsetof(pkg_quot_logout_rsp, request_id_));
    const auto error_id = read_at<std::uint16_t>(p, offsetof(pkg_quot_logout_rsp, error_id_));
    const auto account_no = read_at<std::uint32_t>(p, offsetof(pkg_quot_logout_rsp, account_no_));
    KORVAUserLogoutInfoRtnField rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.lRequestID = static_cast<KORVARequestIDType>(request_id);
    session_account(rec.accountID);
    QLOG(LOG_LEVEL_DEBUG, "[on_rsp_logout] Start, error_id_:%u, account_id_:%s, account_no_:%u, request_id_:%u\n",
         static_cast<unsigned>(error_id), rec.accountID, account_no, request_id);
    rec.nErrorID = error_id;
    error_message(error_id, rec.errorMsg);
    rec.logoutResult = KORVA_LOGOUT_SUCCESS;
    const std::uint32_t mine = api_->account_no_.load();
    if (account_no == mine && error_id == 0) {
        // Only a session ends: a login on its way stays.
        auto was = KORVAMdApiImp::login_state::logged_in;
        // If the link has dropped in the meantime the state is already unlogged; the exchange then
        // fails and changes nothing, but the application still gets its callback.
        api_->login_state_.compare_exchange_strong(was, KORVAMdApiImp::login_state::unlogged);
        guarded("OnRspUserLogout", [&] { spi_->OnRspUserLogout(&rec, nullptr); });
        QLOG(LOG_LEVEL_CHECK, "[on_rsp_logout] logout success, account_id_:%s, account_no_:%u, request_id_:%u\n",
             rec.accountID, account_no, request_id);
        return;
    }
    KORVAErrorRtnField err;
    std::memset(&err, 0, sizeof(err));
    err.requestID = rec.lRequestID;
    // No session id is read from the logout answer, so the one stored by the last accepted login
    // is used.
    err.sessionID = static_cast<KORVASessionIDType>(api_->session_id_.load());
    err.nErrorID = rec.nErrorID;
    std::memcpy(err.errorMsg, rec.errorMsg, sizeof(err.errorMsg));
    if (account_no == mine) {
        rec.logoutResult = KORVA_LOGOUT_FAILED;
        std::memcpy(err.accountID, rec.accountID, sizeof(err.accountID));
        guarded("OnRspUserLogout", [&] {
            spi_->OnRspUserLogout(&rec, &err);
            spi_->OnRspError(&err);
        });
        QLOG(LOG_LEVEL_ERR, "[on_rsp_logout] fail, error:%d, account_id_:%s, account_no_:%u, request_id_:%u\n",
             static_cast<int>(error_id), rec.accountID, account_no, request_id);
        return;
    }
    QLOG(LOG_LEVEL_WARN, "[on_rsp_logout] account_id_ not match, request:%u,response:%u\n", mine, account_no);
    // The error record keeps an empty account here, because the answer's number is not the stored
    // one. The session state stays as it is.
    guarded("OnRspUserLogout", [&] {
        spi_->OnRspUserLogout(&rec, &err);
        spi_->OnRspError(&err);
    });
}

// Shared walk for the subscribe, unsubscribe and snapshot answers, which have the same shape: a
// fixed head, then contract_num_ records of one size. Each record leads to its own cb call, so an
// answer with no records makes no callback at all. An Rsp type needs request_id_, contract_num_
// and pkg_opcode.
template <class Rsp, class Cb>
void KORVAMdSpiAgent::on_rsp_market_data(Rsp* p, std::uint32_t len, Cb cb, bool snapshot) {
    if (p == nullptr || spi_ == nullptr || api_ == nullptr) {
        QLOG(LOG_LEVEL_WARN, "spi/pkg/api is null\n");
        return;
    }
    const auto request_id = read_at<std::uint32_t>(p, offsetof(Rsp, request_id_));
    const auto count = read_at<std::uint32_t>(p, offsetof(Rsp, contract_num_));
    const std::uint32_t n = records_in_body(Rsp::pkg_opcode, count, len, sizeof(Rsp), sizeof(mkt_contract_rsp));
    // Read once before the loop, so that all records of an answer carry the same account even if a
    // new login request changes it meanwhile.
    char account[13];
    session_account(account);
    const auto* rsp = reinterpret_cast<const std::uint8_t*>(p) + sizeof(Rsp);
    for (std::uint32_t i = 0; i < n; ++i, rsp += sizeof(mkt_contract_rsp)) {
        const auto error_id = read_at<std::int32_t>(rsp, offsetof(mkt_contract_rsp, error_id_));
        const char* contract = text_at(rsp, offsetof(mkt_contract_rsp, contract_id_));
        KORVASpecificInstrumentField rec;
        std::memset(&rec, 0, sizeof(rec));
        rec.lRequestID = static_cast<KORVARequestIDType>(request_id);
        std::memcpy(rec.accountID, account, sizeof(rec.accountID));
        copy_text(rec.InstrumentID, contract, sizeof(mkt_contract_rsp::contract_id_));
        // Snapshot answers get the DCE name on success and failure alike. For the other two kinds
        // the exchange is filled in only on the error path below, so a successful record leaves it
        // empty.
        if (snapshot) {
            copy_text(rec.exchangeID, KORVA_EXCHANGE_DCE, sizeof(rec.exchangeID));
        }
        if (error_id == 0) {
            guarded("on_rsp_market_data", [&] { (spi_->*cb)(&rec, nullptr); });
            continue;
        }
        KORVAErrorRtnField err;
        std::memset(&err, 0, sizeof(err));
        err.requestID = rec.lRequestID;
        std::memcpy(err.accountID, account, sizeof(err.accountID));
        err.nErrorID = error_id;
        std::memcpy(err.instrumentID, rec.InstrumentID, sizeof(err.instrumentID));
        error_message(error_id, err.errorMsg);
        if (!snapshot) {
            // The contract field may hold an exchange name in place of a contract, such as "SHFE"
            // or "*"; that name is then the exchange. Otherwise the exchange comes from the
            // record's own exchange field.
            if (is_exchange_name(contract, sizeof(mkt_contract_rsp::contract_id_))) {
                copy_text(rec.exchangeID, contract, sizeof(mkt_contract_rsp::contract_id_));
            } else {
                copy_text(rec.exchangeID, text_at(rsp, offsetof(mkt_contract_rsp, exchange_name_)),
                          sizeof(mkt_contract_rsp::exchange_name_));
            }
        }
        // OnRspError comes first here, unlike in the login and logout answers. Each callback has
        // its own guard, so a throw in this one stops neither the cb call below nor the records
        // that follow.
        guarded("on_rsp_market_data", [&] { spi_->OnRspError(&err); });
        QLOG(LOG_LEVEL_WARN, "contract_id: %s, request_id_:%u, account_id_:%s fail,error_id:%d,error_msg:%s!\n",
             rec.InstrumentID, request_id, account, error_id, err.errorMsg);
        guarded("on_rsp_market_data", [&] { (spi_->*cb)(&rec, &err); });
    }
    QLOG(LOG_LEVEL_DEBUG, "request_id_:%u, account_id_:%s,contract_num:%d\n", request_id, account,
         static_cast<int>(count));
}

void KORVAMdSpiAgent::on_rsp_subscribe_market_data(pkg_order_sub_mkt_data_rsp* p, std::uint32_t len) {
    on_rsp_market_data(p, len, &KORVAMdSpi::OnRspSubMarketData, false);
}

void KORVAMdSpiAgent::on_rsp_unsubscribe_market_data(pkg_quot_unsubscribe_rsp* p, std::uint32_t len) {
    on_rsp_market_data(p, len, &KORVAMdSpi::OnRspUnSubMarketData, false);
}

void KORVAMdSpiAgent::on_rsp_qry_quot_snapshot(pkg_order_qry_mkt_data_rsp* p, std::uint32_t len) {
    // This reports the result for each contract asked for; the depth records themselves come
    // through on_rtn_qry_quot_snapshot.
    on_rsp_market_data(p, len, &KORVAMdSpi::OnRspMarketSnapShotData, true);
}

// Shared by the live push and the snapshot batch. It has no length to check, so r must point at a
// whole record: on_rtn_market_data tests len first, and the batch walk is bounded by
// records_in_body.
void KORVAMdSpiAgent::fill_depth(const mkt_quot_data_rtn* r, KORVADepthMarketDataField& out) {
    std::memset(&out, 0, sizeof(out));
    using m = mkt_quot_data_rtn;
    copy_text(out.tradingDay, text_at(r, offsetof(m, trading_day_)), sizeof(m::trading_day_));
    copy_text(out.instrumentID, text_at(r, offsetof(m, instrument_id_)), sizeof(m::instrument_id_));
    // An id outside the table gives an empty exchange text; the record is still delivered.
    const char* ex = get_exchange_str(read_at<std::uint8_t>(r, offsetof(m, exchange_id_)));
    copy_text(out.exchangeID, ex, sizeof(out.exchangeID));
    out.lastPrice = read_at<double>(r, offsetof(m, last_price_));
    out.preSettlementPrice = read_at<double>(r, offsetof(m, pre_settlement_price_));
    out.preClosePrice = read_at<double>(r, offsetof(m, pre_close_price_));
    out.preOpenInterest = read_at<std::uint32_t>(r, offsetof(m, pre_open_interest_));
    out.openPrice = read_at<double>(r, offsetof(m, open_price_));
    out.highestPrice = read_at<double>(r, offsetof(m, highest_price_));
    out.lowestPrice = read_at<double>(r, offsetof(m, lowest_price_));
    out.Volume = read_at<std::uint32_t>(r, offsetof(m, volume_));
    out.turnover = read_at<double>(r, offsetof(m, turnover_));
    out.openInterest = read_at<std::uint32_t>(r, offsetof(m, open_interest_));
    out.closePrice = read_at<double>(r, offsetof(m, close_price_));
    out.settlementPrice = read_at<double>(r, offsetof(m, settlement_price_));
    out.upperLimitPrice = read_at<double>(r, offsetof(m, upper_limit_price_));
    out.lowerLimitPrice = read_at<double>(r, offsetof(m, lower_limit_price_));
    out.preDelta = read_at<double>(r, offsetof(m, pre_delta_));
    out.currDelta = read_at<double>(r, offsetof(m, curr_delta_));
    copy_text(out.UpdateTime, text_at(r, offsetof(m, update_time_)), sizeof(m::update_time_));
    // The milliseconds travel as text: "500" becomes 500, and an empty field becomes 0.
    out.UpdateMillisec = static_cast<KORVAMilliSecType>(
        leading_decimal(text_at(r, offsetof(m, update_millisec_)), sizeof(m::update_millisec_)));
    out.BidPrice1 = read_at<double>(r, offsetof(m, bid_price1_));
    // Volumes keep their bits.
    out.BidVolume1 = read_at<std::int32_t>(r, offsetof(m, bid_volume1_));
    out.AskPrice1 = read_at<double>(r, offsetof(m, ask_price1_));
    out.AskVolume1 = read_at<std::int32_t>(r, offsetof(m, ask_volume1_));
    out.AveragePrice = read_at<double>(r, offsetof(m, average_price_));
    copy_text(out.TorvikTime, text_at(r, offsetof(m, torvik_time_)), sizeof(m::torvik_time_));
}

void KORVAMdSpiAgent::on_rtn_market_data(mkt_quot_data_rtn* p, std::uint32_t len) {
    QLOG(LOG_LEVEL_DEBUG, "[on_rtn_market_data] Start\n");
    // A body shorter than one record is dropped with the same log line as a null pointer. A longer
    // one is accepted and only its first record is read.
    if (p == nullptr || spi_ == nullptr || len < sizeof(mkt_quot_data_rtn)) {
        QLOG(LOG_LEVEL_WARN, "[on_rtn_market_data] spi/param is null\n");
        return;
    }
    // The record lives on this stack frame, so the pointer given to the application is good only
    // during the callback; whatever it wants to keep must be copied. The same holds for the other
    // records passed by pointer.
    KORVADepthMarketDataField rec;
    fill_depth(p, rec);
    guarded("OnMarketData", [&] { spi_->OnMarketData(&rec); });
    QLOG(LOG_LEVEL_DEBUG, "[on_rtn_market_data] End\n");
}

void KORVAMdSpiAgent::on_rtn_qry_quot_snapshot(pkg_quot_qry_data_batch_rtn* p, std::uint32_t len) {
    QLOG(LOG_LEVEL_DEBUG, "[on_rtn_qry_quot_snapshot] Start\n");
    if (p == nullptr || spi_ == nullptr) {
        QLOG(LOG_LEVEL_WARN, "[on_rtn_qry_quot_snapshot] spi/param is null\n");
        return;
    }
    const auto end_flag = read_at<std::uint8_t>(p, offsetof(pkg_quot_qry_data_batch_rtn, end_flag_));
    const auto count = read_at<std::uint16_t>(p, offsetof(pkg_quot_qry_data_batch_rtn, data_cnt_));
    const std::uint32_t n = records_in_body(pkg_quot_qry_data_batch_rtn::pkg_opcode, count, len,
                                            sizeof(pkg_quot_qry_data_batch_rtn), sizeof(mkt_quot_data_rtn));
    const auto* rec_at = reinterpret_cast<const std::uint8_t*>(p) + sizeof(pkg_quot_qry_data_batch_rtn);
    // The last mark needs the end flag and i + 1 equal to the count as sent. With a count of 3 and
    // all 3 present, the record at i = 2 is marked. If only 2 fit, i + 1 stops at 2 and no record
    // is marked, so a cut batch does not pass for a complete one. An empty batch makes no
    // callback.
    for (std::uint32_t i = 0; i < n; ++i, rec_at += sizeof(mkt_quot_data_rtn)) {
        KORVADepthMarketDataField rec;
        fill_depth(reinterpret_cast<const mkt_quot_data_rtn*>(rec_at), rec);
        // Only a promised and whole batch has a last record.
        const bool last = end_flag != 0 && i + 1 == count;
        guarded("OnMarketSnapShotData", [&] { spi_->OnMarketSnapShotData(&rec, last); });
        QLOG(LOG_LEVEL_DEBUG, "[on_rtn_qry_quot_snapshot] End\n");
    }
}

// Turns an answer of a fixed head, a list text and an error text into a single callback, whatever
// num says. The two texts lie back to back and are told apart only by their lengths in the head.
template <class Rsp>
void KORVAMdSpiAgent::on_rsp_quot_data(Rsp* p, std::uint32_t len,
                                       void (KORVAMdSpi::*cb)(KORVAQuotRspField&, KORVAQuotErrField&)) {
    if (p == nullptr || spi_ == nullptr || api_ == nullptr) {
        QLOG(LOG_LEVEL_WARN, "spi/pkg/api is null\n");
        return;
    }
    const auto request_id = read_at<std::uint32_t>(p, offsetof(Rsp, request_id_));
    const auto exchange_id = read_at<std::uint8_t>(p, offsetof(Rsp, exchange_id_));
    const auto sub_type = read_at<std::uint8_t>(p, offsetof(Rsp, sub_type_));
    const auto list_len = read_at<std::uint32_t>(p, offsetof(Rsp, sub_list_len_));
    const auto err_len = read_at<std::uint32_t>(p, offsetof(Rsp, error_text_len_));
    const auto num = read_at<std::uint32_t>(p, offsetof(Rsp, num_));
    QLOG(LOG_LEVEL_DEBUG, "[on_rsp_quot_data] start, request_id<%u> exchange_id<%u>,sub_type<%u>,num<%u>\n", request_id,
         static_cast<unsigned>(exchange_id), static_cast<unsigned>(sub_type), num);
    // The strings are built inside the guard as well as the callback, because allocating them can
    // throw and that must not reach the engine either.
    guarded("on_rsp_quot_data", [&] {
        char account[13];
        session_account(account);
        KORVAQuotRspField rsp{};
        rsp.requestID = static_cast<KORVARequestIDType>(request_id);
        rsp.accountID = account;
        rsp.exchangeName = get_exchange_str(exchange_id);
        rsp.subType = convert_sub_type_to_api(sub_type);
        KORVAQuotErrField err{};
        // Starts from the message of code 0 with no error id. With num at 0 the texts are not
        // looked at and this is what the application gets.
        const char* ok = message_of(0);
        err.errorMsg = ok != nullptr ? ok : "";
        if (num != 0) {
            // A body no longer than the head gives 0 instead of wrapping to a huge unsigned value.
            // The sum below is taken in 64 bits for a like reason: 4294967295 + 2 would wrap to 1
            // in 32 bits and seem to fit.
            const std::uint64_t room = len > sizeof(Rsp) ? len - sizeof(Rsp) : 0;
            if (std::uint64_t{list_len} + err_len > room) {
                QLOG(LOG_LEVEL_WARN, "count beyond body,op=%u,count=%u,fit=%u,len=%d\n",
                     static_cast<unsigned>(Rsp::pkg_opcode), list_len + err_len, static_cast<unsigned>(room),
                     static_cast<int>(len));
            }
            const char* texts = text_at(p, sizeof(Rsp));
            const std::size_t list_in = static_cast<std::size_t>(list_len < room ? list_len : room);
            if (list_in != 0) {
                // The list ends at its first NUL or at its length, whichever comes first. One
                // closing separator is dropped, so "a;b;" becomes "a;b".
                std::string sub(texts, ::strnlen(texts, list_in));
                if (!sub.empty() && sub.back() == ';') {
                    sub.pop_back();
                }
                err.subData = std::move(sub);
            }
            // The list is served first and the error text gets what is left: with room for 10
            // bytes, lengths 8 and 5 give 8 and 2. The error text starts at list_in even if the
            // list held an early NUL, since the sender's length fixes the place.
            const std::size_t err_in = static_cast<std::size_t>(err_len < room - list_in ? err_len : room - list_in);
            if (err_in != 0) {
                // Only the number at the start of the error text is used; the message shown comes
                // from the local lookup. A code without a message gives an empty text, not the one
                // for code 0.
                const std::uint32_t code = leading_decimal(texts + list_in, err_in);
                err.errorID = static_cast<KORVAErrorIDType>(code);
                const char* m = message_of(err.errorID);
                err.errorMsg = m != nullptr ? m : "";
            }
        }
        (spi_->*cb)(rsp, err);
        QLOG(LOG_LEVEL_DEBUG, "[on_rsp_quot_data] end, errorID<%u> errorMsg<%s>\n", static_cast<unsigned>(err.errorID),
             err.errorMsg.c_str());
    });
}

void KORVAMdSpiAgent::on_rsp_sub_quot_data(pkg_sub_mkt_rsp* p, std::uint32_t len) {
    on_rsp_quot_data(p, len, &KORVAMdSpi::OnRspSubQuotData);
}

void KORVAMdSpiAgent::on_rsp_unsub_quot_data(pkg_unsub_mkt_rsp* p, std::uint32_t len) {
    on_rsp_quot_data(p, len, &KORVAMdSpi::OnRspUnSubQuotData);
}

void KORVAMdSpiAgent::on_rsp_tradingday_data(pkg_tradingday_rsp* p, std::uint32_t /*len*/) {
    // No test of api_ is needed, because this answer neither reads nor changes session state.
    if (p == nullptr || spi_ == nullptr) {
        QLOG(LOG_LEVEL_ERR, "[on_rsp_tradingday_data] spi/param is null\n");
        return;
    }
    KORVATradingDayRtnField rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.lRequestID =
        static_cast<KORVARequestIDType>(read_at<std::uint32_t>(p, offsetof(pkg_tradingday_rsp, request_id_)));
    copy_text(rec.date, text_at(p, offsetof(pkg_tradingday_rsp, trading_day_)),
              sizeof(pkg_tradingday_rsp::trading_day_));
    guarded("OnRspTradingDay", [&] { spi_->OnRspTradingDay(&rec); });
}

// No tid of this library is bound to the server message.
void KORVAMdSpiAgent::on_rtn_message(pkg_message_rtn* /*p*/, std::uint32_t /*len*/) {}

} // namespace KORVATORVIKMDAPI
