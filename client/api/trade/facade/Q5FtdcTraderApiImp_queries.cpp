// Query requests: each checks its record, fills one package in the query endpoint's ring and
// returns at once; the answers come back on the engine thread (CQ5TraderSpiAgent_queries.cpp).
#include <cstring>

#include "Q5FtdcTraderApiImp.h"
#include "exchange_ids.h"
#include "pkg_query_req.h"
#include "trade_convert.h"
#include "ts_ret_codes.h"

namespace q5ftdcapi {

namespace {

// Turns each caller record into one typed request package on the query endpoint. A public method
// rejects a null record, then hands send_query the account, the server-version demand and a lambda
// that fills the body. send_query tests login and account first, then the version, and only then
// calls post_request, which is given the lambda to run on the package body. The small helpers at
// the top convert instrument, variety, exchange, type and order type the same way for the methods
// that use them. A nonzero result from a check or a fill goes back to the caller as a return code,
// so refusals are learned synchronously while answers arrive later.
constexpr std::uint8_t k_ep_query = 2;
constexpr std::size_t k_exchange_name_len = CQ5TraderSpiAgent::k_exchange_name_len;
// Its one placeholder takes an int, so it belongs only with query_account::checked, where
// check_request receives it. The query_account::none branch of send_query formats with the method
// name, a char pointer, and would mismatch this %d.
constexpr const char* k_check_login_fmt = "check_qry_login_status_account_id failed,qry_ret<%d>\n";
constexpr const char* k_no_line = "";

using ns_quarlo::TS_RET_INPUT_PARAM_ERROR;
using ns_quarlo::TS_RET_NOT_FIND_EXCHANGE_ID;
using ns_quarlo::TS_RET_QRYFRONT_EMPTY_CONTRACT;
using ns_quarlo::TS_RET_QRYFRONT_INVAL_CONT_TYPE;
using ns_quarlo::TS_RET_QRYFRONT_INVAL_EXCHG;
using ns_quarlo::TS_RET_SERVER_NOT_SUPPORT;
using ns_quarlo::TS_RET_SUCC;
using ns_quarlo::TS_RET_TRADE_INVALID_CONTRACT_TYPE;

// The record's instrument into the wire's first 136 bytes, when it has one (or always).
void put_instrument(char (&dst)[136], const char (&src)[136], bool always = false) noexcept {
    // With an empty instrument and always false, dst keeps whatever it held, so the caller must
    // not count on this to clear the field. When it does copy, all 136 bytes go over, including
    // those behind the NUL, and a text that fills the field arrives without a terminator.
    if (always || src[0] != '\0') {
        std::memcpy(dst, src, sizeof(dst));
    }
}

// A variety text of the record (9 bytes) into its 8-byte wire field, when it has one.
void put_variety(char (&dst)[8], const char (&src)[9]) noexcept {
    // The count is the size of the destination, so the ninth source byte is dropped. A variety of
    // eight characters fills the wire field completely and has no NUL there; a shorter one such as
    // "m" brings its NUL along.
    if (src[0] != '\0') {
        std::memcpy(dst, src, sizeof(dst));
    }
}

// The record's own spelling of the account, up to its NUL (at most 12 bytes: it passed the check).
void put_record_account(char (&dst)[13], const char (&src)[13]) noexcept {
    // Only the characters before the NUL are copied, so leftover bytes behind it in the caller's
    // record stay out of the package. No terminator is written here: what follows the text in dst
    // is what the field already held.
    std::memcpy(dst, src, ::strnlen(src, CQ5FtdcTraderApiImp::k_account_len));
}

// Public instrument type 0, 1, 2 (or 0, 1 when only two are allowed) to the wire's 1, 2, 3.
bool put_instrument_type(std::uint8_t& dst, std::int32_t type, std::int32_t highest = 2) noexcept {
    // The range is tested on the full 32-bit value before it is narrowed. Otherwise 256 would
    // become 257 and then 1 in the byte, and pass as type 0. On refusal dst is left untouched.
    if (type < 0 || type > highest) {
        return false;
    }
    // Shifting by one keeps 0 free on the wire: public 0 goes out as 1, and 2 as 3. With highest
    // set to 1, public 2 has already been refused above.
    dst = static_cast<std::uint8_t>(type + 1);
    return true;
}

// The id of an exchange name read within its field; 0 for "" and for unknown names.
std::uint8_t exchange_of(const char (&name)[k_exchange_name_len]) noexcept {
    // Since "" and an unknown name both come back as 0, a caller for whom the name is optional has
    // to test for "" first, as optional_exchange does. Callers that need an exchange simply refuse
    // 0.
    return CQ5TraderSpiAgent::get_exchange_id_by_name(name);
}
bool empty_name(const char (&name)[k_exchange_name_len]) noexcept { return name[0] == '\0'; }

// The name as a bounded text for a log line: never read past its field.
struct name_text {
    // The member initializer has zeroed text before this body runs, so copying just the characters
    // found is enough to leave a terminated string.
    explicit name_text(const char (&name)[k_exchange_name_len]) noexcept {
        std::memcpy(text, name, ::strnlen(name, k_exchange_name_len));
    }
    // The extra byte holds the NUL when a name fills its whole field with no terminator of its
    // own, which is what makes the text fit for a %s.
    char text[k_exchange_name_len + 1] = {};
};

// Optional exchange name: "" gives 0, an unknown one the refusal.
int optional_exchange(std::uint8_t& dst, const char (&name)[k_exchange_name_len], int refusal) noexcept {
    // An absent name is a valid request and must not reach the lookup, whose 0 would then be
    // mistaken for an unknown name.
    if (empty_name(name)) {
        dst = 0;
        return TS_RET_SUCC;
    }
    // On an unknown name dst is also left at 0, the same value as for no name, so only the return
    // code tells the two apart. The caller picks the refusal code because the queries do not all
    // answer with the same one.
    dst = exchange_of(name);
    return dst != 0 ? TS_RET_SUCC : refusal;
}

// The rule queries take "DCE" only.
int dce_only(const char* name, std::uint8_t& dst, const char (&ex)[k_exchange_name_len]) noexcept {
    // The comparison is bounded by the field, so a name without a NUL is not read past its end. It
    // is case-sensitive: "dce" and "" are both refused, which makes the exchange mandatory here,
    // unlike in optional_exchange. On refusal dst is not written.
    if (std::strncmp(ex, "DCE", k_exchange_name_len) != 0) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[%s] get_exchange_id_by_name fail. ex_id=0\n", name);
        return TS_RET_NOT_FIND_EXCHANGE_ID;
    }
    dst = k_exchange_dce;
    return TS_RET_SUCC;
}

// The two-byte order-type filter of the order and match queries; 52 when the type is unknown.
int put_order_type(std::int32_t order_type, std::uint8_t& first, std::uint8_t& second) noexcept {
    // The results come back in the converter's own order. Both callers store first as the price
    // type and second as the order type, so swapping the arguments here would exchange the two
    // filters without any compile error.
    return convert_req_order_type_to_n_order_type(order_type, first, second);
}

} // namespace

// The common path of the queries in this class. Body selects the package type that is sent, and
// fill writes its fields and returns TS_RET_SUCC or a refusal code. The lambdas passed in capture
// the caller's record by reference, so fill has to run before this call returns and must not be
// stored for later. The template is defined here ahead of its uses; another source file could not
// instantiate it from a declaration alone.
template <class Body, class Fill>
int CQ5FtdcTraderApiImp::send_query(const char* name, const char* account_id, query_account acc, bool v3,
                                    const char* login_fmt, Fill&& fill) {
    int ret = TS_RET_SUCC;
    // With query_account::none the account is not looked at, which is why those callers may pass
    // nullptr for account_id. Login is still required, but is then tested directly against
    // qry_login_status_.
    if (acc == query_account::checked) {
        ret = check_request(k_ep_query, account_id, login_fmt);
    } else if (qry_login_status_.load() != E_LOGIN_STATUS_LOGGED_IN) {
        ret = ns_quarlo::TS_RET_NOT_LOGIN;
        // In this branch a null or empty format means no log line; the return code is the same
        // either way. The format receives exactly one argument, the method name, so it may hold a
        // single %s and nothing else.
        if (login_fmt != nullptr && login_fmt[0] != '\0') {
            SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, login_fmt, name);
        }
    }
    // Leaving here means post_request has not been called, so a failed login or account check
    // takes no room in the ring.
    if (ret != TS_RET_SUCC) {
        return ret;
    }
    // The version is compared for equality, not as a minimum: a server reporting 2 or 4 is refused
    // alike. The test comes after the login check, so a client that is not logged in gets the
    // login error rather than the version error.
    if (v3 && server_version() != 3) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[%s] trade_server not support this func. trade_version<%u>\n",
                  name, static_cast<unsigned>(server_version()));
        return TS_RET_SERVER_NOT_SUPPORT;
    }
    return post_request<Body>(k_ep_query, [&](Body& b) {
        const int r = fill(b);
        // Gives each refused fill one line with the method name and code. A fill that logs its own
        // reason therefore produces two lines, the specific one and then this one.
        if (r != TS_RET_SUCC) {
            SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[%s] refused,ret<%d>\n", name, r);
        }
        // The code has to be passed on unchanged: it is how post_request learns whether the body
        // was filled or refused.
        return r;
    });
}

namespace {
// A null record: 62 and its line.
int null_record(const char* name) {
    // Callers must come here before send_query, because f->AccountID is evaluated as an argument
    // of that call. The null test thus precedes the login check, and a null record gets this
    // answer even when the session is not logged in.
    SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[%s] input para is nullptr.\n", name);
    return TS_RET_INPUT_PARAM_ERROR;
}
} // namespace

// The plainest query: it has no filters, so its fill cannot refuse and errors come only from the
// null test, the login and account checks or post_request.
int CQ5FtdcTraderApiImp::ReqQryCustomerCapital(CQ5FtdcQryCapitalField* f) {
    constexpr const char* name = "ReqQryCustomerCapital";
    if (f == nullptr) {
        return null_record(name);
    }
    return send_query<ns_quarlo::pkg_customer_fund_qry>(name, f->AccountID, query_account::checked, false, nullptr,
                                                        [&](ns_quarlo::pkg_customer_fund_qry& b) {
                                                            // The conversion keeps the id modulo 2^32, so -1
                                                            // would be sent as 4294967295. Most fills here do
                                                            // the same; the quote queries and the variety margin
                                                            // query assign RequestID without a cast.
                                                            b.request_id_ = static_cast<std::uint32_t>(f->RequestID);
                                                            // copy_account_id is given only the destination, not
                                                            // the record, so the account text does not come from
                                                            // f->AccountID. That one is used for the check;
                                                            // queries that send the record's own spelling call
                                                            // put_record_account instead.
                                                            copy_account_id(b.account_id_);
                                                            return TS_RET_SUCC;
                                                        });
}

namespace {
// Position, position detail and arbitrage position detail: instrument and type 0/1.
template <class Field, class Body>
int fill_position_qry(const Field& f, Body& b, bool whole_instrument) {
    b.request_id_ = static_cast<std::uint32_t>(f.RequestID);
    // With whole_instrument set, the 136 bytes are copied even if the record names no instrument,
    // so the field is overwritten in every case. Otherwise an empty instrument leaves it alone.
    put_instrument(b.contract_id_, f.InstrumentID, whole_instrument);
    // The limit of 1 allows two types only: 0 is sent as 1, 1 as 2, and 2 is refused here although
    // the order and match queries accept it.
    return put_instrument_type(b.contract_type_, f.InstrumentType, 1) ? TS_RET_SUCC : TS_RET_QRYFRONT_INVAL_CONT_TYPE;
}
} // namespace

int CQ5FtdcTraderApiImp::ReqQryPosition(CQ5FtdcQryPositionField* f) {
    constexpr const char* name = "ReqQryPosition";
    if (f == nullptr) {
        return null_record(name);
    }
    return send_query<ns_quarlo::pkg_customer_position_qry>(name, f->AccountID, query_account::checked, false,
                                                            k_check_login_fmt,
                                                            [&](ns_quarlo::pkg_customer_position_qry& b) {
                                                                copy_account_id(b.account_id_);
                                                                return fill_position_qry(*f, b, false);
                                                            });
}

// Shares its filter rules with ReqQryPosition through fill_position_qry, so a change there affects
// both. The difference is the package type and the login format given to the check.
int CQ5FtdcTraderApiImp::ReqQryPositionDetail(CQ5FtdcQryPositionDetailField* f) {
    constexpr const char* name = "ReqQryPositionDetail";
    if (f == nullptr) {
        return null_record(name);
    }
    return send_query<ns_quarlo::pkg_customer_position_detail_qry>(name, f->AccountID, query_account::checked, false,
                                                                   nullptr,
                                                                   [&](ns_quarlo::pkg_customer_position_detail_qry& b) {
                                                                       copy_account_id(b.account_id_);
                                                                       return fill_position_qry(*f, b, false);
                                                                   });
}

// Needs a version 3 server, and is the one position query that copies the instrument field
// unconditionally.
int CQ5FtdcTraderApiImp::ReqQryArbitrageCombineDetail(CQ5FtdcArbitrageCombineDetailField* f) {
    constexpr const char* name = "ReqQryArbitrageCombineDetail";
    if (f == nullptr) {
        return null_record(name);
    }
    return send_query<ns_quarlo::pkg_arbi_position_detail_qry>(
        name, f->AccountID, query_account::checked, true, nullptr, [&](ns_quarlo::pkg_arbi_position_detail_qry& b) {
            copy_account_id(b.account_id_);
            return fill_position_qry(*f, b, true);
        });
}

int CQ5FtdcTraderApiImp::ReqQryCombPosition(CQ5FtdcQryCombPositionField* f) {
    constexpr const char* name = "ReqQryCombPosition";
    if (f == nullptr) {
        return null_record(name);
    }
    return send_query<ns_quarlo::pkg_comb_position_qry>(
        name, f->AccountID, query_account::checked, true, k_check_login_fmt, [&](ns_quarlo::pkg_comb_position_qry& b) {
            b.request_id_ = static_cast<std::uint32_t>(f->RequestID);
            copy_account_id(b.account_id_);
            b.exchange_id_ = exchange_of(f->ExchangeID);
            // The exchange is mandatory: 0 stands for an empty as well as an unknown name, and
            // both are refused before the remaining filters are written.
            if (b.exchange_id_ == 0) {
                SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                          "[ReqQryCombPosition] ns_quarlo::TS_RET_NOT_FIND_EXCHANGE_ID. ex_id=0\n");
                return TS_RET_NOT_FIND_EXCHANGE_ID;
            }
            b.com_speculator_ = static_cast<std::uint8_t>(f->ComSpeculator);
            put_instrument(b.com_contract_id_, f->ComInstrumentID);
            return TS_RET_SUCC;
        });
}

int CQ5FtdcTraderApiImp::ReqQryMaxRiskInfo(CQ5FtdcQryMaxRiskInfoField* f) {
    constexpr const char* name = "ReqQryMaxRiskInfo";
    if (f == nullptr) {
        return null_record(name);
    }
    // Checks run exchange first, then type, so a record with both wrong is answered with
    // TS_RET_NOT_FIND_EXCHANGE_ID. Callers that act on the code depend on this order.
    return send_query<ns_quarlo::pkg_max_risk_info_qry>(
        name, f->AccountID, query_account::checked, true, k_check_login_fmt, [&](ns_quarlo::pkg_max_risk_info_qry& b) {
            b.request_id_ = static_cast<std::uint32_t>(f->RequestID);
            copy_account_id(b.account_id_);
            b.exchange_id_ = exchange_of(f->ExchangeID);
            if (b.exchange_id_ == 0) {
                SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                          "[ReqQryMaxRiskInfo] get_exchange_id_by_name fail. ex_id=0\n");
                return TS_RET_NOT_FIND_EXCHANGE_ID;
            }
            // All three public types are allowed here, sent as 1 to 3. The refusal code differs
            // from the TS_RET_QRYFRONT_INVAL_CONT_TYPE that the position, order and match queries
            // return for the same mistake.
            if (!put_instrument_type(b.contract_type_, f->InstrumentType)) {
                SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqQryMaxRiskInfo] invalid variety_type\n");
                return TS_RET_TRADE_INVALID_CONTRACT_TYPE;
            }
            put_instrument(b.contract_id_, f->InstrumentID);
            return TS_RET_SUCC;
        });
}

namespace {
// The two order queries share their body; the order-type pair goes second result first.
template <class Body>
int fill_order_qry(const CQ5FtdcQryOrderField& f, Body& b) {
    b.request_id_ = static_cast<std::uint32_t>(f.RequestID);
    if (!put_instrument_type(b.contract_type_, f.InstrumentType)) {
        return TS_RET_QRYFRONT_INVAL_CONT_TYPE;
    }
    b.order_status_ = static_cast<std::uint8_t>(f.OrderStatus);
    // The pair is received in locals so that the body's filter bytes are written only after the
    // conversion has succeeded, and so that the crossing below stays visible.
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    const int r = put_order_type(f.OrderType, first, second);
    if (r != TS_RET_SUCC) {
        return r;
    }
    // The order type is the converter's second result and the price type its first. The marked
    // positions run the other way round from the results, so assign by field name and not by
    // sequence.
    b.order_type_ = second; // @19
    b.price_type_ = first;  // @20
    b.local_order_id_ = f.LocalOrderID;
    b.q5_order_id_ = f.Q5OrderID;
    put_instrument(b.contract_id_, f.InstrumentID);
    return TS_RET_SUCC;
}
} // namespace

int CQ5FtdcTraderApiImp::ReqQryOrderInfo(CQ5FtdcQryOrderField* f) {
    constexpr const char* name = "ReqQryOrderInfo";
    if (f == nullptr) {
        return null_record(name);
    }
    return send_query<ns_quarlo::pkg_order_info_qry>(name, f->AccountID, query_account::checked, false, nullptr,
                                                     [&](ns_quarlo::pkg_order_info_qry& b) {
                                                         copy_account_id(b.account_id_);
                                                         return fill_order_qry(*f, b);
                                                     });
}

// Takes the same record and the same filters as ReqQryOrderInfo; only the package type differs,
// and with it the request that goes out. A new filter in fill_order_qry needs a matching field in
// both package types to compile.
int CQ5FtdcTraderApiImp::ReqQryOrderInfo_for_torvik(CQ5FtdcQryOrderField* f) {
    constexpr const char* name = "ReqQryOrderInfo_for_torvik";
    if (f == nullptr) {
        return null_record(name);
    }
    return send_query<ns_quarlo::pkg_order_info_qry_for_torvik>(
        name, f->AccountID, query_account::checked, false, nullptr, [&](ns_quarlo::pkg_order_info_qry_for_torvik& b) {
            copy_account_id(b.account_id_);
            return fill_order_qry(*f, b);
        });
}

int CQ5FtdcTraderApiImp::ReqQryMatchInfo(CQ5FtdcQryMatchField* f) {
    constexpr const char* name = "ReqQryMatchInfo";
    if (f == nullptr) {
        return null_record(name);
    }
    return send_query<ns_quarlo::pkg_match_info_qry>(
        name, f->AccountID, query_account::checked, false, nullptr, [&](ns_quarlo::pkg_match_info_qry& b) {
            b.request_id_ = static_cast<std::uint32_t>(f->RequestID);
            copy_account_id(b.account_id_);
            b.q5_order_id_ = f->Q5OrderID;
            // The instrument type is tested before the order type, as in fill_order_qry, so when
            // both are bad the caller gets TS_RET_QRYFRONT_INVAL_CONT_TYPE.
            if (!put_instrument_type(b.contract_type_, f->InstrumentType)) {
                return TS_RET_QRYFRONT_INVAL_CONT_TYPE;
            }
            put_instrument(b.contract_id_, f->InstrumentID);
            b.query_flag_ = 1;
            std::uint8_t first = 0;
            std::uint8_t second = 0;
            const int r = put_order_type(f->OrderType, first, second);
            if (r != TS_RET_SUCC) {
                SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqQryMatchInfo] ChangeFromOrderType fail,ret<%d>\n", r);
                return r;
            }
            // The mapping matches the order queries, first to price type and second to order type,
            // but the two bytes lie in the opposite sequence: price type comes first in this body,
            // order type first in that one. Copying the pair as a block from one layout to the
            // other would swap the filters.
            b.price_type_ = first;  // @155
            b.order_type_ = second; // @156
            return TS_RET_SUCC;
        });
}

int CQ5FtdcTraderApiImp::ReqQryQuoteOrderInfo(CQ5FtdcQuoteOrderField* f) {
    constexpr const char* name = "ReqQryQuoteOrderInfo";
    if (f == nullptr) {
        return null_record(name);
    }
    return send_query<ns_quarlo::pkg_for_quote_order_qry>(
        name, f->AccountID, query_account::checked, true, nullptr, [&](ns_quarlo::pkg_for_quote_order_qry& b) {
            b.request_id_ = f->RequestID;
            copy_account_id(b.account_id_);
            put_instrument(b.contract_id_, f->InstrumentID);
            b.local_order_id_ = f->LocalOrderID;
            b.q5_order_id_ = f->Q5OrderID;
            b.order_status_ = static_cast<std::uint8_t>(f->OrderStatus);
            b.exchange_id_ = exchange_of(f->ExchangeID);
            // An empty name is refused together with an unknown one, so unlike the two queries
            // built on fill_for_quote_qry, this one cannot ask without naming an exchange.
            if (b.exchange_id_ == 0) {
                return TS_RET_QRYFRONT_INVAL_EXCHG;
            }
            b.query_flag_ = 1;
            return TS_RET_SUCC;
        });
}

namespace {
// Request-for-quote and quote-notice queries: the whole request id, instrument, optional exchange.
template <class Field, class Body>
int fill_for_quote_qry(const Field& f, Body& b, int unknown_exchange) {
    b.request_id_ = f.RequestID;
    put_instrument(b.contract_id_, f.InstrumentID);
    // The exchange comes last because its result is the result of the whole fill. An empty name
    // succeeds with 0; an unknown one returns the code supplied by the caller, by which time the
    // id and instrument are already in the body.
    return optional_exchange(b.exchange_id_, f.ExchangeID, unknown_exchange);
}
} // namespace

int CQ5FtdcTraderApiImp::ReqQryQuoteNotice(CQ5FtdcQryQuoteNoticeField* f) {
    constexpr const char* name = "ReqQryQuoteNotice";
    if (f == nullptr) {
        return null_record(name);
    }
    return send_query<ns_quarlo::pkg_for_quote_nty_qry>(
        name, f->AccountID, query_account::checked, true, nullptr, [&](ns_quarlo::pkg_for_quote_nty_qry& b) {
            copy_account_id(b.account_id_);
            return fill_for_quote_qry(*f, b, TS_RET_QRYFRONT_INVAL_EXCHG);
        });
}

// Differs from ReqQryQuoteNotice in the package type and in the code for an unknown exchange,
// TS_RET_NOT_FIND_EXCHANGE_ID instead of TS_RET_QRYFRONT_INVAL_EXCHG. Merging the two would change
// what callers see.
int CQ5FtdcTraderApiImp::ReqQryForQuote(CQ5FtdcQryForQuoteField* f) {
    constexpr const char* name = "ReqQryForQuote";
    if (f == nullptr) {
        return null_record(name);
    }
    return send_query<ns_quarlo::pkg_for_quote_rtn_qry>(
        name, f->AccountID, query_account::checked, true, nullptr, [&](ns_quarlo::pkg_for_quote_rtn_qry& b) {
            copy_account_id(b.account_id_);
            return fill_for_quote_qry(*f, b, TS_RET_NOT_FIND_EXCHANGE_ID);
        });
}

// Its fill has no exchange or type to validate and therefore always succeeds. An empty
// InstrumentID leaves the wire field as it was and does not fail the query.
int CQ5FtdcTraderApiImp::ReqQryAutoExecAband(CQ5FtdcQryAutoExecAbandField* f) {
    constexpr const char* name = "ReqQryAutoExecAband";
    if (f == nullptr) {
        return null_record(name);
    }
    return send_query<ns_quarlo::pkg_auto_exec_aband_qry>(name, f->AccountID, query_account::checked, false, nullptr,
                                                          [&](ns_quarlo::pkg_auto_exec_aband_qry& b) {
                                                              b.request_id_ = static_cast<std::uint32_t>(f->RequestID);
                                                              copy_account_id(b.account_id_);
                                                              put_instrument(b.contract_id_, f->InstrumentID);
                                                              b.local_order_id_ = f->LocalOrderID;
                                                              return TS_RET_SUCC;
                                                          });
}

int CQ5FtdcTraderApiImp::ReqQryOptExecAband(CQ5FtdcQryOptExecAbandField* f) {
    constexpr const char* name = "ReqQryOptExecAband";
    if (f == nullptr) {
        return null_record(name);
    }
    return send_query<ns_quarlo::pkg_opt_exec_aband_qry>(
        name, f->AccountID, query_account::checked, false, nullptr, [&](ns_quarlo::pkg_opt_exec_aband_qry& b) {
            b.request_id_ = static_cast<std::uint32_t>(f->RequestID);
            copy_account_id(b.account_id_);
            b.local_order_id_ = f->LocalOrderID;
            put_instrument(b.contract_id_, f->InstrumentID);
            // An unknown name is sent as 0, all exchanges, after its line.
            if (optional_exchange(b.exchange_id_, f->ExchangeID, TS_RET_QRYFRONT_INVAL_EXCHG) != TS_RET_SUCC) {
                SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                          "[ReqQryOptExecAband] ns_quarlo::TS_RET_QRYFRONT_INVAL_EXCHG exchangeid:%s\n",
                          name_text(f->ExchangeID).text);
                b.exchange_id_ = 0;
            }
            // Only 1, 2 and 4 are written; any other value, 3 included, leaves open_close_
            // untouched and the query goes on without an error.
            if (f->OpenCloseType == 1 || f->OpenCloseType == 2 || f->OpenCloseType == 4) {
                b.open_close_ = static_cast<std::uint8_t>(f->OpenCloseType);
            }
            if (f->OptExecAbandType != 1 && f->OptExecAbandType != 2) {
                SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                          "[ReqQryOptExecAband] trade_server not support this func.\n");
            }
            b.exec_aband_flag_ = static_cast<std::uint8_t>(f->OptExecAbandType);
            b.q5_order_id_ = f->Q5OrderID;
            return TS_RET_SUCC;
        });
}

// ---- Reference data ----

int CQ5FtdcTraderApiImp::ReqQryExchangeStatus(CQ5FtdcQryExchangeStatusField* f) {
    constexpr const char* name = "ReqQryExchangeStatus";
    if (f == nullptr) {
        return null_record(name);
    }
    // No account is passed or checked, only the login state, and the format given here fits that
    // branch with its single %s. The exchange is mandatory, so an empty name is refused along with
    // an unknown one.
    return send_query<ns_quarlo::pkg_exchange_info_qry>(
        name, nullptr, query_account::none, false, "[%s] ns_quarlo::TS_RET_NOT_LOGIN\n",
        [&](ns_quarlo::pkg_exchange_info_qry& b) {
            b.request_id_ = static_cast<std::uint32_t>(f->RequestID);
            b.exchange_id_ = exchange_of(f->ExchangeID);
            return b.exchange_id_ != 0 ? TS_RET_SUCC : TS_RET_QRYFRONT_INVAL_EXCHG;
        });
}

int CQ5FtdcTraderApiImp::ReqTradingDay(CQ5FtdcTradingDayField* f) {
    constexpr const char* name = "ReqTradingDay";
    if (f == nullptr) {
        return null_record(name);
    }
    // Needs a login but no account, and its body takes nothing from the record except the request
    // id.
    return send_query<ns_quarlo::pkg_trade_day_qry>(name, nullptr, query_account::none, false, k_no_line,
                                                    [&](ns_quarlo::pkg_trade_day_qry& b) {
                                                        b.request_id_ = static_cast<std::uint32_t>(f->RequestID);
                                                        return TS_RET_SUCC;
                                                    });
}

int CQ5FtdcTraderApiImp::ReqQryServerTime(CQ5FtdcQryServerTimeField* f) {
    constexpr const char* name = "ReqQryServerTime";
    if (f == nullptr) {
        return null_record(name);
    }
    // Needs a version 3 server as well as a checked account, whereas ReqTradingDay requires
    // neither.
    return send_query<ns_quarlo::pkg_server_time_qry>(name, f->AccountID, query_account::checked, true,
                                                      k_check_login_fmt, [&](ns_quarlo::pkg_server_time_qry& b) {
                                                          b.request_id_ = static_cast<std::uint32_t>(f->RequestID);
                                                          copy_account_id(b.account_id_);
                                                          return TS_RET_SUCC;
                                                      });
}

int CQ5FtdcTraderApiImp::ReqQryExchangeInstrument(CQ5FtdcQryExchangeInstrumentField* f) {
    constexpr const char* name = "ReqQryExchangeInstrument";
    if (f == nullptr) {
        return null_record(name);
    }
    return send_query<ns_quarlo::pkg_exchange_contract_qry>(
        name, f->AccountID, query_account::checked, false, nullptr, [&](ns_quarlo::pkg_exchange_contract_qry& b) {
            b.request_id_ = static_cast<std::uint32_t>(f->RequestID);
            copy_account_id(b.account_id_);
            // An empty name asks with exchange 0. Only a name that is given but not recognised is
            // refused, and it is logged through name_text because the record's field may lack a
            // terminator.
            if (optional_exchange(b.exchange_id_, f->ExchangeID, TS_RET_QRYFRONT_INVAL_EXCHG) != TS_RET_SUCC) {
                SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                          "[ReqQryExchangeInstrument] ns_quarlo::TS_RET_QRYFRONT_INVAL_EXCHG exchangeid:%s\n",
                          name_text(f->ExchangeID).text);
                return TS_RET_QRYFRONT_INVAL_EXCHG;
            }
            return put_instrument_type(b.contract_type_, f->InstrumentType) ? TS_RET_SUCC
                                                                            : TS_RET_QRYFRONT_INVAL_CONT_TYPE;
        });
}

int CQ5FtdcTraderApiImp::ReqQrySpecifyInstrument(CQ5FtdcQrySpecificInstrumentField* f) {
    constexpr const char* name = "ReqQrySpecifyInstrument";
    if (f == nullptr) {
        return null_record(name);
    }
    // Refused before the lock and the slot, so a full ring still answers 1039.
    const int checked = check_request(k_ep_query, f->AccountID);
    if (checked != TS_RET_SUCC) {
        return checked;
    }
    // The instrument is what this query is about, so an empty one is an error here, while
    // elsewhere it just leaves the filter out. Testing it after the account check means that a
    // failed check is reported first.
    if (f->InstrumentID[0] == '\0') {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[%s] ns_quarlo::TS_RET_QRYFRONT_EMPTY_CONTRACT\n", name);
        return TS_RET_QRYFRONT_EMPTY_CONTRACT;
    }
    // send_query repeats the account check made above, so a state that changed in between is still
    // noticed. Inside the fill the exchange is judged before the type, and the type may be 0 to 2.
    return send_query<ns_quarlo::pkg_specify_contract_qry>(
        name, f->AccountID, query_account::checked, false, nullptr, [&](ns_quarlo::pkg_specify_contract_qry& b) {
            b.request_id_ = static_cast<std::uint32_t>(f->RequestID);
            copy_account_id(b.account_id_);
            if (optional_exchange(b.exchange_id_, f->ExchangeID, TS_RET_QRYFRONT_INVAL_EXCHG) != TS_RET_SUCC) {
                return TS_RET_QRYFRONT_INVAL_EXCHG;
            }
            put_instrument(b.contract_id_, f->InstrumentID);
            return put_instrument_type(b.contract_type_, f->InstrumentType) ? TS_RET_SUCC
                                                                            : TS_RET_QRYFRONT_INVAL_CONT_TYPE;
        });
}

int CQ5FtdcTraderApiImp::ReqQryArbitrageInstrument(CQ5FtdcAbiInstrumentField* f) {
    constexpr const char* name = "ReqQryArbitrageInstrument";
    if (f == nullptr) {
        return null_record(name);
    }
    return send_query<ns_quarlo::pkg_arbitrage_contract_qry>(
        name, f->AccountID, query_account::checked, true, nullptr, [&](ns_quarlo::pkg_arbitrage_contract_qry& b) {
            b.request_id_ = static_cast<std::uint32_t>(f->RequestID);
            copy_account_id(b.account_id_);
            // The exchange is the only filter, so its outcome is returned directly: success for an
            // empty or known name, TS_RET_QRYFRONT_INVAL_EXCHG for an unknown one.
            return optional_exchange(b.exchange_id_, f->ExchangeID, TS_RET_QRYFRONT_INVAL_EXCHG);
        });
}

int CQ5FtdcTraderApiImp::ReqQryCombInstrument(CQ5FtdcQryCombInstrumentField* f) {
    constexpr const char* name = "ReqQryCombInstrument";
    if (f == nullptr) {
        return null_record(name);
    }
    return send_query<ns_quarlo::pkg_comb_contract_qry>(
        name, f->AccountID, query_account::checked, true, nullptr, [&](ns_quarlo::pkg_comb_contract_qry& b) {
            b.request_id_ = static_cast<std::uint32_t>(f->RequestID);
            copy_account_id(b.account_id_);
            // The result is held back while the instrument is copied, so the field is written even
            // in a body that is then refused. The final argument below forces the copy for an
            // empty instrument too.
            const int r = optional_exchange(b.exchange_id_, f->ExchangeID, TS_RET_QRYFRONT_INVAL_EXCHG);
            put_instrument(b.contract_id_, f->InstrumentID, true);
            return r;
        });
}

int CQ5FtdcTraderApiImp::ReqQryVarietyStatus(CQ5FtdcQryVarietyStatusField* f) {
    constexpr const char* name = "ReqQryVarietyStatus";
    if (f == nullptr) {
        return null_record(name);
    }
    return send_query<ns_quarlo::pkg_variety_status_qry>(
        name, f->AccountID, query_account::checked, false, nullptr, [&](ns_quarlo::pkg_variety_status_qry& b) {
            b.request_id_ = static_cast<std::uint32_t>(f->RequestID);
            if (optional_exchange(b.exchange_id_, f->ExchangeID, TS_RET_INPUT_PARAM_ERROR) != TS_RET_SUCC) {
                // An unknown exchange gives the same code as a null record, so from the return
                // value alone a caller cannot tell these two mistakes apart; the log lines differ.
                return TS_RET_INPUT_PARAM_ERROR;
            }
            put_variety(b.variety_id_, f->VarietyID);
            // This query sends the account as spelled in the record, not through copy_account_id.
            // The copy relies on send_query having checked the same AccountID beforehand.
            put_record_account(b.account_id_, f->AccountID);
            return TS_RET_SUCC;
        });
}

int CQ5FtdcTraderApiImp::ReqQryRuLeInfo(CQ5FtdcQryRuLeInfoField* f) {
    constexpr const char* name = "ReqQryRuLeInfo";
    if (f == nullptr) {
        return null_record(name);
    }
    return send_query<ns_quarlo::pkg_rule_info_qry>(name, f->AccountID, query_account::checked, true, k_check_login_fmt,
                                                    [&](ns_quarlo::pkg_rule_info_qry& b) {
                                                        b.request_id_ = static_cast<std::uint32_t>(f->RequestID);
                                                        // The refusal is kept in r while the other fields
                                                        // are filled, then returned. dce_only takes the
                                                        // method name because it writes its own log line,
                                                        // ahead of the general one in send_query.
                                                        const int r = dce_only(name, b.exchange_id_, f->ExchangeID);
                                                        put_instrument(b.contract_id_, f->InstrumentID);
                                                        return r;
                                                    });
}

// The two leg varieties are optional and independent: an empty one leaves its field alone without
// affecting the other. AccountID is checked by send_query, but this fill writes no account into
// the body.
int CQ5FtdcTraderApiImp::ReqQryRuLeInterVarInfo(CQ5FtdcQryRuLeInterVarInfoField* f) {
    constexpr const char* name = "ReqQryRuLeInterVarInfo";
    if (f == nullptr) {
        return null_record(name);
    }
    return send_query<ns_quarlo::pkg_rule_inter_var_info_qry>(
        name, f->AccountID, query_account::checked, true, k_check_login_fmt,
        [&](ns_quarlo::pkg_rule_inter_var_info_qry& b) {
            b.request_id_ = static_cast<std::uint32_t>(f->RequestID);
            const int r = dce_only(name, b.exchange_id_, f->ExchangeID);
            put_variety(b.variety_id_leg1_, f->VarietyIDLeg1);
            put_variety(b.variety_id_leg2_, f->VarietyIDLeg2);
            b.group_no_ = f->GroupNo;
            return r;
        });
}

int CQ5FtdcTraderApiImp::ReqQryRuLeIntraVarInfo(CQ5FtdcQryRuLeIntraVarInfoField* f) {
    constexpr const char* name = "ReqQryRuLeIntraVarInfo";
    if (f == nullptr) {
        return null_record(name);
    }
    return send_query<ns_quarlo::pkg_rule_intra_var_info_qry>(
        name, f->AccountID, query_account::checked, true, k_check_login_fmt,
        [&](ns_quarlo::pkg_rule_intra_var_info_qry& b) {
            b.request_id_ = static_cast<std::uint32_t>(f->RequestID);
            const int r = dce_only(name, b.exchange_id_, f->ExchangeID);
            // An empty variety is not an error; the exchange is the one filter of this query that
            // can refuse it.
            put_variety(b.variety_id_, f->VarietyID);
            return r;
        });
}

int CQ5FtdcTraderApiImp::ReqQryClientRatioInfo(CQ5FtdcQryClientRatioInfoField* f) {
    constexpr const char* name = "ReqQryClientRatioInfo";
    if (f == nullptr) {
        return null_record(name);
    }
    return send_query<ns_quarlo::pkg_client_ratio_info_qry>(
        name, f->AccountID, query_account::checked, true, k_check_login_fmt,
        [&](ns_quarlo::pkg_client_ratio_info_qry& b) {
            b.request_id_ = static_cast<std::uint32_t>(f->RequestID);
            const int r = dce_only(name, b.exchange_id_, f->ExchangeID);
            // Sends the record's spelling of the account, which send_query has already checked. It
            // is written even when the exchange was refused, and r still carries that refusal
            // back.
            put_record_account(b.account_id_, f->AccountID);
            return r;
        });
}

// Combines the rules of its neighbours: a version 3 server, "DCE" as the mandatory exchange, the
// account as the record spells it, and an optional variety cut to eight bytes.
int CQ5FtdcTraderApiImp::ReqQryRuLeVarietyMarginDetail(CQ5FtdcQryRuLeVarietyMarginDetailField* f) {
    constexpr const char* name = "ReqQryRuLeVarietyMarginDetail";
    if (f == nullptr) {
        return null_record(name);
    }
    return send_query<ns_quarlo::pkg_rule_var_margin_detail_qry>(
        name, f->AccountID, query_account::checked, true, k_check_login_fmt,
        [&](ns_quarlo::pkg_rule_var_margin_detail_qry& b) {
            b.request_id_ = f->RequestID;
            const int r = dce_only(name, b.exchange_id_, f->ExchangeID);
            put_record_account(b.account_id_, f->AccountID);
            put_variety(b.variety_id_, f->VarietyID);
            return r;
        });
}

} // namespace q5ftdcapi
