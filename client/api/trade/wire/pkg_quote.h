/*
 * Fixes the byte layout of the packages that insert, cancel and match an order with a buy and a
 * sell leg, and of those that ask for a quote. Each struct is plain data packed to one byte, names
 * its package number in a compile-time constant that takes no space in the body, and is followed
 * by assertions that stop the build when its size or a named field moves. The numbers run from
 * 1014 to 1024 without a gap. Nothing here converts byte order, checks a length or terminates a
 * string, so that work belongs to the code that fills or reads the bodies.
 */
#pragma once
// Two-sided quote and request-for-quote packages.

#include <cstddef>
#include <cstdint>

#include "pkg_order.h"

namespace ns_quarlo {

#pragma pack(push, 1)

// Amount, price, speculator and open/close come in buy and sell pairs, while contract, exchange,
// seat and order property are given once for both legs. Packing leaves many fields unaligned, such
// as the buy price at byte 61, so copy values in and out instead of binding a pointer or reference
// to them.
struct pkg_quote_order_insert_req {
    static constexpr std::uint32_t pkg_opcode = 1014;
    std::int64_t local_order_id_;
    std::int64_t request_id_;
    std::uint32_t account_no_;
    std::uint32_t buy_order_amount_;
    std::uint32_t sell_order_amount_;
    // Holds 24 bytes here but 13 in the responses and returns below, so a copy between the two
    // must be bounded by the smaller array.
    char client_id_[24];
    // The number in a reserved field's name is its byte offset: 28 + 24 = 52. Keep that true when
    // a gap is split or given a meaning, and keep the total width unchanged so that later fields
    // stay put.
    std::uint8_t rsv52_;
    // Signed here but unsigned in the insert response and return. The width is the same, so a cast
    // keeps the bits, yet a negative value would compare there as a very large number.
    std::int64_t quote_id_;
    double buy_insert_price_;
    double sell_insert_price_;
    std::uint8_t exchange_id_;
    std::uint8_t rsv78_[3];
    std::uint8_t buy_speculator_;
    std::uint8_t sell_speculator_;
    std::uint8_t buy_open_close_;
    std::uint8_t sell_open_close_;
    std::uint8_t rsv85_[2];
    // Contract ids are 136 bytes in each struct that declares one here, so the whole array can be
    // copied from one package to another. The type does not guarantee a terminating zero, so reads
    // should be bounded by the array size.
    char contract_id_[136];
    std::uint8_t rsv223_;
    std::uint8_t contract_type_;
    std::uint16_t seat_no_;
    std::uint8_t order_property_;
    std::uint32_t session_id_;
};
// The size check catches a lost pack setting or a changed width, but not two fields of equal width
// that trade places. The offset checks after it cover that case for the named fields.
static_assert(sizeof(pkg_quote_order_insert_req) == 232);
static_assert(offsetof(pkg_quote_order_insert_req, local_order_id_) == 0);
static_assert(offsetof(pkg_quote_order_insert_req, request_id_) == 8);
static_assert(offsetof(pkg_quote_order_insert_req, account_no_) == 16);
static_assert(offsetof(pkg_quote_order_insert_req, buy_order_amount_) == 20);
static_assert(offsetof(pkg_quote_order_insert_req, sell_order_amount_) == 24);
static_assert(offsetof(pkg_quote_order_insert_req, client_id_) == 28);
// 28 + 24 + 1 = 53, an offset that exists only under one-byte packing; natural alignment would
// push this 64-bit field to 56.
static_assert(offsetof(pkg_quote_order_insert_req, quote_id_) == 53);
static_assert(offsetof(pkg_quote_order_insert_req, buy_insert_price_) == 61);
static_assert(offsetof(pkg_quote_order_insert_req, sell_insert_price_) == 69);
static_assert(offsetof(pkg_quote_order_insert_req, exchange_id_) == 77);
static_assert(offsetof(pkg_quote_order_insert_req, buy_speculator_) == 81);
static_assert(offsetof(pkg_quote_order_insert_req, sell_speculator_) == 82);
static_assert(offsetof(pkg_quote_order_insert_req, buy_open_close_) == 83);
static_assert(offsetof(pkg_quote_order_insert_req, sell_open_close_) == 84);
static_assert(offsetof(pkg_quote_order_insert_req, contract_id_) == 87);
static_assert(offsetof(pkg_quote_order_insert_req, contract_type_) == 224);
static_assert(offsetof(pkg_quote_order_insert_req, seat_no_) == 225);
static_assert(offsetof(pkg_quote_order_insert_req, order_property_) == 227);
static_assert(offsetof(pkg_quote_order_insert_req, session_id_) == 228);

// Adds only the package number to the inherited body, so the layout is entirely that of
// order_cancel_body. The pack setting in this header cannot change that base, because it was
// already laid out when its own header was included.
struct pkg_quote_order_cancel_req : order_cancel_body {
    static constexpr std::uint32_t pkg_opcode = 1017;
};
// Any change to the size of the shared cancel body stops the build here, even if the edit was
// meant for another package that uses it.
static_assert(sizeof(pkg_quote_order_cancel_req) == 191);

// Carries no side, price, amount or local order id, which leaves request_id_ as the field for
// pairing an answer with this request. Exchange and client id follow the contract here, unlike in
// the insert request, so the two bodies share no common prefix.
struct pkg_for_quote_req {
    static constexpr std::uint32_t pkg_opcode = 1021;
    std::int64_t request_id_;
    std::uint32_t account_no_;
    char contract_id_[136];
    std::uint8_t rsv148_[3];
    std::uint8_t exchange_id_;
    char client_id_[24];
    std::uint8_t rsv176_;
};
static_assert(sizeof(pkg_for_quote_req) == 177);
static_assert(offsetof(pkg_for_quote_req, request_id_) == 0);
static_assert(offsetof(pkg_for_quote_req, account_no_) == 8);
static_assert(offsetof(pkg_for_quote_req, contract_id_) == 12);
static_assert(offsetof(pkg_for_quote_req, exchange_id_) == 151);
static_assert(offsetof(pkg_for_quote_req, client_id_) == 152);

// Returns both request_id_ and local_order_id_, so an answer can be paired with its request by
// either one. They appear in the opposite order to the request and after two other fields, so copy
// them by name, never as a block.
struct pkg_quote_order_insert_rsp {
    static constexpr std::uint32_t pkg_opcode = 1015;
    std::uint32_t error_id_;
    std::uint64_t quote_id_;
    std::int64_t request_id_;
    std::int64_t local_order_id_;
    std::int64_t q5_order_id_;
    std::uint8_t order_status_;
    std::uint8_t rsv37_[17];
    std::uint32_t session_id_;
    char client_id_[13];
    // These 12 bytes follow a 13-byte client id, and 58 + 13 + 12 = 83 is where the contract
    // starts. Widening the client id means shrinking this gap by the same amount.
    std::uint8_t rsv71_[12];
    char contract_id_[136];
    std::uint8_t rsv219_[32];
    // 83 + 136 + 32 = 251, so both doubles in this body sit at odd addresses relative to its
    // start.
    double margin_;
    double fee_;
    std::uint8_t rsv267_[2];
    std::uint8_t order_property_;
};
static_assert(sizeof(pkg_quote_order_insert_rsp) == 270);
static_assert(offsetof(pkg_quote_order_insert_rsp, error_id_) == 0);
static_assert(offsetof(pkg_quote_order_insert_rsp, quote_id_) == 4);
static_assert(offsetof(pkg_quote_order_insert_rsp, request_id_) == 12);
static_assert(offsetof(pkg_quote_order_insert_rsp, local_order_id_) == 20);
static_assert(offsetof(pkg_quote_order_insert_rsp, q5_order_id_) == 28);
static_assert(offsetof(pkg_quote_order_insert_rsp, order_status_) == 36);
static_assert(offsetof(pkg_quote_order_insert_rsp, session_id_) == 54);
static_assert(offsetof(pkg_quote_order_insert_rsp, client_id_) == 58);
static_assert(offsetof(pkg_quote_order_insert_rsp, contract_id_) == 83);
static_assert(offsetof(pkg_quote_order_insert_rsp, margin_) == 251);
static_assert(offsetof(pkg_quote_order_insert_rsp, fee_) == 259);
static_assert(offsetof(pkg_quote_order_insert_rsp, order_property_) == 269);

// Has no request_id_, so a receiver links it to an earlier insert through local_order_id_,
// q5_order_id_ or quote_id_. Prices, amounts and open/close flags are again given for each leg.
struct pkg_quote_insert_order_rtn {
    static constexpr std::uint32_t pkg_opcode = 1016;
    // Because of this leading gap error_id_ sits at byte 16, not at byte 0 as in the insert
    // response. Code shared between packages cannot read the error from a fixed position.
    std::uint8_t rsv0_[8];
    std::uint64_t quote_id_;
    std::uint32_t error_id_;
    std::int64_t q5_order_id_;
    std::int64_t local_order_id_;
    char order_sys_id_[20];
    std::uint8_t rsv56_;
    // A second 20-byte id, kept apart from the first by one reserved byte: 36 + 20 + 1 = 57.
    // Reading past the end of the first array would run into this one.
    char order_sys_id_two_[20];
    std::uint8_t rsv77_[18];
    std::uint32_t session_id_;
    char client_id_[13];
    std::uint8_t rsv112_[12];
    char contract_id_[136];
    std::uint8_t rsv260_;
    std::uint8_t exchange_id_;
    std::uint8_t contract_type_;
    std::uint8_t buy_open_close_;
    std::uint8_t sell_open_close_;
    // One value for the whole package, whereas the insert request has a separate one for each leg.
    std::uint8_t speculator_;
    std::uint8_t rsv266_;
    double buy_insert_price_;
    double sell_insert_price_;
    std::uint32_t buy_order_amount_;
    std::uint32_t sell_order_amount_;
    std::uint8_t order_status_;
    std::uint8_t rsv292_[43];
    std::uint64_t flow_no_;
    std::uint64_t pri_flow_no_;
    std::uint16_t seat_no_;
    std::uint8_t order_property_;
    std::uint8_t rsv354_[21];
};
static_assert(sizeof(pkg_quote_insert_order_rtn) == 375);
static_assert(offsetof(pkg_quote_insert_order_rtn, quote_id_) == 8);
static_assert(offsetof(pkg_quote_insert_order_rtn, error_id_) == 16);
static_assert(offsetof(pkg_quote_insert_order_rtn, q5_order_id_) == 20);
static_assert(offsetof(pkg_quote_insert_order_rtn, local_order_id_) == 28);
static_assert(offsetof(pkg_quote_insert_order_rtn, order_sys_id_) == 36);
static_assert(offsetof(pkg_quote_insert_order_rtn, order_sys_id_two_) == 57);
static_assert(offsetof(pkg_quote_insert_order_rtn, session_id_) == 95);
static_assert(offsetof(pkg_quote_insert_order_rtn, client_id_) == 99);
static_assert(offsetof(pkg_quote_insert_order_rtn, contract_id_) == 124);
static_assert(offsetof(pkg_quote_insert_order_rtn, exchange_id_) == 261);
static_assert(offsetof(pkg_quote_insert_order_rtn, contract_type_) == 262);
static_assert(offsetof(pkg_quote_insert_order_rtn, buy_open_close_) == 263);
static_assert(offsetof(pkg_quote_insert_order_rtn, sell_open_close_) == 264);
static_assert(offsetof(pkg_quote_insert_order_rtn, speculator_) == 265);
static_assert(offsetof(pkg_quote_insert_order_rtn, buy_insert_price_) == 267);
static_assert(offsetof(pkg_quote_insert_order_rtn, sell_insert_price_) == 275);
static_assert(offsetof(pkg_quote_insert_order_rtn, buy_order_amount_) == 283);
static_assert(offsetof(pkg_quote_insert_order_rtn, sell_order_amount_) == 287);
static_assert(offsetof(pkg_quote_insert_order_rtn, order_status_) == 291);
static_assert(offsetof(pkg_quote_insert_order_rtn, flow_no_) == 335);
static_assert(offsetof(pkg_quote_insert_order_rtn, pri_flow_no_) == 343);
static_assert(offsetof(pkg_quote_insert_order_rtn, seat_no_) == 351);
static_assert(offsetof(pkg_quote_insert_order_rtn, order_property_) == 353);

// Has no quote_id_, so the request id and the two order ids are what connect it to a quote.
struct pkg_quote_cancel_order_rsp {
    static constexpr std::uint32_t pkg_opcode = 1018;
    std::uint32_t error_id_;
    std::int64_t request_id_;
    std::int64_t local_order_id_;
    std::int64_t q5_order_id_;
    std::uint8_t rsv28_[21];
    std::uint32_t session_id_;
    // Follows session_id_ here, while in the insert response the status comes well before the
    // session.
    std::uint8_t order_status_;
    std::uint8_t rsv54_[9];
    char contract_id_[136];
    std::uint8_t rsv199_;
    char client_id_[13];
    std::uint8_t rsv213_[14];
};
static_assert(sizeof(pkg_quote_cancel_order_rsp) == 227);
static_assert(offsetof(pkg_quote_cancel_order_rsp, error_id_) == 0);
static_assert(offsetof(pkg_quote_cancel_order_rsp, request_id_) == 4);
static_assert(offsetof(pkg_quote_cancel_order_rsp, local_order_id_) == 12);
static_assert(offsetof(pkg_quote_cancel_order_rsp, q5_order_id_) == 20);
static_assert(offsetof(pkg_quote_cancel_order_rsp, session_id_) == 49);
static_assert(offsetof(pkg_quote_cancel_order_rsp, order_status_) == 53);
static_assert(offsetof(pkg_quote_cancel_order_rsp, contract_id_) == 63);
static_assert(offsetof(pkg_quote_cancel_order_rsp, client_id_) == 200);

// Describes one side only: a single buy_sell_, open_close_ and cancel_amount_ replace the pairs of
// the insert packages. Read buy_sell_ before applying the amount to a leg. There is no request_id_
// to match on.
struct pkg_quote_cancel_order_rtn {
    static constexpr std::uint32_t pkg_opcode = 1019;
    std::uint32_t error_id_;
    std::uint8_t rsv4_[8];
    std::int64_t local_order_id_;
    std::int64_t q5_order_id_;
    char order_sys_id_[20];
    std::uint8_t rsv48_[5];
    char contract_id_[136];
    std::uint8_t rsv189_;
    std::uint8_t buy_sell_;
    std::uint8_t open_close_;
    std::uint32_t cancel_amount_;
    std::uint8_t speculator_;
    std::uint8_t exchange_id_;
    std::uint32_t session_id_;
    std::uint8_t order_status_;
    std::uint8_t rsv203_[33];
    char client_id_[13];
    std::uint8_t rsv249_[13];
    char canceled_time_[13];
    std::uint8_t rsv275_[94];
    std::uint64_t flow_no_;
    std::uint64_t pri_flow_no_;
    // 32 bits wide here and 64 bits in the other packages of this header that declare it. Widen it
    // before comparing, and do not read eight bytes, since seat_no_ starts at 385 + 4 = 389.
    std::uint32_t quote_id_;
    std::uint16_t seat_no_;
    std::uint8_t rsv391_[8];
    std::uint8_t order_property_;
};
static_assert(sizeof(pkg_quote_cancel_order_rtn) == 400);
static_assert(offsetof(pkg_quote_cancel_order_rtn, error_id_) == 0);
static_assert(offsetof(pkg_quote_cancel_order_rtn, local_order_id_) == 12);
static_assert(offsetof(pkg_quote_cancel_order_rtn, q5_order_id_) == 20);
static_assert(offsetof(pkg_quote_cancel_order_rtn, order_sys_id_) == 28);
static_assert(offsetof(pkg_quote_cancel_order_rtn, contract_id_) == 53);
static_assert(offsetof(pkg_quote_cancel_order_rtn, buy_sell_) == 190);
static_assert(offsetof(pkg_quote_cancel_order_rtn, open_close_) == 191);
static_assert(offsetof(pkg_quote_cancel_order_rtn, cancel_amount_) == 192);
static_assert(offsetof(pkg_quote_cancel_order_rtn, speculator_) == 196);
static_assert(offsetof(pkg_quote_cancel_order_rtn, exchange_id_) == 197);
static_assert(offsetof(pkg_quote_cancel_order_rtn, session_id_) == 198);
static_assert(offsetof(pkg_quote_cancel_order_rtn, order_status_) == 202);
static_assert(offsetof(pkg_quote_cancel_order_rtn, client_id_) == 236);
static_assert(offsetof(pkg_quote_cancel_order_rtn, canceled_time_) == 262);
static_assert(offsetof(pkg_quote_cancel_order_rtn, flow_no_) == 369);
static_assert(offsetof(pkg_quote_cancel_order_rtn, pri_flow_no_) == 377);
static_assert(offsetof(pkg_quote_cancel_order_rtn, quote_id_) == 385);
static_assert(offsetof(pkg_quote_cancel_order_rtn, seat_no_) == 389);
static_assert(offsetof(pkg_quote_cancel_order_rtn, order_property_) == 399);

// Reports a fill for one side, given by buy_sell_, with the matched price and amount beside the
// order's own insert price and amount. It has no error_id_, and its first four bytes are reserved,
// so they must not be read as an error code.
struct pkg_quote_match_rtn {
    static constexpr std::uint32_t pkg_opcode = 1020;
    std::uint8_t rsv0_[4];
    std::int64_t local_order_id_;
    std::int64_t q5_order_id_;
    std::uint32_t session_id_;
    std::uint8_t rsv24_[4];
    char matched_time_[13];
    std::uint8_t rsv41_[21];
    double matched_price_;
    std::uint32_t matched_amount_;
    char order_sys_id_[20];
    std::uint8_t rsv94_;
    std::uint8_t buy_sell_;
    std::uint8_t open_close_;
    std::uint8_t speculator_;
    double insert_price_;
    std::uint32_t order_amount_;
    std::uint8_t rsv110_[8];
    std::uint8_t exchange_id_;
    std::uint8_t contract_type_;
    std::uint8_t rsv120_[4];
    std::uint8_t order_status_;
    double margin_;
    double fee_;
    char client_id_[13];
    std::uint8_t rsv154_[20];
    std::uint64_t flow_no_;
    std::uint64_t pri_flow_no_;
    double turnover_;
    char contract_id_[136];
    std::uint8_t rsv334_;
    std::uint64_t quote_id_;
    std::uint8_t rsv343_[2];
    // Last field of the body: 345 + 37 = 382, so a read beyond the array also leaves the package.
    char match_id_[37];
};
static_assert(sizeof(pkg_quote_match_rtn) == 382);
static_assert(offsetof(pkg_quote_match_rtn, local_order_id_) == 4);
static_assert(offsetof(pkg_quote_match_rtn, q5_order_id_) == 12);
static_assert(offsetof(pkg_quote_match_rtn, session_id_) == 20);
static_assert(offsetof(pkg_quote_match_rtn, matched_time_) == 28);
static_assert(offsetof(pkg_quote_match_rtn, matched_price_) == 62);
static_assert(offsetof(pkg_quote_match_rtn, matched_amount_) == 70);
static_assert(offsetof(pkg_quote_match_rtn, order_sys_id_) == 74);
static_assert(offsetof(pkg_quote_match_rtn, buy_sell_) == 95);
static_assert(offsetof(pkg_quote_match_rtn, open_close_) == 96);
static_assert(offsetof(pkg_quote_match_rtn, speculator_) == 97);
static_assert(offsetof(pkg_quote_match_rtn, insert_price_) == 98);
static_assert(offsetof(pkg_quote_match_rtn, order_amount_) == 106);
static_assert(offsetof(pkg_quote_match_rtn, exchange_id_) == 118);
static_assert(offsetof(pkg_quote_match_rtn, contract_type_) == 119);
static_assert(offsetof(pkg_quote_match_rtn, order_status_) == 124);
static_assert(offsetof(pkg_quote_match_rtn, margin_) == 125);
static_assert(offsetof(pkg_quote_match_rtn, fee_) == 133);
static_assert(offsetof(pkg_quote_match_rtn, client_id_) == 141);
static_assert(offsetof(pkg_quote_match_rtn, flow_no_) == 174);
static_assert(offsetof(pkg_quote_match_rtn, pri_flow_no_) == 182);
static_assert(offsetof(pkg_quote_match_rtn, turnover_) == 190);
static_assert(offsetof(pkg_quote_match_rtn, contract_id_) == 198);
static_assert(offsetof(pkg_quote_match_rtn, quote_id_) == 335);
static_assert(offsetof(pkg_quote_match_rtn, match_id_) == 345);

// Gives no contract or exchange, so a receiver that needs them must find its own request first, by
// request_id_.
struct pkg_for_quote_rsp {
    static constexpr std::uint32_t pkg_opcode = 1022;
    std::uint32_t error_id_;
    // Half the width of the 64-bit request_id_ in the request, so an id above 4294967295 cannot
    // appear here in full.
    std::uint32_t request_id_;
    std::int64_t q5_order_id_;
    std::uint8_t rsv16_[12];
};
static_assert(sizeof(pkg_for_quote_rsp) == 28);
static_assert(offsetof(pkg_for_quote_rsp, error_id_) == 0);
static_assert(offsetof(pkg_for_quote_rsp, request_id_) == 4);
static_assert(offsetof(pkg_for_quote_rsp, q5_order_id_) == 8);

// Shares q5_order_id_ with the response before it but has neither request_id_ nor local_order_id_.
// A receiver that wants to join the two has to remember that id from the response.
struct pkg_for_quote_rtn {
    static constexpr std::uint32_t pkg_opcode = 1023;
    std::uint32_t error_id_;
    std::uint8_t rsv4_[8];
    std::int64_t q5_order_id_;
    std::uint8_t exchange_id_;
    std::uint32_t session_id_;
    std::uint8_t order_status_;
    // 32 bits here, while pri_flow_no_ next to it is 64 bits and signed: 26 + 4 = 30. The order
    // returns above use two unsigned 64-bit values, so code handling both kinds needs the wider
    // type.
    std::uint32_t flow_no_;
    std::int64_t pri_flow_no_;
    std::uint8_t rsv38_[42];
    char contract_id_[136];
    std::uint8_t rsv216_;
};
static_assert(sizeof(pkg_for_quote_rtn) == 217);
static_assert(offsetof(pkg_for_quote_rtn, error_id_) == 0);
static_assert(offsetof(pkg_for_quote_rtn, q5_order_id_) == 12);
static_assert(offsetof(pkg_for_quote_rtn, exchange_id_) == 20);
static_assert(offsetof(pkg_for_quote_rtn, session_id_) == 21);
static_assert(offsetof(pkg_for_quote_rtn, order_status_) == 25);
static_assert(offsetof(pkg_for_quote_rtn, flow_no_) == 26);
static_assert(offsetof(pkg_for_quote_rtn, pri_flow_no_) == 30);
static_assert(offsetof(pkg_for_quote_rtn, contract_id_) == 80);

// Carries no error, session, request or order id, so it cannot be paired with a request by those.
// Quote id, contract and exchange are what identify it.
struct pkg_for_quote_nty {
    static constexpr std::uint32_t pkg_opcode = 1024;
    std::uint64_t quote_id_;
    char contract_id_[136];
    std::uint8_t rsv144_;
    std::uint8_t exchange_id_;
    char quote_time_[13];
    std::uint8_t rsv159_[4];
    std::uint8_t source_;
    std::uint8_t rsv164_[6];
};
// The trailing reserved bytes count towards the size, 164 + 6 = 170, although no named field
// follows source_.
static_assert(sizeof(pkg_for_quote_nty) == 170);
static_assert(offsetof(pkg_for_quote_nty, quote_id_) == 0);
static_assert(offsetof(pkg_for_quote_nty, contract_id_) == 8);
static_assert(offsetof(pkg_for_quote_nty, exchange_id_) == 145);
static_assert(offsetof(pkg_for_quote_nty, quote_time_) == 146);
static_assert(offsetof(pkg_for_quote_nty, source_) == 163);

#pragma pack(pop)

} // namespace ns_quarlo
