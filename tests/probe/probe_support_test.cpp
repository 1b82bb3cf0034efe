/*
 * Checks the test helpers themselves: a program driven on a pseudo-terminal, a scripted TCP peer
 * and an automatic quote front. The socket tests play the client: they connect over loopback,
 * build packages, send them, and cut the replies out of the byte stream with one buffer kept for
 * each connection. Helpers that work on their own threads are awaited with time limits before
 * their records are compared. Expected values are raw offsets into a package, whose 44-byte header
 * is followed by the body.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pkg_frame.h"
#include "pty_driver.h"
#include "quote_front.h"
#include "scripted_peer.h"
#include "sock_test_util.h"

namespace {

using namespace std::chrono_literals;
using korva_test::auto_quote_front;
using korva_test::pty_driver;

// The shell script walks through the driver's steps: start directory, configuration file, a prompt
// without a newline, one line of input, end of input and exit status.
TEST(PtyDriver, WaitsSendsAndSeesTheEnd) {
    pty_driver d;
    d.write_config("{}");
    pty_driver::options o;
    o.args = {"-c", "pwd; ls ../conf; printf 'name? '; read x; echo \"got:$x\"; read y || echo eof; exit 3"};
    ASSERT_TRUE(d.start("/bin/sh", o));
    // pwd must print the bin directory, and the next line shows that write_config put its file in
    // ../conf as seen from there.
    EXPECT_TRUE(d.wait_for(d.bin() + "\n")) << d.transcript();
    EXPECT_TRUE(d.wait_for("config_file.json\n")) << d.transcript();
    ASSERT_TRUE(d.wait_for("name? ")) << d.transcript();
    d.send("abc");
    EXPECT_TRUE(d.wait_for("got:abc\n")) << d.transcript();
    // End of input makes the second read fail, so the script goes on to echo eof and exit 3.
    d.send_eof();
    EXPECT_TRUE(d.wait_for("eof\n")) << d.transcript();
    EXPECT_EQ(d.wait_exit(5s), 3);
    // No echo of the input and no carriage returns.
    EXPECT_EQ(d.transcript().find("\r"), std::string::npos);
    // With terminal echo on, the typed line would stand before the answer as "abc" and then
    // "got:abc".
    EXPECT_EQ(d.transcript().find("abc\ngot"), std::string::npos);
}

TEST(PtyDriver, StdinFromDevNull) {
    pty_driver d;
    pty_driver::options o;
    o.args = {"-c", "read x || echo nothing"};
    o.stdin_null = true;
    ASSERT_TRUE(d.start("/bin/sh", o));
    EXPECT_TRUE(d.wait_for("nothing\n")) << d.transcript();
    EXPECT_EQ(d.wait_exit(5s), 0);
}

// Returns a connected socket that the caller must close. A failed connect is recorded as a test
// failure, but the descriptor is still returned.
int connect_to(const auto_quote_front& f) {
    const std::string addr = f.front().substr(std::string("tcp://127.0.0.1:").size());
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(addr)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // A reply that never comes ends recv after five seconds, so the test fails instead of hanging.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// The next whole package on fd (empty on timeout).
std::string next_pkg(int fd, std::string& buf) {
    char tmp[8192];
    // The first four bytes give the length of the whole package, header included. The header test
    // must come first, since the length can't be read from fewer bytes.
    while (buf.size() < korva_test::k_pkg_hdr_len || buf.size() < korva_test::get_le(buf.data(), 0, 4)) {
        const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        // A closed connection or an error ends up here too. Bytes of a partial package stay in
        // buf.
        if (n <= 0) {
            return {};
        }
        buf.append(tmp, static_cast<size_t>(n));
    }
    const size_t len = korva_test::get_le(buf.data(), 0, 4);
    std::string p = buf.substr(0, len);
    // One recv may bring more than one package. The surplus stays in buf, so the same buffer must
    // be passed for the same socket on each call.
    buf.erase(0, len);
    return p;
}

// Like connect_to, for a peer that gives its port as a number.
int connect_port(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Two connections stay open side by side, and replies, records and the choice of the current
// connection are checked against them.
TEST(ScriptedPeer, KeepAllServesEveryConnectionOnItsOwn) {
    korva_test::scripted_peer::options o;
    o.keep_all = true;
    korva_test::scripted_peer p(o);
    ASSERT_TRUE(p.ok());
    // Answers each package with its opcode plus one, on the connection it came on.
    p.set_responder([](const std::string& pkg) {
        return korva_test::make_pkg(static_cast<uint32_t>(korva_test::get_le(pkg.data(), 4, 4)) + 1, "x");
    });
    const int a = connect_port(p.port());
    // The first accept is awaited before the second connect, which fixes the numbering: a is
    // connection 1 and b is connection 2.
    ASSERT_TRUE(p.wait_accepts(1, 5s));
    const int b = connect_port(p.port());
    ASSERT_TRUE(p.wait_accepts(2, 5s));
    std::string ba, bb;
    // The sockets are used alternately, so a reply on the wrong one shows up: 20 on b must give
    // 21, 10 on a gives 11, 30 on b gives 31.
    for (const auto& [fd, op] : {std::pair<int, uint32_t>{b, 20}, {a, 10}, {b, 30}}) {
        const std::string pkg = korva_test::make_pkg(op, "body");
        ASSERT_EQ(::send(fd, pkg.data(), pkg.size(), 0), static_cast<ssize_t>(pkg.size()));
        std::string& buf = fd == a ? ba : bb;
        EXPECT_EQ(korva_test::get_le(next_pkg(fd, buf).data(), 4, 4), op + 1);
    }
    ASSERT_TRUE(p.wait_packages(3, 5s));
    EXPECT_EQ(p.package_connections(), (std::vector<size_t>{2, 1, 2}));
    // The newest is current; once it closes, the older one is.
    ::close(b);
    const std::string late = korva_test::make_pkg(40, "");
    const auto t0 = std::chrono::steady_clock::now();
    std::string got;
    // The peer may not have noticed yet that b is closed, and a send may still go there. The
    // package is therefore sent again, with up to 100 ms of waiting each time, until a copy
    // reaches a.
    while (got.empty() && std::chrono::steady_clock::now() - t0 < 10s) {
        if (p.send_bytes(late) && korva_test::wait_readable(a, 100)) {
            got = next_pkg(a, ba);
        }
    }
    EXPECT_EQ(korva_test::get_le(got.data(), 4, 4), 40u);
    // One connection is still open, so the peer doesn't count as disconnected until a is closed as
    // well.
    EXPECT_FALSE(p.wait_disconnected(50ms));
    ::close(a);
    EXPECT_TRUE(p.wait_disconnected(10s));
}

// Makes a zero-based body of len bytes, lets fill write fields at their offsets, and wraps it in a
// package with the opcode tid.
std::string request(uint32_t tid, size_t len, const std::function<void(korva_test::quot_wire::body&)>& fill) {
    korva_test::quot_wire::body b(len);
    fill(b);
    return b.pkg(tid);
}

TEST(AutoQuoteFront, AnswersEachConnectionOnItsOwn) {
    auto_quote_front f;
    ASSERT_TRUE(f.ok());
    f.refuse_instrument("bad", 1234);
    const int a = connect_to(f);
    const int b = connect_to(f);
    ASSERT_TRUE(f.wait([&] { return f.accepted() == 2; }, 5s));
    std::string ba, bb;
    // The request id is at body offset 0 and the account at 4. The answer carries both two bytes
    // further on, at 2 and 6.
    const auto login = [](const std::string& acc, uint32_t rid) {
        return request(2055, 173, [&](auto& x) { x.u32(0, rid).text(4, acc).text(17, "digest-" + acc); });
    };
    ASSERT_EQ(::send(a, login("acc1", 21).data(), 44 + 173, 0), 44 + 173);
    ASSERT_EQ(::send(b, login("acc2", 31).data(), 44 + 173, 0), 44 + 173);
    const std::string ra = next_pkg(a, ba), rb = next_pkg(b, bb);
    ASSERT_EQ(ra.size(), 44u + 32);
    EXPECT_EQ(korva_test::get_le(ra.data(), 4, 4), 2056u);
    EXPECT_EQ(korva_test::get_le(ra.data(), 44 + 2, 4), 21u);
    EXPECT_EQ(ra.substr(44 + 6, 4), "acc1");
    EXPECT_EQ(korva_test::get_le(rb.data(), 44 + 2, 4), 31u);
    const auto logins = f.logins();
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[0].password, "digest-acc1");
    EXPECT_NE(logins[0].conn, logins[1].conn);

    // Two instruments, one refused: two results, then a push of the other.
    const std::string sub =
        request(2052, 833, [](auto& x) { x.u32(0, 22).u32(13, 2).text(17, "ag").text(153, "bad"); });
    ASSERT_EQ(::send(a, sub.data(), sub.size(), 0), static_cast<ssize_t>(sub.size()));
    const std::string rsp = next_pkg(a, ba);
    ASSERT_EQ(rsp.size(), 44u + 16 + 2 * 149);
    EXPECT_EQ(korva_test::get_le(rsp.data(), 44 + 12, 4), 2u);
    // Results are 149 bytes each after 16 bytes of body, so the second one, for "bad", starts at
    // 44 + 16 + 149 = 209 with its error number.
    EXPECT_EQ(korva_test::get_le(rsp.data(), 44 + 16 + 149, 4), 1234u);
    const std::string push = next_pkg(a, ba);
    EXPECT_EQ(korva_test::get_le(push.data(), 4, 4), 2082u);
    // The push holds one instrument, since the refused one gets no data.
    EXPECT_EQ(korva_test::get_le(push.data(), 44 + 1, 2), 1u);

    const std::string day = request(2070, 11, [](auto& x) { x.u32(0, 100).u32(4, 23).u8(8, 3); });
    ASSERT_EQ(::send(b, day.data(), day.size(), 0), static_cast<ssize_t>(day.size()));
    const std::string rday = next_pkg(b, bb);
    EXPECT_EQ(korva_test::get_le(rday.data(), 44 + 4, 4), 23u);
    EXPECT_EQ(rday.substr(44 + 8, 8), auto_quote_front::trading_day());

    const std::string list = request(2089, 22, [](auto& x) { x.u32(0, 24).u8(8, 3).u8(9, 1).text(18, "ag"); });
    ASSERT_EQ(::send(b, list.data(), list.size(), 0), static_cast<ssize_t>(list.size()));
    const std::string rlist = next_pkg(b, bb);
    EXPECT_EQ(korva_test::get_le(rlist.data(), 4, 4), 2091u);
    EXPECT_EQ(korva_test::get_le(rlist.data(), 44, 4), 24u);

    ::close(a);
    ::close(b);
    EXPECT_TRUE(f.wait([&] { return f.open_connections() == 0; }, 5s));
    // Connections count from 0 here. The first one lists just its own login and subscription, not
    // the day and list requests sent on b.
    EXPECT_EQ(f.tids(0), (std::vector<uint32_t>{2055, 2052}));
}

} // namespace
