/*
 * Describes query answers as byte-exact structs, packed to one byte so that no padding appears
 * between fields and raw message bytes can be read through them. Record structs hold one row; most
 * head structs derive from an array head parameterised by the row type and add a static opcode,
 * which ties message number, head size and row layout together at compile time. Large answers take
 * another path: a compressed head names an inner opcode, and its segments are joined and unpacked
 * before the inner rows can be read. Nothing here runs, so the static asserts after each struct
 * are what holds the layout in place.
 */
#pragma once
// Query answer arrays and their records, and the compressed-answer carrier.

#include <cstddef>
#include <cstdint>

#include "pkg_array.h"

namespace ns_quarlo {

#pragma pack(push, 1)

// One order row. Reserved fields are named after their own byte offset, which helps when checking
// an edit: order_sys_id_ starts at 24 and takes 20 bytes, so the next byte is rsv44_. Integers and
// doubles are taken in the byte order of the host, since nothing here swaps bytes.
struct pkg_order_info_rsp {
    // The order of error_id_ and request_id_ is not shared by the records below: here the error
    // comes first, while the contract and rule records start with the request id. Code that
    // handles several record types must therefore go through the named members and not through a
    // fixed offset.
    std::int32_t error_id_;
    // Four unsigned bytes here, but eight signed bytes in the position records. Generic code
    // should hold request ids in a type wide enough for both, and compare them after widening.
    std::uint32_t request_id_;
    std::int64_t q5_order_id_;
    std::int64_t local_order_id_;
    // The array type promises no terminating zero, so text must be read with a bound of 20 bytes.
    // An unbounded string call on a full field would run on into rsv44_ and order_status_.
    char order_sys_id_[20];
    std::uint8_t rsv44_;
    std::uint8_t order_status_;
    // The contract text takes 136 bytes and is followed by one reserved byte, a 137-byte step that
    // recurs in the later records: 46 + 137 = 183, where exchange_id_ starts.
    char contract_id_[136];
    std::uint8_t rsv182_;
    std::uint8_t exchange_id_;
    std::uint8_t contract_type_;
    std::uint8_t rsv185_[13];
    // Followed by 12 reserved bytes, so the field after it starts 25 bytes on: 198 + 25 = 223 for
    // session_id_. The position and option exercise rows space client_id_ in the same way.
    char client_id_[13];
    std::uint8_t rsv211_[12];
    std::uint32_t session_id_;
    std::uint8_t buy_sell_;
    std::uint8_t open_close_;
    std::uint8_t speculator_;
    // Sits at offset 230, which is not a multiple of eight. Copy such a member into a local double
    // before passing it by reference or taking its address, because an ordinary double pointer
    // assumes alignment that packing removes.
    double insert_price_;
    std::uint32_t order_amount_;
    // Each time text is 13 bytes plus 4 reserved, a 17-byte step: 242 + 17 = 259 for comm_time_,
    // and 259 + 17 = 276 for matched_price_. The submit time comes first here, but the two-sided
    // quote record below has these two times the other way round.
    char submit_time_[13];
    std::uint8_t rsv255_[4];
    char comm_time_[13];
    std::uint8_t rsv272_[4];
    double matched_price_;
    std::uint32_t matched_amount_;
    std::uint32_t cancel_amount_;
    double margin_;
    double fee_;
    double profit_loss_price_;
    // price_type_ comes before order_type_ here and after it in the match record. Both are single
    // bytes, so copying a block of bytes from one record to the other would swap them without any
    // size mismatch.
    std::uint8_t price_type_;
    std::uint8_t order_type_;
    std::uint8_t order_property_;
    std::uint8_t insert_type_;
    // A separate unsigned value from the signed error_id_ at the start of the row. The two are not
    // interchangeable, and a reader that wants both must look at both.
    std::uint32_t error_no_;
    std::uint8_t end_flag;
};
// The size assert catches an added, removed or resized field, but not two neighbours of equal
// width that trade places. The offset asserts below cover that case for the named fields. Neither
// kind notices a type change of equal width, such as std::int64_t to double, so types need
// checking by eye.
static_assert(sizeof(pkg_order_info_rsp) == 325);
// Reserved fields have no assert of their own. Their position and length are still pinned by the
// named fields on both sides: with client_id_ ending at 211 and session_id_ asserted at 223,
// rsv211_ has to be 12 bytes.
static_assert(offsetof(pkg_order_info_rsp, error_id_) == 0);
static_assert(offsetof(pkg_order_info_rsp, request_id_) == 4);
static_assert(offsetof(pkg_order_info_rsp, q5_order_id_) == 8);
static_assert(offsetof(pkg_order_info_rsp, local_order_id_) == 16);
static_assert(offsetof(pkg_order_info_rsp, order_sys_id_) == 24);
static_assert(offsetof(pkg_order_info_rsp, order_status_) == 45);
static_assert(offsetof(pkg_order_info_rsp, contract_id_) == 46);
static_assert(offsetof(pkg_order_info_rsp, exchange_id_) == 183);
static_assert(offsetof(pkg_order_info_rsp, contract_type_) == 184);
static_assert(offsetof(pkg_order_info_rsp, client_id_) == 198);
static_assert(offsetof(pkg_order_info_rsp, session_id_) == 223);
static_assert(offsetof(pkg_order_info_rsp, buy_sell_) == 227);
static_assert(offsetof(pkg_order_info_rsp, open_close_) == 228);
static_assert(offsetof(pkg_order_info_rsp, speculator_) == 229);
static_assert(offsetof(pkg_order_info_rsp, insert_price_) == 230);
static_assert(offsetof(pkg_order_info_rsp, order_amount_) == 238);
static_assert(offsetof(pkg_order_info_rsp, submit_time_) == 242);
static_assert(offsetof(pkg_order_info_rsp, comm_time_) == 259);
static_assert(offsetof(pkg_order_info_rsp, matched_price_) == 276);
static_assert(offsetof(pkg_order_info_rsp, matched_amount_) == 284);
static_assert(offsetof(pkg_order_info_rsp, cancel_amount_) == 288);
static_assert(offsetof(pkg_order_info_rsp, margin_) == 292);
static_assert(offsetof(pkg_order_info_rsp, fee_) == 300);
static_assert(offsetof(pkg_order_info_rsp, profit_loss_price_) == 308);
static_assert(offsetof(pkg_order_info_rsp, price_type_) == 316);
static_assert(offsetof(pkg_order_info_rsp, order_type_) == 317);
static_assert(offsetof(pkg_order_info_rsp, order_property_) == 318);
static_assert(offsetof(pkg_order_info_rsp, insert_type_) == 319);
static_assert(offsetof(pkg_order_info_rsp, error_no_) == 320);
static_assert(offsetof(pkg_order_info_rsp, end_flag) == 324);

// Adds no members, so the bytes are those of the base row, yet it is a distinct type. Overloads
// and templates can therefore tell the two answers apart, while a function taking a
// pkg_order_info_rsp reference accepts either. A field added here would affect this answer alone
// and trip the size assert that follows.
struct pkg_order_info_rsp_for_torvik : pkg_order_info_rsp {};
static_assert(sizeof(pkg_order_info_rsp_for_torvik) == 325);

// Holds the head alone: 12 bytes cannot contain even one 325-byte row. Code that needs the rows
// has to size its buffer for head plus rows, not from sizeof of this type.
struct pkg_order_info : array_head12<pkg_order_info_rsp> {
    // A static constant takes no space in the object, so the head stays at 12 bytes. The opcode is
    // thus a property of the type, usable in a template or a case label, and is not read from the
    // head's bytes.
    static constexpr std::uint32_t pkg_opcode = 1504;
};
// The head template comes from a header included before the packing change above, so its layout is
// settled there. This assert catches a change on that side that would shift where the rows begin.
static_assert(sizeof(pkg_order_info) == 12);

// The row types are related by inheritance but the two heads are not: array heads over different
// row types are unrelated classes. A pkg_order_info pointer cannot take this head without a cast,
// so each opcode needs its own handling or a shared template.
struct pkg_order_info_for_torvik : array_head12<pkg_order_info_rsp_for_torvik> {
    static constexpr std::uint32_t pkg_opcode = 1545;
};
static_assert(sizeof(pkg_order_info_for_torvik) == 12);

// A trade row with its close profit. It begins like the order row up to q5_order_id_, then departs
// from it: order_sys_id_ is at 16 instead of 24 and local_order_id_ at 37 instead of 16. A common
// prefix can be relied on for the first 16 bytes and no further.
struct pkg_match_info_close_profit_rsp {
    std::int32_t error_id_;
    std::uint32_t request_id_;
    std::int64_t q5_order_id_;
    char order_sys_id_[20];
    std::uint8_t rsv36_;
    // Comes after order_sys_id_ and its reserved byte, which puts this eight-byte integer at the
    // odd offset 37. Read it by value; it cannot be aligned to eight when the row itself starts at
    // such a boundary.
    std::int64_t local_order_id_;
    // Has 21 bytes where order_sys_id_ has 20, so a buffer sized for one is too short for the
    // other. The position detail record uses the same 21-byte width.
    char match_id_[21];
    std::uint8_t rsv66_[13];
    std::uint32_t session_id_;
    char client_id_[13];
    std::uint8_t rsv96_[12];
    std::uint8_t exchange_id_;
    char contract_id_[136];
    std::uint8_t rsv245_;
    std::uint8_t contract_type_;
    // The one-byte codes run speculator_, buy_sell_, open_close_ here, but buy_sell_, open_close_,
    // speculator_ in the order row. Copy them member by member, since a three-byte block copy
    // would give each one a wrong meaning.
    std::uint8_t speculator_;
    std::uint8_t buy_sell_;
    std::uint8_t open_close_;
    std::uint8_t order_type_;
    std::uint8_t price_type_;
    double matched_price_;
    std::uint32_t matched_amount_;
    double matched_mort_;
    std::uint8_t rsv272_[13];
    char matched_time_[13];
    // Five reserved bytes follow this time text, unlike the four after the times in the order row.
    // 285 + 13 + 5 = 303 is where fee_ must start; four bytes would pull the fee and everything
    // behind it one byte forward.
    std::uint8_t rsv298_[5];
    double fee_;
    std::uint8_t rsv311_[4];
    // Not the last byte of this row, as it is in most of the others: close_profit_ follows in
    // bytes 316 to 323. Code that finds the flag at sizeof minus one would read a byte of that
    // double instead.
    std::uint8_t end_flag;
    double close_profit_;
};
// 316 + 8 = 324, one byte less than the order row. The row sizes are close but different, so
// stepping through trades with the order stride would drift by one byte per row.
static_assert(sizeof(pkg_match_info_close_profit_rsp) == 324);
static_assert(offsetof(pkg_match_info_close_profit_rsp, error_id_) == 0);
static_assert(offsetof(pkg_match_info_close_profit_rsp, request_id_) == 4);
static_assert(offsetof(pkg_match_info_close_profit_rsp, q5_order_id_) == 8);
static_assert(offsetof(pkg_match_info_close_profit_rsp, order_sys_id_) == 16);
static_assert(offsetof(pkg_match_info_close_profit_rsp, local_order_id_) == 37);
static_assert(offsetof(pkg_match_info_close_profit_rsp, match_id_) == 45);
static_assert(offsetof(pkg_match_info_close_profit_rsp, session_id_) == 79);
static_assert(offsetof(pkg_match_info_close_profit_rsp, client_id_) == 83);
static_assert(offsetof(pkg_match_info_close_profit_rsp, exchange_id_) == 108);
static_assert(offsetof(pkg_match_info_close_profit_rsp, contract_id_) == 109);
static_assert(offsetof(pkg_match_info_close_profit_rsp, contract_type_) == 246);
static_assert(offsetof(pkg_match_info_close_profit_rsp, speculator_) == 247);
static_assert(offsetof(pkg_match_info_close_profit_rsp, buy_sell_) == 248);
static_assert(offsetof(pkg_match_info_close_profit_rsp, open_close_) == 249);
static_assert(offsetof(pkg_match_info_close_profit_rsp, order_type_) == 250);
static_assert(offsetof(pkg_match_info_close_profit_rsp, price_type_) == 251);
static_assert(offsetof(pkg_match_info_close_profit_rsp, matched_price_) == 252);
static_assert(offsetof(pkg_match_info_close_profit_rsp, matched_amount_) == 260);
static_assert(offsetof(pkg_match_info_close_profit_rsp, matched_mort_) == 264);
static_assert(offsetof(pkg_match_info_close_profit_rsp, matched_time_) == 285);
static_assert(offsetof(pkg_match_info_close_profit_rsp, fee_) == 303);
static_assert(offsetof(pkg_match_info_close_profit_rsp, end_flag) == 315);
static_assert(offsetof(pkg_match_info_close_profit_rsp, close_profit_) == 316);

struct pkg_match_close_profit_info : array_head12<pkg_match_info_close_profit_rsp> {
    static constexpr std::uint32_t pkg_opcode = 1506;
};
static_assert(sizeof(pkg_match_close_profit_info) == 12);

// A position summary row. Its first 163 bytes, up to and including rsv162_, have the same layout
// as in pkg_arbi_position_detail_rsp, but from there on the two have nothing in common.
struct pkg_customer_position_rsp {
    std::int32_t error_id_;
    // The eight-byte id begins at offset 4, directly after the error. Reading it as four bytes, as
    // in the order row, would lose the upper half of a large id.
    std::int64_t request_id_;
    std::uint8_t rsv12_[13];
    std::uint8_t exchange_id_;
    char contract_id_[136];
    std::uint8_t rsv162_;
    std::uint8_t contract_type_;
    // An unsigned integer. Multiplying it by one of the signed amounts converts the amount to
    // unsigned, so a negative amount turns into a huge one. Convert the multiplier to double or to
    // a signed type first.
    std::uint64_t contract_multiplier_;
    char client_id_[13];
    std::uint8_t rsv185_[12];
    std::uint8_t speculator_;
    std::uint8_t buy_sell_;
    double margin_;
    double premium_;
    std::uint8_t rsv215_[8];
    double open_cost_;
    double position_cost_;
    // Amounts in this row are signed 64-bit, while order and trade rows use unsigned 32-bit. Widen
    // the order side before comparing or subtracting; unsigned subtraction such as 2 - 3 would
    // wrap to 4294967295 instead of giving -1.
    std::int64_t position_amount_;
    std::int64_t trading_amount_;
    std::int64_t yesterday_trading_amount_;
    std::int64_t last_amount_;
    std::uint8_t rsv271_[16];
    // The three profit fields run date_position_profit_loss_, date_close_profit_loss_,
    // profit_loss_ here, at 287, 295 and 303. The detail record puts profit_loss_ in the middle,
    // so the two triples must not be copied as a block.
    double date_position_profit_loss_;
    double date_close_profit_loss_;
    double profit_loss_;
    double option_value_;
    double pre_settlement_price_;
    // Unsigned, unlike the four amounts above it, and also unlike tas_volume_ in the detail
    // record, which is signed. Take care with the sign when summing or comparing them.
    std::uint64_t tas_amount_;
    std::uint8_t end_flag;
};
// The last eight-byte field starts at 327 and ends at 334, so end_flag takes byte 335 and the row
// comes to 336. That is a multiple of eight, but the 12-byte head in front and the odd offsets
// inside still leave the doubles unaligned.
static_assert(sizeof(pkg_customer_position_rsp) == 336);
static_assert(offsetof(pkg_customer_position_rsp, error_id_) == 0);
static_assert(offsetof(pkg_customer_position_rsp, request_id_) == 4);
static_assert(offsetof(pkg_customer_position_rsp, exchange_id_) == 25);
static_assert(offsetof(pkg_customer_position_rsp, contract_id_) == 26);
static_assert(offsetof(pkg_customer_position_rsp, contract_type_) == 163);
static_assert(offsetof(pkg_customer_position_rsp, contract_multiplier_) == 164);
static_assert(offsetof(pkg_customer_position_rsp, client_id_) == 172);
static_assert(offsetof(pkg_customer_position_rsp, speculator_) == 197);
static_assert(offsetof(pkg_customer_position_rsp, buy_sell_) == 198);
static_assert(offsetof(pkg_customer_position_rsp, margin_) == 199);
static_assert(offsetof(pkg_customer_position_rsp, premium_) == 207);
static_assert(offsetof(pkg_customer_position_rsp, open_cost_) == 223);
static_assert(offsetof(pkg_customer_position_rsp, position_cost_) == 231);
static_assert(offsetof(pkg_customer_position_rsp, position_amount_) == 239);
static_assert(offsetof(pkg_customer_position_rsp, trading_amount_) == 247);
static_assert(offsetof(pkg_customer_position_rsp, yesterday_trading_amount_) == 255);
static_assert(offsetof(pkg_customer_position_rsp, last_amount_) == 263);
static_assert(offsetof(pkg_customer_position_rsp, date_position_profit_loss_) == 287);
static_assert(offsetof(pkg_customer_position_rsp, date_close_profit_loss_) == 295);
static_assert(offsetof(pkg_customer_position_rsp, profit_loss_) == 303);
static_assert(offsetof(pkg_customer_position_rsp, option_value_) == 311);
static_assert(offsetof(pkg_customer_position_rsp, pre_settlement_price_) == 319);
static_assert(offsetof(pkg_customer_position_rsp, tas_amount_) == 327);
static_assert(offsetof(pkg_customer_position_rsp, end_flag) == 335);

struct pkg_customer_position : array_head12<pkg_customer_position_rsp> {
    static constexpr std::uint32_t pkg_opcode = 1508;
};
static_assert(sizeof(pkg_customer_position) == 12);

// One lot-level position row. It shares its first 26 bytes with the summary row, then puts
// client_id_ where the summary has contract_id_. Both are character arrays, so a mix-up would
// compile and yield readable but wrong text.
struct pkg_customer_position_detail_rsp {
    std::int32_t error_id_;
    std::int64_t request_id_;
    std::uint8_t rsv12_[13];
    std::uint8_t exchange_id_;
    char client_id_[13];
    std::uint8_t rsv39_[12];
    std::uint8_t contract_type_;
    char contract_id_[136];
    std::uint8_t rsv188_;
    std::uint8_t buy_sell_;
    // A 13-byte text with no reserved bytes after it, unlike the time fields: 190 + 13 = 203 is
    // already q5_order_id_. An overlong or unbounded access would touch the order id at once.
    char matched_date_[13];
    std::int64_t q5_order_id_;
    std::uint8_t speculator_;
    double open_price_;
    double pre_settlement_price_;
    double margin_;
    std::int64_t volume_;
    std::int64_t tas_volume_;
    double date_position_profit_loss_;
    // Here profit_loss_ stands between the two date_ fields, at 260, the reverse of its place in
    // the summary row. Since the three are doubles, swapping two of them keeps the size at 330,
    // and the offset asserts are what would reveal it.
    double profit_loss_;
    double date_close_profit_loss_;
    std::uint8_t rsv276_[8];
    std::int64_t close_pending_volume_;
    std::int64_t close_match_volume_;
    std::int64_t position_date_flag_;
    // Ends at byte 328, right before end_flag. If all 21 bytes are used there is no zero left in
    // the field, and an unbounded string read would take the flag as part of the text.
    char match_id_[21];
    std::uint8_t end_flag;
};
static_assert(sizeof(pkg_customer_position_detail_rsp) == 330);
static_assert(offsetof(pkg_customer_position_detail_rsp, error_id_) == 0);
static_assert(offsetof(pkg_customer_position_detail_rsp, request_id_) == 4);
static_assert(offsetof(pkg_customer_position_detail_rsp, exchange_id_) == 25);
static_assert(offsetof(pkg_customer_position_detail_rsp, client_id_) == 26);
static_assert(offsetof(pkg_customer_position_detail_rsp, contract_type_) == 51);
static_assert(offsetof(pkg_customer_position_detail_rsp, contract_id_) == 52);
static_assert(offsetof(pkg_customer_position_detail_rsp, buy_sell_) == 189);
static_assert(offsetof(pkg_customer_position_detail_rsp, matched_date_) == 190);
static_assert(offsetof(pkg_customer_position_detail_rsp, q5_order_id_) == 203);
static_assert(offsetof(pkg_customer_position_detail_rsp, speculator_) == 211);
static_assert(offsetof(pkg_customer_position_detail_rsp, open_price_) == 212);
static_assert(offsetof(pkg_customer_position_detail_rsp, pre_settlement_price_) == 220);
static_assert(offsetof(pkg_customer_position_detail_rsp, margin_) == 228);
static_assert(offsetof(pkg_customer_position_detail_rsp, volume_) == 236);
static_assert(offsetof(pkg_customer_position_detail_rsp, tas_volume_) == 244);
static_assert(offsetof(pkg_customer_position_detail_rsp, date_position_profit_loss_) == 252);
static_assert(offsetof(pkg_customer_position_detail_rsp, profit_loss_) == 260);
static_assert(offsetof(pkg_customer_position_detail_rsp, date_close_profit_loss_) == 268);
static_assert(offsetof(pkg_customer_position_detail_rsp, close_pending_volume_) == 284);
static_assert(offsetof(pkg_customer_position_detail_rsp, close_match_volume_) == 292);
static_assert(offsetof(pkg_customer_position_detail_rsp, position_date_flag_) == 300);
static_assert(offsetof(pkg_customer_position_detail_rsp, match_id_) == 308);
static_assert(offsetof(pkg_customer_position_detail_rsp, end_flag) == 329);

struct pkg_customer_position_detail : array_head12<pkg_customer_position_detail_rsp> {
    static constexpr std::uint32_t pkg_opcode = 1510;
};
static_assert(sizeof(pkg_customer_position_detail) == 12);

// Static data for one contract. The request id leads and the error sits near the end, at 458, so
// an error check on this row has to reach past the other data; the first four bytes are not an
// error code as they are in the order and position rows.
struct pkg_exchange_contract_rsp {
    std::uint32_t request_id_;
    std::uint8_t exchange_id_;
    std::uint8_t rsv5_[3];
    char contract_id_[136];
    std::uint8_t rsv144_;
    std::uint64_t contract_multiplier_;
    // Nine and 31 bytes for the two texts, 40 together, with two reserved bytes after them: 153 +
    // 9 + 31 + 2 = 195. The two arrays touch, so a prefix that fills its nine bytes runs straight
    // into variety_name_ unless the read is bounded.
    char contract_prefix_[9];
    char variety_name_[31];
    std::uint8_t rsv193_[2];
    double min_price_fluctuation_;
    char contract_maturity_[12];
    std::uint8_t rsv215_[9];
    // Eight bytes wide although contract_type_ in the same row takes one. Narrowing it to a byte
    // to match would move strike_price_ and the fields after it forward by seven.
    std::int64_t option_type_;
    double strike_price_;
    double exchange_risk_degree_;
    // Has the same width and trailing reserved byte as contract_id_, so the same copying code fits
    // both: 248 + 137 = 385, the start of contract_type_.
    char underlying_[136];
    std::uint8_t rsv384_;
    std::uint8_t contract_type_;
    // From here ten fields of eight bytes follow each other without a gap, from 386 up to
    // error_id_ at 458: nine of them, in fact, as (458 - 386) / 8 = 9. Integers and doubles
    // alternate inside this run, so a wrong type would pass the asserts and yield meaningless
    // numbers.
    std::int64_t order_top_limit_;
    std::int64_t mkt_order_top_limit_;
    double upper_limit_price_;
    double lower_limit_price_;
    std::int64_t trade_size_;
    std::int64_t pre_open_interest_;
    double pre_settlement_price_;
    double pre_close_price_;
    double settlement_price_;
    std::int32_t error_id_;
    std::uint8_t end_flag;
};
static_assert(sizeof(pkg_exchange_contract_rsp) == 463);
static_assert(offsetof(pkg_exchange_contract_rsp, request_id_) == 0);
static_assert(offsetof(pkg_exchange_contract_rsp, exchange_id_) == 4);
static_assert(offsetof(pkg_exchange_contract_rsp, contract_id_) == 8);
static_assert(offsetof(pkg_exchange_contract_rsp, contract_multiplier_) == 145);
static_assert(offsetof(pkg_exchange_contract_rsp, contract_prefix_) == 153);
static_assert(offsetof(pkg_exchange_contract_rsp, variety_name_) == 162);
static_assert(offsetof(pkg_exchange_contract_rsp, min_price_fluctuation_) == 195);
static_assert(offsetof(pkg_exchange_contract_rsp, contract_maturity_) == 203);
static_assert(offsetof(pkg_exchange_contract_rsp, option_type_) == 224);
static_assert(offsetof(pkg_exchange_contract_rsp, strike_price_) == 232);
static_assert(offsetof(pkg_exchange_contract_rsp, exchange_risk_degree_) == 240);
static_assert(offsetof(pkg_exchange_contract_rsp, underlying_) == 248);
static_assert(offsetof(pkg_exchange_contract_rsp, contract_type_) == 385);
static_assert(offsetof(pkg_exchange_contract_rsp, order_top_limit_) == 386);
static_assert(offsetof(pkg_exchange_contract_rsp, mkt_order_top_limit_) == 394);
static_assert(offsetof(pkg_exchange_contract_rsp, upper_limit_price_) == 402);
static_assert(offsetof(pkg_exchange_contract_rsp, lower_limit_price_) == 410);
static_assert(offsetof(pkg_exchange_contract_rsp, trade_size_) == 418);
static_assert(offsetof(pkg_exchange_contract_rsp, pre_open_interest_) == 426);
static_assert(offsetof(pkg_exchange_contract_rsp, pre_settlement_price_) == 434);
static_assert(offsetof(pkg_exchange_contract_rsp, pre_close_price_) == 442);
static_assert(offsetof(pkg_exchange_contract_rsp, settlement_price_) == 450);
static_assert(offsetof(pkg_exchange_contract_rsp, error_id_) == 458);
static_assert(offsetof(pkg_exchange_contract_rsp, end_flag) == 462);

struct pkg_exchange_contract_send : array_head12<pkg_exchange_contract_rsp> {
    static constexpr std::uint32_t pkg_opcode = 1512;
};
static_assert(sizeof(pkg_exchange_contract_send) == 12);

// An arbitrage contract row. Its first 145 bytes match the exchange contract row field for field,
// so id and exchange can be handled alike; the price limits differ, sitting at 242 and 250 here
// against 402 and 410 there.
struct pkg_arbitrage_contract_rsp {
    std::uint32_t request_id_;
    std::uint8_t exchange_id_;
    std::uint8_t rsv5_[3];
    char contract_id_[136];
    std::uint8_t rsv144_;
    char contract_name_[64];
    // These 33 reserved bytes bridge the end of the name at 209 and the first price at 242. The
    // name itself is 64 bytes, so a longer copy would go unnoticed at first and then spill into
    // the prices.
    std::uint8_t rsv209_[33];
    double upper_limit_price_;
    double lower_limit_price_;
    double price_tick_;
    std::int32_t error_id_;
    std::uint8_t end_flag;
};
static_assert(sizeof(pkg_arbitrage_contract_rsp) == 271);
static_assert(offsetof(pkg_arbitrage_contract_rsp, request_id_) == 0);
static_assert(offsetof(pkg_arbitrage_contract_rsp, exchange_id_) == 4);
static_assert(offsetof(pkg_arbitrage_contract_rsp, contract_id_) == 8);
static_assert(offsetof(pkg_arbitrage_contract_rsp, contract_name_) == 145);
static_assert(offsetof(pkg_arbitrage_contract_rsp, upper_limit_price_) == 242);
static_assert(offsetof(pkg_arbitrage_contract_rsp, lower_limit_price_) == 250);
static_assert(offsetof(pkg_arbitrage_contract_rsp, price_tick_) == 258);
static_assert(offsetof(pkg_arbitrage_contract_rsp, error_id_) == 266);
static_assert(offsetof(pkg_arbitrage_contract_rsp, end_flag) == 270);

// Uses the shorter head, as does the arbitrage position detail. Applying the usual 12-byte head
// here would start the first row four bytes late, so request_id_ would be read from exchange_id_
// and rsv5_.
struct pkg_arbitrage_contract : array_head8<pkg_arbitrage_contract_rsp> {
    static constexpr std::uint32_t pkg_opcode = 1514;
};
// Pins the difference between head kinds: changing the base to array_head12 makes this fail
// instead of quietly shifting the rows.
static_assert(sizeof(pkg_arbitrage_contract) == 8);

// An open arbitrage position. Unlike the ordinary detail row it has no contract_type_, and its
// open_price_ follows directly on rsv162_ at 163.
struct pkg_arbi_position_detail_rsp {
    std::int32_t error_id_;
    std::int64_t request_id_;
    std::uint8_t rsv12_[13];
    std::uint8_t exchange_id_;
    char contract_id_[136];
    std::uint8_t rsv162_;
    double open_price_;
    char open_date_[13];
    std::int64_t volume_;
    double margin_;
    std::uint8_t buy_sell_;
    std::uint8_t speculator_;
    // Stands at 202, between two one-byte codes and the client text. This row has no q5_order_id_,
    // so a lookup shared with the other position detail must pick the member by record type.
    std::int64_t tvk_order_id_;
    char client_id_[13];
    std::uint8_t rsv223_[12];
    std::int64_t position_date_flag_;
    std::uint8_t end_flag;
};
static_assert(sizeof(pkg_arbi_position_detail_rsp) == 244);
static_assert(offsetof(pkg_arbi_position_detail_rsp, error_id_) == 0);
static_assert(offsetof(pkg_arbi_position_detail_rsp, request_id_) == 4);
static_assert(offsetof(pkg_arbi_position_detail_rsp, exchange_id_) == 25);
static_assert(offsetof(pkg_arbi_position_detail_rsp, contract_id_) == 26);
static_assert(offsetof(pkg_arbi_position_detail_rsp, open_price_) == 163);
static_assert(offsetof(pkg_arbi_position_detail_rsp, open_date_) == 171);
static_assert(offsetof(pkg_arbi_position_detail_rsp, volume_) == 184);
static_assert(offsetof(pkg_arbi_position_detail_rsp, margin_) == 192);
static_assert(offsetof(pkg_arbi_position_detail_rsp, buy_sell_) == 200);
static_assert(offsetof(pkg_arbi_position_detail_rsp, speculator_) == 201);
static_assert(offsetof(pkg_arbi_position_detail_rsp, tvk_order_id_) == 202);
static_assert(offsetof(pkg_arbi_position_detail_rsp, client_id_) == 210);
static_assert(offsetof(pkg_arbi_position_detail_rsp, position_date_flag_) == 235);
static_assert(offsetof(pkg_arbi_position_detail_rsp, end_flag) == 243);

// The second answer with an 8-byte head. Code that walks rows should take the offset from sizeof
// of the head type, which gives 8 here and 12 for most others, rather than from a shared constant.
struct pkg_arbi_position_detail : array_head8<pkg_arbi_position_detail_rsp> {
    static constexpr std::uint32_t pkg_opcode = 1524;
};
static_assert(sizeof(pkg_arbi_position_detail) == 8);

// A combination position row. The leading layout equals that of the other position rows up to the
// contract text, but the text member is com_contract_id_, so a template written against
// contract_id_ does not compile for it.
struct pkg_comb_position_qry_rsp {
    std::int32_t error_id_;
    std::int64_t request_id_;
    std::uint8_t rsv12_[13];
    std::uint8_t exchange_id_;
    char com_contract_id_[136];
    // Runs from 162 to 187, covering the place where the summary row keeps its contract type,
    // multiplier and the start of its client text. Those values are not exposed for combinations.
    std::uint8_t rsv162_[26];
    std::uint8_t com_speculator_;
    std::uint8_t rsv189_;
    double margin_;
    std::uint8_t rsv198_[21];
    // Four unsigned bytes, against the signed 64-bit amounts of the ordinary position rows. Widen
    // it explicitly when both feed one total.
    std::uint32_t com_amount_;
    std::uint8_t end_flag;
};
static_assert(sizeof(pkg_comb_position_qry_rsp) == 224);
static_assert(offsetof(pkg_comb_position_qry_rsp, error_id_) == 0);
static_assert(offsetof(pkg_comb_position_qry_rsp, request_id_) == 4);
static_assert(offsetof(pkg_comb_position_qry_rsp, exchange_id_) == 25);
static_assert(offsetof(pkg_comb_position_qry_rsp, com_contract_id_) == 26);
static_assert(offsetof(pkg_comb_position_qry_rsp, com_speculator_) == 188);
static_assert(offsetof(pkg_comb_position_qry_rsp, margin_) == 190);
static_assert(offsetof(pkg_comb_position_qry_rsp, com_amount_) == 219);
static_assert(offsetof(pkg_comb_position_qry_rsp, end_flag) == 223);

struct pkg_comb_position : array_head12<pkg_comb_position_qry_rsp> {
    static constexpr std::uint32_t pkg_opcode = 1528;
};
static_assert(sizeof(pkg_comb_position) == 12);

// A combination contract row. The first 145 bytes follow the exchange contract layout, with
// com_contract_id_ as the text; the reserved run that begins at 144 then reaches up to 193.
struct pkg_comb_contract_rsp {
    std::uint32_t request_id_;
    std::uint8_t exchange_id_;
    std::uint8_t rsv5_[3];
    char com_contract_id_[136];
    std::uint8_t rsv144_[49];
    std::int64_t priority_;
    // A signed four-byte value followed by four reserved bytes. Widening it to eight bytes would
    // keep the total only if rsv205_ were removed at the same time, and would take in bytes that
    // are marked reserved here.
    std::int32_t strategy_type_;
    std::uint8_t rsv205_[4];
    std::uint8_t com_speculator_;
    std::int32_t error_id_;
    std::uint8_t end_flag;
};
static_assert(sizeof(pkg_comb_contract_rsp) == 215);
static_assert(offsetof(pkg_comb_contract_rsp, request_id_) == 0);
static_assert(offsetof(pkg_comb_contract_rsp, exchange_id_) == 4);
static_assert(offsetof(pkg_comb_contract_rsp, com_contract_id_) == 8);
static_assert(offsetof(pkg_comb_contract_rsp, priority_) == 193);
static_assert(offsetof(pkg_comb_contract_rsp, strategy_type_) == 201);
static_assert(offsetof(pkg_comb_contract_rsp, com_speculator_) == 209);
static_assert(offsetof(pkg_comb_contract_rsp, error_id_) == 210);
static_assert(offsetof(pkg_comb_contract_rsp, end_flag) == 214);

struct pkg_comb_contract : array_head12<pkg_comb_contract_rsp> {
    static constexpr std::uint32_t pkg_opcode = 1530;
};
static_assert(sizeof(pkg_comb_contract) == 12);

// A quote request row. With 13 reserved bytes after a four-byte request id, the order id lands at
// 4 + 13 = 17.
struct pkg_for_quote_rtn_rsp {
    std::uint32_t request_id_;
    std::uint8_t rsv4_[13];
    std::int64_t q5_order_id_;
    char contract_id_[136];
    std::uint8_t rsv161_;
    std::uint8_t exchange_id_;
    std::uint8_t rsv163_[17];
    std::uint8_t order_status_;
    // Two unsigned bytes in the quote records, not a signed 32-bit error as in most rows. A stored
    // 0xFFFF widens to 65535 and never to -1, so testing for a negative error would not catch it.
    std::uint16_t error_id_;
    std::uint8_t end_flag;
};
static_assert(sizeof(pkg_for_quote_rtn_rsp) == 184);
static_assert(offsetof(pkg_for_quote_rtn_rsp, request_id_) == 0);
static_assert(offsetof(pkg_for_quote_rtn_rsp, q5_order_id_) == 17);
static_assert(offsetof(pkg_for_quote_rtn_rsp, contract_id_) == 25);
static_assert(offsetof(pkg_for_quote_rtn_rsp, exchange_id_) == 162);
static_assert(offsetof(pkg_for_quote_rtn_rsp, order_status_) == 180);
static_assert(offsetof(pkg_for_quote_rtn_rsp, error_id_) == 181);
static_assert(offsetof(pkg_for_quote_rtn_rsp, end_flag) == 183);

struct pkg_for_quote_rtn_info : array_head12<pkg_for_quote_rtn_rsp> {
    static constexpr std::uint32_t pkg_opcode = 1532;
};
static_assert(sizeof(pkg_for_quote_rtn_info) == 12);

// A quote notice row. Although close in purpose to the previous one by name, it has an eight-byte
// request id and a quote_id_ in place of the order id, so the two layouts part within the first
// few bytes.
struct pkg_for_quote_nty_rsp {
    std::int64_t request_id_;
    // Four bytes here, eight in the two-sided quote record. Widen this one before comparing them;
    // cutting the larger value down could make two different ids look equal.
    std::uint32_t quote_id_;
    std::uint8_t exchange_id_;
    char contract_id_[136];
    std::uint8_t rsv149_;
    std::uint8_t source_;
    char quote_time_[13];
    std::uint8_t rsv164_[4];
    std::uint16_t error_id_;
    std::uint8_t end_flag;
};
static_assert(sizeof(pkg_for_quote_nty_rsp) == 171);
static_assert(offsetof(pkg_for_quote_nty_rsp, request_id_) == 0);
static_assert(offsetof(pkg_for_quote_nty_rsp, quote_id_) == 8);
static_assert(offsetof(pkg_for_quote_nty_rsp, exchange_id_) == 12);
static_assert(offsetof(pkg_for_quote_nty_rsp, contract_id_) == 13);
static_assert(offsetof(pkg_for_quote_nty_rsp, source_) == 150);
static_assert(offsetof(pkg_for_quote_nty_rsp, quote_time_) == 151);
static_assert(offsetof(pkg_for_quote_nty_rsp, error_id_) == 168);
static_assert(offsetof(pkg_for_quote_nty_rsp, end_flag) == 170);

struct pkg_for_quote_nty_info : array_head12<pkg_for_quote_nty_rsp> {
    static constexpr std::uint32_t pkg_opcode = 1534;
};
static_assert(sizeof(pkg_for_quote_nty_info) == 12);

// One two-sided quote row. The buy fields fill 29 bytes from 226 and the sell fields repeat the
// same sequence right after, so each sell offset is the buy offset plus 29: 226 becomes 255, and
// 254 becomes 283. Keep both halves in step when changing either.
struct pkg_for_quote_order_gis_rsp {
    std::int64_t request_id_;
    std::int64_t q5_order_id_;
    std::uint8_t order_status_;
    char contract_id_[136];
    std::uint8_t rsv153_;
    double margin_;
    double fee_;
    std::int64_t local_order_id_;
    char account_id_[13];
    // The comm time comes before the submit time here, at 191 and 208, the reverse of the order
    // row. Both have the same type and spacing, so a block copy between the two records would
    // exchange the times without an error.
    char comm_time_[13];
    std::uint8_t rsv204_[4];
    char submit_time_[13];
    std::uint8_t rsv221_[4];
    std::uint8_t exchange_id_;
    std::uint32_t buy_order_amount_;
    std::uint32_t buy_matched_amount_;
    std::uint32_t buy_cancel_amount_;
    double buy_insert_price_;
    double buy_matched_price_;
    std::uint8_t buy_open_close_;
    std::uint32_t sell_order_amount_;
    std::uint32_t sell_matched_amount_;
    // The side's price pair follows its three 32-bit counts: 255 + 12 = 267. For the buy side the
    // same sum is 226 + 12 = 238.
    std::uint32_t sell_cancel_amount_;
    double sell_insert_price_;
    double sell_matched_price_;
    std::uint8_t sell_open_close_;
    std::uint32_t session_id_;
    std::uint64_t quote_id_;
    std::uint16_t error_id_;
    // Second to last in this row, because order_property_ comes after it at 299. As with the trade
    // row, locate the flag by name and not from the end of the record.
    std::uint8_t end_flag;
    std::uint8_t order_property_;
};
static_assert(sizeof(pkg_for_quote_order_gis_rsp) == 300);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, request_id_) == 0);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, q5_order_id_) == 8);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, order_status_) == 16);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, contract_id_) == 17);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, margin_) == 154);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, fee_) == 162);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, local_order_id_) == 170);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, account_id_) == 178);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, comm_time_) == 191);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, submit_time_) == 208);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, exchange_id_) == 225);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, buy_order_amount_) == 226);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, buy_matched_amount_) == 230);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, buy_cancel_amount_) == 234);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, buy_insert_price_) == 238);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, buy_matched_price_) == 246);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, buy_open_close_) == 254);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, sell_order_amount_) == 255);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, sell_matched_amount_) == 259);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, sell_cancel_amount_) == 263);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, sell_insert_price_) == 267);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, sell_matched_price_) == 275);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, sell_open_close_) == 283);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, session_id_) == 284);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, quote_id_) == 288);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, error_id_) == 296);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, end_flag) == 298);
static_assert(offsetof(pkg_for_quote_order_gis_rsp, order_property_) == 299);

struct pkg_for_quote_order_gis_info : array_head12<pkg_for_quote_order_gis_rsp> {
    static constexpr std::uint32_t pkg_opcode = 1536;
};
static_assert(sizeof(pkg_for_quote_order_gis_info) == 12);

// A per-contract maximum risk row. The one-byte codes run contract_type_, exchange_id_ here, while
// the order and position rows have the exchange first.
struct pkg_max_risk_info_rsp {
    std::uint32_t request_id_;
    std::int32_t error_id_;
    std::uint8_t rsv8_[13];
    char contract_id_[136];
    std::uint8_t rsv157_;
    std::uint8_t contract_type_;
    std::uint8_t exchange_id_;
    // Three reserved bytes bring the first double to 163, still not a multiple of eight. They are
    // part of the message layout and not alignment padding that could be dropped.
    std::uint8_t rsv160_[3];
    double per_max_margin_;
    double per_max_fee_;
    double per_max_premium_;
    std::uint8_t end_flag;
};
static_assert(sizeof(pkg_max_risk_info_rsp) == 188);
static_assert(offsetof(pkg_max_risk_info_rsp, request_id_) == 0);
static_assert(offsetof(pkg_max_risk_info_rsp, error_id_) == 4);
static_assert(offsetof(pkg_max_risk_info_rsp, contract_id_) == 21);
static_assert(offsetof(pkg_max_risk_info_rsp, contract_type_) == 158);
static_assert(offsetof(pkg_max_risk_info_rsp, exchange_id_) == 159);
static_assert(offsetof(pkg_max_risk_info_rsp, per_max_margin_) == 163);
static_assert(offsetof(pkg_max_risk_info_rsp, per_max_fee_) == 171);
static_assert(offsetof(pkg_max_risk_info_rsp, per_max_premium_) == 179);
static_assert(offsetof(pkg_max_risk_info_rsp, end_flag) == 187);

struct pkg_max_risk_info : array_head12<pkg_max_risk_info_rsp> {
    static constexpr std::uint32_t pkg_opcode = 1540;
};
static_assert(sizeof(pkg_max_risk_info) == 12);

// One row of the automatic exercise or abandon query. It has no exchange_id_, q5_order_id_ or
// order_sys_id_, so matching it with other rows has to rest on local_order_id_, session_id_ and
// contract_id_.
struct pkg_auto_exec_aband_qry_rsp {
    std::int32_t error_id_;
    std::uint32_t request_id_;
    std::uint32_t error_no_;
    std::uint32_t session_id_;
    char contract_id_[136];
    std::uint8_t rsv152_;
    std::int64_t local_order_id_;
    std::uint8_t exec_aband_flag_;
    std::uint8_t order_status_;
    char comm_time_[13];
    std::uint8_t rsv176_[4];
    // Same 17-byte step as the comm time before it: 163 + 17 = 180, and 180 + 17 = 197 for
    // end_flag.
    char canceled_time_[13];
    std::uint8_t rsv193_[4];
    std::uint8_t end_flag;
};
static_assert(sizeof(pkg_auto_exec_aband_qry_rsp) == 198);
static_assert(offsetof(pkg_auto_exec_aband_qry_rsp, error_id_) == 0);
static_assert(offsetof(pkg_auto_exec_aband_qry_rsp, request_id_) == 4);
static_assert(offsetof(pkg_auto_exec_aband_qry_rsp, error_no_) == 8);
static_assert(offsetof(pkg_auto_exec_aband_qry_rsp, session_id_) == 12);
static_assert(offsetof(pkg_auto_exec_aband_qry_rsp, contract_id_) == 16);
static_assert(offsetof(pkg_auto_exec_aband_qry_rsp, local_order_id_) == 153);
static_assert(offsetof(pkg_auto_exec_aband_qry_rsp, exec_aband_flag_) == 161);
static_assert(offsetof(pkg_auto_exec_aband_qry_rsp, order_status_) == 162);
static_assert(offsetof(pkg_auto_exec_aband_qry_rsp, comm_time_) == 163);
static_assert(offsetof(pkg_auto_exec_aband_qry_rsp, canceled_time_) == 180);
static_assert(offsetof(pkg_auto_exec_aband_qry_rsp, end_flag) == 197);

struct pkg_auto_exec_aband_info : array_head12<pkg_auto_exec_aband_qry_rsp> {
    static constexpr std::uint32_t pkg_opcode = 1549;
};
static_assert(sizeof(pkg_auto_exec_aband_info) == 12);

// The order-style counterpart of the previous row. Here request_id_ comes before error_id_, the
// opposite of that record; both are four bytes wide, so treating one row as the other would report
// a request number as an error.
struct pkg_opt_exec_aband_qry_rsp {
    std::uint32_t request_id_;
    std::int32_t error_id_;
    std::int64_t q5_order_id_;
    std::int64_t local_order_id_;
    std::uint32_t session_id_;
    char order_sys_id_[20];
    std::uint8_t rsv48_[14];
    char client_id_[13];
    std::uint8_t rsv75_[12];
    char contract_id_[136];
    std::uint8_t rsv223_;
    std::uint8_t exchange_id_;
    // A single reserved byte between the exchange and the one-byte codes. Dropping it would make
    // open_close_ read from 225 and shift the following codes by one, each still a plausible small
    // number.
    std::uint8_t rsv225_;
    std::uint8_t open_close_;
    std::uint8_t speculator_;
    std::uint8_t exec_aband_flag_;
    std::uint8_t close_flag_;
    std::uint32_t order_amount_;
    std::uint32_t cancel_amount_;
    std::uint8_t order_status_;
    char comm_time_[13];
    std::uint8_t rsv252_[4];
    // Offset 256 is a multiple of eight within the row, yet that gives no alignment in a message:
    // after a 12-byte head the first row has it at 268, and further rows step by 294.
    double margin_;
    double fee_;
    std::uint32_t error_no_;
    char canceled_time_[13];
    std::uint8_t rsv289_[4];
    std::uint8_t end_flag;
};
static_assert(sizeof(pkg_opt_exec_aband_qry_rsp) == 294);
static_assert(offsetof(pkg_opt_exec_aband_qry_rsp, request_id_) == 0);
static_assert(offsetof(pkg_opt_exec_aband_qry_rsp, error_id_) == 4);
static_assert(offsetof(pkg_opt_exec_aband_qry_rsp, q5_order_id_) == 8);
static_assert(offsetof(pkg_opt_exec_aband_qry_rsp, local_order_id_) == 16);
static_assert(offsetof(pkg_opt_exec_aband_qry_rsp, session_id_) == 24);
static_assert(offsetof(pkg_opt_exec_aband_qry_rsp, order_sys_id_) == 28);
static_assert(offsetof(pkg_opt_exec_aband_qry_rsp, client_id_) == 62);
static_assert(offsetof(pkg_opt_exec_aband_qry_rsp, contract_id_) == 87);
static_assert(offsetof(pkg_opt_exec_aband_qry_rsp, exchange_id_) == 224);
static_assert(offsetof(pkg_opt_exec_aband_qry_rsp, open_close_) == 226);
static_assert(offsetof(pkg_opt_exec_aband_qry_rsp, speculator_) == 227);
static_assert(offsetof(pkg_opt_exec_aband_qry_rsp, exec_aband_flag_) == 228);
static_assert(offsetof(pkg_opt_exec_aband_qry_rsp, close_flag_) == 229);
static_assert(offsetof(pkg_opt_exec_aband_qry_rsp, order_amount_) == 230);
static_assert(offsetof(pkg_opt_exec_aband_qry_rsp, cancel_amount_) == 234);
static_assert(offsetof(pkg_opt_exec_aband_qry_rsp, order_status_) == 238);
static_assert(offsetof(pkg_opt_exec_aband_qry_rsp, comm_time_) == 239);
static_assert(offsetof(pkg_opt_exec_aband_qry_rsp, margin_) == 256);
static_assert(offsetof(pkg_opt_exec_aband_qry_rsp, fee_) == 264);
static_assert(offsetof(pkg_opt_exec_aband_qry_rsp, error_no_) == 272);
static_assert(offsetof(pkg_opt_exec_aband_qry_rsp, canceled_time_) == 276);
static_assert(offsetof(pkg_opt_exec_aband_qry_rsp, end_flag) == 293);

struct pkg_opt_exec_aband_info : array_head12<pkg_opt_exec_aband_qry_rsp> {
    static constexpr std::uint32_t pkg_opcode = 1551;
};
static_assert(sizeof(pkg_opt_exec_aband_info) == 12);

// One inter-variety rule with two legs. A leg takes 17 bytes: eight of text, five reserved and a
// four-byte ratio. The second leg therefore repeats the first at plus 17, from 171 to 188 for the
// id and from 184 to 201 for the ratio.
struct pkg_rule_inter_var_info_rsp {
    std::uint32_t request_id_;
    std::int32_t error_id_;
    std::uint8_t exchange_id_;
    char trading_day_[13];
    std::uint32_t group_no_;
    char group_name_[128];
    std::uint8_t rsv154_;
    std::int64_t priority_;
    double inter_rate_;
    char variety_id_leg1_[8];
    // Five reserved bytes follow the variety text here, but one in the intra-variety and margin
    // records. The text width of eight is shared; the distance to the next field is not.
    std::uint8_t rsv179_[5];
    std::uint32_t ratio_leg1_;
    char variety_id_leg2_[8];
    std::uint8_t rsv196_[5];
    std::uint32_t ratio_leg2_;
    std::uint8_t rsv205_[16];
    std::uint8_t end_flag;
};
static_assert(sizeof(pkg_rule_inter_var_info_rsp) == 222);
static_assert(offsetof(pkg_rule_inter_var_info_rsp, request_id_) == 0);
static_assert(offsetof(pkg_rule_inter_var_info_rsp, error_id_) == 4);
static_assert(offsetof(pkg_rule_inter_var_info_rsp, exchange_id_) == 8);
static_assert(offsetof(pkg_rule_inter_var_info_rsp, trading_day_) == 9);
static_assert(offsetof(pkg_rule_inter_var_info_rsp, group_no_) == 22);
static_assert(offsetof(pkg_rule_inter_var_info_rsp, group_name_) == 26);
static_assert(offsetof(pkg_rule_inter_var_info_rsp, priority_) == 155);
static_assert(offsetof(pkg_rule_inter_var_info_rsp, inter_rate_) == 163);
static_assert(offsetof(pkg_rule_inter_var_info_rsp, variety_id_leg1_) == 171);
static_assert(offsetof(pkg_rule_inter_var_info_rsp, ratio_leg1_) == 184);
static_assert(offsetof(pkg_rule_inter_var_info_rsp, variety_id_leg2_) == 188);
static_assert(offsetof(pkg_rule_inter_var_info_rsp, ratio_leg2_) == 201);
static_assert(offsetof(pkg_rule_inter_var_info_rsp, end_flag) == 221);

struct pkg_rule_inter_var_info : array_head12<pkg_rule_inter_var_info_rsp> {
    static constexpr std::uint32_t pkg_opcode = 1557;
};
static_assert(sizeof(pkg_rule_inter_var_info) == 12);

// One intra-variety rule. It starts like the inter-variety rule up to the trading day, then
// continues with variety_id_ at 22, where that record has group_no_.
struct pkg_rule_intra_var_info_rsp {
    std::uint32_t request_id_;
    std::int32_t error_id_;
    std::uint8_t exchange_id_;
    char trading_day_[13];
    char variety_id_[8];
    std::uint8_t rsv30_;
    char std_contract_id_[136];
    std::uint8_t rsv167_;
    double std_margin_;
    double normal_rate_;
    double delivery_rate_;
    std::uint8_t rsv192_[16];
    std::uint8_t end_flag;
};
static_assert(sizeof(pkg_rule_intra_var_info_rsp) == 209);
static_assert(offsetof(pkg_rule_intra_var_info_rsp, request_id_) == 0);
static_assert(offsetof(pkg_rule_intra_var_info_rsp, error_id_) == 4);
static_assert(offsetof(pkg_rule_intra_var_info_rsp, exchange_id_) == 8);
static_assert(offsetof(pkg_rule_intra_var_info_rsp, trading_day_) == 9);
static_assert(offsetof(pkg_rule_intra_var_info_rsp, variety_id_) == 22);
static_assert(offsetof(pkg_rule_intra_var_info_rsp, std_contract_id_) == 31);
static_assert(offsetof(pkg_rule_intra_var_info_rsp, std_margin_) == 168);
static_assert(offsetof(pkg_rule_intra_var_info_rsp, normal_rate_) == 176);
static_assert(offsetof(pkg_rule_intra_var_info_rsp, delivery_rate_) == 184);
static_assert(offsetof(pkg_rule_intra_var_info_rsp, end_flag) == 208);

struct pkg_rule_intra_var_info : array_head12<pkg_rule_intra_var_info_rsp> {
    static constexpr std::uint32_t pkg_opcode = 1559;
};
static_assert(sizeof(pkg_rule_intra_var_info) == 12);

// Margin figures for one account and variety: 52 consecutive doubles from offset 31, ending at 31
// + 52 * 8 = 447, where the reserved run begins. The error comes before the request id, unlike in
// the two rule records above.
struct pkg_rule_var_margin_detail_qry_rsp {
    std::int32_t error_id_;
    std::uint32_t request_id_;
    char account_id_[13];
    char variety_id_[8];
    std::uint8_t rsv29_;
    std::uint8_t exchange_id_;
    double client_margin_;
    double exchange_margin_;
    double client_freeze_margin_;
    // Volumes are doubles in this record, whereas the position rows keep them as 64-bit integers.
    // Convert deliberately, and avoid exact equality when comparing with a computed sum.
    double intra_buy_total_posi_volume_;
    double intra_sell_total_posi_volume_;
    double intra_posi_volume_;
    double intra_buy_inter_posi_volume_;
    double intra_sell_inter_posi_volume_;
    // The sell figure precedes the buy figure here, at 95 and 103. The other buy and sell pairs in
    // this record start with buy, including the delivery pair at 167 and 175, so a loop that
    // assumes one order would swap these two.
    double intra_sell_single_posi_volume_;
    double intra_buy_single_posi_volume_;
    double intra_margin_;
    double intra_inter_margin_;
    double intra_single_margin_;
    double intra_extra_margin_;
    // The delivery block has eight figures where the intra block has eleven, since there are no
    // inter counterparts for it. The two blocks thus cannot be mapped onto each other with a fixed
    // distance.
    double delivery_buy_total_posi_volume_;
    double delivery_sell_total_posi_volume_;
    double delivery_intra_posi_volume_;
    double delivery_buy_single_posi_volume_;
    double delivery_sell_single_posi_volume_;
    double delivery_intra_margin_;
    double delivery_single_margin_;
    double delivery_extra_margin_;
    double no_comb_buy_total_posi_volume_;
    double no_comb_sell_total_posi_volume_;
    double no_comb_single_margin_;
    double no_comb_extra_margin_;
    // Start of the insert figures. The ten intra fields take 80 bytes and the ten delivery fields
    // repeat them in the same order, so a delivery offset is the intra offset plus 80: 239 becomes
    // 319, and 311 becomes 391.
    double intra_buy_insert_open_volume_;
    double intra_sell_insert_open_volume_;
    double intra_insert_open_freeze_margin_;
    double intra_insert_open_extra_margin_;
    double intra_insert_open_freeze_bs_margin_;
    double intra_insert_open_client_freeze_margin_;
    double intra_buy_insert_close_volume_;
    double intra_sell_insert_close_volume_;
    double intra_insert_close_freeze_margin_;
    double intra_insert_close_client_freeze_margin_;
    double delivery_buy_insert_open_volume_;
    double delivery_sell_insert_open_volume_;
    double delivery_insert_open_freeze_margin_;
    double delivery_insert_open_extra_margin_;
    double delivery_insert_open_freeze_bs_margin_;
    double delivery_insert_open_client_freeze_margin_;
    double delivery_buy_insert_close_volume_;
    double delivery_sell_insert_close_volume_;
    double delivery_insert_close_freeze_margin_;
    double delivery_insert_close_client_freeze_margin_;
    // The no_comb insert block has six fields, for opening alone, and orders its margins
    // differently from the two blocks before it. The plus 80 rule stops here.
    double no_comb_buy_insert_open_volume_;
    double no_comb_sell_insert_open_volume_;
    double no_comb_insert_open_freeze_single_margin_;
    double no_comb_insert_open_extra_margin_;
    double no_comb_insert_open_freeze_margin_;
    double no_comb_insert_open_client_freeze_margin_;
    std::uint8_t rsv447_[16];
    std::uint8_t end_flag;
};
// 447 + 16 + 1 = 464. Swapping two of the doubles leaves this sum unchanged, so with so many alike
// names the offset asserts below are the real check.
static_assert(sizeof(pkg_rule_var_margin_detail_qry_rsp) == 464);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, error_id_) == 0);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, request_id_) == 4);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, account_id_) == 8);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, variety_id_) == 21);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, exchange_id_) == 30);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, client_margin_) == 31);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, exchange_margin_) == 39);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, client_freeze_margin_) == 47);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, intra_buy_total_posi_volume_) == 55);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, intra_sell_total_posi_volume_) == 63);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, intra_posi_volume_) == 71);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, intra_buy_inter_posi_volume_) == 79);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, intra_sell_inter_posi_volume_) == 87);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, intra_sell_single_posi_volume_) == 95);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, intra_buy_single_posi_volume_) == 103);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, intra_margin_) == 111);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, intra_inter_margin_) == 119);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, intra_single_margin_) == 127);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, intra_extra_margin_) == 135);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, delivery_buy_total_posi_volume_) == 143);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, delivery_sell_total_posi_volume_) == 151);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, delivery_intra_posi_volume_) == 159);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, delivery_buy_single_posi_volume_) == 167);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, delivery_sell_single_posi_volume_) == 175);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, delivery_intra_margin_) == 183);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, delivery_single_margin_) == 191);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, delivery_extra_margin_) == 199);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, no_comb_buy_total_posi_volume_) == 207);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, no_comb_sell_total_posi_volume_) == 215);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, no_comb_single_margin_) == 223);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, no_comb_extra_margin_) == 231);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, intra_buy_insert_open_volume_) == 239);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, intra_sell_insert_open_volume_) == 247);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, intra_insert_open_freeze_margin_) == 255);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, intra_insert_open_extra_margin_) == 263);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, intra_insert_open_freeze_bs_margin_) == 271);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, intra_insert_open_client_freeze_margin_) == 279);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, intra_buy_insert_close_volume_) == 287);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, intra_sell_insert_close_volume_) == 295);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, intra_insert_close_freeze_margin_) == 303);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, intra_insert_close_client_freeze_margin_) == 311);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, delivery_buy_insert_open_volume_) == 319);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, delivery_sell_insert_open_volume_) == 327);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, delivery_insert_open_freeze_margin_) == 335);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, delivery_insert_open_extra_margin_) == 343);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, delivery_insert_open_freeze_bs_margin_) == 351);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, delivery_insert_open_client_freeze_margin_) == 359);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, delivery_buy_insert_close_volume_) == 367);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, delivery_sell_insert_close_volume_) == 375);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, delivery_insert_close_freeze_margin_) == 383);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, delivery_insert_close_client_freeze_margin_) == 391);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, no_comb_buy_insert_open_volume_) == 399);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, no_comb_sell_insert_open_volume_) == 407);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, no_comb_insert_open_freeze_single_margin_) == 415);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, no_comb_insert_open_extra_margin_) == 423);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, no_comb_insert_open_freeze_margin_) == 431);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, no_comb_insert_open_client_freeze_margin_) == 439);
static_assert(offsetof(pkg_rule_var_margin_detail_qry_rsp, end_flag) == 463);

struct pkg_rule_var_margin_detail_rsp_info : array_head12<pkg_rule_var_margin_detail_qry_rsp> {
    static constexpr std::uint32_t pkg_opcode = 1563;
};
static_assert(sizeof(pkg_rule_var_margin_detail_rsp_info) == 12);

// The smallest row here, at 24 bytes.
struct pkg_variety_status_rsp_data {
    std::uint32_t request_id_;
    // Takes four bytes, while exchange_id_ is a single byte in the other records that carry it.
    // Using a one-byte type to match them would move variety_id_ to offset 5.
    std::uint32_t exchange_id_;
    char variety_id_[8];
    std::uint8_t rsv16_;
    std::uint8_t variety_type_;
    std::uint8_t variety_status_;
    std::int32_t error_id_;
    std::uint8_t end_flag;
};
static_assert(sizeof(pkg_variety_status_rsp_data) == 24);
static_assert(offsetof(pkg_variety_status_rsp_data, request_id_) == 0);
static_assert(offsetof(pkg_variety_status_rsp_data, exchange_id_) == 4);
static_assert(offsetof(pkg_variety_status_rsp_data, variety_id_) == 8);
static_assert(offsetof(pkg_variety_status_rsp_data, variety_type_) == 17);
static_assert(offsetof(pkg_variety_status_rsp_data, variety_status_) == 18);
static_assert(offsetof(pkg_variety_status_rsp_data, error_id_) == 19);
static_assert(offsetof(pkg_variety_status_rsp_data, end_flag) == 23);

// Its count is a signed 32-bit value, unlike the other 12-byte heads.
struct pkg_variety_status_qry_rsp : array_head<pkg_variety_status_rsp_data, std::int32_t, 4> {
    // Read the count as signed before using it: a value of -1 compared with or multiplied by an
    // unsigned size becomes enormous. A loop over rows needs a check for a negative count first.
    static constexpr std::uint32_t pkg_opcode = 1555;
};
static_assert(sizeof(pkg_variety_status_qry_rsp) == 12);
// cnt is inherited from the head template. With four bytes before it and four for the count
// itself, the last four of the twelve come after it, so a 16-bit read of the count would see half
// of it.
static_assert(offsetof(pkg_variety_status_qry_rsp, cnt) == 4);
// Records that arrive only inside reassembled compressed answers (inner opcodes 1565 and 1561).
struct pkg_rule_info_rsp {
    // This row has no head struct of its own with an opcode, because its messages travel under the
    // opcode of the compressed carrier. Dispatch has to use the inner opcode once the data is
    // unpacked.
    std::uint32_t request_id_;
    std::int32_t error_id_;
    std::uint8_t exchange_id_;
    std::uint8_t contract_style_;
    char contract_id_[136];
    std::uint8_t rsv146_;
    double buy_extra_margin_;
    double sell_extra_margin_;
    // Four rates in the order speculative buy, speculative sell, hedge buy, hedge sell, from 163
    // in steps of eight. The hedge pair is the speculative pair plus 16 bytes.
    double spec_buy_conversion_rate_;
    double spec_sell_conversion_rate_;
    double hedge_buy_conversion_rate_;
    double hedge_sell_conversion_rate_;
    std::uint8_t is_deep_otm_opt_;
    char trading_day_[13];
    std::uint32_t group_no_;
    // 128 bytes of text and one reserved byte lead from 213 to std_contract_id_ at 342. The
    // inter-variety rule has the same group number and name pair, at 22 and 26.
    char group_name_[128];
    std::uint8_t rsv341_;
    char std_contract_id_[136];
    std::uint8_t rsv478_[17];
    std::uint8_t end_flag;
};
static_assert(sizeof(pkg_rule_info_rsp) == 496);
static_assert(offsetof(pkg_rule_info_rsp, request_id_) == 0);
static_assert(offsetof(pkg_rule_info_rsp, error_id_) == 4);
static_assert(offsetof(pkg_rule_info_rsp, exchange_id_) == 8);
static_assert(offsetof(pkg_rule_info_rsp, contract_style_) == 9);
static_assert(offsetof(pkg_rule_info_rsp, contract_id_) == 10);
static_assert(offsetof(pkg_rule_info_rsp, buy_extra_margin_) == 147);
static_assert(offsetof(pkg_rule_info_rsp, sell_extra_margin_) == 155);
static_assert(offsetof(pkg_rule_info_rsp, spec_buy_conversion_rate_) == 163);
static_assert(offsetof(pkg_rule_info_rsp, spec_sell_conversion_rate_) == 171);
static_assert(offsetof(pkg_rule_info_rsp, hedge_buy_conversion_rate_) == 179);
static_assert(offsetof(pkg_rule_info_rsp, hedge_sell_conversion_rate_) == 187);
static_assert(offsetof(pkg_rule_info_rsp, is_deep_otm_opt_) == 195);
static_assert(offsetof(pkg_rule_info_rsp, trading_day_) == 196);
static_assert(offsetof(pkg_rule_info_rsp, group_no_) == 209);
static_assert(offsetof(pkg_rule_info_rsp, group_name_) == 213);
static_assert(offsetof(pkg_rule_info_rsp, std_contract_id_) == 342);
static_assert(offsetof(pkg_rule_info_rsp, end_flag) == 495);

// A row of 57 bytes. Since 57 is odd, every other row starts at an odd distance from the first, so
// ratio_ should be copied out by value.
struct pkg_client_ratio_info_rsp {
    std::uint32_t request_id_;
    std::int32_t error_id_;
    char account_id_[13];
    std::uint8_t exchange_id_;
    char variety_id_[8];
    std::uint8_t rsv30_[2];
    double ratio_;
    std::uint8_t rsv40_[16];
    std::uint8_t end_flag;
};
static_assert(sizeof(pkg_client_ratio_info_rsp) == 57);
static_assert(offsetof(pkg_client_ratio_info_rsp, request_id_) == 0);
static_assert(offsetof(pkg_client_ratio_info_rsp, error_id_) == 4);
static_assert(offsetof(pkg_client_ratio_info_rsp, account_id_) == 8);
static_assert(offsetof(pkg_client_ratio_info_rsp, exchange_id_) == 21);
static_assert(offsetof(pkg_client_ratio_info_rsp, variety_id_) == 22);
static_assert(offsetof(pkg_client_ratio_info_rsp, ratio_) == 32);
static_assert(offsetof(pkg_client_ratio_info_rsp, end_flag) == 56);

// One LZ4 segment of a large query answer.
struct pkg_compress_seg_data {
    // Each segment repeats the request id, so segments can be matched to their query without the
    // head.
    std::uint32_t request_id_;
    // Unsigned here, in contrast to the signed error in most rows; a negative code stored in these
    // bits reads as a large positive number.
    std::uint32_t error_id_;
    std::int32_t total_len_;
    // A signed 32-bit length beside a data area of 800 bytes, so the type admits values the array
    // cannot hold. Check that it lies between 0 and 800 before using it as a copy length, since a
    // negative value converted to a size becomes huge.
    std::int32_t data_len_;
    // Placed before the data, not at the end of the struct, because the data area comes last.
    std::uint8_t end_flag;
    // Compressed bytes, so segment borders say nothing about row borders. Do not cast this area to
    // a row type: rows exist once the pieces have been joined in order and unpacked.
    std::uint8_t data_[800];
};
// The size counts the full 800 data bytes whatever data_len_ says, and it is the stride between
// segments in an array. Segment 2 starts at 12 + 2 * 817 = 1646, and its data 17 bytes later at
// 1663.
static_assert(sizeof(pkg_compress_seg_data) == 817);
static_assert(offsetof(pkg_compress_seg_data, request_id_) == 0);
static_assert(offsetof(pkg_compress_seg_data, error_id_) == 4);
static_assert(offsetof(pkg_compress_seg_data, total_len_) == 8);
static_assert(offsetof(pkg_compress_seg_data, data_len_) == 12);
static_assert(offsetof(pkg_compress_seg_data, end_flag) == 16);
static_assert(offsetof(pkg_compress_seg_data, data_) == 17);

// Head of a compressed answer: cnt segments follow from body offset 12.
struct pkg_compress_data_send_rsp {
    // Identifies the carrier itself. It is a compile-time constant and must not be confused with
    // the member opcode below, which is read from the message and tells what the unpacked data
    // contains.
    static constexpr std::uint32_t pkg_opcode = 1541;
    using record_type = pkg_compress_seg_data;
    // Here the flag opens the head, at offset 0, and each segment has its own flag as well. They
    // are separate bytes, and reading one does not give the other.
    std::uint8_t end_flag;
    std::uint8_t rsv1_[3];
    // Two bytes, with two reserved bytes behind it that bring the inner opcode to offset 8. For a
    // count of 3 the body needs 12 + 3 * 817 = 2463 bytes, which should be checked against the
    // received length before any segment is touched.
    std::uint16_t cnt;
    std::uint8_t rsv6_[2];
    std::uint32_t opcode; // inner answer opcode
};
// Written out by hand instead of derived from an array head, so this assert and the two below are
// what keep it in line with the 12-byte start of the segments.
static_assert(sizeof(pkg_compress_data_send_rsp) == 12);
static_assert(offsetof(pkg_compress_data_send_rsp, cnt) == 4);
static_assert(offsetof(pkg_compress_data_send_rsp, opcode) == 8);
#pragma pack(pop)

} // namespace ns_quarlo
