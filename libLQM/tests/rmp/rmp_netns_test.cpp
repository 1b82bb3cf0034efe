// Multicast sockets of the node, inside a network namespace the test makes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>
#include <string>

#include "event_engine/events_engine.h"
#include "netns_fixture.h"
#include "rmp/rmp_node.h"
#include "rmp/rxp_dual_channel.h"
#include "rmp/rxp_send_channel.h"

using namespace nm_tarn_api;

namespace {

// Keeps a copy of the last payload and a count of datagrams, which is how the receive checks see
// that data came through. The loop and timer callbacks do nothing.
class counting_node : public rmp_node {
public:
    counting_node() : rmp_node(nullptr) {}
    void on_new_loop() override {}
    uint32_t on_recvdata(uint8_t* data, uint32_t length, const sockaddr_in*, int) override {
        last.assign(reinterpret_cast<char*>(data), length);
        ++count;
        return length;
    }
    void on_timer() override {}
    std::string last;
    int count = 0;
};

// Returns -1 when the option can't be read, a value that none of the checks expects. With a
// one-byte answer the other bytes of v keep their initial ones: a TTL of 16 leaves 0xFFFFFF10 on a
// little-endian machine, and the mask brings it back to 16.
int ip_opt(int fd, int name) {
    int v = -1;
    socklen_t len = sizeof(v);
    getsockopt(fd, IPPROTO_IP, name, &v, &len);
    // IP_MULTICAST_LOOP and _TTL may come back as one byte.
    return len == 1 ? static_cast<unsigned char>(v & 0xFF) : v;
}

// Streams until the end rather than asking for a size, since files under /proc report a size of 0.
// A file that can't be opened gives an empty string, so a search in it finds nothing.
std::string read_file(const char* path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The group as /proc/net/igmp prints it (the stored word in hex).
std::string igmp_hex(const char* group) {
    char t[16];
    std::snprintf(t, sizeof(t), "%08X", inet_addr(group));
    return t;
}

std::string mcfilter_hex(const char* group) {
    char t[16];
    std::snprintf(t, sizeof(t), "0x%08x", ntohl(inet_addr(group)));
    return t;
}

// Gives a multicast node and a unicast node two multicast sockets each and sets the same options
// on both. Either node must store the values, but just the multicast one passes them on to its
// sockets. Failures are gathered in c and returned as text.
std::string option_checks() {
    korva_test::netns_checks c;
    auto ee = std::make_shared<events_engine>();
    c.check(ee->open(10) == E_OK, "engine open");
    for (const bool multicast : {true, false}) {
        counting_node node;
        node.set_roles(multicast ? rmp_node::k_proto_rmp : rmp_node::k_proto_rup, 1);
        c.check(node.open(ee, nullptr) == E_OK, "node open");
        auto a = std::make_shared<rxp_send_channel>();
        auto b = std::make_shared<rxp_send_channel>();
        // The spaces and the port after the interface address must both be tolerated; the second
        // channel uses the plain form.
        c.check(a->open(5, " 239.1.2.3:5000 ,127.0.0.1:99", node.get_config()) == E_OK, "send a");
        c.check(b->open(5, "239.1.2.4:5001,127.0.0.1", node.get_config()) == E_OK, "send b");
        c.check(ip_opt(a->get_sock_fd(), IP_MULTICAST_TTL) == 16, "default ttl");
        c.check(ip_opt(a->get_sock_fd(), IP_MULTICAST_LOOP) == 1, "default loop");
        in_addr iface{};
        socklen_t len = sizeof(iface);
        getsockopt(a->get_sock_fd(), IPPROTO_IP, IP_MULTICAST_IF, &iface, &len);
        c.check(iface.s_addr == htonl(INADDR_LOOPBACK), "interface");
        node.add_send_channel(a);
        node.add_send_channel(b);
        const uint8_t off = 0;
        const uint32_t ttl = 3;
        c.check(node.set_option("loop_back", &off, 1) == E_OK, "set loop_back");
        c.check(node.set_option("multicast_ttl", &ttl, 4) == E_OK, "set ttl");
        const uint32_t other = 9;
        // Neither name is a known option. Their results are not looked at; the check for a stored
        // TTL of 3 below shows that the 9 went nowhere.
        node.set_option("multicast_ttl_", &other, 4);
        node.set_option("ttl", &other, 4);
        c.check(node.set_option("multicast_ttl", &other, 2) != E_OK, "a short value is refused");
        c.check(node.get_config().loop_back_ == 0 && node.get_config().multicast_ttl_ == 3, "stored");
        for (const auto& ch : {a, b}) {
            // A unicast node leaves its sockets as they were opened, with loop 1 and TTL 16.
            const int want_loop = multicast ? 0 : 1;
            const int want_ttl = multicast ? 3 : 16;
            c.check(ip_opt(ch->get_sock_fd(), IP_MULTICAST_LOOP) == want_loop,
                    std::string(multicast ? "multicast" : "unicast") + " node: loop on the socket");
            c.check(ip_opt(ch->get_sock_fd(), IP_MULTICAST_TTL) == want_ttl,
                    std::string(multicast ? "multicast" : "unicast") + " node: ttl on the socket");
        }
    }
    ee->close();
    return c.fails();
}

TEST(rmp_netns, options_reach_every_multicast_sending_socket) { KORVA_RUN_IN_NETNS(option_checks); }

uint16_t local_port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Opens one receiving channel per join form on a shared node, looks in /proc for the membership,
// then sends a datagram to the group and waits for it to reach the node.
std::string receive_checks() {
    korva_test::netns_checks c;
    auto ee = std::make_shared<events_engine>();
    c.check(ee->open(10) == E_OK, "engine open");
    counting_node node;
    node.set_roles(rmp_node::k_proto_rmp, 2);
    c.check(node.open(ee, nullptr) == E_OK, "node open");

    struct join_case {
        const char* group;
        const char* source;
        bool source_specific;
    };
    const join_case cases[] = {
        {"239.3.0.1", "0.0.0.0", false},
        {"239.3.0.2", "", false},
        {"239.3.0.3", "127.0.0.1:77", true},
    };
    for (const auto& jc : cases) {
        // The index becomes the last hex digit, so the ports are 0x1f90 to 0x1f92 and the hex form
        // gets parsed as well. The loop must go by reference, because the index comes from the
        // element's address.
        const std::string port = "0x1f9" + std::to_string(&jc - cases); // 8080, 8081, 8082
        const std::string text = std::string(jc.group) + ":" + port + ", " + jc.source + " ,127.0.0.1";
        auto rx = std::make_shared<rxp_dual_channel>();
        const error_code_t r = rx->open(&node, ee, 5, text, node.get_config(), 0, "");
        c.check(r == E_OK, text + ": open " + std::to_string(r));
        if (r != E_OK) {
            continue;
        }
        node.add_recv_channel(rx);
        ee->check_once(0);
        c.check(local_port(rx->get_sock_fd()) == 8080 + (&jc - cases), text + ": bound to the group port");
        c.check(read_file("/proc/net/igmp").find(igmp_hex(jc.group)) != std::string::npos, text + ": joined");
        const bool filtered = read_file("/proc/net/mcfilter").find(mcfilter_hex(jc.group)) != std::string::npos;
        c.check(filtered == jc.source_specific, text + ": source-specific membership");
        c.check(rx->open(&node, ee, 5, text, node.get_config(), 0, "") == E_ALREADY_PRESENT, text + ": second open");
        c.check(rx->get_pri() == node.get_config().recv_priority_, "priority");

        // A datagram to the group reaches the node through the channel.
        rxp_send_channel tx;
        // The default loop_back_ of 1 matters here: without it the datagram would not be delivered
        // back to sockets on the same host.
        c.check(tx.open(5, std::string(jc.group) + ":" + port + ",127.0.0.1", node.get_config()) == E_OK, "tx");
        c.check(tx.send_to_group("hello", 5) == 5, "send");
        // Waits in turns of about a millisecond, at most 200 of them, and stops at the first
        // datagram.
        for (int i = 0; i < 200 && node.count == 0; ++i) {
            ee->check_once(1);
            rx->check_once();
        }
        c.check(node.count == 1 && node.last == "hello", text + ": received");
        // The node is shared by the cases, so the count has to start again from 0.
        node.count = 0;
    }
    // The engine gets two turns between close and sync_unload, while it is still open, to let go
    // of what the node had registered.
    node.close();
    ee->check_once(0);
    ee->check_once(0);
    node.sync_unload();
    ee->close();
    return c.fails();
}

TEST(rmp_netns, multicast_receive_memberships) { KORVA_RUN_IN_NETNS(receive_checks); }

} // namespace
