// Repairers over a real send ring, sending to loopback sockets whose datagrams
// are decoded with rmp_frames; the turns are run by the test.
#include "rmp/rmp_repairer.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "data_struct/itc_channel.h"
#include "fake_sender_node.h"
#include "log_capture.h"
#include "rmp/rmp_events.h"
#include "rmp/rxp_send_channel.h"
#include "udp_sink.h"
#include "utils/addr_utils.h"

using namespace nm_tarn_api;
using namespace rmp_test;
using korva_test::log_capture;

namespace {

// [seq, seq + messages) of each datagram.
std::vector<std::pair<uint64_t, uint64_t>> ranges_of(const std::vector<rmp_frames::odata>& got, uint32_t msg_len) {
    // The message count comes from the size alone: data_len less 33, divided by msg_len. It is
    // right only when the messages in a datagram are all msg_len bytes long. With 10-byte messages
    // a data_len of 63 gives 3, so a datagram at seq 10 becomes {10, 13}.
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const auto& f : got) {
        out.emplace_back(f.seq, f.seq + (f.data_len - 33u) / msg_len);
    }
    return out;
}

// The application's ring, numbered from first.
std::shared_ptr<itc_channel> app_ring(uint64_t first, uint64_t n) {
    auto app = std::make_shared<itc_channel>();
    app->writer_open(256, 64, true, 64);
    // Must come before the first block is taken, so that block numbers match the sequence numbers
    // the tests push.
    app->set_cur_idx(first);
    for (uint64_t i = 0; i < n; ++i) {
        iovec* v = app->writer_get_one_blk();
        // The filler is the low byte of the sequence number, which lets a test tell from the
        // payload which message was sent: message 131 is filled with 131, message 300 with 44.
        std::memset(v->iov_base, static_cast<int>(first + i), 10);
        v->iov_len = 10;
        app->writer_blk_bytes_done(1, false);
    }
    return app;
}

using range_list = std::vector<std::pair<uint64_t, uint64_t>>;

class repairer : public ::testing::Test {
protected:
    // The checks here and in the make_ helpers are EXPECT, because ASSERT returns without a value
    // and compiles only in functions returning void. Member 1 is the one receiver set, and the log
    // is cleared last so that a test sees only lines written after the setup.
    explicit repairer(uint64_t blocks = 256) : ring(blocks) {
        auto ch = std::make_shared<rxp_send_channel>();
        EXPECT_EQ(E_OK, ch->open(rxp_send_channel::k_proto_unicast, sink.addr(), node.cfg));
        node.channels.push_back(ch);
        node.members.set(1);
        log_capture().clear();
    }
    // Left without a destination of its own: what it sends reaches sink through the channel in
    // node.channels.
    std::unique_ptr<detail::rmp_repairer> make_default() {
        auto r = std::make_unique<detail::rmp_repairer>(node, dest_mtx);
        EXPECT_EQ(E_OK, r->open(nullptr));
        EXPECT_EQ(E_OK, r->init(ring.mgr, 0, node.topic, false));
        return r;
    }
    std::unique_ptr<detail::rmp_repairer> make_extra(uint8_t id) {
        auto r = std::make_unique<detail::rmp_repairer>(node, dest_mtx);
        EXPECT_EQ(E_OK, r->open(nullptr, id));
        EXPECT_EQ(E_OK, r->init(ring.mgr, 0, node.topic, false));
        r->set_dest_info(sink.addr());
        return r;
    }
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on with a
    // shorter queue.
    void push(detail::rmp_repairer& r, std::initializer_list<uint64_t> seqs) {
        for (uint64_t s : seqs) {
            ASSERT_EQ(0, r.push_rdata(s, node.members, node.clock));
        }
    }

    // Repairers are built on node and on dest_mtx, which cannot be copied and so is shared by
    // reference. The tests keep repairers in locals, which are destroyed before these members.
    fake_sender_node node;
    udp_sink sink;
    send_ring ring;
    std::mutex dest_mtx;
};

// push_rdata returns 0 when a sequence is queued, 9 when it is already waiting or was sent too
// recently, and 5 when the table is full. Seq 7 goes out at clock 1000, is refused at 1050 and
// accepted again at 1150.
TEST_F(repairer, push_rdata_results) {
    ring.publish_numbered(20);
    auto r = make_default();
    node.clock = 1000;
    EXPECT_EQ(0, r->push_rdata(7, node.members, 1000));
    EXPECT_EQ(9, r->push_rdata(7, node.members, 1000)); // queued, unsent
    r->on_ntf();
    ASSERT_EQ(1u, sink.drain().size());
    EXPECT_EQ(9, r->push_rdata(7, node.members, 1050));
    EXPECT_EQ(0, r->push_rdata(7, node.members, 1150));

    auto small = std::make_unique<detail::rmp_repairer>(node, dest_mtx);
    // With 8 blocks the table takes 8 entries, so seqs 0 to 7 fit and the ninth push gets 5.
    send_ring tiny(8);
    ASSERT_EQ(E_OK, small->open(nullptr));
    ASSERT_EQ(E_OK, small->init(tiny.mgr, 0, 7, false));
    for (uint64_t s = 0; s < 8; ++s) {
        ASSERT_EQ(0, small->push_rdata(s, node.members, 1));
    }
    EXPECT_EQ(5, small->push_rdata(8, node.members, 1));
}

TEST_F(repairer, batches_follow_the_queue) {
    ring.publish_numbered(30);
    auto r = make_default();
    // Neighbouring sequences share a datagram and a gap starts a new one: 10, 11 and 12 leave
    // together, 20 by itself, both in one turn.
    push(*r, {10, 11, 12, 20});
    r->on_ntf();
    const auto got = sink.drain();
    EXPECT_EQ((range_list{{10, 13}, {20, 21}}), ranges_of(got, 10));
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(1u, got[0].h.type);
    // Member 1 is bit 1 of the first word, hence 2.
    EXPECT_EQ(2u, got[0].members.w0);
    EXPECT_EQ(7u, got[0].h.topic);
    EXPECT_EQ(0x0au, got[0].payload[0]); // the bytes of message 10
    // Messages are 10 bytes each, so offset 20 falls in the third one, seq 12.
    EXPECT_EQ(0x0cu, got[0].payload[20]);
    EXPECT_EQ(0u, r->queued());

    // Moves the clock on far enough that 10 and 12 are no longer refused as recent repeats.
    node.clock = 5000;
    // The queue is not sorted. A step back in sequence ends the turn, so 12 goes in the first and
    // 10 has to wait for the second.
    push(*r, {12, 10});
    r->on_ntf();
    EXPECT_EQ((range_list{{12, 13}}), ranges_of(sink.drain(), 10));
    r->on_ntf();
    EXPECT_EQ((range_list{{10, 11}}), ranges_of(sink.drain(), 10));
}

TEST_F(repairer, destination_changes) {
    ring.publish_numbered(30);
    auto r = make_extra(1);
    r->set_repairer_data(app_ring(0, 30));
    udp_sink other;
    push(*r, {5, 6});
    // Changing the destination discards what was queued for the old one: 5 and 6 reach neither
    // socket, and only 7, pushed afterwards, is sent.
    r->change_dest(other.addr());
    push(*r, {7});
    r->on_ntf();
    EXPECT_TRUE(sink.drain(20).empty());
    EXPECT_EQ((range_list{{7, 8}}), ranges_of(other.drain(), 10));
    EXPECT_TRUE(log_capture().contains("topic[7] repairer[1] change dest to:" + convert_addr_to_string(&other.addr())));

    push(*r, {8, 9});
    // An all-zero address ends the repairer: the queue is emptied, nothing is sent and the finish
    // line is logged.
    r->change_dest(sockaddr_in{});
    r->on_ntf();
    EXPECT_EQ(0u, r->queued());
    EXPECT_TRUE(other.drain(20).empty());
    EXPECT_TRUE(log_capture().contains("topic[7] repairer[1] finish\n"));
}

TEST_F(repairer, tokens) {
    ring.publish_numbered(30);
    node.cfg.max_repair_pps_ = 1000;
    node.cfg.flow_slices_ = 1000; // one token per 1,000 us slice
    auto r = make_default();
    // Tokens are spent per message, not per datagram. The five neighbours would fit in one
    // datagram, yet one token lets only seq 1 out, and a second turn at the same clock sends
    // nothing.
    push(*r, {1, 2, 3, 4, 5});
    node.clock = 10000;
    r->on_ntf();
    EXPECT_EQ((range_list{{1, 2}}), ranges_of(sink.drain(), 10));
    r->on_ntf();
    EXPECT_TRUE(sink.drain(20).empty());
    EXPECT_TRUE(log_capture().contains("topic[7] rdata no token\n"));
    // Doubling the speed gives two tokens for the next slice, so 2 and 3 go out together at clock
    // 11000.
    r->set_max_speed(2000);
    node.clock = 11000;
    r->on_ntf();
    EXPECT_EQ((range_list{{2, 4}}), ranges_of(sink.drain(), 10));
}

TEST_F(repairer, thresholds) {
    ring.publish_numbered(30);
    auto def = make_default();
    // The limit itself is still repaired: with 11, seq 10 is dropped and logged while 11 is sent.
    node.gating = 11;
    push(*def, {10, 11});
    def->on_ntf();
    EXPECT_EQ((range_list{{11, 12}}), ranges_of(sink.drain(), 10));
    EXPECT_TRUE(log_capture().contains("topic[7] rdata seq[10] < sync[11]\n"));

    // Extra repairers read the application's ring.
    auto app = std::make_shared<itc_channel>();
    ASSERT_EQ(E_OK, app->writer_open(64, 64, true, 64));
    std::vector<uint8_t> msg(10, 1);
    for (int i = 0; i < 30; ++i) {
        iovec* v = app->writer_get_one_blk();
        std::memcpy(v->iov_base, msg.data(), msg.size());
        v->iov_len = msg.size();
        app->writer_blk_bytes_done(1, false);
    }
    auto ext = make_extra(2);
    ext->set_repairer_data(app);
    // With a peer set, the limit is that member's own ack: 12 for member 3, so 11 is skipped and
    // 12 sent.
    ext->set_peer_id(3);
    node.member_acks[3] = 12;
    push(*ext, {11, 12});
    ext->on_ntf();
    EXPECT_EQ((range_list{{12, 13}}), ranges_of(sink.drain(), 10));

    // No peer is set here, so the limit is the lowest ack over the members, 14: 13 is skipped and
    // 14 sent.
    auto mul = make_extra(0);
    mul->set_repairer_data(app);
    node.min_ack = 14;
    push(*mul, {13, 14});
    mul->on_ntf();
    EXPECT_EQ((range_list{{14, 15}}), ranges_of(sink.drain(), 10));
}

TEST_F(repairer, default_source_holds_the_ring_during_a_repair) {
    ring.publish_numbered(30);
    // Releases the ring's own reader up to 30, so that the reader opened for the repair at seq 5
    // is the one holding the writer back.
    ring.reader->reader_blk_done_to(30);
    auto r = make_default();
    auto* src = static_cast<detail::default_datasrc*>(r->datasrc());
    src->update_datasrc(0, 5, 10);
    ASSERT_NE(nullptr, src->reader());
    EXPECT_EQ("default_datasrc", src->reader()->get_reader_name());
    EXPECT_EQ(5u, src->reader()->get_reader_seq());
    EXPECT_EQ(2u, ring.mgr->get_readers_count());
    // The writer stops before block 5 would be reused.
    ring.publish(1000);
    EXPECT_LE(ring.writer(), 5u + 256u);
    uint64_t n = 0;
    EXPECT_NE(nullptr, src->get_data(5, n));
    // The extra reader lives only as long as the repair. Were it kept, the writer would stay
    // blocked at 261, which is 5 + 256.
    src->after_repair();
    EXPECT_EQ(nullptr, src->reader());
    EXPECT_EQ(1u, ring.mgr->get_readers_count());

    src->set_repairer_data(nullptr);
    EXPECT_TRUE(log_capture().contains("call default_datasrc::set_repairer_data() logic error!!!\n"));
}

TEST_F(repairer, extra_repairer_asks_the_application) {
    auto r = make_extra(4);
    std::vector<rmp_extra_data_evt> asked;
    bool answer_inside = true;
    node.on_event = [&](uint16_t event, void* rec, uint32_t len) {
        EXPECT_EQ(RMP_EVT_EXTRA_DATA, event);
        EXPECT_EQ(sizeof(rmp_extra_data_evt), len);
        asked.push_back(*static_cast<rmp_extra_data_evt*>(rec));
        if (answer_inside) {
            r->set_repairer_data(app_ring(100, 100)); // takes the repairer's locks: none may be held
        }
        return 0;
    };
    for (uint64_t s = 100; s < 200; ++s) {
        ASSERT_EQ(0, r->push_rdata(s, node.members, 1));
    }
    r->on_ntf();
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ(4u, asked[0].repairer_id_);
    EXPECT_EQ(100u, asked[0].begin_seq_);
    EXPECT_EQ(200u, asked[0].end_seq_);
    const auto got = sink.drain();
    // A full datagram here carries 31 messages, so 100 messages make three full ones and a last
    // one of 7. The requested range and these ranges all exclude their end.
    EXPECT_EQ((range_list{{100, 131}, {131, 162}, {162, 193}, {193, 200}}), ranges_of(got, 10));
    EXPECT_EQ(131u, got[1].payload[0]);

    // An answer that comes later: nothing goes until it does.
    answer_inside = false;
    asked.clear();
    // These lie outside the ring offered before, which covers 100 to 199, so the application has
    // to be asked again.
    for (uint64_t s = 300; s < 310; ++s) {
        ASSERT_EQ(0, r->push_rdata(s, node.members, 1));
    }
    // Two turns without an answer raise a single request; the pending one is not repeated.
    r->on_ntf();
    r->on_ntf();
    EXPECT_EQ(1u, asked.size());
    EXPECT_TRUE(sink.drain(20).empty());
    r->set_repairer_data(app_ring(300, 10));
    r->on_ntf();
    EXPECT_EQ(2u, asked.size()); // asked once more, then served from the offered ring
    EXPECT_EQ((range_list{{300, 310}}), ranges_of(sink.drain(), 10));
}

TEST_F(repairer, extra_repairer_sends_from_its_own_channel) {
    auto r = make_extra(1);
    ASSERT_EQ(1u, r->channels().size());
    // The repairer wraps the node's descriptor in a channel object of its own.
    EXPECT_NE(node.channels[0], r->channels()[0]);
    EXPECT_EQ(node.channels[0]->get_sock_fd(), r->channels()[0]->get_sock_fd());
    EXPECT_EQ(E_OK, r->add_channel(node.channels[0], true)); // same descriptor: nothing new
    EXPECT_EQ(1u, r->channels().size());
    EXPECT_EQ(1u, r->get_sockaddr_hashes().size());
}

TEST(repairer_sizes, table_follows_rdata_max_size) {
    fake_sender_node node;
    std::mutex m;
    send_ring big(4096, 64);
    log_capture().clear();
    detail::rmp_repairer r(node, m);
    ASSERT_EQ(E_OK, r.open(nullptr));
    ASSERT_EQ(E_OK, r.init(big.mgr, 0, 7, false));
    EXPECT_EQ(1024u, r.get_table_size());
    EXPECT_TRUE(log_capture().contains("topic[7] rmp_repairer[0] set rdata max size=1024\n"));

    // Zero lifts the cap, so the table takes the ring's full 4096 entries instead of 1024.
    node.cfg.rdata_max_size_ = 0;
    detail::rmp_repairer whole(node, m);
    ASSERT_EQ(E_OK, whole.open(nullptr));
    ASSERT_EQ(E_OK, whole.init(big.mgr, 0, 7, false));
    EXPECT_EQ(4096u, whole.get_table_size());
}

TEST_F(repairer, socket_results) {
    // A socket that takes nothing: the queue stays.
    ring.publish_numbered(30);
    // Descriptor -1 makes every send fail. Entries leave the queue only once the socket has
    // accepted them, so all three remain.
    node.channels[0] = std::make_shared<rxp_send_channel>(-1);
    auto dead = make_default();
    push(*dead, {1, 2, 3});
    dead->on_ntf();
    EXPECT_EQ(3u, dead->queued());
}

class big_repairer : public ::testing::Test {
protected:
    // The 80000 leaves room for the 70000-byte message the test publishes.
    big_repairer() : ring(64, 80000) {
        auto ch = std::make_shared<rxp_send_channel>();
        EXPECT_EQ(E_OK, ch->open(rxp_send_channel::k_proto_unicast, sink.addr(), node.cfg));
        node.channels.push_back(ch);
    }
    fake_sender_node node;
    udp_sink sink;
    send_ring ring;
    std::mutex dest_mtx;
};

TEST_F(big_repairer, partial_acceptance_moves_past_the_accepted_only) {
    ring.publish(10, 10);
    ring.publish(1, 70000); // seq 10: more than a datagram can carry
    detail::rmp_repairer r(node, dest_mtx);
    ASSERT_EQ(E_OK, r.open(nullptr));
    ASSERT_EQ(E_OK, r.init(ring.mgr, 0, 7, false));
    // The gaps put each sequence in its own datagram. The socket takes those for 0 and 5 but
    // refuses 10, as a UDP datagram over IPv4 carries at most 65507 bytes, so exactly one entry
    // stays queued.
    for (uint64_t s : {0, 5, 10}) {
        ASSERT_EQ(0, r.push_rdata(s, node.members, 1));
    }
    r.on_ntf();
    EXPECT_EQ(2u, sink.drain().size());
    EXPECT_EQ(1u, r.queued());
}

} // namespace
