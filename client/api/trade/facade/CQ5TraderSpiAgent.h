#pragma once
// The trade Api's callback agent: turns notices and answers of the native layer into public
// records for the application's Spi. This part holds the exchange and client-id directory that
// the reference notices after a login fill (engine thread) and the order requests read
// (application threads), under one spin lock that is never held across a callback. Each
// thread also keeps its latest answers, valid while no notice has changed the directory, so a
// warm order path takes no lock at all.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "byte_spin_lock.h"
#include "pkg_reference.h"
#include "q5_trader_api.h"
#include "q5ftdcapi/trader_api.h"

namespace q5ftdcapi {

class CQ5FtdcTraderApiImp;

class CQ5TraderSpiAgent : public q5_api::q5_trader_spi {
public:
    static constexpr std::size_t k_client_id_len = 24;
    static constexpr std::size_t k_instrument_id_len = 136;
    static constexpr std::size_t k_exchange_name_len = 8;
    static constexpr std::size_t k_variety_code_len = 8;
    using client_id_text = char[k_client_id_len + 1];

    CQ5TraderSpiAgent();
    CQ5TraderSpiAgent(const CQ5TraderSpiAgent&) = delete;
    CQ5TraderSpiAgent& operator=(const CQ5TraderSpiAgent&) = delete;

    // Done by Init before the native layer starts; both stay null until then.
    void bind(CQ5FtdcTraderApiImp* api, CQ5FtdcTraderSpi* user_spi) noexcept {
        api_ = api;
        user_spi_ = user_spi;
    }

    // Session callbacks, engine thread. Connect and close set the front's states, then tell
    // the application; login, logout and reset answers become public records.
    void on_front_connected(std::uint16_t ep_type) override;
    void on_front_disconnected(std::uint16_t ep_type) override;
    void on_rsp_login(ns_quarlo::pkg_login_rsp* pkg, std::uint16_t ep_type) override;
    void on_rsp_logout(ns_quarlo::pkg_logout_rsp* pkg, std::uint16_t ep_type) override;
    void on_rsp_resetpasssword(ns_quarlo::pkg_resetpassword_rsp* pkg) override;
    void on_rtn_client_info(ns_quarlo::pkg_client_info_nty* pkg) override {
        on_rtn_client_info(static_cast<const ns_quarlo::pkg_client_info_nty*>(pkg));
    }
    void on_rtn_variety_info(std::vector<ns_quarlo::variety_info>& varieties, std::uint16_t end_flag) override {
        on_rtn_variety_info(static_cast<const std::vector<ns_quarlo::variety_info>&>(varieties), end_flag);
    }
    void on_rtn_variety_status(ns_quarlo::pkg_variety_status_rtn* pkg) override {
        on_rtn_variety_status(static_cast<const ns_quarlo::pkg_variety_status_rtn*>(pkg));
    }

    // Order, exec/abandon, combination, quote and for-quote answers and notices, engine
    // thread (CQ5TraderSpiAgent_orders.cpp). Each builds its public record in zeroed storage
    // and never reads a wire text past its field.
    void on_rsp_insert_order(ns_quarlo::pkg_order_insert_rsp* pkg) override;
    void on_rtn_insert_order(ns_quarlo::pkg_order_insert_rtn* pkg) override;
    void on_rsp_cancel_order(ns_quarlo::pkg_order_cancel_rsp* pkg) override;
    void on_rtn_cancel_order(ns_quarlo::pkg_order_cancel_rtn* pkg) override;
    void on_rtn_match(ns_quarlo::pkg_order_match_rtn* pkg) override;
    void on_rsp_opt_exec_aband(ns_quarlo::pkg_opt_exec_aband_rsp* pkg) override;
    void on_rtn_opt_exec_aband(ns_quarlo::pkg_opt_exec_aband_rtn* pkg) override;
    void on_rsp_cancel_opt_exec_aband(ns_quarlo::pkg_cancel_opt_exec_aband_rsp* pkg) override;
    void on_rtn_cancel_opt_exec_aband(ns_quarlo::pkg_cancel_opt_exec_aband_rtn* pkg) override;
    void on_rsp_comb_posi(ns_quarlo::pkg_comb_posi_rsp* pkg) override;
    void on_rtn_comb_posi(ns_quarlo::pkg_comb_posi_rtn* pkg) override;
    void on_rtn_message(ns_quarlo::pkg_message_rtn* pkg) override;
    void on_rsp_cancel_all_order(ns_quarlo::pkg_cancel_all_order_rsp* pkg) override;
    void on_rsp_quote_insert_order(ns_quarlo::pkg_quote_order_insert_rsp* pkg) override;
    void on_rsp_quote_cancel_order(ns_quarlo::pkg_quote_cancel_order_rsp* pkg) override;
    void on_rtn_quote_insert_order(ns_quarlo::pkg_quote_insert_order_rtn* pkg) override;
    void on_rtn_quote_cancel_order(ns_quarlo::pkg_quote_cancel_order_rtn* pkg) override;
    void on_rtn_quote_match(ns_quarlo::pkg_quote_match_rtn* pkg) override;
    void on_rsp_for_quote(ns_quarlo::pkg_for_quote_rsp* pkg) override;
    void on_rtn_for_quote(ns_quarlo::pkg_for_quote_rtn* pkg) override;
    void on_nty_for_quote(ns_quarlo::pkg_for_quote_nty* pkg) override;

private:
    // cached_client_id with its DEBUG lines; the slot of an in-range key; the fill takes the
    // directory lock.
    const char* traced_client_id(std::uint32_t account_no, std::uint8_t exchange_id,
                                 std::uint8_t trade_type_index) const;
    const char* client_slot_text(std::uint32_t account_no, std::uint8_t exchange_id,
                                 std::uint8_t trade_type_index) const;
    const char* fill_client_slot(std::uint32_t account_no, std::uint8_t exchange_id,
                                 std::uint8_t trade_type_index) const;
    // The Start line, then the package, Spi and facade pointers; false (logged with null_line
    // at null_level) when one is missing.
    bool begin_callback(const char* start_line, const void* pkg, const char* null_line, int null_level) const;
    // The message text of code into a notice's StatusMsg; logs name's line when there is none.
    void status_text(std::int32_t code, char (&status)[256], const char* name) const;
    // ErrorID's text into the error record; logs "get_error_message error" when there is none.
    void fill_error_text(CQ5FtdcRspErrorField& error);
    void copy_account(char (&out)[13]) const;
    // op(&r, error): the error record of code, with r's ids, account and instrument, when code
    // is not 0, else null.
    template <class Rec, class Op>
    void deliver_answer(std::int32_t code, Rec& r, Op op);
    // The fields that answers and notices of one kind share, into r (fill_oper_order zeroes it;
    // log_types: the insert answer's DEBUG line of its wire order and price types).
    template <class Wire>
    void fill_oper_order(const Wire& p, CQ5FtdcRspOperOrderField& r, bool log_types) const;
    template <class Wire, class Rec>
    void fill_exec_aband_answer(const Wire& p, Rec& r) const;
    template <class Wire, class Rec>
    void fill_comb_posi(const Wire& p, Rec& r) const;

public:
    // The text of error.ErrorID into error.ErrorMsg (at most 256 bytes); 0, or 6 when no
    // text can be had (no facade or native layer).
    template <class Error>
    int set_error_message(Error& error);

    // Received bodies of the client-info (1031), variety (1032) and variety status (1042)
    // notices. A body shorter than its package is logged and dropped.
    void on_client_info_body(const void* body, std::size_t len);
    void on_variety_info_body(const void* body, std::size_t len);
    void on_variety_status_body(const void* body, std::size_t len);

    // The same notices once checked. Client info: each of its 24 keys keeps the first package
    // that brought it. Varieties: the latest notice wins. Status: OnRtnExchangeStatus.
    void on_rtn_client_info(const ns_quarlo::pkg_client_info_nty* pkg);
    void on_rtn_variety_info(const std::vector<ns_quarlo::variety_info>& varieties, std::uint16_t end_flag);
    void on_rtn_variety_status(const ns_quarlo::pkg_variety_status_rtn* pkg);

    // Exchange of an instrument's variety (the letters before the first digit, after the first
    // blank if any), reading at most 136 bytes; 0 when the variety is unknown.
    std::uint8_t get_exchange_id(const char* instrument_id) const;
    // The same answer for a whole 136-byte instrument field, which it reads a word at a time.
    std::uint8_t field_exchange_id(const char (&instrument_id)[k_instrument_id_len]) const;
    // Copies the client id of (account, exchange 1..6, trading-type index 0..3) into out and
    // returns out; null when the arguments are out of range or no notice had that key.
    const char* get_client_id(std::uint32_t account_no, std::uint8_t exchange_id, std::uint8_t trade_type_index,
                              client_id_text& out) const;
    // The same lookup without the copy: this thread's cached text (NUL-terminated, at most 24
    // characters), valid until the thread's next client id lookup; null as above.
    const char* cached_client_id(std::uint32_t account_no, std::uint8_t exchange_id,
                                 std::uint8_t trade_type_index) const;
    // Exchange id 1..6 of an exact name read within its 8-byte field; 0 otherwise.
    static std::uint8_t get_exchange_id_by_name(const char* name) noexcept;
    // Name of exchange ids 1..6, "" for any other; a constant text, never null.
    static const char* get_exchange_str(std::uint8_t exchange_id) noexcept;

    // The warm order's instrument: the first variety code of the first variety notice.
    void copy_warm_instrument_id(char (&out)[k_instrument_id_len]) const;

    // Query answers, engine thread (CQ5TraderSpiAgent_queries.cpp).
    void on_rsp_customer_fund_query(ns_quarlo::pkg_customer_fund_rsp* p) override;
    void on_rsp_order_info_query(ns_quarlo::pkg_order_info_rsp* p) override;
    void on_rsp_order_info_query_for_torvik(ns_quarlo::pkg_order_info_rsp_for_torvik* p) override;
    void on_rsp_match_info_query(ns_quarlo::pkg_match_info_close_profit_rsp* p) override;
    void on_rsp_customer_position_query(ns_quarlo::pkg_customer_position_rsp* p) override;
    void on_rsp_customer_position_detail_query(ns_quarlo::pkg_customer_position_detail_rsp* p) override;
    void on_rsp_arbi_position_detail_query(ns_quarlo::pkg_arbi_position_detail_rsp* p) override;
    void on_rsp_comb_position_query(ns_quarlo::pkg_comb_position_qry_rsp* p) override;
    void on_rsp_exchange_contract_query(ns_quarlo::pkg_exchange_contract_rsp* p) override;
    void on_rsp_arbitrage_contract_query(ns_quarlo::pkg_arbitrage_contract_rsp* p) override;
    void on_rsp_comb_contract_query(ns_quarlo::pkg_comb_contract_rsp* p) override;
    void on_rsp_specify_contract_query(ns_quarlo::pkg_specify_contract_rsp* p) override;
    void on_rsp_exchange_status_query(ns_quarlo::pkg_exchange_info_rsp* p) override;
    void on_rsp_qry_variety_status(ns_quarlo::pkg_variety_status_rsp_data* p) override;
    void on_rsp_server_time(ns_quarlo::pkg_server_time_rsp* p) override;
    void on_rsp_trade_day_query(ns_quarlo::pkg_trade_day_rsp* p) override;
    void on_rsp_max_risk_info_query(ns_quarlo::pkg_max_risk_info_rsp* p) override;
    void on_rsp_rule_info_query(ns_quarlo::pkg_rule_info_rsp* p) override;
    void on_rsp_rule_inter_var_info_query(ns_quarlo::pkg_rule_inter_var_info_rsp* p) override;
    void on_rsp_rule_intra_var_info_query(ns_quarlo::pkg_rule_intra_var_info_rsp* p) override;
    void on_rsp_client_ratio_info_query(ns_quarlo::pkg_client_ratio_info_rsp* p) override;
    void on_rsp_rule_var_margin_detail_query(ns_quarlo::pkg_rule_var_margin_detail_qry_rsp* p) override;
    void on_rsp_qry_opt_exec_aband_query(ns_quarlo::pkg_opt_exec_aband_qry_rsp* p) override;
    void on_rsp_qry_auto_exec_aband_query(ns_quarlo::pkg_auto_exec_aband_qry_rsp* p) override;
    void on_rsp_quote_rtn_query(ns_quarlo::pkg_for_quote_rtn_rsp* p) override;
    void on_rsp_quote_order_query(ns_quarlo::pkg_for_quote_order_gis_rsp* p) override;
    void on_rsp_quote_nty_query(ns_quarlo::pkg_for_quote_nty_rsp* p) override;

    // What a query answer's record says before its mapping: error or not, and what the error
    // record and the flag carry.
    struct answer_head {
        bool error;
        std::int32_t error_id;
        std::int64_t request_id;
        bool last;
        std::uint8_t extras; // k_extra_* bits
    };
    static constexpr std::uint8_t k_extra_account = 1;
    static constexpr std::uint8_t k_extra_session = 2;
    static constexpr std::uint8_t k_extra_instrument = 4;
    static constexpr std::uint8_t k_extra_no_message = 8; // ErrorMsg stays empty, with its ERR line
    // The common path: the null checks, head(wire) for the error test, then either the error
    // record or map(wire, record), and the Spi call deliver(record or null, error or null, last).
    template <class Pub, class Wire, class Head, class Map, class Deliver>
    void query_answer(const char* name, const Wire* w, Head&& head, Map&& map, Deliver&& deliver);
    // The query session for the error records that carry it.
    std::int64_t query_session() const noexcept;

    static std::uint64_t client_key(std::uint32_t account_no, std::uint8_t exchange_id,
                                    std::uint8_t trade_type_index) noexcept {
        return (static_cast<std::uint64_t>(account_no) << 32) + (static_cast<std::uint64_t>(exchange_id - 1) << 24) +
               (static_cast<std::uint64_t>(trade_type_index) << 16);
    }

private:
    // The exchange of a variety word, from this thread's cache or the directory.
    std::uint8_t exchange_id_of_code(std::uint64_t key) const;
    // Every change of the maps, under the lock, makes the lookups cached on threads stale.
    void changed_under_lock() noexcept;

    using client_info_ptr = std::shared_ptr<const ns_quarlo::pkg_client_info_nty>;

    CQ5FtdcTraderApiImp* api_ = nullptr;
    CQ5FtdcTraderSpi* user_spi_ = nullptr;

    const std::uint64_t serial_; // tells this agent's entries in the threads' lookup caches
    mutable byte_spin_lock directory_lock_;
    std::atomic<std::uint64_t> version_{1}; // written only under the lock

    // Variety code (at most 8 characters, packed into one word) to exchange id.
    std::unordered_map<std::uint64_t, std::uint8_t> variety_map_;
    // Client key to the notice in which it first came; one copy serves all its keys.
    std::unordered_map<std::uint64_t, client_info_ptr> client_id_map_;
};

} // namespace q5ftdcapi
