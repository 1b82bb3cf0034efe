// The socket channel's udp mode on 127.0.0.1 and its ump mode inside a network
// namespace the test makes (Linux only: under Wine windows_rmp_group_test does).
#include <fstream>
#include <sstream>

#include "csp_test_util.h"
#include "data_struct/itc_reader.h"
#include "log_capture.h"
#include "recv_fault.h"
#include "rmp/flow_controller.h"
#ifndef _WIN32
#include "netns_fixture.h"
#endif

using namespace csp_test;

namespace {

// Makes the peer address accessible, so that a test can check it before and after datagrams
// arrive.
class dgram_channel : public test_channel {
public:
    using csp_channel::get_peer_sockaddr;
};

class csp_udp : public engine_test {
protected:
    // Registers the channel in channels_, so TearDown closes and unloads it. When ring is given,
    // it also receives a new ring of 64 blocks of 2048 bytes, attached once the channel is up;
    // receive-only tests leave it out.
    std::shared_ptr<dgram_channel> make_dgram(std::shared_ptr<itc_mgr>* ring = nullptr) {
        auto c = std::make_shared<dgram_channel>();
        channels_.push_back(c);
        if (ring != nullptr) {
            *ring = make_ring(64, 2048, 0);
            // The hook needs its own reference: capturing ring would keep a pointer to the
            // caller's local variable.
            auto r = *ring;
            c->on_up = [r](test_channel& ch) { EXPECT_EQ(ch.set_output_mgr(r, "out"), 0); };
        }
        return c;
    }
};

// A plain datagram socket on 127.0.0.1 that sends to a port and reads what comes back.
class udp_peer {
public:
    // Binding to port 0 lets the system pick a free port at once, so port() is valid before the
    // first send.
    udp_peer() : s_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        socklen_t len = 0;
        sockaddr_storage a = loopback(AF_INET, 0, len);
        ::bind(s_.fd, reinterpret_cast<sockaddr*>(&a), len);
    }
    bool send(uint16_t port, const std::string& d) const {
        socklen_t len = 0;
        sockaddr_storage a = loopback(AF_INET, port, len);
        return ::sendto(s_.fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), len) ==
               static_cast<ssize_t>(d.size());
    }
    // Returns an empty string on timeout, on error and for an empty datagram alike, so a test can
    // use "" to mean that nothing arrived.
    std::string recv(int ms) const {
        char buf[4096];
        const ssize_t n = recv_within(s_.fd, buf, sizeof(buf), ms);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }
    uint16_t port() const { return local_port(s_.fd); }

private:
    fd_guard s_;
};

TEST_F(csp_udp, listener_answers_the_last_source) {
    std::shared_ptr<itc_mgr> ring;
    auto l = make_dgram(&ring);
    ASSERT_EQ(l->open(ee_, udp, conn_type::listener, "127.0.0.1:0", 32768), E_OK);
    // The state is already connected when open() returns, as there is no handshake to wait for;
    // the on_connected hook follows separately on the engine thread.
    EXPECT_EQ(l->get_state(), CSP_STATE_CONNECTED);
    EXPECT_TRUE(wait_until([&] { return l->events() == "C0"; }, 3000)) << "on the engine thread once it watches";
    {
        const sockaddr_storage zero{};
        EXPECT_EQ(std::memcmp(&l->get_peer_sockaddr(), &zero, sizeof(zero)), 0) << "no peer before a datagram";
    }
    // The address asked for port 0, so the real port has to be read back from the socket.
    const uint16_t port = local_port(l->get_fd());
    udp_peer a, b;
    ASSERT_TRUE(a.send(port, "from-a"));
    // Waiting for the first datagram before b sends fixes the order; otherwise b might not be the
    // last source when the reply goes out.
    ASSERT_TRUE(wait_until([&] { return l->received() == "from-a"; }, 3000));
    ASSERT_TRUE(b.send(port, "from-b"));
    ASSERT_TRUE(wait_until([&] { return l->received() == "from-afrom-b"; }, 3000));
    const uint8_t reply[] = "reply";
    // The length 5 leaves out the terminating zero of the array.
    ASSERT_TRUE(write_block(*ring, reply, 5, clock_type::now() + std::chrono::seconds(3)));
    EXPECT_EQ(b.recv(3000), "reply") << "the last source gets the answer";
    EXPECT_EQ(a.recv(100), "");

    EXPECT_EQ(l->reopen(ee_), E_REFUSED);
    EXPECT_EQ(l->set_mock_mode(true), E_WRONG_MODE);
    ASSERT_EQ(l->close(), E_OK);
    ASSERT_TRUE(wait_until([&] { return l->get_state() == CSP_STATE_CLOSED; }, 3000));
    // The channel has reached the closed state here, so the refusal comes from its earlier use and
    // not from still being open.
    EXPECT_EQ(l->open(ee_, udp, conn_type::listener, "127.0.0.1:0", 32768), E_ALREADY_PRESENT)
        << "an object opens once";
}

TEST_F(csp_udp, connector_sends_to_its_target_and_drops_overlength) {
    udp_peer srv;
    std::shared_ptr<itc_mgr> ring;
    auto c = make_dgram(&ring);
    ASSERT_EQ(c->open(ee_, udp, conn_type::connector, "127.0.0.1:" + std::to_string(srv.port()), 32768), E_OK);
    // on_up runs before connects is raised, so the ring is attached from here on.
    ASSERT_TRUE(wait_until([&] { return c->connects.load() == 1; }, 3000));
    const uint8_t hello[] = "hello";
    ASSERT_TRUE(write_block(*ring, hello, 5, clock_type::now() + std::chrono::seconds(3)));
    EXPECT_EQ(srv.recv(3000), "hello");
    const uint16_t port = local_port(c->get_fd());
    // Earlier lines are cleared so that the overlength message found below must come from this
    // exchange.
    korva_test::log_capture().clear();
    ASSERT_TRUE(srv.send(port, std::string(32768, 'x'))); // the whole free tail
    ASSERT_TRUE(srv.send(port, "after"));
    // Equality shows that the oversized datagram left nothing behind: received() collects all
    // delivered bytes, so even a truncated part would appear before "after".
    ASSERT_TRUE(wait_until([&] { return c->received() == "after"; }, 3000)) << c->received().size();
    EXPECT_TRUE(korva_test::log_capture().contains("recved overlength pkg rev_len=32768"));
    EXPECT_EQ(c->get_state(), CSP_STATE_CONNECTED);
}

// A send to a closed port comes back as a failed later receive (ECONNRESET is
// Winsock's form), and on Windows a send whose time to live ran out as well.
// Made while no datagram waits, each report is read by the engine's tick; the
// channel stays up and reads the next datagram (next: what it adds to received()).
bool reset_report_is_transient(test_channel& rx, const std::function<bool()>& send_next, const std::string& next,
                               std::string& why) {
    // Each error code is run through the same cycle on the same channel: arm the failure, see it
    // consumed, then deliver a datagram. On failure, why names the code and the step that went
    // wrong.
    for (const int err : korva_test::datagram_send_reports()) {
        // received() keeps growing over the rounds, so the target is what is there now plus one
        // more delivery.
        const std::string want = rx.received() + next;
        // The counter is read before the failure is armed; read afterwards, it might already
        // include it and the wait below would never succeed.
        const int made = korva_test::receive_failures_made();
        korva_test::log_capture().clear();
        korva_test::fail_next_receive(rx.get_fd(), err);
        const std::string what = "errno " + std::to_string(err) + ": ";
        // Nothing is sent until the failure has been consumed. A datagram sent earlier could wake
        // the receive itself, and the read by the engine's tick would go untested.
        if (!wait_until([&] { return korva_test::receive_failures_made() == made + 1; }, 3000)) {
            why = what + "the report was never read";
            return false;
        }
        if (!send_next() || !wait_until([&] { return rx.received() == want; }, 3000)) {
            why = what + "next datagram not read: [" + rx.received() + "] events " + rx.events();
            return false;
        }
        char line[64];
        std::snprintf(line, sizeof(line), "an earlier send failed, errno:%d", err);
        // Delivery alone isn't enough: the failure must have been logged with its number, and the
        // channel must still be connected with no on_closed call.
        if (!korva_test::log_capture().contains(line) || rx.get_state() != CSP_STATE_CONNECTED ||
            rx.closes.load() != 0) {
            why = what + "no WARN line, or closed: events " + rx.events();
            return false;
        }
    }
    return true;
}

TEST_F(csp_udp, a_refused_earlier_send_keeps_the_channel_open) {
    // No ring is needed, since this channel only receives.
    auto l = make_dgram();
    ASSERT_EQ(l->open(ee_, udp, conn_type::listener, "127.0.0.1:0", 32768), E_OK);
    ASSERT_TRUE(wait_until([&] { return l->connects.load() == 1; }, 3000));
    udp_peer a;
    const uint16_t port = local_port(l->get_fd());
    std::string why;
    EXPECT_TRUE(reset_report_is_transient(
        *l, [&] { return a.send(port, "next"); }, "next", why))
        << why;
}

TEST_F(csp_udp, refused_opens) {
    struct open_case {
        const char* what;
        proto_type proto;
        conn_type conn;
        const char* address;
        uint32_t send_pps;
        int want;
    };
    // The first row is expected to fail in a system call, the others on their arguments. The
    // sender rows vary one thing at a time: a port above 65535, a port with trailing text, and a
    // zero rate.
    const open_case cases[] = {
        {"udp listener on [::1]", udp, conn_type::listener, "[::1]:0", 1000, E_SYS_CALL},
        {"ump over IPv6", ump, conn_type::connector, "[ff02::1]:5000", 1000, E_BAD_ARG},
        {"ump receiver with a bad interface", ump, conn_type::connector, "239.1.1.1:5000,1.2.3,", 1000, E_BAD_ARG},
        {"ump sender with port 70000", ump, conn_type::listener, "239.1.1.1:5000,127.0.0.1:70000", 1000, E_BAD_ARG},
        {"ump sender with port 80x", ump, conn_type::listener, "239.1.1.1:5000,:80x", 1000, E_BAD_ARG},
        {"ump sender with send_pps 0", ump, conn_type::listener, "239.1.1.1:5000,127.0.0.1", 0, E_BAD_ARG},
        {"udp shared listener", udp, conn_type::shared_listener, "127.0.0.1:1", 1000, E_BAD_ARG},
    };
    for (const auto& c : cases) {
        // A channel object opens once, so each row needs a new one.
        auto ch = make_dgram();
        csp_options o;
        o.send_pps = c.send_pps;
        EXPECT_EQ(ch->open(ee_, c.proto, c.conn, c.address, 32768, &o), c.want) << c.what;
        EXPECT_EQ(ch->get_state(), CSP_STATE_CLOSED) << c.what;
        // A refused open must leave no descriptor behind.
        EXPECT_EQ(ch->get_fd(), -1) << c.what;
    }
}

// ---- ump, in a namespace --------------------------------------------------------
#ifndef _WIN32

std::string read_file(const char* path) {
    // If the file can't be opened the result is an empty string, so a search in it finds nothing.
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The engine of a namespace child: its own thread.
struct child_engine {
    child_engine() : ee(std::make_shared<events_engine>()) {
        ee->open(10);
        // The thread starts in the constructor body, when run and channels are already built and
        // the engine is open; the loop reads run at once.
        th = std::thread([this] {
            while (run.load(std::memory_order_relaxed)) {
                ee->check_once(1);
            }
        });
    }
    // The order matters. Closing completes on the engine thread, so that thread must keep running
    // until the channels report closed or 3 seconds pass. Only after the join are the channels
    // unloaded, and the engine last.
    ~child_engine() {
        for (auto& c : channels) {
            c->close();
        }
        wait_until(
            [this] {
                for (auto& c : channels) {
                    if (c->get_state() != CSP_STATE_CLOSED) {
                        return false;
                    }
                }
                return true;
            },
            3000);
        run = false;
        th.join();
        for (auto& c : channels) {
            c->sync_unload();
        }
        ee->close();
        ee->sync_unload();
    }
    // Opens a channel, reports the result through st and returns the channel even if the open
    // failed. With a ring argument it also creates and attaches an output ring. After a successful
    // open it waits up to 3 seconds for the connect hook, so that callers can normally write at
    // once.
    std::shared_ptr<dgram_channel> open(proto_type p, conn_type c, const std::string& addr, error_code_t& st,
                                        std::shared_ptr<itc_mgr>* ring = nullptr, const csp_options* o = nullptr) {
        auto ch = std::make_shared<dgram_channel>();
        channels.push_back(ch);
        if (ring != nullptr) {
            auto r = std::make_shared<itc_mgr>([] {
                auto ring = std::make_shared<itc_channel_de>();
                ring->writer_open(64, 2048, 0, false, 64);
                return ring;
            }());
            *ring = r;
            // Set before open(), since the engine thread may run the hook before open() returns.
            ch->on_up = [r](test_channel& t) { t.set_output_mgr(r, "out"); };
        }
        st = ch->open(ee, p, c, addr, 32768, o);
        if (st == E_OK) {
            wait_until([&] { return ch->connects.load() == 1; }, 3000);
        }
        return ch;
    }

    std::shared_ptr<events_engine> ee;
    std::atomic<bool> run{true};
    std::thread th;
    std::vector<std::shared_ptr<dgram_channel>> channels;
};

// Writes n numbered blocks, so prefix "a" and n = 3 give "a0;", "a1;" and "a2;". Each block has
// its own 3-second limit, and the first one that finds no room in time ends the run with false.
bool send_blocks(itc_mgr& ring, const std::string& prefix, int n) {
    for (int i = 0; i < n; ++i) {
        const std::string d = prefix + std::to_string(i) + ";";
        if (!write_block(ring, reinterpret_cast<const uint8_t*>(d.data()), d.size(),
                         clock_type::now() + std::chrono::seconds(3))) {
            return false;
        }
    }
    return true;
}

// Builds the text that received() should hold after send_blocks() with the same arguments, for
// example "a0;a1;a2;". The numbers make a lost, repeated or swapped block visible although
// received() keeps no datagram boundaries.
std::string expected(const std::string& prefix, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += prefix + std::to_string(i) + ";";
    }
    return s;
}

std::string ump_receivers() {
    korva_test::netns_checks c;
    child_engine e;
    error_code_t st;
    auto r1 = e.open(ump, conn_type::connector, "239.5.5.5:7100,127.0.0.1", st);
    c.check(st == E_OK, "r1 open");
    auto r2 = e.open(ump, conn_type::connector, "239.5.5.5:7100,127.0.0.1", st);
    c.check(st == E_OK, "r2 open (SO_REUSEADDR)");
    auto only1 = e.open(ump, conn_type::connector, "239.5.5.5:7100,,127.0.0.1", st); // any interface, one source
    c.check(st == E_OK, "source-specific open");
    c.check(read_file("/proc/net/igmp").find("050505EF") != std::string::npos, "joined");

    std::shared_ptr<itc_mgr> ring1, ring2;
    csp_options o;
    // In ump mode the listener is the sending side and the connector the receiving side.
    auto s1 = e.open(ump, conn_type::listener, "239.5.5.5:7100,127.0.0.1", st, &ring1, &o);
    c.check(st == E_OK, "sender 1 open");
    auto s2 = e.open(ump, conn_type::listener, "239.5.5.5:7100,127.0.0.2", st, &ring2, &o);
    c.check(st == E_OK, "sender 2 open");
    // The size is tested first, so the element is read only if it exists. The mask is compared as
    // a whole, so one additional watched event would fail the check.
    c.check(s1->get_fds_and_evts().size() == 1 && std::get<1>(s1->get_fds_and_evts()[0]) == 0x2018,
            "sender watched for errors only");
    c.check(send_blocks(*ring1, "a", 20), "sender 1 writes");
    const std::string want = expected("a", 20);
    c.check(wait_until([&] { return r1->received() == want && r2->received() == want; }, 3000),
            "both receivers get every package in order: [" + r1->received() + "] [" + r2->received() + "]");
    c.check(wait_until([&] { return only1->received() == want; }, 3000), "source receiver hears its source");

    c.check(send_blocks(*ring2, "b", 3), "sender 2 writes");
    c.check(wait_until([&] { return r1->received() == want + expected("b", 3); }, 3000),
            "a receiver without a source hears the second sender");
    // Absence can't be waited for directly. r1 already has the second sender's blocks, and the
    // pause gives a wrongly delivered copy time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c.check(only1->received() == want, "the source receiver does not hear 127.0.0.2");

    // Closed here and not left to the destructor of child_engine, because the membership has to be
    // checked while the test still runs.
    for (auto& ch : {r1, r2, only1}) {
        ch->close();
    }
    // The group stays listed while one socket is still a member, and the closes finish on the
    // engine thread, so the list is polled.
    c.check(wait_until([&] { return read_file("/proc/net/igmp").find("050505EF") == std::string::npos; }, 3000),
            "the group left at close");
    return c.fails();
}

TEST(csp_ump, receivers_sources_and_membership) { KORVA_RUN_IN_NETNS(ump_receivers); }

int ip_opt(int fd, int level, int name) {
    int v = -1;
    socklen_t len = sizeof(v);
    ::getsockopt(fd, level, name, &v, &len);
    // Handles an option returned as a single byte. The other bytes of v are still 0xFF from the
    // -1, so on a little-endian machine a value of 3 leaves 0xFFFFFF03, and the mask gives 3. A
    // failed call leaves len at 4 and returns -1.
    return len == 1 ? (v & 0xFF) : v;
}

std::string ump_sender() {
    korva_test::netns_checks c;
    child_engine e;
    error_code_t st;
    korva_test::log_capture().clear();
    auto rx = e.open(ump, conn_type::connector, "239.6.6.6:8080,127.0.0.1", st);
    c.check(st == E_OK, "receiver open");

    csp_options o;
    o.send_pps = 100;
    o.multicast_ttl = 3;
    o.loop_back = 1;
    o.send_buf_size = 1 << 20;
    std::shared_ptr<itc_mgr> ring;
    auto tx = e.open(ump, conn_type::listener, "239.6.6.6:8080,127.0.0.1:0x1f90", st, &ring, &o);
    c.check(st == E_OK, "sender open");
    // The port in the address may be hexadecimal: 0x1f90 is 4096 + 3840 + 144 = 8080.
    c.check(local_port(tx->get_fd()) == 8080, "local port 0x1f90 is 8080");
    // 100 slices of 10000 us make one second, so one token per slice gives the 100 packages a
    // second that were asked for.
    const flow_controller* fc = tx->get_flow_controller();
    c.check(fc != nullptr && fc->get_slices() == 100 && fc->get_slice_us() == 10000 && fc->get_capacity() == 1,
            "100 pps: 100 slices of 10 ms, one token each");
    c.check(ip_opt(tx->get_fd(), IPPROTO_IP, IP_MULTICAST_TTL) == 3, "ttl");
    c.check(ip_opt(tx->get_fd(), IPPROTO_IP, IP_MULTICAST_LOOP) == 1, "loop");
    // Linux reports twice the size that was set, so the check is for at least 1 MiB and not for
    // equality.
    c.check(ip_opt(tx->get_fd(), SOL_SOCKET, SO_SNDBUF) >= (1 << 20), "send buffer");
    in_addr iface{};
    socklen_t len = sizeof(iface);
    ::getsockopt(tx->get_fd(), IPPROTO_IP, IP_MULTICAST_IF, &iface, &len);
    c.check(iface.s_addr == htonl(INADDR_LOOPBACK), "interface");
    c.check(korva_test::log_capture().contains(
                "group_addr:[239.6.6.6:8080],local_addr:[127.0.0.1:0x1f90],loopback:1,ttl:3,send_buf_size:1048576"),
            "sender's DEBUG line");

    // 100 pps: five blocks take at least four slices of 10 ms.
    const auto t0 = clock_type::now();
    c.check(send_blocks(*ring, "p", 5), "writes");
    c.check(wait_until([&] { return rx->received() == expected("p", 5); }, 3000), "paced blocks arrive");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0).count();
    // Four slices come to 40 ms; the limit of 35 leaves 5 ms for timer inaccuracy.
    c.check(took >= 35, "pacing held: " + std::to_string(took) + " ms");
    c.check(korva_test::log_capture().contains("csp no token"), "passes without a token");

    // Mock mode: the blocks count as sent, nothing goes out.
    c.check(tx->set_mock_mode(true) == E_OK, "mock on");
    // Setting the mode it already has is a success, not an error.
    c.check(tx->set_mock_mode(true) == E_OK, "mock unchanged");
    const auto reader = tx->get_output_reader(0);
    // Taken before the mock writes, so the difference counts just those four blocks.
    const uint64_t before = reader ? reader->get_reader_seq() : 0;
    c.check(send_blocks(*ring, "m", 4), "mock writes");
    // The reader's position is what the sender released (an atomic any thread may read).
    c.check(reader && wait_until([&] { return reader->get_reader_seq() == before + 4; }, 3000), "counted as sent");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // rx must still hold only the five paced blocks; the pause before gives a stray datagram time
    // to arrive.
    c.check(rx->received() == expected("p", 5), "no traffic in mock mode");
    c.check(rx->set_mock_mode(true) == E_WRONG_MODE, "a receiver has no mock mode");

    // 1,000 pps: one block a millisecond at most.
    csp_options fast;
    fast.send_pps = 1000;
    std::shared_ptr<itc_mgr> ring2;
    error_code_t st2;
    // Uses local port 0x1f91 (8081) next to the first sender, which stays in mock mode and so adds
    // nothing to what rx receives.
    auto tx2 = e.open(ump, conn_type::listener, "239.6.6.6:8080,127.0.0.1:0x1f91", st2, &ring2, &fast);
    c.check(st2 == E_OK, "second sender");
    // rx still holds the earlier blocks, so the new ones are expected after them.
    const std::string earlier = rx->received();
    const auto t1 = clock_type::now();
    c.check(send_blocks(*ring2, "f", 20), "fast writes");
    c.check(wait_until([&] { return rx->received() == earlier + expected("f", 20); }, 3000), "fast blocks arrive");
    const auto took2 = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t1).count();
    // Twenty blocks have 19 gaps of a millisecond between them; the limit of 15 leaves 4 ms of
    // slack.
    c.check(took2 >= 15, "at most one block a millisecond: " + std::to_string(took2) + " ms");
    return c.fails();
}

TEST(csp_ump, sender_options_pacing_and_mock_mode) { KORVA_RUN_IN_NETNS(ump_sender); }

std::string ump_reset_report() {
    korva_test::netns_checks c;
    child_engine e;
    error_code_t st;
    auto rx = e.open(ump, conn_type::connector, "239.7.7.7:7200,127.0.0.1", st);
    c.check(st == E_OK, "receiver open");
    std::shared_ptr<itc_mgr> ring;
    csp_options o;
    auto tx = e.open(ump, conn_type::listener, "239.7.7.7:7200,127.0.0.1", st, &ring, &o);
    c.check(st == E_OK, "sender open");
    std::string why;
    // The failure is injected on the receiver's socket while the sender supplies the traffic. Each
    // round sends three blocks, so received() must grow by "n0;n1;n2;" for each error code.
    c.check(reset_report_is_transient(
                *rx, [&] { return send_blocks(*ring, "n", 3); }, expected("n", 3), why),
            why);
    return c.fails();
}

TEST(csp_ump, a_refused_earlier_send_keeps_the_receiver_open) { KORVA_RUN_IN_NETNS(ump_reset_report); }

#endif

} // namespace
