/*
 * Builds the byte strings a scripted front sends back for queries. A test calls make_record, which
 * looks up the opcode in layout_of and fills the request id, error code and last flag, then sets
 * further fields with the answer_offsets constants. The finished records go into list_package or
 * single_package, or are joined by concat and handed to compressed_packages with the inner opcode.
 * Each of these paths ends in package_of, which puts the header in front. Apart from the constant
 * layout table nothing is shared between calls, and the table repeats sizes and offsets of the
 * constants, so the two must be changed together.
 */
#pragma once
// Query answers as a front sends them, from the answer layouts' offsets (never the library's
// records): records of fixed size, list packages (12- or 8-byte heads, the signed count of
// 1555), single-record bodies, and compressed answers cut into 1541 segments.

#include <lz4.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "trade_fixtures/wire_image.h"

namespace trade_fixtures {

// Field offsets of the answer records, from the answer layouts.
namespace answer_offsets {
namespace customer_fund_rsp {
// Matches the 1502 row of layout_of. There is no end_flag constant, so that row gives 206, the
// size itself, as its flag offset and make_record writes no flag.
inline constexpr std::size_t size = 206;
inline constexpr std::size_t error_id_ = 0;
inline constexpr std::size_t request_id_ = 4;
inline constexpr std::size_t account_id_ = 8;
inline constexpr std::size_t pre_equity_ = 21;
inline constexpr std::size_t today_equity_ = 29;
inline constexpr std::size_t close_profit_loss_ = 37;
inline constexpr std::size_t position_profit_loss_ = 45;
// Spans the 40 bytes up to margin_ at 93, so one f64 at this offset fills only the first eight of
// them.
inline constexpr std::size_t frozen_parts_ = 53;
inline constexpr std::size_t margin_ = 93;
inline constexpr std::size_t fee_ = 101;
inline constexpr std::size_t available_ = 109;
inline constexpr std::size_t withdraw_ = 117;
inline constexpr std::size_t risk_degree_ = 125;
inline constexpr std::size_t today_premium_income_ = 133;
inline constexpr std::size_t today_premium_pay_ = 141;
inline constexpr std::size_t yesterday_premium_ = 149;
inline constexpr std::size_t opt_market_value_ = 157;
inline constexpr std::size_t profit_loss_ = 165;
inline constexpr std::size_t total_fund_out_ = 173;
inline constexpr std::size_t total_fund_in_ = 181;
// A single byte that pushes mortgage_ to 190. Records are packed, so 8-byte values often start at
// odd or unaligned offsets and have to be written bytewise.
inline constexpr std::size_t currency_ = 189;
inline constexpr std::size_t mortgage_ = 190;
inline constexpr std::size_t yesterday_margin_ = 198;
} // namespace customer_fund_rsp
namespace exchange_info_rsp {
// Matches the 1516 row: no list head, so the record is the whole body, yet it still carries a last
// flag in its final byte.
inline constexpr std::size_t size = 14;
inline constexpr std::size_t request_id_ = 0;
inline constexpr std::size_t exchange_id_ = 4;
inline constexpr std::size_t exchange_status_ = 8;
inline constexpr std::size_t error_id_ = 9;
inline constexpr std::size_t end_flag = 13;
} // namespace exchange_info_rsp
namespace specify_contract_rsp {
// Matches the 1518 row. Its flag at 351 is not the final byte: the 150 bytes after it have no
// constant and stay zero unless a test writes them.
inline constexpr std::size_t size = 502;
inline constexpr std::size_t request_id_ = 0;
inline constexpr std::size_t contract_id_ = 4;
inline constexpr std::size_t long_margin_ratio_ = 141;
inline constexpr std::size_t short_margin_ratio_ = 149;
inline constexpr std::size_t long_margin_ratio_by_volume_ = 157;
inline constexpr std::size_t short_margin_ratio_by_volume_ = 165;
inline constexpr std::size_t open_fee_vol_ratio_ = 173;
inline constexpr std::size_t close_fee_vol_ratio_ = 181;
inline constexpr std::size_t close_today_fee_vol_ratio_ = 189;
inline constexpr std::size_t open_fee_amt_ratio_ = 197;
inline constexpr std::size_t close_fee_amt_ratio_ = 205;
inline constexpr std::size_t close_today_fee_amt_ratio_ = 213;
inline constexpr std::size_t order_top_limit_ = 221;
inline constexpr std::size_t contract_multiplier_ = 229;
inline constexpr std::size_t minimum_price_change_ = 237;
inline constexpr std::size_t contract_type_ = 245;
inline constexpr std::size_t contract_maturity_ = 246;
inline constexpr std::size_t upper_limit_price_ = 271;
inline constexpr std::size_t lower_limit_price_ = 279;
inline constexpr std::size_t pre_open_interest_ = 287;
inline constexpr std::size_t opt_exec_fee_vol_ratio_ = 295;
inline constexpr std::size_t opt_exec_fee_amt_ratio_ = 303;
inline constexpr std::size_t reference_price_ = 315;
inline constexpr std::size_t pre_settlement_price_ = 323;
inline constexpr std::size_t pre_close_price_ = 331;
inline constexpr std::size_t settlement_price_ = 339;
inline constexpr std::size_t error_id_ = 347;
inline constexpr std::size_t end_flag = 351;
} // namespace specify_contract_rsp
namespace server_time_rsp {
// Matches the 1543 row. It has an error code but no flag, so the row's flag offset equals the size
// of 33.
inline constexpr std::size_t size = 33;
inline constexpr std::size_t request_id_ = 0;
inline constexpr std::size_t error_id_ = 4;
inline constexpr std::size_t server_date_time_ = 8;
inline constexpr std::size_t server_local_time_ = 16;
} // namespace server_time_rsp
namespace trade_day_rsp {
// Matches the 1547 row and has neither an error code nor a flag. What make_record is given for
// those two is dropped for this record.
inline constexpr std::size_t size = 17;
inline constexpr std::size_t request_id_ = 0;
inline constexpr std::size_t trade_date_ = 4;
} // namespace trade_day_rsp
namespace order_info_rsp {
// Shared by two rows of layout_of, 1504 and 1545, which differ only in opcode.
inline constexpr std::size_t size = 325;
inline constexpr std::size_t error_id_ = 0;
inline constexpr std::size_t request_id_ = 4;
inline constexpr std::size_t q5_order_id_ = 8;
inline constexpr std::size_t local_order_id_ = 16;
inline constexpr std::size_t order_sys_id_ = 24;
inline constexpr std::size_t order_status_ = 45;
// The next constant is 137 bytes on, at 183. answer_record::text checks only the end of the
// record, so a longer text would run over exchange_id_ and what follows. With at most 136
// characters a zero byte remains behind the text.
inline constexpr std::size_t contract_id_ = 46;
// One byte, since contract_type_ follows at 184; a u32 written here would overwrite it. The
// constants give no widths, so the setter has to be chosen from the distance to the next field. In
// exchange_info_rsp, for comparison, exchange_id_ has four bytes before its neighbour.
inline constexpr std::size_t exchange_id_ = 183;
inline constexpr std::size_t contract_type_ = 184;
inline constexpr std::size_t client_id_ = 198;
inline constexpr std::size_t session_id_ = 223;
inline constexpr std::size_t buy_sell_ = 227;
inline constexpr std::size_t open_close_ = 228;
inline constexpr std::size_t speculator_ = 229;
inline constexpr std::size_t insert_price_ = 230;
inline constexpr std::size_t order_amount_ = 238;
inline constexpr std::size_t submit_time_ = 242;
inline constexpr std::size_t comm_time_ = 259;
inline constexpr std::size_t matched_price_ = 276;
inline constexpr std::size_t matched_amount_ = 284;
inline constexpr std::size_t cancel_amount_ = 288;
inline constexpr std::size_t margin_ = 292;
inline constexpr std::size_t fee_ = 300;
inline constexpr std::size_t profit_loss_price_ = 308;
inline constexpr std::size_t price_type_ = 316;
inline constexpr std::size_t order_type_ = 317;
inline constexpr std::size_t order_property_ = 318;
inline constexpr std::size_t insert_type_ = 319;
// Separate from error_id_ at 0. make_record fills only error_id_, so this one stays zero until a
// test sets it.
inline constexpr std::size_t error_no_ = 320;
inline constexpr std::size_t end_flag = 324;
} // namespace order_info_rsp
namespace match_info_close_profit_rsp {
// Matches the 1506 row.
inline constexpr std::size_t size = 324;
inline constexpr std::size_t error_id_ = 0;
inline constexpr std::size_t request_id_ = 4;
inline constexpr std::size_t q5_order_id_ = 8;
inline constexpr std::size_t order_sys_id_ = 16;
inline constexpr std::size_t local_order_id_ = 37;
inline constexpr std::size_t match_id_ = 45;
inline constexpr std::size_t session_id_ = 79;
inline constexpr std::size_t client_id_ = 83;
inline constexpr std::size_t exchange_id_ = 108;
inline constexpr std::size_t contract_id_ = 109;
inline constexpr std::size_t contract_type_ = 246;
inline constexpr std::size_t speculator_ = 247;
inline constexpr std::size_t buy_sell_ = 248;
inline constexpr std::size_t open_close_ = 249;
inline constexpr std::size_t order_type_ = 250;
inline constexpr std::size_t price_type_ = 251;
inline constexpr std::size_t matched_price_ = 252;
inline constexpr std::size_t matched_amount_ = 260;
inline constexpr std::size_t matched_mort_ = 264;
inline constexpr std::size_t matched_time_ = 285;
inline constexpr std::size_t fee_ = 303;
// Followed by close_profit_, whose eight bytes run from 316 to the end at 324. The last flag
// therefore cannot be found by taking the final byte of the record.
inline constexpr std::size_t end_flag = 315;
inline constexpr std::size_t close_profit_ = 316;
} // namespace match_info_close_profit_rsp
namespace customer_position_rsp {
// Matches the 1508 row. The request id is eight bytes wide here, from 4 to 11, while
// order_info_rsp keeps a 4-byte id at the same offset.
inline constexpr std::size_t size = 336;
inline constexpr std::size_t error_id_ = 0;
inline constexpr std::size_t request_id_ = 4;
inline constexpr std::size_t exchange_id_ = 25;
inline constexpr std::size_t contract_id_ = 26;
inline constexpr std::size_t contract_type_ = 163;
inline constexpr std::size_t contract_multiplier_ = 164;
inline constexpr std::size_t client_id_ = 172;
inline constexpr std::size_t speculator_ = 197;
inline constexpr std::size_t buy_sell_ = 198;
inline constexpr std::size_t margin_ = 199;
inline constexpr std::size_t premium_ = 207;
inline constexpr std::size_t open_cost_ = 223;
inline constexpr std::size_t position_cost_ = 231;
inline constexpr std::size_t position_amount_ = 239;
inline constexpr std::size_t trading_amount_ = 247;
inline constexpr std::size_t yesterday_trading_amount_ = 255;
inline constexpr std::size_t last_amount_ = 263;
inline constexpr std::size_t date_position_profit_loss_ = 287;
inline constexpr std::size_t date_close_profit_loss_ = 295;
inline constexpr std::size_t profit_loss_ = 303;
inline constexpr std::size_t option_value_ = 311;
inline constexpr std::size_t pre_settlement_price_ = 319;
inline constexpr std::size_t tas_amount_ = 327;
inline constexpr std::size_t end_flag = 335;
} // namespace customer_position_rsp
namespace customer_position_detail_rsp {
// Matches the 1510 row, again with an 8-byte request id. From exchange_id_ on the order differs
// from customer_position_rsp: client_id_ comes before the contract, so offsets cannot be carried
// over.
inline constexpr std::size_t size = 330;
inline constexpr std::size_t error_id_ = 0;
inline constexpr std::size_t request_id_ = 4;
inline constexpr std::size_t exchange_id_ = 25;
inline constexpr std::size_t client_id_ = 26;
inline constexpr std::size_t contract_type_ = 51;
inline constexpr std::size_t contract_id_ = 52;
inline constexpr std::size_t buy_sell_ = 189;
inline constexpr std::size_t matched_date_ = 190;
inline constexpr std::size_t q5_order_id_ = 203;
inline constexpr std::size_t speculator_ = 211;
inline constexpr std::size_t open_price_ = 212;
inline constexpr std::size_t pre_settlement_price_ = 220;
inline constexpr std::size_t margin_ = 228;
inline constexpr std::size_t volume_ = 236;
inline constexpr std::size_t tas_volume_ = 244;
inline constexpr std::size_t date_position_profit_loss_ = 252;
inline constexpr std::size_t profit_loss_ = 260;
inline constexpr std::size_t date_close_profit_loss_ = 268;
inline constexpr std::size_t close_pending_volume_ = 284;
inline constexpr std::size_t close_match_volume_ = 292;
inline constexpr std::size_t position_date_flag_ = 300;
inline constexpr std::size_t match_id_ = 308;
inline constexpr std::size_t end_flag = 329;
} // namespace customer_position_detail_rsp
namespace exchange_contract_rsp {
// Matches the 1512 row. The request id opens the record and the error code sits near its end, at
// 458, the opposite of the layouts that begin with error_id_.
inline constexpr std::size_t size = 463;
inline constexpr std::size_t request_id_ = 0;
inline constexpr std::size_t exchange_id_ = 4;
inline constexpr std::size_t contract_id_ = 8;
inline constexpr std::size_t contract_multiplier_ = 145;
inline constexpr std::size_t contract_prefix_ = 153;
inline constexpr std::size_t variety_name_ = 162;
inline constexpr std::size_t min_price_fluctuation_ = 195;
inline constexpr std::size_t contract_maturity_ = 203;
inline constexpr std::size_t option_type_ = 224;
inline constexpr std::size_t strike_price_ = 232;
inline constexpr std::size_t exchange_risk_degree_ = 240;
inline constexpr std::size_t underlying_ = 248;
inline constexpr std::size_t contract_type_ = 385;
inline constexpr std::size_t order_top_limit_ = 386;
inline constexpr std::size_t mkt_order_top_limit_ = 394;
inline constexpr std::size_t upper_limit_price_ = 402;
inline constexpr std::size_t lower_limit_price_ = 410;
inline constexpr std::size_t trade_size_ = 418;
inline constexpr std::size_t pre_open_interest_ = 426;
inline constexpr std::size_t pre_settlement_price_ = 434;
inline constexpr std::size_t pre_close_price_ = 442;
inline constexpr std::size_t settlement_price_ = 450;
inline constexpr std::size_t error_id_ = 458;
inline constexpr std::size_t end_flag = 462;
} // namespace exchange_contract_rsp
namespace arbitrage_contract_rsp {
// Matches the 1514 row, one of the two whose list head is 8 bytes instead of 12.
inline constexpr std::size_t size = 271;
inline constexpr std::size_t request_id_ = 0;
inline constexpr std::size_t exchange_id_ = 4;
inline constexpr std::size_t contract_id_ = 8;
inline constexpr std::size_t contract_name_ = 145;
inline constexpr std::size_t upper_limit_price_ = 242;
inline constexpr std::size_t lower_limit_price_ = 250;
inline constexpr std::size_t price_tick_ = 258;
inline constexpr std::size_t error_id_ = 266;
inline constexpr std::size_t end_flag = 270;
} // namespace arbitrage_contract_rsp
namespace comb_contract_rsp {
// Matches the 1530 row.
inline constexpr std::size_t size = 215;
inline constexpr std::size_t request_id_ = 0;
inline constexpr std::size_t exchange_id_ = 4;
// Has 185 bytes before priority_, more than the 162 that the field of the same name has in
// comb_position_qry_rsp. A text that fits here may be too long there.
inline constexpr std::size_t com_contract_id_ = 8;
inline constexpr std::size_t priority_ = 193;
inline constexpr std::size_t strategy_type_ = 201;
inline constexpr std::size_t com_speculator_ = 209;
inline constexpr std::size_t error_id_ = 210;
inline constexpr std::size_t end_flag = 214;
} // namespace comb_contract_rsp
namespace arbi_position_detail_rsp {
// Matches the 1524 row, the other one with an 8-byte list head. Its request id is eight bytes
// wide.
inline constexpr std::size_t size = 244;
inline constexpr std::size_t error_id_ = 0;
inline constexpr std::size_t request_id_ = 4;
inline constexpr std::size_t exchange_id_ = 25;
inline constexpr std::size_t contract_id_ = 26;
inline constexpr std::size_t open_price_ = 163;
inline constexpr std::size_t open_date_ = 171;
inline constexpr std::size_t volume_ = 184;
inline constexpr std::size_t margin_ = 192;
inline constexpr std::size_t buy_sell_ = 200;
inline constexpr std::size_t speculator_ = 201;
inline constexpr std::size_t tvk_order_id_ = 202;
inline constexpr std::size_t client_id_ = 210;
inline constexpr std::size_t position_date_flag_ = 235;
inline constexpr std::size_t end_flag = 243;
} // namespace arbi_position_detail_rsp
namespace comb_position_qry_rsp {
// Matches the 1528 row, with a 12-byte head and an 8-byte request id.
inline constexpr std::size_t size = 224;
inline constexpr std::size_t error_id_ = 0;
inline constexpr std::size_t request_id_ = 4;
inline constexpr std::size_t exchange_id_ = 25;
inline constexpr std::size_t com_contract_id_ = 26;
inline constexpr std::size_t com_speculator_ = 188;
inline constexpr std::size_t margin_ = 190;
inline constexpr std::size_t com_amount_ = 219;
inline constexpr std::size_t end_flag = 223;
} // namespace comb_position_qry_rsp
namespace for_quote_rtn_rsp {
// Matches the 1532 row. The error code has only the two bytes 181 and 182 before the flag at 183,
// so a 4-byte write would reach past the flag and the end of the record.
inline constexpr std::size_t size = 184;
inline constexpr std::size_t request_id_ = 0;
inline constexpr std::size_t q5_order_id_ = 17;
inline constexpr std::size_t contract_id_ = 25;
inline constexpr std::size_t exchange_id_ = 162;
inline constexpr std::size_t order_status_ = 180;
inline constexpr std::size_t error_id_ = 181;
inline constexpr std::size_t end_flag = 183;
} // namespace for_quote_rtn_rsp
namespace for_quote_nty_rsp {
// Matches the 1534 row: an 8-byte request id at 0, then a 2-byte error code at 168 right before
// the flag.
inline constexpr std::size_t size = 171;
inline constexpr std::size_t request_id_ = 0;
inline constexpr std::size_t quote_id_ = 8;
inline constexpr std::size_t exchange_id_ = 12;
inline constexpr std::size_t contract_id_ = 13;
inline constexpr std::size_t source_ = 150;
inline constexpr std::size_t quote_time_ = 151;
inline constexpr std::size_t error_id_ = 168;
inline constexpr std::size_t end_flag = 170;
} // namespace for_quote_nty_rsp
namespace for_quote_order_gis_rsp {
// Matches the 1536 row, with an 8-byte request id and a 2-byte error code.
inline constexpr std::size_t size = 300;
inline constexpr std::size_t request_id_ = 0;
inline constexpr std::size_t q5_order_id_ = 8;
inline constexpr std::size_t order_status_ = 16;
inline constexpr std::size_t contract_id_ = 17;
inline constexpr std::size_t margin_ = 154;
inline constexpr std::size_t fee_ = 162;
inline constexpr std::size_t local_order_id_ = 170;
inline constexpr std::size_t account_id_ = 178;
inline constexpr std::size_t comm_time_ = 191;
inline constexpr std::size_t submit_time_ = 208;
inline constexpr std::size_t exchange_id_ = 225;
inline constexpr std::size_t buy_order_amount_ = 226;
inline constexpr std::size_t buy_matched_amount_ = 230;
inline constexpr std::size_t buy_cancel_amount_ = 234;
inline constexpr std::size_t buy_insert_price_ = 238;
inline constexpr std::size_t buy_matched_price_ = 246;
inline constexpr std::size_t buy_open_close_ = 254;
inline constexpr std::size_t sell_order_amount_ = 255;
inline constexpr std::size_t sell_matched_amount_ = 259;
inline constexpr std::size_t sell_cancel_amount_ = 263;
inline constexpr std::size_t sell_insert_price_ = 267;
inline constexpr std::size_t sell_matched_price_ = 275;
inline constexpr std::size_t sell_open_close_ = 283;
inline constexpr std::size_t session_id_ = 284;
inline constexpr std::size_t quote_id_ = 288;
inline constexpr std::size_t error_id_ = 296;
// Not the final byte: order_property_ follows at 299, so the flag has to be written as a u8.
inline constexpr std::size_t end_flag = 298;
inline constexpr std::size_t order_property_ = 299;
} // namespace for_quote_order_gis_rsp
namespace max_risk_info_rsp {
// Matches the 1540 row. The error code comes straight after the request id, leaving the flag alone
// at the end.
inline constexpr std::size_t size = 188;
inline constexpr std::size_t request_id_ = 0;
inline constexpr std::size_t error_id_ = 4;
inline constexpr std::size_t contract_id_ = 21;
inline constexpr std::size_t contract_type_ = 158;
inline constexpr std::size_t exchange_id_ = 159;
inline constexpr std::size_t per_max_margin_ = 163;
inline constexpr std::size_t per_max_fee_ = 171;
inline constexpr std::size_t per_max_premium_ = 179;
inline constexpr std::size_t end_flag = 187;
} // namespace max_risk_info_rsp
namespace auto_exec_aband_qry_rsp {
// Matches the 1549 row.
inline constexpr std::size_t size = 198;
inline constexpr std::size_t error_id_ = 0;
inline constexpr std::size_t request_id_ = 4;
// A second code beside error_id_; make_record leaves it at zero.
inline constexpr std::size_t error_no_ = 8;
inline constexpr std::size_t session_id_ = 12;
inline constexpr std::size_t contract_id_ = 16;
inline constexpr std::size_t local_order_id_ = 153;
inline constexpr std::size_t exec_aband_flag_ = 161;
inline constexpr std::size_t order_status_ = 162;
inline constexpr std::size_t comm_time_ = 163;
inline constexpr std::size_t canceled_time_ = 180;
inline constexpr std::size_t end_flag = 197;
} // namespace auto_exec_aband_qry_rsp
namespace opt_exec_aband_qry_rsp {
// Matches the 1551 row. Compared with auto_exec_aband_qry_rsp the first two fields are swapped:
// the request id is at 0 and the error code at 4.
inline constexpr std::size_t size = 294;
inline constexpr std::size_t request_id_ = 0;
inline constexpr std::size_t error_id_ = 4;
inline constexpr std::size_t q5_order_id_ = 8;
inline constexpr std::size_t local_order_id_ = 16;
inline constexpr std::size_t session_id_ = 24;
inline constexpr std::size_t order_sys_id_ = 28;
inline constexpr std::size_t client_id_ = 62;
inline constexpr std::size_t contract_id_ = 87;
inline constexpr std::size_t exchange_id_ = 224;
inline constexpr std::size_t open_close_ = 226;
inline constexpr std::size_t speculator_ = 227;
inline constexpr std::size_t exec_aband_flag_ = 228;
inline constexpr std::size_t close_flag_ = 229;
inline constexpr std::size_t order_amount_ = 230;
inline constexpr std::size_t cancel_amount_ = 234;
inline constexpr std::size_t order_status_ = 238;
inline constexpr std::size_t comm_time_ = 239;
inline constexpr std::size_t margin_ = 256;
inline constexpr std::size_t fee_ = 264;
inline constexpr std::size_t error_no_ = 272;
inline constexpr std::size_t canceled_time_ = 276;
inline constexpr std::size_t end_flag = 293;
} // namespace opt_exec_aband_qry_rsp
namespace variety_status_rsp_data {
// Matches the 1555 row, the one opcode whose list head has a 4-byte count.
inline constexpr std::size_t size = 24;
inline constexpr std::size_t request_id_ = 0;
inline constexpr std::size_t exchange_id_ = 4;
inline constexpr std::size_t variety_id_ = 8;
inline constexpr std::size_t variety_type_ = 17;
inline constexpr std::size_t variety_status_ = 18;
inline constexpr std::size_t error_id_ = 19;
inline constexpr std::size_t end_flag = 23;
} // namespace variety_status_rsp_data
namespace rule_inter_var_info_rsp {
// Matches the 1557 row.
inline constexpr std::size_t size = 222;
inline constexpr std::size_t request_id_ = 0;
inline constexpr std::size_t error_id_ = 4;
inline constexpr std::size_t exchange_id_ = 8;
inline constexpr std::size_t trading_day_ = 9;
inline constexpr std::size_t group_no_ = 22;
inline constexpr std::size_t group_name_ = 26;
inline constexpr std::size_t priority_ = 155;
inline constexpr std::size_t inter_rate_ = 163;
inline constexpr std::size_t variety_id_leg1_ = 171;
inline constexpr std::size_t ratio_leg1_ = 184;
inline constexpr std::size_t variety_id_leg2_ = 188;
inline constexpr std::size_t ratio_leg2_ = 201;
inline constexpr std::size_t end_flag = 221;
} // namespace rule_inter_var_info_rsp
namespace rule_intra_var_info_rsp {
// Matches the 1559 row. Its first four fields lie where rule_inter_var_info_rsp has them; from 22
// on the two differ.
inline constexpr std::size_t size = 209;
inline constexpr std::size_t request_id_ = 0;
inline constexpr std::size_t error_id_ = 4;
inline constexpr std::size_t exchange_id_ = 8;
inline constexpr std::size_t trading_day_ = 9;
inline constexpr std::size_t variety_id_ = 22;
inline constexpr std::size_t std_contract_id_ = 31;
inline constexpr std::size_t std_margin_ = 168;
inline constexpr std::size_t normal_rate_ = 176;
inline constexpr std::size_t delivery_rate_ = 184;
inline constexpr std::size_t end_flag = 208;
} // namespace rule_intra_var_info_rsp
namespace rule_var_margin_detail_qry_rsp {
// Matches the 1563 row.
inline constexpr std::size_t size = 464;
inline constexpr std::size_t error_id_ = 0;
inline constexpr std::size_t request_id_ = 4;
inline constexpr std::size_t account_id_ = 8;
inline constexpr std::size_t variety_id_ = 21;
inline constexpr std::size_t exchange_id_ = 30;
// From here to the constant at 439 the fields follow each other in steps of eight bytes. Inserting
// or removing one would shift all later offsets, and the flag stays at 463, with 16 unnamed bytes
// in front of it.
inline constexpr std::size_t client_margin_ = 31;
inline constexpr std::size_t exchange_margin_ = 39;
inline constexpr std::size_t client_freeze_margin_ = 47;
inline constexpr std::size_t intra_buy_total_posi_volume_ = 55;
inline constexpr std::size_t intra_sell_total_posi_volume_ = 63;
inline constexpr std::size_t intra_posi_volume_ = 71;
inline constexpr std::size_t intra_buy_inter_posi_volume_ = 79;
inline constexpr std::size_t intra_sell_inter_posi_volume_ = 87;
// Sell comes before buy for this pair, while delivery_buy_single_posi_volume_ precedes its sell
// counterpart. Copying the order of the neighbours would swap the two values.
inline constexpr std::size_t intra_sell_single_posi_volume_ = 95;
inline constexpr std::size_t intra_buy_single_posi_volume_ = 103;
inline constexpr std::size_t intra_margin_ = 111;
inline constexpr std::size_t intra_inter_margin_ = 119;
inline constexpr std::size_t intra_single_margin_ = 127;
inline constexpr std::size_t intra_extra_margin_ = 135;
inline constexpr std::size_t delivery_buy_total_posi_volume_ = 143;
inline constexpr std::size_t delivery_sell_total_posi_volume_ = 151;
inline constexpr std::size_t delivery_intra_posi_volume_ = 159;
inline constexpr std::size_t delivery_buy_single_posi_volume_ = 167;
inline constexpr std::size_t delivery_sell_single_posi_volume_ = 175;
inline constexpr std::size_t delivery_intra_margin_ = 183;
inline constexpr std::size_t delivery_single_margin_ = 191;
inline constexpr std::size_t delivery_extra_margin_ = 199;
inline constexpr std::size_t no_comb_buy_total_posi_volume_ = 207;
inline constexpr std::size_t no_comb_sell_total_posi_volume_ = 215;
inline constexpr std::size_t no_comb_single_margin_ = 223;
inline constexpr std::size_t no_comb_extra_margin_ = 231;
inline constexpr std::size_t intra_buy_insert_open_volume_ = 239;
inline constexpr std::size_t intra_sell_insert_open_volume_ = 247;
inline constexpr std::size_t intra_insert_open_freeze_margin_ = 255;
inline constexpr std::size_t intra_insert_open_extra_margin_ = 263;
inline constexpr std::size_t intra_insert_open_freeze_bs_margin_ = 271;
inline constexpr std::size_t intra_insert_open_client_freeze_margin_ = 279;
inline constexpr std::size_t intra_buy_insert_close_volume_ = 287;
inline constexpr std::size_t intra_sell_insert_close_volume_ = 295;
inline constexpr std::size_t intra_insert_close_freeze_margin_ = 303;
inline constexpr std::size_t intra_insert_close_client_freeze_margin_ = 311;
inline constexpr std::size_t delivery_buy_insert_open_volume_ = 319;
inline constexpr std::size_t delivery_sell_insert_open_volume_ = 327;
inline constexpr std::size_t delivery_insert_open_freeze_margin_ = 335;
inline constexpr std::size_t delivery_insert_open_extra_margin_ = 343;
inline constexpr std::size_t delivery_insert_open_freeze_bs_margin_ = 351;
inline constexpr std::size_t delivery_insert_open_client_freeze_margin_ = 359;
inline constexpr std::size_t delivery_buy_insert_close_volume_ = 367;
inline constexpr std::size_t delivery_sell_insert_close_volume_ = 375;
inline constexpr std::size_t delivery_insert_close_freeze_margin_ = 383;
inline constexpr std::size_t delivery_insert_close_client_freeze_margin_ = 391;
inline constexpr std::size_t no_comb_buy_insert_open_volume_ = 399;
inline constexpr std::size_t no_comb_sell_insert_open_volume_ = 407;
inline constexpr std::size_t no_comb_insert_open_freeze_single_margin_ = 415;
inline constexpr std::size_t no_comb_insert_open_extra_margin_ = 423;
inline constexpr std::size_t no_comb_insert_open_freeze_margin_ = 431;
inline constexpr std::size_t no_comb_insert_open_client_freeze_margin_ = 439;
inline constexpr std::size_t end_flag = 463;
} // namespace rule_var_margin_detail_qry_rsp
namespace rule_info_rsp {
// Matches the 1565 row.
inline constexpr std::size_t size = 496;
inline constexpr std::size_t request_id_ = 0;
inline constexpr std::size_t error_id_ = 4;
inline constexpr std::size_t exchange_id_ = 8;
inline constexpr std::size_t contract_style_ = 9;
inline constexpr std::size_t contract_id_ = 10;
inline constexpr std::size_t buy_extra_margin_ = 147;
inline constexpr std::size_t sell_extra_margin_ = 155;
inline constexpr std::size_t spec_buy_conversion_rate_ = 163;
inline constexpr std::size_t spec_sell_conversion_rate_ = 171;
inline constexpr std::size_t hedge_buy_conversion_rate_ = 179;
inline constexpr std::size_t hedge_sell_conversion_rate_ = 187;
inline constexpr std::size_t is_deep_otm_opt_ = 195;
inline constexpr std::size_t trading_day_ = 196;
inline constexpr std::size_t group_no_ = 209;
inline constexpr std::size_t group_name_ = 213;
inline constexpr std::size_t std_contract_id_ = 342;
inline constexpr std::size_t end_flag = 495;
} // namespace rule_info_rsp
namespace client_ratio_info_rsp {
// Matches the 1561 row.
inline constexpr std::size_t size = 57;
inline constexpr std::size_t request_id_ = 0;
inline constexpr std::size_t error_id_ = 4;
inline constexpr std::size_t account_id_ = 8;
inline constexpr std::size_t exchange_id_ = 21;
inline constexpr std::size_t variety_id_ = 22;
inline constexpr std::size_t ratio_ = 32;
inline constexpr std::size_t end_flag = 56;
} // namespace client_ratio_info_rsp
} // namespace answer_offsets

// One answer record: zeroed bytes and little-endian setters at its offsets.
class answer_record {
public:
    // Starts all zero, so a field that a test never sets reads as zero or as an empty text.
    explicit answer_record(std::size_t size) : b_(size, '\0') {}
    answer_record& u8(std::size_t off, std::uint8_t v) { return put(off, v, 1); }
    answer_record& u16(std::size_t off, std::uint16_t v) { return put(off, v, 2); }
    answer_record& u32(std::size_t off, std::uint32_t v) { return put(off, v, 4); }
    // Goes through the unsigned type of the same width so that a negative value keeps its two's
    // complement bytes: -1 becomes four bytes of 0xFF.
    answer_record& i32(std::size_t off, std::int32_t v) { return put(off, static_cast<std::uint32_t>(v), 4); }
    answer_record& u64(std::size_t off, std::uint64_t v) { return put(off, v, 8); }
    answer_record& i64(std::size_t off, std::int64_t v) { return put(off, static_cast<std::uint64_t>(v), 8); }
    answer_record& f64(std::size_t off, double v) {
        std::uint64_t bits;
        // Copies the bit pattern instead of converting the number, then stores it like any other
        // integer: 1.0 is 0x3FF0000000000000 and ends up as six zero bytes, 0xF0 and 0x3F.
        std::memcpy(&bits, &v, sizeof bits);
        return put(off, bits, 8);
    }
    // Copies exactly the characters given, with no terminator and no padding. Writing a shorter
    // text over a longer one therefore leaves the old tail in place.
    answer_record& text(std::size_t off, std::string_view s) {
        check(off, s.size());
        std::memcpy(&b_[off], s.data(), s.size());
        return *this;
    }
    const std::string& bytes() const { return b_; }
    std::size_t size() const { return b_.size(); }

private:
    answer_record& put(std::size_t off, std::uint64_t v, std::size_t width) {
        // Checked before the first byte is stored, so a write that throws leaves the record
        // unchanged.
        check(off, width);
        for (std::size_t i = 0; i < width; ++i) {
            // Lowest byte first, whatever the byte order of the host: 1555 is 0x0613 and as a u16
            // becomes 0x13, 0x06. Bits above the width are cut off.
            b_[off + i] = static_cast<char>(v >> (8 * i));
        }
        return *this;
    }
    void check(std::size_t off, std::size_t width) const {
        // A field may end exactly at the end of the record: in a 24-byte record a u8 at 23 passes
        // and a u16 at 23 throws.
        if (off + width > b_.size()) {
            throw std::out_of_range("field beyond the record");
        }
    }
    // Sized once in the constructor and only overwritten afterwards, so size() stays the size the
    // layout asked for.
    std::string b_;
};

// Where each record keeps its request id (width), error code (width) and last flag, and its size.
struct record_layout {
    // This is the answer's own opcode even when it travels compressed; 1541, the opcode of the
    // carrying package, has no row.
    std::uint32_t opcode; // of the list package (or the inner opcode of compressed answers)
    std::size_t size;
    std::size_t head; // 12, 8, or 0 for a single-record body
    // The width is 4 or 8, and make_record picks the setter by it.
    std::size_t request_id_off, request_id_width;
    // The width is 4, 2, or 0 for a record without an error code.
    std::size_t error_off, error_width;
    std::size_t last_off; // size when the record has no flag
};

// The returned reference points into a function-local static table, so it stays valid after the
// call. Columns follow record_layout: the 1508 row reads as size 336, head 12, request id at 4
// with 8 bytes, error at 0 with 4 bytes, flag at 335.
inline const record_layout& layout_of(std::uint32_t opcode) {
    static const record_layout k_layouts[] = {
        {1502, 206, 0, 4, 4, 0, 4, 206},    {1504, 325, 12, 4, 4, 0, 4, 324},   {1545, 325, 12, 4, 4, 0, 4, 324},
        {1506, 324, 12, 4, 4, 0, 4, 315},   {1508, 336, 12, 4, 8, 0, 4, 335},   {1510, 330, 12, 4, 8, 0, 4, 329},
        {1512, 463, 12, 0, 4, 458, 4, 462}, {1514, 271, 8, 0, 4, 266, 4, 270},  {1516, 14, 0, 0, 4, 9, 4, 13},
        {1518, 502, 0, 0, 4, 347, 4, 351},  {1524, 244, 8, 4, 8, 0, 4, 243},    {1528, 224, 12, 4, 8, 0, 4, 223},
        {1530, 215, 12, 0, 4, 210, 4, 214}, {1532, 184, 12, 0, 4, 181, 2, 183}, {1534, 171, 12, 0, 8, 168, 2, 170},
        {1536, 300, 12, 0, 8, 296, 2, 298}, {1540, 188, 12, 0, 4, 4, 4, 187},   {1543, 33, 0, 0, 4, 4, 4, 33},
        {1547, 17, 0, 0, 4, 17, 0, 17},     {1549, 198, 12, 4, 4, 0, 4, 197},   {1551, 294, 12, 0, 4, 4, 4, 293},
        {1555, 24, 12, 0, 4, 19, 4, 23},    {1557, 222, 12, 0, 4, 4, 4, 221},   {1559, 209, 12, 0, 4, 4, 4, 208},
        {1561, 57, 12, 0, 4, 4, 4, 56},     {1563, 464, 12, 4, 4, 0, 4, 463},   {1565, 496, 12, 0, 4, 4, 4, 495},
    };
    for (const auto& l : k_layouts) {
        if (l.opcode == opcode) {
            return l;
        }
    }
    // An unknown opcode throws instead of yielding an empty layout, so a mistyped opcode stops the
    // test at once.
    throw std::invalid_argument("not a query answer opcode");
}

// A record of opcode with its request id, error code and last flag in place.
inline answer_record make_record(std::uint32_t opcode, std::uint64_t request_id, std::int32_t error, bool last) {
    const record_layout& l = layout_of(opcode);
    answer_record r(l.size);
    // Throws for a record under eight bytes. The smallest size in the table is 14, so each listed
    // opcode passes, and the bytes were zero already.
    r.u64(0, 0); // keeps the size check honest for tiny records
    if (l.request_id_width == 8) {
        r.u64(l.request_id_off, request_id);
    } else {
        // Keeps the low 32 bits only: a request id of 0x100000005 is stored as 5. Tests that need
        // wide ids have to use an opcode whose row gives a width of 8.
        r.u32(l.request_id_off, static_cast<std::uint32_t>(request_id));
    }
    if (l.error_width == 2) {
        // Keeps the low 16 bits: 70000 would arrive as 4464, and -1 as 0xFFFF.
        r.u16(l.error_off, static_cast<std::uint16_t>(error));
    } else if (l.error_width == 4) {
        r.i32(l.error_off, error);
    }
    // An offset equal to the size marks a record without a flag; writing there would throw from
    // the bounds check.
    if (l.last_off < l.size) {
        r.u8(l.last_off, last ? 1 : 0);
    }
    return r;
}

// A whole package: header and body.
inline std::string package_of(std::uint32_t opcode, const std::string& body) {
    // Created with the final body size, so the copied string already has room for the body behind
    // the header and the copy below needs no resize.
    package_image p(opcode, body.size());
    std::string out(p.bytes().begin(), p.bytes().end());
    std::memcpy(&out[hdr_size], body.data(), body.size());
    return out;
}

// A list package of records; count defaults to the number of records.
inline std::string list_package(std::uint32_t opcode, const std::vector<answer_record>& recs, bool end_flag = true,
                                std::int64_t count = -1) {
    // The opcode has to be one with a list head of 8 or 12 bytes, because the flag and the count
    // are stored in that head. Opcodes with head 0 go through single_package.
    const record_layout& l = layout_of(opcode);
    std::string body(l.head, '\0');
    // The package's own end flag, independent of the last flags inside the records. A test can set
    // the two differently, for instance to spread one answer over several packages.
    body[0] = end_flag ? 1 : 0;
    // A count of zero or more is written as given even if it disagrees with the records that
    // follow, which lets a test announce more or fewer than it sends. Negative values mean "use
    // the real number", so they cannot be sent from here.
    const std::int64_t n = count < 0 ? static_cast<std::int64_t>(recs.size()) : count;
    const int count_width = opcode == 1555 ? 4 : 2;
    for (int i = 0; i < count_width; ++i) {
        // With a 2-byte count only the low 16 bits are kept, so 65536 would be written as 0. The
        // other head bytes, 1 to 3 and those after the count, stay zero.
        body[4 + i] = static_cast<char>(static_cast<std::uint64_t>(n) >> (8 * i));
    }
    for (const auto& r : recs) {
        // Records are appended as they are, without comparing their size to the layout of the
        // opcode.
        body += r.bytes();
    }
    return package_of(opcode, body);
}
// 1555 with a signed count written as given.
inline std::string variety_status_package(const std::vector<answer_record>& recs, std::int32_t count) {
    // Head and flag are fixed here: 12 bytes, the size layout_of gives for 1555, with the end flag
    // set.
    std::string body(12, '\0');
    body[0] = 1;
    for (int i = 0; i < 4; ++i) {
        // Unlike in list_package a negative count is not replaced: -1 goes out as four bytes of
        // 0xFF, whatever number of records follows.
        body[4 + i] = static_cast<char>(static_cast<std::uint32_t>(count) >> (8 * i));
    }
    for (const auto& r : recs) {
        body += r.bytes();
    }
    return package_of(1555, body);
}

// For opcodes whose row has head 0: the record itself is the body. The record does not know its
// opcode, so the caller must pass the one it was made with.
inline std::string single_package(std::uint32_t opcode, const answer_record& r) {
    return package_of(opcode, r.bytes());
}

// A compressed answer: the records' bytes as one LZ4 block, cut into segments of seg_bytes
// (817-byte segment records: request id u32 @0, error u32 @4, total length i32 @8, data length
// i32 @12, end flag @16, data @17), per_pkg segments a 1541 package (head: end flag @0, cnt
// u16 @4, inner opcode u32 @8). Segment s carries request id first_id + s.
inline std::vector<std::string> compressed_packages(std::uint32_t inner, const std::string& plain,
                                                    std::uint32_t first_id, std::size_t per_pkg = 3,
                                                    std::size_t seg_bytes = 800) {
    // Sized to LZ4's worst case, which can exceed the input when data does not compress, so that
    // the compression below always has enough room. The sizes are cast to int because the LZ4
    // interface takes int.
    std::string block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(plain.size()))), '\0');
    // Cuts the buffer down to the number of bytes really produced; otherwise the unused tail would
    // be sent as part of the block. The arguments are evaluated before the resize, so block.size()
    // is still the full capacity there.
    block.resize(static_cast<std::size_t>(
        LZ4_compress_default(plain.data(), &block[0], static_cast<int>(plain.size()), static_cast<int>(block.size()))));
    std::vector<std::string> out;
    // Rounds up, with at least one segment. A block of 1700 bytes at 800 per segment gives (1700 +
    // 799) / 800 = 3 segments of 800, 800 and 100 bytes. seg_bytes must lie between 1 and 800,
    // since a segment record has 817 - 17 = 800 bytes for data and a longer piece would spill into
    // the next record.
    const std::size_t segs = std::max<std::size_t>(1, (block.size() + seg_bytes - 1) / seg_bytes);
    // first is the number of the first segment in this package. per_pkg has to be at least 1, or
    // the loop would not advance.
    for (std::size_t first = 0; first < segs; first += per_pkg) {
        // The last package may hold fewer: 3 segments at 2 a package give packages of 2 and 1.
        const std::size_t cnt = std::min(per_pkg, segs - first);
        // Room for cnt whole segment records even when the last carries little data; the rest of
        // its 800 data bytes stays zero, and the data length tells where the data ends.
        answer_record b(12 + cnt * 817);
        // The package's end flag is set only on the package that holds the final segment. In the
        // example with 2 a package, first + cnt is 2 and then 3, so the second package gets it.
        b.u8(0, first + cnt == segs ? 1 : 0).u16(4, static_cast<std::uint16_t>(cnt)).u32(8, inner);
        for (std::size_t i = 0; i < cnt; ++i) {
            // Counts across all packages, not within one, so the request ids run on: with first_id
            // 100 and three segments they are 100, 101 and 102, however they are grouped.
            const std::size_t s = first + i;
            const std::size_t off = s * seg_bytes;
            // The data length is seg_bytes for all segments but the last, which gets the
            // remainder. Zero is the guard for an empty block, whose single segment carries no
            // data.
            const std::size_t n = off < block.size() ? std::min(seg_bytes, block.size() - off) : 0;
            // Start of the segment record within the body: the second one, i = 1, begins at 12 +
            // 817 = 829.
            const std::size_t at = 12 + i * 817;
            // The total length at +8 is the size before compression, the same in each segment,
            // while the one at +12 counts this segment's compressed bytes. The error code at +4 is
            // left at zero. The pieces belong to a single LZ4 block, so a reader has to join them
            // in order before it can decompress.
            b.u32(at, first_id + static_cast<std::uint32_t>(s))
                .i32(at + 8, static_cast<std::int32_t>(plain.size()))
                .i32(at + 12, static_cast<std::int32_t>(n))
                .u8(at + 16, s + 1 == segs ? 1 : 0)
                .text(at + 17, std::string_view(block).substr(off, n));
        }
        out.push_back(package_of(1541, b.bytes()));
    }
    return out;
}

// One error segment: request id, error code, end flag, no data.
inline std::string compressed_error_package(std::uint32_t inner, std::uint32_t request_id, std::uint32_t error) {
    answer_record b(12 + 817);
    // The segment record starts at 12, so its request id is at 12, its error at 12 + 4 = 16 and
    // its end flag at 12 + 16. Both end flags are set because this one segment is the whole
    // answer; both lengths stay zero.
    b.u8(0, 1).u16(4, 1).u32(8, inner).u32(12, request_id).u32(16, error).u8(12 + 16, 1);
    return package_of(1541, b.bytes());
}

// Joins the records in order with no head, count or separator, the form compressed_packages takes
// as plain. An empty list gives an empty string, which still results in one package there.
inline std::string concat(const std::vector<answer_record>& recs) {
    std::string s;
    for (const auto& r : recs) {
        s += r.bytes();
    }
    return s;
}

} // namespace trade_fixtures
