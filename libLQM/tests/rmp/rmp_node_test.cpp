// The node's sockets and timer on 127.0.0.1, with a node that records its calls.
#include "rmp/rmp_node.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "../event_engine/engine_test_util.h"
#include "alloc_counter.h"
#include "recv_fault.h"
#include "rmp/rmp_timer.h"
#include "rmp/rxp_dual_channel.h"
#include "rmp/rxp_send_channel.h"
#include "rmp_frames.h"
#include "sock_test_util.h"

using namespace nm_tarn_api;
using engine_test::open_engine;
using engine_test::read_log;

namespace {

// What the node was told about one datagram, kept as plain values because the receive buffer may
// be reused after the callback returns.
struct datagram_call {
    uint32_t len;
    uint16_t from_port;
    int fd;
    uint64_t loops_before; // on_new_loop calls seen when it arrived
    uint8_t first;
};

// Records without allocating once reserved.
class test_node : public rmp_node {
public:
    // Room for 20000 entries is taken up front. The callbacks stop recording at capacity instead
    // of growing, so recording can't disturb the allocation count in no_allocation_per_datagram.
    test_node() : rmp_node(nullptr) {
        calls.reserve(20000);
        clocks.reserve(20000);
    }
    void on_new_loop() override { ++loops; }
    // Returns the full length even when the record is full, so the channel sees no difference. An
    // empty datagram is noted with first byte 0, without touching data.
    uint32_t on_recvdata(uint8_t* data, uint32_t length, const sockaddr_in* from, int fd) override {
        if (calls.size() < calls.capacity()) {
            calls.push_back({length, ntohs(from->sin_port), fd, loops, length > 0 ? data[0] : uint8_t{0}});
        }
        return length;
    }
    // At the default interval of 100 microseconds about 10000 entries arrive in a second, which is
    // half of the reserved room.
    void on_timer() override {
        if (clocks.size() < clocks.capacity()) {
            clocks.push_back(get_clock_us());
        }
    }

    uint64_t loops = 0;
    std::vector<datagram_call> calls;
    std::vector<uint64_t> clocks;
};

// Returns the port in host order, or 0 if the socket is unbound or the call fails, since the
// address starts zeroed.
uint16_t local_port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A plain sender bound to 127.0.0.1 on its own port.
class peer_socket {
public:
    // The comma expression runs the socket library's start-up before socket() is called, which
    // Windows requires. It has to happen inside the initializer, because fd_ is set before the
    // constructor body runs.
    peer_socket() : fd_((nm_tarn_api::init_sock_service(), socket(AF_INET, SOCK_DGRAM, 0))) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port, so several peers can exist at once; port()
        // reads the choice back.
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        // Asks for 8 MiB of send buffer for the bursts of a thousand and more datagrams below. The
        // system may grant less, and the result is not needed.
        const int big = 8 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    }
    ~peer_socket() { korva_test::close_fd(fd_); }
    uint16_t port() const { return local_port(fd_); }
    // Takes the port in host order and reports success when the whole datagram was accepted for
    // sending, not when it arrived.
    bool send(uint16_t to, const void* data, size_t len) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(to);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sendto(fd_, data, len, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == static_cast<ssize_t>(len);
    }

private:
    int fd_;
};

// Gives each test an open engine and a node with default settings. The tests drive the engine by
// hand, so nothing is received until they call it.
class rmp_node_fixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(node.open(ee, nullptr), E_OK); }
    void TearDown() override {
        // The order matters: the node closes first, the engine then takes a few turns to drop the
        // closed channels, sync_unload follows, and the engine closes last.
        node.close();
        for (int i = 0; i < 3; ++i) {
            ee->check_once(0);
        }
        node.sync_unload();
        ee->close();
    }
    // Opens a receiving channel without a sending side, which is what the 0 and the empty text at
    // the end mean here. A failure is reported but the channel is still returned.
    std::shared_ptr<rxp_dual_channel> open_udp(const std::string& addr) {
        auto ch = std::make_shared<rxp_dual_channel>();
        EXPECT_EQ(ch->open(&node, ee, rxp_send_channel::k_proto_unicast, addr, node.get_config(), 0, ""), E_OK);
        node.add_recv_channel(ch);
        ee->check_once(0); // registers it
        return ch;
    }
    // Lets loopback delivery finish before one receive call.
    static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

    // Declared before node so that it outlives it: members are destroyed in reverse order.
    std::shared_ptr<events_engine> ee = open_engine();
    test_node node;
};

// Pins the batch size at 1024. With that many waiting, one call takes them all, reports a full
// batch and returns 0, as more may be waiting; with 1023 it has emptied the socket and returns 1.
TEST_F(rmp_node_fixture, one_receive_call_takes_a_full_batch) {
    auto ch = open_udp("127.0.0.1");
    const uint16_t port = local_port(ch->get_sock_fd());
    ASSERT_NE(port, 0);
    peer_socket a, b;
    struct batch_case {
        uint32_t count;
        bool want_full;
        int want_check;
    };
    const batch_case cases[] = {{1024, true, 0}, {1023, false, 1}};
    for (const auto& c : cases) {
        node.calls.clear();
        const uint64_t bytes_before = node.get_recv_bytes();
        const uint64_t loops_before = node.loops;
        uint64_t sum = 0;
        // Two senders take turns and the lengths run from 1 to 300, so a datagram paired with the
        // wrong address or length shows up. The first byte is the index modulo 256 and proves the
        // order.
        for (uint32_t i = 0; i < c.count; ++i) {
            const peer_socket& from = i % 2 == 0 ? a : b;
            const size_t len = 1 + i % 300;
            std::vector<uint8_t> d(len, static_cast<uint8_t>(i));
            ASSERT_TRUE(from.send(port, d.data(), d.size()));
            sum += len;
        }
        settle();
        const uint64_t calls_before = ch->get_recv_calls();
        EXPECT_EQ(ch->check_once(), c.want_check) << c.count;
        // One receive call for over a thousand datagrams is the point of the batch.
        EXPECT_EQ(ch->get_recv_calls(), calls_before + 1);
        ASSERT_EQ(node.calls.size(), c.count) << "one call takes them all";
        EXPECT_EQ(ch->is_full_batch(), c.want_full);
        EXPECT_EQ(node.get_recv_bytes() - bytes_before, sum);
        EXPECT_EQ(node.loops, loops_before + 1) << "on_new_loop once, before the batch";
        for (uint32_t i = 0; i < c.count; ++i) {
            const auto& call = node.calls[i];
            ASSERT_EQ(call.len, 1 + i % 300) << i;
            ASSERT_EQ(call.first, static_cast<uint8_t>(i)) << "arrival order";
            ASSERT_EQ(call.from_port, i % 2 == 0 ? a.port() : b.port()) << i;
            ASSERT_EQ(call.fd, ch->get_sock_fd());
            // Each record already sees the raised loop count, so on_new_loop ran before the first
            // datagram and not again in between.
            ASSERT_EQ(call.loops_before, loops_before + 1);
        }
    }
    // 1024 and 1023 datagrams over the two rounds make 2047, and both rounds found something to
    // read.
    EXPECT_EQ(ch->get_recv_datagrams(), 2047u);
    EXPECT_EQ(ch->get_recv_hits(), 2u);
}

TEST_F(rmp_node_fixture, readable_event_receives_and_truncated_datagrams_are_dropped) {
    auto ch = open_udp("127.0.0.1:0");
    const uint16_t port = local_port(ch->get_sock_fd());
    peer_socket a;
    // 5000 bytes exceed the 4096-byte slot, 4096 fill it exactly, and 10 fit easily. The exact fit
    // must not be mistaken for a cut datagram.
    std::vector<uint8_t> big(5000, 0xEE), slot(4096, 0xAB), small(10, 0x01);
    ASSERT_TRUE(a.send(port, big.data(), big.size()));
    ASSERT_TRUE(a.send(port, slot.data(), slot.size()));
    ASSERT_TRUE(a.send(port, small.data(), small.size()));
    settle();
    ch->handle_events(1);
    ASSERT_EQ(node.calls.size(), 2u) << "the cut datagram never reaches the node";
    EXPECT_EQ(node.calls[0].len, 4096u);
    EXPECT_EQ(node.calls[1].len, 10u);
    EXPECT_EQ(ch->get_truncated(), 1u);
    // 4096 plus 10: the dropped datagram adds nothing to the byte count.
    EXPECT_EQ(node.get_recv_bytes(), 4106u);
    EXPECT_NE(read_log().find("dropped a datagram longer than 4096 bytes"), std::string::npos);
    ch->handle_events(0x10); // no readable bit: nothing read
    // Still one call, the one from the readable event above, which took all three datagrams.
    EXPECT_EQ(ch->get_recv_calls(), 1u);
}

TEST_F(rmp_node_fixture, a_failed_receive_is_logged_and_closes_the_channel) {
    auto ch = open_udp("127.0.0.1");
    // A descriptor that is no socket any more: the batch receive fails for good.
#ifdef _WIN32
    // The socket's handle closed under the channel: Winsock's WSAENOTSOCK, read as EBADF.
    korva_test::close_fd(ch->get_sock_fd());
    const int not_a_socket = EBADF;
#else
    const int devnull = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(devnull, 0);
    // dup2 puts /dev/null under the channel's own descriptor number. The number stays valid, so
    // the receive fails with ENOTSOCK instead of a bad descriptor, and closing devnull afterwards
    // does not affect the copy.
    ASSERT_EQ(dup2(devnull, ch->get_sock_fd()), ch->get_sock_fd());
    ::close(devnull);
    const int not_a_socket = ENOTSOCK;
#endif
    // The log keeps earlier text, so the search starts from its present end.
    const size_t mark = read_log().size();
    ch->handle_events(1);
    EXPECT_EQ(ch->get_last_result(), E_RECV_FAILED);
    EXPECT_EQ(ch->get_last_errno(), not_a_socket);
    char want[96];
    std::snprintf(want, sizeof(want), "recv failed ret=18 errno=%d, closing", not_a_socket);
    EXPECT_NE(read_log().substr(mark).find(want), std::string::npos) << want;
    // The failed receive asks for the close, but it completes in the engine's turns, so the test
    // runs the engine for up to two seconds.
    EXPECT_TRUE(engine_test::turn_until(
        *ee, [&] { return ch->is_closed(); }, std::chrono::seconds(2)));
}

// A send to a closed port comes back as a failed later receive (ECONNRESET is
// Winsock's form), and on Windows a send whose time to live ran out as well:
// the channel stays open and hears the next datagram.
TEST_F(rmp_node_fixture, a_refused_earlier_send_keeps_the_channel_open) {
    auto ch = open_udp("127.0.0.1");
    const int fd = ch->get_sock_fd();
    const uint16_t port = local_port(fd);
    peer_socket a;
    for (const int err : korva_test::datagram_send_reports()) {
        node.calls.clear();
        const size_t mark = read_log().size();
        const int made = korva_test::receive_failures_made();
        // The fault is set before the engine runs. The datagram makes the socket readable, the
        // first receive fails with err, and the datagram still waiting is read by a later one.
        korva_test::fail_next_receive(fd, err);
        const uint8_t d[3] = {1, 2, static_cast<uint8_t>(err)};
        ASSERT_TRUE(a.send(port, d, sizeof(d)));
        EXPECT_TRUE(engine_test::turn_until(
            *ee, [&] { return node.calls.size() == 1; }, std::chrono::seconds(2)))
            << "errno " << err;
        // Shows that the failure was really delivered. Without this the test would also pass if
        // the datagram had simply been received at the first try.
        EXPECT_EQ(korva_test::receive_failures_made(), made + 1) << err;
        EXPECT_FALSE(ch->is_closed()) << err;
        char want[96];
        std::snprintf(want, sizeof(want), "recv failed ret=18 errno=%d, kept open", err);
        const std::string log = read_log().substr(mark);
        EXPECT_NE(log.find(want), std::string::npos) << want;
        EXPECT_EQ(log.find("closing"), std::string::npos) << log;
    }
}

TEST_F(rmp_node_fixture, no_allocation_per_datagram) {
    auto ch = open_udp("127.0.0.1");
    const uint16_t port = local_port(ch->get_sock_fd());
    peer_socket a;
    const uint8_t d[64] = {};
    // Warm-up batch.
    ASSERT_TRUE(a.send(port, d, sizeof(d)));
    settle();
    ch->check_once();
    // Clearing keeps the reserved capacity, so recording the next 10000 datagrams needs no memory.
    node.calls.clear();
    const long before = allocation_count();
    for (int round = 0; round < 10; ++round) {
        // 1000 is below the batch size of 1024, so the one check_once call after the loop takes
        // the whole round.
        for (int i = 0; i < 1000; ++i) {
            ASSERT_TRUE(a.send(port, d, sizeof(d)));
        }
        settle();
        ch->check_once();
    }
    EXPECT_EQ(allocation_count(), before);
    EXPECT_EQ(node.calls.size(), 10000u);
}

// A channel that is open refuses another open and keeps its settings. The table then gives new
// channels texts that must be refused, with one good pair at the end.
TEST_F(rmp_node_fixture, a_second_open_and_bad_texts) {
    auto ch = open_udp("127.0.0.1");
    EXPECT_EQ(ch->open(&node, ee, rxp_send_channel::k_proto_unicast, "127.0.0.1", node.get_config(), 0, ""),
              E_ALREADY_PRESENT);
    ASSERT_EQ(ch->get_fds_and_evts().size(), 1u);
    EXPECT_EQ(std::get<1>(ch->get_fds_and_evts()[0]), 0x2019u);
    EXPECT_EQ(ch->get_pri(), node.get_config().recv_priority_);
    EXPECT_EQ(ch->get_kind(), event_base::k_kind_csp);

    // A send_proto of 0 with an empty text means no sending side. In the rows 2 is used for
    // unicast and 5 for multicast.
    struct open_case {
        const char* what;
        uint32_t recv_proto;
        const char* recv;
        uint32_t send_proto;
        const char* send;
        error_code_t want;
    };
    const open_case cases[] = {
        {"empty unicast text", 2, "", 0, "", E_BAD_ARG},
        {"port too large", 2, "127.0.0.1:65536", 0, "", E_BAD_ARG},
        {"port with trailing text", 2, "127.0.0.1:80x", 0, "", E_BAD_ARG},
        {"unknown receive proto", 3, "127.0.0.1", 0, "", E_BAD_ARG},
        {"unknown send proto", 2, "127.0.0.1", 3, "127.0.0.1", E_BAD_ARG},
        {"multicast receive with two parts", 5, "239.1.1.1:5000,127.0.0.1", 0, "", E_BAD_ARG},
        {"multicast receive empty group", 5, ":5000,,127.0.0.1", 0, "", E_BAD_ARG},
        {"multicast receive port 0", 5, "239.1.1.1:0,,127.0.0.1", 0, "", E_BAD_ARG},
        {"unicast with a send side", 2, "127.0.0.1", 2, "127.0.0.1:9", E_OK},
    };
    for (const auto& c : cases) {
        auto other = std::make_shared<rxp_dual_channel>();
        EXPECT_EQ(other->open(&node, ee, c.recv_proto, c.recv, node.get_config(), c.send_proto, c.send), c.want)
            << c.what;
        // Multicast texts are checked completely before a socket is made, so a refused one leaves
        // no descriptor behind. For the unicast rows nothing is claimed about it.
        if (c.want != E_OK && c.recv_proto == 5) {
            EXPECT_LT(other->get_sock_fd(), 0) << c.what << ": refused before a socket is made";
        }
        other->close();
    }
    ee->check_once(0);
}

// One address text and its outcome; want_port is looked at when the text is accepted.
struct address_case {
    const char* what;
    uint32_t proto;
    const char* text;
    error_code_t want;
    uint16_t want_port;
};

// A unicast text may leave out the port, which then is 0, and may give it in decimal or hex. A
// multicast text needs a group with a nonzero port and an interface part. Host names are refused
// rather than looked up.
TEST(rxp_send_channel, address_texts) {
    const rmp_configure cfg;
    const address_case cases[] = {
        {"unicast without a port", 2, "127.0.0.1", E_OK, 0},
        {"unicast hex port", 2, "127.0.0.1:0x1f90", E_OK, 8080},
        {"unicast decimal port", 2, " 127.0.0.1:9000 ", E_OK, 9000},
        {"unicast port 65536", 2, "127.0.0.1:65536", E_BAD_ARG, 0},
        {"unicast port 80x", 2, "127.0.0.1:80x", E_BAD_ARG, 0},
        {"unicast negative port", 2, "127.0.0.1:-1", E_BAD_ARG, 0},
        {"unicast host name", 2, "fronthost:9000", E_BAD_ARG, 0}, // never 0.0.0.0, this host
        {"unicast without an address", 2, ":9000", E_BAD_ARG, 0},
        {"multicast host name", 5, "grouphost:5000,127.0.0.1", E_BAD_ARG, 0},
        {"multicast one part", 5, "239.1.1.1:5000", E_BAD_ARG, 0},
        {"multicast first part without port", 5, "239.1.1.1,127.0.0.1", E_BAD_ARG, 0},
        {"multicast first part with two colons", 5, "239.1.1.1:5000:1,127.0.0.1", E_BAD_ARG, 0},
        {"multicast empty group", 5, ":5000,127.0.0.1", E_BAD_ARG, 0},
        {"multicast port 0", 5, "239.1.1.1:0,127.0.0.1", E_BAD_ARG, 0},
        {"multicast port 70000", 5, "239.1.1.1:70000,127.0.0.1", E_BAD_ARG, 0},
        {"other proto", 7, "127.0.0.1:1", E_BAD_ARG, 0},
    };
    for (const auto& c : cases) {
        rxp_send_channel ch;
        EXPECT_EQ(ch.open(c.proto, c.text, cfg), c.want) << c.what;
        if (c.want == E_OK) {
            EXPECT_EQ(ch.socket().get_dest_port(), c.want_port) << c.what;
            EXPECT_EQ(ch.socket().get_dest_ip(), "127.0.0.1") << c.what;
        } else {
            EXPECT_LT(ch.get_sock_fd(), 0) << c.what << ": no socket made";
        }
    }
    rxp_send_channel by_addr;
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    // The overload that takes an address refuses one with neither port nor host set. The failed
    // open leaves the channel usable, so the same object is opened again below.
    EXPECT_EQ(by_addr.open(5, dest, cfg), E_BAD_ARG);
    dest.sin_port = htons(7);
    dest.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(by_addr.open(2, dest, cfg), E_OK);
    EXPECT_EQ(by_addr.socket().get_dest_port(), 7);
}

// Sends every form through a node with no channel, which gives -1, and then through one with a
// working and a failing channel. The byte result is the largest among the channels, so one failure
// doesn't hide another's success.
TEST_F(rmp_node_fixture, sends_go_through_every_channel) {
    const uint8_t d[8] = {};
    iovec parts[2] = {{const_cast<uint8_t*>(d), 4}, {const_cast<uint8_t*>(d), 4}};
    // One part per message: the call with counts sends two datagrams of 4 bytes, while the call
    // without them joins both parts into one of 8.
    uint32_t counts[2] = {1, 1};
    // Starts at 99, a number no call here produces, so a count that was never written would be
    // noticed.
    uint32_t sent = 99;
    EXPECT_EQ(node.send_to_group(d, 8), -1);
    EXPECT_EQ(node.send_to_group(parts, 2), -1);
    EXPECT_EQ(node.send_to_group(parts, counts, 2, sent), -1);
    EXPECT_EQ(node.send_to_dest(parts, 2), -1);

    peer_socket sink;
    auto good = std::make_shared<rxp_send_channel>();
    ASSERT_EQ(good->open(2, "127.0.0.1:" + std::to_string(sink.port()), node.get_config()), E_OK);
    auto portless = std::make_shared<rxp_send_channel>(); // port 0: every send fails or sends nothing
    ASSERT_EQ(portless->open(2, "127.0.0.1", node.get_config()), E_OK);

    node.add_send_channel(good);
    node.add_send_channel(portless);
    EXPECT_EQ(node.send_to_group(d, 8), 8) << "the larger result";
    EXPECT_EQ(node.send_to_group(parts, 2), 8);
    EXPECT_EQ(node.send_to_dest(parts, 2), 8);
    EXPECT_EQ(node.send_to_group(parts, counts, 2, sent), 8);
    EXPECT_EQ(sent, 0u) << "the last channel's count";
    // Four sends of 8 bytes each went through this channel.
    EXPECT_EQ(good->get_sent_bytes(), 32u);
    EXPECT_EQ(portless->get_sent_bytes(), 0u);

    // The same channels in the opposite order: the working one is now last, so the count becomes 2
    // instead of 0 while the byte result stays 8.
    test_node other;
    ASSERT_EQ(other.open(ee, nullptr), E_OK);
    other.add_send_channel(portless);
    other.add_send_channel(good);
    EXPECT_EQ(other.send_to_group(parts, counts, 2, sent), 8);
    EXPECT_EQ(sent, 2u);
}

// Starts with the answers a node gives when no handler is set: 0 for events, the full length for
// data, and no dropping. It then installs handlers one at a time and checks that the others keep
// those answers.
TEST_F(rmp_node_fixture, handlers_and_outputs) {
    for (uint16_t id = 1; id <= 15; ++id) {
        EXPECT_EQ(node.raise_event(id, nullptr, 0), 0) << id;
    }
    uint8_t data[5] = {};
    EXPECT_EQ(node.output_data(data, 5, nullptr), 5u);
    EXPECT_FALSE(node.drop_package(7));

    int seen = 0;
    ASSERT_EQ(node.reg_event_handler(RMP_EVT_PEER_TIMEOUT,
                                     [&seen](IRMP*, uint16_t id, void* rec, uint32_t len) {
                                         seen = id;
                                         // Returns a mix of a record field and the length, so the
                                         // check proves that both arrived and that the handler's
                                         // result is passed back.
                                         return static_cast<rmp_peer_timeout_evt*>(rec)->cause_ + len;
                                     }),
              E_OK);
    rmp_peer_timeout_evt rec{3, 1};
    EXPECT_EQ(node.raise_event(RMP_EVT_PEER_TIMEOUT, &rec, sizeof(rec)), 1 + static_cast<int>(sizeof(rec)));
    EXPECT_EQ(seen, 4);

    const size_t mark = read_log().size();
    // Accepted ids end at 15. The refused registration must leave the earlier one alone: in the
    // loop below id 4 still answers and the others give 0.
    EXPECT_EQ(node.reg_event_handler(16, [](IRMP*, uint16_t, void*, uint32_t) { return 9; }), E_BAD_ARG);
    EXPECT_NE(read_log().substr(mark).find("event handler for tid[16] not supported\n"), std::string::npos);
    for (uint16_t id = 1; id <= 15; ++id) {
        EXPECT_EQ(node.raise_event(id, &rec, sizeof(rec)), id == 4 ? 1 + static_cast<int>(sizeof(rec)) : 0) << id;
    }
    EXPECT_FALSE(node.drop_package(7)) << "nothing installed the filter";

    ASSERT_EQ(node.reg_event_handler(
                  RMP_DEBUG_DROP_PACKAGE,
                  [](IRMP*, uint16_t, void* rec, uint32_t) { return *static_cast<uint64_t*>(rec) % 2 == 1 ? 1 : 0; }),
              E_OK);
    EXPECT_TRUE(node.drop_package(7));
    EXPECT_FALSE(node.drop_package(8));

    node.set_data_output([](uint8_t*, uint32_t, const void*) { return 0u; });
    // The handler's 0 replaces the length that was returned while no output was set.
    EXPECT_EQ(node.output_data(data, 5, nullptr), 0u);
}

// Shortens an encoded frame to n bytes. It works on its own copy, so the caller's frame is
// unchanged.
rmp_frames::bytes cut(rmp_frames::bytes b, size_t n) {
    b.resize(n);
    return b;
}

TEST_F(rmp_node_fixture, refused_datagrams_are_logged_where_they_are_checked) {
    namespace rf = rmp_frames;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(40001);
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rf::odata od;
    od.seq = 77;
    // Claims 40 bytes while the encoded frame is 33 long, which gives the two numbers in the
    // expected line.
    od.data_len = 40;
    rf::mock mk;
    mk.data_len = 3;
    rf::bytes v3 = rf::encode(rf::ack{});
    // Byte 0 of a frame holds the version and byte 1 the type, so changing one of them leaves an
    // otherwise good ack.
    v3[0] = 3;
    rf::bytes t5 = rf::encode(rf::ack{});
    t5[1] = 5;
    rf::bytes t0 = rf::encode(rf::ack{});
    t0[1] = 0;
    struct log_case {
        const char* what;
        rf::bytes d;
        rmp_result want;
        const char* line; // null: nothing logged
    };
    // Each row breaks one thing and names both the result and the log line. An identity of 15
    // bytes and one of 23 fail at different checks, with different results. A short ack and type 0
    // are passed over without a line.
    const log_case cases[] = {
        {"version 3", v3, rmp_result::wrong_version, "topic[4294967295] wrong version!addr=127.0.0.1:40001\n"},
        {"type 5", t5, rmp_result::unsupported, "topic[4294967295] unsupported package type=5 from=127.0.0.1:40001\n"},
        {"type 0", t0, rmp_result::ignored, nullptr},
        {"ack of 35", cut(rf::encode(rf::ack{}), 35), rmp_result::ignored, nullptr},
        {"odata length", rf::encode(od), rmp_result::refused,
         "topic[4294967295] seq=77:odata->data_len_=40 != len=33 from 127.0.0.1:40001\n"},
        {"mock short", cut(rf::encode(rf::mock{}), 24), rmp_result::mock_not_enough,
         "topic[4294967295] wrong mock package len not enough from=127.0.0.1:40001\n"},
        {"mock unequal", rf::encode(mk), rmp_result::mock_unequal,
         "topic[4294967295] wrong mock package len unequal from=127.0.0.1:40001\n"},
        {"identity short", cut(rf::encode(rf::identity{}), 15), rmp_result::short_identity,
         "wrong sender_identity topic[4294967295] from 127.0.0.1:40001\n"},
        {"identity unequal", cut(rf::encode(rf::identity{}), 23), rmp_result::refused,
         "topic[4294967295] wrong sender_identity from 127.0.0.1:40001\n"},
        {"heart beat short", cut(rf::encode(rf::heart_beat{}), 70), rmp_result::refused,
         "topic[4294967295] wrong package length type=4 len=70 from 127.0.0.1:40001\n"},
        {"good ack", rf::encode(rf::ack{}), rmp_result::taken, nullptr},
    };
    for (const auto& c : cases) {
        const size_t mark = read_log().size();
        EXPECT_EQ(node.check_datagram(c.d.data(), static_cast<uint32_t>(c.d.size()), &from), c.want) << c.what;
        const std::string logged = read_log().substr(mark);
        if (c.line != nullptr) {
            EXPECT_NE(logged.find(c.line), std::string::npos) << c.what << ": " << logged;
        } else {
            // Every line expected in this table contains "topic[", so its absence shows that
            // nothing was logged about the datagram.
            EXPECT_EQ(logged.find("topic["), std::string::npos) << c.what << ": " << logged;
        }
    }
    const size_t mark = read_log().size();
    node.warn_bad_payload(9, 4097, true, &from);
    EXPECT_NE(
        read_log().substr(mark).find("topic[4294967295] package_error[9], len=4097, oob=1 from 127.0.0.1:40001\n"),
        std::string::npos);
}

// Two fields of the record are out of range while the timer interval of 7 and the TTL of 3 would
// be accepted alone. None of them may be taken over: a record is used whole or not at all. The
// node can then be opened with a good record.
TEST(rmp_node, a_refused_record_keeps_the_defaults) {
    auto ee = open_engine();
    test_node node;
    rmp_configure bad;
    bad.peer_id_ = 200;
    bad.slow_recver_percent_ = 101;
    bad.timer_interval_us_ = 7;
    bad.multicast_ttl_ = 3;
    EXPECT_EQ(node.open(ee, &bad), E_BAD_ARG);
    EXPECT_EQ(node.get_config().peer_id_, 0);
    EXPECT_EQ(node.get_config().slow_recver_percent_, 30);
    EXPECT_EQ(node.get_config().timer_interval_us_, 100u);
    EXPECT_EQ(node.get_config().multicast_ttl_, 16u);

    rmp_configure good;
    good.tag_ = "mine";
    good.topic_id_ = 42;
    EXPECT_EQ(node.open(ee, &good), E_OK);
    EXPECT_EQ(node.get_config().topic_id_, 42u);
    // The tag is not part of what a record copy carries, so it stays empty while topic_id_
    // arrives.
    EXPECT_TRUE(node.get_config().tag_.empty());
    ee->close();
}

#ifdef _WIN32
// A node's timer asks for the fine system timer from its start to the node's
// close, once however often it starts, and a node dropped unclosed gives it back.
TEST(rmp_node, the_fine_timer_is_held_from_start_to_close) {
    auto ee = open_engine();
    // The count belongs to the whole process, so the checks are made relative to this value.
    const int before = fine_timer_holds();
    {
        test_node a, b;
        ASSERT_EQ(a.open(ee, nullptr), E_OK);
        ASSERT_EQ(b.open(ee, nullptr), E_OK);
        ASSERT_EQ(a.start_timer(ee), E_OK);
        a.start_timer(ee); // refused: the timer is open
        ASSERT_EQ(b.start_timer(ee), E_OK);
        EXPECT_EQ(fine_timer_holds(), before + 2);
        a.close();
        // A second close must not give back a hold that b still needs.
        a.close();
        EXPECT_EQ(fine_timer_holds(), before + 1);
        ee->check_once(0);
        a.sync_unload();
    }
    EXPECT_EQ(fine_timer_holds(), before) << "b gave it back when it was destroyed";
    rmp_configure coarse;
    coarse.timer_interval_us_ = 20000;
    test_node c;
    ASSERT_EQ(c.open(ee, &coarse), E_OK);
    ASSERT_EQ(c.start_timer(ee), E_OK);
    EXPECT_EQ(fine_timer_holds(), before) << "a 20 ms timer needs no finer tick";
    c.close();
    ee->check_once(0);
    c.sync_unload();
    ee->close();
}
#endif

// Runs a 100-microsecond timer for a second and checks the tick count, that the node's clock
// advances with the ticks, and that closing stops them.
TEST(rmp_node, timer_ticks_refresh_the_clock) {
    auto ee = open_engine();
    test_node node;
    ASSERT_EQ(node.open(ee, nullptr), E_OK);
    ASSERT_EQ(node.start_timer(ee), E_OK);
    EXPECT_EQ(node.get_timer()->get_sec(), 0);
    // The default of 100 microseconds, split into 0 seconds and 100000 nanoseconds.
    EXPECT_EQ(node.get_timer()->get_nsec(), 100000);

    const auto start = std::chrono::steady_clock::now();
    ee->check_once(0); // registers the timer
    // Taken after registration, so ticks from before the measured second are left out.
    const uint64_t exp0 = node.get_timer()->get_expirations();
    const auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(1)) {
        ee->check_once(1);
    }
    const uint64_t expirations = node.get_timer()->get_expirations() - exp0;
#ifdef _WIN32
    // Timer-queue timers tick at the system timer's resolution, 1 ms at the finest
    // (about 9 ms under Wine): the clock still moves with each tick.
    EXPECT_GE(expirations, 20u);
    EXPECT_LE(expirations, 1100u);
    ASSERT_GT(node.clocks.size(), 20u);
#else
    // A second holds 10000 intervals of 100 microseconds; 10 percent either way is allowed for
    // scheduling.
    EXPECT_GE(expirations, 9000u);
    EXPECT_LE(expirations, 11000u);
    ASSERT_GT(node.clocks.size(), 100u);
#endif
    // Missed ticks after a stall are handled back to back and may read the same microsecond.
    for (size_t i = 1; i < node.clocks.size(); ++i) {
        ASSERT_GE(node.clocks[i], node.clocks[i - 1]) << "tick " << i;
    }
    // Over a run of one second the clock has to cover more than half a second, which one that
    // stood still or crept would not.
    EXPECT_GT(node.clocks.back(), node.clocks.front() + 500000) << "the clock moves with the ticks";
    // The node's clock is a stored reading from the last tick, so it may trail the real one but
    // never lead it. Up to 100 milliseconds behind is accepted.
    const uint64_t now_us = events_engine::steady_ns() / 1000u;
    EXPECT_LE(node.get_clock_us(), now_us);
    EXPECT_GT(node.get_clock_us() + 100000, now_us) << "the node clock is the monotonic clock";
    (void)start;

    node.close();
    ee->check_once(0);
    ee->check_once(0);
    // Counted after two turns that let the close take effect. The following turn waits up to 5
    // milliseconds, long enough for about 50 ticks if the timer were still running.
    const size_t ticks = node.clocks.size();
    ee->check_once(5);
    EXPECT_EQ(node.clocks.size(), ticks) << "closed: no more ticks";
    node.sync_unload();
    EXPECT_FALSE(node.get_timer());
    ee->close();
}

} // namespace
