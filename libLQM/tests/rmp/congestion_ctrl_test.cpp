/*
 * Drives the sender and receiver sides of the simple congestion control with made-up times, so no
 * clock or network is involved. Calls between ticks add to the counters of the open period, and a
 * tick at least 10,000 us after the last close ends it and clears them. On the sender, the closed
 * period also updates an average of datagrams per 10 ms, which picks the minimum batch from a rate
 * table. The tests check both sides of these limits.
 */
#include <gtest/gtest.h>

#include "log_capture.h"
#include "rmp/rmp_configure.h"
#include "rmp/rmp_wire.h"
#include "rmp/simple_congestion_ctrl_recver.h"
#include "rmp/simple_congestion_ctrl_sender.h"

using namespace nm_tarn_api;

namespace {

TEST(congestion_ctrl, sender_batch_follows_the_rate) {
    rmp_configure cfg;
    simple_congestion_ctrl_sender cc(cfg);
    EXPECT_EQ(cc.get_max_msg_number(), 32u);
    EXPECT_EQ(cc.get_max_msg_length(), 1470u);
    EXPECT_EQ(cc.get_min_msg_number(), 0u);

    korva_test::log_capture().clear();
    // Arguments are bytes, then datagrams: 2,500 datagrams of 100 bytes.
    cc.on_send_data(2500 * 100, 2500);
    cc.tick(9999);
    EXPECT_EQ(cc.get_sent_datagrams(), 2500u) << "9,999 us: the period is still open";
    EXPECT_EQ(cc.get_min_msg_number(), 0u);
    cc.tick(10000);
    EXPECT_EQ(cc.get_sent_datagrams(), 0u);
    // The first period is taken whole, not averaged with the initial zero. 2,500 in 10 ms is
    // 250,000 a second, which gives a batch of 4.
    EXPECT_EQ(cc.get_avg_datagrams(), 2500u);
    EXPECT_EQ(cc.get_min_msg_number(), 4u);
    EXPECT_TRUE(korva_test::log_capture().contains("pps=250000, min pkg cnt=4\n"));

    cc.on_send_data(500 * 100, 500);
    cc.on_recv_nak(0, rmp_nak_pack{});
    EXPECT_EQ(cc.get_recv_nak_count(), 1u);
    cc.tick(20000);
    // From 2,500 down to 500 the gap is 2,000, so the average drops by 1,000 to 1,500, or 150,000
    // a second.
    EXPECT_EQ(cc.get_avg_datagrams(), 1500u) << "a fall halves the gap";
    EXPECT_EQ(cc.get_min_msg_number(), 3u);
    EXPECT_EQ(cc.get_recv_nak_count(), 0u);
    EXPECT_TRUE(korva_test::log_capture().contains("pps=150000, min pkg cnt=3\n"));

    // The same batch again logs nothing.
    korva_test::log_capture().clear();
    cc.update_min_msg_number(1500);
    EXPECT_EQ(cc.get_min_msg_number(), 3u);
    EXPECT_FALSE(korva_test::log_capture().contains("min pkg cnt"));

    // A tick 15.6 ms after the last (a coarse system timer): 2,500 datagrams then are 1,600 per 10 ms.
    cc.on_send_data(2500 * 100, 2500);
    cc.tick(20000 + 15625);
    // 2,500 * 10,000 / 15,625 = 1,600. A rise is taken at once: halving the gap from 1,500 would
    // have given 1,550.
    EXPECT_EQ(cc.get_avg_datagrams(), 1600u);
    EXPECT_EQ(cc.get_min_msg_number(), 3u);

    // Counts are per 10 ms, so 2000 means 200,000 a second. The pairs 2000/1999, 1000/999 and
    // 200/199 lie on either side of a step.
    const std::pair<uint32_t, uint32_t> rows[] = {{2000, 4}, {1999, 3}, {1000, 2}, {999, 1}, {200, 1}, {199, 0}};
    for (const auto& r : rows) {
        cc.update_min_msg_number(r.first);
        EXPECT_EQ(cc.get_min_msg_number(), r.second) << r.first << " datagrams a period";
    }
}

TEST(congestion_ctrl, sender_without_a_matching_row_keeps_its_batch) {
    rmp_configure cfg;
    // Set before the sender is built from cfg. 600 a period is 60,000 a second and reaches this
    // row; 10 is 1,000 a second, matches nothing, and leaves the batch at 2.
    cfg.rate_table_ = {{50000, 2}};
    simple_congestion_ctrl_sender cc(cfg);
    cc.update_min_msg_number(600);
    EXPECT_EQ(cc.get_min_msg_number(), 2u);
    cc.update_min_msg_number(10);
    EXPECT_EQ(cc.get_min_msg_number(), 2u);
}

TEST(congestion_ctrl, recver_periods) {
    simple_congestion_ctrl_recver cc;
    cc.on_recv_data(100);
    cc.on_recv_data(50);
    cc.on_packet_lost(7);
    cc.tick(9999);
    EXPECT_EQ(cc.get_recv_bytes(), 150u);
    EXPECT_EQ(cc.get_recv_datagrams(), 2u);
    // One call counts as one loss; the 7 passed in is not added.
    EXPECT_EQ(cc.get_lost_count(), 1u);
    cc.tick(10000);
    EXPECT_EQ(cc.get_last_period_bytes(), 150u);
    EXPECT_EQ(cc.get_recv_bytes(), 0u);
    EXPECT_EQ(cc.get_recv_datagrams(), 0u);
    EXPECT_EQ(cc.get_lost_count(), 0u);
    // Ticks are counted whether or not they close a period, so the one at 9999 is included.
    EXPECT_EQ(cc.get_tick_count(), 2u);
}

} // namespace
