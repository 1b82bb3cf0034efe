// A million messages through a receiver topic while the scripted sender drops
// 5% of its data datagrams and duplicates or reorders 1%, with a fixed seed,
// and repairs whatever the NAKs ask for.
#include <random>

#include "rmp_rx_topic_test.h"

namespace rx_test {
namespace {

using rx_soak = topic_fixture;

// Data and repairs both pass through the same lossy send, so a repair can be lost again and must
// be asked for once more. The handler checks sequence, length and the number inside the message on
// arrival and keeps one flag, so a fault does not produce a million failure lines.
TEST_F(rx_soak, MillionMessagesInOrderUnderLoss) {
    constexpr uint64_t k_total = 1000000;
    constexpr uint32_t k_per = 14;
    node.keep_messages = false;
    uint64_t expect = 0;
    bool order_ok = true;
    node.data_fn = [&](uint8_t* msg, uint32_t len, const rmp_recv_ctx& ctx) {
        order_ok =
            order_ok && ctx.seq_ == expect && len == 100 && rmp_frames::get(bytes(msg + 4, msg + 12), 0, 8) == expect;
        ++expect;
        return len;
    };
    make(0, 65536);
    rmp_scripted_sender s(k_topic);
    join(s, 0);
    auto* h = singleton<smart_log_handler, 0>::inst();
    h->set_log_level(LOG_LEVEL_WARN, LOG_LEVEL_CHECK);
    const auto m = rmp_scripted_sender::members({p});
    std::mt19937_64 rng(20261215);
    bytes held;
    auto send = [&](const bytes& d) {
        const uint64_t r = rng() % 1000;
        // Of 1000 draws, 50 lose the datagram, 5 double it and 5 hold it back. The held one
        // follows the next datagram that draws 60 or more; one slot is enough, since a second
        // candidate is simply fed.
        if (r < 50) {
            return; // lost
        }
        if (r < 55) {
            feed(s, d);
            feed(s, d);
        } else if (r < 60 && held.empty()) {
            held = d; // goes after the next one
            return;
        } else {
            feed(s, d);
        }
        if (!held.empty() && r >= 60) {
            feed(s, held);
            held.clear();
        }
    };
    auto answer_naks = [&] {
        s.poll(0);
        for (const auto& a : s.answers()) {
            rmp_frames::nak n;
            if (a.type() != 2 || !rmp_frames::decode(a.b, n)) {
                continue;
            }
            for (const auto& r : n.ranges) {
                for (const auto& d : s.resend(m, r.first, r.second, k_per)) {
                    send(d);
                }
            }
        }
        s.clear();
    };
    uint64_t seq = 0;
    uint64_t steps = 0;
    while (seq < k_total) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(k_per, k_total - seq));
        send(s.data(m, seq, std::vector<uint32_t>(n, 100)));
        seq += n;
        timer(1000);
        if (++steps % 100 == 0) {
            feed(s, s.heart_beat(m, m, 0, seq));
        }
        answer_naks();
    }
    // Loss at the very end leaves no later data to reveal it, so the heartbeats, which bypass the
    // lossy path, keep naming the send position. The count bounds the wait to 200 simulated
    // seconds.
    for (int i = 0; i < 200000 && expect < k_total; ++i) {
        timer(1000);
        if (i % 100 == 0) {
            feed(s, s.heart_beat(m, m, 0, seq));
        }
        answer_naks();
    }
    h->set_log_level(LOG_LEVEL_DEBUG, LOG_LEVEL_CHECK);
    EXPECT_TRUE(order_ok);
    EXPECT_EQ(expect, k_total);
    const double lost = static_cast<double>(topic->wnd().lost_count()) / k_total;
    // About 5% of the datagrams are dropped, each full one with 14 messages, so the share of lost
    // messages must be near that too.
    EXPECT_GE(lost, 0.03);
    EXPECT_LE(lost, 0.07);
    std::printf("lost_count %ju (%.2f%%), redundant_count %ju\n", static_cast<uintmax_t>(topic->wnd().lost_count()),
                100 * lost, static_cast<uintmax_t>(topic->wnd().redundant_count()));
}

} // namespace
} // namespace rx_test
