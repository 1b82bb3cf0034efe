/*
 * Opens channels over loopback as connector, one-shot listener and shared listener, and follows
 * each through connecting, closing and reopening. The return value of open tells only what is
 * known at that point; later outcomes arrive through hooks, which the test channel records as
 * counters, received text and an event string such as "C0 R X0" for connected, received, closed.
 * The tests therefore poll with wait_until before they look at those records. Closing has two
 * stages, the call and a later step on the engine, and reopening is possible only after the
 * second.
 */
#include <cerrno>
#include <set>
#include <string>

#include "csp_test_util.h"
#include "log_capture.h"
#include "utils/sys_utils.h"

using namespace csp_test;

namespace {

// Adds nothing to the shared fixture and just gives these tests their own suite name.
class csp_open : public engine_test {};

TEST_F(csp_open, refused_arguments_and_modes_leave_the_channel_closed) {
    // pass_opts tells a row that passes its options from one that passes a null pointer, which a
    // default-made opts alone could not show.
    struct open_case {
        const char* what;
        bool null_engine;
        proto_type proto;
        conn_type conn;
        const char* address;
        csp_options opts;
        bool pass_opts;
        int want;
    };
    // Each of these sets has a single field zeroed and the rest left at their defaults, so a
    // refusal can come only from that field.
    csp_options zero_visits;
    zero_visits.send_visit_min = 0;
    csp_options zero_iov;
    zero_iov.send_iov_max = 0;
    csp_options zero_pkgs;
    zero_pkgs.recv_pkg_max = 0;
    csp_options zero_pps;
    zero_pps.send_pps = 0;
    auto not_shared = make_channel(); // a listener option must name a shared listener
    csp_options bad_listener;
    // A plain pointer: not_shared has to stay alive until the loop below is done.
    bad_listener.listener = not_shared.get();

    const open_case cases[] = {
        {"null engine", true, tcp, conn_type::connector, "127.0.0.1:1", {}, false, 2},
        {"empty address", false, tcp, conn_type::connector, "", {}, false, 2},
        {"shared udp", false, udp, conn_type::shared_listener, "127.0.0.1:1", {}, false, 2},
        {"bad address", false, tcp, conn_type::connector, "127.0.0.1", {}, false, 2},
        {"address not converting", false, tcp, conn_type::connector, "300.0.0.1:80", {}, false, 2},
        {"port too big", false, tcp, conn_type::connector, "127.0.0.1:70000", {}, false, 2},
        {"visit min 0", false, tcp, conn_type::connector, "127.0.0.1:1", zero_visits, true, 2},
        {"iov max 0", false, tcp, conn_type::connector, "127.0.0.1:1", zero_iov, true, 2},
        {"pkg max 0", false, tcp, conn_type::connector, "127.0.0.1:1", zero_pkgs, true, 2},
        {"pps 0", false, tcp, conn_type::connector, "127.0.0.1:1", zero_pps, true, 2},
        {"listener not shared", false, tcp, conn_type::listener, "127.0.0.1:1", bad_listener, true, 2},
        {"unknown transport", false, static_cast<proto_type>(9), conn_type::connector, "127.0.0.1:1", {}, false, 2},
        {"reliable shared listener", false, rup, conn_type::shared_listener, "127.0.0.1:1", {}, false, 2},
        // The node refuses these texts.
        {"rmp listener of one part", false, rmp, conn_type::listener, "127.0.0.1:1", {}, false, 2},
        {"rup listener without a port", false, rup, conn_type::listener, "127.0.0.1", {}, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new channel for each row, so that no state carries over from the one before.
        auto ch = make_channel();
        const int st =
            ch->open(c.null_engine ? nullptr : ee_, c.proto, c.conn, c.address, 32768, c.pass_opts ? &c.opts : nullptr);
        // These checks do not stop the test, so one run reports all the rows that fail. After a
        // refusal the channel must hold no socket and no engine.
        EXPECT_EQ(st, c.want);
        EXPECT_EQ(ch->get_state(), CSP_STATE_CLOSED);
        EXPECT_EQ(ch->get_fd(), -1);
        EXPECT_FALSE(ch->get_engine());
    }
    // All rows return the same 2, so the log is what shows that the unknown transport was refused
    // for being unknown.
    EXPECT_TRUE(korva_test::log_capture().contains("transport 9 is not supported"));
}

TEST_F(csp_open, refused_connect_reports_connected_minus_one_then_closed) {
    auto ch = make_channel();
    // Nothing listens on the free port. The open itself still succeeds, because the refusal by the
    // peer comes in afterwards.
    const int st = ch->open(ee_, tcp, conn_type::connector, tcp_addr(AF_INET, free_port(AF_INET)), 32768);
    ASSERT_EQ(st, 0);
    ASSERT_TRUE(wait_until([&] { return ch->closes.load() == 1; }, 3000));
    // A failed connect calls both hooks, connect first and then close, each with -1.
    EXPECT_EQ(ch->events(), "C-1 X-1");
    EXPECT_EQ(ch->close_err.load(), ECONNREFUSED);
    EXPECT_EQ(ch->get_state(), CSP_STATE_CLOSED);
}

TEST_F(csp_open, connect_timeout_against_a_full_backlog) {
    uint16_t port = 0;
    fd_guard lfd(listen_loopback(AF_INET, 0, port));
    ASSERT_GE(lfd.fd, 0);
    // The filling connections are kept until the test ends, and nobody accepts from lfd, so the
    // queue stays full and the next connect gets no answer.
    auto fillers = fill_backlog(port);

    auto ch = make_channel();
    // Set before open, which waits out this time itself: its return value is already the timeout.
    ch->set_connecting_timeout(1);
    const auto t0 = clock_type::now();
    const int st = ch->open(ee_, tcp, conn_type::connector, tcp_addr(AF_INET, port), 32768);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0).count();
    EXPECT_EQ(st, 12);
    // The limit is one second. The lower bound shows that open really waited, and the upper one
    // leaves room for a slow machine.
    EXPECT_GE(ms, 800);
    EXPECT_LE(ms, 3000);
    EXPECT_EQ(ch->get_state(), CSP_STATE_CLOSED);
    EXPECT_EQ(ch->get_fd(), -1);
    // The failure was returned by open, so no connect hook may report it a second time.
    EXPECT_EQ(ch->connects.load(), 0);
}

TEST_F(csp_open, self_connection_is_refused) {
    const uint16_t p = free_port(AF_INET);
    auto ch = make_channel();
    // The part after the comma is the local side. With the same address and port on both ends, TCP
    // can connect a socket to itself without any listener, so the connect succeeds and the channel
    // has to notice it.
    const std::string addr = "127.0.0.1:" + std::to_string(p) + ",127.0.0.1:" + std::to_string(p);
    ASSERT_EQ(ch->open(ee_, tcp, conn_type::connector, addr, 32768), 0);
    ASSERT_TRUE(wait_until([&] { return ch->closes.load() == 1; }, 3000));
    EXPECT_EQ(ch->events(), "C-1 X-1");
    // No system call failed, so the error is 0, unlike the ECONNREFUSED of a refused connect.
    EXPECT_EQ(ch->close_err.load(), 0);
    EXPECT_TRUE(korva_test::log_capture().contains("self connection"));
}

// The peer's last bytes arrive before its orderly shutdown is reported; a
// second open and an early reopen are refused; reopen after the close step reconnects.
TEST_F(csp_open, peer_close_then_reopen_over_ipv6) {
    uint16_t port = 0;
    fd_guard lfd(listen_loopback(AF_INET6, 8, port));
    if (lfd.fd < 0) {
        GTEST_SKIP() << "no IPv6 loopback";
    }
    auto ch = make_channel();
    // reopen takes no address and relies on an earlier open, so a fresh channel refuses it.
    EXPECT_EQ(ch->reopen(ee_), 1) << "never started";
    ASSERT_EQ(ch->open(ee_, tcp, conn_type::connector, tcp_addr(AF_INET6, port), 32768), 0);
    {
        fd_guard peer(accept_within(lfd.fd, 3000));
        ASSERT_GE(peer.fd, 0);
        ASSERT_TRUE(wait_until([&] { return ch->connects.load() == 1; }, 3000));
        EXPECT_EQ(ch->get_state(), CSP_STATE_CONNECTED);
        EXPECT_EQ(int_opt(ch->get_fd(), IPPROTO_TCP, TCP_NODELAY), 1);
        // A second open is refused with 20 and must not disturb the live connection, which still
        // receives the data below.
        EXPECT_EQ(ch->open(ee_, tcp, conn_type::connector, tcp_addr(AF_INET6, port), 32768), 20);
        EXPECT_EQ(ch->reopen(ee_), 1) << "still connected";
        sockaddr_storage local{}, remote{};
        EXPECT_EQ(ch->get_local_addr(local), 0);
        EXPECT_EQ(ch->get_peer_addr(remote), 0);
        EXPECT_EQ(csp_channel::get_socket_addr_len(&remote), sizeof(sockaddr_in6));
        ASSERT_EQ(::send(peer.fd, "last words", 10, 0), 10);
    } // the peer closes right after writing
    ASSERT_TRUE(wait_until([&] { return ch->closes.load() == 1; }, 3000));
    // The R between C0 and X0 shows that the bytes were delivered before the close was reported.
    EXPECT_EQ(ch->events(), "C0 R X0");
    EXPECT_EQ(ch->received(), "last words");
    EXPECT_EQ(ch->close_code.load(), 0);
    EXPECT_TRUE(korva_test::log_capture().contains("the peer has performed an orderly shutdown"));
    sockaddr_storage ss{};
    EXPECT_EQ(ch->get_local_addr(ss), 20);

    // Closed is not the same as new: once opened, a channel refuses open with 16 and must come
    // back through reopen or reset.
    EXPECT_EQ(ch->open(ee_, tcp, conn_type::connector, tcp_addr(AF_INET6, port), 32768), 16);
    EXPECT_EQ(ch->get_state(), CSP_STATE_CLOSED);
    ASSERT_EQ(ch->reopen(ee_), 0);
    fd_guard peer2(accept_within(lfd.fd, 3000));
    ASSERT_GE(peer2.fd, 0);
    // Counters and received text run on across reconnects, hence 2 here and "last wordsagain"
    // below.
    ASSERT_TRUE(wait_until([&] { return ch->connects.load() == 2; }, 3000));
    ASSERT_EQ(::send(peer2.fd, "again", 5, 0), 5);
    ASSERT_TRUE(wait_until([&] { return ch->received() == "last wordsagain"; }, 3000));

    // Our own close: the peer sees the end, the hooks report (0, 0); until
    // the close step has run, reopen is refused.
    {
        // Holding the engine keeps the close step from running, which makes the state between the
        // close call and that step observable. It is let go at the end of this block, before the
        // waits that need it.
        auto held = hold_engine();
        EXPECT_EQ(ch->close(), 0);
        // The first close has already been taken, so another one is refused.
        EXPECT_EQ(ch->close(), 20);
        EXPECT_EQ(ch->reopen(ee_), 1);
    }
    EXPECT_TRUE(peer_ended(peer2.fd, 3000));
    ASSERT_TRUE(wait_until([&] { return ch->closes.load() == 2; }, 3000));
    EXPECT_EQ(ch->close_code.load(), 0);
    EXPECT_EQ(ch->close_err.load(), 0);

    // reset: a new address text, then the same reconnect.
    EXPECT_EQ(ch->reset(ee_, ""), 1);
    // The target has no port, so the text is refused; the channel stays closed and usable, as the
    // next reset shows.
    EXPECT_EQ(ch->reset(ee_, "[::1]"), 2);
    uint16_t port2 = 0;
    fd_guard lfd2(listen_loopback(AF_INET, 8, port2));
    // The new address is IPv4 although the channel has used IPv6 so far, so reset has to make a
    // socket of the other family.
    ASSERT_EQ(ch->reset(ee_, tcp_addr(AF_INET, port2)), 0);
    fd_guard peer3(accept_within(lfd2.fd, 3000));
    EXPECT_GE(peer3.fd, 0);
    EXPECT_TRUE(wait_until([&] { return ch->connects.load() == 3; }, 3000));
}

TEST_F(csp_open, one_shot_listener_serves_one_client) {
    auto ch = make_channel();
    // Port 0 lets the kernel choose a free port.
    ASSERT_EQ(ch->open(ee_, tcp, conn_type::listener, "127.0.0.1:0", 32768), 0);
    EXPECT_EQ(int_opt(ch->get_fd(), SOL_SOCKET, SO_REUSEADDR), 1);
    EXPECT_EQ(int_opt(ch->get_fd(), SOL_SOCKET, SO_REUSEPORT), 1);
    // Read now, because after the accept get_fd returns the connection and no longer the listening
    // socket.
    const uint16_t port = local_port(ch->get_fd());
    ASSERT_NE(port, 0);

    fd_guard c1(connect_loopback(AF_INET, port));
    ASSERT_GE(c1.fd, 0);
    ASSERT_TRUE(wait_until([&] { return ch->connects.load() == 1; }, 3000));
    EXPECT_EQ(ch->connect_code.load(), 0);
    EXPECT_EQ(int_opt(ch->get_fd(), IPPROTO_TCP, TCP_NODELAY), 1);
    ASSERT_EQ(::send(c1.fd, "hello", 5, 0), 5);
    ASSERT_TRUE(wait_until([&] { return ch->received() == "hello"; }, 3000));

    // The listening socket went with the first accept.
    fd_guard c2(connect_loopback(AF_INET, port));
    EXPECT_LT(c2.fd, 0);
}

TEST_F(csp_open, shared_listener_hands_connections_to_acceptors_in_order) {
    auto lsn = make_channel();
    ASSERT_EQ(lsn->open(ee_, tcp, conn_type::shared_listener, "127.0.0.1:0", 4096), 0);
    const uint16_t port = local_port(lsn->get_fd());
    csp_options opts;
    // A plain pointer again, so lsn must outlive the acceptors that name it.
    opts.listener = lsn.get();

    // Three clients one after another, then two at the same time.
    constexpr int k_one_by_one = 3;
    constexpr int k_acceptors = k_one_by_one + 2;
    std::vector<std::shared_ptr<test_channel>> acceptors;
    for (int i = 0; i < k_acceptors; ++i) {
        acceptors.push_back(make_channel());
        ASSERT_EQ(acceptors.back()->open(ee_, tcp, conn_type::listener, "127.0.0.1:0", 32768, &opts), 0);
        // An acceptor stays in this state until the shared listener hands it a connection; clients
        // connect to the listener's port, not to the address given here.
        EXPECT_EQ(acceptors.back()->get_state(), CSP_STATE_OPENING);
    }
    // An acceptor that closes while waiting is not handed a connection later.
    auto quitter = make_channel();
    ASSERT_EQ(quitter->open(ee_, tcp, conn_type::listener, "127.0.0.1:0", 32768, &opts), 0);
    EXPECT_EQ(quitter->close(), 0);
    // The close has to finish before clients arrive. The quitter joined after the five acceptors,
    // so if it were still waiting it would get the extra connection further down.
    ASSERT_TRUE(wait_until([&] { return quitter->closes.load() == 1; }, 3000));

    std::vector<std::unique_ptr<fd_guard>> clients;
    for (int i = 0; i < k_one_by_one; ++i) {
        clients.push_back(std::make_unique<fd_guard>(connect_loopback(AF_INET, port)));
        ASSERT_GE(clients.back()->fd, 0);
        const char id = static_cast<char>('a' + i);
        ASSERT_EQ(::send(clients.back()->fd, &id, 1, 0), 1);
        // Waiting for the byte before the next client connects fixes the order: client 0 sends 'a'
        // and it must reach acceptor 0.
        ASSERT_TRUE(wait_until([&] { return acceptors[i]->received() == std::string(1, id); }, 3000)) << i;
        EXPECT_EQ(int_opt(acceptors[i]->get_fd(), IPPROTO_TCP, TCP_NODELAY), 1);
    }
    // Both connected before either is taken; which acceptor gets which is the accepts' order.
    for (int i = k_one_by_one; i < k_acceptors; ++i) {
        clients.push_back(std::make_unique<fd_guard>(connect_loopback(AF_INET, port)));
        ASSERT_GE(clients.back()->fd, 0);
    }
    for (int i = k_one_by_one; i < k_acceptors; ++i) {
        const char id = static_cast<char>('a' + i);
        ASSERT_EQ(::send(clients[i]->fd, &id, 1, 0), 1);
    }
    ASSERT_TRUE(wait_until([&] { return acceptors[3]->received().size() == 1 && acceptors[4]->received().size() == 1; },
                           10000));
    // Compared as a set, because either acceptor may have got either client. Together they must
    // hold "d" and "e", each once.
    EXPECT_EQ((std::set<std::string>{"d", "e"}),
              (std::set<std::string>{acceptors[3]->received(), acceptors[4]->received()}));
    // No acceptor left: the connection is closed at once.
    fd_guard extra(connect_loopback(AF_INET, port));
    ASSERT_GE(extra.fd, 0);
    EXPECT_TRUE(peer_ended(extra.fd, 3000));
    EXPECT_TRUE(korva_test::log_capture().contains("but no acceptor"));
    EXPECT_EQ(quitter->connects.load(), 0);
    for (auto& a : acceptors) {
        // One connection each: the extra client was not given to an acceptor that already had one.
        EXPECT_EQ(a->connects.load(), 1);
    }
}

} // namespace
