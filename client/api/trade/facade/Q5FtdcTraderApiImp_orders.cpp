// Order, exec/abandon, combination, quote and for-quote requests.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Q5FtdcTraderApiImp.h"
#include "exchange_ids.h"
#include "trade_convert.h"
#include "ts_ret_codes.h"

namespace q5ftdcapi {

namespace {

// Turns the caller's trading records into wire bodies for the trade endpoint and posts them, over
// TCP or, where a request allows it and udp_order_on_ is set, as a datagram. A request that sends
// checks the record or the login, holds ep_lock from taking a body to posting it, and returns
// without a post when a check fails. Inserts have one method per path and share templates for the
// common fields. The stamp last_order_time_ ties TCP inserts to the warm order, which goes out
// after a quiet spell. The requests at the end send nothing.
constexpr std::uint8_t k_ep_trade = 1;
// The value server_version_ must have for cancel-all, the combination request, quote insert, quote
// cancel and for-quote. With another version they answer through not_supported.
constexpr std::uint8_t k_server_version = 3;
// The order number's width on the wire. ReqCancelOrder and ReqQuoteCancel use it as an index too:
// byte 20 of OrderSysID must be NUL, so a number of 20 characters passes and one of 21 is refused.
constexpr std::size_t k_order_sys_id_len = 20;
constexpr std::size_t k_instrument_len = CQ5TraderSpiAgent::k_instrument_id_len;
constexpr std::size_t k_client_len = CQ5TraderSpiAgent::k_client_id_len;
// One nanosecond short of 100 ms because the warm order tests with <=: a gap of 99,999,999 ns is
// held back and one of 100,000,000 ns goes out.
constexpr std::uint64_t k_warm_interval_ns = 99'999'999;

// The monotonic clock, exactly. The warm order's own rule reads it, so a caller that sends one
// every 100 ms is never held back by a tick's rounding.
std::uint64_t exact_clock_ns() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

// The stamp every TCP order leaves for the warm order's 100 ms rule. The coarse clock is the same
// clock as of the kernel's last tick, never ahead of the exact one, and costs a few ns on the
// insert path where the exact one costs 20-30 (more under a paravirtual clock): a warm order
// after a TCP order may go out up to one tick early, never late. A tick too coarse for the rule
// falls back to the exact clock; the Api asks once, at construction.
bool CQ5FtdcTraderApiImp::coarse_clock_fits() noexcept {
#if defined(__linux__)
    timespec res{};
    // A tick of exactly 10 ms still qualifies, as does one of 4 ms; a longer one or a failing
    // clock_getres selects the exact clock.
    return ::clock_getres(CLOCK_MONOTONIC_COARSE, &res) == 0 && res.tv_sec == 0 && res.tv_nsec <= 10'000'000;
#else
    return false;
#endif
}

// insert_order_tcp calls this with the trade lock held, after a successful post.
// ReqWarmInsertOrder subtracts the result from exact_clock_ns, so both branches must stay on a
// monotonic clock with the same zero; a wall clock here would make that difference meaningless.
std::uint64_t CQ5FtdcTraderApiImp::order_stamp_ns() const noexcept {
#if defined(__linux__)
    if (stamp_clock_coarse_) {
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
        // The seconds are widened before the multiplication so that it runs in 64 bits: 5 s and
        // 4,000,000 ns give 5,004,000,000, more than 32 bits can hold.
        return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
    }
#endif
    return exact_clock_ns();
}

namespace {

constexpr double k_min_quote_spread = 0.0005000001;

// 1 and 2 pass for any caller, 4 only where the caller allows it; 0, 3 and negative values are
// refused.
bool open_close_in(std::int32_t v, bool four_allowed) { return v == 1 || v == 2 || (four_allowed && v == 4); }

// The per-exchange rules of an order insert; min_match is the wire minimum match amount.
int apply_exchange_rules(std::uint8_t exchange_id, const CQ5FtdcInsertOrderField* f, std::uint32_t& min_match) {
    if (f == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "ns_quarlo::TS_RET_INTERNAL_ERROR\n");
        return ns_quarlo::TS_RET_INTERNAL_ERROR;
    }
    // The open/close test is repeated in the branches because 4 is accepted on SHFE, CFFEX and INE
    // but not on DCE, GFEX or CZCE. min_match arrives holding the caller's amount: DCE and GFEX
    // force it to 0, SHFE checks it, and the others leave it as it came.
    switch (exchange_id) {
        case k_exchange_dce:
        case k_exchange_gfex:
            if (!open_close_in(f->OpenCloseType, false)) {
                SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                          "EXCHANGE_ID_DCE ns_quarlo::TS_RET_TRADE_OPENCLOSETYPE_INVALID\n");
                return ns_quarlo::TS_RET_TRADE_OPENCLOSETYPE_INVALID;
            }
            // The caller's minimum is dropped without an error on these two exchanges: a record
            // asking for 5 goes out with 0.
            min_match = 0;
            // OrderType 4 needs InstrumentType 0 here; the branches of the other exchanges have no
            // such test.
            if (f->OrderType == 4 && f->InstrumentType != 0) {
                SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                          "ORDER_TYPE_ARBITRAGE TS_RET_TRADE_INVALID_CONTRACT_TYPE\n");
                return ns_quarlo::TS_RET_TRADE_INVALID_CONTRACT_TYPE;
            }
            return ns_quarlo::TS_RET_SUCC;
        case k_exchange_czce:
            if (!open_close_in(f->OpenCloseType, false)) {
                SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                          "EXCHANGE_ID_CZCE ns_quarlo::TS_RET_TRADE_OPENCLOSETYPE_INVALID\n");
                return ns_quarlo::TS_RET_TRADE_OPENCLOSETYPE_INVALID;
            }
            return ns_quarlo::TS_RET_SUCC;
        case k_exchange_shfe:
            if (!open_close_in(f->OpenCloseType, true)) {
                SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                          "EXCHANGE_ID_SHFE ns_quarlo::TS_RET_TRADE_OPENCLOSETYPE_INVALID\n");
                return ns_quarlo::TS_RET_TRADE_OPENCLOSETYPE_INVALID;
            }
            if (f->MinMatchAmount < 0) {
                SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                          "EXCHANGE_ID_SHFE ns_quarlo::TS_RET_TRADE_MINMATCHAMOUNT_INVALID\n");
                return ns_quarlo::TS_RET_TRADE_MINMATCHAMOUNT_INVALID;
            }
            // Assigned ahead of the next test, yet a refusal there does not reach the body, since
            // insert_hedge_and_rules copies min_match back only on success.
            min_match = static_cast<std::uint32_t>(f->MinMatchAmount);
            // A minimum equal to the whole amount is allowed: with OrderAmount 10, a
            // MinMatchAmount of 10 passes and 11 is refused.
            if (f->OrderAmount < 0 || f->MinMatchAmount > f->OrderAmount) {
                SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "ns_quarlo::TS_RET_TRADE_MINMATCHAMOUNT_INVALID\n");
                return ns_quarlo::TS_RET_TRADE_MINMATCHAMOUNT_INVALID;
            }
            return ns_quarlo::TS_RET_SUCC;
        case k_exchange_cffex:
            if (!open_close_in(f->OpenCloseType, true)) {
                SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                          "EXCHANGE_ID_CFFE ns_quarlo::TS_RET_TRADE_OPENCLOSETYPE_INVALID\n");
                return ns_quarlo::TS_RET_TRADE_OPENCLOSETYPE_INVALID;
            }
            return ns_quarlo::TS_RET_SUCC;
        case k_exchange_ine:
            if (!open_close_in(f->OpenCloseType, true)) {
                SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                          "EXCHANGE_ID_INE ns_quarlo::TS_RET_TRADE_OPENCLOSETYPE_INVALID\n");
                return ns_quarlo::TS_RET_TRADE_OPENCLOSETYPE_INVALID;
            }
            return ns_quarlo::TS_RET_SUCC;
        // The UDP insert tests its exchange number only for 0, so a nonzero number without a
        // branch is stopped here, still before the post.
        default:
            SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "ns_quarlo::TS_RET_NOT_FIND_EXCHANGE_ID:%u\n",
                      static_cast<unsigned>(exchange_id));
            return ns_quarlo::TS_RET_NOT_FIND_EXCHANGE_ID;
    }
}

// The order property, amount and order type of an insert into the body either path sends; the
// order type's first result goes to @221 (datagram @52), its second to @206 (@49). log: the TCP
// path names a refused order property.
template <class Body>
int insert_terms(const CQ5FtdcInsertOrderField& f, Body& b, bool log) {
    // The conversion writes straight into the body, so a refusal here or further down can leave it
    // partly filled. Both insert paths return on a refusal without posting it.
    const int ret = convert_req_order_property_to_validity_type(f.OrderProperty, b.order_property_);
    if (ret != ns_quarlo::TS_RET_SUCC) {
        if (log) {
            SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                      "[ReqInsertOrder] ns_quarlo::TS_RET_TRADE_ORDERPROPERTY_INVALID convert_ret:%d\n", ret);
        }
        return ret;
    }
    // Refused on both paths: a negative amount would leave as billions of lots.
    if (f.OrderAmount <= 0) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqInsertOrder] ns_quarlo::TS_RET_TRADE_INVALID_ORDER_AMOUNT\n");
        return ns_quarlo::TS_RET_TRADE_INVALID_ORDER_AMOUNT;
    }
    b.order_amount_ = static_cast<std::uint32_t>(f.OrderAmount);
    // The conversion's code is passed on as it is, so an order type it refuses stops the insert as
    // well.
    return trans_order_type(f.OrderType, b.price_type_, b.order_type_);
}

// The hedge and the exchange's rules of an insert into its body. log: the TCP path names a
// refused speculator.
template <class Body>
int insert_hedge_and_rules(std::uint8_t exchange_id, const CQ5FtdcInsertOrderField& f, Body& b, bool log) {
    // The hedge code depends on the exchange, so the exchange has to be known by now; both insert
    // paths look it up from the instrument id before they call.
    int ret = convert_req_speculator_to_hedge(exchange_id, f.Speculator, b.speculator_);
    if (ret != ns_quarlo::TS_RET_SUCC) {
        if (log) {
            SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[convert_req_speculator_to_hedge] convert_ret:%d\n", ret);
        }
        return ret;
    }
    std::uint32_t min_match = b.min_match_amount_; // the packed field is not aligned for a reference
    ret = apply_exchange_rules(exchange_id, &f, min_match);
    if (ret == ns_quarlo::TS_RET_SUCC) {
        b.min_match_amount_ = min_match;
    }
    return ret;
}

// A signed decimal number read the way strtoll reads it (leading blanks and a sign, then
// digits), but never past the field: a text that fills it without a NUL is read within it.
template <std::size_t N>
std::int64_t leading_number(const char (&field)[N]) {
    // One byte longer than the field, so strtoll finds a terminator even when N characters are
    // digits. Text after the digits is ignored, so 42abc gives 42. A text without digits gives 0,
    // which ReqQuoteInsert refuses for a one-sided quote. A number too large for 64 bits is
    // clamped to the limit, as strtoll does.
    char text[N + 1];
    std::memcpy(text, field, N);
    text[N] = '\0';
    return std::strtoll(text, nullptr, 10);
}

// This thread's cached client id of (account, exchange, trading type), valid until its next
// client id lookup; null when there is none or it is empty.
const char* usable_client_id(const CQ5TraderSpiAgent& agent, std::uint32_t account_no, std::uint8_t exchange_id,
                             std::uint8_t type_index) {
    // Empty and missing ids both become null, so callers need one test. The result is the agent's
    // own text and not a copy, so copy it into the body before this thread looks up another id.
    const char* text = agent.cached_client_id(account_no, exchange_id, type_index);
    return text != nullptr && text[0] != '\0' ? text : nullptr;
}

} // namespace

// The log line pairs the request with the server's version, which shows why it was refused. The
// callers test the version before they take ep_lock, so there is no body to give up at this point.
int CQ5FtdcTraderApiImp::not_supported(const char* request) const {
    SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "%s trade_server not support this func. trade_version<%u>\n", request,
              static_cast<unsigned>(server_version_.load(std::memory_order_relaxed)));
    return ns_quarlo::TS_RET_SERVER_NOT_SUPPORT;
}

// Hands out the body to fill: a datagram buffer for udp, otherwise a slot of the trade endpoint.
// Call it with ep_lock held and keep the lock until the post, as the callers here do, so that
// another sender cannot come between the two. extra asks for room behind the fixed part for texts
// of varying length and is ignored for TCP. Test the result for null before filling it.
void* CQ5FtdcTraderApiImp::order_body(std::uint32_t opcode, bool udp, std::uint32_t extra) {
    if (udp) {
        return native_->get_udp_field(static_cast<int>(opcode), extra);
    }
    return native_->get_rb_field(static_cast<int>(opcode), k_ep_trade, 0).first;
}

int CQ5FtdcTraderApiImp::ReqInsertOrder(CQ5FtdcInsertOrderField* field) {
    const int ret = check_trade_request(field, "check_input_param failed,tde_ret<%d>\n");
    if (ret != ns_quarlo::TS_RET_SUCC) {
        return ret;
    }
    // Type 3 is refused along with the rest: ReqWarmInsertOrder puts it on its own orders, so a
    // caller cannot send one of those through this method.
    if (field->InsertType != 1 && field->InsertType != 2) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                  "[ReqInsertOrder] ns_quarlo::TS_RET_TRADE_INVALID_INSERT_TYPE,InsertType<%d>\n", field->InsertType);
        return ns_quarlo::TS_RET_TRADE_INVALID_INSERT_TYPE;
    }
    // The flag is read once per insert, so a change made meanwhile takes effect with the next
    // order and cannot mix the two paths within one.
    return udp_order_on_.load(std::memory_order_relaxed) ? insert_order_udp(*field) : insert_order_tcp(*field);
}

// Fills the slot in step with its checks, all under the trade lock. The exchange is resolved
// before the hedge code, the exchange's rules and the client id, because those three depend on it.
// A refusal returns ahead of post_trade_message, so a half-filled slot is not sent.
int CQ5FtdcTraderApiImp::insert_order_tcp(const CQ5FtdcInsertOrderField& f) {
    ep_lock guard(*native_, k_ep_trade);
    // Not zeroed: every byte of the body is set below before the post (the reserved ones to 0);
    // a refused insert leaves the slot uncommitted, and the next taker of it zeroes or sets it.
    void* slot = native_->get_rb_field_unzeroed(ns_quarlo::pkg_order_insert_req::pkg_opcode, k_ep_trade).first;
    if (slot == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqInsertOrder] get_rb_field fail.\n");
        return ns_quarlo::TS_RET_SEND_FAILED;
    }
    // A field added to pkg_order_insert_req needs a store in this method or in the two insert
    // helpers. Without one, the unzeroed slot would send whatever bytes it held before.
    auto& b = *static_cast<ns_quarlo::pkg_order_insert_req*>(slot);
    const std::uint32_t account_no = account_no_.load(std::memory_order_relaxed);
    b.request_id_ = f.RequestID;
    b.local_order_id_ = f.LocalOrderID;
    b.q5_order_id_ = 0;
    b.rsv53_ = 0;
    b.rsv190_ = 0;
    b.rsv222_ = 0;
    b.rsv224_ = 0;
    b.buy_sell_ = static_cast<std::uint8_t>(f.BuySellType);
    b.insert_price_ = f.InsertPrice;
    // The wire value is one higher than the record's: InstrumentType 0 goes out as 1, and 1 as 2.
    b.contract_type_ = static_cast<std::uint8_t>(static_cast<std::uint8_t>(f.InstrumentType) + 1);
    // A first value only: insert_hedge_and_rules reads it back from the body, and the exchange's
    // rule may replace it.
    b.min_match_amount_ = static_cast<std::uint32_t>(f.MinMatchAmount);
    b.profit_loss_price_ = f.ProfitLossPrice;
    b.insert_type_ = static_cast<std::uint8_t>(f.InsertType);
    b.seat_no_ = static_cast<std::uint16_t>(f.SeatID);
    b.account_no_ = account_no;
    // A wide test made before the exchange is known. It lets 4 through for any instrument, and
    // apply_exchange_rules narrows it later: 4 on a DCE instrument passes here and is refused
    // there.
    if (!open_close_in(f.OpenCloseType, true)) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                  "[ReqInsertOrder] ns_quarlo::TS_RET_TRADE_OPENCLOSETYPE_INVALID,OpenCloseType<%d>\n",
                  f.OpenCloseType);
        return ns_quarlo::TS_RET_TRADE_OPENCLOSETYPE_INVALID;
    }
    b.open_close_ = static_cast<std::uint8_t>(f.OpenCloseType);
    int ret = insert_terms(f, b, true);
    if (ret != ns_quarlo::TS_RET_SUCC) {
        return ret;
    }
    std::memcpy(b.contract_id_, f.InstrumentID, sizeof(b.contract_id_));
    // Looked up in the record, not in the copy just stored: a wide read of narrower stores in
    // flight waits for them.
    const std::uint8_t exchange_id = spi_agent_.field_exchange_id(f.InstrumentID);
    // Accepts the numbers 1 to 6; 0 is the value the requests here treat as no exchange found.
    if (exchange_id < 1 || exchange_id > 6) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqInsertOrder] ns_quarlo::TS_RET_NOT_FIND_EXCHANGE_ID:%u\n",
                  static_cast<unsigned>(exchange_id));
        return ns_quarlo::TS_RET_NOT_FIND_EXCHANGE_ID;
    }
    b.exchange_id_ = exchange_id;
    ret = insert_hedge_and_rules(exchange_id, f, b, true);
    if (ret != ns_quarlo::TS_RET_SUCC) {
        return ret;
    }
    // Straight from this thread's cached text into the body.
    const char* client_id =
        usable_client_id(spi_agent_, account_no, exchange_id, static_cast<std::uint8_t>(f.Speculator));
    if (client_id == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                  "[ReqInsertOrder] get_client_id fail,account_no<%u>,exchange_id<%d>,Speculator<%d>\n", account_no,
                  static_cast<int>(exchange_id), f.Speculator);
        return ns_quarlo::TS_RET_TRADE_CLIENT_ID_INVALID;
    }
    // Copies the full k_client_len bytes and not just the text, because a shorter copy would leave
    // old bytes of the unzeroed slot behind the id.
    std::memcpy(b.client_id_, client_id, k_client_len);
    // The post happens while guard is held, so the slot filled above is the one that goes out.
    ret = native_->post_trade_message();
    if (ret != ns_quarlo::TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqInsertOrder] post_trade_message: ret<%u>.\n",
                  static_cast<unsigned>(ret));
        return ret;
    }
    // Holds back warm orders for the next 100 ms. The stamp is set under the lock that
    // ReqWarmInsertOrder takes before reading it, and a failed post leaves the earlier stamp in
    // place.
    last_order_time_ = order_stamp_ns();
    return ns_quarlo::TS_RET_SUCC;
}

// Sends the insert as a datagram with both ids packed to their actual length. The lookups come
// before the lock, since the lengths of the ids decide how large a buffer to ask for.
// last_order_time_ is left alone: the warm order uses the TCP slot, and a UDP insert does not
// count as traffic there.
int CQ5FtdcTraderApiImp::insert_order_udp(const CQ5FtdcInsertOrderField& f) {
    const std::uint32_t account_no = account_no_.load(std::memory_order_relaxed);
    const std::uint8_t exchange_id = spi_agent_.field_exchange_id(f.InstrumentID);
    if (exchange_id == 0) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqInsertOrder] ns_quarlo::TS_RET_NOT_FIND_EXCHANGE_ID:%u\n",
                  0u);
        return ns_quarlo::TS_RET_NOT_FIND_EXCHANGE_ID;
    }
    // An empty id is refused as on the TCP path: an order without one is not the account's.
    const char* client_id =
        usable_client_id(spi_agent_, account_no, exchange_id, static_cast<std::uint8_t>(f.Speculator));
    if (client_id == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                  "[ReqInsertOrder] get_client_id fail,account_no<%u>,exchange_id<%d>,Speculator<%d>\n", account_no,
                  static_cast<int>(exchange_id), f.Speculator);
        return ns_quarlo::TS_RET_TRADE_CLIENT_ID_INVALID;
    }
    // The lengths stop at the field width, so an id that fills its field without a NUL is still
    // measured within it. A client id of 8 characters and an instrument id of 6 ask for 14 extra
    // bytes.
    const std::size_t c = ::strnlen(client_id, k_client_len);
    const std::size_t i = ::strnlen(f.InstrumentID, k_instrument_len);

    ep_lock guard(*native_, k_ep_trade);
    void* buf = order_body(ns_quarlo::pkg_udp_order_insert_req::pkg_opcode, true, static_cast<std::uint32_t>(c + i));
    if (buf == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "get udp send buffer failed.\n");
        return ns_quarlo::TS_RET_SEND_FAILED;
    }
    auto& b = *static_cast<ns_quarlo::pkg_udp_order_insert_req*>(buf);
    char* texts = static_cast<char*>(buf);
    b.exchange_id_ = exchange_id;
    b.client_id_len_ = static_cast<std::uint8_t>(c);
    std::memcpy(texts + ns_quarlo::pkg_udp_order_insert_req::client_id_off, client_id, c);
    b.contract_id_len_ = static_cast<std::uint8_t>(i);
    // The instrument id's place is computed from the client id's length, so the same c must be
    // used for the length byte, the first copy and this offset. Neither text gets a terminator;
    // the two length bytes say where they end.
    std::memcpy(texts + ns_quarlo::pkg_udp_order_insert_req::contract_id_off(c), f.InstrumentID, i);
    b.account_no_ = account_no;
    // The datagram carries the session id, which the TCP insert does not fill in.
    b.session_id_ = session_id.load(std::memory_order_relaxed);
    b.request_id_ = static_cast<std::uint32_t>(f.RequestID);
    b.rsv44_ = 1;
    b.local_order_id_ = static_cast<std::uint32_t>(f.LocalOrderID);
    b.buy_sell_ = static_cast<std::uint8_t>(f.BuySellType);
    b.contract_type_ = static_cast<std::uint8_t>(static_cast<std::uint8_t>(f.InstrumentType) + 1);
    b.min_match_amount_ = static_cast<std::uint32_t>(f.MinMatchAmount);
    b.insert_price_ = f.InsertPrice;
    b.profit_loss_price_ = f.ProfitLossPrice;
    b.seat_no_ = static_cast<std::uint8_t>(f.SeatID);
    b.rsv53_[0] = 0;
    // Stored untested; apply_exchange_rules checks the record's value below, before the post.
    b.open_close_ = static_cast<std::uint8_t>(f.OpenCloseType);
    b.insert_type_ = static_cast<std::uint8_t>(f.InsertType);

    // With log false, a refused property or speculator is reported by the return code alone. A bad
    // amount is still logged, because insert_terms does that on both paths.
    int ret = insert_terms(f, b, false);
    if (ret == ns_quarlo::TS_RET_SUCC) {
        ret = insert_hedge_and_rules(exchange_id, f, b, false);
    }
    if (ret != ns_quarlo::TS_RET_SUCC) {
        return ret;
    }
    ret = native_->post_udp_message();
    // The caller gets TS_RET_SEND_FAILED whatever the post returned, where the TCP path passes the
    // post's own code on.
    if (ret != ns_quarlo::TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "order insert send udp pkg failed.\n");
        return ns_quarlo::TS_RET_SEND_FAILED;
    }
    // The precision limits the print to i characters, since InstrumentID may have no NUL within
    // its field.
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "contract_id<%.*s> cus_order_id<%lu> send by udp.\n",
              static_cast<int>(i), f.InstrumentID,
              static_cast<unsigned long>(static_cast<std::uint32_t>(f.LocalOrderID)));
    return ns_quarlo::TS_RET_SUCC;
}

// Sends a fixed order over TCP if, for 100 ms, no TCP insert was posted and no warm order was
// tried. A call that comes too early returns success without sending, so a caller can run it at a
// steady beat without tracking its own orders, but cannot read success as proof that something
// went out.
int CQ5FtdcTraderApiImp::ReqWarmInsertOrder() {
    if (trade_login_status_.load() != E_LOGIN_STATUS_LOGGED_IN) {
        SMART_LOG(LOG_LEVEL_WARN, k_trade_log_module, "[ReqWarmInsertOrder] user is not logined in.\n");
        return ns_quarlo::TS_RET_NOT_LOGIN;
    }
    // Taken before the stamp is read, so an insert on another thread cannot change it between the
    // test and the update.
    ep_lock guard(*native_, k_ep_trade);
    const std::uint64_t now = exact_clock_ns();
    // No wrap: a stamp is never ahead of this clock.
    const std::uint64_t since = now - last_order_time_;
    if (since <= k_warm_interval_ns) {
        return ns_quarlo::TS_RET_SUCC;
    }
    // Stamped before the slot and the post are tried, so a failed attempt uses up the interval too
    // and the next real try comes 100 ms later.
    last_order_time_ = now;
    void* slot = order_body(ns_quarlo::pkg_order_insert_req::pkg_opcode, false);
    if (slot == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqWarmInsertOrder] ns_quarlo::TS_RET_INTERNAL_ERROR\n");
        return ns_quarlo::TS_RET_INTERNAL_ERROR;
    }
    auto& b = *static_cast<ns_quarlo::pkg_order_insert_req*>(slot);
    const std::uint32_t account_no = account_no_.load(std::memory_order_relaxed);
    // Constants replace the caller's record: one lot at price 0.0 on DCE. The account, instrument
    // and client id come from the current state. Fields not set here keep what get_rb_field
    // delivered, whereas insert_order_tcp has to set them itself.
    b.buy_sell_ = 2;
    b.exchange_id_ = k_exchange_dce;
    b.speculator_ = 1;
    b.open_close_ = 1;
    b.insert_price_ = 0.0;
    b.account_no_ = account_no;
    b.order_type_ = 1;
    b.order_amount_ = 1;
    b.price_type_ = 1;
    b.request_id_ = 0;
    b.order_property_ = 1;
    b.contract_type_ = 1;
    spi_agent_.copy_warm_instrument_id(b.contract_id_);
    // Sets this order apart from callers' inserts, for which ReqInsertOrder lets through only 1
    // and 2.
    b.insert_type_ = 3;
    CQ5TraderSpiAgent::client_id_text client_id;
    // A missing client id does not stop the warm order: the field is left as it came and the order
    // is still posted, where a caller's insert would be refused.
    if (spi_agent_.get_client_id(account_no, k_exchange_dce, 0, client_id) != nullptr) {
        std::memcpy(b.client_id_, client_id, k_client_len);
    }
    const int ret = native_->post_trade_message();
    if (ret != ns_quarlo::TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqWarmInsertOrder] post_trade_message: ret<%u>.\n",
                  static_cast<unsigned>(ret));
    }
    return ret;
}

// Serves ReqCancelOrder and ReqQuoteCancel, which both treat their body as an order_cancel_body.
// not_found is the code for an instrument without a known exchange, because the two requests
// report that case differently. The caller holds the lock and must not post the body unless this
// returns TS_RET_SUCC.
int CQ5FtdcTraderApiImp::fill_cancel(const CQ5FtdcCancelOrderField& f, ns_quarlo::order_cancel_body& b, int not_found) {
    b.request_id_ = f.RequestID;
    b.q5_order_id_ = f.Q5OrderID;
    b.local_order_id_ = f.LocalOrderID;
    b.account_no_ = account_no_.load(std::memory_order_relaxed);
    b.session_id_ = session_id.load(std::memory_order_relaxed);
    std::memcpy(b.contract_id_, f.InstrumentID, sizeof(b.contract_id_));
    // Looks up the copy in the body, so the memcpy above has to come first.
    const std::uint8_t exchange_id = spi_agent_.get_exchange_id(b.contract_id_);
    if (exchange_id == 0) {
        return not_found;
    }
    b.exchange_id_ = exchange_id;
    // Copies 20 bytes. Both callers have already refused a number whose byte 20 is not NUL, so no
    // character is cut off.
    std::memcpy(b.order_sys_id_, f.OrderSysID, k_order_sys_id_len);
    return ns_quarlo::TS_RET_SUCC;
}

int CQ5FtdcTraderApiImp::ReqCancelOrder(CQ5FtdcCancelOrderField* field) {
    int ret = check_trade_request(field, "check_input_param failed,tde_ret<%d>\n");
    if (ret != ns_quarlo::TS_RET_SUCC) {
        return ret;
    }
    ep_lock guard(*native_, k_ep_trade);
    // Read once and kept, because the body and the post must use the same path. If the flag were
    // read again and had changed, one buffer would be filled and the other posted.
    const bool udp = udp_order_on_.load(std::memory_order_relaxed);
    void* body = order_body(ns_quarlo::pkg_order_cancel_req::pkg_opcode, udp);
    if (body == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                  udp ? "[ReqCancelOrder] get udp field failed.\n" : "[ReqCancelOrder] get_rb_field failed.\n");
        return ns_quarlo::TS_RET_SEND_FAILED;
    }
    // The body has been taken by now; returning without a post leaves it unsent, as for the
    // refusal of fill_cancel below.
    if (field->OrderSysID[k_order_sys_id_len] != '\0') {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "cancel OrderSysID invalid. \n");
        return ns_quarlo::TS_RET_TRADE_ORDER_SYS_ID_INVALID;
    }
    ret =
        fill_cancel(*field, *static_cast<ns_quarlo::order_cancel_body*>(body), ns_quarlo::TS_RET_NOT_FIND_EXCHANGE_ID);
    if (ret != ns_quarlo::TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqCancelOrder] ns_quarlo::TS_RET_NOT_FIND_EXCHANGE_ID:%u\n",
                  0u);
        return ret;
    }
    // A failed datagram is reported as TS_RET_SEND_FAILED, while the TCP branch returns the code
    // of post_trade_message.
    if (udp) {
        ret = native_->post_udp_message();
        if (ret != ns_quarlo::TS_RET_SUCC) {
            SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqCancelOrder] send pkg failed.\n");
            return ns_quarlo::TS_RET_SEND_FAILED;
        }
        return ns_quarlo::TS_RET_SUCC;
    }
    ret = native_->post_trade_message();
    if (ret != ns_quarlo::TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqCancelOrder] post_trade_message:%d\n", ret);
    }
    return ret;
}

// The body gets the request, session and account numbers and no instrument or order number, so
// neither an exchange nor a client id has to be looked up.
int CQ5FtdcTraderApiImp::ReqCancelAllOrder(CQ5FtdcCancelAllOrderField* field) {
    int ret = check_trade_request(field, "check_input_param failed,tde_ret<%d>\n");
    if (ret != ns_quarlo::TS_RET_SUCC) {
        return ret;
    }
    if (server_version_.load(std::memory_order_relaxed) != k_server_version) {
        return not_supported("[ReqCancelAllOrder]");
    }
    ep_lock guard(*native_, k_ep_trade);
    void* body =
        order_body(ns_quarlo::pkg_all_order_cancel_req::pkg_opcode, udp_order_on_.load(std::memory_order_relaxed));
    if (body == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqCancelAllOrder] ns_quarlo::TS_RET_INTERNAL_ERROR\n");
        return ns_quarlo::TS_RET_INTERNAL_ERROR;
    }
    auto& b = *static_cast<ns_quarlo::pkg_all_order_cancel_req*>(body);
    b.request_id_ = static_cast<std::uint32_t>(field->RequestID);
    b.session_id_ = session_id.load(std::memory_order_relaxed);
    b.account_no_ = account_no_.load(std::memory_order_relaxed);
    ret = post_message();
    if (ret != ns_quarlo::TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqCancelAllOrder] post_message error:%d\n", ret);
    }
    return ret;
}

// Takes a TCP slot whatever udp_order_on_ says. The slot is filled while the record is being
// checked, so a refusal part of the way leaves it partly filled and unposted.
int CQ5FtdcTraderApiImp::ReqOptExecOrAband(CQ5FtdcOptExecOrAbandField* field) {
    int ret = check_trade_request(field, "check_input_param failed,tde_ret<%d>\n");
    if (ret != ns_quarlo::TS_RET_SUCC) {
        return ret;
    }
    const CQ5FtdcOptExecOrAbandField& f = *field;
    ep_lock guard(*native_, k_ep_trade);
    void* slot = order_body(ns_quarlo::pkg_opt_exec_aband_req::pkg_opcode, false);
    if (slot == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqOptExecOrAband] ns_quarlo::TS_RET_INTERNAL_ERROR\n");
        return ns_quarlo::TS_RET_INTERNAL_ERROR;
    }
    auto& b = *static_cast<ns_quarlo::pkg_opt_exec_aband_req*>(slot);
    const std::uint32_t account_no = account_no_.load(std::memory_order_relaxed);
    b.request_id_ = f.RequestID;
    b.local_order_id_ = f.LocalOrderID;
    b.account_no_ = account_no;
    b.seat_no_ = static_cast<std::uint16_t>(f.SeatID);
    std::memcpy(b.contract_id_, f.InstrumentID, sizeof(b.contract_id_));
    const std::uint8_t exchange_id = spi_agent_.get_exchange_id(b.contract_id_);
    // The range runs from DCE to GFEX, and CFFEX is refused by a test of its own.
    // ReqCancelOptExecOrAband repeats this condition, so change the two together.
    if (exchange_id < k_exchange_dce || exchange_id > k_exchange_gfex || exchange_id == k_exchange_cffex) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqOptExecOrAband] invalid exchange_id:%u.\n",
                  static_cast<unsigned>(exchange_id));
        return ns_quarlo::TS_RET_NOT_FIND_EXCHANGE_ID;
    }
    b.exchange_id_ = exchange_id;
    ret = convert_req_speculator_to_hedge(exchange_id, f.Speculator, b.speculator_);
    if (ret != ns_quarlo::TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqOptExecOrAband] Invalid trade Speculator,convert_ret:%d\n",
                  ret);
        return ret;
    }
    // Type 1 goes out as 1 on the accepted exchanges. Type 2 goes out as 2, except on GFEX, where
    // it is 3. Another type is refused as not supported.
    if (f.OptExecAbandType == 1) {
        b.exec_aband_flag_ = 1;
    } else if (f.OptExecAbandType == 2) {
        b.exec_aband_flag_ = exchange_id == k_exchange_gfex ? 3 : 2;
    } else {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqOptExecOrAband] trade_server not support this func.\n");
        return ns_quarlo::TS_RET_SERVER_NOT_SUPPORT;
    }
    // Zero passes here, unlike in an insert. Negative amounts must stop before the cast, which
    // would turn -1 into 4,294,967,295.
    if (f.OrderAmount < 0) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqOptExecOrAband] Invalid order volume\n");
        return ns_quarlo::TS_RET_TRADE_INVALID_ORDER_AMOUNT;
    }
    b.order_amount_ = static_cast<std::uint32_t>(f.OrderAmount);
    // Inserts also allow 4 on CFFEX, but that exchange was refused above. For this request 2 is
    // accepted on the remaining exchanges, 4 on SHFE and INE only, and 1 on none.
    const bool four_allowed = exchange_id == k_exchange_shfe || exchange_id == k_exchange_ine;
    if (f.OpenCloseType != 2 && !(four_allowed && f.OpenCloseType == 4)) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqOptExecOrAband] Invalid open_close_flag.exchange_id<%u>\n",
                  static_cast<unsigned>(exchange_id));
        return ns_quarlo::TS_RET_TRADE_OPENCLOSETYPE_INVALID;
    }
    b.close_flag_ = static_cast<std::uint8_t>(f.OpenCloseType); // the open/close byte, @186
    b.offset_flag_ = static_cast<std::uint8_t>(f.OffsetFlag);
    // The id is chosen by the record's Speculator, not by the converted code stored in
    // speculator_.
    const char* client_id =
        usable_client_id(spi_agent_, account_no, exchange_id, static_cast<std::uint8_t>(f.Speculator));
    if (client_id == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqOptExecOrAband] get_client_id fail.\n");
        return ns_quarlo::TS_RET_TRADE_CLIENT_ID_INVALID;
    }
    std::memcpy(b.client_id_, client_id, k_client_len);
    ret = native_->post_trade_message();
    if (ret != ns_quarlo::TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqOptExecOrAband] post_trade_message:%u.\n",
                  static_cast<unsigned>(ret));
    }
    return ret;
}

// Takes a TCP slot whatever udp_order_on_ says. No speculator, amount or client id is sent: the
// body names its target by the order numbers, the instrument, the account and the exchange.
int CQ5FtdcTraderApiImp::ReqCancelOptExecOrAband(CQ5FtdcCancelOptExecAbandField* field) {
    int ret = check_trade_request(field, "check_input_param failed,tde_ret<%d>\n");
    if (ret != ns_quarlo::TS_RET_SUCC) {
        return ret;
    }
    ep_lock guard(*native_, k_ep_trade);
    void* slot = order_body(ns_quarlo::pkg_cancel_opt_exec_aband_req::pkg_opcode, false);
    if (slot == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                  "[ReqCancelOptExecOrAband] get_rb_field fail.cancel_field nullptr\n");
        return ns_quarlo::TS_RET_INTERNAL_ERROR;
    }
    auto& b = *static_cast<ns_quarlo::pkg_cancel_opt_exec_aband_req*>(slot);
    b.request_id_ = field->RequestID;
    b.local_order_id_ = field->Q5OrderID; // @13 carries the order number: the record has no local one
    std::memcpy(b.order_sys_id_, field->OrderSysID, k_order_sys_id_len);
    std::memcpy(b.contract_id_, field->InstrumentID, sizeof(b.contract_id_));
    b.account_no_ = account_no_.load(std::memory_order_relaxed);
    // Reads the instrument from the body, so it has to follow the copy into contract_id_.
    const std::uint8_t exchange_id = spi_agent_.get_exchange_id(b.contract_id_);
    // The same exchanges as in ReqOptExecOrAband, so a request accepted there is not refused here
    // for its exchange.
    if (exchange_id < k_exchange_dce || exchange_id > k_exchange_gfex || exchange_id == k_exchange_cffex) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqCancelOptExecOrAband] invalid exchange_id:%u.\n",
                  static_cast<unsigned>(exchange_id));
        return ns_quarlo::TS_RET_NOT_FIND_EXCHANGE_ID;
    }
    b.exchange_id_ = exchange_id;
    ret = native_->post_trade_message();
    if (ret != ns_quarlo::TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqCancelOptExecOrAband] post_trade_message:%u.\n",
                  static_cast<unsigned>(ret));
    }
    return ret;
}

// The exchange comes from the record's ExchangeID text and not from an instrument lookup, and only
// DCE and GFEX are let through. The remaining fields are checked after the body has been taken, so
// a refusal there returns with the body unposted.
int CQ5FtdcTraderApiImp::ReqCombPosi(CQ5FtdcCombPosiField* field) {
    int ret = check_trade_request(field, "check_input_param failed, ret<%d>\n");
    if (ret != ns_quarlo::TS_RET_SUCC) {
        return ret;
    }
    const CQ5FtdcCombPosiField& f = *field;
    if (server_version_.load(std::memory_order_relaxed) != k_server_version) {
        return not_supported("[ReqCombPosi]");
    }
    ep_lock guard(*native_, k_ep_trade);
    void* body = order_body(ns_quarlo::pkg_comb_posi_req::pkg_opcode, udp_order_on_.load(std::memory_order_relaxed));
    if (body == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqCombPosi] ns_quarlo::TS_RET_INTERNAL_ERROR\n");
        return ns_quarlo::TS_RET_INTERNAL_ERROR;
    }
    auto& b = *static_cast<ns_quarlo::pkg_comb_posi_req*>(body);
    const std::uint32_t account_no = account_no_.load(std::memory_order_relaxed);
    b.request_id_ = static_cast<std::uint32_t>(f.RequestID);
    b.local_order_id_ = f.LocalOrderID;
    std::memcpy(b.account_id_, f.AccountID, sizeof(b.account_id_));
    b.account_no_ = account_no;
    b.session_id_ = session_id.load(std::memory_order_relaxed);
    std::memcpy(b.com_contract_id_, f.ComInstrumentID, sizeof(b.com_contract_id_));
    const std::uint8_t exchange_id = CQ5TraderSpiAgent::get_exchange_id_by_name(f.ExchangeID);
    if (exchange_id == 0) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqCombPosi] ns_quarlo::TS_RET_NOT_FIND_EXCHANGE_ID. ex_id=0\n");
        return ns_quarlo::TS_RET_NOT_FIND_EXCHANGE_ID;
    }
    // A known exchange other than these two gets the same return code as an unknown name; the
    // number in the log line tells the cases apart.
    if (exchange_id != k_exchange_dce && exchange_id != k_exchange_gfex) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqCombPosi] ns_quarlo::TS_RET_NOT_FIND_EXCHANGE_ID: %u\n",
                  static_cast<unsigned>(exchange_id));
        return ns_quarlo::TS_RET_NOT_FIND_EXCHANGE_ID;
    }
    b.exchange_id_ = exchange_id;
    // The client id is the one stored under trading type 0, whatever ComSpeculator holds.
    const char* client_id = usable_client_id(spi_agent_, account_no, exchange_id, 0);
    if (client_id == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqCombPosi] get_client_id fail.\n");
        return ns_quarlo::TS_RET_TRADE_CLIENT_ID_INVALID;
    }
    std::memcpy(b.client_id_, client_id, k_client_len);
    // ComSpeculator goes out as given, 1 to 4, without the conversion to a hedge code that orders
    // and quotes go through.
    if (f.ComSpeculator < 1 || f.ComSpeculator > 4) {
        SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[ReqCombPosi] ComSpeculator is invalid.");
        return ns_quarlo::TS_RET_TRADE_SPECULATOR_INVALID;
    }
    b.com_type_ = static_cast<std::uint8_t>(f.ComSpeculator);
    if (f.ComStatus < 1 || f.ComStatus > 2) {
        SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[ReqCombPosi] ComStatus is invalid.");
        return ns_quarlo::TS_RET_TRADE_COMB_STATUS_INVALID;
    }
    b.com_status_ = static_cast<std::uint8_t>(f.ComStatus);
    // Zero is refused along with negative amounts, so the cast below keeps the value as it is.
    if (f.ComAmount <= 0) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqCombPosi] ComAmount[%ld] is invalid.",
                  static_cast<long>(f.ComAmount));
        return ns_quarlo::TS_RET_TRADE_INVALID_ORDER_AMOUNT;
    }
    b.com_amount_ = static_cast<std::uint32_t>(f.ComAmount);
    ret = post_message();
    if (ret != ns_quarlo::TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[ReqCombPosi] post_message: ret<%u>",
                  static_cast<unsigned>(ret));
    }
    return ret;
}

// Checks the version, insert type, local number, exchange, amounts and quote id before taking the
// lock, so these refusals cost no body. quote_insert_fill makes the remaining checks while it
// fills. A quote may come without its buy side, but the sell side is required.
int CQ5FtdcTraderApiImp::ReqQuoteInsert(CQ5FtdcQuoteInsertField* field) {
    int ret = check_trade_request(field, "check_input_param failed,tde_ret<%d>\n");
    if (ret != ns_quarlo::TS_RET_SUCC) {
        return ret;
    }
    const CQ5FtdcQuoteInsertField& f = *field;
    if (server_version_.load(std::memory_order_relaxed) != k_server_version) {
        return not_supported("[ReqQuoteInsert]");
    }
    if (f.InsertType != 1) {
        return ns_quarlo::TS_RET_TRADE_INVALID_INSERT_TYPE;
    }
    if (f.LocalOrderID < 0) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqQuoteInsertOrder] LocalOrderID<%ld> invalid.",
                  static_cast<long>(f.LocalOrderID));
        return ns_quarlo::TS_RET_TRADE_LOCAL_ORDER_INVALID;
    }
    const std::uint8_t exchange_id = spi_agent_.field_exchange_id(f.InstrumentID);
    // The same range test as in the TCP insert, but reported as TS_RET_NOT_FIND_CONTRACT_ID.
    if (exchange_id < 1 || exchange_id > 6) {
        return ns_quarlo::TS_RET_NOT_FIND_CONTRACT_ID;
    }
    // A side of no or negative lots cannot be quoted; negative ones would leave as billions.
    if (f.SellOrderAmount <= 0 || f.BuyOrderAmount < 0) {
        return ns_quarlo::TS_RET_TRADE_INVALID_ORDER_AMOUNT;
    }
    const std::int64_t quote_id = leading_number(f.QuoteID);
    // A buy amount of 0 passes the test above and marks a quote with a sell side only. Such a
    // quote needs a nonzero QuoteID: sell 5, buy 0 and QuoteID 17 go on, while QuoteID 0 is
    // refused. A two-sided quote may carry 0.
    const bool one_sided = f.BuyOrderAmount == 0;
    if (one_sided && quote_id == 0) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqQuoteInsertOrder] QuoteID = 0\n");
        return ns_quarlo::TS_RET_INPUT_PARAM_ERROR;
    }
    ep_lock guard(*native_, k_ep_trade);
    void* body =
        order_body(ns_quarlo::pkg_quote_order_insert_req::pkg_opcode, udp_order_on_.load(std::memory_order_relaxed));
    if (body == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                  "[ReqQuoteInsert] get_req_quote_insert_order_field value is NULL.");
        return ns_quarlo::TS_RET_INTERNAL_ERROR;
    }
    // The lock stays held during the fill, and a refusal returns before post_message, so a partly
    // filled body is not sent.
    ret = quote_insert_fill(f, exchange_id, one_sided, quote_id,
                            *static_cast<ns_quarlo::pkg_quote_order_insert_req*>(body));
    if (ret != ns_quarlo::TS_RET_SUCC) {
        return ret;
    }
    ret = post_message();
    if (ret != ns_quarlo::TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqQuoteInsertOrder] post_message: ret<%u>.\n",
                  static_cast<unsigned>(ret));
    }
    return ret;
}

// Relies on ReqQuoteInsert for the lock, the resolved exchange and the amounts, with sell above 0
// and buy not below 0. Stores and checks alternate, so the body is complete only when this returns
// TS_RET_SUCC.
int CQ5FtdcTraderApiImp::quote_insert_fill(const CQ5FtdcQuoteInsertField& f, std::uint8_t exchange_id, bool one_sided,
                                           std::int64_t quote_id, ns_quarlo::pkg_quote_order_insert_req& b) {
    const std::uint32_t account_no = account_no_.load(std::memory_order_relaxed);
    b.account_no_ = account_no;
    if (f.InstrumentType != 0 && f.InstrumentType != 1) {
        SMART_LOG(LOG_LEVEL_WARN, k_trade_log_module, "[ReqQuoteInsert] InstrumentType<%d> invalid.\n",
                  f.InstrumentType);
        return ns_quarlo::TS_RET_QRYFRONT_INVAL_CONT_TYPE;
    }
    b.contract_type_ = static_cast<std::uint8_t>(f.InstrumentType + 1);
    // Both sides are tested even when the buy side is absent, so a one-sided quote still needs a
    // BuyOpenCloseType of 1, 2 or 4.
    for (const std::int32_t oc : {f.BuyOpenCloseType, f.SellOpenCloseType}) {
        if (!open_close_in(oc, true)) {
            SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                      "[ReqQuoteInsertOrder] ns_quarlo::TS_RET_TRADE_OPENCLOSETYPE_INVALID,OpenCloseType<%d>\n", oc);
            return ns_quarlo::TS_RET_TRADE_OPENCLOSETYPE_INVALID;
        }
    }
    b.buy_open_close_ = static_cast<std::uint8_t>(f.BuyOpenCloseType);
    b.sell_open_close_ = static_cast<std::uint8_t>(f.SellOpenCloseType);
    std::memcpy(b.contract_id_, f.InstrumentID, sizeof(b.contract_id_));
    b.seat_no_ = static_cast<std::uint16_t>(f.SeatID);
    // OrderProperty holds a character, not a number. The character 0 goes out as 1 and the
    // character 9 as 4; the rest are refused. Inserts use a general conversion instead, so a
    // change there does not reach quotes.
    if (f.OrderProperty == '0') {
        b.order_property_ = 1;
    } else if (f.OrderProperty == '9') {
        b.order_property_ = 4;
    } else {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                  "[make_bilateral_insert] ns_quarlo::TS_RET_TRADE_ORDERPROPERTY_INVALID convert_ret:%d\n",
                  ns_quarlo::TS_RET_TRADE_ORDERPROPERTY_INVALID);
        return ns_quarlo::TS_RET_TRADE_ORDERPROPERTY_INVALID;
    }
    // The sell side is converted only after the buy side succeeded, so ret holds the first failure
    // and the log line covers both.
    int ret = convert_req_speculator_to_hedge(exchange_id, f.BuySpeculator, b.buy_speculator_);
    if (ret == ns_quarlo::TS_RET_SUCC) {
        ret = convert_req_speculator_to_hedge(exchange_id, f.SellSpeculator, b.sell_speculator_);
    }
    if (ret != ns_quarlo::TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[convert_req_speculator_to_hedge] convert_ret:%d\n", ret);
        return ret;
    }
    // Negative amounts were refused by the caller, so the case skipped here is 0. The buy amount
    // then stays as the body came, and so does the buy price below.
    if (f.BuyOrderAmount > 0) {
        b.buy_order_amount_ = static_cast<std::uint32_t>(f.BuyOrderAmount);
    }
    b.sell_order_amount_ = static_cast<std::uint32_t>(f.SellOrderAmount);
    b.local_order_id_ = f.LocalOrderID;
    b.request_id_ = f.RequestID;
    b.session_id_ = session_id.load(std::memory_order_relaxed);
    if (!one_sided) {
        b.buy_insert_price_ = f.BuyInsertPrice;
    }
    b.sell_insert_price_ = f.SellInsertPrice;
    // Computed from the record, because the body's buy price is not written for a one-sided quote.
    // A sell of 10.002 against a buy of 10.000 passes; equal prices or a sell below the buy fail.
    const double spread = f.SellInsertPrice - f.BuyInsertPrice;
    if (!(spread > k_min_quote_spread)) { // a NaN difference fails too
        SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "DoubleCompare not pass,ret:sellprice:%lf,buyprice%lf",
                  f.SellInsertPrice, f.BuyInsertPrice);
        return ns_quarlo::TS_RET_TRADE_QUOTE_PRICE_INVALID;
    }
    // An empty id is refused as the order insert refuses it.
    const char* client_id = usable_client_id(spi_agent_, account_no, exchange_id, 3);
    if (client_id == nullptr) {
        SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module,
                  "[ReqQuoteInsertOrder]  account id is invalid. BuySpeculator:%d,  SellSpeculator:%d", f.BuySpeculator,
                  f.SellSpeculator);
        return ns_quarlo::TS_RET_TRADE_CLIENT_ID_INVALID;
    }
    std::memcpy(b.client_id_, client_id, k_client_len);
    b.quote_id_ = quote_id;
    b.exchange_id_ = exchange_id;
    return ns_quarlo::TS_RET_SUCC;
}

// Tests the version and the order number before the lock, then fills the same body layout as
// ReqCancelOrder under its own opcode. An instrument without an exchange is reported as
// TS_RET_NOT_FIND_CONTRACT_ID here.
int CQ5FtdcTraderApiImp::ReqQuoteCancel(CQ5FtdcCancelOrderField* field) {
    int ret = check_trade_request(field, "check_input_param failed,tde_ret<%d>\n");
    if (ret != ns_quarlo::TS_RET_SUCC) {
        return ret;
    }
    if (server_version_.load(std::memory_order_relaxed) != k_server_version) {
        return not_supported("[ReqQuoteCancel]");
    }
    if (field->OrderSysID[k_order_sys_id_len] != '\0') {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "quote cancel OrderSysID invalid. \n");
        return ns_quarlo::TS_RET_TRADE_ORDER_SYS_ID_INVALID;
    }
    ep_lock guard(*native_, k_ep_trade);
    void* body =
        order_body(ns_quarlo::pkg_quote_order_cancel_req::pkg_opcode, udp_order_on_.load(std::memory_order_relaxed));
    if (body == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqQuoteCancel] get field failed.\n");
        return ns_quarlo::TS_RET_INTERNAL_ERROR;
    }
    ret =
        fill_cancel(*field, *static_cast<ns_quarlo::order_cancel_body*>(body), ns_quarlo::TS_RET_NOT_FIND_CONTRACT_ID);
    if (ret != ns_quarlo::TS_RET_SUCC) {
        return ret;
    }
    ret = post_message();
    if (ret != ns_quarlo::TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqQuoteCancel] post_message: ret<%u>.\n",
                  static_cast<unsigned>(ret));
    }
    return ret;
}

// Takes a TCP slot whatever udp_order_on_ says. The instrument, its exchange and the account's
// client id make up the request; there is no price, amount or side to check.
int CQ5FtdcTraderApiImp::ReqForQuote(CQ5FtdcForQuoteField* field) {
    int ret = check_trade_request(field, "check_input_param failed,tde_ret<%d>\n");
    if (ret != ns_quarlo::TS_RET_SUCC) {
        return ret;
    }
    if (server_version_.load(std::memory_order_relaxed) != k_server_version) {
        return not_supported("[ReqForQuote]");
    }
    ep_lock guard(*native_, k_ep_trade);
    void* slot = order_body(ns_quarlo::pkg_for_quote_req::pkg_opcode, false);
    if (slot == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqForQuote] ns_quarlo::TS_RET_INTERNAL_ERROR\n");
        return ns_quarlo::TS_RET_INTERNAL_ERROR;
    }
    auto& b = *static_cast<ns_quarlo::pkg_for_quote_req*>(slot);
    const std::uint32_t account_no = account_no_.load(std::memory_order_relaxed);
    // Looked up in the record, so it does not depend on contract_id_, which is filled further
    // down.
    const std::uint8_t exchange_id = spi_agent_.field_exchange_id(field->InstrumentID);
    // A 0 can be stored here, but the return below keeps that body from being posted.
    b.exchange_id_ = exchange_id;
    if (exchange_id == 0) {
        return ns_quarlo::TS_RET_NOT_FIND_CONTRACT_ID;
    }
    b.request_id_ = field->RequestID;
    b.account_no_ = account_no;
    std::memcpy(b.contract_id_, field->InstrumentID, sizeof(b.contract_id_));
    // Trading type 0 is fixed, as in ReqCombPosi, because no speculator is read from this record.
    const char* client_id = usable_client_id(spi_agent_, account_no, exchange_id, 0);
    if (client_id == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqForQuote] get_client_id fail\n");
        return ns_quarlo::TS_RET_TRADE_CLIENT_ID_INVALID;
    }
    std::memcpy(b.client_id_, client_id, k_client_len);
    ret = native_->post_trade_message();
    if (ret != ns_quarlo::TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqForQuote] post_trade_message:%d\n", ret);
    }
    return ret;
}

namespace {

// The requests that send nothing: a missing record is refused, any other accepted.
int no_send(const void* field, const char* null_line) {
    if (field == nullptr) {
        // null_line is used as the log's format string itself, so it must not contain a
        // conversion.
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, null_line);
        return ns_quarlo::TS_RET_INPUT_PARAM_ERROR;
    }
    return ns_quarlo::TS_RET_SUCC;
}

} // namespace

// A null record skips the login test so that no_send can answer TS_RET_INPUT_PARAM_ERROR: a
// missing record takes precedence over a missing login. A logged-in caller with a record gets
// success although no message leaves.
int CQ5FtdcTraderApiImp::ReqPerformOffset(CQ5FtdcPerformOffsetField* field) {
    if (field != nullptr && trade_login_status_.load() != E_LOGIN_STATUS_LOGGED_IN) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqPerformOffset] user is not logined in.\n");
        return ns_quarlo::TS_RET_NOT_LOGIN;
    }
    return no_send(field, "[ReqPerformOffset] input para is nullptr.\n");
}
// Takes the same record type and makes the same tests in the same order as ReqPerformOffset.
// Success does not mean that something was cancelled.
int CQ5FtdcTraderApiImp::ReqCancelPerformOffset(CQ5FtdcPerformOffsetField* field) {
    if (field != nullptr && trade_login_status_.load() != E_LOGIN_STATUS_LOGGED_IN) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqCancelPerformOffset] user is not logined in.\n");
        return ns_quarlo::TS_RET_NOT_LOGIN;
    }
    return no_send(field, "[ReqCancelPerformOffset] input para is nullptr.\n");
}
// From here to the end neither the login nor the server version is tested. A record that is not
// null is accepted even before login, and its contents are not read.
int CQ5FtdcTraderApiImp::ReqQryPerformOffset(CQ5FtdcQryPerformOffsetField* field) {
    return no_send(field, "[ReqQryPerformOffset] input para is nullptr.\n");
}
int CQ5FtdcTraderApiImp::ReqOptOffset(CQ5FtdcOptOffsetField* field) {
    return no_send(field, "[ReqOptOffset] input para is nullptr.\n");
}
int CQ5FtdcTraderApiImp::ReqCancelOptOffset(CQ5FtdcOptOffsetField* field) {
    return no_send(field, "[ReqCancelOptOffset] input para is nullptr.\n");
}
int CQ5FtdcTraderApiImp::ReqQryOptOffset(CQ5FtdcQryOptOffsetField* field) {
    return no_send(field, "[ReqQryOptOffset] input para is nullptr.\n");
}
int CQ5FtdcTraderApiImp::ReqQryExtOrder(CQ5FtdcQryExtOrderField* field) {
    return no_send(field, "[ReqQryExtOrder] input para is nullptr.\n");
}
int CQ5FtdcTraderApiImp::ReqPricesTrigger(CQ5FtdcPricesTriggerField* field) {
    return no_send(field, "[ReqPricesTrigger] input para is nullptr.\n");
}
int CQ5FtdcTraderApiImp::ReqCancelExtOrder(CQ5FtdcCancelExtOrderField* field) {
    return no_send(field, "[ReqCancelExtOrder] input para is nullptr.\n");
}

} // namespace q5ftdcapi
