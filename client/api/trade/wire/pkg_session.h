/*
 * Lays out the packed bodies that open, close and maintain a session, with the static_asserts
 * holding each one to its exact bytes. Requests and answers are separate structs tied together by
 * request_id_, except in the private-flow pair and the kick packages, which have none. The field
 * order differs from one answer to the next, so each body must be read through its own struct. The
 * kick packages differ only in opcode and inherit their single field from a common base.
 */
#pragma once
// Session packages: login, logout, password reset, private flow and session kicks.

#include <cstddef>
#include <cstdint>

namespace ns_quarlo {

#pragma pack(push, 1)

// The largest request here, at 852 bytes. The reserved bytes between the texts are part of the
// layout: password_ ends at 17 + 48 = 65, and protocol_version_ starts at 66 only because of
// rsv65_.
struct pkg_login_req {
    static constexpr std::uint32_t pkg_opcode = 1001;
    std::uint32_t request_id_;
    char account_id_[13];
    char password_[48];
    std::uint8_t rsv65_;
    char protocol_version_[16];
    std::uint8_t rsv82_;
    char local_ip_[64];
    std::uint8_t rsv147_;
    char mac_[24];
    std::uint8_t rsv172_;
    char app_id_[31];
    char auth_code_[33];
    std::uint8_t rsv237_[32];
    char terminal_info_[512];
    std::uint8_t rsv781_;
    std::uint8_t rsv782_[64];
    std::uint8_t rsv846_;
    // The length does not sit next to the text it is named after: terminal_info_ ends at 781, and
    // 1 + 64 + 1 reserved bytes bring this field to 847. It is unaligned there, so assign it
    // through the struct or with memcpy.
    std::uint32_t terminal_info_len_;
    std::uint8_t rsa_key_type_;
};
static_assert(sizeof(pkg_login_req) == 852);
static_assert(offsetof(pkg_login_req, request_id_) == 0);
static_assert(offsetof(pkg_login_req, account_id_) == 4);
static_assert(offsetof(pkg_login_req, password_) == 17);
static_assert(offsetof(pkg_login_req, protocol_version_) == 66);
static_assert(offsetof(pkg_login_req, local_ip_) == 83);
static_assert(offsetof(pkg_login_req, mac_) == 148);
static_assert(offsetof(pkg_login_req, app_id_) == 173);
static_assert(offsetof(pkg_login_req, auth_code_) == 204);
static_assert(offsetof(pkg_login_req, terminal_info_) == 269);
static_assert(offsetof(pkg_login_req, terminal_info_len_) == 847);
static_assert(offsetof(pkg_login_req, rsa_key_type_) == 851);

// The error id is 16 bits wide and comes first, which leaves request_id_ at offset 2; several
// later query answers use a 32-bit error id instead.
struct pkg_login_rsp {
    static constexpr std::uint32_t pkg_opcode = 1002;
    std::uint16_t error_id_;
    std::uint32_t request_id_;
    char account_id_[13];
    std::uint32_t account_no_;
    std::uint32_t customer_no_;
    std::uint32_t session_id_;
    std::uint8_t server_version;
    char trade_date_[13];
    std::uint8_t socket_type_;
};
static_assert(sizeof(pkg_login_rsp) == 46);
static_assert(offsetof(pkg_login_rsp, error_id_) == 0);
static_assert(offsetof(pkg_login_rsp, request_id_) == 2);
static_assert(offsetof(pkg_login_rsp, account_id_) == 6);
static_assert(offsetof(pkg_login_rsp, account_no_) == 19);
static_assert(offsetof(pkg_login_rsp, customer_no_) == 23);
static_assert(offsetof(pkg_login_rsp, session_id_) == 27);
static_assert(offsetof(pkg_login_rsp, server_version) == 31);
static_assert(offsetof(pkg_login_rsp, trade_date_) == 32);
static_assert(offsetof(pkg_login_rsp, socket_type_) == 45);

struct pkg_logout_req {
    static constexpr std::uint32_t pkg_opcode = 1003;
    std::uint32_t request_id_;
    char account_id_[13];
};
static_assert(sizeof(pkg_logout_req) == 17);
static_assert(offsetof(pkg_logout_req, request_id_) == 0);
static_assert(offsetof(pkg_logout_req, account_id_) == 4);

// Here the request id comes before the 16-bit error id, the reverse of the login answer. Reading
// one through the other's struct would mix up the two ids, although account_id_ is at 6 in both.
struct pkg_logout_rsp {
    static constexpr std::uint32_t pkg_opcode = 1004;
    std::uint32_t request_id_;
    std::uint16_t error_id_;
    char account_id_[13];
    std::uint32_t account_no_;
};
static_assert(sizeof(pkg_logout_rsp) == 23);
static_assert(offsetof(pkg_logout_rsp, request_id_) == 0);
static_assert(offsetof(pkg_logout_rsp, error_id_) == 4);
static_assert(offsetof(pkg_logout_rsp, account_id_) == 6);
static_assert(offsetof(pkg_logout_rsp, account_no_) == 19);

// Both passwords are 48-byte fields followed by reserved bytes. The one-byte pwd_type_ moves the
// account id to 5, where the logout request has it at 4.
struct pkg_resetpassword_req {
    static constexpr std::uint32_t pkg_opcode = 1028;
    std::uint32_t request_id_;
    std::uint8_t pwd_type_;
    char account_id_[13];
    char old_password_[48];
    std::uint8_t rsv66_;
    char new_password_[48];
    std::uint8_t rsv115_[34];
};
static_assert(sizeof(pkg_resetpassword_req) == 149);
static_assert(offsetof(pkg_resetpassword_req, request_id_) == 0);
static_assert(offsetof(pkg_resetpassword_req, pwd_type_) == 4);
static_assert(offsetof(pkg_resetpassword_req, account_id_) == 5);
static_assert(offsetof(pkg_resetpassword_req, old_password_) == 18);
static_assert(offsetof(pkg_resetpassword_req, new_password_) == 67);

// The error id is last here, behind the account id, a third position after those in the login and
// logout answers.
struct pkg_resetpassword_rsp {
    static constexpr std::uint32_t pkg_opcode = 1029;
    std::uint32_t request_id_;
    char account_id_[13];
    std::uint16_t error_id_;
};
static_assert(sizeof(pkg_resetpassword_rsp) == 19);
static_assert(offsetof(pkg_resetpassword_rsp, request_id_) == 0);
static_assert(offsetof(pkg_resetpassword_rsp, account_id_) == 4);
static_assert(offsetof(pkg_resetpassword_rsp, error_id_) == 17);

// Carries two 64-bit flow numbers, pf_no_ and pf_end_no_, and an account number instead of the
// account id text. The catalogue sends it to the query endpoint, although the notices that come
// back are also drawn by trade requests.
struct pkg_pf_req {
    static constexpr std::uint32_t pkg_opcode = 1038;
    std::uint8_t rsv0_[4];
    std::uint64_t pf_no_;
    std::uint8_t sub_type_;
    std::uint32_t account_no_;
    std::uint8_t rsv17_[13];
    std::uint8_t pf_req_type_;
    std::uint64_t pf_end_no_;
};
static_assert(sizeof(pkg_pf_req) == 39);
static_assert(offsetof(pkg_pf_req, pf_no_) == 4);
static_assert(offsetof(pkg_pf_req, sub_type_) == 12);
static_assert(offsetof(pkg_pf_req, account_no_) == 13);
static_assert(offsetof(pkg_pf_req, pf_req_type_) == 30);
static_assert(offsetof(pkg_pf_req, pf_end_no_) == 31);

// An envelope around one flow notice: type must be read first, since it decides which struct
// pf_body_ is to be read as. The body has room for the longest flow notice in the catalogue, the
// 515-byte order match, so the envelope is 20 + 515 = 535 bytes whichever notice it holds. As the
// file keeps only 32 bits of pf_no_, a number of 4294967296 + 5 would be stored as 5.
struct pkg_pf_rsp {
    static constexpr std::uint32_t pkg_opcode = 1039;
    std::uint8_t rsv0_[6];
    std::uint16_t type; // which flow notice pf_body_ holds, 1 to 10
    std::uint32_t account_no_;
    std::uint64_t pf_no_;       // the private-flow file keeps its low 32 bits
    std::uint8_t pf_body_[515]; // laid out as the notice's own package
};
static_assert(sizeof(pkg_pf_rsp) == 535);
static_assert(offsetof(pkg_pf_rsp, type) == 6);
static_assert(offsetof(pkg_pf_rsp, account_no_) == 8);
static_assert(offsetof(pkg_pf_rsp, pf_no_) == 12);
static_assert(offsetof(pkg_pf_rsp, pf_body_) == 20);

// The kick notices and their acknowledgements share one 4-byte body.
struct kick_body {
    std::uint32_t kick_id_;
};
// The derived packages add only a static constant, so they keep this size. A data member added to
// the base would change all eight of them at once.
static_assert(sizeof(kick_body) == 4);

struct pkg_trade_session_kick_notify : kick_body {
    static constexpr std::uint32_t pkg_opcode = 1046;
};
static_assert(sizeof(pkg_trade_session_kick_notify) == 4);

// Each acknowledgement has the opcode of its notice plus one, here 1046 and 1047. The catalogue
// lists acknowledgements as requests that draw no answer.
struct pkg_trade_session_kick_ack : kick_body {
    static constexpr std::uint32_t pkg_opcode = 1047;
};
static_assert(sizeof(pkg_trade_session_kick_ack) == 4);

struct pkg_trade_unlogin_session_kick_notify : kick_body {
    static constexpr std::uint32_t pkg_opcode = 1062;
};
static_assert(sizeof(pkg_trade_unlogin_session_kick_notify) == 4);

struct pkg_trade_unlogin_session_kick_ack : kick_body {
    static constexpr std::uint32_t pkg_opcode = 1063;
};
static_assert(sizeof(pkg_trade_unlogin_session_kick_ack) == 4);

// The query endpoint has opcodes of its own for the same body, so an acknowledgement must be built
// with the type that pairs with the notice received.
struct pkg_query_session_kick_notify : kick_body {
    static constexpr std::uint32_t pkg_opcode = 1525;
};
static_assert(sizeof(pkg_query_session_kick_notify) == 4);

struct pkg_query_session_kick_ack : kick_body {
    static constexpr std::uint32_t pkg_opcode = 1526;
};
static_assert(sizeof(pkg_query_session_kick_ack) == 4);

struct pkg_query_unlogin_session_kick_notify : kick_body {
    static constexpr std::uint32_t pkg_opcode = 1537;
};
static_assert(sizeof(pkg_query_unlogin_session_kick_notify) == 4);

struct pkg_query_unlogin_session_kick_ack : kick_body {
    static constexpr std::uint32_t pkg_opcode = 1538;
};
static_assert(sizeof(pkg_query_unlogin_session_kick_ack) == 4);

// No package carries it; the callback interface names it.
struct pkg_message_rtn {
    std::uint16_t error_id_;
    std::uint32_t request_id_;
    std::uint8_t rsv6_[4];
    std::int64_t local_order_id_;
    // The session id is 16 bits wide here but 32 bits in the login answer, so a larger value from
    // there would not fit.
    std::uint16_t session_id_;
    char session_ip_[65];
    std::uint16_t session_port_;
};
static_assert(sizeof(pkg_message_rtn) == 87);
static_assert(offsetof(pkg_message_rtn, error_id_) == 0);
static_assert(offsetof(pkg_message_rtn, request_id_) == 2);
static_assert(offsetof(pkg_message_rtn, local_order_id_) == 10);
static_assert(offsetof(pkg_message_rtn, session_id_) == 18);
static_assert(offsetof(pkg_message_rtn, session_ip_) == 20);
static_assert(offsetof(pkg_message_rtn, session_port_) == 85);

// No package carries it and its layout is not fixed; only passed by pointer.
struct pkg_exchange_connection_status_nty;

#pragma pack(pop)

} // namespace ns_quarlo
