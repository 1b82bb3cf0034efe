/*
 * Lays out, byte for byte, the bodies that query requests carry behind the package header.
 * One-byte packing is in force around all the structs, so members follow one another without
 * padding. The opcode of a query is a static constant: it takes no room in the body, and the
 * catalogue reads it together with sizeof. Queries with the same layout inherit a shared body and
 * add just their opcode. Every body starts with request_id_, and the static_asserts pin sizes and
 * offsets, so an edit that moves a pinned field stops the build.
 */
#pragma once
// Query requests, all sent on the query endpoint.

#include <cstddef>
#include <cstdint>

namespace ns_quarlo {

#pragma pack(push, 1)

// None of the query structs has member initialisers, so a local object declared without braces
// starts with indeterminate bytes, the reserved ones included. Value-initialising it with {}
// zeroes them.
struct pkg_customer_fund_qry {
    static constexpr std::uint32_t pkg_opcode = 1501;
    std::uint32_t request_id_;
    char account_id_[13];
    // The number in a reserved member's name is its byte offset, here 4 + 13 = 17. This holds for
    // the other rsv members of the queries too, so the names go stale when an earlier field
    // changes size.
    std::uint8_t rsv17_[4];
};
// This size is also the catalogue's body size and thereby part of the request slot size, so
// changing it changes the length of the request.
static_assert(sizeof(pkg_customer_fund_qry) == 21);
static_assert(offsetof(pkg_customer_fund_qry, request_id_) == 0);
static_assert(offsetof(pkg_customer_fund_qry, account_id_) == 4);

// Shared by the two order queries. Unlike the match query, the second result of the
// order-type conversion comes first; the front reads them so.
struct order_info_qry_body {
    std::uint32_t request_id_;
    char account_id_[13];
    std::uint8_t contract_type_;
    std::uint8_t order_status_;
    // This and price_type_ are one byte each, so swapping them would leave the size at 178. The
    // offset checks for 19 and 20 are what would catch it.
    std::uint8_t order_type_;
    std::uint8_t price_type_;
    // Starts at byte 21, which is not a multiple of 8. Use it through the struct member: an
    // ordinary int64_t pointer or reference to it would assume an alignment it does not have.
    std::int64_t local_order_id_;
    std::int64_t q5_order_id_;
    // The two ids end at 21 + 8 + 8 = 37, and these four bytes put contract_id_ at 41.
    std::uint8_t rsv37_[4];
    char contract_id_[136];
    std::uint8_t rsv177_;
};
static_assert(sizeof(order_info_qry_body) == 178);
static_assert(offsetof(order_info_qry_body, request_id_) == 0);
static_assert(offsetof(order_info_qry_body, account_id_) == 4);
static_assert(offsetof(order_info_qry_body, contract_type_) == 17);
static_assert(offsetof(order_info_qry_body, order_status_) == 18);
static_assert(offsetof(order_info_qry_body, order_type_) == 19);
static_assert(offsetof(order_info_qry_body, price_type_) == 20);
static_assert(offsetof(order_info_qry_body, local_order_id_) == 21);
static_assert(offsetof(order_info_qry_body, q5_order_id_) == 29);
static_assert(offsetof(order_info_qry_body, contract_id_) == 41);

// Adds no data of its own, so the offsets checked on the shared body hold here as well.
struct pkg_order_info_qry : order_info_qry_body {
    static constexpr std::uint32_t pkg_opcode = 1503;
};
// Fails if a data member is added here instead of to the shared body.
static_assert(sizeof(pkg_order_info_qry) == 178);

// Byte for byte the same body as pkg_order_info_qry. The opcode alone tells the two apart, and
// this one draws 1545 where the other draws 1504.
struct pkg_order_info_qry_for_torvik : order_info_qry_body {
    static constexpr std::uint32_t pkg_opcode = 1544;
};
static_assert(sizeof(pkg_order_info_qry_for_torvik) == 178);

// Cannot share order_info_qry_body: the contract text comes before the type bytes, there is one
// order id instead of two, and price_type_ stands ahead of order_type_.
struct pkg_match_info_qry {
    static constexpr std::uint32_t pkg_opcode = 1505;
    std::uint32_t request_id_;
    char account_id_[13];
    char contract_id_[136];
    std::uint8_t rsv153_;
    std::uint8_t contract_type_;
    std::uint8_t price_type_;
    std::uint8_t order_type_;
    std::int64_t q5_order_id_;
    // Two bytes wide and last in the body: 165 + 2 = 167.
    std::uint16_t query_flag_;
};
static_assert(sizeof(pkg_match_info_qry) == 167);
static_assert(offsetof(pkg_match_info_qry, request_id_) == 0);
static_assert(offsetof(pkg_match_info_qry, account_id_) == 4);
static_assert(offsetof(pkg_match_info_qry, contract_id_) == 17);
static_assert(offsetof(pkg_match_info_qry, contract_type_) == 154);
static_assert(offsetof(pkg_match_info_qry, price_type_) == 155);
static_assert(offsetof(pkg_match_info_qry, order_type_) == 156);
static_assert(offsetof(pkg_match_info_qry, q5_order_id_) == 157);
static_assert(offsetof(pkg_match_info_qry, query_flag_) == 165);

// Shared by the position, position detail and arbitrage position detail queries.
struct position_qry_body {
    std::uint32_t request_id_;
    char account_id_[13];
    char contract_id_[136];
    // The text ends at 17 + 136 = 153, and this byte puts contract_type_ at 154. Contract and
    // variety texts in the other queries are likewise followed by one reserved byte.
    std::uint8_t rsv153_;
    std::uint8_t contract_type_;
};
// Three opcodes take their body from this struct, so a change to it alters all three requests at
// once.
static_assert(sizeof(position_qry_body) == 155);
static_assert(offsetof(position_qry_body, request_id_) == 0);
static_assert(offsetof(position_qry_body, account_id_) == 4);
static_assert(offsetof(position_qry_body, contract_id_) == 17);
static_assert(offsetof(position_qry_body, contract_type_) == 154);

struct pkg_customer_position_qry : position_qry_body {
    static constexpr std::uint32_t pkg_opcode = 1507;
};
static_assert(sizeof(pkg_customer_position_qry) == 155);

struct pkg_customer_position_detail_qry : position_qry_body {
    static constexpr std::uint32_t pkg_opcode = 1509;
};
static_assert(sizeof(pkg_customer_position_detail_qry) == 155);

// Its answer, 1524, has the 8-byte array head, so the records begin four bytes earlier than behind
// the usual 12-byte head.
struct pkg_arbi_position_detail_qry : position_qry_body {
    static constexpr std::uint32_t pkg_opcode = 1523;
};
static_assert(sizeof(pkg_arbi_position_detail_qry) == 155);

// The catalogue lists both 1512 and 1541 for this query, so the receiver has to be ready for plain
// records and for compressed segments.
struct pkg_exchange_contract_qry {
    static constexpr std::uint32_t pkg_opcode = 1511;
    std::uint32_t request_id_;
    char account_id_[13];
    std::uint8_t exchange_id_;
    std::uint8_t contract_type_;
};
static_assert(sizeof(pkg_exchange_contract_qry) == 19);
static_assert(offsetof(pkg_exchange_contract_qry, request_id_) == 0);
static_assert(offsetof(pkg_exchange_contract_qry, account_id_) == 4);
static_assert(offsetof(pkg_exchange_contract_qry, exchange_id_) == 17);
static_assert(offsetof(pkg_exchange_contract_qry, contract_type_) == 18);

// The exchange contract query without its closing contract_type_, hence 18 bytes instead of 19.
struct pkg_arbitrage_contract_qry {
    static constexpr std::uint32_t pkg_opcode = 1513;
    std::uint32_t request_id_;
    char account_id_[13];
    std::uint8_t exchange_id_;
};
static_assert(sizeof(pkg_arbitrage_contract_qry) == 18);
static_assert(offsetof(pkg_arbitrage_contract_qry, request_id_) == 0);
static_assert(offsetof(pkg_arbitrage_contract_qry, account_id_) == 4);
static_assert(offsetof(pkg_arbitrage_contract_qry, exchange_id_) == 17);

// Names no account, so exchange_id_ follows the request id directly at byte 4.
struct pkg_exchange_info_qry {
    static constexpr std::uint32_t pkg_opcode = 1515;
    std::uint32_t request_id_;
    std::uint8_t exchange_id_;
    // Fills the body from byte 5 up to its full 10 bytes.
    std::uint8_t rsv5_[5];
};
static_assert(sizeof(pkg_exchange_info_qry) == 10);
static_assert(offsetof(pkg_exchange_info_qry, request_id_) == 0);
static_assert(offsetof(pkg_exchange_info_qry, exchange_id_) == 4);

// Shared by the instrument query and the max-risk query.
struct contract_qry_body {
    std::uint32_t request_id_;
    char account_id_[13];
    char contract_id_[136];
    std::uint8_t rsv153_;
    // Takes byte 154, where position_qry_body has contract_type_, and pushes contract_type_ to
    // 155. Both are one byte, so filling code written for one body must not be reused for the
    // other by offset.
    std::uint8_t exchange_id_;
    std::uint8_t contract_type_;
};
static_assert(sizeof(contract_qry_body) == 156);
static_assert(offsetof(contract_qry_body, request_id_) == 0);
static_assert(offsetof(contract_qry_body, account_id_) == 4);
static_assert(offsetof(contract_qry_body, contract_id_) == 17);
static_assert(offsetof(contract_qry_body, exchange_id_) == 154);
static_assert(offsetof(contract_qry_body, contract_type_) == 155);

struct pkg_specify_contract_qry : contract_qry_body {
    static constexpr std::uint32_t pkg_opcode = 1517;
};
static_assert(sizeof(pkg_specify_contract_qry) == 156);

// Shares its layout with the instrument query but not its kind of answer: this one draws the
// record array 1540 or segments under 1541, the other the fixed body 1518.
struct pkg_max_risk_info_qry : contract_qry_body {
    static constexpr std::uint32_t pkg_opcode = 1539;
};
static_assert(sizeof(pkg_max_risk_info_qry) == 156);

// As long as contract_qry_body, 156 bytes, yet laid out differently. exchange_id_ comes before the
// account, which moves account_id_ from 4 to 5 and the contract text from 17 to 18.
struct pkg_comb_position_qry {
    static constexpr std::uint32_t pkg_opcode = 1527;
    std::uint32_t request_id_;
    std::uint8_t exchange_id_;
    char account_id_[13];
    char com_contract_id_[136];
    std::uint8_t rsv154_;
    std::uint8_t com_speculator_;
};
static_assert(sizeof(pkg_comb_position_qry) == 156);
static_assert(offsetof(pkg_comb_position_qry, request_id_) == 0);
static_assert(offsetof(pkg_comb_position_qry, exchange_id_) == 4);
static_assert(offsetof(pkg_comb_position_qry, account_id_) == 5);
static_assert(offsetof(pkg_comb_position_qry, com_contract_id_) == 18);
static_assert(offsetof(pkg_comb_position_qry, com_speculator_) == 155);

// Here exchange_id_ stands behind the account, at 17, not before it as in pkg_comb_position_qry.
// The contract text starts at 18 in both. The size equals that of position_qry_body, so a size
// check would not catch a mix-up.
struct pkg_comb_contract_qry {
    static constexpr std::uint32_t pkg_opcode = 1529;
    std::uint32_t request_id_;
    char account_id_[13];
    std::uint8_t exchange_id_;
    char contract_id_[136];
    std::uint8_t rsv154_;
};
static_assert(sizeof(pkg_comb_contract_qry) == 155);
static_assert(offsetof(pkg_comb_contract_qry, request_id_) == 0);
static_assert(offsetof(pkg_comb_contract_qry, account_id_) == 4);
static_assert(offsetof(pkg_comb_contract_qry, exchange_id_) == 17);
static_assert(offsetof(pkg_comb_contract_qry, contract_id_) == 18);

// Shared by the request-for-quote and quote-notice queries.
struct for_quote_qry_body {
    // Eight bytes wide, where most query bodies use four, so the account starts at 8. Code that
    // reads the request id from the front of a body has to know the opcode to pick the width.
    std::int64_t request_id_;
    char account_id_[13];
    char contract_id_[136];
    std::uint8_t rsv157_;
    std::uint8_t exchange_id_;
};
static_assert(sizeof(for_quote_qry_body) == 159);
static_assert(offsetof(for_quote_qry_body, request_id_) == 0);
static_assert(offsetof(for_quote_qry_body, account_id_) == 8);
static_assert(offsetof(for_quote_qry_body, contract_id_) == 21);
static_assert(offsetof(for_quote_qry_body, exchange_id_) == 158);

struct pkg_for_quote_rtn_qry : for_quote_qry_body {
    static constexpr std::uint32_t pkg_opcode = 1531;
};
static_assert(sizeof(pkg_for_quote_rtn_qry) == 159);

struct pkg_for_quote_nty_qry : for_quote_qry_body {
    static constexpr std::uint32_t pkg_opcode = 1533;
};
static_assert(sizeof(pkg_for_quote_nty_qry) == 159);

// Has the same 178 bytes as the order queries but another layout: an eight-byte request id, the
// exchange ahead of the account, and the order ids behind the contract text.
struct pkg_for_quote_order_qry {
    static constexpr std::uint32_t pkg_opcode = 1535;
    std::int64_t request_id_;
    std::uint8_t exchange_id_;
    char account_id_[13];
    char contract_id_[136];
    std::uint8_t rsv158_;
    // Follows the reserved byte at 158, so both ids sit at odd offsets, 159 and 167.
    std::int64_t local_order_id_;
    std::int64_t q5_order_id_;
    std::uint8_t order_status_;
    // Starts at 176 right behind the one-byte status, and its two bytes complete the 178.
    std::uint16_t query_flag_;
};
static_assert(sizeof(pkg_for_quote_order_qry) == 178);
static_assert(offsetof(pkg_for_quote_order_qry, request_id_) == 0);
static_assert(offsetof(pkg_for_quote_order_qry, exchange_id_) == 8);
static_assert(offsetof(pkg_for_quote_order_qry, account_id_) == 9);
static_assert(offsetof(pkg_for_quote_order_qry, contract_id_) == 22);
static_assert(offsetof(pkg_for_quote_order_qry, local_order_id_) == 159);
static_assert(offsetof(pkg_for_quote_order_qry, q5_order_id_) == 167);
static_assert(offsetof(pkg_for_quote_order_qry, order_status_) == 175);
static_assert(offsetof(pkg_for_quote_order_qry, query_flag_) == 176);

struct pkg_server_time_qry {
    static constexpr std::uint32_t pkg_opcode = 1542;
    std::uint32_t request_id_;
    char account_id_[13];
};
static_assert(sizeof(pkg_server_time_qry) == 17);
static_assert(offsetof(pkg_server_time_qry, request_id_) == 0);
static_assert(offsetof(pkg_server_time_qry, account_id_) == 4);

// The smallest of the query bodies: four bytes, with neither an account nor a filter.
struct pkg_trade_day_qry {
    static constexpr std::uint32_t pkg_opcode = 1546;
    std::uint32_t request_id_;
};
static_assert(sizeof(pkg_trade_day_qry) == 4);
static_assert(offsetof(pkg_trade_day_qry, request_id_) == 0);

struct pkg_auto_exec_aband_qry {
    static constexpr std::uint32_t pkg_opcode = 1548;
    std::uint32_t request_id_;
    char account_id_[13];
    char contract_id_[136];
    std::uint8_t rsv153_;
    // Starts at 154 behind the reserved byte and ends the body at 154 + 8 = 162.
    std::int64_t local_order_id_;
};
static_assert(sizeof(pkg_auto_exec_aband_qry) == 162);
static_assert(offsetof(pkg_auto_exec_aband_qry, request_id_) == 0);
static_assert(offsetof(pkg_auto_exec_aband_qry, account_id_) == 4);
static_assert(offsetof(pkg_auto_exec_aband_qry, contract_id_) == 17);
static_assert(offsetof(pkg_auto_exec_aband_qry, local_order_id_) == 154);

// The local order id comes straight after the request id, which moves the account to 4 + 8 = 12
// and the contract text to 25. The other order id stands at the very end, at 165.
struct pkg_opt_exec_aband_qry {
    static constexpr std::uint32_t pkg_opcode = 1550;
    std::uint32_t request_id_;
    std::int64_t local_order_id_;
    char account_id_[13];
    char contract_id_[136];
    std::uint8_t rsv161_;
    std::uint8_t exchange_id_;
    std::uint8_t exec_aband_flag_;
    std::uint8_t open_close_;
    std::int64_t q5_order_id_;
};
static_assert(sizeof(pkg_opt_exec_aband_qry) == 173);
static_assert(offsetof(pkg_opt_exec_aband_qry, request_id_) == 0);
static_assert(offsetof(pkg_opt_exec_aband_qry, local_order_id_) == 4);
static_assert(offsetof(pkg_opt_exec_aband_qry, account_id_) == 12);
static_assert(offsetof(pkg_opt_exec_aband_qry, contract_id_) == 25);
static_assert(offsetof(pkg_opt_exec_aband_qry, exchange_id_) == 162);
static_assert(offsetof(pkg_opt_exec_aband_qry, exec_aband_flag_) == 163);
static_assert(offsetof(pkg_opt_exec_aband_qry, open_close_) == 164);
static_assert(offsetof(pkg_opt_exec_aband_qry, q5_order_id_) == 165);

struct pkg_variety_status_qry {
    static constexpr std::uint32_t pkg_opcode = 1554;
    std::uint32_t request_id_;
    char account_id_[13];
    std::uint8_t exchange_id_;
    // Eight bytes of text from 18, then one reserved byte at 26, which makes 27 in all.
    char variety_id_[8];
    std::uint8_t rsv26_;
};
static_assert(sizeof(pkg_variety_status_qry) == 27);
static_assert(offsetof(pkg_variety_status_qry, request_id_) == 0);
static_assert(offsetof(pkg_variety_status_qry, account_id_) == 4);
static_assert(offsetof(pkg_variety_status_qry, exchange_id_) == 17);
static_assert(offsetof(pkg_variety_status_qry, variety_id_) == 18);

// Carries no account. A leg takes nine bytes, eight of text and one reserved, so the legs start at
// 5 and 14 and group_no_ at 23.
struct pkg_rule_inter_var_info_qry {
    static constexpr std::uint32_t pkg_opcode = 1556;
    std::uint32_t request_id_;
    std::uint8_t exchange_id_;
    char variety_id_leg1_[8];
    std::uint8_t rsv13_;
    char variety_id_leg2_[8];
    std::uint8_t rsv22_;
    std::uint32_t group_no_;
};
// pkg_variety_status_qry is also 27 bytes long, so the length cannot tell these two requests
// apart; the opcode has to.
static_assert(sizeof(pkg_rule_inter_var_info_qry) == 27);
static_assert(offsetof(pkg_rule_inter_var_info_qry, request_id_) == 0);
static_assert(offsetof(pkg_rule_inter_var_info_qry, exchange_id_) == 4);
static_assert(offsetof(pkg_rule_inter_var_info_qry, variety_id_leg1_) == 5);
static_assert(offsetof(pkg_rule_inter_var_info_qry, variety_id_leg2_) == 14);
static_assert(offsetof(pkg_rule_inter_var_info_qry, group_no_) == 23);

// Starts like the inter query but stops after one variety: 5 + 8 + 1 = 14.
struct pkg_rule_intra_var_info_qry {
    static constexpr std::uint32_t pkg_opcode = 1558;
    std::uint32_t request_id_;
    std::uint8_t exchange_id_;
    char variety_id_[8];
    std::uint8_t rsv13_;
};
static_assert(sizeof(pkg_rule_intra_var_info_qry) == 14);
static_assert(offsetof(pkg_rule_intra_var_info_qry, request_id_) == 0);
static_assert(offsetof(pkg_rule_intra_var_info_qry, exchange_id_) == 4);
static_assert(offsetof(pkg_rule_intra_var_info_qry, variety_id_) == 5);

// Same field layout as pkg_arbitrage_contract_qry. The catalogue lists 1541 as its sole answer,
// and inner_records holds the record size under inner opcode 1561.
struct pkg_client_ratio_info_qry {
    static constexpr std::uint32_t pkg_opcode = 1560;
    std::uint32_t request_id_;
    char account_id_[13];
    std::uint8_t exchange_id_;
};
static_assert(sizeof(pkg_client_ratio_info_qry) == 18);
static_assert(offsetof(pkg_client_ratio_info_qry, request_id_) == 0);
static_assert(offsetof(pkg_client_ratio_info_qry, account_id_) == 4);
static_assert(offsetof(pkg_client_ratio_info_qry, exchange_id_) == 17);

// The first 22 bytes match pkg_for_quote_order_qry: an eight-byte request id, the exchange at 8
// and the account at 9. A variety text follows at 22 in place of the contract text.
struct pkg_rule_var_margin_detail_qry {
    static constexpr std::uint32_t pkg_opcode = 1562;
    std::int64_t request_id_;
    std::uint8_t exchange_id_;
    char account_id_[13];
    char variety_id_[8];
    std::uint8_t rsv30_;
};
static_assert(sizeof(pkg_rule_var_margin_detail_qry) == 31);
static_assert(offsetof(pkg_rule_var_margin_detail_qry, request_id_) == 0);
static_assert(offsetof(pkg_rule_var_margin_detail_qry, exchange_id_) == 8);
static_assert(offsetof(pkg_rule_var_margin_detail_qry, account_id_) == 9);
static_assert(offsetof(pkg_rule_var_margin_detail_qry, variety_id_) == 22);

struct pkg_rule_info_qry {
    // The highest opcode the catalogue's index covers, so op_last must not drop below it.
    static constexpr std::uint32_t pkg_opcode = 1564;
    std::uint32_t request_id_;
    char contract_id_[136];
    // 4 + 136 = 140; this byte puts exchange_id_ at 141, the last byte of the 142.
    std::uint8_t rsv140_;
    std::uint8_t exchange_id_;
};
static_assert(sizeof(pkg_rule_info_qry) == 142);
static_assert(offsetof(pkg_rule_info_qry, request_id_) == 0);
static_assert(offsetof(pkg_rule_info_qry, contract_id_) == 4);
static_assert(offsetof(pkg_rule_info_qry, exchange_id_) == 141);

#pragma pack(pop)

} // namespace ns_quarlo
