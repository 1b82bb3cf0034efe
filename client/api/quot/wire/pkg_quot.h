/*
 * Gives the bodies of the quote messages a fixed byte layout, so that code can fill or read them
 * in place through a struct pointer. One-byte packing removes padding, and the asserts stop the
 * build when a field moves. Packages that differ only in opcode share a template, and record_type
 * names what follows an answer's head when it repeats. Nothing here converts byte order or checks
 * a count: numbers are in the host's order, and whoever walks the records must hold the count
 * against the received length.
 */
#pragma once
// Quote packages: the eight requests the facade fills and the ten answers and
// pushes the native layer dispatches. Answer structs are the fixed head only,
// so sizeof is the smallest body a receive accepts; records follow the head.

#include <cstddef>
#include <cstdint>

namespace ns_quarlo {

// Known to the callback interface, never received by the quote library.
struct pkg_message_rtn;

#pragma pack(push, 1)

struct mkt_contract_req {
    char contract_id_[136];
};
static_assert(sizeof(mkt_contract_req) == 136);

// This sizes the declared array, not each body that can be sent: n contracts take 17 + 136 * n
// bytes. Six give 833, the struct's size, while eight need 1105, so sizeof must not stand in for
// the length of such a body.
inline constexpr std::uint32_t k_quot_contracts_per_req = 6;

// 2052 and 2084 share this layout.
template <std::uint32_t Op>
struct contracts_req_head9 {
    // A static member takes no room in the object, so the opcode travels with the type and leaves
    // the wire bytes alone.
    static constexpr std::uint32_t pkg_opcode = Op;
    std::int32_t request_id_;
    std::uint32_t account_no_;
    std::uint8_t rsv8_;
    std::uint32_t body_len_;
    std::uint32_t contract_num_;
    mkt_contract_req contracts_[k_quot_contracts_per_req];
};
using pkg_order_sub_mkt_data_req = contracts_req_head9<2052>;
using pkg_order_qry_mkt_data_req = contracts_req_head9<2084>;
// The opcode does not affect the members, so checking this one instantiation covers 2084 too.
static_assert(sizeof(pkg_order_sub_mkt_data_req) == 833);
static_assert(offsetof(pkg_order_sub_mkt_data_req, account_no_) == 4);
static_assert(offsetof(pkg_order_sub_mkt_data_req, body_len_) == 9);
static_assert(offsetof(pkg_order_sub_mkt_data_req, contract_num_) == 13);
static_assert(offsetof(pkg_order_sub_mkt_data_req, contracts_) == 17);

// The same fields as 2052 in another order.
struct pkg_quot_unsubscribe_req {
    static constexpr std::uint32_t pkg_opcode = 2061;
    std::int32_t request_id_;
    std::uint32_t account_no_;
    std::uint32_t body_len_;
    std::uint32_t contract_num_;
    std::uint8_t rsv16_;
    mkt_contract_req contracts_[k_quot_contracts_per_req];
};
// The size equals that of 2052, so it cannot reveal a mix-up of the two layouts. The offsets can:
// the reserved byte sits after the counts here, which puts body_len_ at 8 instead of 9.
static_assert(sizeof(pkg_quot_unsubscribe_req) == 833);
static_assert(offsetof(pkg_quot_unsubscribe_req, account_no_) == 4);
static_assert(offsetof(pkg_quot_unsubscribe_req, body_len_) == 8);
static_assert(offsetof(pkg_quot_unsubscribe_req, contract_num_) == 12);
static_assert(offsetof(pkg_quot_unsubscribe_req, rsv16_) == 16);
static_assert(offsetof(pkg_quot_unsubscribe_req, contracts_) == 17);

struct pkg_quot_login_req {
    static constexpr std::uint32_t pkg_opcode = 2055;
    std::uint32_t request_id_;
    char account_id_[13];
    char password_[49];
    char protocol_version_[17];
    char local_ip_[65];
    char mac_addr_[25];
};
// The texts have fixed widths and are sent in full: 4 + 13 + 49 + 17 + 65 + 25 = 173.
static_assert(sizeof(pkg_quot_login_req) == 173);
static_assert(offsetof(pkg_quot_login_req, account_id_) == 4);
static_assert(offsetof(pkg_quot_login_req, password_) == 17);
static_assert(offsetof(pkg_quot_login_req, protocol_version_) == 66);
static_assert(offsetof(pkg_quot_login_req, local_ip_) == 83);
static_assert(offsetof(pkg_quot_login_req, mac_addr_) == 148);

struct pkg_quot_logout_req {
    static constexpr std::uint32_t pkg_opcode = 2057;
    std::uint32_t request_id_;
    char account_id_[13];
};
static_assert(sizeof(pkg_quot_logout_req) == 17);
static_assert(offsetof(pkg_quot_logout_req, account_id_) == 4);

// The account number comes first here.
struct pkg_tradingday_req {
    static constexpr std::uint32_t pkg_opcode = 2070;
    std::uint32_t account_no_;
    std::uint32_t request_id_;
    std::uint8_t exchange_id_;
    std::uint8_t rsv9_[2];
};
static_assert(sizeof(pkg_tradingday_req) == 11);
// Both ids have the same type, so swapping them would still compile and keep the size at 11; the
// offset checks are what catch it.
static_assert(offsetof(pkg_tradingday_req, account_no_) == 0);
static_assert(offsetof(pkg_tradingday_req, request_id_) == 4);
static_assert(offsetof(pkg_tradingday_req, exchange_id_) == 8);

// The longest text makes a body of 18 + 833 + 1 = 852 bytes.
inline constexpr std::uint32_t k_quot_sub_list_max = 833; // characters, the NUL after them not counted

// 2089 and 2090: a head of 18 bytes, then the item text and its NUL.
template <std::uint32_t Op>
struct sub_list_req {
    static constexpr std::uint32_t pkg_opcode = Op;
    std::int32_t request_id_;
    std::uint32_t account_no_;
    std::uint8_t exchange_id_;
    std::uint8_t sub_type_;
    std::uint32_t body_len_;
    std::int32_t item_count_;
    // Marks where the text starts, at offset 18, and its one element already accounts for the NUL.
    // A text of L characters therefore makes a body of sizeof + L bytes: 19 when empty, 24 for
    // five characters. Room for the rest must be reserved behind the struct.
    char sub_list_[1];
};
using pkg_sub_mkt_req = sub_list_req<2089>;
using pkg_unsub_mkt_req = sub_list_req<2090>;
static_assert(sizeof(pkg_sub_mkt_req) == 19);
static_assert(offsetof(pkg_sub_mkt_req, exchange_id_) == 8);
static_assert(offsetof(pkg_sub_mkt_req, sub_type_) == 9);
static_assert(offsetof(pkg_sub_mkt_req, body_len_) == 10);
static_assert(offsetof(pkg_sub_mkt_req, item_count_) == 14);
static_assert(offsetof(pkg_sub_mkt_req, sub_list_) == 18);

struct mkt_contract_rsp {
    // Each contract carries its own error, so one answer can mix accepted and refused contracts.
    std::int32_t error_id_;
    char exchange_name_[8];
    char contract_id_[136];
    std::uint8_t rsv148_;
};
static_assert(sizeof(mkt_contract_rsp) == 149);
static_assert(offsetof(mkt_contract_rsp, exchange_name_) == 4);
static_assert(offsetof(mkt_contract_rsp, contract_id_) == 12);

// 2053 and 2062: head of 16, then contract_num_ results.
template <std::uint32_t Op>
struct contracts_rsp_head16 {
    static constexpr std::uint32_t pkg_opcode = Op;
    using record_type = mkt_contract_rsp;
    std::uint32_t request_id_;
    std::uint8_t rsv4_[8];
    // This is the sender's figure. A body of len bytes holds at most (len - 16) / 149 results, so
    // two results need 16 + 298 = 314 bytes.
    std::uint32_t contract_num_;
};
using pkg_order_sub_mkt_data_rsp = contracts_rsp_head16<2053>;
using pkg_quot_unsubscribe_rsp = contracts_rsp_head16<2062>;
static_assert(sizeof(pkg_order_sub_mkt_data_rsp) == 16);
static_assert(offsetof(pkg_order_sub_mkt_data_rsp, contract_num_) == 12);

// 2085: head of 17.
struct pkg_order_qry_mkt_data_rsp {
    static constexpr std::uint32_t pkg_opcode = 2085;
    using record_type = mkt_contract_rsp;
    std::uint32_t request_id_;
    // One reserved byte more than in 2053 moves the first result to 17. A walk has to start at the
    // sizeof of the concrete head, or each field it reads is off by one.
    std::uint8_t rsv4_[9];
    std::uint32_t contract_num_;
};
static_assert(sizeof(pkg_order_qry_mkt_data_rsp) == 17);
static_assert(offsetof(pkg_order_qry_mkt_data_rsp, contract_num_) == 13);

// The error comes first here.
struct pkg_quot_login_rsp {
    static constexpr std::uint32_t pkg_opcode = 2056;
    // Two bytes only, so request_id_ falls on offset 2 and is not aligned. Read packed fields
    // through the struct or copy them out; an ordinary pointer to one may be misaligned.
    std::uint16_t error_id_;
    std::uint32_t request_id_;
    char account_id_[13];
    std::uint32_t account_no_;
    std::uint32_t customer_no_;
    std::uint32_t session_id_;
    std::uint8_t trade_version_;
};
static_assert(sizeof(pkg_quot_login_rsp) == 32);
static_assert(offsetof(pkg_quot_login_rsp, error_id_) == 0);
static_assert(offsetof(pkg_quot_login_rsp, request_id_) == 2);
static_assert(offsetof(pkg_quot_login_rsp, account_id_) == 6);
static_assert(offsetof(pkg_quot_login_rsp, account_no_) == 19);
static_assert(offsetof(pkg_quot_login_rsp, customer_no_) == 23);
static_assert(offsetof(pkg_quot_login_rsp, session_id_) == 27);
static_assert(offsetof(pkg_quot_login_rsp, trade_version_) == 31);

struct pkg_quot_logout_rsp {
    static constexpr std::uint32_t pkg_opcode = 2058;
    std::uint32_t request_id_;
    // Here the error follows the request id, the reverse of the login answer, so the two heads
    // cannot be read through one another.
    std::uint16_t error_id_;
    char account_id_[13];
    std::uint32_t account_no_;
};
static_assert(sizeof(pkg_quot_logout_rsp) == 23);
static_assert(offsetof(pkg_quot_logout_rsp, error_id_) == 4);
static_assert(offsetof(pkg_quot_logout_rsp, account_id_) == 6);
static_assert(offsetof(pkg_quot_logout_rsp, account_no_) == 19);

struct pkg_tradingday_rsp {
    static constexpr std::uint32_t pkg_opcode = 2071;
    std::uint8_t rsv0_[4];
    std::uint32_t request_id_;
    char trading_day_[13];
    std::uint8_t rsv21_[3];
};
static_assert(sizeof(pkg_tradingday_rsp) == 24);
static_assert(offsetof(pkg_tradingday_rsp, request_id_) == 4);
static_assert(offsetof(pkg_tradingday_rsp, trading_day_) == 8);

// 2091 and 2092: head of 22, then the two texts of the lengths given.
template <std::uint32_t Op>
struct sub_list_rsp {
    static constexpr std::uint32_t pkg_opcode = Op;
    std::uint32_t request_id_;
    std::uint8_t rsv4_[4];
    std::uint8_t exchange_id_;
    std::uint8_t sub_type_;
    // The whole body is 22 bytes plus both lengths: 10 and 5 make 37. The lengths come from the
    // sender and their 32-bit sum can wrap, so compare each with the bytes that remain, not the
    // sum with the total.
    std::uint32_t sub_list_len_;
    std::uint32_t error_text_len_;
    std::uint32_t num_;
};
using pkg_sub_mkt_rsp = sub_list_rsp<2091>;
using pkg_unsub_mkt_rsp = sub_list_rsp<2092>;
static_assert(sizeof(pkg_sub_mkt_rsp) == 22);
static_assert(offsetof(pkg_sub_mkt_rsp, exchange_id_) == 8);
static_assert(offsetof(pkg_sub_mkt_rsp, sub_type_) == 9);
static_assert(offsetof(pkg_sub_mkt_rsp, sub_list_len_) == 10);
static_assert(offsetof(pkg_sub_mkt_rsp, error_text_len_) == 14);
static_assert(offsetof(pkg_sub_mkt_rsp, num_) == 18);

struct mkt_quot_data_rtn {
    // The 136 text bytes and one reserved byte put last_price_ at 137, so the doubles up to
    // trading_day_ are unaligned, and later ones such as open_price_ at 180 are as well.
    char instrument_id_[136];
    std::uint8_t rsv136_;
    double last_price_;
    std::uint8_t exchange_id_;
    std::uint8_t rsv146_;
    char trading_day_[13];
    double pre_settlement_price_;
    double pre_close_price_;
    // Open interest and volume are 32-bit here but 64-bit in the public depth record, so they
    // widen without loss.
    std::uint32_t pre_open_interest_;
    double open_price_;
    double highest_price_;
    double lowest_price_;
    std::uint32_t volume_;
    double turnover_;
    std::uint32_t open_interest_;
    double close_price_;
    double settlement_price_;
    double upper_limit_price_;
    double lower_limit_price_;
    double pre_delta_;
    double curr_delta_;
    char update_time_[13];
    std::uint8_t rsv281_[4];
    // The milliseconds are text here, such as 500, while the public record holds an integer, so
    // they need parsing and not a plain copy.
    char update_millisec_[18];
    double bid_price1_;
    std::uint32_t bid_volume1_;
    double ask_price1_;
    std::uint32_t ask_volume1_;
    std::uint8_t rsv327_[96];
    double average_price_;
    char torvik_time_[13];
    std::uint8_t rsv444_[4];
};
// The size is also the step between records in a batch, which is why the trailing reserved bytes
// count: behind the 4-byte head of 2082, records start at 4, 452 and 900.
static_assert(sizeof(mkt_quot_data_rtn) == 448);
static_assert(offsetof(mkt_quot_data_rtn, last_price_) == 137);
static_assert(offsetof(mkt_quot_data_rtn, exchange_id_) == 145);
static_assert(offsetof(mkt_quot_data_rtn, trading_day_) == 147);
static_assert(offsetof(mkt_quot_data_rtn, pre_settlement_price_) == 160);
static_assert(offsetof(mkt_quot_data_rtn, pre_close_price_) == 168);
static_assert(offsetof(mkt_quot_data_rtn, pre_open_interest_) == 176);
static_assert(offsetof(mkt_quot_data_rtn, open_price_) == 180);
static_assert(offsetof(mkt_quot_data_rtn, highest_price_) == 188);
static_assert(offsetof(mkt_quot_data_rtn, lowest_price_) == 196);
static_assert(offsetof(mkt_quot_data_rtn, volume_) == 204);
static_assert(offsetof(mkt_quot_data_rtn, turnover_) == 208);
static_assert(offsetof(mkt_quot_data_rtn, open_interest_) == 216);
static_assert(offsetof(mkt_quot_data_rtn, close_price_) == 220);
static_assert(offsetof(mkt_quot_data_rtn, settlement_price_) == 228);
static_assert(offsetof(mkt_quot_data_rtn, upper_limit_price_) == 236);
static_assert(offsetof(mkt_quot_data_rtn, lower_limit_price_) == 244);
static_assert(offsetof(mkt_quot_data_rtn, pre_delta_) == 252);
static_assert(offsetof(mkt_quot_data_rtn, curr_delta_) == 260);
static_assert(offsetof(mkt_quot_data_rtn, update_time_) == 268);
static_assert(offsetof(mkt_quot_data_rtn, update_millisec_) == 285);
static_assert(offsetof(mkt_quot_data_rtn, bid_price1_) == 303);
static_assert(offsetof(mkt_quot_data_rtn, bid_volume1_) == 311);
static_assert(offsetof(mkt_quot_data_rtn, ask_price1_) == 315);
static_assert(offsetof(mkt_quot_data_rtn, ask_volume1_) == 323);
static_assert(offsetof(mkt_quot_data_rtn, average_price_) == 423);
static_assert(offsetof(mkt_quot_data_rtn, torvik_time_) == 431);

// 2082: head of 4, then data_cnt_ records.
struct pkg_mkt_quot_data_batch_rtn {
    static constexpr std::uint32_t pkg_opcode = 2082;
    using record_type = mkt_quot_data_rtn;
    std::uint8_t end_flag_;
    // The 16-bit count allows 65535 records, or 4 + 65535 * 448 = 29359684 bytes. Zero is valid
    // and leaves just the head.
    std::uint16_t data_cnt_;
    std::uint8_t rsv3_;
};
static_assert(sizeof(pkg_mkt_quot_data_batch_rtn) == 4);
static_assert(offsetof(pkg_mkt_quot_data_batch_rtn, data_cnt_) == 1);

// 2086: head of 6.
struct pkg_quot_qry_data_batch_rtn {
    static constexpr std::uint32_t pkg_opcode = 2086;
    using record_type = mkt_quot_data_rtn;
    std::uint8_t end_flag_;
    std::uint16_t data_cnt_;
    // Two more reserved bytes than in 2082 start the records at 6, so two of them make a body of 6
    // + 896 = 902 bytes.
    std::uint8_t rsv3_[3];
};
static_assert(sizeof(pkg_quot_qry_data_batch_rtn) == 6);
static_assert(offsetof(pkg_quot_qry_data_batch_rtn, data_cnt_) == 1);

#pragma pack(pop)

} // namespace ns_quarlo
