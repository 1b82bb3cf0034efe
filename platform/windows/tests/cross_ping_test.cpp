// A Linux listener and a Windows program under Wine exchange "ping"/"pong"
// (Wine sockets are host sockets).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "cross_runner.h"
#include "temp_dir.h"

namespace {

// The listener runs in its own thread because run_windows_program holds this one until its result
// is in. The thread serves one connection, and heard is read only after the join, so it needs no
// lock.
TEST(CrossHarness, PingPongWithAWindowsProgram) {
    const int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(ls, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ASSERT_EQ(0, ::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    ASSERT_EQ(0, ::listen(ls, 1));
    // The port was left at 0 in bind, so the kernel picked a free one; this reads it back into a,
    // in network byte order.
    ASSERT_EQ(0, ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len));

    std::string heard;
    std::thread peer([&] {
        pollfd p{ls, POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1) {
            return;
        }
        const int c = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            return;
        }
        char buf[4];
        size_t have = 0;
        pollfd q{c, POLLIN, 0};
        // Each wait for more bytes is bounded to 10 s, so a program that connects but stays silent
        // cannot hold up the join.
        while (have < 4 && ::poll(&q, 1, 10000) == 1) {
            const ssize_t n = ::read(c, buf + have, 4 - have);
            if (n <= 0) {
                break;
            }
            have += static_cast<size_t>(n);
        }
        heard.assign(buf, have);
        if (heard == "ping") {
            (void)!::write(c, "pong", 4);
        }
        ::close(c);
    });

    const std::string work = korva_test::make_temp_dir("korva_cross_");
    ASSERT_FALSE(work.empty());
    const auto r = korva_test::run_windows_program("tests/cross_ping.exe", {std::to_string(ntohs(a.sin_port))}, work,
                                                   std::chrono::seconds(60));
    ::shutdown(ls, SHUT_RDWR);
    // Shutting the listener down wakes a poll still waiting for a connect, so the join need not
    // sit out its 30 s. The descriptor is closed only after the thread has finished with it.
    peer.join();
    ::close(ls);
    korva_test::remove_tree(work);

    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out) << r.output;
    EXPECT_EQ(0, r.exit_code) << r.output;
    EXPECT_EQ("ping", heard);
    EXPECT_NE(std::string::npos, r.output.find("pong received")) << r.output;
}

} // namespace
