/*
 * Turns the application's market-data calls into messages posted to a native layer. Requests check
 * their input and the session state, take the layer's request lock through request_guard, ask for
 * a slot by opcode, fill its body by field offset and post it. A success code therefore means
 * posted, not answered; Init hands the layer an agent bound to the application's Spi for
 * callbacks. The requests share login_state_, account_id_ and account_no_. The expected order is
 * create, Init, login once the front is connected, data requests, and last Release, which ends the
 * object.
 */
#include "KORVAMdApiImp.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "log/smart_log.h"
#include "password_digest.h"
#include "pkg_quot_catalogue.h"
#include "quot_login_host.h"
#include "ts_ret_codes.h"

namespace KORVATORVIKMDAPI {

using namespace ns_quarlo;

namespace {

// Both password bounds are inclusive: lengths 6 and 16 pass, 5 and 17 are refused before anything
// is claimed or sent.
constexpr std::size_t k_min_password = 6;
constexpr std::size_t k_max_password = 16;
constexpr std::size_t k_contract_text = 64;
constexpr std::uint32_t k_max_contracts = 0xFFFF;
constexpr std::uint8_t k_snapshot_version = 3;

#define QLOG(level, ...) SMART_LOG(level, q5_api::k_quot_log_module, __VA_ARGS__)

// The number of bytes written is the size of T, so callers cast to the width of the wire field
// first; a wider type would run into the next field. memcpy is used because a field's offset in
// the body need not suit T's alignment. Values go out in host byte order.
template <class T>
void put(std::uint8_t* body, std::size_t off, T v) {
    std::memcpy(body + off, &v, sizeof(v));
}

// The lock and the second reference to the layer end with the scope.
class request_guard {
public:
    explicit request_guard(std::shared_ptr<q5_api::q5_merlin_imp> n) : n_(std::move(n)) { n_->lock_request(); }
    // The unlock runs in the destructor's body, before the member n_ is destroyed, so the layer
    // still exists when its lock is released. Early returns and exceptions in the request methods
    // rely on this to let go of the lock.
    ~request_guard() { n_->unlock_request(); }
    // A copy would unlock a second time for a single lock, so copying is ruled out.
    request_guard(const request_guard&) = delete;
    request_guard& operator=(const request_guard&) = delete;

private:
    std::shared_ptr<q5_api::q5_merlin_imp> n_;
};

// Logged under this name, as the application's log readers know it.
int input_param_check() {
    QLOG(LOG_LEVEL_ERR, "ns_quarlo::TS_RET_INPUT_PARAM_ERROR\n");
    return TS_RET_INPUT_PARAM_ERROR;
}

// Logs the address and nothing else; the deletion itself is done by Release right after this call.
void DestroyKORVAMdApi(const void* api) { QLOG(LOG_LEVEL_CHECK, "destory api api:%p\n", api); }

} // namespace

KORVAMdApi::KORVAMdApi() = default;
KORVAMdApi::~KORVAMdApi() = default;

// Exceptions from the allocation, the constructor or the making of the native layer end here as a
// null pointer, so callers must test the result. The object comes from new and is to be ended with
// Release, which deletes it.
KORVAMdApi* KORVAMdApi::CreateKORVAMdApi() {
    try {
        auto* api = new KORVAMdApiImp();
        return api;
    } catch (...) {
        return nullptr;
    }
}

KORVAMdApiImp::KORVAMdApiImp() {
    QLOG(LOG_LEVEL_CHECK, "API VERSION:%s,API PROTOCOL VERSION:%s\n", k_quot_api_version, k_quot_protocol_version);
    native_api_ = std::make_shared<q5_api::q5_merlin_imp>();
}

KORVAMdApiImp::~KORVAMdApiImp() = default;

// Starts the native layer at most once with success. A null address or Spi is refused before the
// lock is taken, and exceptions are turned into an error code so that the unlock below is always
// reached.
int KORVAMdApiImp::Init(const char* pszFrontAddr, KORVAMdSpi* pSpi, int engineCore, int callerCore) {
    if (pszFrontAddr == nullptr || pSpi == nullptr) {
        QLOG(LOG_LEVEL_ERR, "[Init] param is null\n");
        return TS_RET_INPUT_PARAM_ERROR;
    }
    if (!native_api_) {
        QLOG(LOG_LEVEL_ERR, "[Init] api is null\n");
        return TS_RET_INTERNAL_ERROR;
    }
    q5_api::request_spin_lock(init_lock_);
    int r = TS_RET_SUCC;
    try {
        // Tested before the bind, so a repeated Init after a successful one leaves the first Spi
        // in place.
        if (inited_) {
            QLOG(LOG_LEVEL_ERR, "[Init] ns_quarlo::TS_RET_API_INIT_DUPLICATE\n");
            r = TS_RET_API_INIT_DUPLICATE;
        } else {
            // The agent gets its target before the layer gets the agent, since callbacks could
            // start as soon as init has the pointer.
            spi_agent_.bind(this, pSpi);
            r = native_api_->init(pszFrontAddr, &spi_agent_, engineCore, callerCore);
            if (r != TS_RET_SUCC) {
                QLOG(LOG_LEVEL_ERR, "[Init] init failed. q5_api init error:%d\n", r);
            } else {
                QLOG(LOG_LEVEL_CHECK, "[Init] init succ\n");
                // Set on success alone: after a failed init the caller may call Init again, with
                // another address or Spi if need be.
                inited_ = true;
            }
        }
    } catch (...) {
        r = TS_RET_INTERNAL_ERROR;
    }
    q5_api::request_spin_unlock(init_lock_);
    return r;
}

// Ends the engine, drops this object's reference to the layer and deletes the object, so the
// caller's pointer must not be used afterwards. A call from a callback on the engine thread is
// refused and the object stays alive; the application has to repeat it from another thread.
void KORVAMdApiImp::Release() {
    if (!native_api_) {
        return;
    }
    // Joining here would wait for the very thread that runs this call.
    if (native_api_->on_engine_thread()) {
        QLOG(LOG_LEVEL_ERR, "call ep release in cb thread! \n");
        return;
    }
    try {
        // Joined before the delete because the agent given to the layer is a member of this
        // object: callbacks must have ended before it goes. An exception here does not stop the
        // teardown.
        native_api_->join();
    } catch (...) {
    }
    native_api_.reset();
    DestroyKORVAMdApi(this);
    delete this;
}

void KORVAMdApiImp::SetLogLevel(int logLevel, int flushLevel) {
    if (native_api_) {
        native_api_->set_log_level(logLevel, flushLevel);
    }
}

int KORVAMdApiImp::SetBusyPolling(unsigned int low, unsigned int high) {
    return native_api_ ? native_api_->set_busypolling(low, high) : 0;
}

// Takes the account under account_mu_, so a login writing it at the same moment cannot give a
// half-old, half-new text. The result always has a NUL at index 12 and can go straight to a %s.
void KORVAMdApiImp::account_copy(char (&out)[13]) const {
    std::lock_guard<std::mutex> lk(account_mu_);
    std::memcpy(out, account_id_, 12);
    out[12] = '\0';
}

// Login and logout: an account of at most 12 characters, and a connected front.
int KORVAMdApiImp::session_precheck(const char (&account)[13]) const {
    // Looks at the last byte alone: a 12-character account passes, one that fills all 13 bytes
    // does not, and neither does a short text with a non-zero byte left at index 12. After this
    // test the account can be logged with %s, which is why the message here leaves it out.
    if (account[12] != '\0') {
        QLOG(LOG_LEVEL_ERR, "ns_quarlo::TS_RET_USER_INVALID\n");
        return TS_RET_USER_INVALID;
    }
    if (!net_status_.load()) {
        QLOG(LOG_LEVEL_ERR, "ns_quarlo::TS_RET_INVALID_TRADE_UNIT_CONNECTION\n");
        return TS_RET_INVALID_TRADE_UNIT_CONNECTION;
    }
    return TS_RET_SUCC;
}

// Posts a login and leaves login_state_ at logging_in; success means that the request went out,
// not that the session is open. The cheap checks come first, then the lock, the claim and the
// message. Failures after the claim go through not_sent.
int KORVAMdApiImp::ReqUserLogin(KORVAUserLoginField* pReqUserLogin) {
    if (pReqUserLogin == nullptr) {
        return input_param_check();
    }
    const KORVAUserLoginField& f = *pReqUserLogin;
    const int pre = session_precheck(f.accountID);
    if (pre != TS_RET_SUCC) {
        return pre;
    }
    if (logged_in()) {
        QLOG(LOG_LEVEL_ERR, "ns_quarlo::TS_RET_RELOGGIN, accountID:%s\n", f.accountID);
        return TS_RET_RELOGGIN;
    }
    // The field may lack its NUL: never measure past it.
    const std::size_t pw_len = ::strnlen(f.passwd, sizeof(f.passwd));
    if (pw_len < k_min_password || pw_len > k_max_password) {
        QLOG(LOG_LEVEL_ERR, "[ReqUserLogin] Password is invalid. accountID:%s\n", f.accountID);
        return TS_RET_PASSWORD_INVALID;
    }
    std::shared_ptr<q5_api::q5_merlin_imp> n = native_api_;
    if (!n) {
        return TS_RET_INTERNAL_ERROR;
    }
    request_guard g(n);
    // Claimed before the post: the answer may come before this thread goes on.
    login_state was = login_state::unlogged;
    // The exchange lets one caller through even if several passed the logged_in test above. On
    // failure it writes the state it found into was, which then picks the log text: already logged
    // in, or a login still under way. Both cases return the same code.
    if (!login_state_.compare_exchange_strong(was, login_state::logging_in)) {
        QLOG(LOG_LEVEL_ERR,
             was == login_state::logged_in ? "ns_quarlo::TS_RET_RELOGGIN, accountID:%s\n"
                                           : "[ReqUserLogin] logining, please wait, accountID:%s\n",
             f.accountID);
        return TS_RET_RELOGGIN;
    }
    // Nothing went out: the claim goes.
    const auto not_sent = [this](int code) {
        login_state_.store(login_state::unlogged);
        return code;
    };
    {
        // Written after the claim, so a refused second login cannot overwrite the account of the
        // one in progress. The mutex pairs with account_copy, whose callers do not hold the
        // request lock at that point.
        std::lock_guard<std::mutex> lk(account_mu_);
        std::memcpy(account_id_, f.accountID, 12);
        account_id_[12] = '\0';
    }
    const q5_api::quot_rb_field_t slot = n->get_rb_field(pkg_quot_login_req::pkg_opcode, 0);
    if (slot.first != TS_RET_SUCC || slot.second == nullptr) {
        QLOG(LOG_LEVEL_ERR, "[ReqUserLogin] get_req_user_login_field value is nullptr accountID:%s.\n", f.accountID);
        return not_sent(TS_RET_INTERNAL_ERROR);
    }
    auto* body = static_cast<std::uint8_t*>(slot.second);
    std::memcpy(body + offsetof(pkg_quot_login_req, account_id_), f.accountID, 12);
    char digest[48] = {};
    // The digest goes into the message in place of the password text. It is built in a local
    // buffer, so a failure leaves the password field unwritten and the request unposted.
    const int er = q5_api::password_digest(f.passwd, pw_len, digest);
    if (er != 0) {
        QLOG(LOG_LEVEL_ERR, "[ReqUserLogin]Pass word encrypt error[%d].\n", er);
        return not_sent(TS_RET_INTERNAL_ERROR);
    }
    std::memcpy(body + offsetof(pkg_quot_login_req, password_), digest, sizeof(digest));
    const auto request_id = static_cast<std::uint32_t>(f.lRequestID);
    put(body, offsetof(pkg_quot_login_req, request_id_), request_id);
    std::memcpy(body + offsetof(pkg_quot_login_req, protocol_version_), k_quot_protocol_version,
                std::strlen(k_quot_protocol_version));
    // Both buffers start zeroed and are copied whole, so the bytes behind a short text are zero on
    // the wire. Their sizes, 65 and 25, have to agree with the fields they are copied into.
    char local_ip[65] = {};
    char mac[25] = {};
    q5_api::login_host_texts(n->get_ip(), local_ip, mac);
    std::memcpy(body + offsetof(pkg_quot_login_req, local_ip_), local_ip, sizeof(local_ip));
    std::memcpy(body + offsetof(pkg_quot_login_req, mac_addr_), mac, sizeof(mac));
    const int pr = n->post_quot_message();
    if (pr != TS_RET_SUCC) {
        QLOG(LOG_LEVEL_ERR, "[ReqUserLogin] send_quot_login_req error:%d, accountID:%s\n", pr, f.accountID);
        return not_sent(pr);
    }
    QLOG(LOG_LEVEL_CHECK, "[ReqUserLogin] success, request_id_:%u, accountID:%s!\n", request_id, f.accountID);
    return TS_RET_SUCC;
}

// Asks the server to end the session. login_state_ is not changed here, so a success code alone
// does not mean that the session is over.
int KORVAMdApiImp::ReqUserLogout(KORVAUserLogoutField* pReqUserLogout) {
    if (pReqUserLogout == nullptr) {
        return input_param_check();
    }
    const KORVAUserLogoutField& f = *pReqUserLogout;
    const int pre = session_precheck(f.accountID);
    if (pre != TS_RET_SUCC) {
        return pre;
    }
    std::shared_ptr<q5_api::q5_merlin_imp> n = native_api_;
    if (!n) {
        return TS_RET_INTERNAL_ERROR;
    }
    request_guard g(n);
    // Read under the lock: an endpoint does not reopen while a writer holds it, so a session
    // seen here is the one the logout goes out on.
    if (!logged_in()) {
        QLOG(LOG_LEVEL_ERR, "[ReqUserLogout] ns_quarlo::TS_RET_NOT_LOGIN, accountID:%s\n", f.accountID);
        return TS_RET_NOT_LOGIN;
    }
    const q5_api::quot_rb_field_t slot = n->get_rb_field(pkg_quot_logout_req::pkg_opcode, 0);
    if (slot.first != TS_RET_SUCC || slot.second == nullptr) {
        QLOG(LOG_LEVEL_ERR, "[ReqUserLogout] ns_quarlo::TS_RET_INTERNAL_ERROR,lRequestID:%ld, accountID:%s\n",
             static_cast<long>(f.lRequestID), f.accountID);
        return TS_RET_INTERNAL_ERROR;
    }
    auto* body = static_cast<std::uint8_t*>(slot.second);
    std::memcpy(body + offsetof(pkg_quot_logout_req, account_id_), f.accountID, 12);
    const auto request_id = static_cast<std::uint32_t>(f.lRequestID);
    put(body, offsetof(pkg_quot_logout_req, request_id_), request_id);
    const int pr = n->post_quot_message();
    if (pr != TS_RET_SUCC) {
        QLOG(LOG_LEVEL_ERR, "[ReqUserLogout] send_quot_logout_req error:%d, lRequestID:%u, accountID:%s\n", pr,
             request_id, f.accountID);
        return pr;
    }
    QLOG(LOG_LEVEL_CHECK, "[ReqUserLogout] success, lRequestID:%u, accountID:%s!\n", request_id, f.accountID);
    return TS_RET_SUCC;
}

// Needs a logged-in session. The account number identifies the session in the message; the account
// text is copied for the log lines alone. The request id is logged as a long but goes out as 32
// bits.
int KORVAMdApiImp::ReqTradingDay(KORVATradingDayField* pReqTradingDay, int exchangeId) {
    if (pReqTradingDay == nullptr) {
        QLOG(LOG_LEVEL_ERR, "[ReqTradingDay] ns_quarlo::TS_RET_INPUT_PARAM_ERROR\n");
        return TS_RET_INPUT_PARAM_ERROR;
    }
    if (!logged_in()) {
        QLOG(LOG_LEVEL_ERR, "[ReqTradingDay] ns_quarlo::TS_RET_NOT_LOGIN\n");
        return TS_RET_NOT_LOGIN;
    }
    const long rid = static_cast<long>(pReqTradingDay->lRequestID);
    const std::uint32_t account_no = account_no_.load();
    char account[13];
    account_copy(account);
    std::shared_ptr<q5_api::q5_merlin_imp> n = native_api_;
    if (!n) {
        return TS_RET_INTERNAL_ERROR;
    }
    request_guard g(n);
    QLOG(LOG_LEVEL_DEBUG, "[ReqTradingDay] send lRequestID:%ld, account_no_:%u, account_id_:%s, excg_id:%d.\n", rid,
         account_no, account, exchangeId);
    const q5_api::quot_rb_field_t slot = n->get_rb_field(pkg_tradingday_req::pkg_opcode, 0);
    if (slot.first != TS_RET_SUCC || slot.second == nullptr) {
        QLOG(LOG_LEVEL_ERR,
             "[ReqTradingDay] get_req_tradingday_field value is nullptr, lRequestID:%ld, account_no_:%u, "
             "account_id_:%s.\n",
             rid, account_no, account);
        return TS_RET_INTERNAL_ERROR;
    }
    auto* body = static_cast<std::uint8_t*>(slot.second);
    put(body, offsetof(pkg_tradingday_req, account_no_), account_no);
    put(body, offsetof(pkg_tradingday_req, request_id_), static_cast<std::uint32_t>(pReqTradingDay->lRequestID));
    put(body, offsetof(pkg_tradingday_req, exchange_id_), static_cast<std::uint8_t>(exchangeId));
    const int pr = n->post_quot_message();
    if (pr != TS_RET_SUCC) {
        QLOG(LOG_LEVEL_ERR,
             "[ReqTradingDay] send_req_tradingday_data error:%d, lRequestID:%ld, account_no_:%u, account_id_:%s\n", pr,
             rid, account_no, account);
        return pr;
    }
    return TS_RET_SUCC;
}

int KORVAMdApiImp::SubscribeMarketData(char** ppInstrumentID, int nCount, int nRequestID) {
    return comb_pkg_and_send(ppInstrumentID, nCount, nRequestID, contracts_kind::subscribe);
}

int KORVAMdApiImp::UnSubscribeMarketData(char** ppInstrumentID, int nCount, int nRequestID) {
    return comb_pkg_and_send(ppInstrumentID, nCount, nRequestID, contracts_kind::unsubscribe);
}

int KORVAMdApiImp::ReqQuotMarketSnapShot(char** ppInstrumentID, int nCount, int nRequestID) {
    return comb_pkg_and_send(ppInstrumentID, nCount, nRequestID, contracts_kind::snapshot);
}

// Common path of subscribe, unsubscribe and snapshot: splits the ids into packages of at most
// k_quot_contracts_per_req and posts them under one lock with the same request id. If a package
// fails, the earlier ones have already been posted, so an error does not mean that nothing was
// sent.
int KORVAMdApiImp::comb_pkg_and_send(char** ids, int count, int request_id, contracts_kind kind) {
    char account[13];
    account_copy(account);
    // A count the u16 on the wire cannot carry is refused: sending count mod
    // 65,536 ids would report success for what was not sent.
    if (ids == nullptr || count <= 0 || static_cast<std::uint32_t>(count) > k_max_contracts) {
        if (kind == contracts_kind::subscribe) {
            QLOG(LOG_LEVEL_ERR,
                 "[SubscribeMarketData] ns_quarlo::TS_RET_INPUT_PARAM_ERROR, nRequestID:%d, account_id_:%s\n",
                 request_id, account);
        } else if (kind == contracts_kind::unsubscribe) {
            QLOG(LOG_LEVEL_ERR, "[UnSubscribeMarketData] ns_quarlo::TS_RET_INPUT_PARAM_ERROR\n");
        } else {
            QLOG(LOG_LEVEL_ERR,
                 "[ReqQuotMarketSnapShot] ns_quarlo::TS_RET_INPUT_PARAM_ERROR, nRequestID:%d, account_id_:%s\n",
                 request_id, account);
        }
        return TS_RET_INPUT_PARAM_ERROR;
    }
    if (!logged_in()) {
        if (kind == contracts_kind::subscribe) {
            QLOG(LOG_LEVEL_ERR, "[SubscribeMarketData] ns_quarlo::TS_RET_NOT_LOGIN, nRequestID:%d, account_id_:%s\n",
                 request_id, account);
        } else if (kind == contracts_kind::unsubscribe) {
            QLOG(LOG_LEVEL_ERR, "[UnSubscribeMarketData] ns_quarlo::TS_RET_NOT_LOGIN\n");
        } else {
            QLOG(LOG_LEVEL_ERR, "[ReqQuotMarketSnapShot] ns_quarlo::TS_RET_NOT_LOGIN, nRequestID:%d, account_id_:%s\n",
                 request_id, account);
        }
        return TS_RET_NOT_LOGIN;
    }
    const std::uint8_t version = trade_version_.load();
    // The snapshot needs trade_version_ to be exactly 3; a higher version is refused as well as a
    // lower one. The other two kinds do not depend on it.
    if (kind == contracts_kind::snapshot && version != k_snapshot_version) {
        QLOG(LOG_LEVEL_ERR, "[ReqQuotMarketSnapShot] trade_server not support this func. trade_version<%u>\n",
             static_cast<unsigned>(version));
        return TS_RET_SERVER_NOT_SUPPORT;
    }
    const auto n_ids = static_cast<std::uint32_t>(count);
    const std::uint32_t per = k_quot_contracts_per_req;
    // Rounds up so that a partly filled last package is counted. If per were 50, 101 ids would
    // give (101 + 49) / 50 = 3 packages. With count capped at 65,535 the sum stays far from the
    // 32-bit limit.
    const std::uint32_t pkg_count = (n_ids + per - 1) / per;
    const std::uint32_t account_no = account_no_.load();
    QLOG(LOG_LEVEL_DEBUG, " send, nCount:%d, pkg_count:%d, request_id:%d,account_no_:%u, account_id_:%s!\n", count,
         static_cast<int>(pkg_count), request_id, account_no, account);
    std::uint32_t tid = pkg_order_sub_mkt_data_req::pkg_opcode;
    std::size_t num_at = offsetof(pkg_order_sub_mkt_data_req, contract_num_);
    std::size_t entries_at = offsetof(pkg_order_sub_mkt_data_req, contracts_);
    if (kind == contracts_kind::unsubscribe) {
        tid = pkg_quot_unsubscribe_req::pkg_opcode;
        num_at = offsetof(pkg_quot_unsubscribe_req, contract_num_);
        entries_at = offsetof(pkg_quot_unsubscribe_req, contracts_);
    } else if (kind == contracts_kind::snapshot) {
        tid = pkg_order_qry_mkt_data_req::pkg_opcode;
    }
    // A snapshot changes the opcode alone and keeps the subscribe offsets chosen above, so its
    // contract list must start at the same place; a layout change that breaks this stops the
    // build.
    static_assert(offsetof(pkg_order_qry_mkt_data_req, contracts_) == offsetof(pkg_order_sub_mkt_data_req, contracts_));
    std::shared_ptr<q5_api::q5_merlin_imp> n = native_api_;
    if (!n) {
        return TS_RET_INTERNAL_ERROR;
    }
    // Held across the whole loop, so the packages of one call follow each other without another
    // guarded request in between.
    request_guard g(n);
    for (std::uint32_t k = 0; k < pkg_count; ++k) {
        const q5_api::quot_rb_field_t slot = n->get_rb_field(tid, per);
        if (slot.first != TS_RET_SUCC || slot.second == nullptr) {
            QLOG(LOG_LEVEL_ERR, "ns_quarlo::TS_RET_INTERNAL_ERROR, account_id_:%s\n", account);
            return TS_RET_INTERNAL_ERROR;
        }
        auto* body = static_cast<std::uint8_t*>(slot.second);
        put(body, offsetof(pkg_order_sub_mkt_data_req, request_id_), static_cast<std::int32_t>(request_id));
        put(body, offsetof(pkg_order_sub_mkt_data_req, account_no_), account_no);
        // The two puts above use the subscribe offsets for all three kinds. This pins the
        // unsubscribe fields to 0 and 4, so that moving them cannot go unnoticed.
        static_assert(offsetof(pkg_quot_unsubscribe_req, request_id_) == 0 &&
                      offsetof(pkg_quot_unsubscribe_req, account_no_) == 4);
        std::uint32_t filled = 0;
        // Package k starts at index k * per whatever the earlier packages held: with per at 50,
        // package 2 starts at id 100.
        for (std::uint32_t i = k * per; i < n_ids && filled < per; ++i) {
            const char* id = ids[i];
            // A null or empty id ends the filling of this package. It is still posted with the ids
            // gathered so far, and filled, not the planned size, is the count sent.
            if (id == nullptr || id[0] == '\0') {
                QLOG(LOG_LEVEL_WARN, "input contract error,account_id_=%s,request_id:%d,cur_cnt=%d,count=%d\n", account,
                     request_id, static_cast<int>(i), count);
                break;
            }
            // strnlen caps the read and the copy at 64 bytes, so an id without a NUL in that span
            // is cut there. The NUL itself is not copied.
            std::memcpy(body + entries_at + filled * sizeof(mkt_contract_req), id, ::strnlen(id, k_contract_text));
            ++filled;
        }
        put(body, num_at, filled);
        const int pr = n->post_quot_message();
        if (pr != TS_RET_SUCC) {
            QLOG(LOG_LEVEL_ERR, "send_req_order_sub_mkt_data error:%d, account_no_:%u, account_id_:%s\n", pr,
                 account_no, account);
            return pr;
        }
    }
    return TS_RET_SUCC;
}

// The position in the table is the id sent on the wire: "*" gives 0, "SHFE" 3 and "GFEX" 6. The
// order must therefore stay, and new names belong at the end. The match is exact and
// case-sensitive; an unknown or empty name gives -1.
int KORVAMdApiImp::get_exchange_id_by_name(const std::string& name) {
    static const char* const k_names[] = {"*", "DCE", "CZCE", "SHFE", "CFFEX", "INE", "GFEX"};
    for (int i = 0; i < static_cast<int>(sizeof(k_names) / sizeof(k_names[0])); ++i) {
        if (name == k_names[i]) {
            return i;
        }
    }
    return -1;
}

// The wire values are one above the public ones, so public 0 goes out as 1. The parameter is
// unsigned, so a negative enum value arrives as a large number and takes the warning path, where
// the low byte is returned unshifted.
std::uint8_t KORVAMdApiImp::convert_sub_type_to_internal(std::uint32_t type) {
    if (type <= KORVA_Concrete_Contract) {
        return static_cast<std::uint8_t>(type + 1);
    }
    QLOG(LOG_LEVEL_WARN, "SubType is invalid %u\n", type);
    return static_cast<std::uint8_t>(type);
}

int KORVAMdApiImp::SubQuotData(KORVAQuotSubType subType, const std::string& exchangeName,
                               const std::vector<std::string>& subData, std::int64_t requestId) {
    return handle_quot_req(pkg_sub_mkt_req::pkg_opcode, subType, exchangeName, subData, requestId);
}

int KORVAMdApiImp::UnSubQuotData(KORVAQuotSubType subType, const std::string& exchangeName,
                                 const std::vector<std::string>& subData, std::int64_t requestId) {
    return handle_quot_req(pkg_unsub_mkt_req::pkg_opcode, subType, exchangeName, subData, requestId);
}

// Sends one list of n items joined by semicolons. The caller must hold the request lock and have
// checked native_api_, as handle_quot_req does; neither is tested here. The same offsets serve the
// subscribe and unsubscribe opcodes, so the two layouts have to match.
int KORVAMdApiImp::send_sub_list(std::uint32_t tid, std::uint32_t request_id, std::uint8_t exchange, std::uint8_t type,
                                 const std::string& text, std::int32_t n) {
    // The second argument sizes the variable tail: here bytes of text plus one, in
    // comb_pkg_and_send a number of contracts, and 0 for the login, logout and trading-day
    // messages.
    const q5_api::quot_rb_field_t slot = native_api_->get_rb_field(tid, static_cast<std::uint32_t>(text.size()) + 1);
    if (slot.first != TS_RET_SUCC || slot.second == nullptr) {
        return TS_RET_INTERNAL_ERROR;
    }
    auto* body = static_cast<std::uint8_t*>(slot.second);
    put(body, offsetof(pkg_sub_mkt_req, request_id_), request_id);
    put(body, offsetof(pkg_sub_mkt_req, account_no_), account_no_.load());
    put(body, offsetof(pkg_sub_mkt_req, exchange_id_), exchange);
    put(body, offsetof(pkg_sub_mkt_req, sub_type_), type);
    put(body, offsetof(pkg_sub_mkt_req, item_count_), n);
    std::memcpy(body + offsetof(pkg_sub_mkt_req, sub_list_), text.data(), text.size());
    return native_api_->post_quot_message();
}

// Packs the items in order into as few joined texts as this greedy filling allows and sends each
// when the next item no longer fits. An empty vector skips the loop and still sends one message
// with an empty text and a count of 0.
int KORVAMdApiImp::handle_quot_req(std::uint32_t tid, KORVAQuotSubType type, const std::string& exchange,
                                   const std::vector<std::string>& items, std::int64_t request_id) {
    if (!logged_in()) {
        return TS_RET_NOT_LOGIN;
    }
    char account[13];
    account_copy(account);
    try {
        QLOG(LOG_LEVEL_DEBUG, "RequestID:%d, SubType:%d, ExchangeName:%s,AccountID:%s, SubVec length:%u\n",
             static_cast<int>(request_id), static_cast<int>(type), exchange.c_str(), account,
             static_cast<unsigned>(items.size()));
        const int ex = get_exchange_id_by_name(exchange);
        if (ex < 0) {
            QLOG(LOG_LEVEL_ERR, "basic check failed,ExchangeName<%s>\n", exchange.c_str());
            return TS_RET_INPUT_PARAM_ERROR;
        }
        const std::uint8_t wire_type = convert_sub_type_to_internal(static_cast<std::uint32_t>(type));
        // Keeps the low 32 bits of the 64-bit id: 4294967301 goes out as 5, so ids should stay
        // within 32 bits to be told apart.
        const auto rid = static_cast<std::uint32_t>(request_id);
        QLOG(LOG_LEVEL_DEBUG, " send, count:%u, request_id:%u,sub_type:%u, account_no:%u, account_id:%s!\n",
             static_cast<unsigned>(items.size()), rid, static_cast<unsigned>(wire_type), account_no_.load(), account);
        std::shared_ptr<q5_api::q5_merlin_imp> n = native_api_;
        if (!n) {
            return TS_RET_INTERNAL_ERROR;
        }
        request_guard g(n);
        std::string text;
        text.reserve(k_quot_sub_list_max + 1);
        std::int32_t in_text = 0;
        const auto ex_id = static_cast<std::uint8_t>(ex);
        for (std::size_t i = 0; i < items.size();) {
            const std::string& item = items[i];
            // An item longer than a whole list could never fit, and the loop would not end without
            // this test. Lists posted before such an item was reached stay sent.
            if (item.size() > k_quot_sub_list_max) {
                QLOG(LOG_LEVEL_ERR, "sub_data is invalid<%s>\n", item.c_str());
                return TS_RET_INPUT_PARAM_ERROR;
            }
            // One more byte for the separator unless the item is first. The count decides, not the
            // text's length, so the items "" and "a" give ";a" with a count of 2.
            const std::size_t add = item.size() + (in_text == 0 ? 0 : 1);
            if (text.size() + add <= k_quot_sub_list_max) {
                if (in_text != 0) {
                    text += ';';
                }
                text += item;
                ++in_text;
                ++i;
                continue;
            }
            // The item did not fit: send what is gathered and try the same item again with an
            // empty text, which is why i does not move. With a limit of 10, "abcd", "efgh" and
            // "ij" first give "abcd;efgh" (9 bytes); "ij" would make 12, so it goes into the next
            // list.
            const int r = send_sub_list(tid, rid, ex_id, wire_type, text, in_text);
            if (r != TS_RET_SUCC) {
                return r;
            }
            text.clear();
            in_text = 0;
        }
        // The last list has not been sent by the loop, which sends only when a further item needs
        // the room.
        return send_sub_list(tid, rid, ex_id, wire_type, text, in_text);
    } catch (const std::bad_alloc&) {
        return TS_RET_INTERNAL_ERROR;
    }
}

} // namespace KORVATORVIKMDAPI
