/*
 * Builds one constant table at compile time that tells, for an opcode, how long its body is, which
 * endpoint a request goes to and which opcodes come back for it. The req<T>() and rsp<T>() helpers
 * turn record types into rows, and a byte index over the opcodes 1001 to 1564 is made from those
 * rows once a static_assert has shown that they fit. find_pkg() goes through this index, and
 * request_slot_size() builds on find_pkg(). Inner opcodes of reassembled answers have a small
 * table of their own, searched by inner_record_size().
 */
#pragma once
// The trade protocol's package catalogue: every package type with its opcode, endpoint, body
// size and what a request draws. Request slots and the receive length check read their numbers
// here, and every body size comes from the record type itself.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ZUB_common/smart_api_pkg_hdr.h"
#include "pkg_option_comb.h"
#include "pkg_order.h"
#include "pkg_query_req.h"
#include "pkg_query_rsp.h"
#include "pkg_quote.h"
#include "pkg_reference.h"
#include "pkg_session.h"

namespace ns_quarlo {

// request_slot_size() adds this to the body, so the body sizes in the catalogue leave the header
// out. A length that includes the header has to be reduced by it before the two are compared.
inline constexpr std::uint32_t pkg_hdr_size = nm_tarn_api::k_pkg_hdr_len;

// Opcodes of the package layer and the endpoint, above the trade range.
inline constexpr std::uint32_t op_catch_all = nm_tarn_api::ZUB_OPCODE_CATCH_ALL;
inline constexpr std::uint32_t op_connect_notice = nm_tarn_api::ZUB_OPCODE_CONNECTED;
inline constexpr std::uint32_t op_close_notice = nm_tarn_api::ZUB_OPCODE_CLOSED;
// The heartbeat pair lies far above op_last, so find_pkg() returns null for both and they have to
// be handled apart from a catalogue lookup.
inline constexpr std::uint32_t op_heartbeat = 0xF0054322;
inline constexpr std::uint32_t op_heartbeat_rsp = 0xF0054323;

// is_request() groups the first two kinds, while request_slot_size() accepts request alone. A new
// client-to-front kind has to be added to is_request(), or it will be taken for something the
// front sends.
enum class pkg_kind : std::uint8_t {
    request,        // client to front, through a request slot
    udp_request,    // client to front, only as a datagram
    answer,         // fixed body
    array_answer,   // head, then records
    flow_notice,    // private-flow notice
    notice,         // sent unasked
    array_notice,   // sent unasked: head, then records
    replay_answer,  // carries one replayed flow notice
    segment_answer, // LZ4 segments of a large query answer
};

// On a request row trade_or_query means that either endpoint will do, as for login and logout.
// rsp() stores it too, where it sets no limit.
enum class pkg_ep : std::uint8_t { trade_or_query = 0, trade = 1, query = 2 };

// Rows are filled by position in req(), in rsp() and in the handwritten datagram row. Reordering
// the members means changing all three: opcode, body and record share a type, so a swap among them
// would still compile.
struct pkg_desc {
    std::uint32_t opcode;
    const char* name;
    pkg_kind kind;
    pkg_ep ep;              // requests; answers and notices are accepted on both endpoints
    bool udp;               // the request may also travel on the UDP order path
    // For the array kinds this is the head alone, so an answer that carries no records still
    // reaches the minimum.
    std::uint32_t body;     // a request's body; an answer's or notice's minimum body
    std::uint32_t record;   // size of one record behind an array head, else 0
    // The session kick acknowledgements pass 0 first, so their list is empty. The order insert
    // fills all three places with 1006, 1007 and 1011 and leaves no closing 0, so a reader has to
    // stop after three entries as well as at a 0.
    std::uint32_t draws[3]; // a request's answers and notices, 0 where the list ends
};

namespace detail {
// The fallback for a type that names no record_type, which is how fixed bodies get a record size
// of 0.
template <class T, class = void>
struct record_size : std::integral_constant<std::uint32_t, 0> {};
// Chosen when T::record_type exists, because void_t then yields void and matches the default
// argument. array_head exports Rec under that name, so array_head12<Rec> gives sizeof(Rec). If the
// alias were renamed, this form would drop out without an error here and the size would become 0.
template <class T>
struct record_size<T, std::void_t<typename T::record_type>>
    : std::integral_constant<std::uint32_t, sizeof(typename T::record_type)> {};

// Makes a request row. The trailing draws default to 0, so a request with one answer names just
// that one. For pkg_customer_fund_qry the row holds opcode 1501, body 21, record 0 and draws
// {1502, 0, 0}.
template <class T>
constexpr pkg_desc req(const char* name, pkg_ep ep, bool udp, std::uint32_t d0, std::uint32_t d1 = 0,
                       std::uint32_t d2 = 0) {
    return {T::pkg_opcode, name, pkg_kind::request, ep, udp, sizeof(T), 0, {d0, d1, d2}};
}
// Makes a row for a package the front sends. udp is false and draws is all zero, since both
// describe requests. The caller picks the kind by hand, so it has to agree with whether T names a
// record_type.
template <class T>
constexpr pkg_desc rsp(const char* name, pkg_kind kind) {
    return {T::pkg_opcode, name, kind, pkg_ep::trade_or_query, false, sizeof(T), record_size<T>::value, {}};
}
} // namespace detail

// Row order does not matter to a lookup, but the index stores positions in a byte, which limits
// the table to 255 rows. The datagram order insert has its own row and opcode, yet draws the same
// three opcodes as the slot form. Several queries list 1541 beside their plain answer, so both
// forms have to be expected. The client ratio and rule info queries list 1541 alone.
inline constexpr pkg_desc pkg_catalogue[] = {
    // requests taken through a request slot
    detail::req<pkg_login_req>("pkg_login_req", pkg_ep::trade_or_query, false, 1002),
    detail::req<pkg_logout_req>("pkg_logout_req", pkg_ep::trade_or_query, false, 1004),
    detail::req<pkg_order_insert_req>("pkg_order_insert_req", pkg_ep::trade, false, 1006, 1007, 1011),
    detail::req<pkg_order_cancel_req>("pkg_order_cancel_req", pkg_ep::trade, true, 1009, 1010),
    detail::req<pkg_quote_order_insert_req>("pkg_quote_order_insert_req", pkg_ep::trade, true, 1015, 1016, 1020),
    detail::req<pkg_quote_order_cancel_req>("pkg_quote_order_cancel_req", pkg_ep::trade, true, 1018, 1019),
    detail::req<pkg_for_quote_req>("pkg_for_quote_req", pkg_ep::trade, false, 1022, 1023),
    detail::req<pkg_all_order_cancel_req>("pkg_all_order_cancel_req", pkg_ep::trade, true, 1026),
    detail::req<pkg_resetpassword_req>("pkg_resetpassword_req", pkg_ep::trade, false, 1029),
    detail::req<pkg_pf_req>("pkg_pf_req", pkg_ep::query, false, 1039),
    detail::req<pkg_trade_session_kick_ack>("pkg_trade_session_kick_ack", pkg_ep::trade, false, 0),
    detail::req<pkg_comb_posi_req>("pkg_comb_posi_req", pkg_ep::trade, true, 1059, 1060),
    detail::req<pkg_trade_unlogin_session_kick_ack>("pkg_trade_unlogin_session_kick_ack", pkg_ep::trade, false, 0),
    detail::req<pkg_opt_exec_aband_req>("pkg_opt_exec_aband_req", pkg_ep::trade, false, 1067, 1068),
    detail::req<pkg_cancel_opt_exec_aband_req>("pkg_cancel_opt_exec_aband_req", pkg_ep::trade, false, 1070, 1071),
    detail::req<pkg_customer_fund_qry>("pkg_customer_fund_qry", pkg_ep::query, false, 1502),
    detail::req<pkg_order_info_qry>("pkg_order_info_qry", pkg_ep::query, false, 1504),
    detail::req<pkg_match_info_qry>("pkg_match_info_qry", pkg_ep::query, false, 1506),
    detail::req<pkg_customer_position_qry>("pkg_customer_position_qry", pkg_ep::query, false, 1508),
    detail::req<pkg_customer_position_detail_qry>("pkg_customer_position_detail_qry", pkg_ep::query, false, 1510),
    detail::req<pkg_exchange_contract_qry>("pkg_exchange_contract_qry", pkg_ep::query, false, 1512, 1541),
    detail::req<pkg_arbitrage_contract_qry>("pkg_arbitrage_contract_qry", pkg_ep::query, false, 1514, 1541),
    detail::req<pkg_exchange_info_qry>("pkg_exchange_info_qry", pkg_ep::query, false, 1516),
    detail::req<pkg_specify_contract_qry>("pkg_specify_contract_qry", pkg_ep::query, false, 1518),
    detail::req<pkg_arbi_position_detail_qry>("pkg_arbi_position_detail_qry", pkg_ep::query, false, 1524),
    detail::req<pkg_query_session_kick_ack>("pkg_query_session_kick_ack", pkg_ep::query, false, 0),
    detail::req<pkg_comb_position_qry>("pkg_comb_position_qry", pkg_ep::query, false, 1528),
    detail::req<pkg_comb_contract_qry>("pkg_comb_contract_qry", pkg_ep::query, false, 1530, 1541),
    detail::req<pkg_for_quote_rtn_qry>("pkg_for_quote_rtn_qry", pkg_ep::query, false, 1532),
    detail::req<pkg_for_quote_nty_qry>("pkg_for_quote_nty_qry", pkg_ep::query, false, 1534),
    detail::req<pkg_for_quote_order_qry>("pkg_for_quote_order_qry", pkg_ep::query, false, 1536),
    detail::req<pkg_query_unlogin_session_kick_ack>("pkg_query_unlogin_session_kick_ack", pkg_ep::query, false, 0),
    detail::req<pkg_max_risk_info_qry>("pkg_max_risk_info_qry", pkg_ep::query, false, 1540, 1541),
    detail::req<pkg_server_time_qry>("pkg_server_time_qry", pkg_ep::query, false, 1543),
    detail::req<pkg_order_info_qry_for_torvik>("pkg_order_info_qry_for_torvik", pkg_ep::query, false, 1545),
    detail::req<pkg_trade_day_qry>("pkg_trade_day_qry", pkg_ep::query, false, 1547),
    detail::req<pkg_auto_exec_aband_qry>("pkg_auto_exec_aband_qry", pkg_ep::query, false, 1549),
    detail::req<pkg_opt_exec_aband_qry>("pkg_opt_exec_aband_qry", pkg_ep::query, false, 1551),
    detail::req<pkg_variety_status_qry>("pkg_variety_status_qry", pkg_ep::query, false, 1555),
    detail::req<pkg_rule_inter_var_info_qry>("pkg_rule_inter_var_info_qry", pkg_ep::query, false, 1557, 1541),
    detail::req<pkg_rule_intra_var_info_qry>("pkg_rule_intra_var_info_qry", pkg_ep::query, false, 1559, 1541),
    detail::req<pkg_client_ratio_info_qry>("pkg_client_ratio_info_qry", pkg_ep::query, false, 1541),
    detail::req<pkg_rule_var_margin_detail_qry>("pkg_rule_var_margin_detail_qry", pkg_ep::query, false, 1563),
    detail::req<pkg_rule_info_qry>("pkg_rule_info_qry", pkg_ep::query, false, 1541),

    // the order insert's datagram form; its length depends on its two texts
    {pkg_udp_order_insert_req::pkg_opcode,
     "pkg_udp_order_insert_req",
     pkg_kind::udp_request,
     pkg_ep::trade,
     true,
     sizeof(pkg_udp_order_insert_req),
     0,
     {1006, 1007, 1011}},

    // answers and notices
    detail::rsp<pkg_login_rsp>("pkg_login_rsp", pkg_kind::answer),
    detail::rsp<pkg_logout_rsp>("pkg_logout_rsp", pkg_kind::answer),
    detail::rsp<pkg_order_insert_rsp>("pkg_order_insert_rsp", pkg_kind::answer),
    detail::rsp<pkg_order_insert_rtn>("pkg_order_insert_rtn", pkg_kind::flow_notice),
    detail::rsp<pkg_order_cancel_rsp>("pkg_order_cancel_rsp", pkg_kind::answer),
    detail::rsp<pkg_order_cancel_rtn>("pkg_order_cancel_rtn", pkg_kind::flow_notice),
    detail::rsp<pkg_order_match_rtn>("pkg_order_match_rtn", pkg_kind::flow_notice),
    detail::rsp<pkg_quote_order_insert_rsp>("pkg_quote_order_insert_rsp", pkg_kind::answer),
    detail::rsp<pkg_quote_insert_order_rtn>("pkg_quote_insert_order_rtn", pkg_kind::flow_notice),
    detail::rsp<pkg_quote_cancel_order_rsp>("pkg_quote_cancel_order_rsp", pkg_kind::answer),
    detail::rsp<pkg_quote_cancel_order_rtn>("pkg_quote_cancel_order_rtn", pkg_kind::flow_notice),
    detail::rsp<pkg_quote_match_rtn>("pkg_quote_match_rtn", pkg_kind::flow_notice),
    detail::rsp<pkg_for_quote_rsp>("pkg_for_quote_rsp", pkg_kind::answer),
    detail::rsp<pkg_for_quote_rtn>("pkg_for_quote_rtn", pkg_kind::flow_notice),
    detail::rsp<pkg_for_quote_nty>("pkg_for_quote_nty", pkg_kind::notice),
    detail::rsp<pkg_cancel_all_order_rsp>("pkg_cancel_all_order_rsp", pkg_kind::answer),
    detail::rsp<pkg_resetpassword_rsp>("pkg_resetpassword_rsp", pkg_kind::answer),
    detail::rsp<pkg_client_info_nty>("pkg_client_info_nty", pkg_kind::notice),
    detail::rsp<pkg_variety_info_nty>("pkg_variety_info_nty", pkg_kind::array_notice),
    detail::rsp<pkg_pf_rsp>("pkg_pf_rsp", pkg_kind::replay_answer),
    detail::rsp<pkg_variety_status_rtn>("pkg_variety_status_rtn", pkg_kind::notice),
    detail::rsp<pkg_trade_session_kick_notify>("pkg_trade_session_kick_notify", pkg_kind::notice),
    detail::rsp<pkg_comb_posi_rsp>("pkg_comb_posi_rsp", pkg_kind::answer),
    detail::rsp<pkg_comb_posi_rtn>("pkg_comb_posi_rtn", pkg_kind::flow_notice),
    detail::rsp<pkg_trade_unlogin_session_kick_notify>("pkg_trade_unlogin_session_kick_notify", pkg_kind::notice),
    detail::rsp<pkg_opt_exec_aband_rsp>("pkg_opt_exec_aband_rsp", pkg_kind::answer),
    detail::rsp<pkg_opt_exec_aband_rtn>("pkg_opt_exec_aband_rtn", pkg_kind::flow_notice),
    detail::rsp<pkg_cancel_opt_exec_aband_rsp>("pkg_cancel_opt_exec_aband_rsp", pkg_kind::answer),
    detail::rsp<pkg_cancel_opt_exec_aband_rtn>("pkg_cancel_opt_exec_aband_rtn", pkg_kind::flow_notice),
    detail::rsp<pkg_customer_fund_rsp>("pkg_customer_fund_rsp", pkg_kind::answer),
    detail::rsp<pkg_order_info>("pkg_order_info", pkg_kind::array_answer),
    detail::rsp<pkg_match_close_profit_info>("pkg_match_close_profit_info", pkg_kind::array_answer),
    detail::rsp<pkg_customer_position>("pkg_customer_position", pkg_kind::array_answer),
    detail::rsp<pkg_customer_position_detail>("pkg_customer_position_detail", pkg_kind::array_answer),
    detail::rsp<pkg_exchange_contract_send>("pkg_exchange_contract_send", pkg_kind::array_answer),
    detail::rsp<pkg_arbitrage_contract>("pkg_arbitrage_contract", pkg_kind::array_answer),
    detail::rsp<pkg_exchange_info_rsp>("pkg_exchange_info_rsp", pkg_kind::answer),
    detail::rsp<pkg_specify_contract_rsp>("pkg_specify_contract_rsp", pkg_kind::answer),
    detail::rsp<pkg_arbi_position_detail>("pkg_arbi_position_detail", pkg_kind::array_answer),
    detail::rsp<pkg_query_session_kick_notify>("pkg_query_session_kick_notify", pkg_kind::notice),
    detail::rsp<pkg_comb_position>("pkg_comb_position", pkg_kind::array_answer),
    detail::rsp<pkg_comb_contract>("pkg_comb_contract", pkg_kind::array_answer),
    detail::rsp<pkg_for_quote_rtn_info>("pkg_for_quote_rtn_info", pkg_kind::array_answer),
    detail::rsp<pkg_for_quote_nty_info>("pkg_for_quote_nty_info", pkg_kind::array_answer),
    detail::rsp<pkg_for_quote_order_gis_info>("pkg_for_quote_order_gis_info", pkg_kind::array_answer),
    detail::rsp<pkg_query_unlogin_session_kick_notify>("pkg_query_unlogin_session_kick_notify", pkg_kind::notice),
    detail::rsp<pkg_max_risk_info>("pkg_max_risk_info", pkg_kind::array_answer),
    detail::rsp<pkg_compress_data_send_rsp>("pkg_compress_data_send_rsp", pkg_kind::segment_answer),
    detail::rsp<pkg_server_time_rsp>("pkg_server_time_rsp", pkg_kind::answer),
    detail::rsp<pkg_order_info_for_torvik>("pkg_order_info_for_torvik", pkg_kind::array_answer),
    detail::rsp<pkg_trade_day_rsp>("pkg_trade_day_rsp", pkg_kind::answer),
    detail::rsp<pkg_auto_exec_aband_info>("pkg_auto_exec_aband_info", pkg_kind::array_answer),
    detail::rsp<pkg_opt_exec_aband_info>("pkg_opt_exec_aband_info", pkg_kind::array_answer),
    detail::rsp<pkg_variety_status_qry_rsp>("pkg_variety_status_qry_rsp", pkg_kind::array_answer),
    detail::rsp<pkg_rule_inter_var_info>("pkg_rule_inter_var_info", pkg_kind::array_answer),
    detail::rsp<pkg_rule_intra_var_info>("pkg_rule_intra_var_info", pkg_kind::array_answer),
    detail::rsp<pkg_rule_var_margin_detail_rsp_info>("pkg_rule_var_margin_detail_rsp_info", pkg_kind::array_answer),
};

// Records of the answers that arrive reassembled from 1541 segments, by inner opcode.
struct inner_record_desc {
    std::uint32_t opcode;
    std::uint32_t record;
};
// Kept apart from the catalogue because 1565 lies above op_last, where find_pkg() cannot reach it.
// Keep one row per opcode, since the search returns the first match.
inline constexpr inner_record_desc inner_records[] = {
    {1512, sizeof(pkg_exchange_contract_rsp)}, {1514, sizeof(pkg_arbitrage_contract_rsp)},
    {1530, sizeof(pkg_comb_contract_rsp)},     {1540, sizeof(pkg_max_risk_info_rsp)},
    {1561, sizeof(pkg_client_ratio_info_rsp)}, {1565, sizeof(pkg_rule_info_rsp)},
};

// True for the datagram form as well, so a true result does not promise a slot size: for
// pkg_udp_order_insert_req this is true and request_slot_size() gives 0.
constexpr bool is_request(pkg_kind k) noexcept { return k == pkg_kind::request || k == pkg_kind::udp_request; }

namespace detail {
// Both ends belong to the range, hence the + 1 in the array lengths: 1564 - 1001 + 1 = 564
// entries.
inline constexpr std::uint32_t op_first = 1001;
// Equal to the opcode of pkg_rule_info_qry. A package with a higher opcode needs this raised, or
// the static_assert below stops the build.
inline constexpr std::uint32_t op_last = 1564;
inline constexpr std::size_t pkg_count = sizeof(pkg_catalogue) / sizeof(pkg_catalogue[0]);

// Dense opcode index, so a lookup on the request path is one load instead of a search.
struct pkg_index {
    // Storing the position plus one keeps 0 free for gaps. With the bare position, a gap would
    // look like row 0, the login request.
    std::uint8_t pos[op_last - op_first + 1]; // catalogue position + 1; 0 = no package
};
// Checks what make_index() takes for granted: opcodes inside the range, none used twice, and
// positions that fit a byte.
constexpr bool index_is_sound() {
    bool seen[op_last - op_first + 1] = {};
    for (const pkg_desc& d : pkg_catalogue) {
        // The range tests come first so that the subtraction is reached only with an opcode in
        // range. For 1000 it would wrap around to a huge index.
        if (d.opcode < op_first || d.opcode > op_last || seen[d.opcode - op_first]) {
            return false;
        }
        seen[d.opcode - op_first] = true;
    }
    // The last row is stored as pkg_count itself, so 255 still fits, while 256 would be cut to 0
    // and read as no package.
    return pkg_count < 256;
}
// Without this check a repeated opcode could go unnoticed, with the later row hiding the earlier
// one in the index.
static_assert(index_is_sound(), "catalogue opcodes must be unique and inside the trade range");
constexpr pkg_index make_index() {
    // Zeroing marks all opcodes as absent; the loop then fills in those that have a row.
    pkg_index ix{};
    for (std::size_t i = 0; i < pkg_count; ++i) {
        // pkg_customer_fund_qry is row 15 with opcode 1501, so pos[500] becomes 16.
        ix.pos[pkg_catalogue[i].opcode - op_first] = static_cast<std::uint8_t>(i + 1);
    }
    return ix;
}
// Computed by the compiler, so it is ready before any start-up code runs, and inline, so source
// files share one copy.
inline constexpr pkg_index opcode_index = make_index();
} // namespace detail

// Returns a pointer into the constant table, valid for the whole run and not to be freed. Null
// stands for an unknown opcode, so a caller has to test the result before using it.
constexpr const pkg_desc* find_pkg(std::uint32_t opcode) noexcept {
    // Also guards the array access below: 1565 leaves here instead of reading past the last entry.
    if (opcode < detail::op_first || opcode > detail::op_last) {
        return nullptr;
    }
    // For 1501 this reads pos[500], finds 16 and returns row 15.
    const std::uint8_t p = detail::opcode_index.pos[opcode - detail::op_first];
    return p ? &pkg_catalogue[p - 1] : nullptr;
}

// Header plus body of a request taken through a request slot; 0 for every other opcode.
constexpr std::uint32_t request_slot_size(std::uint32_t opcode) noexcept {
    // Null is tested before kind is read, so an unknown opcode gives 0 like an answer does. For
    // 1501 the result is pkg_hdr_size + 21.
    const pkg_desc* d = find_pkg(opcode);
    return d && d->kind == pkg_kind::request ? pkg_hdr_size + d->body : 0;
}

// Record size of a reassembled answer's inner opcode; 0 for an opcode that is not reassembled.
constexpr std::uint32_t inner_record_size(std::uint32_t opcode) noexcept {
    for (const inner_record_desc& r : inner_records) {
        if (r.opcode == opcode) {
            return r.record;
        }
    }
    // A caller that divides a length by the result has to rule out this 0 first.
    return 0;
}

} // namespace ns_quarlo
