// Malformed datagrams against the Windows rup nodes under Wine: from a plain
// socket on 127.0.0.1, a table of short heads, lying lengths and unknown types
// (built at their wire offsets by rmp_frames) to the listener's and to the
// connector's socket while they are joined. Each is logged and dropped, nothing
// is delivered, and the pair goes on carrying packages in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "rmp_frames.h"
#include "rxp_e2e_fixture.h"
#include "sock_test_util.h"

namespace rxp_test {
namespace {

namespace rf = rmp_frames;
using korva_test::log_capture;

rf::bytes cut(rf::bytes b, size_t n) {
    b.resize(n);
    return b;
}

rf::bytes with(rf::bytes b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
}

struct bad_case {
    const char* what;
    rf::bytes d;
    const char* line; // null: dropped without a line
};

std::vector<bad_case> bad_cases() {
    const rf::bytes ack = rf::encode(rf::ack{});
    rf::odata short_len;
    short_len.data_len = 40; // the datagram is 33
    rf::odata long_len;
    long_len.payload = rf::payload({rf::message(64, 1)});
    long_len.data_len = 200; // the datagram is 97
    rf::odata lying_msg;
    lying_msg.payload = rf::payload({rf::message(64, 2)});
    lying_msg.data_len = static_cast<uint16_t>(33 + lying_msg.payload.size());
    rf::put(lying_msg.payload, 0, 4000, 4); // the message says 4,000 bytes
    rf::mock mock_unequal;
    mock_unequal.data_len = 3;
    rf::identity ident_lying;
    ident_lying.peer_count = 1000; // no entries follow
    rf::nak nak_lying;
    nak_lying.count = 9;
    nak_lying.ranges = {{0, 1}};
    return {
        {"one byte", {4}, "wrong version!addr=127.0.0.1:"},
        {"six bytes", {4, 3, 0, 0, 0, 0}, "wrong version!addr=127.0.0.1:"},
        {"version 3", with(ack, 0, 3), "wrong version!addr=127.0.0.1:"},
        {"type 5", with(ack, 1, 5), "unsupported package type=5"},
        {"type 11", with(ack, 1, 11), "unsupported package type=11"},
        {"type 255", with(ack, 1, 255), "unsupported package type=255"},
        {"data shorter than its length", rf::encode(short_len), "odata->data_len_=40 != len=33"},
        {"data longer than its length", cut(rf::encode(long_len), 60), "odata->data_len_=200 != len=60"},
        // From a stranger the topic drops it before it walks the messages.
        {"a message longer than its datagram", rf::encode(lying_msg), nullptr},
        {"mock short", cut(rf::encode(rf::mock{}), 24), "wrong mock package len not enough"},
        {"mock unequal", rf::encode(mock_unequal), "wrong mock package len unequal"},
        {"identity short", cut(rf::encode(rf::identity{}), 15), "wrong sender_identity"},
        {"identity with lying counts", rf::encode(ident_lying), "wrong sender_identity"},
        {"heart beat short", cut(rf::encode(rf::heart_beat{}), 70), nullptr},
        {"ack short", cut(ack, 35), "wrong ack or nak, zero peerid!addr=127.0.0.1:"},
        {"ack of a peer id, short", cut(with(ack, 2, rf::peer_byte(1, false)), 35), nullptr},
        {"nak with a lying count", rf::encode(nak_lying), "wrong ack or nak, zero peerid!addr=127.0.0.1:"},
        {"identity ack short", cut(rf::encode(rf::identity_ack{}), 20), "wrong package length type=8 len=20"},
        {"longer than a receive slot", rf::bytes(5000, 4), "dropped a datagram longer than 4096 bytes"},
        {"empty", {}, nullptr},
    };
}

TEST(RupMalformed, EachIsLoggedAndDroppedAndThePairGoesOn) {
    quiet_log();
    rup_pair p;
    const std::string why = p.open(20000ms);
    ASSERT_TRUE(why.empty()) << why;

    const int raw = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(raw, 0);
    for (const uint16_t port : {bound_port(p.l), bound_port(p.c)}) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (const bad_case& b : bad_cases()) {
            log_capture().clear();
            ASSERT_EQ(::sendto(raw, b.d.data(), b.d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)),
                      static_cast<ssize_t>(b.d.size()))
                << b.what;
            if (b.line != nullptr) {
                EXPECT_TRUE(korva_test::wait_until([&] { return log_capture().contains(b.line); }, 5000ms))
                    << b.what << " to port " << port;
            }
        }
    }
    korva_test::close_fd(raw);
    // Nothing came up, the members stayed, and packages still go both ways.
    EXPECT_EQ(p.at_listener.next.load(), 0u);
    EXPECT_EQ(p.at_connector.next.load(), 0u);
    EXPECT_EQ(p.l->get_rmp()->get_connected_member_count(), 1u);
    EXPECT_EQ(p.c->get_rmp()->get_connected_member_count(), 1u);
    constexpr uint64_t k_after = 2000;
    post_counted_stream(*p.l, k_after, 7919);
    post_counted_stream(*p.c, k_after, 104729);
    EXPECT_TRUE(p.wait_for(k_after, 30000ms)) << p.dump();
    EXPECT_EQ(p.at_listener.faults.load(), 0u) << p.at_listener.first_fault;
    EXPECT_EQ(p.at_connector.faults.load(), 0u) << p.at_connector.first_fault;
}

} // namespace
} // namespace rxp_test
