// Multicast runs only inside a network namespace this test makes for itself, so
// nothing is ever sent on a real interface.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/route.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "log_capture.h"
#include "utils/mudp_socket.h"

using namespace nm_tarn_api;

namespace {

constexpr int k_skip = 77;

// lo up with multicast, and 224.0.0.0/4 routed to it; an empty text on success.
std::string setup_loopback() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return "socket";
    }
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    std::string err;
    if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
        err = "SIOCGIFFLAGS";
    } else {
        ifr.ifr_flags |= IFF_UP | IFF_MULTICAST;
        if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) {
            err = "SIOCSIFFLAGS";
        }
    }
    if (err.empty()) {
        rtentry rt{};
        auto* dst = reinterpret_cast<sockaddr_in*>(&rt.rt_dst);
        auto* mask = reinterpret_cast<sockaddr_in*>(&rt.rt_genmask);
        dst->sin_family = AF_INET;
        dst->sin_addr.s_addr = htonl(0xE0000000u);
        mask->sin_family = AF_INET;
        mask->sin_addr.s_addr = htonl(0xF0000000u);
        reinterpret_cast<sockaddr_in*>(&rt.rt_gateway)->sin_family = AF_INET;
        rt.rt_flags = RTF_UP;
        char dev[] = "lo";
        rt.rt_dev = dev;
        if (ioctl(fd, SIOCADDRT, &rt) != 0) {
            err = "SIOCADDRT";
        }
    }
    close(fd);
    return err;
}

uint16_t bound_port(const mudp_socket& s) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    return getsockname(s.get_sock_fd(), reinterpret_cast<sockaddr*>(&a), &len) == 0 ? ntohs(a.sin_port) : 0;
}

// Next datagram within ms, or "<none>".
std::string recv_one(mudp_socket& s, int ms) {
    pollfd p{s.get_sock_fd(), POLLIN, 0};
    if (poll(&p, 1, ms) != 1) {
        return "<none>";
    }
    char buf[256];
    sockaddr_in from{};
    const int n = s.recv_from_group(buf, sizeof(buf), reinterpret_cast<sockaddr*>(&from));
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "<none>";
}

// Runs inside the namespace; returns the failures, one a line.
std::string multicast_checks() {
    std::string fails;
    auto check = [&fails](bool ok, const std::string& what) {
        if (!ok) {
            fails += what + "\n";
        }
    };
    // Receiver on the any-interface address (only lo exists here), ephemeral port.
    mudp_socket rx(-1);
    check(rx.init() == E_OK, "rx init");
    check(rx.set_reuseaddr(true) == E_OK, "rx reuseaddr");
    check(rx.bind_addr(0, "0.0.0.0") == E_OK, "rx bind");
    const uint16_t port = bound_port(rx);
    check(port != 0, "rx port");
    check(rx.set_group_info("239.1.2.3", port, nullptr, "0.0.0.0") == E_OK, "rx group");
    check(rx.join_group() == E_OK, "join_group on 0.0.0.0");

    mudp_socket tx(-1);
    check(tx.init() == E_OK, "tx init");
    check(tx.set_group_info("239.1.2.3", port, nullptr, "127.0.0.1") == E_OK, "tx group");
    check(tx.get_dest_ip() == "239.1.2.3" && tx.get_dest_port() == port, "group is the destination");
    check(tx.set_multicast_if("127.0.0.1") == E_OK, "multicast_if");
    check(tx.set_multicast_if(nullptr) == E_BAD_ARG, "multicast_if null");
    check(tx.enable_multilcast_loop(true) == E_OK, "loop");
    check(tx.set_multicast_ttl(1) == E_OK, "ttl");

    check(tx.send_to_group("one", 3) == 3, "send one");
    check(recv_one(rx, 2000) == "one", "receive one");

    char a[] = "ab", b[] = "cd";
    iovec parts[3] = {{a, 2}, {b, 2}, {a, 1}};
    const uint32_t counts[2] = {2, 1};
    uint32_t sent = 0;
    check(tx.send_to_group(parts, counts, 2, sent) == 5 && sent == 2, "batch send");
    check(recv_one(rx, 2000) == "abcd", "batch datagram 0");
    check(recv_one(rx, 2000) == "a", "batch datagram 1");

    check(rx.leave_group() == E_OK, "leave_group");
    check(tx.send_to_group("two", 3) == 3, "send after leave");
    check(recv_one(rx, 200) == "<none>", "nothing after leave");

    // update_group_info moves the destination to another group.
    tx.update_group_info("239.1.2.4", 0);
    check(tx.get_group_ip() == "239.1.2.4" && tx.get_dest_port() == port, "update group ip");
    check(rx.set_group_info("239.1.2.4", port, nullptr, nullptr) == E_OK, "rx regroup");
    check(rx.join_group() == E_OK, "join moved group");
    check(tx.send_to_group("moved", 5) == 5, "send moved");
    check(recv_one(rx, 2000) == "moved", "receive moved");
    rx.leave_group();

    // Source-specific membership: only the named source gets through.
    mudp_socket ours(-1), other(-1);
    uint16_t ssm_port = 0;
    for (mudp_socket* s : {&ours, &other}) {
        check(s->init() == E_OK && s->set_reuseaddr(true) == E_OK, "ssm init");
        check(s->bind_addr(ssm_port, "0.0.0.0") == E_OK, "ssm bind");
        ssm_port = bound_port(*s); // the second socket shares the first one's port
    }
    check(ours.set_group_info("232.1.1.1", ssm_port, "127.0.0.1", "127.0.0.1") == E_OK, "ssm group");
    check(other.set_group_info("232.1.1.1", ssm_port, "10.9.9.9", "127.0.0.1") == E_OK, "ssm other");
    check(ours.join_group_source() == E_OK, "join_group_source");
    check(other.join_group_source() == E_OK, "join_group_source other");
    tx.update_group_info("232.1.1.1", ssm_port);
    check(tx.send_to_group("ssm", 3) == 3, "send ssm");
    check(recv_one(ours, 2000) == "ssm", "ssm from our source");
    check(recv_one(other, 200) == "<none>", "ssm filters other sources");
    check(ours.leave_group_source() == E_OK, "leave_group_source");
    check(ours.leave_group_source() == E_SYS_CALL, "leave twice");

    check(rx.set_group_info("", port, nullptr, nullptr) == E_BAD_ARG, "empty group refused");
    check(rx.set_group_info("239.1.2.3", 0, nullptr, nullptr) == E_BAD_ARG, "port 0 refused");
    check(rx.get_group_ip() == "239.1.2.4", "refusal changes nothing");
    return fails;
}

} // namespace

TEST(MudpSocket, MulticastInOwnNetworkNamespace) {
    int pipefd[2];
    ASSERT_EQ(0, pipe(pipefd));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipefd[0]);
        std::string out;
        int code = 0;
        if (unshare(CLONE_NEWNET) != 0) {
            out = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
            code = k_skip;
        } else if (std::string e = setup_loopback(); !e.empty()) {
            out = "loopback setup failed: " + e + ": " + std::strerror(errno);
            code = k_skip;
        } else {
            out = multicast_checks();
            code = out.empty() ? 0 : 1;
        }
        const ssize_t w = write(pipefd[1], out.data(), out.size());
        (void)w;
        close(pipefd[1]);
        _exit(code);
    }
    close(pipefd[1]);

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        close(pipefd[0]);
        FAIL() << "multicast child timed out";
    }
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof(buf))) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    close(pipefd[0]);
    ASSERT_TRUE(WIFEXITED(status)) << "child died, status " << status;
    if (WEXITSTATUS(status) == k_skip) {
        GTEST_SKIP() << "needs a private network namespace (root or CAP_SYS_ADMIN): " << out;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
}
