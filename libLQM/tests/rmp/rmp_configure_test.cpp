/*
 * Checks the configuration record in three ways: its default values, what a copy carries over, and
 * which values validate() refuses. The first two turn a record into a list of named numbers with
 * fields(), so whole records compare in one step and a mismatch names the field. The third runs a
 * table of single changes, each applied to a fresh default record. A new setting has to be added
 * to fields(), to the expected defaults and to the copy test together, and the order in fields()
 * matters because two entries are picked by position.
 */
#include "rmp/rmp_configure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "event_engine/events_engine.h"

using namespace nm_tarn_api;

namespace {

using field_list = std::vector<std::pair<std::string, uint64_t>>;

// Turns a pointer into a number, null into 0. Comparing addresses shows that a copied record
// shares the same object; a copy with its own equal object would be reported as different.
uint64_t ptr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Every field as a number: texts by length, shared pointers by address, the
// rate table by its rows.
field_list fields(const rmp_configure& c) {
    // The fold starts from the row count and multiplies before adding each row, so length, order
    // and contents all affect the result. One row {1, 2} gives 1 * 1000003 + 31 + 2 = 1000036.
    // Different tables could still give one number, which is why the defaults test compares the
    // rows themselves too.
    uint64_t rates = c.rate_table_.size();
    for (const auto& r : c.rate_table_) {
        rates = rates * 1000003u + r.first * 31u + r.second;
    }
    // tag_ must stay at position 2 and rate_table_ at position 30, because the tests below index
    // them directly. Insert new entries after those, or change the indexes along with them.
    return {
        {"send_buf_size_", c.send_buf_size_},
        {"recv_buf_size_", c.recv_buf_size_},
        {"tag_", c.tag_.size()},
        {"peer_id_", c.peer_id_},
        {"timer_interval_us_", c.timer_interval_us_},
        {"peer_timeout_us_", c.peer_timeout_us_},
        {"loop_back_", c.loop_back_},
        {"is_empty_delete_", c.is_empty_delete_},
        {"manager_ee", ptr(c.manager_ee.get())},
        {"extra_repairer_", ptr(c.extra_repairer_.get())},
        {"multicast_ttl_", c.multicast_ttl_},
        {"kick_strategy_", c.kick_strategy_},
        {"slow_recver_percent_", c.slow_recver_percent_},
        {"min_slow_recver_count_", c.min_slow_recver_count_},
        {"multicast_repair_margin_", c.multicast_repair_margin_},
        {"nonblocked_advance_percent_", c.nonblocked_advance_percent_},
        {"repair_interval_us_", c.repair_interval_us_},
        {"rdata_max_size_", c.rdata_max_size_},
        {"repair_lag_limit_", c.repair_lag_limit_},
        {"ring_reserve_", c.ring_reserve_},
        {"conn_test_interval_us_", c.conn_test_interval_us_},
        {"conn_test_check_interval_us_", c.conn_test_check_interval_us_},
        {"max_msg_len_", c.max_msg_len_},
        {"max_msg_number_", c.max_msg_number_},
        {"max_send_pps_", c.max_send_pps_},
        {"max_repair_pps_", c.max_repair_pps_},
        {"flow_slices_", c.flow_slices_},
        {"send_lag_warn_", c.send_lag_warn_},
        {"slow_recver_lag_", c.slow_recver_lag_},
        {"min_send_interval_us_", c.min_send_interval_us_},
        {"rate_table_", rates},
        {"ack_rate_", c.ack_rate_},
        {"ack_interval_us_", c.ack_interval_us_},
        {"nak_interval_us_", c.nak_interval_us_},
        {"recv_priority_", c.recv_priority_},
        {"topic_id_", c.topic_id_},
        {"sender_timeout_us_", c.sender_timeout_us_},
        {"recver_timeout_us_", c.recver_timeout_us_},
        {"begin_recv_seq_", c.begin_recv_seq_},
        {"is_nonblocked_", c.is_nonblocked_},
        {"oob_ring_blocks_", c.oob_ring_blocks_},
        {"max_send_per_pass_", c.max_send_per_pass_},
        {"max_recv_per_pass_", c.max_recv_per_pass_},
        {"max_oob_per_pass_", c.max_oob_per_pass_},
        {"user_data_", ptr(c.user_data_.get())},
        {"user_data_len_", c.user_data_len_},
    };
}

// Spells the defaults out as literals, so changing one in the record fails here until this list is
// changed as well. Values of ~0ULL are the largest 64-bit number, which leaves the timeouts and
// the lag limit far out of reach.
TEST(rmp_configure, defaults) {
    const rmp_configure c;
    const field_list want = {
        {"send_buf_size_", 67108864},
        {"recv_buf_size_", 67108864},
        {"tag_", 0},
        {"peer_id_", 0},
        {"timer_interval_us_", 100},
        {"peer_timeout_us_", 5000000},
        {"loop_back_", 1},
        {"is_empty_delete_", 1},
        {"manager_ee", 0},
        {"extra_repairer_", 0},
        {"multicast_ttl_", 16},
        {"kick_strategy_", 0},
        {"slow_recver_percent_", 30},
        {"min_slow_recver_count_", 2},
        {"multicast_repair_margin_", 0},
        {"nonblocked_advance_percent_", 50},
        {"repair_interval_us_", 1000},
        {"rdata_max_size_", 1000},
        {"repair_lag_limit_", ~0ULL},
        {"ring_reserve_", 0},
        {"conn_test_interval_us_", 100000},
        {"conn_test_check_interval_us_", 1000000},
        {"max_msg_len_", 1470},
        {"max_msg_number_", 32},
        {"max_send_pps_", 0xFFFFFFFFu},
        {"max_repair_pps_", 0xFFFFFFFFu},
        {"flow_slices_", 1000},
        {"send_lag_warn_", 10000},
        {"slow_recver_lag_", 100000},
        {"min_send_interval_us_", 100},
        {"rate_table_", fields(c)[30].second}, // rows checked below
        {"ack_rate_", 30},
        {"ack_interval_us_", 10000},
        {"nak_interval_us_", 1000},
        {"recv_priority_", 1},
        {"topic_id_", 0},
        {"sender_timeout_us_", ~0ULL},
        {"recver_timeout_us_", ~0ULL},
        {"begin_recv_seq_", ~0ULL},
        {"is_nonblocked_", 0},
        {"oob_ring_blocks_", 1024},
        {"max_send_per_pass_", 100000},
        {"max_recv_per_pass_", 100000},
        {"max_oob_per_pass_", 100000},
        {"user_data_", 0},
        {"user_data_len_", 0},
    };
    // Pins the number of fields compared, and stops before the list comparison if a row was added
    // or lost here.
    ASSERT_EQ(want.size(), 46u);
    EXPECT_EQ(fields(c), want);
    // The rows run from the highest first value down to 0. The list above takes its rate number
    // from the record under test, so this comparison is the one that checks the table.
    const std::vector<rmp_configure::rate_row_t> rows = {{200000, 4}, {150000, 3}, {100000, 2}, {20000, 1}, {0, 0}};
    EXPECT_EQ(c.rate_table_, rows);
    // The validation cases depend on this: each starts from the defaults, so a refusal can be
    // blamed on the one change made.
    EXPECT_EQ(c.validate(), E_OK);
}

// Gives every field a value other than its default, then compares a copy-constructed and an
// assigned record with the source. The values need not pass validate(): a max_msg_len_ of 17 would
// be refused, but copying does not check. Rising numbers help to show a value that landed in the
// wrong field.
TEST(rmp_configure, a_copy_differs_only_in_tag) {
    rmp_configure c;
    c.send_buf_size_ = 1;
    c.recv_buf_size_ = 2;
    c.tag_ = "not copied";
    c.peer_id_ = 3;
    c.timer_interval_us_ = 4;
    c.peer_timeout_us_ = 5;
    c.loop_back_ = 0;
    c.is_empty_delete_ = 0;
    // Both pointers are null by default, so they need real objects here; otherwise a copy that
    // forgot them would look the same as one that took them.
    c.manager_ee = std::make_shared<events_engine>();
    c.extra_repairer_ = std::make_shared<rmp_configure::repair_engines_t>();
    c.multicast_ttl_ = 6;
    c.kick_strategy_ = 1;
    c.slow_recver_percent_ = 7;
    c.min_slow_recver_count_ = 8;
    c.multicast_repair_margin_ = 9;
    c.nonblocked_advance_percent_ = 10;
    c.repair_interval_us_ = 11;
    c.rdata_max_size_ = 12;
    c.repair_lag_limit_ = 13;
    c.ring_reserve_ = 14;
    c.conn_test_interval_us_ = 15;
    c.conn_test_check_interval_us_ = 16;
    c.max_msg_len_ = 17;
    c.max_msg_number_ = 18;
    c.max_send_pps_ = 19;
    c.max_repair_pps_ = 20;
    c.flow_slices_ = 21;
    c.send_lag_warn_ = 22;
    c.slow_recver_lag_ = 23;
    c.min_send_interval_us_ = 24;
    c.rate_table_ = {{1, 2}};
    c.ack_rate_ = 25;
    c.ack_interval_us_ = 26;
    c.nak_interval_us_ = 27;
    c.recv_priority_ = 28;
    c.topic_id_ = 29;
    c.sender_timeout_us_ = 30;
    c.recver_timeout_us_ = 31;
    c.begin_recv_seq_ = 32;
    c.is_nonblocked_ = 1;
    c.oob_ring_blocks_ = 33;
    c.max_send_per_pass_ = 34;
    c.max_recv_per_pass_ = 35;
    c.max_oob_per_pass_ = 36;
    c.user_data_ = std::make_shared<std::vector<uint8_t>>(4, 1);
    c.user_data_len_ = 4;

    const rmp_configure copy(c);
    // Construction and assignment are separate operations and either could miss a field, so both
    // are tried. This record starts with an empty tag_, and assignment must leave it empty.
    rmp_configure assigned;
    assigned = c;
    field_list want = fields(c);
    const field_list defaults = fields(rmp_configure());
    // Guards the test itself. A field left at its default above would match in the copy even if
    // copying skipped it, so such a field is reported by name. tag_ is exempt, as it is expected
    // not to be copied.
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_TRUE(want[i].first == "tag_" || want[i] != defaults[i]) << want[i].first << " left at its default";
    }
    want[2].second = 0; // tag_ stays empty
    EXPECT_EQ(fields(copy), want);
    EXPECT_EQ(fields(assigned), want);
}

// One validation case: change is applied to a default record, want is what validate() must then
// return, and what names the case in a failure message.
struct rule_case {
    std::string what;
    std::function<void(rmp_configure&)> change;
    error_code_t want;
};

// Builds the table in two parts: written-out cases that probe both sides of a limit, then one
// generated case for each setting that may not be 0. For example, peer_timeout_us_ is 5000000 by
// default, so a sender timeout of 4999999 is refused and 5000000 is accepted.
std::vector<rule_case> rule_cases() {
    std::vector<rule_case> v = {
        {"peer_id_ 127", [](rmp_configure& c) { c.peer_id_ = 127; }, E_OK},
        {"peer_id_ 128", [](rmp_configure& c) { c.peer_id_ = 128; }, E_BAD_ARG},
        {"slow_recver_percent_ 100", [](rmp_configure& c) { c.slow_recver_percent_ = 100; }, E_OK},
        {"slow_recver_percent_ 101", [](rmp_configure& c) { c.slow_recver_percent_ = 101; }, E_BAD_ARG},
        {"nonblocked_advance_percent_ 100", [](rmp_configure& c) { c.nonblocked_advance_percent_ = 100; }, E_OK},
        {"nonblocked_advance_percent_ 101", [](rmp_configure& c) { c.nonblocked_advance_percent_ = 101; }, E_BAD_ARG},
        {"sender_timeout_us_ below peer_timeout_us_", [](rmp_configure& c) { c.sender_timeout_us_ = 4999999; },
         E_BAD_ARG},
        {"sender_timeout_us_ equal", [](rmp_configure& c) { c.sender_timeout_us_ = 5000000; }, E_OK},
        {"recver_timeout_us_ equal, above the check interval",
         [](rmp_configure& c) { c.recver_timeout_us_ = c.peer_timeout_us_; }, E_OK},
        {"recver_timeout_us_ equal, below the check interval",
         [](rmp_configure& c) {
             // The three timeouts go down together so that they stay equal and satisfy the rule
             // against the peer timeout. What remains to cause the refusal is the check interval,
             // 1000000 by default, which is now above the receiver timeout of 500000.
             c.peer_timeout_us_ = 500000;
             c.sender_timeout_us_ = 500000;
             c.recver_timeout_us_ = 500000;
         },
         E_BAD_ARG},
        {"recver_timeout_us_ below peer_timeout_us_", [](rmp_configure& c) { c.recver_timeout_us_ = 4999999; },
         E_BAD_ARG},
        // Beyond the four rules: values the transport cannot work with.
        {"timer_interval_us_ 999,999", [](rmp_configure& c) { c.timer_interval_us_ = 999999; }, E_OK},
        {"timer_interval_us_ 1,000,000", [](rmp_configure& c) { c.timer_interval_us_ = 1000000; }, E_BAD_ARG},
        {"max_msg_number_ 1", [](rmp_configure& c) { c.max_msg_number_ = 1; }, E_BAD_ARG},
        {"max_msg_number_ 2", [](rmp_configure& c) { c.max_msg_number_ = 2; }, E_OK},
        {"max_msg_number_ 33", [](rmp_configure& c) { c.max_msg_number_ = 33; }, E_BAD_ARG},
        {"max_msg_len_ 33", [](rmp_configure& c) { c.max_msg_len_ = 33; }, E_BAD_ARG},
        {"max_msg_len_ 34", [](rmp_configure& c) { c.max_msg_len_ = 34; }, E_OK},
        {"max_msg_len_ 4,096", [](rmp_configure& c) { c.max_msg_len_ = 4096; }, E_OK},
        {"max_msg_len_ 4,097", [](rmp_configure& c) { c.max_msg_len_ = 4097; }, E_BAD_ARG},
        {"user_data_len_ without user data", [](rmp_configure& c) { c.user_data_len_ = 1; }, E_BAD_ARG},
        {"user_data_len_ above the data",
         [](rmp_configure& c) {
             // Three bytes of data with a stated length of four: the length may not reach past the
             // end of the vector.
             c.user_data_ = std::make_shared<std::vector<uint8_t>>(3);
             c.user_data_len_ = 4;
         },
         E_BAD_ARG},
        {"user_data_len_ 4,072",
         [](rmp_configure& c) {
             // Data and length grow together here and in the next case, so the length always fits
             // the vector and the size limit alone decides: 4072 passes and 4073 does not.
             c.user_data_ = std::make_shared<std::vector<uint8_t>>(4072);
             c.user_data_len_ = 4072;
         },
         E_OK},
        {"user_data_len_ 4,073",
         [](rmp_configure& c) {
             c.user_data_ = std::make_shared<std::vector<uint8_t>>(4073);
             c.user_data_len_ = 4073;
         },
         E_BAD_ARG},
    };
    // Rule 2: each of these at 0.
    const std::vector<std::pair<std::string, std::function<void(rmp_configure&)>>> zero = {
        {"timer_interval_us_", [](rmp_configure& c) { c.timer_interval_us_ = 0; }},
        {"multicast_ttl_", [](rmp_configure& c) { c.multicast_ttl_ = 0; }},
        {"max_send_pps_", [](rmp_configure& c) { c.max_send_pps_ = 0; }},
        {"max_repair_pps_", [](rmp_configure& c) { c.max_repair_pps_ = 0; }},
        {"send_lag_warn_", [](rmp_configure& c) { c.send_lag_warn_ = 0; }},
        {"slow_recver_lag_", [](rmp_configure& c) { c.slow_recver_lag_ = 0; }},
        {"ack_rate_", [](rmp_configure& c) { c.ack_rate_ = 0; }},
        {"ack_interval_us_", [](rmp_configure& c) { c.ack_interval_us_ = 0; }},
        {"nak_interval_us_", [](rmp_configure& c) { c.nak_interval_us_ = 0; }},
        {"repair_interval_us_", [](rmp_configure& c) { c.repair_interval_us_ = 0; }},
        {"oob_ring_blocks_", [](rmp_configure& c) { c.oob_ring_blocks_ = 0; }},
        {"max_send_per_pass_", [](rmp_configure& c) { c.max_send_per_pass_ = 0; }},
        {"max_recv_per_pass_", [](rmp_configure& c) { c.max_recv_per_pass_ = 0; }},
        {"max_oob_per_pass_", [](rmp_configure& c) { c.max_oob_per_pass_ = 0; }},
        {"conn_test_interval_us_", [](rmp_configure& c) { c.conn_test_interval_us_ = 0; }},
        {"conn_test_check_interval_us_", [](rmp_configure& c) { c.conn_test_check_interval_us_ = 0; }},
    };
    // The name gets " 0" appended, so timer_interval_us_ shows up as "timer_interval_us_ 0" beside
    // its two written-out cases.
    for (const auto& z : zero) {
        v.push_back({z.first + " 0", z.second, E_BAD_ARG});
    }
    return v;
}

TEST(rmp_configure, validation) {
    const std::vector<rule_case> cases = rule_cases();
    // 24 cases are written out and 16 are generated from the zero list. Update the matching number
    // when adding a case, or the test stops here before running any.
    ASSERT_EQ(cases.size(), 24u + 16u);
    for (const auto& c : cases) {
        // A fresh record for each case keeps an earlier change from causing a later refusal.
        rmp_configure cfg;
        c.change(cfg);
        EXPECT_EQ(cfg.validate(), c.want) << c.what;
    }
}

} // namespace
