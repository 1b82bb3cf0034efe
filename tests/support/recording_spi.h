/*
 * Turns each trader callback into an entry in one mutex-guarded list that test threads can query
 * or block on. Each override passes its own name, an endpoint type or 0, and the record's address
 * and size to add(), which runs a matching hook, copies the head of the record, appends the entry
 * and wakes waiters. The query methods read that same list, so counts cover everything since
 * construction or the last clear(). A hook has to be set before the callback it is meant to catch
 * arrives.
 */
#pragma once
// A q5_trader_spi double that records every call (name, endpoint type where the
// call carries one, the first bytes of the record) so tests can wait for and
// count callbacks; optionally runs a hook inside a chosen callback.

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "q5_trader_api.h"

namespace korva_test {

// One recorded callback. It owns copies of its data and keeps no pointer into the record, so it
// stays readable after the callback has returned.
struct spi_call {
    // The method name exactly as the override passes it; counting and hooks compare the whole
    // string, case included.
    std::string name;
    // 0 when the override passes no endpoint, so a 0 here does not by itself identify a link.
    uint16_t ep_type;
    // Raw bytes, NULs included, so use size() and not C string functions. Empty when the callback
    // passed no record.
    std::string head; // up to 64 bytes of the record
};

class recording_spi : public q5_api::q5_trader_spi {
public:
    // Link callbacks have no record: the null pointer and zero size leave head empty, and only the
    // name and endpoint tell entries apart.
    void on_front_connected(std::uint16_t ep) override { add("on_front_connected", ep, nullptr, 0); }
    void on_front_disconnected(std::uint16_t ep) override { add("on_front_disconnected", ep, nullptr, 0); }
    // sizeof(*p) is settled at compile time and does not read through p, so a null p still reaches
    // add(), which then stores an empty head.
    void on_rsp_login(ns_quarlo::pkg_login_rsp* p, std::uint16_t ep) override {
        add("on_rsp_login", ep, p, sizeof(*p));
    }
    void on_rsp_logout(ns_quarlo::pkg_logout_rsp* p, std::uint16_t ep) override {
        add("on_rsp_logout", ep, p, sizeof(*p));
    }
    // From here on, callbacks without an endpoint parameter pass 0. Waiting for one of them with a
    // nonzero ep_type filter can only time out; leave the filter at its default. The recorded name
    // keeps the method's spelling, with three s in a row.
    void on_rsp_resetpasssword(ns_quarlo::pkg_resetpassword_rsp* p) override {
        add("on_rsp_resetpasssword", 0, p, sizeof(*p));
    }
    void on_rsp_insert_order(ns_quarlo::pkg_order_insert_rsp* p) override {
        add("on_rsp_insert_order", 0, p, sizeof(*p));
    }
    void on_rtn_insert_order(ns_quarlo::pkg_order_insert_rtn* p) override {
        add("on_rtn_insert_order", 0, p, sizeof(*p));
    }
    void on_rsp_cancel_order(ns_quarlo::pkg_order_cancel_rsp* p) override {
        add("on_rsp_cancel_order", 0, p, sizeof(*p));
    }
    void on_rtn_cancel_order(ns_quarlo::pkg_order_cancel_rtn* p) override {
        add("on_rtn_cancel_order", 0, p, sizeof(*p));
    }
    void on_rtn_match(ns_quarlo::pkg_order_match_rtn* p) override { add("on_rtn_match", 0, p, sizeof(*p)); }
    void on_rsp_opt_exec_aband(ns_quarlo::pkg_opt_exec_aband_rsp* p) override {
        add("on_rsp_opt_exec_aband", 0, p, sizeof(*p));
    }
    void on_rtn_opt_exec_aband(ns_quarlo::pkg_opt_exec_aband_rtn* p) override {
        add("on_rtn_opt_exec_aband", 0, p, sizeof(*p));
    }
    void on_rsp_cancel_opt_exec_aband(ns_quarlo::pkg_cancel_opt_exec_aband_rsp* p) override {
        add("on_rsp_cancel_opt_exec_aband", 0, p, sizeof(*p));
    }
    void on_rtn_cancel_opt_exec_aband(ns_quarlo::pkg_cancel_opt_exec_aband_rtn* p) override {
        add("on_rtn_cancel_opt_exec_aband", 0, p, sizeof(*p));
    }
    void on_rsp_comb_posi(ns_quarlo::pkg_comb_posi_rsp* p) override { add("on_rsp_comb_posi", 0, p, sizeof(*p)); }
    void on_rtn_comb_posi(ns_quarlo::pkg_comb_posi_rtn* p) override { add("on_rtn_comb_posi", 0, p, sizeof(*p)); }
    void on_rtn_message(ns_quarlo::pkg_message_rtn* p) override { add("on_rtn_message", 0, p, sizeof(*p)); }
    // Both arguments are dropped: the entry shows that the call happened, but neither the number
    // of varieties nor the endpoint, which is stored as 0.
    void on_rtn_variety_info(std::vector<ns_quarlo::variety_info>&, std::uint16_t) override {
        add("on_rtn_variety_info", 0, nullptr, 0);
    }
    void on_rtn_client_info(ns_quarlo::pkg_client_info_nty* p) override { add("on_rtn_client_info", 0, p, sizeof(*p)); }
    void on_rtn_variety_status(ns_quarlo::pkg_variety_status_rtn* p) override {
        add("on_rtn_variety_status", 0, p, sizeof(*p));
    }
    void on_rsp_qry_variety_status(ns_quarlo::pkg_variety_status_rsp_data* p) override {
        add("on_rsp_qry_variety_status", 0, p, sizeof(*p));
    }
    void on_rsp_quote_insert_order(ns_quarlo::pkg_quote_order_insert_rsp* p) override {
        add("on_rsp_quote_insert_order", 0, p, sizeof(*p));
    }
    void on_rsp_quote_cancel_order(ns_quarlo::pkg_quote_cancel_order_rsp* p) override {
        add("on_rsp_quote_cancel_order", 0, p, sizeof(*p));
    }
    void on_rtn_quote_insert_order(ns_quarlo::pkg_quote_insert_order_rtn* p) override {
        add("on_rtn_quote_insert_order", 0, p, sizeof(*p));
    }
    void on_rtn_quote_cancel_order(ns_quarlo::pkg_quote_cancel_order_rtn* p) override {
        add("on_rtn_quote_cancel_order", 0, p, sizeof(*p));
    }
    void on_rsp_cancel_all_order(ns_quarlo::pkg_cancel_all_order_rsp* p) override {
        add("on_rsp_cancel_all_order", 0, p, sizeof(*p));
    }
    void on_rsp_for_quote(ns_quarlo::pkg_for_quote_rsp* p) override { add("on_rsp_for_quote", 0, p, sizeof(*p)); }
    void on_rtn_for_quote(ns_quarlo::pkg_for_quote_rtn* p) override { add("on_rtn_for_quote", 0, p, sizeof(*p)); }
    void on_rtn_quote_match(ns_quarlo::pkg_quote_match_rtn* p) override { add("on_rtn_quote_match", 0, p, sizeof(*p)); }
    void on_nty_for_quote(ns_quarlo::pkg_for_quote_nty* p) override { add("on_nty_for_quote", 0, p, sizeof(*p)); }
    // The record is ignored here, so head stays empty and a test can check only that the
    // notification arrived.
    void on_nty_exchange_connection_status(ns_quarlo::pkg_exchange_connection_status_nty*) override {
        add("on_nty_exchange_connection_status", 0, nullptr, 0);
    }
    void on_rsp_customer_fund_query(ns_quarlo::pkg_customer_fund_rsp* p) override {
        add("on_rsp_customer_fund_query", 0, p, sizeof(*p));
    }
    void on_rsp_order_info_query(ns_quarlo::pkg_order_info_rsp* p) override {
        add("on_rsp_order_info_query", 0, p, sizeof(*p));
    }
    void on_rsp_customer_position_query(ns_quarlo::pkg_customer_position_rsp* p) override {
        add("on_rsp_customer_position_query", 0, p, sizeof(*p));
    }
    void on_rsp_customer_position_detail_query(ns_quarlo::pkg_customer_position_detail_rsp* p) override {
        add("on_rsp_customer_position_detail_query", 0, p, sizeof(*p));
    }
    void on_rsp_exchange_contract_query(ns_quarlo::pkg_exchange_contract_rsp* p) override {
        add("on_rsp_exchange_contract_query", 0, p, sizeof(*p));
    }
    void on_rsp_arbitrage_contract_query(ns_quarlo::pkg_arbitrage_contract_rsp* p) override {
        add("on_rsp_arbitrage_contract_query", 0, p, sizeof(*p));
    }
    void on_rsp_comb_contract_query(ns_quarlo::pkg_comb_contract_rsp* p) override {
        add("on_rsp_comb_contract_query", 0, p, sizeof(*p));
    }
    void on_rsp_specify_contract_query(ns_quarlo::pkg_specify_contract_rsp* p) override {
        add("on_rsp_specify_contract_query", 0, p, sizeof(*p));
    }
    void on_rsp_exchange_status_query(ns_quarlo::pkg_exchange_info_rsp* p) override {
        add("on_rsp_exchange_status_query", 0, p, sizeof(*p));
    }
    void on_rsp_match_info_query(ns_quarlo::pkg_match_info_close_profit_rsp* p) override {
        add("on_rsp_match_info_query", 0, p, sizeof(*p));
    }
    void on_rsp_arbi_position_detail_query(ns_quarlo::pkg_arbi_position_detail_rsp* p) override {
        add("on_rsp_arbi_position_detail_query", 0, p, sizeof(*p));
    }
    void on_rsp_quote_rtn_query(ns_quarlo::pkg_for_quote_rtn_rsp* p) override {
        add("on_rsp_quote_rtn_query", 0, p, sizeof(*p));
    }
    void on_rsp_quote_nty_query(ns_quarlo::pkg_for_quote_nty_rsp* p) override {
        add("on_rsp_quote_nty_query", 0, p, sizeof(*p));
    }
    void on_rsp_quote_order_query(ns_quarlo::pkg_for_quote_order_gis_rsp* p) override {
        add("on_rsp_quote_order_query", 0, p, sizeof(*p));
    }
    void on_rsp_trade_day_query(ns_quarlo::pkg_trade_day_rsp* p) override {
        add("on_rsp_trade_day_query", 0, p, sizeof(*p));
    }
    void on_rsp_comb_position_query(ns_quarlo::pkg_comb_position_qry_rsp* p) override {
        add("on_rsp_comb_position_query", 0, p, sizeof(*p));
    }
    void on_rsp_max_risk_info_query(ns_quarlo::pkg_max_risk_info_rsp* p) override {
        add("on_rsp_max_risk_info_query", 0, p, sizeof(*p));
    }
    void on_rsp_rule_info_query(ns_quarlo::pkg_rule_info_rsp* p) override {
        add("on_rsp_rule_info_query", 0, p, sizeof(*p));
    }
    void on_rsp_rule_inter_var_info_query(ns_quarlo::pkg_rule_inter_var_info_rsp* p) override {
        add("on_rsp_rule_inter_var_info_query", 0, p, sizeof(*p));
    }
    void on_rsp_rule_intra_var_info_query(ns_quarlo::pkg_rule_intra_var_info_rsp* p) override {
        add("on_rsp_rule_intra_var_info_query", 0, p, sizeof(*p));
    }
    void on_rsp_client_ratio_info_query(ns_quarlo::pkg_client_ratio_info_rsp* p) override {
        add("on_rsp_client_ratio_info_query", 0, p, sizeof(*p));
    }
    void on_rsp_rule_var_margin_detail_query(ns_quarlo::pkg_rule_var_margin_detail_qry_rsp* p) override {
        add("on_rsp_rule_var_margin_detail_query", 0, p, sizeof(*p));
    }
    void on_rsp_server_time(ns_quarlo::pkg_server_time_rsp* p) override { add("on_rsp_server_time", 0, p, sizeof(*p)); }
    void on_rsp_qry_auto_exec_aband_query(ns_quarlo::pkg_auto_exec_aband_qry_rsp* p) override {
        add("on_rsp_qry_auto_exec_aband_query", 0, p, sizeof(*p));
    }
    void on_rsp_qry_opt_exec_aband_query(ns_quarlo::pkg_opt_exec_aband_qry_rsp* p) override {
        add("on_rsp_qry_opt_exec_aband_query", 0, p, sizeof(*p));
    }
    // Counted apart from on_rsp_order_info_query, because names are compared whole and not by
    // prefix.
    void on_rsp_order_info_query_for_torvik(ns_quarlo::pkg_order_info_rsp_for_torvik* p) override {
        add("on_rsp_order_info_query_for_torvik", 0, p, sizeof(*p));
    }

    // Runs on the engine thread inside the named callback, before it is recorded.
    void set_hook(std::string name, std::function<void()> fn) {
        // Name and function change under one lock, so add() never pairs a new name with an old
        // function. There is a single hook slot: a second call replaces the first, and an empty
        // function switches the hook off. A hook that add() has already copied may still run after
        // this returns.
        std::lock_guard<std::mutex> lk(mu_);
        hook_name_ = std::move(name);
        hook_ = std::move(fn);
    }
    // Returns a copy taken under the lock, so a test can walk it while further callbacks are being
    // recorded.
    std::vector<spi_call> calls() {
        std::lock_guard<std::mutex> lk(mu_);
        return calls_;
    }
    // ep_type is an int so that -1, which no uint16_t can equal, can mean any endpoint; 0 is a
    // real filter value.
    size_t count(const std::string& name, int ep_type = -1) {
        std::lock_guard<std::mutex> lk(mu_);
        return count_locked(name, ep_type);
    }
    // n is a total, not a number of new calls: with two logins already recorded, waiting for 2
    // returns at once and waiting for 3 needs one more. Call clear() first to wait for fresh ones.
    // Returns false if the total is still below n when d runs out.
    bool wait_count(const std::string& name, size_t n, std::chrono::milliseconds d, int ep_type = -1) {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, d, [&] { return count_locked(name, ep_type) >= n; });
    }
    // Names of the link callbacks of one endpoint type, in order.
    std::vector<std::string> link_events(uint16_t ep_type) {
        // Works on the snapshot from calls() and takes no lock itself; holding mu_ here would
        // deadlock, since calls() locks it too.
        std::vector<std::string> out;
        for (const auto& c : calls()) {
            if (c.ep_type == ep_type && (c.name == "on_front_connected" || c.name == "on_front_disconnected")) {
                out.push_back(c.name);
            }
        }
        return out;
    }
    // Forgets the recorded calls but leaves the hook in place. Calls recorded before this no
    // longer count towards a later wait_count().
    void clear() {
        std::lock_guard<std::mutex> lk(mu_);
        calls_.clear();
    }

private:
    // Caller holds mu_. count() and the wait_count() predicate share it, and the predicate runs
    // with the lock already taken. Any negative ep_type matches every endpoint.
    size_t count_locked(const std::string& name, int ep_type) const {
        size_t n = 0;
        for (const auto& c : calls_) {
            n += (c.name == name && (ep_type < 0 || c.ep_type == ep_type)) ? 1 : 0;
        }
        return n;
    }
    // Common path of all overrides, run on the thread that delivers the callback. It takes mu_
    // twice, with the hook between the two, so calls from other threads may be recorded in the
    // gap.
    void add(const char* name, uint16_t ep_type, const void* rec, size_t rec_size) {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lk(mu_);
            // Compares text, not pointers, as hook_name_ is a std::string. The hook is not cleared
            // after use and fires on each matching call.
            if (hook_ && hook_name_ == name) {
                hook = hook_;
            }
        }
        if (hook) {
            // Run on a copy with mu_ released, so the hook may call count(), clear() or set_hook()
            // without deadlock. The current call is not in the list yet: a hook in the first login
            // callback sees a login count of 0, and waiting there for 1 would stall until the
            // timeout.
            hook();
        }
        std::string head;
        if (rec != nullptr) {
            // Copies by length, so zero bytes are kept: a 24-byte record gives 24 bytes, a
            // 200-byte one its first 64. This happens after the hook, so changes the hook makes to
            // the record show up here.
            head.assign(static_cast<const char*>(rec), rec_size < 64 ? rec_size : 64);
        }
        std::lock_guard<std::mutex> lk(mu_);
        calls_.push_back({name, ep_type, std::move(head)});
        // Wakes all waiters because they may wait for different names or totals; each rechecks its
        // own condition.
        cv_.notify_all();
    }

    // Guards the call list and the hook pair. It is not recursive, so a method holding it must use
    // count_locked() and not count().
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<spi_call> calls_;
    std::string hook_name_;
    std::function<void()> hook_;
};

} // namespace korva_test
