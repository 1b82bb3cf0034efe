// The native trade layer's answers and notices: query answers record by
// record, and the plain ones forwarded to their callback as they are.
#include <vector>

#include "q5_trader_api_imp.h"
#include "q5_trader_api_imp_detail.h"

namespace q5_api {

using namespace ns_quarlo;

namespace {
// Whole records only: a count the body does not back is cut, with a line saying so.
template <class T>
record_view<typename T::record_type> whole_records(const T* p, std::uint32_t len) {
    // The view v bounds every loop over the package, and cnt itself is never used as a loop limit.
    // It is widened to long long so that the comparison with v.size is signed whatever type T
    // gives the field. With cnt 5 and three whole records in len bytes, the line below is logged
    // and the caller delivers three.
    const auto v = records_of<T>(p, len);
    const long long cnt = p->cnt;
    if (cnt > static_cast<long long>(v.size)) {
        SMART_LOG(LOG_LEVEL_WARN, k_trade_log_module, "opcode<%u> cnt<%lld> above the %zu whole records of len<%u>\n",
                  static_cast<unsigned>(T::pkg_opcode), cnt, v.size, len);
    }
    return v;
}
} // namespace

// Delivers a query answer as one callback per record, in body order, with call_record choosing the
// callback from the record type. The package's own end_flag is only logged, so the application
// learns of the end from what the records carry. An answer without whole records therefore makes
// no callback at all. line is a format string and must take exactly two int-sized arguments, cnt
// then end_flag.
template <class T>
void q5_trader_api_imp::handle_array(T* p, std::uint32_t len, const char* line, bool null_check) {
    if (p == nullptr) {
        // null_check decides only whether a null body is logged as an error; either way nothing is
        // delivered.
        if (null_check) {
            SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "pkg is null \n");
        }
        return;
    }
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, line, static_cast<int>(p->cnt), static_cast<int>(p->end_flag));
    const auto v = whole_records(p, len);
    // spi_ptr_ is read again before each record, so a callback that clears it through set_spi
    // stops the remaining deliveries.
    for (std::size_t i = 0; i < v.size && spi_ptr_ != nullptr; ++i) {
        // The callbacks take non-const pointers, hence the cast. No copy is made here, so a change
        // made by the callback lands in the viewed record itself.
        call_record(spi_ptr_, const_cast<typename T::record_type*>(&v[i]));
    }
}

// Defines the non-template overload for T, which overload resolution prefers to the class's empty
// handle_pkg template. A new line here also needs its declaration in the class, and a call_record
// overload for T's record_type. Without a declared overload, a package of that type would fall to
// the template and be ignored silently.
#define Q5_ARRAY(T, line, null_check) \
    void q5_trader_api_imp::handle_pkg(T* p, std::uint32_t len) { handle_array(p, len, line, null_check); }
Q5_ARRAY(pkg_order_info, "handle_pkg::pkg_order_info cnt [%d], end_flag[%d]\n", false)
Q5_ARRAY(pkg_order_info_for_torvik, "handle_pkg::pkg_order_info_for_torvik cnt [%d], end_flag[%d]\n", false)
Q5_ARRAY(pkg_for_quote_rtn_info, "handle_pkg::pkg_for_quote_rtn_info cnt [%d], end_flag[%d]\n", false)
Q5_ARRAY(pkg_for_quote_nty_info, "handle_pkg::pkg_for_quote_nty_info cnt [%d], end_flag[%d]\n", false)
Q5_ARRAY(pkg_for_quote_order_gis_info, "handle_pkg::pkg_for_quote_order_info cnt [%d], end_flag[%d]\n", false)
Q5_ARRAY(pkg_customer_position, "handle_pkg::pkg_customer_position cnt [%d], end_flag[%d]\n", true)
Q5_ARRAY(pkg_customer_position_detail, "handle_pkg::pkg_customer_position_detail cnt [%d], end_flag[%d]\n", true)
Q5_ARRAY(pkg_comb_position, "handle_pkg::pkg_comb_position_qry_rsp cnt [%d], end_flag[%d]\n", true)
Q5_ARRAY(pkg_exchange_contract_send, "handle_pkg::pkg_exchange_contract_send cnt [%d], end_flag[%d]\n", true)
Q5_ARRAY(pkg_arbitrage_contract, "handle_pkg::pkg_arbitrage_contract cnt [%d], end_flag[%d]\n", true)
Q5_ARRAY(pkg_comb_contract, "handle_pkg::pkg_comb_contract cnt [%d], end_flag[%d]\n", true)
Q5_ARRAY(pkg_max_risk_info, "handle_pkg::pkg_max_risk_info cnt [%d], end_flag[%d]\n", true)
Q5_ARRAY(pkg_match_close_profit_info, "handle_pkg::pkg_match_info cnt [%d], end_flag[%d]\n", true)
Q5_ARRAY(pkg_arbi_position_detail, "handle_pkg::pkg_arbi_position_detail cnt [%d], end_flag[%d]\n", true)
Q5_ARRAY(pkg_auto_exec_aband_info, "handle_pkg::pkg_auto_exec_aband_info cnt [%u], end_flag[%d]\n", true)
Q5_ARRAY(pkg_opt_exec_aband_info, "handle_pkg::pkg_opt_exec_aband_info cnt [%u], end_flag[%d]\n", true)
Q5_ARRAY(pkg_rule_var_margin_detail_rsp_info,
         "handle_pkg::pkg_rule_var_margin_detail_rsp_info cnt [%u], end_flag[%d]\n", true)
Q5_ARRAY(pkg_rule_inter_var_info, "handle_pkg::pkg_rule_inter_var_info cnt [%u], end_flag[%d]\n", true)
Q5_ARRAY(pkg_rule_intra_var_info, "handle_pkg::pkg_rule_intra_var_info cnt [%u], end_flag[%d]\n", true)
#undef Q5_ARRAY

void q5_trader_api_imp::handle_pkg(pkg_variety_status_qry_rsp* p, std::uint32_t len) {
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "pkg_variety_status_qry_rsp recv \n");
    // Same delivery as handle_array, one callback per whole record, but the log line above carries
    // no count. A count larger than the body is still reported by whole_records.
    const auto v = whole_records(p, len);
    for (std::size_t i = 0; i < v.size && spi_ptr_ != nullptr; ++i) {
        call_record(spi_ptr_, const_cast<pkg_variety_status_rsp_data*>(&v[i]));
    }
}

// Unlike the record-by-record answers, this package reaches the application as one list in a
// single callback, together with the package's end_flag. The callback is made even when the list
// is empty, so an end flag on a package without records still arrives.
void q5_trader_api_imp::handle_pkg(pkg_variety_info_nty* p, std::uint32_t len) {
    if (p == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "pkg is null \n");
        return;
    }
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "handle_pkg,pkg_qt_nty_variety_info_t,cnt:%d, end_flag:%d\n",
              static_cast<int>(p->cnt), static_cast<int>(p->end_flag));
    const auto v = whole_records(p, len);
    // The records are copied out of the body. The vector is local, so a reference to it is good
    // only until the callback returns.
    std::vector<variety_info> list(v.begin(), v.end());
    if (spi_ptr_ != nullptr) {
        spi_ptr_->on_rtn_variety_info(list, p->end_flag);
    }
}

void q5_trader_api_imp::handle_pkg(pkg_resetpassword_rsp* p, std::uint32_t) {
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module, "pkg_resetpassword_rsp!... \n");
    if (spi_ptr_ != nullptr) {
        spi_ptr_->on_rsp_resetpasssword(p);
    }
}

void q5_trader_api_imp::handle_pkg(pkg_for_quote_rsp* p, std::uint32_t) {
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "pkg_for_quote_rsp\n");
    if (spi_ptr_ != nullptr) {
        spi_ptr_->on_rsp_for_quote(p);
    }
}

void q5_trader_api_imp::handle_pkg(pkg_for_quote_nty* p, std::uint32_t) {
    if (spi_ptr_ != nullptr) {
        spi_ptr_->on_nty_for_quote(p);
    }
    // Logged after the callback, so the number shown is the one in force once the application has
    // returned. This notice only reads pf_no_trade_ep_ and does not advance it.
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "handle_pkg.pkg_for_quote_nty pf_no_trade_ep_<%llu> \n",
              static_cast<unsigned long long>(pf_no_trade_ep_));
}

void q5_trader_api_imp::handle_pkg(pkg_variety_status_rtn* p, std::uint32_t) {
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "pkg_variety_status_rtn recv \n");
    if (spi_ptr_ != nullptr) {
        spi_ptr_->on_rtn_variety_status(p);
    }
}

void q5_trader_api_imp::handle_pkg(pkg_client_info_nty* p, std::uint32_t) {
    // A null body ends here with an error line, so this callback is not called with a null
    // pointer.
    if (p == nullptr) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "pkg is null \n");
        return;
    }
    if (spi_ptr_ != nullptr) {
        spi_ptr_->on_rtn_client_info(p);
    }
}

// Plain forwarders: the body goes to its callback as it is.
#define Q5_FORWARD(T, cb)                                     \
    void q5_trader_api_imp::handle_pkg(T* p, std::uint32_t) { \
        if (spi_ptr_ != nullptr) {                            \
            spi_ptr_->cb(p);                                  \
        }                                                     \
    }
// These handlers neither log nor look at the length or any field, so an answer reporting an error
// takes the same path as a successful one and the callback has to tell them apart. Each line needs
// its declaration in the class and a callback accepting that pointer type.
Q5_FORWARD(pkg_order_insert_rsp, on_rsp_insert_order)
Q5_FORWARD(pkg_order_cancel_rsp, on_rsp_cancel_order)
Q5_FORWARD(pkg_quote_order_insert_rsp, on_rsp_quote_insert_order)
Q5_FORWARD(pkg_quote_cancel_order_rsp, on_rsp_quote_cancel_order)
Q5_FORWARD(pkg_cancel_all_order_rsp, on_rsp_cancel_all_order)
Q5_FORWARD(pkg_comb_posi_rsp, on_rsp_comb_posi)
Q5_FORWARD(pkg_opt_exec_aband_rsp, on_rsp_opt_exec_aband)
Q5_FORWARD(pkg_cancel_opt_exec_aband_rsp, on_rsp_cancel_opt_exec_aband)
Q5_FORWARD(pkg_customer_fund_rsp, on_rsp_customer_fund_query)
Q5_FORWARD(pkg_exchange_info_rsp, on_rsp_exchange_status_query)
Q5_FORWARD(pkg_specify_contract_rsp, on_rsp_specify_contract_query)
Q5_FORWARD(pkg_server_time_rsp, on_rsp_server_time)
Q5_FORWARD(pkg_trade_day_rsp, on_rsp_trade_day_query)
#undef Q5_FORWARD

} // namespace q5_api
