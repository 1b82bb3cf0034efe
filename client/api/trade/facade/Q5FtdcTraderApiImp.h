#pragma once
// The object behind every CQ5FtdcTraderApi pointer: the facade that checks requests and hands
// them to the native layer, and owner of the callback agent.
//
// Every request runs on its caller's thread along one shared path (send_request): checks
// without a lock, then the endpoint's request lock from slot to post, released on every way out.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "CQ5TraderSpiAgent.h"
#include "byte_spin_lock.h"
#include "log/smart_log.h"
#include "q5_trader_api_imp.h"
#include "q5ftdcapi/trader_api.h"
#include "trade_log.h"
#include "ts_ret_codes.h"

namespace q5ftdcapi {

enum net_status : std::uint8_t { E_NET_CONN_DISCONED = 1, E_NET_CONN_CONED = 2 };
enum login_status : std::uint8_t {
    E_LOGIN_STATUS_UNLOG = 1,
    E_LOGIN_STATUS_LOGGING_IN = 2,
    E_LOGIN_STATUS_LOGGED_IN = 3,
    E_LOGIN_STATUS_LOGGING_OUT = 4,
};

class CQ5FtdcTraderApiImp : public CQ5FtdcTraderApi {
public:
    CQ5FtdcTraderApiImp();
    ~CQ5FtdcTraderApiImp() override;
    CQ5FtdcTraderApiImp(const CQ5FtdcTraderApiImp&) = delete;
    CQ5FtdcTraderApiImp& operator=(const CQ5FtdcTraderApiImp&) = delete;

    void SetRsaPubKey(unsigned int key_index) override;
    void Release() override;
    int Init(const char* pszTradeFrontAddr, const char* pszQueryFrontAddr, CQ5FtdcTraderSpi* spi_ptr, int output_core,
             int input_core) override;
    void SetLogLevel(int log_level, int flush_level) override;
    int SetBusyPolling(unsigned int low, unsigned int high) override;
    int Join() override;
    void SubscribePrivateTopic(int resume_mode, unsigned int start_no) override;
    void SetMatchInfoAdvanced(bool advanced) override;
    int ReqUserLogin(CQ5FtdcReqRelayLoginField* field) override;
    int ReqUserLogin(CQ5FtdcReqUserLoginField* field) override;
    int ReqUserLogout(CQ5FtdcReqUserLogoutField* field) override;
    int ReqResetPassword(CQ5FtdcReqResetPasswordField* field) override;
    int ReqInsertOrder(CQ5FtdcInsertOrderField* field) override;
    int ReqCancelOrder(CQ5FtdcCancelOrderField* field) override;
    int ReqQryPosition(CQ5FtdcQryPositionField* field) override;
    int ReqQryPositionDetail(CQ5FtdcQryPositionDetailField* field) override;
    int ReqQryCustomerCapital(CQ5FtdcQryCapitalField* field) override;
    int ReqQryExchangeInstrument(CQ5FtdcQryExchangeInstrumentField* field) override;
    int ReqQryOrderInfo(CQ5FtdcQryOrderField* field) override;
    int ReqQryMatchInfo(CQ5FtdcQryMatchField* field) override;
    int ReqQrySpecifyInstrument(CQ5FtdcQrySpecificInstrumentField* field) override;
    int ReqQryExchangeStatus(CQ5FtdcQryExchangeStatusField* field) override;
    int ReqQryArbitrageInstrument(CQ5FtdcAbiInstrumentField* field) override;
    int ReqQuoteInsert(CQ5FtdcQuoteInsertField* field) override;
    int ReqQuoteCancel(CQ5FtdcCancelOrderField* field) override;
    int ReqCancelAllOrder(CQ5FtdcCancelAllOrderField* field) override;
    int ReqForQuote(CQ5FtdcForQuoteField* field) override;
    int ReqQryForQuote(CQ5FtdcQryForQuoteField* field) override;
    int ReqQryQuoteOrderInfo(CQ5FtdcQuoteOrderField* field) override;
    int ReqQryQuoteNotice(CQ5FtdcQryQuoteNoticeField* field) override;
    int ReqQryArbitrageCombineDetail(CQ5FtdcArbitrageCombineDetailField* field) override;
    int ReqTradingDay(CQ5FtdcTradingDayField* field) override;
    int ReqOptOffset(CQ5FtdcOptOffsetField* field) override;
    int ReqCancelOptOffset(CQ5FtdcOptOffsetField* field) override;
    int ReqQryOptOffset(CQ5FtdcQryOptOffsetField* field) override;
    int ReqPerformOffset(CQ5FtdcPerformOffsetField* field) override;
    int ReqCancelPerformOffset(CQ5FtdcPerformOffsetField* field) override;
    int ReqQryPerformOffset(CQ5FtdcQryPerformOffsetField* field) override;
    int ReqCombPosi(CQ5FtdcCombPosiField* field) override;
    int ReqQryCombPosition(CQ5FtdcQryCombPositionField* field) override;
    int ReqQryCombInstrument(CQ5FtdcQryCombInstrumentField* field) override;
    int ReqOptExecOrAband(CQ5FtdcOptExecOrAbandField* field) override;
    int ReqCancelOptExecOrAband(CQ5FtdcCancelOptExecAbandField* field) override;
    int ReqQryMaxRiskInfo(CQ5FtdcQryMaxRiskInfoField* field) override;
    int ReqQryServerTime(CQ5FtdcQryServerTimeField* field) override;
    int ReqQryRuLeInfo(CQ5FtdcQryRuLeInfoField* field) override;
    int ReqQryRuLeInterVarInfo(CQ5FtdcQryRuLeInterVarInfoField* field) override;
    int ReqQryRuLeIntraVarInfo(CQ5FtdcQryRuLeIntraVarInfoField* field) override;
    int ReqQryClientRatioInfo(CQ5FtdcQryClientRatioInfoField* field) override;
    int ReqQryRuLeVarietyMarginDetail(CQ5FtdcQryRuLeVarietyMarginDetailField* field) override;
    int ReqQryAutoExecAband(CQ5FtdcQryAutoExecAbandField* field) override;
    int ReqQryOptExecAband(CQ5FtdcQryOptExecAbandField* field) override;
    const char* GetVersion() override;
    int ReqWarmInsertOrder() override;
    int ReqQryOrderInfo_for_torvik(CQ5FtdcQryOrderField* field) override;
    int ReqQryVarietyStatus(CQ5FtdcQryVarietyStatusField* field) override;
    void RegUdpAddr(const char* udp_addr) override;
    // Not in the public class, so applications cannot reach them.
    virtual int ReqPricesTrigger(CQ5FtdcPricesTriggerField* field);
    virtual int ReqQryExtOrder(CQ5FtdcQryExtOrderField* field);
    virtual int ReqCancelExtOrder(CQ5FtdcCancelExtOrderField* field);

    static constexpr std::size_t k_account_len = 12;
    // The terminal collector's signature; tests put in results the host cannot give.
    using system_info_fn = int (*)(char* text, int* len, unsigned key_index);

    CQ5TraderSpiAgent& spi_agent() noexcept { return spi_agent_; }
    q5_api::q5_trader_api_imp* native() const noexcept { return native_; }
    // The remembered account, 12 characters and a NUL.
    void copy_account_id(char (&out)[13]) const noexcept;
    std::uint8_t rsa_key_index() const noexcept { return rsa_key_index_.load(std::memory_order_relaxed); }
    const std::string& reg_udp_addr() const noexcept { return reg_udp_addr_; }
    void set_system_info_collector(system_info_fn fn) noexcept { collector_ = fn; }
    // Test-only: the endpoints' tick period in microseconds (0: the library's own); before Init.
    void set_tick_us(std::uint32_t us) noexcept { tick_us_ = us; }
    std::uint8_t trade_login_status() const noexcept { return trade_login_status_.load(); }
    std::uint8_t qry_login_status() const noexcept { return qry_login_status_.load(); }
    std::uint8_t trade_net_status() const noexcept { return trade_net_status_.load(); }
    std::uint8_t qry_net_status() const noexcept { return qry_net_status_.load(); }
    bool udp_order_on() const noexcept { return udp_order_on_.load(std::memory_order_relaxed); }

    // True when account is not null and has at most max_len characters within its first
    // max_len + 1 bytes (a text with no NUL there is too long).
    static bool CheckAccount(const char* account, std::size_t max_len = k_account_len);
    // The MAC text (12 lower-case hex digits) of the interface holding local_ip; 0 or a
    // platform's failure code (Linux 1..4, Windows 1..3).
    static int get_host_mac(const char* local_ip, char (&mac)[25]);

    // Posts the pending order request by the path in force (datagram when the UDP path is on).
    int post_message();

    // The shared request path, steps 2 to 9 (the caller has refused a null record): the login
    // state of ep_type (1 trade, 2 query), the account, then the endpoint's lock, a zeroed body
    // of Body, fill(Body&) returning 0 or a refusal, and the post. The lock is free again on
    // every way out.
    template <class Body, class Fill>
    int send_request(std::uint8_t ep_type, const char* account_id, Fill&& fill) {
        const int ret = check_request(ep_type, account_id);
        return ret != ns_quarlo::TS_RET_SUCC ? ret : post_request<Body>(ep_type, std::forward<Fill>(fill));
    }
    // Its steps 2 and 3, logged with fail_fmt (a "%d" for the code; "" for no line) or the shared line.
    int check_request(std::uint8_t ep_type, const char* account_id, const char* fail_fmt = nullptr) const;
    // Its steps from the lock on.
    template <class Body, class Fill>
    int post_request(std::uint8_t ep_type, Fill&& fill);

    // ---- Queries (Q5FtdcTraderApiImp_queries.cpp) ----
    // How a query checks its record's account: against the login's, or not at all.
    enum class query_account : std::uint8_t { checked, none };
    // The query path: login state, account (unless none), the server version when v3, then
    // post_request on the query endpoint. name tags the log lines; login_fmt logs a failed
    // login or account check (null: the shared line; "" : no line).
    template <class Body, class Fill>
    int send_query(const char* name, const char* account_id, query_account acc, bool v3, const char* login_fmt,
                   Fill&& fill);
    std::uint8_t server_version() const noexcept { return server_version_.load(std::memory_order_relaxed); }
    // ---- end of queries ----

    // Steps 2 and 3 of the shared path: the login state of ep_type, then the account; 0, 33 or 1.
    int check_login_and_account(std::uint8_t ep_type, const char* account_id) const;
    int check_login_and_account_field(std::uint8_t ep_type, const char (&account_id)[13]) const;

    // The comparison key of an account: its first 12 characters (up to a NUL), zero-padded,
    // packed in two words; letter case folded away on Linux, kept on Windows (the host's rule). len is the
    // text's length counted up to 13, so one pass also tells a text too long.
    struct account_key_t {
        std::uint64_t lo;
        std::uint64_t hi;
        std::size_t len;
    };
    static account_key_t account_key(const char* account_id) noexcept;
    // The same key of a whole 13-byte record field, read two words at a time.
    static account_key_t field_account_key(const char (&account_id)[13]) noexcept;

private:
    friend class CQ5TraderSpiAgent; // fills warm_instrument_id_ under its directory lock, the session states

    // Holds an endpoint's request lock for a scope; every way out frees it.
    class ep_lock {
    public:
        ep_lock(q5_api::q5_trader_api_imp& n, std::uint8_t ep_type) : n_(n), trade_(ep_type == 1) {
            trade_ ? n_.lock_trade() : n_.lock_query();
        }
        ~ep_lock() { trade_ ? n_.unlock_trade() : n_.unlock_query(); }
        ep_lock(const ep_lock&) = delete;
        ep_lock& operator=(const ep_lock&) = delete;

    private:
        q5_api::q5_trader_api_imp& n_;
        bool trade_;
    };

    // 33 unless ep_type's front is logged in; then 1 (with CheckAccount's line when too long)
    // unless k is the remembered account's key.
    int login_verdict(std::uint8_t ep_type) const;
    int key_verdict(const account_key_t& k, const char* account_id) const;
    bool key_matches(const account_key_t& k) const noexcept {
        return k.lo == account_key_lo_.load(std::memory_order_relaxed) &&
               k.hi == account_key_hi_.load(std::memory_order_relaxed);
    }
    // The one account comparison: the keys of the first 12 characters are equal.
    bool account_matches(const char* account_id) const noexcept {
        return account_id != nullptr && key_matches(account_key(account_id));
    }
    // Remembers account_id while both fronts are logged out and no other login is on its way,
    // else compares it; one step under account_lock_, so two logins at once cannot both write.
    bool remember_or_compare_account(const char* account_id);
    // Ends the claim a successful remember_or_compare_account made.
    void login_done() noexcept;
    void store_account(const char* account_id) noexcept;

    // Order, exec/abandon, combination, quote and for-quote requests
    // (Q5FtdcTraderApiImp_orders.cpp). Each runs on its caller's thread; every step from
    // taking the trade lock holds it, and every way out frees it.
    int insert_order_tcp(const CQ5FtdcInsertOrderField& f);
    int insert_order_udp(const CQ5FtdcInsertOrderField& f);
    // Under trade_lock_: the zeroed body of opcode on the order path chosen (the datagram
    // buffer or a trade ring slot); null when there is none. extra counts for 1074 only.
    void* order_body(std::uint32_t opcode, bool udp, std::uint32_t extra = 0);
    int quote_insert_fill(const CQ5FtdcQuoteInsertField& f, std::uint8_t exchange_id, bool one_sided,
                          std::int64_t quote_id, ns_quarlo::pkg_quote_order_insert_req& b);
    // Cancel body of an order or a quote (same layout): copies the record, 0 or the
    // refusal of an unknown instrument (not_found).
    int fill_cancel(const CQ5FtdcCancelOrderField& f, ns_quarlo::order_cancel_body& b, int not_found);
    // 62, then the login state and the account of a trade request; logged with line.
    template <class Field>
    int check_trade_request(const Field* field, const char* line) const;
    // 169 for a trade server of another version than 3, logged with the request's name.
    int not_supported(const char* request) const;
    // A TCP order's stamp for the warm order's rule: the coarse monotonic clock when its tick fits
    // the rule (asked once, into stamp_clock_coarse_), else the exact one.
    static bool coarse_clock_fits() noexcept;
    std::uint64_t order_stamp_ns() const noexcept;

    template <class Field>
    int user_login(Field* field, bool relay);
    int set_req_login_field(const CQ5FtdcReqUserLoginField& f, ns_quarlo::pkg_login_req& body);
    int get_and_check_sysinfo(const char* app_id, ns_quarlo::pkg_login_req& body);
    static void set_relay_sysinfo(const CQ5FtdcReqRelayLoginField& f, ns_quarlo::pkg_login_req& body);
    int req_user_login(const ns_quarlo::pkg_login_req& body, std::uint16_t session_type);
    // 30 for a login of session_type while its front is not unlogged, with its check line.
    static int relogin_refused(std::uint16_t session_type);
    // A session type of 1 or 2 whose front is connected: 0, else 62 or 6 with its check line.
    int check_session_link(std::uint16_t session_type);
    std::atomic<std::uint8_t>& login_status_of(std::uint16_t type) noexcept {
        return type == 1 ? trade_login_status_ : qry_login_status_;
    }
    std::atomic<std::uint8_t>& net_status_of(std::uint16_t type) noexcept {
        return type == 1 ? trade_net_status_ : qry_net_status_;
    }

    bool is_inited_ = false;
    byte_spin_lock init_lock_;
    // Written by login answers on the engine thread, read by requests.
    std::atomic<std::uint32_t> session_id{0};
    std::atomic<std::uint32_t> qry_session_id{0};
    char api_protocol_version_[17] = {};
    std::shared_ptr<q5_api::q5_trader_api> native_api_ptr_;
    q5_api::q5_trader_api_imp* native_ = nullptr; // the same object: its request locks
    CQ5TraderSpiAgent spi_agent_;
    std::atomic<std::uint8_t> trade_login_status_{E_LOGIN_STATUS_UNLOG};
    std::atomic<std::uint8_t> qry_login_status_{E_LOGIN_STATUS_UNLOG};
    std::atomic<std::uint8_t> trade_net_status_{E_NET_CONN_DISCONED};
    std::atomic<std::uint8_t> qry_net_status_{E_NET_CONN_DISCONED};
    // Written under account_lock_ by logins, read by requests and the agent without it.
    std::atomic<char> account_id_[13] = {};
    std::atomic<std::uint64_t> account_key_lo_{0}; // account_key of account_id_, for the compare
    std::atomic<std::uint64_t> account_key_hi_{0};
    mutable byte_spin_lock account_lock_;
    int logins_in_flight_ = 0; // under account_lock_
    std::atomic<std::uint32_t> account_no_{0};
    std::atomic<std::uint8_t> server_version_{0};
    char warm_instrument_id_[CQ5TraderSpiAgent::k_instrument_id_len] = {};
    std::uint64_t last_order_time_ = 0; // ns of the monotonic clock, under the trade lock
    const bool stamp_clock_coarse_ = coarse_clock_fits();
    std::atomic<std::uint8_t> rsa_key_index_{0};
    std::string reg_udp_addr_;
    std::atomic<bool> udp_order_on_{false}; // written under trade_lock_
    system_info_fn collector_;
    std::uint32_t tick_us_ = 0;
};

inline int CQ5FtdcTraderApiImp::login_verdict(std::uint8_t ep_type) const {
    return (ep_type == 1 ? trade_login_status_ : qry_login_status_).load() != E_LOGIN_STATUS_LOGGED_IN
               ? ns_quarlo::TS_RET_NOT_LOGIN
               : ns_quarlo::TS_RET_SUCC;
}

// CheckAccount and the comparison in one pass over the text.
inline int CQ5FtdcTraderApiImp::key_verdict(const account_key_t& k, const char* account_id) const {
    if (k.len > k_account_len) {
        CheckAccount(account_id);
        return ns_quarlo::TS_RET_USER_INVALID;
    }
    return key_matches(k) ? ns_quarlo::TS_RET_SUCC : ns_quarlo::TS_RET_USER_INVALID;
}

inline int CQ5FtdcTraderApiImp::check_login_and_account(std::uint8_t ep_type, const char* account_id) const {
    if (const int ret = login_verdict(ep_type); ret != ns_quarlo::TS_RET_SUCC) {
        return ret;
    }
    if (account_id == nullptr) {
        CheckAccount(account_id); // its line
        return ns_quarlo::TS_RET_USER_INVALID;
    }
    return key_verdict(account_key(account_id), account_id);
}

namespace account_words {

constexpr std::uint64_t k_byte_ones = 0x0101010101010101ull;
constexpr std::uint64_t k_byte_highs = 0x8080808080808080ull;

// Bit 7 of each byte of v that is NUL; the lowest such bit is always the first NUL.
constexpr std::uint64_t nul_bytes(std::uint64_t v) { return (v - k_byte_ones) & ~v & k_byte_highs; }

// The bytes of v below its first NUL (n of them, n < 8 where a NUL was found).
constexpr std::uint64_t low_bytes(std::uint64_t v, unsigned n) { return n == 0 ? 0 : v & (~0ull >> (64 - 8 * n)); }

#if !defined(_WIN32)
// 'A'..'Z' to 'a'..'z' in every byte at once; bytes of 0x80 and up stay as they are.
constexpr std::uint64_t fold_case(std::uint64_t v) {
    const std::uint64_t h = v & ~k_byte_highs;
    const std::uint64_t from_a = h + (0x80 - 'A') * k_byte_ones;     // bit 7: h >= 'A'
    const std::uint64_t past_z = h + (0x80 - 'Z' - 1) * k_byte_ones; // bit 7: h > 'Z'
    return v | ((from_a & ~past_z & ~v & k_byte_highs) >> 2);
}
#endif

} // namespace account_words

inline CQ5FtdcTraderApiImp::account_key_t CQ5FtdcTraderApiImp::field_account_key(
    const char (&account_id)[13]) noexcept {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    std::memcpy(&lo, account_id, 8);
    std::memcpy(&hi, account_id + 5, 8);
    hi >>= 24; // bytes 8..12 in the low five
    std::size_t len;
    if (const std::uint64_t z = account_words::nul_bytes(lo); z != 0) {
        len = static_cast<std::size_t>(__builtin_ctzll(z)) / 8;
        lo = account_words::low_bytes(lo, static_cast<unsigned>(len));
        hi = 0;
    } else if (const std::uint64_t zh = account_words::nul_bytes(hi | ~0ull << 40); zh != 0) {
        const unsigned n = static_cast<unsigned>(__builtin_ctzll(zh)) / 8;
        len = 8 + n;
        hi = account_words::low_bytes(hi, n);
    } else {
        len = k_account_len + 1; // 13 characters and no NUL: too long
        hi = account_words::low_bytes(hi, 4);
    }
#if !defined(_WIN32)
    lo = account_words::fold_case(lo);
    hi = account_words::fold_case(hi);
#endif
    return {lo, hi, len};
}

// The whole field is read: a record's AccountID is 13 bytes, whatever its text.
inline int CQ5FtdcTraderApiImp::check_login_and_account_field(std::uint8_t ep_type,
                                                              const char (&account_id)[13]) const {
    if (const int ret = login_verdict(ep_type); ret != ns_quarlo::TS_RET_SUCC) {
        return ret;
    }
    return key_verdict(field_account_key(account_id), account_id);
}

template <class Field>
int CQ5FtdcTraderApiImp::check_trade_request(const Field* field, const char* line) const {
    const int ret =
        field == nullptr ? ns_quarlo::TS_RET_INPUT_PARAM_ERROR : check_login_and_account_field(1, field->AccountID);
    if (ret != ns_quarlo::TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, line, ret);
    }
    return ret;
}

template <class Body, class Fill>
int CQ5FtdcTraderApiImp::post_request(std::uint8_t ep_type, Fill&& fill) {
    const bool trade = ep_type == 1;
    int ret = ns_quarlo::TS_RET_SUCC;
    ep_lock guard(*native_, ep_type);
    const q5_api::rb_field_t slot = native_->get_rb_field(static_cast<int>(Body::pkg_opcode), ep_type, 0);
    if (slot.first == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "get_rb_field failed,opcode<%u>\n",
                  static_cast<unsigned>(Body::pkg_opcode));
        return ns_quarlo::TS_RET_INTERNAL_ERROR;
    }
    ret = fill(*static_cast<Body*>(slot.first));
    if (ret != ns_quarlo::TS_RET_SUCC) {
        return ret; // not committed: the next request gets this block again, zeroed anew
    }
    ret = trade ? native_->post_trade_message() : native_->post_query_message();
    if (ret != ns_quarlo::TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "post message failed,opcode<%u>,ret<%d>\n",
                  static_cast<unsigned>(Body::pkg_opcode), ret);
    }
    return ret;
}

} // namespace q5ftdcapi
