#pragma once
// Decoders of the eight quote requests as the front receives them (header
// included), written from the byte offsets of the quote tables, never from
// the library's structs. Texts are read up to their first NUL within the field.

#include <cstdint>
#include <string>
#include <vector>

#include "pkg_frame.h"

namespace korva_test {
namespace quot_req {

inline std::string text_at(const std::string& pkg, size_t body_off, size_t field) {
    const size_t at = k_pkg_hdr_len + body_off;
    if (at >= pkg.size()) {
        return {};
    }
    const std::string f = pkg.substr(at, field);
    return f.substr(0, f.find('\0'));
}
inline uint64_t u_at(const std::string& pkg, size_t body_off, int width) {
    return k_pkg_hdr_len + body_off + width <= pkg.size() ? get_le(pkg.data(), k_pkg_hdr_len + body_off, width) : 0;
}
// True when every byte of the body range [from, to) is zero.
inline bool zeros(const std::string& pkg, size_t from, size_t to) {
    for (size_t i = k_pkg_hdr_len + from; i < k_pkg_hdr_len + to && i < pkg.size(); ++i) {
        if (pkg[i] != '\0') {
            return false;
        }
    }
    return true;
}

// 2052 and 2084 (head9) and 2061 (head8): up to six 136-byte ids from @17.
struct contracts {
    uint32_t tid = 0;
    int32_t request_id = 0;
    uint32_t account_no = 0;
    uint32_t body_len = 0;
    uint32_t contract_num = 0;
    uint8_t rsv = 0; // @8 in 2052/2084, @16 in 2061
    std::vector<std::string> ids;
};
inline contracts decode_contracts(const std::string& pkg) {
    contracts c;
    c.tid = decode_hdr(pkg.data()).opcode;
    c.request_id = static_cast<int32_t>(u_at(pkg, 0, 4));
    c.account_no = static_cast<uint32_t>(u_at(pkg, 4, 4));
    if (c.tid == 2061) {
        c.body_len = static_cast<uint32_t>(u_at(pkg, 8, 4));
        c.contract_num = static_cast<uint32_t>(u_at(pkg, 12, 4));
        c.rsv = static_cast<uint8_t>(u_at(pkg, 16, 1));
    } else {
        c.rsv = static_cast<uint8_t>(u_at(pkg, 8, 1));
        c.body_len = static_cast<uint32_t>(u_at(pkg, 9, 4));
        c.contract_num = static_cast<uint32_t>(u_at(pkg, 13, 4));
    }
    for (uint32_t i = 0; i < c.contract_num && i < 6; ++i) {
        c.ids.push_back(text_at(pkg, 17 + 136 * i, 136));
    }
    return c;
}

// 2055, 173: request id @0, account @4 (13), password @17 (49), protocol
// version @66 (17), local address @83 (65), MAC @148 (25).
struct login {
    uint32_t request_id = 0;
    std::string account, password, protocol_version, local_ip, mac;
};
inline login decode_login(const std::string& pkg) {
    login l;
    l.request_id = static_cast<uint32_t>(u_at(pkg, 0, 4));
    l.account = text_at(pkg, 4, 13);
    l.password = text_at(pkg, 17, 49);
    l.protocol_version = text_at(pkg, 66, 17);
    l.local_ip = text_at(pkg, 83, 65);
    l.mac = text_at(pkg, 148, 25);
    return l;
}

// 2057, 17: request id @0, account @4 (13).
struct logout {
    uint32_t request_id = 0;
    std::string account;
};
inline logout decode_logout(const std::string& pkg) {
    return {static_cast<uint32_t>(u_at(pkg, 0, 4)), text_at(pkg, 4, 13)};
}

// 2070, 11: account number @0, request id @4, exchange id u8 @8.
struct trading_day {
    uint32_t account_no = 0;
    uint32_t request_id = 0;
    uint8_t exchange_id = 0;
};
inline trading_day decode_trading_day(const std::string& pkg) {
    return {static_cast<uint32_t>(u_at(pkg, 0, 4)), static_cast<uint32_t>(u_at(pkg, 4, 4)),
            static_cast<uint8_t>(u_at(pkg, 8, 1))};
}

// 2089 and 2090: request id @0, account number @4, exchange id u8 @8, sub type
// u8 @9, body length @10, item count @14, the item text from @18.
struct sub_list {
    uint32_t request_id = 0;
    uint32_t account_no = 0;
    uint8_t exchange_id = 0;
    uint8_t sub_type = 0;
    uint32_t body_len = 0;
    int32_t item_count = 0;
    std::string text;
};
inline sub_list decode_sub_list(const std::string& pkg) {
    sub_list s;
    s.request_id = static_cast<uint32_t>(u_at(pkg, 0, 4));
    s.account_no = static_cast<uint32_t>(u_at(pkg, 4, 4));
    s.exchange_id = static_cast<uint8_t>(u_at(pkg, 8, 1));
    s.sub_type = static_cast<uint8_t>(u_at(pkg, 9, 1));
    s.body_len = static_cast<uint32_t>(u_at(pkg, 10, 4));
    s.item_count = static_cast<int32_t>(u_at(pkg, 14, 4));
    s.text = text_at(pkg, 18, pkg.size());
    return s;
}

// The heartbeat: a zero u32 body.
inline bool is_heartbeat(const std::string& pkg) {
    return decode_hdr(pkg.data()).opcode == 0xF0054322u && pkg.size() == k_pkg_hdr_len + 4 && u_at(pkg, 0, 4) == 0;
}

} // namespace quot_req
} // namespace korva_test
