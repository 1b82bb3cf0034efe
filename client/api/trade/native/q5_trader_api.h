/*
 * Declares two abstract classes that work in opposite directions: calls go down through
 * q5_trader_api, and decoded records come back through the q5_trader_spi given to init. A request
 * takes two steps, a get call that hands out a body to fill in place and then the matching send or
 * post call. The request interface is pure virtual except for two UDP methods, while every
 * callback has an empty body, so a receiver overrides only those it wants.
 */
#pragma once
// The two seams between the public trade facade and the native layer: the
// request interface the facade drives, and the callback interface through which
// the native layer hands over every decoded answer, notice and link event.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pkg_catalogue.h"

namespace q5_api {

// A request slot: the body to fill (null when none was taken) and a return code.
using rb_field_t = std::pair<void*, std::uint16_t>;

// Declared ahead because init takes a pointer to it, while the class itself follows below.
class q5_trader_spi;

class q5_trader_api {
public:
    // Virtual, so deleting through this interface runs the destructor of the implementation, which
    // stops the engine thread.
    virtual ~q5_trader_api() {}

    virtual int init(const char* trade_front, const char* query_front, q5_trader_spi* spi, int engine_core,
                     int caller_core) = 0;
    virtual void set_log_level(int level, int flush_level) = 0;
    // Needs the engine that init creates; before that the implementation returns false and changes
    // nothing.
    virtual bool set_busypolling(std::uint32_t low, std::uint32_t high) = 0;
    // Must be called from a thread other than the engine's: from inside a callback it would wait
    // for itself, so the implementation returns TS_RET_INTERNAL_ERROR instead.
    virtual int join() = 0;
    virtual void subscribe_private_topic(int mode, std::uint32_t start_no) = 0;
    virtual void set_match_info_advanced(bool on) = 0;
    // Check the first member for null before filling the body; a null one means there is no slot
    // to send.
    virtual rb_field_t get_req_quote_insert_order_field() = 0;
    virtual int send_req_quote_insert_order() = 0;
    virtual rb_field_t get_req_quote_cancel_order_field() = 0;
    virtual int send_req_quote_cancel_order() = 0;
    virtual rb_field_t get_req_cancel_all_order_field() = 0;
    virtual int send_req_cancel_all_order() = 0;
    virtual rb_field_t get_req_for_quote_field() = 0;
    virtual int send_req_for_quote() = 0;
    virtual int send_pf_req() = 0;
    // The caller holds the endpoint's request lock from here to the post.
    virtual rb_field_t get_rb_field(int opcode, std::uint8_t ep_type, std::uint16_t extra) = 0;
    // Returns a bare pointer instead of an rb_field_t, so no return code comes with it.
    virtual void* get_udp_field(int opcode, std::uint32_t extra_len) = 0;
    // Trade and query have separate request locks, so the post has to match the endpoint type
    // given to get_rb_field.
    virtual int post_trade_message() = 0;
    virtual int post_query_message() = 0;
    // Does nothing unless overridden, so an implementation without UDP need not define it.
    virtual void reg_udp_addr(const char* /*addr*/) {}
    // The default returns 0 without sending anything.
    virtual int post_udp_message() { return 0; }
    virtual void set_conn_interval(int interval) = 0;
    virtual int get_conn_interval() = 0;
    // Returned by reference, so the string has to outlive the call. Before init has built its
    // table, the implementation answers each code with a static "undefined error".
    virtual const std::string& get_error_message(int code) = 0;
    virtual int send_pkg(std::uint32_t opcode, const void* body, std::uint32_t len, std::uint16_t ep_type) = 0;
    // An empty string means that the type is neither trade nor query, or that its endpoint does
    // not exist yet or is already gone.
    virtual std::string get_ip(int ep_type) = 0;
    // Engine thread, from inside on_rsp_login only: the answer being delivered is not taken (no login state, no
    // private-flow steps) and its endpoint is closed without reconnecting.
    virtual void refuse_login_answer() = 0;
};

// Every call comes on the engine thread, one at a time; a record pointer is
// valid only during the call.
class q5_trader_spi {
public:
    virtual ~q5_trader_spi() {}

    // One method serves both links; ep_type tells the trade endpoint from the query endpoint, so a
    // receiver that needs both has to keep track of each.
    virtual void on_front_connected(std::uint16_t /*ep_type*/) {}
    virtual void on_front_disconnected(std::uint16_t /*ep_type*/) {}
    // A handler that returns without calling refuse_login_answer lets the answer be taken.
    virtual void on_rsp_login(ns_quarlo::pkg_login_rsp*, std::uint16_t /*ep_type*/) {}
    virtual void on_rsp_logout(ns_quarlo::pkg_logout_rsp*, std::uint16_t /*ep_type*/) {}
    virtual void on_rsp_resetpasssword(ns_quarlo::pkg_resetpassword_rsp*) {}
    // The pointer is not const, but the record stays with the native layer: copy the fields that
    // are needed after the return.
    virtual void on_rsp_insert_order(ns_quarlo::pkg_order_insert_rsp*) {}
    virtual void on_rtn_insert_order(ns_quarlo::pkg_order_insert_rtn*) {}
    virtual void on_rsp_cancel_order(ns_quarlo::pkg_order_cancel_rsp*) {}
    virtual void on_rtn_cancel_order(ns_quarlo::pkg_order_cancel_rtn*) {}
    virtual void on_rtn_match(ns_quarlo::pkg_order_match_rtn*) {}
    virtual void on_rsp_opt_exec_aband(ns_quarlo::pkg_opt_exec_aband_rsp*) {}
    virtual void on_rtn_opt_exec_aband(ns_quarlo::pkg_opt_exec_aband_rtn*) {}
    virtual void on_rsp_cancel_opt_exec_aband(ns_quarlo::pkg_cancel_opt_exec_aband_rsp*) {}
    virtual void on_rtn_cancel_opt_exec_aband(ns_quarlo::pkg_cancel_opt_exec_aband_rtn*) {}
    virtual void on_rsp_comb_posi(ns_quarlo::pkg_comb_posi_rsp*) {}
    virtual void on_rtn_comb_posi(ns_quarlo::pkg_comb_posi_rtn*) {}
    virtual void on_rtn_message(ns_quarlo::pkg_message_rtn*) {}
    // Hands over a whole vector, unlike the record pointers around it. Whatever is kept has to be
    // copied or moved out before returning.
    virtual void on_rtn_variety_info(std::vector<ns_quarlo::variety_info>& /*records*/, std::uint16_t) {}
    virtual void on_rtn_client_info(ns_quarlo::pkg_client_info_nty*) {}
    virtual void on_rtn_variety_status(ns_quarlo::pkg_variety_status_rtn*) {}
    virtual void on_rsp_qry_variety_status(ns_quarlo::pkg_variety_status_rsp_data*) {}
    virtual void on_rsp_quote_insert_order(ns_quarlo::pkg_quote_order_insert_rsp*) {}
    virtual void on_rsp_quote_cancel_order(ns_quarlo::pkg_quote_cancel_order_rsp*) {}
    virtual void on_rtn_quote_insert_order(ns_quarlo::pkg_quote_insert_order_rtn*) {}
    virtual void on_rtn_quote_cancel_order(ns_quarlo::pkg_quote_cancel_order_rtn*) {}
    virtual void on_rsp_cancel_all_order(ns_quarlo::pkg_cancel_all_order_rsp*) {}
    virtual void on_rsp_for_quote(ns_quarlo::pkg_for_quote_rsp*) {}
    virtual void on_rtn_for_quote(ns_quarlo::pkg_for_quote_rtn*) {}
    virtual void on_rtn_quote_match(ns_quarlo::pkg_quote_match_rtn*) {}
    virtual void on_nty_for_quote(ns_quarlo::pkg_for_quote_nty*) {}
    virtual void on_nty_exchange_connection_status(ns_quarlo::pkg_exchange_connection_status_nty*) {}
    virtual void on_rsp_customer_fund_query(ns_quarlo::pkg_customer_fund_rsp*) {}
    virtual void on_rsp_order_info_query(ns_quarlo::pkg_order_info_rsp*) {}
    virtual void on_rsp_customer_position_query(ns_quarlo::pkg_customer_position_rsp*) {}
    virtual void on_rsp_customer_position_detail_query(ns_quarlo::pkg_customer_position_detail_rsp*) {}
    virtual void on_rsp_exchange_contract_query(ns_quarlo::pkg_exchange_contract_rsp*) {}
    virtual void on_rsp_arbitrage_contract_query(ns_quarlo::pkg_arbitrage_contract_rsp*) {}
    virtual void on_rsp_comb_contract_query(ns_quarlo::pkg_comb_contract_rsp*) {}
    virtual void on_rsp_specify_contract_query(ns_quarlo::pkg_specify_contract_rsp*) {}
    virtual void on_rsp_exchange_status_query(ns_quarlo::pkg_exchange_info_rsp*) {}
    virtual void on_rsp_match_info_query(ns_quarlo::pkg_match_info_close_profit_rsp*) {}
    virtual void on_rsp_arbi_position_detail_query(ns_quarlo::pkg_arbi_position_detail_rsp*) {}
    virtual void on_rsp_quote_rtn_query(ns_quarlo::pkg_for_quote_rtn_rsp*) {}
    virtual void on_rsp_quote_nty_query(ns_quarlo::pkg_for_quote_nty_rsp*) {}
    virtual void on_rsp_quote_order_query(ns_quarlo::pkg_for_quote_order_gis_rsp*) {}
    virtual void on_rsp_trade_day_query(ns_quarlo::pkg_trade_day_rsp*) {}
    virtual void on_rsp_comb_position_query(ns_quarlo::pkg_comb_position_qry_rsp*) {}
    virtual void on_rsp_max_risk_info_query(ns_quarlo::pkg_max_risk_info_rsp*) {}
    virtual void on_rsp_rule_info_query(ns_quarlo::pkg_rule_info_rsp*) {}
    virtual void on_rsp_rule_inter_var_info_query(ns_quarlo::pkg_rule_inter_var_info_rsp*) {}
    virtual void on_rsp_rule_intra_var_info_query(ns_quarlo::pkg_rule_intra_var_info_rsp*) {}
    virtual void on_rsp_client_ratio_info_query(ns_quarlo::pkg_client_ratio_info_rsp*) {}
    virtual void on_rsp_rule_var_margin_detail_query(ns_quarlo::pkg_rule_var_margin_detail_qry_rsp*) {}
    virtual void on_rsp_server_time(ns_quarlo::pkg_server_time_rsp*) {}
    virtual void on_rsp_qry_auto_exec_aband_query(ns_quarlo::pkg_auto_exec_aband_qry_rsp*) {}
    virtual void on_rsp_qry_opt_exec_aband_query(ns_quarlo::pkg_opt_exec_aband_qry_rsp*) {}
    virtual void on_rsp_order_info_query_for_torvik(ns_quarlo::pkg_order_info_rsp_for_torvik*) {}
};

} // namespace q5_api
