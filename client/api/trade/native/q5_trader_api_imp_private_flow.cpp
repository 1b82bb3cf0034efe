// The native trade layer's private flow: the subscription, the replay's start
// and stop requests, and the live and replayed notices delivered once each.
#include <algorithm>
#include <mutex>
#include <string>
#include <type_traits>

#include "exchange_ids.h"
#include "q5_trader_api_imp.h"
#include "ts_ret_codes.h"

namespace q5_api {

using namespace ns_quarlo;

// Mode 1 takes live notices only, 2 replays from 0, 3 from the stored number and 4 from start_no,
// which the other modes do not use. Nothing is sent here: the request waits in the pending fields,
// and a second call before the takeover replaces the first.
void q5_trader_api_imp::subscribe_private_topic(int mode, std::uint32_t start_no) {
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "subscribe_private_topic sub_type<%d> pri_no<%u> \n", mode,
              start_no);
    if (mode < 1 || mode > 4) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "subscribe_private_topic sub_type err \n");
        return;
    }
    // Taken over by the engine thread before its next login answer, flow package or tick.
    std::lock_guard<std::mutex> lk(sub_mu_);
    sub_pending_type_ = mode;
    sub_pending_no_ = start_no;
    // Raised last, so the release store pairs with the acquire load in take_subscription and the
    // fields are written before the flag can be seen.
    sub_pending_.store(true, std::memory_order_release);
}

int q5_trader_api_imp::send_pf_req() { return send_start_req(); }

// The account of the last login when it is fit for a file name (letters, digits, '_' and '-'
// only, so no path or stream syntax on either platform); empty, with the error logged, otherwise.
std::string q5_trader_api_imp::pf_file_account() {
    std::string account;
    {
        // send_pkg writes the name under the same mutex; the checks below then work on a private
        // copy.
        std::lock_guard<std::mutex> lk(login_account_mu_);
        account = login_account_;
    }
    const bool name_ok =
        !account.empty() && account.size() <= 12 && std::all_of(account.begin(), account.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        });
    if (!name_ok) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "load_pf_file failed: errmsg:%s \n",
                  "account id unfit for a file name");
        return std::string();
    }
    return account;
}

// The flag is tested without the lock because this runs for each flow package. If another
// subscription lands between the test and the lock, its values are the ones read, and clearing the
// flag under the same lock loses none.
void q5_trader_api_imp::take_subscription() {
    if (!sub_pending_.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard<std::mutex> lk(sub_mu_);
    sub_pending_.store(false, std::memory_order_relaxed);
    sub_type_ = sub_pending_type_;
    pf_no_ = sub_pending_no_;
    // A replay already running is given up in favour of the new subscription, so a stop still owed
    // to it is dropped as well.
    pf_sub_status_ = 1;
    pf_stop_owed_ = false;
    // With 500 delivered and a subscription from 200, the replayed 201 to 500 would otherwise be
    // dropped as already had. Mode 3 goes on from the stored number and keeps the record.
    if (sub_type_ == 2 || sub_type_ == 4) {
        // The application asks for those notices again.
        pf_delivered_no_ = 0;
        pf_bypassed_.clear();
    }
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "subscribe_private_topic sub_type<%d> pri_no<%ju> \n", sub_type_,
              static_cast<std::uintmax_t>(pf_no_));
}

// The retry path for both requests, which go out on the query link only; a trade tick just takes
// over a subscription.
void q5_trader_api_imp::on_ep_tick(std::uint8_t type) {
    take_subscription();
    if (type != E_CHANNEL_TYPE_QUERY) {
        return;
    }
    // The stop goes first. A trade link lost soon after the meeting can leave a stop and a new
    // start owed together, and the stop belongs to the older replay.
    if (pf_stop_owed_) {
        send_stop_req();
    }
    if (pf_sub_status_ == 1 && sub_type_ != 1 && query_logged_in_ && pf_loaded()) {
        send_start_req();
    }
}

// Asks for a replay and moves the status to 2 only once the request is posted; a failure changes
// no status. Mode 3 reads the stored number again on each try, while mode 2 starts over from 0 and
// relies on pf_delivered_no_ to drop what was already delivered.
int q5_trader_api_imp::send_start_req() {
    if (sub_type_ == 3) {
        pf_no_ = pf_stored_no();
    } else if (sub_type_ == 2) {
        pf_no_ = 0;
    }
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "send_pf_req sub_type_ = %u, pf_no_=%ju \n",
              static_cast<unsigned>(sub_type_), static_cast<std::uintmax_t>(pf_no_));
    if (sub_type_ == 1) {
        SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "send_pf_req TS_PF_SUB_FROM_LOGIN no need to send pf req \n");
        return TS_RET_SUCC;
    }
    lock_query();
    const rb_field_t f = get_rb_field(pkg_pf_req::pkg_opcode, E_CHANNEL_TYPE_QUERY, 0);
    if (f.first == nullptr) {
        unlock_query();
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[send_pf_req] pkg_pf_req ptr is nullptr !\n");
        return TS_RET_INTERNAL_ERROR;
    }
    auto* req = static_cast<pkg_pf_req*>(f.first);
    req->pf_no_ = pf_no_;
    req->sub_type_ = static_cast<std::uint8_t>(sub_type_);
    req->account_no_ = account_no_;
    // Type 1 starts a replay and carries no end number; type 2, in send_stop_req, ends it at
    // pf_end_no_.
    req->pf_req_type_ = 1;
    req->pf_end_no_ = 0;
    const int r = post_query_message();
    unlock_query();
    if (r != TS_RET_SUCC) {
        // Still owed: the next tick asks again.
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "send_pf_req fail \n");
        return r;
    }
    // Both start at 0 so that numbers from before this request cannot make the meeting. Two zeros
    // do not count as one, since set_end_pf is called only after one side has taken a number above
    // 0.
    pf_no_trade_ep_ = 0;
    pf_no_query_ep_ = 0;
    pf_stop_owed_ = false;
    pf_sub_status_ = 2;
    return TS_RET_SUCC;
}

// Ends the replay once it has caught up with the newest live number. Say the replay is at 57 and
// live 58 comes: the numbers differ and 58 is withheld. The replay then brings 58, the numbers
// match, the status becomes 3 and the end number 58. Live 59 is delivered directly.
void q5_trader_api_imp::set_end_pf(std::uint8_t type) {
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "pf_no_trade_ep<%llu> .pf_no_query_ep<%llu> .. \n",
              static_cast<unsigned long long>(pf_no_trade_ep_), static_cast<unsigned long long>(pf_no_query_ep_));
    if (pf_no_trade_ep_ != pf_no_query_ep_) {
        return;
    }
    pf_sub_status_ = 3;
    // Set at once: replayed copies in transit above it are the live flow's, posted stop or not.
    pf_end_no_ = pf_no_query_ep_;
    // Marked as owed before the try. send_stop_req clears it on success; otherwise a query tick or
    // the next replay package tries again.
    pf_stop_owed_ = true;
    send_stop_req();
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "set_end_pf ep_type<%u> pf_end_no_<%llu>\n",
              static_cast<unsigned>(type), static_cast<unsigned long long>(pf_end_no_));
}

// On failure it returns false and leaves pf_stop_owed_ set, which is what keeps the retries going.
bool q5_trader_api_imp::send_stop_req() {
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "send_stop_pf_req start... \n");
    lock_query();
    rb_field_t f{nullptr, 0};
    // Each count makes one call fail as if the ring had no slot: with 2 here, the next two stop
    // requests fail and the third takes a slot.
    if (refuse_stop_slots_.load(std::memory_order_relaxed) > 0) {
        refuse_stop_slots_.fetch_sub(1, std::memory_order_relaxed);
    } else {
        f = get_rb_field(pkg_pf_req::pkg_opcode, E_CHANNEL_TYPE_QUERY, 0);
    }
    if (f.first == nullptr) {
        unlock_query();
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "[send_stop_pf_req] pkg_pf_req ptr is nullptr !\n");
        SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "set_end_pf send_stop_pf_req fail... \n");
        return false;
    }
    auto* req = static_cast<pkg_pf_req*>(f.first);
    req->pf_req_type_ = 2;
    req->pf_end_no_ = pf_end_no_;
    req->account_no_ = account_no_;
    const int r = post_query_message();
    unlock_query();
    if (r != TS_RET_SUCC) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "send_stop_pf_req send_req_to_ts fail...\n");
        SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "set_end_pf send_stop_pf_req fail... \n");
        return false;
    }
    pf_stop_owed_ = false;
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "set_end_pf send_stop_pf_req ok... \n");
    return true;
}

namespace {

// Tells which live notices are delivered without waiting for the replay: by default those with an
// error id. The plain overloads below win over this template for their exact types, so matches
// never bypass, and a quote request also does so when its exchange is neither of the two named.
template <class T>
bool live_bypass(const T& p) {
    return p.error_id_ != 0;
}
bool live_bypass(const pkg_order_match_rtn&) { return false; }
bool live_bypass(const pkg_quote_match_rtn&) { return false; }
bool live_bypass(const pkg_for_quote_rtn& p) {
    return p.error_id_ != 0 ||
           (p.exchange_id_ != q5ftdcapi::k_exchange_dce && p.exchange_id_ != q5ftdcapi::k_exchange_gfex);
}

// One overload for each notice type, so the templates below reach the right callback from the type
// alone. A new flow kind needs an entry here and in with_flow_kind.
void call_flow(q5_trader_spi* s, pkg_order_insert_rtn* p) { s->on_rtn_insert_order(p); }
void call_flow(q5_trader_spi* s, pkg_order_match_rtn* p) { s->on_rtn_match(p); }
void call_flow(q5_trader_spi* s, pkg_order_cancel_rtn* p) { s->on_rtn_cancel_order(p); }
void call_flow(q5_trader_spi* s, pkg_comb_posi_rtn* p) { s->on_rtn_comb_posi(p); }
void call_flow(q5_trader_spi* s, pkg_quote_insert_order_rtn* p) { s->on_rtn_quote_insert_order(p); }
void call_flow(q5_trader_spi* s, pkg_quote_match_rtn* p) { s->on_rtn_quote_match(p); }
void call_flow(q5_trader_spi* s, pkg_quote_cancel_order_rtn* p) { s->on_rtn_quote_cancel_order(p); }
void call_flow(q5_trader_spi* s, pkg_for_quote_rtn* p) { s->on_rtn_for_quote(p); }
void call_flow(q5_trader_spi* s, pkg_opt_exec_aband_rtn* p) { s->on_rtn_opt_exec_aband(p); }
void call_flow(q5_trader_spi* s, pkg_cancel_opt_exec_aband_rtn* p) { s->on_rtn_cancel_opt_exec_aband(p); }

// The ten kinds of a replay package, in kind order from 1.
template <class F>
bool with_flow_kind(std::uint16_t kind, F&& f) {
    // The null pointer handed to f carries only a type and must not be dereferenced. For an
    // unknown kind f is not called.
    switch (kind) {
        case 1:
            f(static_cast<pkg_order_insert_rtn*>(nullptr));
            return true;
        case 2:
            f(static_cast<pkg_order_match_rtn*>(nullptr));
            return true;
        case 3:
            f(static_cast<pkg_order_cancel_rtn*>(nullptr));
            return true;
        case 4:
            f(static_cast<pkg_comb_posi_rtn*>(nullptr));
            return true;
        case 5:
            f(static_cast<pkg_quote_insert_order_rtn*>(nullptr));
            return true;
        case 6:
            f(static_cast<pkg_quote_match_rtn*>(nullptr));
            return true;
        case 7:
            f(static_cast<pkg_quote_cancel_order_rtn*>(nullptr));
            return true;
        case 8:
            f(static_cast<pkg_for_quote_rtn*>(nullptr));
            return true;
        case 9:
            f(static_cast<pkg_opt_exec_aband_rtn*>(nullptr));
            return true;
        case 10:
            f(static_cast<pkg_cancel_opt_exec_aband_rtn*>(nullptr));
            return true;
        default:
            return false;
    }
}

} // namespace

template <class T>
void q5_trader_api_imp::deliver_flow(T* p) {
    if (spi_ptr_ != nullptr) {
        call_flow(spi_ptr_, p);
    }
}

// Decides for each live notice whether it is delivered now, dropped as a repeat or left to the
// replay. The order matters: bypassing notices go out before the withholding test, and the live
// number is recorded before the meeting is judged.
template <class T>
void q5_trader_api_imp::handle_live_flow(T* p) {
    take_subscription();
    const std::uint64_t f = p->flow_no_;
    // These notices leave no trace in pf_delivered_no_ or log_pf_info.
    if (pf_sub_status_ == 0 || sub_type_ == 1) {
        deliver_flow(p);
        return;
    }
    if (live_bypass(*p)) {
        // Delivered at once, once: its replayed copy is skipped.
        if (f > pf_delivered_no_ && pf_bypassed_.insert(f).second) {
            deliver_flow(p);
        }
        return;
    }
    if (f <= pf_delivered_no_ || pf_sub_status_ == 1) {
        return; // had already, or withheld: a replay brings it
    }
    pf_no_trade_ep_ = f;
    if (pf_sub_status_ == 2) {
        set_end_pf(ep_type_);
    }
    // The status is tested again because set_end_pf may just have changed it. With an end number
    // of 58, a live 58 is left to the replay and 59 is delivered.
    if (pf_sub_status_ == 3 && f > pf_end_no_) {
        deliver_flow(p);
        pf_delivered_no_ = f;
        // Numbers up to f are now caught by pf_delivered_no_, so the set can forget them: with f
        // at 59, {55, 59, 61} shrinks to {61}.
        pf_bypassed_.erase(pf_bypassed_.begin(), pf_bypassed_.upper_bound(f));
        log_pf_info(static_cast<std::uint32_t>(p->pri_flow_no_));
    }
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "handle_pkg.%s pf_no_trade_ep_<%llu> \n",
              find_pkg(T::pkg_opcode)->name, static_cast<unsigned long long>(pf_no_trade_ep_));
}

// The combined-position notice is not in this list; its own handler below delivers it without
// withholding.
#define Q5_LIVE_FLOW(T) \
    void q5_trader_api_imp::handle_pkg(T* p, std::uint32_t) { handle_live_flow(p); }
Q5_LIVE_FLOW(pkg_order_insert_rtn)
Q5_LIVE_FLOW(pkg_order_cancel_rtn)
Q5_LIVE_FLOW(pkg_order_match_rtn)
Q5_LIVE_FLOW(pkg_quote_insert_order_rtn)
Q5_LIVE_FLOW(pkg_quote_cancel_order_rtn)
Q5_LIVE_FLOW(pkg_quote_match_rtn)
Q5_LIVE_FLOW(pkg_for_quote_rtn)
Q5_LIVE_FLOW(pkg_opt_exec_aband_rtn)
Q5_LIVE_FLOW(pkg_cancel_opt_exec_aband_rtn)
#undef Q5_LIVE_FLOW

void q5_trader_api_imp::handle_pkg(pkg_comb_posi_rtn* p, std::uint32_t) {
    take_subscription();
    // Straight to its callback; remembered so that its replayed copy is not delivered again.
    if (pf_sub_status_ != 0 && sub_type_ != 1) {
        const std::uint64_t f = p->flow_no_;
        // Neither pf_delivered_no_ nor pf_no_trade_ep_ moves here, so this kind plays no part in
        // the meeting and does not hide lower numbers the replay has yet to bring.
        if (f <= pf_delivered_no_ || !pf_bypassed_.insert(f).second) {
            return;
        }
    }
    deliver_flow(p);
}

// Goes through the kind twice, first to check the length and read the flow number, then to
// deliver. It returns true only if the notice passed the repeat test, and the caller records the
// number only then.
bool q5_trader_api_imp::deliver_replayed(std::uint16_t kind, void* body, std::uint32_t len) {
    bool whole = false;
    std::uint64_t f = 0;
    with_flow_kind(kind, [&](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        // The body must hold the whole struct before flow_no_ is read from it. The flag also stays
        // false for a kind that with_flow_kind does not know.
        whole = len >= sizeof(T);
        if (whole) {
            f = static_cast<T*>(body)->flow_no_;
        }
    });
    if (!whole) {
        SMART_LOG(LOG_LEVEL_WARN, k_trade_log_module, "pkg_pf_rsp body too short for type<%u>, len<%u>\n",
                  static_cast<unsigned>(kind), len);
        return false;
    }
    // A repeat, or a notice that bypassed the replay live, leaves the query number as it was.
    if (f <= pf_delivered_no_ || pf_bypassed_.count(f) != 0) {
        return false;
    }
    pf_no_query_ep_ = f;
    if (pf_sub_status_ == 2) {
        set_end_pf(ep_type_);
    }
    // A copy in transit past the meeting is delivered too when the live one has not come first: the live copy
    // may have been lost with the trade link, and a later copy of this replay must not pass over it.
    with_flow_kind(kind, [&](auto* tag) { deliver_flow(static_cast<std::remove_pointer_t<decltype(tag)>*>(body)); });
    // This is what stops a second delivery by the live flow. If the replay ended at 58 but a copy
    // of 60 was still on its way and is delivered here, a live 60 coming later is no longer above
    // pf_delivered_no_ and is dropped.
    pf_delivered_no_ = f;
    pf_bypassed_.erase(pf_bypassed_.begin(), pf_bypassed_.upper_bound(f));
    return true;
}

void q5_trader_api_imp::handle_pkg(pkg_pf_rsp* p, std::uint32_t len) {
    if (p == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "pkg is null \n");
        return;
    }
    take_subscription();
    const std::uint16_t kind = p->type;
    const std::uint64_t account_pf_no = p->pf_no_;
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module,
              "pkg_pf_rsp ep_type<%u> account_no<%u> account_pf_no<%llu> pkg_type<%u>\n",
              static_cast<unsigned>(ep_type_), static_cast<unsigned>(p->account_no_),
              static_cast<unsigned long long>(account_pf_no), static_cast<unsigned>(kind));
    if (pf_sub_status_ == 0) {
        SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "pf_sub_flag is not sub \n");
        return;
    }
    // An unknown kind is only logged; it does not return, so the owed stop below still gets its
    // try.
    if (kind < 1 || kind > 10) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "pkg_pf_rsp pkg->type default end \n");
    } else if (deliver_replayed(kind, p->pf_body_, len - offsetof(pkg_pf_rsp, pf_body_))) {
        // Recorded only after the callback has returned. The number is the package's own pf_no_,
        // where the live path passes pri_flow_no_; flow_no_ serves the repeat tests.
        log_pf_info(static_cast<std::uint32_t>(account_pf_no));
        SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "pkg_pf_rsp pkg->type<%u> pf_no_query_ep_<%llu>end \n",
                  static_cast<unsigned>(kind), static_cast<unsigned long long>(pf_no_query_ep_));
    }
    // Tried on each replay package as well as on ticks, since the replay keeps coming until the
    // stop is posted.
    if (pf_stop_owed_) {
        send_stop_req();
    }
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "pkg_pf_rsp_exit... \n");
}

} // namespace q5_api
