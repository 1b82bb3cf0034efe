/*
 * Fixes the byte layout of these bodies so that received bytes can be read in place through a
 * struct, with no decoding step. One-byte packing covers every struct and is restored at the end,
 * and the static_asserts pin sizes and offsets, so a field that is added, widened or moved stops
 * the build instead of silently shifting what follows it. The opcode is a static constant and
 * takes no room in the body. The five query answers carry a request_id_, while the notices do not.
 * The variety table is the one body of variable length: its records follow an 8-byte head.
 */
#pragma once
// Reference notices sent after login, and the single-record query answers.

#include <cstddef>
#include <cstdint>

#include "pkg_array.h"

namespace ns_quarlo {

#pragma pack(push, 1)

// The account's client ids: entry (exchange e, kind k) of exchanges 1 to 5 at [e - 1][k], of
// exchange 6 in the gfex_ arrays; each id text is the first 24 bytes of its 25.
struct pkg_client_info_nty {
    static constexpr std::uint32_t pkg_opcode = 1031;
    char client_id_[5][4][25];
    // The number in a reserved field's name is its byte offset: 5 * 4 * 25 = 500 here, and 726 + 2
    // = 728 for the one after the port. Keep the two in step when a reserved range is split to
    // name a new field.
    std::uint8_t rsv500_;
    std::uint64_t client_key_[5][4];
    char svr_ip_[65];
    std::uint16_t svr_port_;
    std::uint8_t rsv728_[79];
    // Exchange 6 needs its own branch in code that looks up an id: [6 - 1] is one past the last
    // row of client_id_ and would land on rsv500_ and the keys behind it.
    char gfex_client_id_[4][25];
    std::uint64_t gfex_client_key_[4];
};
static_assert(sizeof(pkg_client_info_nty) == 939);
static_assert(offsetof(pkg_client_info_nty, client_id_) == 0);
// Checks the strides as well as the start: exchange 3, kind 1 is at [2][1], so 2 * 100 + 25 = 225.
static_assert(offsetof(pkg_client_info_nty, client_id_[2][1]) == 225);
static_assert(offsetof(pkg_client_info_nty, client_key_) == 501);
// A row of keys is 4 * 8 = 32 bytes, so [2][1] lies 2 * 32 + 8 = 72 bytes into the array, at 573.
// The odd start of 501 leaves every key unaligned, so copy a key out by value rather than keep a
// pointer to it.
static_assert(offsetof(pkg_client_info_nty, client_key_[2][1]) == 501 + 64 + 8);
static_assert(offsetof(pkg_client_info_nty, svr_ip_) == 661);
static_assert(offsetof(pkg_client_info_nty, svr_port_) == 726);
static_assert(offsetof(pkg_client_info_nty, gfex_client_id_) == 807);
static_assert(offsetof(pkg_client_info_nty, gfex_client_key_) == 907);
// One entry of the variety table.
struct variety_info {
    // An id may fill all 8 bytes and then has no NUL, so read it with a width-bounded function
    // such as get_text; a plain C string read would run on into the next bytes.
    char variety_id_[8];
    std::uint8_t rsv8_;
    std::uint8_t exchange_id_;
};
static_assert(sizeof(variety_info) == 10);
static_assert(offsetof(variety_info, variety_id_) == 0);
static_assert(offsetof(variety_info, exchange_id_) == 9);

// Only the head is declared here; the variety_info records come straight after it, so a body with
// two of them is 8 + 2 * 10 = 28 bytes. Reach them through records_of, which cuts the announced
// count to what the received length really holds.
struct pkg_variety_info_nty : array_head8<variety_info> {
    static constexpr std::uint32_t pkg_opcode = 1032;
};
// The derived struct must add no data member: the first record is found right behind the head, so
// even one extra byte would shift every record.
static_assert(sizeof(pkg_variety_info_nty) == 8);

// Unlike variety_info, this puts the exchange before the id and gives the id 9 bytes instead of 8,
// so the two cannot be copied onto each other as raw bytes.
struct pkg_variety_status_rtn {
    static constexpr std::uint32_t pkg_opcode = 1042;
    std::uint8_t exchange_id_;
    char variety_id_[9];
    std::uint8_t rsv10_[137];
    std::uint8_t variety_type_;
    std::uint8_t variety_status_;
    std::uint8_t rsv149_[9];
};
static_assert(sizeof(pkg_variety_status_rtn) == 158);
static_assert(offsetof(pkg_variety_status_rtn, exchange_id_) == 0);
static_assert(offsetof(pkg_variety_status_rtn, variety_id_) == 1);
static_assert(offsetof(pkg_variety_status_rtn, variety_type_) == 147);
static_assert(offsetof(pkg_variety_status_rtn, variety_status_) == 148);

// The 13-byte account id puts the first amount at 8 + 13 = 21, so the doubles are unaligned and
// should be read by value. The error id comes before the request id here, the reverse of the other
// query answers that have both.
struct pkg_customer_fund_rsp {
    static constexpr std::uint32_t pkg_opcode = 1502;
    std::int32_t error_id_;
    std::uint32_t request_id_;
    char account_id_[13];
    double pre_equity_;
    double today_equity_;
    double close_profit_loss_;
    double position_profit_loss_;
    double frozen_parts_[5]; // five frozen amounts; the frozen margin is built from them
    double margin_;
    double fee_;
    double available_;
    double withdraw_;
    double risk_degree_;
    double today_premium_income_;
    double today_premium_pay_;
    double yesterday_premium_;
    double opt_market_value_;
    double profit_loss_;
    double total_fund_out_;
    double total_fund_in_;
    // This single byte moves the last two amounts to 190 and 198, so the amounts cannot be walked
    // as one run of doubles from pre_equity_ to the end.
    std::uint8_t currency_;
    double mortgage_;
    double yesterday_margin_;
};
static_assert(sizeof(pkg_customer_fund_rsp) == 206);
static_assert(offsetof(pkg_customer_fund_rsp, error_id_) == 0);
static_assert(offsetof(pkg_customer_fund_rsp, request_id_) == 4);
static_assert(offsetof(pkg_customer_fund_rsp, account_id_) == 8);
static_assert(offsetof(pkg_customer_fund_rsp, pre_equity_) == 21);
static_assert(offsetof(pkg_customer_fund_rsp, today_equity_) == 29);
static_assert(offsetof(pkg_customer_fund_rsp, close_profit_loss_) == 37);
static_assert(offsetof(pkg_customer_fund_rsp, position_profit_loss_) == 45);
static_assert(offsetof(pkg_customer_fund_rsp, frozen_parts_) == 53);
static_assert(offsetof(pkg_customer_fund_rsp, margin_) == 93);
static_assert(offsetof(pkg_customer_fund_rsp, fee_) == 101);
static_assert(offsetof(pkg_customer_fund_rsp, available_) == 109);
static_assert(offsetof(pkg_customer_fund_rsp, withdraw_) == 117);
static_assert(offsetof(pkg_customer_fund_rsp, risk_degree_) == 125);
static_assert(offsetof(pkg_customer_fund_rsp, today_premium_income_) == 133);
static_assert(offsetof(pkg_customer_fund_rsp, today_premium_pay_) == 141);
static_assert(offsetof(pkg_customer_fund_rsp, yesterday_premium_) == 149);
static_assert(offsetof(pkg_customer_fund_rsp, opt_market_value_) == 157);
static_assert(offsetof(pkg_customer_fund_rsp, profit_loss_) == 165);
static_assert(offsetof(pkg_customer_fund_rsp, total_fund_out_) == 173);
static_assert(offsetof(pkg_customer_fund_rsp, total_fund_in_) == 181);
static_assert(offsetof(pkg_customer_fund_rsp, currency_) == 189);
static_assert(offsetof(pkg_customer_fund_rsp, mortgage_) == 190);
static_assert(offsetof(pkg_customer_fund_rsp, yesterday_margin_) == 198);

// The exchange id takes four bytes here but one byte in the variety structs, so convert the value
// instead of copying its bytes. The one-byte status then leaves error_id_ at the odd offset 9.
struct pkg_exchange_info_rsp {
    static constexpr std::uint32_t pkg_opcode = 1516;
    std::uint32_t request_id_;
    std::uint32_t exchange_id_;
    std::uint8_t exchange_status_;
    std::int32_t error_id_;
    std::uint8_t end_flag;
};
static_assert(sizeof(pkg_exchange_info_rsp) == 14);
static_assert(offsetof(pkg_exchange_info_rsp, request_id_) == 0);
static_assert(offsetof(pkg_exchange_info_rsp, exchange_id_) == 4);
static_assert(offsetof(pkg_exchange_info_rsp, exchange_status_) == 8);
static_assert(offsetof(pkg_exchange_info_rsp, error_id_) == 9);
static_assert(offsetof(pkg_exchange_info_rsp, end_flag) == 13);

// Describes one contract in a fixed 502-byte body with no record count. The ten ratios from 141 to
// 220 are contiguous doubles, so swapping two of them keeps the size right and only the offset
// checks notice it.
struct pkg_specify_contract_rsp {
    static constexpr std::uint32_t pkg_opcode = 1518;
    std::uint32_t request_id_;
    char contract_id_[136];
    std::uint8_t rsv140_;
    double long_margin_ratio_;
    double short_margin_ratio_;
    double long_margin_ratio_by_volume_;
    double short_margin_ratio_by_volume_;
    double open_fee_vol_ratio_;
    double close_fee_vol_ratio_;
    double close_today_fee_vol_ratio_;
    double open_fee_amt_ratio_;
    double close_fee_amt_ratio_;
    double close_today_fee_amt_ratio_;
    std::int64_t order_top_limit_;
    std::uint64_t contract_multiplier_;
    double minimum_price_change_;
    std::uint8_t contract_type_;
    char contract_maturity_[12];
    std::uint8_t rsv258_[13];
    double upper_limit_price_;
    double lower_limit_price_;
    std::int64_t pre_open_interest_;
    double opt_exec_fee_vol_ratio_;
    double opt_exec_fee_amt_ratio_;
    // These four bytes put the next price at 311 + 4 = 315; without them the four prices, the
    // error id and end_flag would all be read four bytes early.
    std::uint8_t rsv311_[4];
    double reference_price_;
    double pre_settlement_price_;
    double pre_close_price_;
    double settlement_price_;
    std::int32_t error_id_;
    std::uint8_t end_flag;
    // The reserved tail is part of the body: 352 + 150 = 502, the length that the catalogue test
    // expects for this answer.
    std::uint8_t rsv352_[150];
};
static_assert(sizeof(pkg_specify_contract_rsp) == 502);
static_assert(offsetof(pkg_specify_contract_rsp, request_id_) == 0);
static_assert(offsetof(pkg_specify_contract_rsp, contract_id_) == 4);
static_assert(offsetof(pkg_specify_contract_rsp, long_margin_ratio_) == 141);
static_assert(offsetof(pkg_specify_contract_rsp, short_margin_ratio_) == 149);
static_assert(offsetof(pkg_specify_contract_rsp, long_margin_ratio_by_volume_) == 157);
static_assert(offsetof(pkg_specify_contract_rsp, short_margin_ratio_by_volume_) == 165);
static_assert(offsetof(pkg_specify_contract_rsp, open_fee_vol_ratio_) == 173);
static_assert(offsetof(pkg_specify_contract_rsp, close_fee_vol_ratio_) == 181);
static_assert(offsetof(pkg_specify_contract_rsp, close_today_fee_vol_ratio_) == 189);
static_assert(offsetof(pkg_specify_contract_rsp, open_fee_amt_ratio_) == 197);
static_assert(offsetof(pkg_specify_contract_rsp, close_fee_amt_ratio_) == 205);
static_assert(offsetof(pkg_specify_contract_rsp, close_today_fee_amt_ratio_) == 213);
static_assert(offsetof(pkg_specify_contract_rsp, order_top_limit_) == 221);
static_assert(offsetof(pkg_specify_contract_rsp, contract_multiplier_) == 229);
static_assert(offsetof(pkg_specify_contract_rsp, minimum_price_change_) == 237);
static_assert(offsetof(pkg_specify_contract_rsp, contract_type_) == 245);
static_assert(offsetof(pkg_specify_contract_rsp, contract_maturity_) == 246);
static_assert(offsetof(pkg_specify_contract_rsp, upper_limit_price_) == 271);
static_assert(offsetof(pkg_specify_contract_rsp, lower_limit_price_) == 279);
static_assert(offsetof(pkg_specify_contract_rsp, pre_open_interest_) == 287);
static_assert(offsetof(pkg_specify_contract_rsp, opt_exec_fee_vol_ratio_) == 295);
static_assert(offsetof(pkg_specify_contract_rsp, opt_exec_fee_amt_ratio_) == 303);
static_assert(offsetof(pkg_specify_contract_rsp, reference_price_) == 315);
static_assert(offsetof(pkg_specify_contract_rsp, pre_settlement_price_) == 323);
static_assert(offsetof(pkg_specify_contract_rsp, pre_close_price_) == 331);
static_assert(offsetof(pkg_specify_contract_rsp, settlement_price_) == 339);
static_assert(offsetof(pkg_specify_contract_rsp, error_id_) == 347);
static_assert(offsetof(pkg_specify_contract_rsp, end_flag) == 351);

// The text time has 13 bytes and starts at 16, so the reserved tail starts at 29 and the body ends
// at 33.
struct pkg_server_time_rsp {
    static constexpr std::uint32_t pkg_opcode = 1543;
    std::uint32_t request_id_;
    std::int32_t error_id_;
    std::int64_t server_date_time_;
    char server_local_time_[13];
    std::uint8_t rsv29_[4];
};
static_assert(sizeof(pkg_server_time_rsp) == 33);
static_assert(offsetof(pkg_server_time_rsp, request_id_) == 0);
static_assert(offsetof(pkg_server_time_rsp, error_id_) == 4);
static_assert(offsetof(pkg_server_time_rsp, server_date_time_) == 8);
static_assert(offsetof(pkg_server_time_rsp, server_local_time_) == 16);

// This answer has no error id field, so code that handles query answers generically cannot assume
// that one is present.
struct pkg_trade_day_rsp {
    static constexpr std::uint32_t pkg_opcode = 1547;
    std::uint32_t request_id_;
    char trade_date_[13];
};
static_assert(sizeof(pkg_trade_day_rsp) == 17);
static_assert(offsetof(pkg_trade_day_rsp, request_id_) == 0);
static_assert(offsetof(pkg_trade_day_rsp, trade_date_) == 4);

#pragma pack(pop)

} // namespace ns_quarlo
