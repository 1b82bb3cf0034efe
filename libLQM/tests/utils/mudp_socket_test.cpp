// Multicast runs only inside a network namespace this test makes for itself, so
// nothing is ever sent on a real interface.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "log_capture.h"
#include "netns_fixture.h"
#include "utils/mudp_socket.h"

using namespace nm_tarn_api;

namespace {

// Gives 0 on failure, which a bound socket never has as its port, so the caller needs just one
// check.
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
    // A failed check is noted and the run goes on, so one broken step can bring further lines
    // after it. The first line is the one to start from.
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
    // Bound to port 0, the socket gets its port from the kernel. It must be read back before the
    // group is set, as sender and receiver have to agree on it.
    const uint16_t port = bound_port(rx);
    check(port != 0, "rx port");
    check(rx.set_group_info("239.1.2.3", port, nullptr, "0.0.0.0") == E_OK, "rx group");
    check(rx.join_group() == E_OK, "join_group on 0.0.0.0");

    mudp_socket tx(-1);
    check(tx.init() == E_OK, "tx init");
    check(tx.set_group_info("239.1.2.3", port, nullptr, "127.0.0.1") == E_OK, "tx group");
    // Setting the group also sets the destination, so no set_dest_info call is needed before
    // send_to_group.
    check(tx.get_dest_ip() == "239.1.2.3" && tx.get_dest_port() == port, "group is the destination");
    check(tx.set_multicast_if("127.0.0.1") == E_OK, "multicast_if");
    check(tx.set_multicast_if(nullptr) == E_BAD_ARG, "multicast_if null");
    // Receiver and sender are on the same host, so without loopback of multicast the datagrams
    // would not reach rx.
    check(tx.enable_multilcast_loop(true) == E_OK, "loop");
    check(tx.set_multicast_ttl(1) == E_OK, "ttl");

    check(tx.send_to_group("one", 3) == 3, "send one");
    check(recv_one(rx, 2000) == "one", "receive one");

    char a[] = "ab", b[] = "cd";
    // counts splits the flat list into datagrams: the first two parts make "abcd", the third makes
    // "a". The call returns 4 + 1 = 5 bytes, while sent counts the 2 datagrams.
    iovec parts[3] = {{a, 2}, {b, 2}, {a, 1}};
    const uint32_t counts[2] = {2, 1};
    uint32_t sent = 0;
    check(tx.send_to_group(parts, counts, 2, sent) == 5 && sent == 2, "batch send");
    check(recv_one(rx, 2000) == "abcd", "batch datagram 0");
    check(recv_one(rx, 2000) == "a", "batch datagram 1");

    check(rx.leave_group() == E_OK, "leave_group");
    // Sending needs no membership, so it still succeeds. The short wait below then has to run out,
    // which is why it is 200 ms and not 2000.
    check(tx.send_to_group("two", 3) == 3, "send after leave");
    check(recv_one(rx, 200) == "<none>", "nothing after leave");

    // update_group_info moves the destination to another group.
    tx.update_group_info("239.1.2.4", 0);
    // Port 0 in the update keeps the port set earlier.
    check(tx.get_group_ip() == "239.1.2.4" && tx.get_dest_port() == port, "update group ip");
    // The old group was left above, so rx is a member of the new one alone when "moved" arrives.
    check(rx.set_group_info("239.1.2.4", port, nullptr, nullptr) == E_OK, "rx regroup");
    check(rx.join_group() == E_OK, "join moved group");
    check(tx.send_to_group("moved", 5) == 5, "send moved");
    check(recv_one(rx, 2000) == "moved", "receive moved");
    rx.leave_group();

    // Source-specific membership: only the named source gets through.
    mudp_socket ours(-1), other(-1);
    uint16_t ssm_port = 0;
    for (mudp_socket* s : {&ours, &other}) {
        // Address reuse has to be on before the bind, on both sockets, or the second bind to the
        // same port is refused.
        check(s->init() == E_OK && s->set_reuseaddr(true) == E_OK, "ssm init");
        check(s->bind_addr(ssm_port, "0.0.0.0") == E_OK, "ssm bind");
        // The first pass binds to port 0 and stores the port the kernel gave; the second pass
        // binds to that number.
        ssm_port = bound_port(*s); // the second socket shares the first one's port
    }
    check(ours.set_group_info("239.1.1.1", ssm_port, "127.0.0.1", "127.0.0.1") == E_OK, "ssm group");
    check(other.set_group_info("239.1.1.1", ssm_port, "10.9.9.9", "127.0.0.1") == E_OK, "ssm other");
    check(ours.join_group_source() == E_OK, "join_group_source");
    check(other.join_group_source() == E_OK, "join_group_source other");
    tx.update_group_info("239.1.1.1", ssm_port);
    check(tx.send_to_group("ssm", 3) == 3, "send ssm");
    check(recv_one(ours, 2000) == "ssm", "ssm from our source");
    check(recv_one(other, 200) == "<none>", "ssm filters other sources");
    check(ours.leave_group_source() == E_OK, "leave_group_source");
    // The membership is already gone, so the kernel refuses the second leave.
    check(ours.leave_group_source() == E_SYS_CALL, "leave twice");

    check(rx.set_group_info("", port, nullptr, nullptr) == E_BAD_ARG, "empty group refused");
    check(rx.set_group_info("239.1.2.3", 0, nullptr, nullptr) == E_BAD_ARG, "port 0 refused");
    check(rx.set_group_info("grouphost", port, nullptr, nullptr) == E_BAD_ARG, "host name refused");
    // Still the address from the regroup above: a refused call must leave both the destination and
    // the group as they were.
    check(rx.get_dest_ip() == "239.1.2.4", "no destination from a refused group");
    check(rx.get_group_ip() == "239.1.2.4", "refusal changes nothing");
    return fails;
}

} // namespace

TEST(MudpSocket, MulticastInOwnNetworkNamespace) { KORVA_RUN_IN_NETNS(multicast_checks); }
