// The catalogue against the opcode tables of the trade protocol.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "pkg_catalogue.h"

using namespace ns_quarlo;

namespace {

// One expected request, written out by hand so that the test does not derive its expectations from
// the catalogue it checks.
struct request_row {
    std::uint32_t opcode;
    const char* name;
    pkg_ep ep;
    bool udp;
    // The slot is the whole buffer reserved for a request and the body only its package struct.
    // The slot is 44 bytes larger in every row, as in 896 - 852 for the login, so a body that
    // grows needs both numbers changed.
    std::uint32_t slot, body;
    // Opcodes that may come back, in the catalogue's own order, since the vectors are compared
    // element by element. An empty list stands for a request that draws nothing, such as the kick
    // acknowledgements.
    std::vector<std::uint32_t> draws;
};

// Table 1: requests (client to front).
const std::vector<request_row> requests = {
    {1001, "pkg_login_req", pkg_ep::trade_or_query, false, 896, 852, {1002}},
    {1003, "pkg_logout_req", pkg_ep::trade_or_query, false, 61, 17, {1004}},
    {1005, "pkg_order_insert_req", pkg_ep::trade, false, 271, 227, {1006, 1007, 1011}},
    {1008, "pkg_order_cancel_req", pkg_ep::trade, true, 235, 191, {1009, 1010}},
    {1014, "pkg_quote_order_insert_req", pkg_ep::trade, true, 276, 232, {1015, 1016, 1020}},
    {1017, "pkg_quote_order_cancel_req", pkg_ep::trade, true, 235, 191, {1018, 1019}},
    {1021, "pkg_for_quote_req", pkg_ep::trade, false, 221, 177, {1022, 1023}},
    {1025, "pkg_all_order_cancel_req", pkg_ep::trade, true, 56, 12, {1026}},
    {1028, "pkg_resetpassword_req", pkg_ep::trade, false, 193, 149, {1029}},
    {1038, "pkg_pf_req", pkg_ep::query, false, 83, 39, {1039}},
    {1047, "pkg_trade_session_kick_ack", pkg_ep::trade, false, 48, 4, {}},
    {1058, "pkg_comb_posi_req", pkg_ep::trade, true, 664, 620, {1059, 1060}},
    {1063, "pkg_trade_unlogin_session_kick_ack", pkg_ep::trade, false, 48, 4, {}},
    {1066, "pkg_opt_exec_aband_req", pkg_ep::trade, false, 245, 201, {1067, 1068}},
    {1069, "pkg_cancel_opt_exec_aband_req", pkg_ep::trade, false, 224, 180, {1070, 1071}},
    {1501, "pkg_customer_fund_qry", pkg_ep::query, false, 65, 21, {1502}},
    {1503, "pkg_order_info_qry", pkg_ep::query, false, 222, 178, {1504}},
    {1505, "pkg_match_info_qry", pkg_ep::query, false, 211, 167, {1506}},
    {1507, "pkg_customer_position_qry", pkg_ep::query, false, 199, 155, {1508}},
    {1509, "pkg_customer_position_detail_qry", pkg_ep::query, false, 199, 155, {1510}},
    {1511, "pkg_exchange_contract_qry", pkg_ep::query, false, 63, 19, {1512, 1541}},
    {1513, "pkg_arbitrage_contract_qry", pkg_ep::query, false, 62, 18, {1514, 1541}},
    {1515, "pkg_exchange_info_qry", pkg_ep::query, false, 54, 10, {1516}},
    {1517, "pkg_specify_contract_qry", pkg_ep::query, false, 200, 156, {1518}},
    {1523, "pkg_arbi_position_detail_qry", pkg_ep::query, false, 199, 155, {1524}},
    {1526, "pkg_query_session_kick_ack", pkg_ep::query, false, 48, 4, {}},
    {1527, "pkg_comb_position_qry", pkg_ep::query, false, 200, 156, {1528}},
    {1529, "pkg_comb_contract_qry", pkg_ep::query, false, 199, 155, {1530, 1541}},
    {1531, "pkg_for_quote_rtn_qry", pkg_ep::query, false, 203, 159, {1532}},
    {1533, "pkg_for_quote_nty_qry", pkg_ep::query, false, 203, 159, {1534}},
    {1535, "pkg_for_quote_order_qry", pkg_ep::query, false, 222, 178, {1536}},
    {1538, "pkg_query_unlogin_session_kick_ack", pkg_ep::query, false, 48, 4, {}},
    {1539, "pkg_max_risk_info_qry", pkg_ep::query, false, 200, 156, {1540, 1541}},
    {1542, "pkg_server_time_qry", pkg_ep::query, false, 61, 17, {1543}},
    {1544, "pkg_order_info_qry_for_torvik", pkg_ep::query, false, 222, 178, {1545}},
    {1546, "pkg_trade_day_qry", pkg_ep::query, false, 48, 4, {1547}},
    {1548, "pkg_auto_exec_aband_qry", pkg_ep::query, false, 206, 162, {1549}},
    {1550, "pkg_opt_exec_aband_qry", pkg_ep::query, false, 217, 173, {1551}},
    {1554, "pkg_variety_status_qry", pkg_ep::query, false, 71, 27, {1555}},
    {1556, "pkg_rule_inter_var_info_qry", pkg_ep::query, false, 71, 27, {1557, 1541}},
    {1558, "pkg_rule_intra_var_info_qry", pkg_ep::query, false, 58, 14, {1559, 1541}},
    {1560, "pkg_client_ratio_info_qry", pkg_ep::query, false, 62, 18, {1541}},
    {1562, "pkg_rule_var_margin_detail_qry", pkg_ep::query, false, 75, 31, {1563}},
    {1564, "pkg_rule_info_qry", pkg_ep::query, false, 186, 142, {1541}},
};

// One expected answer or notice, the counterpart of request_row for what the client receives.
struct answer_row {
    std::uint32_t opcode;
    const char* name;
    pkg_kind kind;
    // For the array kinds min_body is the head alone and record the size of one entry: an order
    // info answer with 3 records takes 12 + 3 * 325 = 987 bytes. A record of 0 marks a package
    // with a fixed body.
    std::uint32_t min_body, record;
    // The requests that can lead to this package. It is empty for plain and array notices, which
    // arrive without a request.
    std::vector<std::uint32_t> drawn_by;
};

// Table 2: answers and notices (front to client). 1541's record is its 817-byte segment.
const std::vector<answer_row> answers = {
    {1002, "pkg_login_rsp", pkg_kind::answer, 46, 0, {1001}},
    {1004, "pkg_logout_rsp", pkg_kind::answer, 23, 0, {1003}},
    {1006, "pkg_order_insert_rsp", pkg_kind::answer, 293, 0, {1005, 1074}},
    {1007, "pkg_order_insert_rtn", pkg_kind::flow_notice, 347, 0, {1005, 1074}},
    {1009, "pkg_order_cancel_rsp", pkg_kind::answer, 267, 0, {1008}},
    {1010, "pkg_order_cancel_rtn", pkg_kind::flow_notice, 413, 0, {1008}},
    {1011, "pkg_order_match_rtn", pkg_kind::flow_notice, 515, 0, {1005, 1074}},
    {1015, "pkg_quote_order_insert_rsp", pkg_kind::answer, 270, 0, {1014}},
    {1016, "pkg_quote_insert_order_rtn", pkg_kind::flow_notice, 375, 0, {1014}},
    {1018, "pkg_quote_cancel_order_rsp", pkg_kind::answer, 227, 0, {1017}},
    {1019, "pkg_quote_cancel_order_rtn", pkg_kind::flow_notice, 400, 0, {1017}},
    {1020, "pkg_quote_match_rtn", pkg_kind::flow_notice, 382, 0, {1014}},
    {1022, "pkg_for_quote_rsp", pkg_kind::answer, 28, 0, {1021}},
    {1023, "pkg_for_quote_rtn", pkg_kind::flow_notice, 217, 0, {1021}},
    {1024, "pkg_for_quote_nty", pkg_kind::notice, 170, 0, {}},
    {1026, "pkg_cancel_all_order_rsp", pkg_kind::answer, 21, 0, {1025}},
    {1029, "pkg_resetpassword_rsp", pkg_kind::answer, 19, 0, {1028}},
    {1031, "pkg_client_info_nty", pkg_kind::notice, 939, 0, {}},
    {1032, "pkg_variety_info_nty", pkg_kind::array_notice, 8, 10, {}},
    {1039, "pkg_pf_rsp", pkg_kind::replay_answer, 535, 0, {1038}},
    {1042, "pkg_variety_status_rtn", pkg_kind::notice, 158, 0, {}},
    {1046, "pkg_trade_session_kick_notify", pkg_kind::notice, 4, 0, {}},
    {1059, "pkg_comb_posi_rsp", pkg_kind::answer, 201, 0, {1058}},
    {1060, "pkg_comb_posi_rtn", pkg_kind::flow_notice, 414, 0, {1058}},
    {1062, "pkg_trade_unlogin_session_kick_notify", pkg_kind::notice, 4, 0, {}},
    {1067, "pkg_opt_exec_aband_rsp", pkg_kind::answer, 240, 0, {1066}},
    {1068, "pkg_opt_exec_aband_rtn", pkg_kind::flow_notice, 278, 0, {1066}},
    {1070, "pkg_cancel_opt_exec_aband_rsp", pkg_kind::answer, 227, 0, {1069}},
    {1071, "pkg_cancel_opt_exec_aband_rtn", pkg_kind::flow_notice, 282, 0, {1069}},
    {1502, "pkg_customer_fund_rsp", pkg_kind::answer, 206, 0, {1501}},
    {1504, "pkg_order_info", pkg_kind::array_answer, 12, 325, {1503}},
    {1506, "pkg_match_close_profit_info", pkg_kind::array_answer, 12, 324, {1505}},
    {1508, "pkg_customer_position", pkg_kind::array_answer, 12, 336, {1507}},
    {1510, "pkg_customer_position_detail", pkg_kind::array_answer, 12, 330, {1509}},
    {1512, "pkg_exchange_contract_send", pkg_kind::array_answer, 12, 463, {1511}},
    {1514, "pkg_arbitrage_contract", pkg_kind::array_answer, 8, 271, {1513}},
    {1516, "pkg_exchange_info_rsp", pkg_kind::answer, 14, 0, {1515}},
    {1518, "pkg_specify_contract_rsp", pkg_kind::answer, 502, 0, {1517}},
    {1524, "pkg_arbi_position_detail", pkg_kind::array_answer, 8, 244, {1523}},
    {1525, "pkg_query_session_kick_notify", pkg_kind::notice, 4, 0, {}},
    {1528, "pkg_comb_position", pkg_kind::array_answer, 12, 224, {1527}},
    {1530, "pkg_comb_contract", pkg_kind::array_answer, 12, 215, {1529}},
    {1532, "pkg_for_quote_rtn_info", pkg_kind::array_answer, 12, 184, {1531}},
    {1534, "pkg_for_quote_nty_info", pkg_kind::array_answer, 12, 171, {1533}},
    {1536, "pkg_for_quote_order_gis_info", pkg_kind::array_answer, 12, 300, {1535}},
    {1537, "pkg_query_unlogin_session_kick_notify", pkg_kind::notice, 4, 0, {}},
    {1540, "pkg_max_risk_info", pkg_kind::array_answer, 12, 188, {1539}},
    {1541,
     "pkg_compress_data_send_rsp",
     pkg_kind::segment_answer,
     12,
     817,
     {1511, 1513, 1529, 1539, 1556, 1558, 1560, 1564}},
    {1543, "pkg_server_time_rsp", pkg_kind::answer, 33, 0, {1542}},
    {1545, "pkg_order_info_for_torvik", pkg_kind::array_answer, 12, 325, {1544}},
    {1547, "pkg_trade_day_rsp", pkg_kind::answer, 17, 0, {1546}},
    {1549, "pkg_auto_exec_aband_info", pkg_kind::array_answer, 12, 198, {1548}},
    {1551, "pkg_opt_exec_aband_info", pkg_kind::array_answer, 12, 294, {1550}},
    {1555, "pkg_variety_status_qry_rsp", pkg_kind::array_answer, 12, 24, {1554}},
    {1557, "pkg_rule_inter_var_info", pkg_kind::array_answer, 12, 222, {1556}},
    {1559, "pkg_rule_intra_var_info", pkg_kind::array_answer, 12, 209, {1558}},
    {1563, "pkg_rule_var_margin_detail_rsp_info", pkg_kind::array_answer, 12, 464, {1562}},
};

// The catalogue keeps draws in a sequence where 0 marks an unused place. Dropping the zeros and
// keeping the order gives a vector that can be compared directly with a table row, so {1512, 1541}
// matches whatever the number of unused places.
std::vector<std::uint32_t> draws_of(const pkg_desc& d) {
    std::vector<std::uint32_t> v;
    for (std::uint32_t op : d.draws) {
        if (op) {
            v.push_back(op);
        }
    }
    return v;
}

} // namespace

// Checks in both directions: the counts catch a catalogue request that the table does not have,
// and the loop catches a table row that the catalogue lacks or describes differently.
TEST(WireCatalogue, RequestsMatchTheTable) {
    std::size_t slot_requests = 0;
    for (const pkg_desc& d : pkg_catalogue) {
        // Adds 1 when the comparison holds. The UDP order insert has a kind of its own, so it is
        // not among the 44.
        slot_requests += d.kind == pkg_kind::request;
    }
    EXPECT_EQ(44u, slot_requests);
    // Guards the table itself: a row dropped by mistake would otherwise only shrink the loop below
    // and leave the test passing.
    ASSERT_EQ(44u, requests.size());

    for (const request_row& r : requests) {
        SCOPED_TRACE(r.opcode);
        const pkg_desc* d = find_pkg(r.opcode);
        // The lookup must be asserted, not just expected, because the lines after it dereference
        // the pointer. A missing opcode therefore ends the test at this row, and the trace names
        // it.
        ASSERT_NE(nullptr, d);
        EXPECT_EQ(r.opcode, d->opcode);
        EXPECT_STREQ(r.name, d->name);
        EXPECT_EQ(pkg_kind::request, d->kind);
        EXPECT_EQ(r.ep, d->ep);
        EXPECT_EQ(r.udp, d->udp);
        EXPECT_EQ(r.body, d->body);
        // The slot size comes from a separate function and not from the descriptor, so this line
        // ties the two sources together: opcode 1003 must give body 17 and slot 61.
        EXPECT_EQ(r.slot, request_slot_size(r.opcode));
        EXPECT_EQ(r.draws, draws_of(*d));
    }
}

// Does for received packages what the request test does for sent ones, and also checks that the
// links between requests and answers agree from both ends.
TEST(WireCatalogue, AnswersMatchTheTable) {
    std::size_t received = 0;
    for (const pkg_desc& d : pkg_catalogue) {
        // Uses is_request rather than a comparison with one kind, so the UDP insert is left out
        // here too. The 57 covers answers, notices, replay and segment packages together.
        received += !is_request(d.kind);
    }
    EXPECT_EQ(57u, received);
    ASSERT_EQ(57u, answers.size());

    for (const answer_row& a : answers) {
        SCOPED_TRACE(a.opcode);
        const pkg_desc* d = find_pkg(a.opcode);
        ASSERT_NE(nullptr, d);
        EXPECT_STREQ(a.name, d->name);
        EXPECT_EQ(a.kind, d->kind);
        EXPECT_EQ(a.min_body, d->body);
        EXPECT_EQ(a.record, d->record);
        // Received packages are not bound to one endpoint in the catalogue, even where the request
        // that draws them is, so this value is the same for every row.
        EXPECT_EQ(pkg_ep::trade_or_query, d->ep);
        // Asking for a slot with an answer's opcode must give 0, so that a received package can
        // never be given a place to be sent from.
        EXPECT_EQ(0u, request_slot_size(a.opcode));

        // "Drawn by" is the reverse of the requests' draws (1074 included).
        std::vector<std::uint32_t> drawn_by;
        // Walks the whole catalogue for each answer and collects the requests that name it. For
        // 1006 this finds 1005 and also the UDP insert 1074, which has no row in the requests
        // table, so this is where its draws are checked.
        for (const pkg_desc& q : pkg_catalogue) {
            if (is_request(q.kind) && std::count(std::begin(q.draws), std::end(q.draws), a.opcode)) {
                drawn_by.push_back(q.opcode);
            }
        }
        std::vector<std::uint32_t> want = a.drawn_by;
        std::sort(want.begin(), want.end());
        // Only the expected list is sorted. The collected one stays in catalogue order, so the
        // comparison also needs the catalogue to list the requests of a shared answer by ascending
        // opcode, as for the eight that draw 1541.
        EXPECT_EQ(want, drawn_by);
    }
}

// Guards the lookup against duplicates: with two entries under one opcode, a search could return
// only one of them and the other would be unreachable.
TEST(WireCatalogue, OpcodesAreUniqueAndEveryEntryIsFoundByItsOwn) {
    std::set<std::uint32_t> seen;
    for (const pkg_desc& d : pkg_catalogue) {
        // insert reports false in second when the opcode is already in the set, so the failure
        // message names the repeated one.
        EXPECT_TRUE(seen.insert(d.opcode).second) << d.opcode;
        // Compares addresses, so find_pkg must return the catalogue entry itself and not an equal
        // copy. The loop variable has to be a reference for this to work.
        EXPECT_EQ(&d, find_pkg(d.opcode));
    }
    // 44 slot requests, the UDP insert and 57 received packages make 102 distinct opcodes. A new
    // package must raise the matching term here as well as the count in its own table test.
    EXPECT_EQ(44u + 1u + 57u, seen.size());
}

// Covers the opcodes for which 0 is the right slot size, and the difference between an opcode that
// is unknown and one that is known but has no slot.
TEST(WireCatalogue, OpcodesWithoutASlot) {
    // The UDP insert, answers, inner-only opcodes and unknown ones have no request slot.
    for (std::uint32_t op : {1074u, 1002u, 1541u, 1561u, 1565u, 1000u, 1999u, 0u, 0xF0054322u}) {
        // Opcode 0 is included because it marks an unused place in draws and must not be taken for
        // a package.
        EXPECT_EQ(0u, request_slot_size(op)) << op;
    }
    // 1561 and 1565 have no catalogue entry although the last test gives them record sizes: they
    // exist only inside reassembled data, so a package arriving under either opcode is unknown.
    EXPECT_EQ(nullptr, find_pkg(1561));
    EXPECT_EQ(nullptr, find_pkg(1565));
    EXPECT_EQ(nullptr, find_pkg(0xF0000002));

    const pkg_desc* udp = find_pkg(1074);
    ASSERT_NE(nullptr, udp);
    EXPECT_EQ(pkg_kind::udp_request, udp->kind);
    // The body size of the UDP insert is computed from two arguments. With both at zero, header
    // and body together must come to 112 bytes.
    EXPECT_EQ(112u, pkg_hdr_size + pkg_udp_order_insert_req::body_size(0, 0));
}

// Checks the record sizes used once 1541 segments have been joined. They are looked up by the
// opcode of the inner records, not by 1541, whose own record size is that of a segment.
TEST(WireCatalogue, ReassembledRecords) {
    const std::pair<std::uint32_t, std::uint32_t> want[] = {{1512, 463}, {1514, 271}, {1530, 215},
                                                            {1540, 188}, {1561, 57},  {1565, 496}};
    // For 1512, 1514, 1530 and 1540 the sizes equal the record column of the answers table, so a
    // record has the same layout whether it arrives directly or through segments.
    for (auto [op, size] : want) {
        EXPECT_EQ(size, inner_record_size(op)) << op;
    }
    // Rule answers of their own are never reassembled.
    EXPECT_EQ(0u, inner_record_size(1557));
    // The answers table gives 1557 and 1559 records of 222 and 209 bytes, so the 0 says that they
    // are not valid inner opcodes, not that they have no records.
    EXPECT_EQ(0u, inner_record_size(1559));
}
