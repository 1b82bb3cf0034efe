/*
 * Turns plain request structs into whole package images that a test can compare byte for byte with
 * what a front received. Inserts take a detour: both insert forms pass through as_insert_values
 * and then through builders from trade_packages.h, while the other kinds create a package_image
 * with a fixed body size and chain setters at literal offsets. The functions hold no state and
 * return the image by value, so they can be called in any order. A struct member the test leaves
 * alone goes in as zero or an empty text.
 */
#pragma once
// Expected request packages of order entry, written at the protocol's byte offsets (never from
// the library's records): a test compares what the front received with these images whole.

#include <cstdint>
#include <string>

#include "trade_fixtures/trade_packages.h"
#include "trade_fixtures/wire_image.h"

namespace trade_fixtures {

// 1005, body 227. @206 carries the second result of the order-type conversion, @221 the first.
struct insert_req {
    std::int64_t request_id = 0, local_order_id = 0;
    std::uint8_t exchange_id = 0;
    std::uint32_t account_no = 0;
    std::string client_id, instrument;
    double price = 0, profit_loss_price = 0;
    std::uint32_t amount = 0, min_match = 0;
    // type_second and type_first are easy to mix up: as_insert_values hands type_second to
    // order_type and type_first to price_type.
    std::uint8_t buy_sell = 0, open_close = 0, hedge = 0, type_second = 0, validity = 0, instrument_type = 0,
                 type_first = 0, insert_type = 0;
    std::uint16_t seat = 0;
};
// The same fields under the wire layout's names, whose builders write both insert forms.
inline order_insert_values as_insert_values(const insert_req& v) {
    // Copied member by member because several names differ between the two structs: instrument
    // becomes contract_id, hedge becomes speculator and validity becomes order_property. A member
    // added to insert_req reaches neither insert form until it is copied here too.
    order_insert_values w;
    w.request_id = v.request_id;
    w.local_order_id = v.local_order_id;
    w.exchange_id = v.exchange_id;
    w.account_no = v.account_no;
    w.client_id = v.client_id;
    w.contract_id = v.instrument;
    w.insert_price = v.price;
    w.profit_loss_price = v.profit_loss_price;
    w.order_amount = v.amount;
    w.min_match_amount = v.min_match;
    w.buy_sell = v.buy_sell;
    w.open_close = v.open_close;
    w.speculator = v.hedge;
    w.order_type = v.type_second;
    w.order_property = v.validity;
    w.contract_type = v.instrument_type;
    w.price_type = v.type_first;
    w.insert_type = v.insert_type;
    w.seat_no = v.seat;
    return w;
}
inline package_image insert_image(const insert_req& v) { return order_insert_req(as_insert_values(v)); }

// 1074: the datagram form. Counted texts from @67: the client id, a NUL, the instrument.
inline package_image udp_insert_image(const insert_req& v, std::uint32_t session_id) {
    // The session id is a separate argument because insert_req has no such member; insert_image
    // takes none.
    return udp_order_insert_req(as_insert_values(v), session_id);
}

// 1008 and 1017, body 191.
struct cancel_req {
    std::int64_t request_id = 0, local_order_id = 0, order_id = 0;
    std::uint8_t exchange_id = 0;
    std::string order_sys_id, instrument;
    std::uint32_t account_no = 0, session_id = 0;
};
inline package_image cancel_image(std::uint32_t opcode, const cancel_req& v) {
    package_image p(opcode, 191);
    // Fields are packed without alignment: local_order_id is eight bytes from 9, so order_id
    // starts at 17. session_id fills 187 to 190 and ends exactly at the body size.
    p.i64(0, v.request_id)
        .u8(8, v.exchange_id)
        .i64(9, v.local_order_id)
        .i64(17, v.order_id)
        .text(25, v.order_sys_id)
        .u32(46, v.account_no)
        .text(50, v.instrument)
        .u32(187, v.session_id);
    return p;
}

// 1014, body 232.
struct quote_req {
    std::int64_t local_order_id = 0, request_id = 0, quote_id = 0;
    std::uint32_t account_no = 0, buy_amount = 0, sell_amount = 0, session_id = 0;
    std::string client_id, instrument;
    double buy_price = 0, sell_price = 0;
    std::uint8_t exchange_id = 0, buy_hedge = 0, sell_hedge = 0, buy_open_close = 0, sell_open_close = 0,
                 instrument_type = 0, validity = 0;
    std::uint16_t seat = 0;
};
inline package_image quote_image(const quote_req& v) {
    package_image p(1014, 232);
    // The local order id comes first and the request id second, the reverse of cancel_image.
    // exchange_id is one byte in the struct but is written four bytes wide at 77, which is why
    // buy_hedge starts at 81. Bytes 85 and 86, before the instrument, are not written.
    p.i64(0, v.local_order_id)
        .i64(8, v.request_id)
        .u32(16, v.account_no)
        .u32(20, v.buy_amount)
        .u32(24, v.sell_amount)
        .text(28, v.client_id)
        .i64(53, v.quote_id)
        .f64(61, v.buy_price)
        .f64(69, v.sell_price)
        .u32(77, v.exchange_id)
        .u8(81, v.buy_hedge)
        .u8(82, v.sell_hedge)
        .u8(83, v.buy_open_close)
        .u8(84, v.sell_open_close)
        .text(87, v.instrument)
        .u8(224, v.instrument_type)
        .u16(225, v.seat)
        .u8(227, v.validity)
        .u32(228, v.session_id);
    return p;
}

// 1021, body 177.
inline package_image for_quote_image(std::int64_t request_id, std::uint32_t account_no, const std::string& instrument,
                                     std::uint8_t exchange_id, const std::string& client_id) {
    package_image p(1021, 177);
    // The client id starts right after the one-byte exchange and has 25 bytes up to the end of the
    // body.
    p.i64(0, request_id).u32(8, account_no).text(12, instrument).u8(151, exchange_id).text(152, client_id);
    return p;
}

// 1025, body 12.
inline package_image cancel_all_image(std::uint32_t request_id, std::uint32_t session_id, std::uint32_t account_no) {
    package_image p(1025, 12);
    // Three 4-byte fields fill the body exactly. The request id is 32 bits wide here, as in
    // comb_req, while the other request structs use 64.
    p.u32(0, request_id).u32(4, session_id).u32(8, account_no);
    return p;
}

// 1066, body 201.
struct exec_req {
    std::int64_t request_id = 0, local_order_id = 0;
    std::uint32_t account_no = 0, amount = 0;
    std::string client_id, instrument;
    std::uint8_t exchange_id = 0, flag = 0, offset_flag = 0, hedge = 0, open_close = 0;
    std::uint16_t seat = 0;
};
inline package_image exec_image(const exec_req& v) {
    package_image p(1066, 201);
    // seat ends at 193, so the last eight bytes of the 201-byte body are not written.
    p.i64(0, v.request_id)
        .i64(8, v.local_order_id)
        .u32(16, v.account_no)
        .text(20, v.client_id)
        .text(45, v.instrument)
        .u8(182, v.exchange_id)
        .u8(183, v.flag)
        .u8(184, v.offset_flag)
        .u8(185, v.hedge)
        .u8(186, v.open_close)
        .u32(187, v.amount)
        .u16(191, v.seat);
    return p;
}

// 1069, body 180; @13 carries the record's order number.
inline package_image exec_cancel_image(std::int64_t request_id, std::uint32_t account_no, std::uint8_t exchange_id,
                                       std::int64_t order_id, const std::string& order_sys_id,
                                       const std::string& instrument) {
    package_image p(1069, 180);
    // order_id occupies 13 to 20, which leaves order_sys_id the 21 bytes from 21 up to the
    // instrument at 42.
    p.i64(0, request_id)
        .u32(8, account_no)
        .u8(12, exchange_id)
        .i64(13, order_id)
        .text(21, order_sys_id)
        .text(42, instrument);
    return p;
}

// 1058, body 620; nothing after byte 204.
struct comb_req {
    std::uint32_t request_id = 0, account_no = 0, amount = 0, session_id = 0;
    std::int64_t local_order_id = 0;
    std::string account_id, client_id, instrument;
    std::uint8_t exchange_id = 0, speculator = 0, status = 0;
};
inline package_image comb_image(const comb_req& v) {
    package_image p(1058, 620);
    // Byte 29, between account_no and exchange_id, is skipped. session_id takes 201 to 204 and is
    // the last field written, so 415 bytes of the body stay as package_image made them.
    p.u32(0, v.request_id)
        .i64(4, v.local_order_id)
        .text(12, v.account_id)
        .u32(25, v.account_no)
        .u8(30, v.exchange_id)
        .u8(31, v.speculator)
        .u8(32, v.status)
        .u32(33, v.amount)
        .text(37, v.client_id)
        .text(62, v.instrument)
        .u32(201, v.session_id);
    return p;
}

} // namespace trade_fixtures
