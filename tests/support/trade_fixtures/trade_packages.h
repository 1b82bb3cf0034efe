/*
 * Each builder turns a plain value struct into a complete package image: it sizes the body for one
 * opcode, then writes the values at literal offsets in a single chain. Offsets count from the
 * first byte after the 44-byte header, and a write past the package's end throws
 * std::out_of_range. Bytes that no write touches stay zero, which is how gaps between fields and
 * the NULs after short texts come about. Texts are neither cut nor checked against the next field,
 * so the caller keeps each within its width.
 */
#pragma once
// Golden trade packages built from the wire layout's offset tables, for the layout tests and
// for a scripted trade front that must speak the protocol without the library's records.

#include <cstdint>
#include <string>
#include <vector>

#include "trade_fixtures/wire_image.h"

namespace trade_fixtures {

// The room for a text is the distance to the next offset: account_id has 17 - 4 = 13 bytes,
// terminal_info has 847 - 269 = 578.
struct login_req_values {
    std::uint32_t request_id = 0;
    std::string account_id, password, protocol_version, local_ip, mac, app_id, auth_code, terminal_info;
    // Written as given, not taken from terminal_info.size(), so a caller has to set both for them
    // to agree.
    std::uint32_t terminal_info_len = 0;
    std::uint8_t rsa_key_type = 0;
};

// 1001, body 852.
inline package_image login_req(const login_req_values& v) {
    // The last field is one byte at 851, so the writes end exactly at the body size of 852.
    package_image p(1001, 852);
    p.u32(0, v.request_id)
        .text(4, v.account_id)
        .text(17, v.password)
        .text(66, v.protocol_version)
        .text(83, v.local_ip)
        .text(148, v.mac)
        .text(173, v.app_id)
        .text(204, v.auth_code)
        .text(269, v.terminal_info)
        .u32(847, v.terminal_info_len)
        .u8(851, v.rsa_key_type);
    return p;
}

// Feeds both the 1005 and the 1074 builder; the latter narrows the two ids to 32 bits and seat_no
// to 8.
struct order_insert_values {
    std::int64_t request_id = 0, local_order_id = 0;
    std::uint8_t exchange_id = 0;
    std::uint32_t account_no = 0;
    std::string client_id, contract_id;
    double insert_price = 0, profit_loss_price = 0;
    std::uint32_t order_amount = 0, min_match_amount = 0;
    std::uint8_t buy_sell = 0, open_close = 0, speculator = 0, order_type = 0, order_property = 0, contract_type = 0,
                 price_type = 0, insert_type = 0;
    std::uint16_t seat_no = 0;
};

// 1005, body 227.
inline package_image order_insert_req(const order_insert_values& v) {
    // seat_no fills bytes 225 and 226, the end of the body. Bytes 16 to 23 and byte 222 are not
    // written and stay zero.
    package_image p(1005, 227);
    p.i64(0, v.request_id)
        .i64(8, v.local_order_id)
        .u8(24, v.exchange_id)
        .u32(25, v.account_no)
        .text(29, v.client_id)
        .text(54, v.contract_id)
        .f64(191, v.insert_price)
        .u32(199, v.order_amount)
        .u8(203, v.buy_sell)
        .u8(204, v.open_close)
        .u8(205, v.speculator)
        .u8(206, v.order_type)
        .u8(207, v.order_property)
        .u8(208, v.contract_type)
        .u32(209, v.min_match_amount)
        .f64(213, v.profit_loss_price)
        .u8(221, v.price_type)
        .u8(223, v.insert_type)
        .u16(225, v.seat_no);
    return p;
}

// 1074: a 67-byte fixed part, the client code, a zero byte, the instrument (no zero after it).
inline package_image udp_order_insert_req(const order_insert_values& v, std::uint32_t session_id) {
    // Both lengths shape the package: with c = 6 and n = 6 the body is 80 bytes, the client code
    // takes 67 to 72, the zero byte is 73 and the instrument takes 74 to 79.
    const std::size_t c = v.client_id.size(), n = v.contract_id.size();
    package_image p(1074, 68 + c + n);
    // The casts keep the low bits only, so a seat_no of 300 goes out as 44. The lengths at 57 and
    // 58 are single bytes too: texts of up to 255 bytes are described correctly, while 256 would
    // be written as 0.
    p.u32(0, static_cast<std::uint32_t>(v.request_id))
        .u32(4, static_cast<std::uint32_t>(v.local_order_id))
        .u32(8, session_id)
        .u32(12, v.account_no)
        .u32(16, v.order_amount)
        .u32(20, v.min_match_amount)
        .f64(28, v.insert_price)
        .f64(36, v.profit_loss_price)
        .u8(44, 1)
        .u8(45, v.exchange_id)
        .u8(46, v.buy_sell)
        .u8(47, v.open_close)
        .u8(48, v.speculator)
        .u8(49, v.order_type)
        .u8(50, v.order_property)
        .u8(51, v.contract_type)
        .u8(52, v.price_type)
        .u8(55, v.insert_type)
        .u8(56, static_cast<std::uint8_t>(v.seat_no))
        .u8(57, static_cast<std::uint8_t>(c))
        .u8(58, static_cast<std::uint8_t>(n))
        .text(67, v.client_id)
        .text(68 + c, v.contract_id);
    return p;
}

// Values of one 1007 notice. The ids are 64-bit and signed, while error_id is unsigned here and
// signed in order_record_values.
struct order_notice_values {
    std::uint32_t error_id = 0, session_id = 0, order_amount = 0, min_match_amount = 0;
    std::int64_t q5_order_id = 0, local_order_id = 0;
    std::string order_sys_id, client_id, contract_id;
    std::uint8_t exchange_id = 0, contract_type = 0, buy_sell = 0, open_close = 0, price_type = 0, order_type = 0,
                 insert_type = 0, order_property = 0, speculator = 0, order_status = 0;
    double insert_price = 0, profit_loss_price = 0;
    std::uint64_t ext_value_a = 0;
    std::uint32_t ext_value_b = 0;
    std::uint8_t ext_value_c = 0;
    std::uint64_t flow_no = 0, pri_flow_no = 0;
};

// 1007, body 347.
inline package_image order_insert_rtn(const order_notice_values& v) {
    // Bytes 0 to 7, 279 to 300 and 317 to 346 have no value in the struct and stay zero, so a
    // comparison of whole bodies expects zeros there.
    package_image p(1007, 347);
    p.u32(8, v.error_id)
        .i64(12, v.q5_order_id)
        .i64(20, v.local_order_id)
        .text(28, v.order_sys_id)
        .u32(66, v.session_id)
        .text(70, v.client_id)
        .text(95, v.contract_id)
        .u8(232, v.exchange_id)
        .u8(233, v.contract_type)
        .u8(234, v.buy_sell)
        .u8(235, v.open_close)
        .u8(236, v.price_type)
        .u8(237, v.order_type)
        .u8(238, v.insert_type)
        .u8(239, v.order_property)
        .u8(240, v.speculator)
        .f64(241, v.insert_price)
        .u32(249, v.order_amount)
        .u8(253, v.order_status)
        .f64(254, v.profit_loss_price)
        .u32(262, v.min_match_amount)
        .u64(266, v.ext_value_a)
        .u32(274, v.ext_value_b)
        .u8(278, v.ext_value_c)
        .u64(301, v.flow_no)
        .u64(309, v.pri_flow_no);
    return p;
}

// One element of the 1504 array. Its end_flag is the record's own last byte, separate from the
// end_flag in the array head.
struct order_record_values {
    std::int32_t error_id = 0;
    std::uint32_t request_id = 0, session_id = 0, order_amount = 0, matched_amount = 0, cancel_amount = 0, error_no = 0;
    std::int64_t q5_order_id = 0, local_order_id = 0;
    std::string order_sys_id, contract_id, client_id, submit_time, comm_time;
    std::uint8_t order_status = 0, exchange_id = 0, contract_type = 0, buy_sell = 0, open_close = 0, speculator = 0,
                 price_type = 0, order_type = 0, order_property = 0, insert_type = 0, end_flag = 0;
    double insert_price = 0, matched_price = 0, margin = 0, fee = 0, profit_loss_price = 0;
};

// Must equal the end of the last field, one byte at offset 324, because it is also the stride
// between records.
inline constexpr std::size_t order_record_size = 325;

// 1504: the 12-byte array head, then the order records back to back.
inline package_image order_info_rsp(std::uint8_t end_flag, const std::vector<order_record_values>& recs) {
    // Two records give 12 + 2 * 325 = 662 bytes; an empty vector gives just the head with a count
    // of 0.
    package_image p(1504, 12 + order_record_size * recs.size());
    // The count is 16 bits wide, so it matches the records present only up to 65535 of them.
    p.u8(0, end_flag).u16(4, static_cast<std::uint16_t>(recs.size()));
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const order_record_values& r = recs[i];
        // Record 1 starts at 12 + 325 = 337, which puts its order_status at 337 + 45 = 382.
        const std::size_t b = 12 + i * order_record_size;
        // Widths differ from the notice: order_sys_id has 45 - 24 = 21 bytes here against 38 in
        // 1007. Bytes 185 to 197 of each record stay zero.
        p.i32(b + 0, r.error_id)
            .u32(b + 4, r.request_id)
            .i64(b + 8, r.q5_order_id)
            .i64(b + 16, r.local_order_id)
            .text(b + 24, r.order_sys_id)
            .u8(b + 45, r.order_status)
            .text(b + 46, r.contract_id)
            .u8(b + 183, r.exchange_id)
            .u8(b + 184, r.contract_type)
            .text(b + 198, r.client_id)
            .u32(b + 223, r.session_id)
            .u8(b + 227, r.buy_sell)
            .u8(b + 228, r.open_close)
            .u8(b + 229, r.speculator)
            .f64(b + 230, r.insert_price)
            .u32(b + 238, r.order_amount)
            .text(b + 242, r.submit_time)
            .text(b + 259, r.comm_time)
            .f64(b + 276, r.matched_price)
            .u32(b + 284, r.matched_amount)
            .u32(b + 288, r.cancel_amount)
            .f64(b + 292, r.margin)
            .f64(b + 300, r.fee)
            .f64(b + 308, r.profit_loss_price)
            .u8(b + 316, r.price_type)
            .u8(b + 317, r.order_type)
            .u8(b + 318, r.order_property)
            .u8(b + 319, r.insert_type)
            .u32(b + 320, r.error_no)
            .u8(b + 324, r.end_flag);
    }
    return p;
}

} // namespace trade_fixtures
