// The send window over a real send ring, with a fake node.
#include "rmp/send_wnd.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake_sender_node.h"
#include "log_capture.h"

using namespace nm_tarn_api;
using namespace rmp_test;
using korva_test::log_capture;

namespace {

// Checks how the send window cuts a ring's ready messages into datagrams, each a 33-byte head
// followed by message blocks that stay in the ring. open() builds a new ring and window; a test
// then publishes, calls pop_rb_data() and inspects the heads, iovecs and counts it left behind.
// Popping does not move the send position; advance() and set_send_seq() do. After the table of
// shapes come the batch limits, the ring's end, send times and the state around init().
struct shape_case {
    const char* name;
    uint32_t msg_len;
    uint64_t ready;
    // Counts iovecs with the head included: 32 leaves 31 for messages, so 100 small ones split
    // into 31, 31, 31 and 7.
    uint32_t max_number;
    // With fewer messages ready than this, nothing is built: 5 ready against 8 gives no datagram.
    uint32_t min_number;
    std::vector<uint32_t> want; // messages per datagram
    // Reaching 1470 already counts as too long: 33 + 1437 = 1470 is logged, 33 + 1436 = 1469 is
    // not. The message still goes out, alone in its datagram.
    bool too_long;
};

class send_window : public ::testing::Test {
protected:
    void open(uint64_t blocks, uint64_t blk, bool oob = false) {
        ring = std::make_unique<send_ring>(blocks, blk);
        wnd = std::make_unique<detail::send_wnd>(node);
        ASSERT_EQ(E_OK, wnd->init(ring->reader, 3, node.topic, oob));
        members.set(1);
        // 70 lies past the first 64 members, so both words of the set in the head get a bit: bit 1
        // of w0 and bit 6 of w1.
        members.set(70);
    }
    fake_sender_node node;
    std::unique_ptr<send_ring> ring;
    std::unique_ptr<detail::send_wnd> wnd;
    rmp_member_status members;
};

TEST_F(send_window, shapes) {
    const shape_case cases[] = {
        {"small messages", 10, 100, 32, 1, {31, 31, 31, 7}, false},
        {"below the smallest count", 10, 5, 32, 8, {}, false},
        {"two of 500 bytes fit", 500, 5, 32, 1, {2, 2, 1}, false},
        {"2,000 bytes alone", 2000, 2, 32, 1, {1, 1}, true},
        {"1,437 bytes reach the limit", 1437, 2, 32, 1, {1, 1}, true},
        {"1,436 bytes fit", 1436, 2, 32, 1, {1, 1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_capture().clear();
        open(128, 2048);
        ASSERT_EQ(c.ready, ring->publish(c.ready, c.msg_len));
        const uint32_t n = wnd->pop_rb_data(c.ready, members, c.max_number, 1470, c.min_number);
        ASSERT_EQ(c.want.size(), n);
        uint64_t seq = 0;
        // Position in the flat iovec array, where a datagram takes one entry for its head and one
        // per message.
        uint32_t vi = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const rmp_odata_head& h = wnd->heads()[i];
            EXPECT_EQ(c.want[i] + 1, wnd->iov_counts()[i]);
            EXPECT_EQ(33u + c.msg_len * c.want[i], uint64_t{h.data_len_});
            EXPECT_EQ(seq, uint64_t{h.seq_});
            EXPECT_EQ(&h, wnd->iovecs()[vi].iov_base);
            EXPECT_EQ(33u, wnd->iovecs()[vi].iov_len);
            for (uint32_t j = 0; j < c.want[i]; ++j) { // in place: no copy
                EXPECT_EQ(ring->reader->itc_get_the_blk(seq + j)->iov_base, wnd->iovecs()[vi + 1 + j].iov_base);
            }
            vi += c.want[i] + 1;
            seq += c.want[i];
        }
        EXPECT_EQ(0u, wnd->get_send_seq()); // the caller moves it
        // Compared in both directions, so a case that fits must stay silent; the clear at the top
        // keeps an earlier case's line from counting.
        EXPECT_EQ(c.too_long, log_capture().contains("topic[7] packet[0] len too long="));
    }
}

TEST_F(send_window, heads_carry_the_fixed_fields_and_the_member_set) {
    for (bool oob : {false, true}) {
        open(64, 64, oob);
        ring->publish(3);
        ASSERT_EQ(1u, wnd->pop_rb_data(3, members, 32, 1470, 1));
        const auto* p = reinterpret_cast<const uint8_t*>(&wnd->heads()[0]);
        rmp_frames::odata f;
        ASSERT_TRUE(rmp_frames::decode(rmp_frames::bytes(p, p + 33), f));
        EXPECT_EQ(4u, f.h.version);
        EXPECT_EQ(1u, f.h.type);
        EXPECT_EQ(rmp_frames::peer_byte(0, oob), f.h.peer);
        EXPECT_EQ(7u, f.h.topic);
        EXPECT_EQ(2u, f.members.w0);
        EXPECT_EQ(1u << 6, f.members.w1);
        // The length includes the head: 33 + 3 * 10.
        EXPECT_EQ(63u, f.data_len);
    }
    wnd->set_topic_id(9);
    // A topic change reaches the last of the 1024 heads, although the batch above used one.
    EXPECT_EQ(9u, uint32_t{wnd->heads()[1023].head_.topic_id_});
}

TEST_F(send_window, at_most_1024_datagrams_and_never_across_the_end) {
    open(4096, 64);
    ASSERT_EQ(4096u, ring->publish(4096));
    // Two iovecs hold a head and one message, so 4096 messages would need 4096 datagrams; the
    // batch stops at 1024.
    EXPECT_EQ(1024u, wnd->pop_rb_data(4096, members, 2, 1470, 1));
    EXPECT_EQ(1024u, wnd->messages_in(1024));

    open(64, 64);
    ring->publish(60);
    // Frees 60 slots; without this the 64-slot ring could not take ten more messages.
    ring->reader->reader_blk_done_to(60);
    wnd->set_send_seq(60);
    ASSERT_EQ(10u, ring->publish(10));
    ASSERT_EQ(1u, wnd->pop_rb_data(100, members, 32, 1470, 1));
    EXPECT_EQ(4u, wnd->messages_in(1)); // 60..63, the rest after the wrap
}

TEST_F(send_window, send_times_are_stored) {
    open(64, 64);
    ring->publish(40);
    node.clock = 777;
    wnd->pop_rb_data(40, members, 32, 1470, 1);
    EXPECT_EQ(777u, wnd->send_time(0));
    EXPECT_EQ(777u, wnd->send_time(39));
    EXPECT_EQ(0u, wnd->send_time(40));
}

TEST_F(send_window, a_partly_accepted_batch) {
    open(256, 64);
    ring->publish(100);
    ASSERT_EQ(4u, wnd->pop_rb_data(100, members, 32, 1470, 1));
    // A socket that takes 2 of the 4 datagrams.
    EXPECT_EQ(62u, wnd->advance(2));
    EXPECT_EQ(62u, wnd->get_send_seq());
    // The 38 messages left are cut anew into 31 and 7, numbered from 62.
    ASSERT_EQ(2u, wnd->pop_rb_data(38, members, 32, 1470, 1));
    EXPECT_EQ(62u, uint64_t{wnd->heads()[0].seq_});
    EXPECT_EQ(38u, wnd->messages_in(2));
}

TEST_F(send_window, init_and_topic) {
    detail::send_wnd w(node);
    w.set_topic_id(5); // nothing to write yet
    EXPECT_EQ(nullptr, w.heads());
    EXPECT_EQ(E_BAD_ARG, w.init(nullptr, 0, 7, false));
    EXPECT_EQ(0u, w.pop_rb_data(10, members, 32, 1470, 1));

    send_ring r(64);
    r.publish(10);
    r.reader->reader_blk_done_to(4);
    ASSERT_EQ(E_OK, w.init(r.reader, 0, 7, false));
    // Sending starts at the reader's position, not at 0.
    EXPECT_EQ(4u, w.get_send_seq());
    EXPECT_EQ(7u, uint32_t{w.heads()[0].head_.topic_id_});
}

TEST(send_room, bounds_below_the_position_allow_nothing) {
    EXPECT_EQ(0u, detail::rmp_room(5, 10));
    EXPECT_EQ(0u, detail::rmp_room(10, 10));
    EXPECT_EQ(3u, detail::rmp_room(13, 10));
    EXPECT_EQ(~0ULL - 10, detail::rmp_room(~0ULL, 10));
}

} // namespace
