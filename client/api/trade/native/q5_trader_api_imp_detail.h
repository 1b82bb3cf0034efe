/*
 * Turns a record's type into the application callback that takes it, through overload resolution
 * on the pointer type. The array handlers and the compressed path are written against a template
 * type and call call_record, leaving the choice to the compiler. A record type they deliver needs
 * an overload here. The functions keep no state and do not test the interface pointer, so callers
 * check spi_ptr_ before each call. The unnamed namespace gives each source including this header
 * its own copy.
 */
#pragma once
// File-local helpers shared by the native trade layer's sources.
#include <cstdint>

#include "q5_check.h"
#include "q5_trader_api.h"

namespace q5_api {

using namespace ns_quarlo;

namespace {

inline void call_record(q5_trader_spi* s, pkg_order_info_rsp* r) { s->on_rsp_order_info_query(r); }
inline void call_record(q5_trader_spi* s, pkg_order_info_rsp_for_torvik* r) {
    s->on_rsp_order_info_query_for_torvik(r);
}
inline void call_record(q5_trader_spi* s, pkg_for_quote_rtn_rsp* r) { s->on_rsp_quote_rtn_query(r); }
inline void call_record(q5_trader_spi* s, pkg_for_quote_nty_rsp* r) { s->on_rsp_quote_nty_query(r); }
inline void call_record(q5_trader_spi* s, pkg_for_quote_order_gis_rsp* r) { s->on_rsp_quote_order_query(r); }
inline void call_record(q5_trader_spi* s, pkg_customer_position_rsp* r) { s->on_rsp_customer_position_query(r); }
inline void call_record(q5_trader_spi* s, pkg_customer_position_detail_rsp* r) {
    s->on_rsp_customer_position_detail_query(r);
}
inline void call_record(q5_trader_spi* s, pkg_comb_position_qry_rsp* r) { s->on_rsp_comb_position_query(r); }
// Also the target for compressed answers with inner opcode 1512, whose decompressed bytes are cast
// to this type.
inline void call_record(q5_trader_spi* s, pkg_exchange_contract_rsp* r) { s->on_rsp_exchange_contract_query(r); }
inline void call_record(q5_trader_spi* s, pkg_arbitrage_contract_rsp* r) { s->on_rsp_arbitrage_contract_query(r); }
inline void call_record(q5_trader_spi* s, pkg_comb_contract_rsp* r) { s->on_rsp_comb_contract_query(r); }
inline void call_record(q5_trader_spi* s, pkg_max_risk_info_rsp* r) { s->on_rsp_max_risk_info_query(r); }
inline void call_record(q5_trader_spi* s, pkg_match_info_close_profit_rsp* r) { s->on_rsp_match_info_query(r); }
inline void call_record(q5_trader_spi* s, pkg_arbi_position_detail_rsp* r) { s->on_rsp_arbi_position_detail_query(r); }
inline void call_record(q5_trader_spi* s, pkg_auto_exec_aband_qry_rsp* r) { s->on_rsp_qry_auto_exec_aband_query(r); }
inline void call_record(q5_trader_spi* s, pkg_opt_exec_aband_qry_rsp* r) { s->on_rsp_qry_opt_exec_aband_query(r); }
inline void call_record(q5_trader_spi* s, pkg_rule_var_margin_detail_qry_rsp* r) {
    s->on_rsp_rule_var_margin_detail_query(r);
}
inline void call_record(q5_trader_spi* s, pkg_rule_inter_var_info_rsp* r) { s->on_rsp_rule_inter_var_info_query(r); }
inline void call_record(q5_trader_spi* s, pkg_rule_intra_var_info_rsp* r) { s->on_rsp_rule_intra_var_info_query(r); }
// Chosen for inner opcode 1561 of a compressed answer, as the next overload is for 1565.
inline void call_record(q5_trader_spi* s, pkg_client_ratio_info_rsp* r) { s->on_rsp_client_ratio_info_query(r); }
inline void call_record(q5_trader_spi* s, pkg_rule_info_rsp* r) { s->on_rsp_rule_info_query(r); }
// Called from the variety status handler's own loop, not through handle_array.
inline void call_record(q5_trader_spi* s, pkg_variety_status_rsp_data* r) { s->on_rsp_qry_variety_status(r); }

} // namespace

} // namespace q5_api
