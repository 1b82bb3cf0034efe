/*
 * Holds compile-time string constants and no functions. Each view refers to a string literal, so
 * it stays valid for the whole run and can be copied freely. Being inline, the constants may be
 * included from many sources and still have a single definition.
 */
#pragma once

#include <array>
#include <string_view>

// Protocol versions and server data-file names of the trade platform. The
// client reads none of them; constant-initialised, so they cost no start-up work.
namespace ns_quarlo {

inline constexpr std::array<std::string_view, 5> api_version_list = {"1.2.6.0", "1.2.7.0", "1.2.8.0", "1.2.9.0",
                                                                     "1.2.10.0"};
inline constexpr std::string_view manage_protocol_version = "1.0.19.0";
inline constexpr std::string_view csv_protocol_version = "1.9.3.0";

// These are bare file names without a directory.
inline constexpr std::string_view RTN_FILE = "data_rtn.map";
inline constexpr std::string_view MGR_FILE = "data_mgr.map";
inline constexpr std::string_view CONTRACT_FILE = "data_contract.map";
inline constexpr std::string_view COMB_CONTRACT_FILE = "data_comb_contract.map";
inline constexpr std::string_view VARIETY_FILE = "data_variety.map";
inline constexpr std::string_view CONTRACT_STATUS_FILE = "contract_status.map";
inline constexpr std::string_view PASSWD_FILE = "vif.ini";
inline constexpr std::string_view EX_STATUS_FILE = "data_exchange_status.map";
inline constexpr std::string_view PKG_BACK_POSITION_FILE = "data_back_position.map";
inline constexpr std::string_view QUOT_FILE = "quot.map";
inline constexpr std::string_view MARKET_CENTOR_FILE = "market.map";
inline constexpr std::string_view LOCAL_ORDER_NO_FILE = "local_order_no.map";
inline constexpr std::string_view AUTO_ORDER_NO_FILE = "auto_order_no.map";
inline constexpr std::string_view FOR_QUOTE_RTN_FILE = "quote_for_data_rtn.map";
inline constexpr std::string_view FOR_QUOTE_NTY_FILE = "quote_for_data_nty.map";
inline constexpr std::string_view OTHER_SEAT_LOCALID_FILE = "other_seat_localid.map";
inline constexpr std::string_view DYNAMIC_MGR_FILE = "data_mgr_dynamic.map";
inline constexpr std::string_view MAX_OTHER_SEAT_PF_NO_FILE = "max_other_seat_pf_no.map";

inline constexpr std::string_view g_mark = "QUARLO-USING MEM BLOCK";

} // namespace ns_quarlo
