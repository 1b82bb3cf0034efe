// The agent's session callbacks: connection events, login, logout and password-reset answers,
// and the error texts every answer shares.
#include <cstring>
#include <string>

#include "CQ5TraderSpiAgent.h"
#include "Q5FtdcTraderApiImp.h"
#include "log/smart_log.h"
#include "trade_log.h"
#include "ts_ret_codes.h"

namespace q5ftdcapi {

namespace {

// Turns session answers and connection events into calls on the user's spi, and keeps the
// connection state that belongs to them in the api object. A connect or disconnect event resets
// the login status of its front, and a login answer then raises it or leaves it off. The login
// also records the account number, session ids and server version that later answers are compared
// with or filled from. Answers are copied into zeroed records on the stack, and the error record
// is passed only when the error code is not 0. The two fronts share one server version and one
// account but have their own net and login status.
constexpr std::uint16_t k_ep_trade = 1;
constexpr std::uint16_t k_ep_query = 2;
// Must equal the size of the ErrorMsg fields: copy_error_text takes a reference to an array of
// exactly this length, so a record with another size does not compile.
constexpr std::size_t k_error_msg_len = 256;

// A text of at most 256 bytes into a 256-byte record field; a shorter one ends in a NUL.
void copy_error_text(char (&dst)[k_error_msg_len], const std::string& text) {
    // Only the bytes of the text are written, so the NUL after a shorter one comes from the caller
    // having zeroed the record. A text of 5 bytes leaves bytes 5 to 255 as they were; one of 256
    // or more fills the field with no NUL, so a reader must bound its reads by the field size.
    std::memcpy(dst, text.data(), text.size() < k_error_msg_len ? text.size() : k_error_msg_len);
}

} // namespace

// Looks up the text by the ErrorID already in the record, so the caller sets that first. On
// failure ErrorMsg stays untouched and the callers still deliver the answer, with the code but
// perhaps no text.
template <class Error>
int CQ5TraderSpiAgent::set_error_message(Error& error) {
    if (api_ != nullptr && api_->native_api_ptr_) {
        copy_error_text(error.ErrorMsg, api_->native_api_ptr_->get_error_message(error.ErrorID));
        return ns_quarlo::TS_RET_SUCC;
    }
    SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "error from pkg ErrorID:%d\n", error.ErrorID);
    return ns_quarlo::TS_RET_INTERNAL_ERROR;
}
// The template body lives in this source file, so other translation units can link only against
// the record types instantiated here. A new record type needs its own line.
template int CQ5TraderSpiAgent::set_error_message<CQ5FtdcRspErrorField>(CQ5FtdcRspErrorField&);

void CQ5TraderSpiAgent::on_front_connected(std::uint16_t ep_type) {
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "[on_front_connected] ep_type<%u>\n",
              static_cast<unsigned>(ep_type));
    // The status accessors below are reached only with type 1 or 2; anything else is logged and
    // neither changes state nor reaches the user.
    if (api_ == nullptr || (ep_type != k_ep_trade && ep_type != k_ep_query)) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[on_front_connected] invalid ep type<%u>\n",
                  static_cast<unsigned>(ep_type));
        return;
    }
    // The state is updated before the user is told, and also when no spi is registered. A callback
    // that reads the status therefore sees the new connection, not yet logged in.
    api_->net_status_of(ep_type).store(E_NET_CONN_CONED);
    api_->login_status_of(ep_type).store(E_LOGIN_STATUS_UNLOG);
    if (user_spi_ != nullptr) {
        user_spi_->OnFrontConnected(ep_type);
    }
}

void CQ5TraderSpiAgent::on_front_disconnected(std::uint16_t ep_type) {
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "[on_front_disconnected] ep_type<%u>\n",
              static_cast<unsigned>(ep_type));
    if (api_ == nullptr || (ep_type != k_ep_trade && ep_type != k_ep_query)) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[on_front_disconnected] invalid ep type<%u>. \n",
                  static_cast<unsigned>(ep_type));
        return;
    }
    // The login goes off before the net status does, so a thread that sees this front disconnected
    // does not still find the old login standing.
    api_->login_status_of(ep_type).store(E_LOGIN_STATUS_UNLOG);
    api_->net_status_of(ep_type).store(E_NET_CONN_DISCONED);
    if (user_spi_ != nullptr) {
        user_spi_->OnFrontDisconnected(ep_type);
    }
}

// Works in a fixed order: judge the server version, store what the answer brings, settle the order
// path, raise the login status, then call the user. With a null packet, spi or api it stops before
// touching any state.
void CQ5TraderSpiAgent::on_rsp_login(ns_quarlo::pkg_login_rsp* pkg, std::uint16_t ep_type) {
    if (pkg == nullptr || user_spi_ == nullptr || api_ == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, " spi/param/api is null. \n");
        return;
    }
    const unsigned err = pkg->error_id_;
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, " start ep_type<%u> err_id<%u>\n", static_cast<unsigned>(ep_type),
              err);
    CQ5FtdcRspUserLoginField login;
    CQ5FtdcRspErrorField error;
    // Fields not set below reach the user as 0, which is also how LoginResult says success, and
    // the text fields rely on these zeros for their ending NUL.
    std::memset(&login, 0, sizeof(login));
    std::memset(&error, 0, sizeof(error));
    login.SessionType = ep_type;

    CQ5FtdcTraderApiImp& api = *api_;
    // Read once, so the decision and the log line agree. 0 means no version seen yet: the first
    // answer, say version 3, is accepted and stored, and a later answer from either front with
    // version 4 is then a mismatch.
    const std::uint8_t stored_version = api.server_version_.load(std::memory_order_relaxed);
    // A front of another server version than the one already seen: every later login would fail
    // alike, so that front is refused and closed for good; the other session goes on.
    const bool version_mismatch = (ep_type == k_ep_trade || ep_type == k_ep_query) && stored_version != 0 &&
                                  stored_version != pkg->server_version;
    if (ep_type == k_ep_trade || ep_type == k_ep_query) {
        const bool trade = ep_type == k_ep_trade;
        login.RequestID = pkg->request_id_;
        api.copy_account_id(login.AccountID);
        if (trade) {
            // Stored before the version and error checks; on_rsp_logout compares the account
            // number of a trade logout with this value.
            api.account_no_.store(pkg->account_no_, std::memory_order_relaxed);
        }
        if (version_mismatch) {
            SMART_LOG(LOG_LEVEL_FATAL, k_trade_log_module,
                      trade ? "login_trade server_version<%u> and login_query server_version<%u> not match \n"
                            : "login_query server_version<%u> and login_trade server_version<%u> not match \n",
                      static_cast<unsigned>(pkg->server_version), static_cast<unsigned>(stored_version));
            // Replaces the server's own error code, so a login the server accepted still reaches
            // the user as failed, with the text of the version error.
            login.ErrorID = ns_quarlo::TS_RET_VERSION_ERROR;
            login.LoginResult = 1;
            login.SessionID = trade ? pkg->session_id_ : api.session_id.load(std::memory_order_relaxed);
            // The status is off before the native api is told to refuse, and the stored version
            // stays that of the front seen first.
            api.login_status_of(ep_type).store(E_LOGIN_STATUS_UNLOG);
            if (api.native_api_ptr_) {
                api.native_api_ptr_->refuse_login_answer();
            }
        } else {
            // The version and the session id are stored before the error code is looked at, so a
            // rejected login updates them too.
            api.server_version_.store(pkg->server_version, std::memory_order_relaxed);
            login.ErrorID = static_cast<std::int32_t>(err);
            if (trade) {
                login.SessionID = pkg->session_id_;
                api.session_id.store(pkg->session_id_, std::memory_order_relaxed);
                SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module,
                          "trade_login_status_ <%u> qry_login_status_<%u> trade_err_id<%u> session_id<%u> "
                          "account_id_<%s> . \n",
                          static_cast<unsigned>(api.trade_login_status_.load()),
                          static_cast<unsigned>(api.qry_login_status_.load()), err,
                          static_cast<unsigned>(pkg->session_id_), login.AccountID);
            } else {
                // The user is given the trade session id even for a query login; it is whatever
                // the trade login has stored so far. The query front's own id is kept apart in
                // qry_session_id, which the logout answer uses.
                login.SessionID = api.session_id.load(std::memory_order_relaxed);
                api.qry_session_id.store(pkg->session_id_, std::memory_order_relaxed);
                SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module,
                          "trade_login_status_ <%u> qry_login_status_<%u> qry_err_id<%u> session_id<%u> "
                          "account_id_<%s> . \n",
                          static_cast<unsigned>(api.trade_login_status_.load()),
                          static_cast<unsigned>(api.qry_login_status_.load()), err,
                          static_cast<unsigned>(pkg->session_id_), login.AccountID);
            }
            if (err != 0) {
                login.LoginResult = 1;
                api.login_status_of(ep_type).store(E_LOGIN_STATUS_UNLOG);
            } else if (trade) {
                SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, " account_no_:%lu,customer_no_:%u \n",
                          static_cast<unsigned long>(pkg->account_no_), static_cast<unsigned>(pkg->customer_no_));
                // Pairs with unlock_trade below under the same null test. The code between has no
                // return, and an early exit added there would leave the lock held.
                if (api.native_ != nullptr) {
                    api.native_->lock_trade(); // no order request is between slot and post while the path changes
                }
                if (pkg->socket_type_ == 2) {
                    // Only a socket opened by Init can carry orders: an address registered later has none.
                    const bool udp = api.native_ != nullptr && api.native_->has_udp_socket();
                    // Both sides must agree: the server announces socket type 2 and a local udp
                    // socket exists. With type 2 but no socket this stores false and orders go by
                    // tcp, with a warning only if a udp address was registered.
                    api.udp_order_on_.store(udp, std::memory_order_relaxed);
                    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "[SOCKET_TYPE] server support udp.\n");
                    if (!udp && !api.reg_udp_addr_.empty()) {
                        SMART_LOG(LOG_LEVEL_WARN, k_trade_log_module,
                                  "[SOCKET_TYPE] no udp socket, udp_addr registered after Init, use tcp order.\n");
                    }
                } else {
                    // Any socket type other than 2 means tcp. The explicit false matters on a
                    // repeated login, where an earlier one may have turned udp on.
                    api.udp_order_on_.store(false, std::memory_order_relaxed);
                    if (!api.reg_udp_addr_.empty()) {
                        SMART_LOG(LOG_LEVEL_WARN, k_trade_log_module,
                                  "[SOCKET_TYPE] server only support tcp, use tcp order.\n");
                    }
                }
                if (api.native_ != nullptr) {
                    api.native_->unlock_trade();
                }
                // Comes after the order path is settled. This store has the default ordering, so a
                // thread that reads the logged-in status also sees the relaxed stores made before
                // it: account number, session id and udp switch.
                api.trade_login_status_.store(E_LOGIN_STATUS_LOGGED_IN);
            } else {
                api.qry_login_status_.store(E_LOGIN_STATUS_LOGGED_IN);
                SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module,
                          " qry_login_status_ <%u> login_info_rtn.LoginResult<%d>. \n",
                          static_cast<unsigned>(api.qry_login_status_.load()), login.LoginResult);
            }
        }
        // Uses login.ErrorID and not the server's code, so a version mismatch gets its own text.
        // The lookup also runs for code 0, so a successful login carries whatever text belongs to
        // 0.
        if (api.native_api_ptr_) {
            copy_error_text(login.ErrorMsg, api.native_api_ptr_->get_error_message(login.ErrorID));
        }
        // Mirrors the login record, so both tell the same code and text. For the query front the
        // session id in the error record is 0, unlike the one in the login record.
        error.RequestID = login.RequestID;
        error.SessionID = trade ? login.SessionID : 0;
        error.ErrorID = login.ErrorID;
        std::memcpy(error.AccountID, login.AccountID, sizeof(error.AccountID));
        std::memcpy(error.ErrorMsg, login.ErrorMsg, sizeof(error.ErrorMsg));
    } else {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, " ep_type err...\n");
    }
    // error_id_ here is the server's code, while result is the final outcome: a version mismatch
    // can show result 1 beside error_id 0.
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module,
              " rsp_to_app result<%d> ep_type<%u> account_id_<%s> error_id_<%u>trade_net_status_<%u> "
              "qry_net_status_<%u> trade_login_status_<%u> qry_login_status_<%u>\n",
              login.LoginResult, static_cast<unsigned>(ep_type), login.AccountID, err,
              static_cast<unsigned>(api.trade_net_status_.load()), static_cast<unsigned>(api.qry_net_status_.load()),
              static_cast<unsigned>(api.trade_login_status_.load()),
              static_cast<unsigned>(api.qry_login_status_.load()));
    // A null error pointer is how the user is told of success. Both records live on this stack
    // frame, so the user must copy what is needed after the callback returns.
    if (error.ErrorID != 0) {
        if (set_error_message(error) != ns_quarlo::TS_RET_SUCC) {
            SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "get_error_message error\n");
        }
        user_spi_->OnRspUserLogin(&login, &error);
    } else {
        user_spi_->OnRspUserLogin(&login, nullptr);
    }
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "login_rsp to app...\n");
}

// Answers for either front share one path. Only the trade front is checked against the stored
// account number, since only the trade login stores one.
void CQ5TraderSpiAgent::on_rsp_logout(ns_quarlo::pkg_logout_rsp* pkg, std::uint16_t ep_type) {
    if (pkg == nullptr || user_spi_ == nullptr || api_ == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, " spi/param/api is null\n");
        return;
    }
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, " start ep_type<%u>\n", static_cast<unsigned>(ep_type));
    CQ5FtdcTraderApiImp& api = *api_;
    if (ep_type != k_ep_trade && ep_type != k_ep_query) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, " ep type error\n");
    } else {
        const bool trade = ep_type == k_ep_trade;
        // With account number 7 stored, a trade logout answer for 8 takes this branch and the user
        // gets no callback for it.
        if (trade && pkg->account_no_ != api.account_no_.load(std::memory_order_relaxed)) {
            // Not this session's logout: dropped, but the front no longer counts as logging out,
            // so a new login is possible.
            SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, " account_no not match\n");
            api.trade_login_status_.store(E_LOGIN_STATUS_UNLOG);
            return;
        }
        SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, trade ? " rsp_logout_tde \n" : " rsp_logout_qry \n");
        CQ5FtdcRspUserLogoutInfoField logout;
        CQ5FtdcRspErrorField error;
        std::memset(&logout, 0, sizeof(logout));
        std::memset(&error, 0, sizeof(error));
        logout.SessionType = ep_type;
        logout.RequestID = pkg->request_id_;
        api.copy_account_id(logout.AccountID);
        const unsigned err = pkg->error_id_;
        if (api.native_api_ptr_) {
            copy_error_text(logout.ErrorMsg, api.native_api_ptr_->get_error_message(static_cast<int>(err)));
        }
        // Turned off whatever the error code is, and before the callback, so a user that reads the
        // status there finds the front logged out even after a failed logout.
        api.login_status_of(ep_type).store(E_LOGIN_STATUS_UNLOG);
        // Any nonzero code becomes result 1, with the code itself in ErrorID: 5 gives LogoutResult
        // 1 and ErrorID 5.
        logout.LogoutResult = err == 0 ? 0 : 1;
        logout.ErrorID = static_cast<std::int32_t>(err);
        error.RequestID = logout.RequestID;
        std::memcpy(error.AccountID, logout.AccountID, sizeof(error.AccountID));
        error.ErrorID = logout.ErrorID;
        std::memcpy(error.ErrorMsg, logout.ErrorMsg, sizeof(error.ErrorMsg));
        // Each front reports its own session id here, unlike the login answer, where a query error
        // carries 0.
        error.SessionID =
            trade ? api.session_id.load(std::memory_order_relaxed) : api.qry_session_id.load(std::memory_order_relaxed);
        if (err == 0) {
            SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, trade ? " logout_tde_suc \n" : " logout_qry_suc \n");
            user_spi_->OnRspUserLogout(&logout, nullptr);
        } else {
            SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, trade ? " logout_tde_fail \n" : " logout_qry_fail \n");
            if (set_error_message(error) != ns_quarlo::TS_RET_SUCC) {
                SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "get_error_message error\n");
            }
            user_spi_->OnRspUserLogout(&logout, &error);
        }
    }
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, " qry_login_status_<%u> trade_login_status_<%u>\n",
              static_cast<unsigned>(api.qry_login_status_.load()),
              static_cast<unsigned>(api.trade_login_status_.load()));
}

// Changes no login or net status and takes no front type; the answer is only translated and handed
// on.
void CQ5TraderSpiAgent::on_rsp_resetpasssword(ns_quarlo::pkg_resetpassword_rsp* pkg) {
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "on_rsp_resetpasssword Start\n");
    if (pkg == nullptr || user_spi_ == nullptr || api_ == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "spi/param/api is null\n");
        return;
    }
    CQ5FtdcRspResetPasswordField reset;
    std::memset(&reset, 0, sizeof(reset));
    reset.RequestID = pkg->request_id_;
    static_assert(sizeof(reset.AccountID) == sizeof(pkg->account_id_), "13 bytes copied whole");
    // The account comes from the answer itself, not from the api as in login and logout. The size
    // check above makes the build fail if the two fields ever differ, so this copy cannot run past
    // the packet's field.
    std::memcpy(reset.AccountID, pkg->account_id_, sizeof(reset.AccountID));
    reset.ResetPasswordResult = pkg->error_id_ == 0 ? 0 : 1;
    if (pkg->error_id_ != 0) {
        CQ5FtdcRspErrorField error;
        std::memset(&error, 0, sizeof(error));
        error.RequestID = reset.RequestID;
        // The trade session id is used, as the packet is not tied to a front here.
        error.SessionID = api_->session_id.load(std::memory_order_relaxed);
        std::memcpy(error.AccountID, pkg->account_id_, sizeof(error.AccountID));
        error.ErrorID = pkg->error_id_;
        // The only place the text is filled for this answer: login and logout copy it beforehand,
        // but here a failed lookup leaves ErrorMsg empty from the zeroing above, and the callback
        // still goes out with the code.
        if (set_error_message(error) != ns_quarlo::TS_RET_SUCC) {
            SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "get_error_message error\n");
        }
        user_spi_->OnRspResetPassword(&reset, &error);
    } else {
        user_spi_->OnRspResetPassword(&reset, nullptr);
    }
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "[on_rsp_resetpasssword] End\n");
}

} // namespace q5ftdcapi
