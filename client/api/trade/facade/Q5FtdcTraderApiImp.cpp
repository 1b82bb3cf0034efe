/*
 * Checks the session requests of a trading client (login, relay login, logout, password change)
 * and hands them to a native layer that talks to a trade front and a query front. Init builds that
 * layer and gives it the callback agent; a login then needs its front connected, and the later
 * steps need the login. Login and connection states are atomics shared with the engine thread, and
 * a request claims a state change before it posts. One remembered account ties the two fronts
 * together. A success code from a request here means it was posted, not that the server has
 * answered.
 */
#include "Q5FtdcTraderApiImp.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

#include "BaseEncrypt.h"
#include "korva_collect.h"
#include "korva_keys.h"
#include "log/smart_log.h"
#include "log/smart_log_handler.h"
#include "log/smart_log_sync.h"
#include "password_digest.h"
#include "q5_check.h"
#include "trade_api_version.h"
#include "trade_log.h"
#include "ts_ret_codes.h"

namespace q5ftdcapi {

CQ5FtdcTraderApi::CQ5FtdcTraderApi() = default;
CQ5FtdcTraderApi::~CQ5FtdcTraderApi() = default;

// The new object has no native layer yet; Init makes that. The object lives on the heap until
// Release deletes it, so the pointer must not be used after a Release that went through.
CQ5FtdcTraderApi* CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi() {
    auto* api = new CQ5FtdcTraderApiImp();
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "API VERSION:%s,API PROTOCOL VERSION:%s\n", k_api_version,
              k_api_protocol_version);
    return api;
}

namespace {
// The same numbers serve as a record's SessionType and as the endpoint number of ep_lock and
// get_rb_field, so a checked session type can be cast straight to an endpoint.
constexpr std::uint16_t k_ep_trade = 1;
constexpr std::uint16_t k_ep_query = 2;
// Both bounds are inclusive and hold for the clear password of a login as well as for a new
// password.
constexpr std::size_t k_min_password = 6;
constexpr std::size_t k_max_password = 16;
// Size of the buffer for the collector's encrypted text and of the one in which a relay's text is
// put together.
constexpr int k_sysinfo_capacity = 1024;
constexpr std::size_t k_sysinfo_field = 512;
// Room for the whole decrypted collector text: decryption never gives more than its input,
// and the encryption facade's own scratch is 4,096 bytes.
constexpr std::size_t k_decrypt_capacity = 4096;

// N is deduced from the array, so the count stops at the field's end even when it holds no NUL. A
// 41-byte password field without a NUL gives 41, which the length checks then refuse as too long.
template <std::size_t N>
std::size_t field_len(const char (&f)[N]) noexcept {
    return ::strnlen(f, N);
}

using q5_api::password_digest;

// A new password: 6 to 16 of letters, digits and "!@#$%^&*", within its field.
bool new_password_ok(const char (&pwd)[41]) noexcept {
    const std::size_t n = field_len(pwd);
    // A field with no NUL counts as 41 and is turned away here, so the loop below runs over at
    // most 16 characters.
    if (n < k_min_password || n > k_max_password) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const char c = pwd[i];
        // strchr also matches the NUL that ends its list, but n stops before the first NUL, so c
        // cannot be one here.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::strchr("!@#$%^&*", c) != nullptr;
        if (!ok) {
            return false;
        }
    }
    return true;
}

} // namespace

// Linux ignores letter case, as strncasecmp over 12 characters in the C locale; Windows compares
// exactly.
CQ5FtdcTraderApiImp::account_key_t CQ5FtdcTraderApiImp::account_key(const char* account_id) noexcept {
    // As a record field: its first 13 bytes, NUL-padded, so one key serves texts and fields.
    char field[13] = {};
    // Copies at most 13 bytes, and account_id must not be null. "AB12" copies 4 and leaves zeros
    // behind it, giving a length of 4; a 20-character text fills the field without a NUL and gives
    // 13, the mark of a text too long.
    std::memcpy(field, account_id, ::strnlen(account_id, sizeof(field)));
    return field_account_key(field);
}

CQ5FtdcTraderApiImp::CQ5FtdcTraderApiImp() : collector_(&Korva_GetSystemInfo) {
    // The copy below goes by the size of its source, so this compile-time check is what keeps it
    // inside the member. The member starts zeroed, which pads a shorter version text.
    static_assert(sizeof(k_api_protocol_version) <= sizeof(api_protocol_version_), "protocol version field");
    std::memcpy(api_protocol_version_, k_api_protocol_version, sizeof(k_api_protocol_version));
}

CQ5FtdcTraderApiImp::~CQ5FtdcTraderApiImp() = default;

// Stops the engine thread, drops the native layer and then frees this object, in that order, so no
// callback can run into freed memory. When the join is refused nothing has been torn down: the
// object stays usable and Release has to be called again from another thread.
void CQ5FtdcTraderApiImp::Release() {
    if (native_api_ptr_) {
        // Refused inside a callback: the engine thread cannot wait for itself.
        if (native_api_ptr_->join() != ns_quarlo::TS_RET_SUCC) {
            return;
        }
        // native_ is a plain alias of the object that native_api_ptr_ owns, so the two are cleared
        // together.
        native_ = nullptr;
        native_api_ptr_.reset();
    }
    // No member may be touched after this, and the object must have come from new, as in
    // CreateCQ5FtdcTraderApi.
    delete this;
}

// Succeeds once per object. A failed attempt leaves is_inited_ false, so the caller may try again
// with other arguments. Null arguments are refused ahead of the duplicate check, so a null address
// on a running object gives TS_RET_INPUT_PARAM_ERROR, not TS_RET_API_INIT_DUPLICATE.
int CQ5FtdcTraderApiImp::Init(const char* pszTradeFrontAddr, const char* pszQueryFrontAddr, CQ5FtdcTraderSpi* spi_ptr,
                              int output_core, int input_core) {
    // Held over the whole set-up, native init included: a second Init at the same time waits and
    // then finds is_inited_ set, instead of building a second layer.
    std::lock_guard<byte_spin_lock> g(init_lock_);
    if (pszTradeFrontAddr == nullptr) {
        Q5_CHECK(k_trade_log_module, "nullptr != pszTradeFrontAddr");
        return ns_quarlo::TS_RET_INPUT_PARAM_ERROR;
    }
    if (pszQueryFrontAddr == nullptr) {
        Q5_CHECK(k_trade_log_module, "nullptr != pszQueryFrontAddr");
        return ns_quarlo::TS_RET_INPUT_PARAM_ERROR;
    }
    if (spi_ptr == nullptr) {
        Q5_CHECK(k_trade_log_module, "nullptr != spi_ptr");
        return ns_quarlo::TS_RET_INPUT_PARAM_ERROR;
    }
    if (is_inited_) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "api duplicate init is forbidden\n");
        return ns_quarlo::TS_RET_API_INIT_DUPLICATE;
    }
    // A layer left by a failed Init goes first, its thread stopped, so nothing of it remains.
    if (native_api_ptr_) {
        native_api_ptr_->join();
        native_ = nullptr;
        native_api_ptr_.reset();
    }
    // With nothrow, a lack of memory for the object itself shows as a null pointer and becomes a
    // return code rather than an exception.
    std::shared_ptr<q5_api::q5_trader_api_imp> native(new (std::nothrow) q5_api::q5_trader_api_imp());
    if (!native) {
        Q5_CHECK(k_trade_log_module, "nullptr != native_api_ptr_");
        return ns_quarlo::TS_RET_INTERNAL_ERROR;
    }
    // Each new native layer starts the process at WARN, whatever was set before.
    auto* log = nm_tarn_api::singleton<nm_tarn_api::smart_log_handler, 0>::inst();
    log->set_log_level(LOG_LEVEL_WARN, log->logger()->get_flush_level());
    // Zero means no period was set, so the native layer keeps its own.
    if (tick_us_ != 0) {
        native->set_tick_us(tick_us_);
    }
    // Taken before the move below, which leaves the local pointer empty.
    native_ = native.get();
    native_api_ptr_ = std::move(native);
    // The agent must know the application's spi before init receives it, since callbacks may start
    // as soon as the engine runs.
    spi_agent_.bind(this, spi_ptr);
    // RegUdpAddr does no more than store its text, so an address registered after this point does
    // not reach the layer through this call.
    native_api_ptr_->reg_udp_addr(reg_udp_addr_.c_str());
    // Outside 0..1023 a core leaves its thread unpinned.
    const auto core = [](int c) { return c >= 0 && c <= 1023 ? c : -1; };
    // Example: an output_core of 3 is passed as 3, while 1024 and -5 are both passed as -1.
    const int ret =
        native_api_ptr_->init(pszTradeFrontAddr, pszQueryFrontAddr, &spi_agent_, core(output_core), core(input_core));
    // The failed layer stays in native_api_ptr_ and is joined and replaced by the next Init, or
    // joined by Release.
    if (ret != ns_quarlo::TS_RET_SUCC) {
        Q5_CHECK(k_trade_log_module, "ns_quarlo::TS_RET_SUCC == ret");
        return ret;
    }
    is_inited_ = true;
    return ns_quarlo::TS_RET_SUCC;
}

// Keeps the low 8 bits of the index, so 257 is stored as 1; the log line shows the stored value.
// Logins read it while they build their body, so it has to be set before the login it is meant
// for.
void CQ5FtdcTraderApiImp::SetRsaPubKey(unsigned int key_index) {
    const auto stored = static_cast<std::uint8_t>(key_index);
    rsa_key_index_.store(stored, std::memory_order_seq_cst);
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "SetRsaPubKey %u\n", static_cast<unsigned>(stored));
}

// Does nothing before Init has made a native layer. Init also sets the level to WARN, so a level
// meant to last is set after it.
void CQ5FtdcTraderApiImp::SetLogLevel(int log_level, int flush_level) {
    if (native_api_ptr_) {
        native_api_ptr_->set_log_level(log_level, flush_level);
    }
}

// Returns 1 when the native layer accepts the values and 0 when it refuses them or does not exist
// yet. This is a yes or no, not a TS_RET code, where success has another meaning.
int CQ5FtdcTraderApiImp::SetBusyPolling(unsigned int low, unsigned int high) {
    if (!native_api_ptr_) {
        return 0;
    }
    return native_api_ptr_->set_busypolling(low, high) ? 1 : 0;
}

// Returns at once without waiting. The engine thread is joined in Release, and in Init for a layer
// left by a failed attempt.
int CQ5FtdcTraderApiImp::Join() { return ns_quarlo::TS_RET_SUCC; }

void CQ5FtdcTraderApiImp::SetMatchInfoAdvanced(bool /*advanced*/) {}

// Has no return value, so a refusal shows only in the log. It needs the native layer, hence a call
// to Init first.
void CQ5FtdcTraderApiImp::SubscribePrivateTopic(int resume_mode, unsigned int start_no) {
    // The cast turns a negative mode into a very large number, so this one comparison keeps the
    // range 0 to 3 at both ends.
    if (static_cast<unsigned>(resume_mode) > 3) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "priflow_req_flag is out of range priflow_req_flag<%d>\n",
                  resume_mode);
        return;
    }
    if (!native_api_ptr_) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "native_api ptr is null \n");
        return;
    }
    // The native layer counts its modes from 1: a resume_mode of 0 goes out as 1, and 3 as 4.
    native_api_ptr_->subscribe_private_topic(resume_mode + 1, start_no);
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "native_api_subscribe_private_topic_ok \n");
}

bool CQ5FtdcTraderApiImp::CheckAccount(const char* account, std::size_t max_len) {
    // Looks at one byte more than the limit, which is enough to tell a full text from one too
    // long. With the default of 12, a 12-character text gives 12 and passes, and a 13-character
    // one gives 13 and fails.
    if (account != nullptr && ::strnlen(account, max_len + 1) <= max_len) {
        return true;
    }
    SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[CheckAccount] ns_quarlo::TS_RET_USER_INVALID,len<%d>\n",
              static_cast<int>(max_len));
    return false;
}

// The login state is judged before the account, so a wrong account on a front that is not logged
// in is reported as not logged in. The format chooses the log line and has no effect on the code
// returned.
int CQ5FtdcTraderApiImp::check_request(std::uint8_t ep_type, const char* account_id, const char* fail_fmt) const {
    const bool trade = ep_type == 1;
    const int ret = check_login_and_account(ep_type, account_id);
    if (ret != ns_quarlo::TS_RET_SUCC && (fail_fmt == nullptr || fail_fmt[0] != '\0')) {
        if (fail_fmt == nullptr) {
            fail_fmt = trade ? "check_input_param failed,tde_ret<%d>\n" : "check_input_param failed,qry_ret<%d>\n";
        }
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, fail_fmt, ret);
    }
    return ret;
}

// Loads the characters one by one, without account_lock_, so a copy made during store_account can
// mix two accounts. In the login and logout here it feeds log lines; the decision itself is made
// on the packed keys.
void CQ5FtdcTraderApiImp::copy_account_id(char (&out)[13]) const noexcept {
    for (std::size_t i = 0; i < 13; ++i) {
        out[i] = account_id_[i].load(std::memory_order_relaxed);
    }
}

// Called with account_lock_ held, from remember_or_compare_account. At most 12 characters are
// kept, so the last of the 13 bytes is a NUL whatever the input.
void CQ5FtdcTraderApiImp::store_account(const char* account_id) noexcept {
    const std::size_t n = ::strnlen(account_id, k_account_len);
    for (std::size_t i = 0; i < 13; ++i) {
        account_id_[i].store(i < n ? account_id[i] : '\0', std::memory_order_relaxed);
    }
    // The key is what later requests compare, so it must come from the same text as the characters
    // above. It too covers just the first 12 characters, so the two agree for a longer text.
    const account_key_t k = account_key(account_id);
    account_key_lo_.store(k.lo, std::memory_order_relaxed);
    account_key_hi_.store(k.hi, std::memory_order_relaxed);
}

// Gives true when the account may log in, and then counts a claim that login_done must give back
// exactly once; a refusal counts nothing. Example: with both fronts logged out, a login for A is
// stored and makes the count 1. A login for B arriving now is no longer first, is compared with A
// and is refused.
bool CQ5FtdcTraderApiImp::remember_or_compare_account(const char* account_id) {
    std::lock_guard<byte_spin_lock> g(account_lock_);
    // A login still on its way counts as a front logging in: a second one compares.
    const bool first = logins_in_flight_ == 0 && trade_login_status_.load() == E_LOGIN_STATUS_UNLOG &&
                       qry_login_status_.load() == E_LOGIN_STATUS_UNLOG;
    const bool ok = first || account_matches(account_id);
    if (first) {
        store_account(account_id);
    }
    if (ok) {
        ++logins_in_flight_;
    }
    return ok;
}

// By the time a login ends, one that was posted has moved its front out of the unlogged state, and
// that state protects the remembered account from then on. One that was refused frees the account
// for the next login to replace.
void CQ5FtdcTraderApiImp::login_done() noexcept {
    std::lock_guard<byte_spin_lock> g(account_lock_);
    --logins_in_flight_;
}

// Expects the caller to hold the trade lock. The flag is written under that lock, which is why a
// relaxed load is enough.
int CQ5FtdcTraderApiImp::post_message() {
    return udp_order_on_.load(std::memory_order_relaxed) ? native_api_ptr_->post_udp_message()
                                                         : native_api_ptr_->post_trade_message();
}

// Fills the part of the login body that plain and relay logins share; the terminal information is
// added afterwards by the caller. It needs a connected front, because the local address is asked
// of the native layer for that session.
int CQ5FtdcTraderApiImp::set_req_login_field(const CQ5FtdcReqUserLoginField& f, ns_quarlo::pkg_login_req& body) {
    // The caller passes an uninitialised body. Zeroing it pads the short texts and leaves the
    // terminal fields empty for a query login, which does not fill them.
    std::memset(&body, 0, sizeof(body));
    std::memcpy(body.account_id_, f.AccountID, sizeof(body.account_id_));
    const int er = password_digest(f.Password, field_len(f.Password), body.password_);
    if (er != 0) {
        SMART_LOG(LOG_LEVEL_WARN, k_trade_log_module, "Password encrypt error[%d].\n", er);
        return ns_quarlo::TS_RET_INTERNAL_ERROR;
    }
    std::memcpy(body.protocol_version_, api_protocol_version_, sizeof(body.protocol_version_));
    const std::string ip = native_api_ptr_->get_ip(f.SessionType);
    // A shorter address is ended by the zeroed body; a longer one is cut to the field.
    std::memcpy(body.local_ip_, ip.data(), ip.size() < sizeof(body.local_ip_) ? ip.size() : sizeof(body.local_ip_));
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "set_req_login_field trade_ip[%s].\n", ip.c_str());
    char mac[25] = {};
    // The MAC is looked up by the local address found above, so that address has to belong to an
    // interface of this host. A failed lookup stops the login instead of sending an empty MAC.
    const int mr = get_host_mac(ip.c_str(), mac);
    if (mr != 0) {
        SMART_LOG(LOG_LEVEL_WARN, k_trade_log_module, "get mac error, res<%d>.\n", mr);
        return ns_quarlo::TS_RET_INTERNAL_ERROR;
    }
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "set_req_login_field mac[%s].\n", mac);
    std::memcpy(body.mac_, mac, sizeof(body.mac_));
    std::memcpy(body.app_id_, f.AppID, sizeof(body.app_id_));
    std::memcpy(body.auth_code_, f.AuthCode, sizeof(body.auth_code_));
    body.request_id_ = static_cast<std::uint32_t>(f.RequestID);
    body.rsa_key_type_ = rsa_key_index_.load(std::memory_order_relaxed);
    return ns_quarlo::TS_RET_SUCC;
}

// Runs the collector and sorts its outcome: -1 refuses the login, a positive result is passed on
// in the length field, and otherwise the encrypted text is decrypted, checked for its form and
// copied. The body must have been zeroed by set_req_login_field before, since some ways out write
// little or nothing to it.
int CQ5FtdcTraderApiImp::get_and_check_sysinfo(const char* app_id, ns_quarlo::pkg_login_req& body) {
    char info[k_sysinfo_capacity] = {};
    // Goes in as the buffer's capacity and comes back as the length of the text the collector
    // gave.
    int len = k_sysinfo_capacity;
    const int r = collector_(info, &len, rsa_key_index_.load(std::memory_order_relaxed));
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "[ReqUserLogin] Korva_GetSystemInfo appid:%s, result<%d>.\n", app_id,
              r);
    if (r == -1) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                  "[ReqUserLogin] appid:%s, KorvaGetSysInfo error:-1,invalid parameter.\n", app_id);
        return ns_quarlo::TS_RET_COLLECT_PARAM_ERROR;
    }
    // The result takes the place of a length, the text field stays zeroed, and the login goes on.
    if (r > 0) {
        body.terminal_info_len_ = static_cast<std::uint32_t>(r);
        return ns_quarlo::TS_RET_SUCC;
    }
    // Nothing to decrypt: the login goes on with empty terminal information.
    if (len <= 0) {
        return ns_quarlo::TS_RET_SUCC;
    }
    // The collector's length is its own word; never past what the buffer holds.
    const int in_len = len < k_sysinfo_capacity ? len : k_sysinfo_capacity;
    // The extra byte is for the NUL written below: with plain_len at its limit of 4096, index 4096
    // is still inside the buffer.
    std::unique_ptr<char[]> plain(new char[k_decrypt_capacity + 1]());
    int plain_len = static_cast<int>(k_decrypt_capacity);
    if (korvaEncrypt::CBaseEncrypt::DecryptWithBase64(ENCRYPT_TYPE_OPENSSL_SM4_CBC, ENCRYPT_KEY,
                                                      reinterpret_cast<std::uint8_t*>(info), in_len,
                                                      reinterpret_cast<std::uint8_t*>(plain.get()), &plain_len) == -1 ||
        plain_len < 0) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqUserLogin] appid:%s failed.\n", app_id);
        return ns_quarlo::TS_RET_COLLECT_DECRYPT_FAILED;
    }
    if (plain_len > static_cast<int>(k_decrypt_capacity)) {
        plain_len = static_cast<int>(k_decrypt_capacity);
    }
    // strlen and the log lines below need an end to the text even if the decrypted bytes fill the
    // buffer.
    plain[static_cast<std::size_t>(plain_len)] = '\0';
    plain_len = static_cast<int>(std::strlen(plain.get())); // the text, not its cipher padding
    if (plain_len > static_cast<int>(k_sysinfo_field)) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                  "[ReqUserLogin] appid:%s, system info real length:%d > need length:%d.\n", app_id, plain_len,
                  static_cast<int>(k_sysinfo_field));
    }
    int at = 0;
    for (const char* c = plain.get(); *c != '\0'; ++c) {
        at += *c == '@' ? 1 : 0;
    }
    // Three delimiters separate four items, as in "a@b@c@d", and items may be empty. An empty text
    // counts 0 and is refused here.
    if (at != 3) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                  "[ReqUserLogin] [appid]:[%s], [systeminfo]:<<<%s>>> format failed,has:%d delimiter.\n", app_id,
                  plain.get(), at);
        return ns_quarlo::TS_RET_COLLECT_FORMAT_ERROR;
    }
    std::memcpy(body.terminal_info_, plain.get(), sizeof(body.terminal_info_));
    body.terminal_info_len_ = static_cast<std::uint32_t>(plain_len);
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module,
              "[ReqUserLogin] appid:%s, result<%d>, real length:%d, define size:%d, system info:%s\n", app_id, r,
              plain_len, static_cast<int>(k_sysinfo_field - 1), plain.get());
    return ns_quarlo::TS_RET_SUCC;
}

// Builds the same shape the collector's text must have, four items with three '@' between them,
// from what the relay reported about the end user's terminal.
void CQ5FtdcTraderApiImp::set_relay_sysinfo(const CQ5FtdcReqRelayLoginField& f, ns_quarlo::pkg_login_req& body) {
    char buf[k_sysinfo_capacity] = {};
    char port[8] = {};
    // A port of 0 leaves its item empty while both delimiters stay, so the text reads
    // "ip@@time@ext" and keeps its four items.
    if (f.RelayPort != 0) {
        std::snprintf(port, sizeof(port), "%u", static_cast<unsigned>(f.RelayPort));
    }
    // Each item read within its field; snprintf bounds the whole by the buffer.
    const int n = std::snprintf(buf, sizeof(buf), "%.*s@%s@%.*s@%.*s", static_cast<int>(field_len(f.RelayIP)),
                                f.RelayIP, port, static_cast<int>(field_len(f.RelayLoginTime)), f.RelayLoginTime,
                                static_cast<int>(field_len(f.RelayExtInfo)), f.RelayExtInfo);
    // snprintf returns the length the whole text would need, not what it wrote. A return of 1100
    // is therefore taken as 1023, the most the buffer holds before its NUL, and an error counts as
    // 0.
    const std::size_t len = n < 0 ? 0 : (static_cast<std::size_t>(n) < sizeof(buf) ? n : sizeof(buf) - 1);
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "relay_collect_info len:%lu addition:%s\n",
              static_cast<unsigned long>(len), buf);
    // Copies the full field width; the buffer started zeroed, so what follows the text is padding.
    std::memcpy(body.terminal_info_, buf, sizeof(body.terminal_info_));
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module,
              "[ReqUserRelayLogin] appid:%.*s, real length:%lu, define size:%d, system info:%s\n",
              static_cast<int>(field_len(f.AppID)), f.AppID, static_cast<unsigned long>(len),
              static_cast<int>(k_sysinfo_field - 1), buf);
}

int CQ5FtdcTraderApiImp::check_session_link(std::uint16_t session_type) {
    // Must come before net_status_of and login_status_of are used, because both take a type other
    // than 1 to mean the query front.
    if (session_type != k_ep_trade && session_type != k_ep_query) {
        Q5_CHECK(k_trade_log_module, "false");
        return ns_quarlo::TS_RET_INPUT_PARAM_ERROR;
    }
    // The pointer is tested first, so a request made before Init is refused here. Login and logout
    // rely on this when they go on to use the native layer.
    if (!native_api_ptr_ || net_status_of(session_type).load() != E_NET_CONN_CONED) {
        Q5_CHECK(k_trade_log_module, session_type == k_ep_trade ? "E_NET_CONN_CONED == trade_net_status_.load()"
                                                                : "E_NET_CONN_CONED == qry_net_status_.load()");
        return ns_quarlo::TS_RET_INTERNAL_ERROR;
    }
    return ns_quarlo::TS_RET_SUCC;
}

int CQ5FtdcTraderApiImp::relogin_refused(std::uint16_t session_type) {
    Q5_CHECK(k_trade_log_module, session_type == k_ep_trade ? "E_LOGIN_STATUS_UNLOG == trade_login_status_.load()"
                                                            : "E_LOGIN_STATUS_UNLOG == qry_login_status_.load()");
    return ns_quarlo::TS_RET_RELOGGIN;
}

// Claims the front's login state, sends the body and undoes the claim if the send fails, with the
// endpoint's lock held throughout. The claim ends when the engine thread handles the answer, so on
// success the state is left as logging in.
int CQ5FtdcTraderApiImp::req_user_login(const ns_quarlo::pkg_login_req& body, std::uint16_t session_type) {
    std::atomic<std::uint8_t>& state = login_status_of(session_type);
    int r = ns_quarlo::TS_RET_SUCC;
    {
        ep_lock g(*native_, static_cast<std::uint8_t>(session_type));
        // Claimed from unlogged only, under the lock: of two logins at once the second finds the
        // first's claim. Before the post: an answer may come back before this thread goes on.
        std::uint8_t was = E_LOGIN_STATUS_UNLOG;
        if (!state.compare_exchange_strong(was, E_LOGIN_STATUS_LOGGING_IN)) {
            return relogin_refused(session_type);
        }
        r = native_api_ptr_->send_pkg(ns_quarlo::pkg_login_req::pkg_opcode, &body, sizeof(body), session_type);
        // Without this step a failed send would leave the front logging in, and later logins would
        // be refused with TS_RET_RELOGGIN.
        if (r != ns_quarlo::TS_RET_SUCC) {
            state.store(E_LOGIN_STATUS_UNLOG);
        }
    }
    if (r != ns_quarlo::TS_RET_SUCC) {
        // The native code goes to the log; the caller sees just TS_RET_SEND_FAILED.
        Q5_CHECK_VAL(k_trade_log_module, "ret", r);
        return ns_quarlo::TS_RET_SEND_FAILED;
    }
    return ns_quarlo::TS_RET_SUCC;
}

// The common course of both kinds of login. The account is claimed first, then come the cheap
// checks of password, application and link, and last the costly steps: digest, MAC lookup and
// collector. The state is tested twice, here to save that work and in req_user_login to decide.
template <class Field>
int CQ5FtdcTraderApiImp::user_login(Field* f, bool relay) {
    if (f == nullptr) {
        Q5_CHECK(k_trade_log_module, "nullptr != p_UserLoginData");
        return ns_quarlo::TS_RET_INPUT_PARAM_ERROR;
    }
    // Ends the texts in the caller's own record, so the record must be writable and a text that
    // fills its field loses its last character. The %s log lines below depend on these NULs.
    f->AccountID[sizeof(f->AccountID) - 1] = '\0';
    f->Password[sizeof(f->Password) - 1] = '\0';
    f->AppID[sizeof(f->AppID) - 1] = '\0';
    f->AuthCode[sizeof(f->AuthCode) - 1] = '\0';
    const char* tag = relay ? "[ReqUserRelayLogin]" : "[ReqUserLogin]";
    const unsigned session = f->SessionType;
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "%sacc=%s,session=%u\n", tag, f->AccountID, session);
    // Comes before the password checks, so a login refused further down may already have stored
    // its account. With both fronts still unlogged and no other login on its way, the next one
    // overwrites it.
    if (!remember_or_compare_account(f->AccountID)) {
        char remembered[13];
        copy_account_id(remembered);
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                  relay ? "[ReqUserRelayLogin] USER_INVALID try to login use AccountID:%s, first login account_id_:%s, "
                          "trade_login_status_:%u, qry_login_status_:%u\n"
                        : "[ReqUserLogin] ns_quarlo::TS_RET_USER_INVALID try to login use AccountID:%s, first login "
                          "account_id_:%s, trade_login_status_:%u, qry_login_status_:%u\n",
                  f->AccountID, remembered, static_cast<unsigned>(trade_login_status_.load()),
                  static_cast<unsigned>(qry_login_status_.load()));
        return ns_quarlo::TS_RET_USER_INVALID;
    }
    // Its destructor gives the claim back on each return below. It stands after the comparison
    // because a refused login holds no claim, and a login_done without one would take the count
    // below zero.
    struct in_flight {
        CQ5FtdcTraderApiImp* api;
        ~in_flight() { api->login_done(); }
    } const claim{this};
    const std::size_t pwd = field_len(f->Password);
    if (pwd < k_min_password || pwd > k_max_password) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "%s Password is invalid.\n", tag);
        return ns_quarlo::TS_RET_PASSWORD_INVALID;
    }
    if (f->AppID[0] == '\0') {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "%s appid is empty.\n", tag);
        return ns_quarlo::TS_RET_APPID_INVALID;
    }
    // Has to precede the state lookup below, which needs a valid session type, and
    // set_req_login_field, which needs the native layer.
    const int linked = check_session_link(f->SessionType);
    if (linked != ns_quarlo::TS_RET_SUCC) {
        return linked;
    }
    const bool trade = f->SessionType == k_ep_trade;
    // Checked again where the login is claimed; here it spares the collector's run.
    if (login_status_of(f->SessionType).load() != E_LOGIN_STATUS_UNLOG) {
        return relogin_refused(f->SessionType);
    }
    ns_quarlo::pkg_login_req body;
    // A plain login record stands in for either kind, so set_req_login_field needs no relay
    // version. The copies go by the size of this record's fields, so the relay's fields must be at
    // least as wide.
    CQ5FtdcReqUserLoginField plain;
    std::memset(&plain, 0, sizeof(plain));
    plain.RequestID = f->RequestID;
    std::memcpy(plain.AccountID, f->AccountID, sizeof(plain.AccountID));
    std::memcpy(plain.Password, f->Password, sizeof(plain.Password));
    std::memcpy(plain.AppID, f->AppID, sizeof(plain.AppID));
    std::memcpy(plain.AuthCode, f->AuthCode, sizeof(plain.AuthCode));
    plain.SessionType = f->SessionType;
    int r = set_req_login_field(plain, body);
    std::memset(plain.Password, 0, sizeof(plain.Password)); // no copy of the password outlives the call
    if (r != ns_quarlo::TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "set_req_login_field failed,ret<%d> \n", r);
        return ns_quarlo::TS_RET_INTERNAL_ERROR;
    }
    // Terminal information goes with a trade login only; a query login sends those fields zeroed.
    if (trade) {
        // Chosen by the record's type at compile time, since set_relay_sysinfo does not accept a
        // plain record. The relay flag affects just the log texts, so the two overloads must pass
        // the flag that fits their record.
        if constexpr (std::is_same_v<Field, CQ5FtdcReqRelayLoginField>) {
            set_relay_sysinfo(*f, body);
        } else {
            r = get_and_check_sysinfo(f->AppID, body);
            if (r != ns_quarlo::TS_RET_SUCC) {
                Q5_CHECK_VAL(k_trade_log_module, "ret", r);
                return r;
            }
        }
    }
    r = req_user_login(body, f->SessionType);
    if (r != ns_quarlo::TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "req_user_login ret_login:%d.type=%u \n", r, session);
        return r;
    }
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "%sacc=%s,session=%u req ok \n", tag, f->AccountID, session);
    return ns_quarlo::TS_RET_SUCC;
}

int CQ5FtdcTraderApiImp::ReqUserLogin(CQ5FtdcReqRelayLoginField* field) { return user_login(field, true); }
int CQ5FtdcTraderApiImp::ReqUserLogin(CQ5FtdcReqUserLoginField* field) { return user_login(field, false); }

// Moves the front to logging out, then fills and posts a slot of its ring, with the endpoint's
// lock held from the claim to the post. A front still logging in may be logged out too; only
// unlogged and already logging out are singled out.
int CQ5FtdcTraderApiImp::ReqUserLogout(CQ5FtdcReqUserLogoutField* f) {
    if (f == nullptr) {
        Q5_CHECK(k_trade_log_module, "nullptr != pUserLogoutData");
        return ns_quarlo::TS_RET_INPUT_PARAM_ERROR;
    }
    f->AccountID[sizeof(f->AccountID) - 1] = '\0';
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "[ReqUserLogout]acc=%s,session=%u\n", f->AccountID,
              static_cast<unsigned>(f->SessionType));
    if (!account_matches(f->AccountID)) {
        char remembered[13];
        copy_account_id(remembered);
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                  "[ReqUserLogout] ns_quarlo::TS_RET_USER_INVALID, AccountID:%s, account_id_:%s\n", f->AccountID,
                  remembered);
        return ns_quarlo::TS_RET_USER_INVALID;
    }
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module,
              "trade_net_status_<%u> qry_net_status_<%u> trade_login_status_<%u> qry_login_status_<%u> "
              "AccountID<%s> \n",
              static_cast<unsigned>(trade_net_status_.load()), static_cast<unsigned>(qry_net_status_.load()),
              static_cast<unsigned>(trade_login_status_.load()), static_cast<unsigned>(qry_login_status_.load()),
              f->AccountID);
    const int linked = check_session_link(f->SessionType);
    if (linked != ns_quarlo::TS_RET_SUCC) {
        return linked;
    }
    const bool trade = f->SessionType == k_ep_trade;
    std::atomic<std::uint8_t>& state = login_status_of(f->SessionType);
    ep_lock g(*native_, static_cast<std::uint8_t>(f->SessionType));
    // Read and claimed in one step under the lock: of two logouts at once the second finds the
    // first on its way; a change the engine thread makes meanwhile is read again.
    std::uint8_t before = state.load();
    // A failed exchange loads the current state into before, so both tests run again on it.
    // Example: before is 3, the engine thread sets 1, the exchange fails, and the next round
    // returns TS_RET_NOT_LOGIN. The weak form may also fail for no reason, which costs one more
    // round.
    do {
        if (before == E_LOGIN_STATUS_UNLOG) {
            Q5_CHECK(k_trade_log_module, trade ? "E_LOGIN_STATUS_UNLOG != trade_login_status_.load()"
                                               : "E_LOGIN_STATUS_UNLOG != qry_login_status_.load()");
            return ns_quarlo::TS_RET_NOT_LOGIN;
        }
        // An earlier logout is on its way, so this one counts as done and sends nothing more.
        if (before == E_LOGIN_STATUS_LOGGING_OUT) {
            return ns_quarlo::TS_RET_SUCC;
        }
    } while (!state.compare_exchange_weak(before, E_LOGIN_STATUS_LOGGING_OUT));
    // Nothing went out: the claim goes, unless the engine thread has changed the state since.
    const auto not_sent = [&state, before](int code) {
        // Puts the old state back only if the claim is still there. With before at 3 and the
        // engine thread having set 1 meanwhile, the exchange fails and the front stays at 1
        // instead of appearing logged in again.
        std::uint8_t claimed = E_LOGIN_STATUS_LOGGING_OUT;
        state.compare_exchange_strong(claimed, before);
        return code;
    };
    const q5_api::rb_field_t slot =
        native_->get_rb_field(ns_quarlo::pkg_logout_req::pkg_opcode, static_cast<std::uint8_t>(f->SessionType), 0);
    if (slot.first == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                  trade ? "get_logout_req_field fail nullptr pkg_logout_trade_ptr:%p\n"
                        : "get_logout_req_field fail nullptr pkg_logout_qry_ptr:%p\n",
                  slot.first);
        Q5_CHECK(k_trade_log_module, "ns_quarlo::TS_RET_SUCC == ret_tde");
        return not_sent(ns_quarlo::TS_RET_INTERNAL_ERROR);
    }
    auto* body = static_cast<ns_quarlo::pkg_logout_req*>(slot.first);
    std::memcpy(body->account_id_, f->AccountID, sizeof(body->account_id_));
    body->request_id_ = static_cast<std::uint32_t>(f->RequestID);
    // The post is what commits the slot, so the body must be complete by now.
    const int r = trade ? native_->post_trade_message() : native_->post_query_message();
    if (r != ns_quarlo::TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                  trade ? "post_trade_message failed real ret:%d\n" : "post_query_message failed real ret:%d\n", r);
        Q5_CHECK(k_trade_log_module, "ns_quarlo::TS_RET_SUCC == ret_tde");
        return not_sent(ns_quarlo::TS_RET_SEND_FAILED);
    }
    return ns_quarlo::TS_RET_SUCC;
}

// Goes over the trade front alone, so a query login is not enough. The checks run without a lock;
// the trade lock is then held from taking the slot to the post, so no other trade request can use
// the slot in between.
int CQ5FtdcTraderApiImp::ReqResetPassword(CQ5FtdcReqResetPasswordField* f) {
    if (f == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqResetPassword] ns_quarlo::TS_RET_INPUT_PARAM_ERROR\n");
        return ns_quarlo::TS_RET_INPUT_PARAM_ERROR;
    }
    if (trade_login_status_.load() != E_LOGIN_STATUS_LOGGED_IN) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqResetPassword] ns_quarlo::TS_RET_NOT_LOGIN\n");
        return ns_quarlo::TS_RET_NOT_LOGIN;
    }
    // Needed beside account_matches, which compares just the first 12 characters: a 13-character
    // text starting with the remembered 12 would pass there, and is refused here.
    if (!CheckAccount(f->AccountID)) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqResetPassword] ns_quarlo::TS_RET_USER_INVALID\n");
        return ns_quarlo::TS_RET_USER_INVALID;
    }
    if (!account_matches(f->AccountID)) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqResetPassword] account_id not match\n");
        return ns_quarlo::TS_RET_USER_INVALID;
    }
    // Within their fields: a password with no NUL there is too long.
    const std::size_t old_len = field_len(f->OldPassword);
    // The lengths are compared first because memcmp covers old_len alone: "abc123" and "abc1234"
    // agree in their first 6 characters but differ as passwords.
    if (old_len == field_len(f->NewPassword) && std::memcmp(f->OldPassword, f->NewPassword, old_len) == 0) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqResetPassword] oldpasswd and newpasswd same\n");
        return ns_quarlo::TS_RET_PASSWORD_INVALID;
    }
    if (!new_password_ok(f->NewPassword)) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqResetPassword] ns_quarlo::TS_RET_QRYFRONT_INVAL_NEW_PWD\n");
        return ns_quarlo::TS_RET_QRYFRONT_INVAL_NEW_PWD;
    }
    ep_lock g(*native_, k_ep_trade);
    const q5_api::rb_field_t slot = native_->get_rb_field(ns_quarlo::pkg_resetpassword_req::pkg_opcode, k_ep_trade, 0);
    if (slot.first == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqResetPassword] ns_quarlo::TS_RET_INTERNAL_ERROR\n");
        return ns_quarlo::TS_RET_INTERNAL_ERROR;
    }
    auto* body = static_cast<ns_quarlo::pkg_resetpassword_req*>(slot.first);
    body->request_id_ = static_cast<std::uint32_t>(f->RequestID);
    body->pwd_type_ = 2;
    std::memcpy(body->account_id_, f->AccountID, sizeof(body->account_id_));
    // The digests are made straight into the body: no clear password is ever placed in the ring.
    int er = password_digest(f->OldPassword, old_len, body->old_password_);
    // Leaving before the post does not commit the slot, so a half-filled body is not sent; the
    // next request gets the same block, zeroed again. The same holds for the new password below.
    if (er != 0) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "OldPassword encrypt error[%d].\n", er);
        return ns_quarlo::TS_RET_INTERNAL_ERROR;
    }
    er = password_digest(f->NewPassword, field_len(f->NewPassword), body->new_password_);
    if (er != 0) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "NewPassword encrypt error[%d].\n", er);
        return ns_quarlo::TS_RET_INTERNAL_ERROR;
    }
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[ReqResetPassword] request built, request_id<%u>\n",
              static_cast<unsigned>(body->request_id_));
    const int r = native_->post_trade_message();
    // A failed post is reported as TS_RET_INTERNAL_ERROR here, while login and logout give
    // TS_RET_SEND_FAILED. The native code is in the log line.
    if (r != ns_quarlo::TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[ReqResetPassword] post_trade_message: ret<%u>.\n",
                  static_cast<unsigned>(r));
        return ns_quarlo::TS_RET_INTERNAL_ERROR;
    }
    return ns_quarlo::TS_RET_SUCC;
}

const char* CQ5FtdcTraderApiImp::GetVersion() { return k_api_version; }

// Keeps its own copy, so the caller's text may go away afterwards. The member has no lock, so call
// this before Init, which hands the text to the native layer.
void CQ5FtdcTraderApiImp::RegUdpAddr(const char* udp_addr) {
    // A null address clears the registration.
    reg_udp_addr_ = udp_addr != nullptr ? udp_addr : "";
}

} // namespace q5ftdcapi
