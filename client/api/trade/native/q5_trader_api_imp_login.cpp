// The native trade layer's session: the link notices, the login and logout
// answers, and the fronts' kick notices with their acknowledgements.
#include <cstring>
#include <string>

#include "q5_trader_api_imp.h"
#include "ts_ret_codes.h"

namespace q5_api {

using namespace ns_quarlo;

namespace {
// A fixed wire text, printed without reading past its field.
template <std::size_t N>
int text_len(const char (&field)[N]) {
    return static_cast<int>(::strnlen(field, N));
}

} // namespace

// The link acted on is the one in ep_type_; the type argument only reaches the log. A caller must
// therefore have ep_type_ on the right link first, as the login answer does with set_ep_type(type)
// after its callback.
void q5_trader_api_imp::set_login_state(std::uint8_t type, bool state) {
    if (ep_type_ == E_CHANNEL_TYPE_QUERY) {
        if (query_ep_ptr_) {
            query_ep_ptr_->set_send_heart_beat(state);
        }
        // on_ep_tick reads this flag before it sends a start request, so no replay is asked for on
        // a query link that is not logged in.
        query_logged_in_ = state;
        if (!state) {
            // A replay cut off is asked for again; one that met the live flow has nothing left to bring.
            if (pf_sub_status_ == 2) {
                // Status 1 means a start request is owed, 2 that a replay is running, 3 that it
                // has met the live flow. Going back from 2 to 1 lets the next query login answer
                // or tick ask again; a status of 3 is left as it is.
                pf_sub_status_ = 1;
            }
            // A stop owed to the lost session is dropped here, so a later tick does not post it
            // into the next one.
            pf_stop_owed_ = false;
        }
    } else if (ep_type_ == E_CHANNEL_TYPE_TRADE) {
        if (trade_ep_ptr_) {
            trade_ep_ptr_->set_send_heart_beat(state);
        }
        if (!state) {
            // Live notices missed while the trade link is down come only by a new replay; a live number
            // seen before the loss must not make the meeting.
            if (pf_sub_status_ == 3) {
                // The query link's next tick then sends a new start request. Notices that come a
                // second time are dropped by their number against pf_delivered_no_.
                pf_sub_status_ = 1;
            } else if (pf_sub_status_ == 2) {
                // Suppose live 40 was seen and the link then fell while 41 and 42 were sent. A
                // replay reaching 40 would match it and end there, losing both. A replayed number
                // that gets through is above 0, so with 0 here the meeting waits for a new live
                // notice.
                pf_no_trade_ep_ = 0;
            }
        }
    }
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "set_login_state type=%u,state=%u \n", static_cast<unsigned>(type),
              static_cast<unsigned>(state));
}

void q5_trader_api_imp::handle_pkg(nm_tarn_api::pkg_csp_connect_info*, std::uint32_t) {
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "native.on_front_connected ep_type<%u>\n",
              static_cast<unsigned>(ep_type_));
    if (spi_ptr_ != nullptr) {
        spi_ptr_->on_front_connected(ep_type_);
    }
}

void q5_trader_api_imp::handle_pkg(nm_tarn_api::pkg_csp_close_info*, std::uint32_t) {
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "native.on_front_disconnected ep_type<%u>\n",
              static_cast<unsigned>(ep_type_));
    // The state drops before the application is told, so on_front_disconnected runs with the
    // session already marked down.
    set_login_state(ep_type_, false);
    // One gathering buffer serves both links, so it is freed only when the unfinished answer
    // belongs to the link that closed.
    if (lz4_ep_type_ == ep_type_ && lz4_src_len_ != 0) {
        free_compressed_lz4_data(); // the rest of that answer can never come
    }
    if (spi_ptr_ != nullptr) {
        spi_ptr_->on_front_disconnected(ep_type_);
    }
}

void q5_trader_api_imp::refuse_ep(base_ep* ep) {
    if (ep != nullptr) {
        ep->stop_and_close();
    }
}

void q5_trader_api_imp::handle_pkg(pkg_login_rsp* p, std::uint32_t) {
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module,
              "pkg_login_rsp ep_type<%u>,error_id_<%u>,account_no_<%u>,account_id_<%.*s>,trade_date_<%.*s>\n",
              static_cast<unsigned>(ep_type_), static_cast<unsigned>(p->error_id_),
              static_cast<unsigned>(p->account_no_), text_len(p->account_id_), p->account_id_, text_len(p->trade_date_),
              p->trade_date_);
    // Copied before the callback, which runs application code: the steps after it must still act
    // on the link and error of this answer. set_ep_type(type) puts the member back for
    // set_login_state.
    const std::uint8_t type = ep_type_;
    const std::uint16_t err = p->error_id_;
    if (err == TS_RET_TOO_MANY_SESSION) {
        // Only the link that got this answer is closed. The callback below still runs, so the
        // application sees the error id.
        refuse_ep(ep_for(type));
        SMART_LOG(LOG_LEVEL_WARN, k_trade_log_module,
                  "[DISCONNECT] current connect num > max_session_num,discount tcp connect.\n");
    } else if (err == TS_RET_API_VERSION_NOT_MATCH) {
        // The library itself is refused: neither link can log in.
        refuse_ep(trade_ep_ptr_.get());
        refuse_ep(query_ep_ptr_.get());
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module,
                  "[check_version] api_version_[%s] api_protocol_version[%s] is not in supported_version_list, need to "
                  "update proper api!!!\n",
                  "1.1.30.0", "1.2.10.0");
    }
    // Cleared just before the callback, so a refusal left from an earlier moment cannot close this
    // link.
    login_refused_ = false;
    if (spi_ptr_ != nullptr) {
        spi_ptr_->on_rsp_login(p, type);
    }
    set_ep_type(type);
    // After the callback: a subscription made inside it is the one this answer acts on.
    take_subscription();
    // A refused answer ends here, before the login state, account number and trading day are
    // touched. A subscription made in the callback has already been taken over and stays owed.
    if (login_refused_) {
        login_refused_ = false;
        refuse_ep(ep_for(type));
        return;
    }
    if (err == 0) {
        set_login_state(type, true);
        account_no_ = p->account_no_;
        const std::string date(p->trade_date_, ::strnlen(p->trade_date_, sizeof(p->trade_date_)));
        // Both links' answers pass here, and only the first with a new date resets the numbers.
        // Without the reset, a day that ended at 500 would have the next day's notices 1 to 500
        // dropped as already delivered.
        if (date != trade_date_) {
            // A new trading day numbers its flow afresh.
            pf_delivered_no_ = 0;
            pf_bypassed_.clear();
            trade_date_ = date;
        }
    } else if (type == E_CHANNEL_TYPE_QUERY) {
        query_logged_in_ = false; // nor does a later tick ask for a replay on this link
    }
    // This runs for a failed login too. When the load fails no start request is sent, and
    // on_ep_tick also tests pf_loaded() before it tries one.
    if (!load_pf_file()) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, " pkg_login_rsp load_pf_file fail\n");
        return;
    }
    if (err == 0) {
        pf_trading_day(trade_date_);
    }
    // Mode 1 wants live notices only, which handle_live_flow passes straight on, so there is no
    // replay to start.
    if (sub_type_ == 1) {
        SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "subscribe_private_topic sub_type<%d> ignored ...\n", sub_type_);
        return;
    }
    if (type != E_CHANNEL_TYPE_QUERY) {
        return;
    }
    if (err != 0) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "pkg_login_rsp query login fail... \n");
        return;
    }
    // Status 3 sends nothing: a query link that logs in again after the meeting needs no second
    // replay. If the request fails the status stays 1 and the tick tries again.
    if (pf_sub_status_ == 1) {
        if (send_start_req() != 0) {
            SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "send_pf_req fail... \n");
        } else {
            SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "send_pf_req succ... \n");
        }
    }
}

// Has effect only from inside on_rsp_login, since the flag is cleared right before that callback
// and read right after it.
void q5_trader_api_imp::refuse_login_answer() { login_refused_ = true; }

// Common path of the four kick notices: it turns reconnecting off for the kicked link, then posts
// the acknowledgement on that same link. With echo the notice's body is copied into the
// acknowledgement; without it the body stays as get_rb_field zeroed it.
void q5_trader_api_imp::handle_kick(const void* notice, std::uint8_t ep_type, std::uint32_t ack_opcode, bool echo,
                                    const char* name) {
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "handle_pkg::%s\n", name);
    if (notice == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "pkg is null \n");
        return;
    }
    // Done before the acknowledgement is tried, so a full ring or a failed post still leaves
    // reconnecting off.
    if (base_ep* ep = ep_for(ep_type)) {
        ep->set_reconnect_state(false);
    }
    const bool trade = ep_type == E_CHANNEL_TYPE_TRADE;
    // Held from taking the slot to posting it, as the two steps must not mix with another sender's
    // on this link. Both failure branches fall through to the unlock, so an early return must not
    // be added between.
    trade ? lock_trade() : lock_query();
    const rb_field_t f = get_rb_field(static_cast<int>(ack_opcode), ep_type, 0);
    if (f.first == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[%s] kick_ack_ptr ptr is nullptr !\n", name);
    } else {
        if (echo) {
            // Copies a fixed sizeof(kick_body), so a notice passed with echo, and its
            // acknowledgement, must each hold at least that many bytes.
            std::memcpy(f.first, notice, sizeof(kick_body));
        }
        if (post_message(ep_type) != TS_RET_SUCC) {
            SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "%s send_req_to_ts fail...\n", name);
        }
    }
    trade ? unlock_trade() : unlock_query();
}

void q5_trader_api_imp::handle_pkg(pkg_trade_session_kick_notify* p, std::uint32_t) {
    handle_kick(p, E_CHANNEL_TYPE_TRADE, pkg_trade_session_kick_ack::pkg_opcode, false,
                "pkg_trade_session_kick_notify");
}
void q5_trader_api_imp::handle_pkg(pkg_trade_unlogin_session_kick_notify* p, std::uint32_t) {
    handle_kick(p, E_CHANNEL_TYPE_TRADE, pkg_trade_unlogin_session_kick_ack::pkg_opcode, true,
                "pkg_trade_unlogin_session_kick_notify");
}
void q5_trader_api_imp::handle_pkg(pkg_query_session_kick_notify* p, std::uint32_t) {
    handle_kick(p, E_CHANNEL_TYPE_QUERY, pkg_query_session_kick_ack::pkg_opcode, true, "pkg_query_session_kick_notify");
}
void q5_trader_api_imp::handle_pkg(pkg_query_unlogin_session_kick_notify* p, std::uint32_t) {
    handle_kick(p, E_CHANNEL_TYPE_QUERY, pkg_query_unlogin_session_kick_ack::pkg_opcode, true,
                "pkg_query_unlogin_session_kick_notify");
}

// Here the application is told first and the state drops afterwards, the reverse of the close
// notice: on_rsp_logout still runs with the session marked as logged in.
void q5_trader_api_imp::handle_pkg(pkg_logout_rsp* p, std::uint32_t) {
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module,
              "pkg_logout_rsp ep_type<%u>,error_id_<%u>,account_no_<%u>,account_id_<%.*s>\n",
              static_cast<unsigned>(ep_type_), static_cast<unsigned>(p->error_id_),
              static_cast<unsigned>(p->account_no_), text_len(p->account_id_), p->account_id_);
    if (spi_ptr_ != nullptr) {
        spi_ptr_->on_rsp_logout(p, ep_type_);
    }
    set_login_state(ep_type_, false);
}

} // namespace q5_api
