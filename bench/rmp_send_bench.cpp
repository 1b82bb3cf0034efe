// Batch send of 1,024 prepared 1,470-byte datagrams to a multicast group
// through the node's send_to_group, beside a bare sendmmsg of the same vectors.
// The whole program runs in a network namespace of its own, on lo only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_console.h"

#include "event_engine/events_engine.h"
#include "netns_fixture.h"
#include "rmp/rmp_node.h"
#include "rmp/rxp_send_channel.h"

using namespace nm_tarn_api;

namespace {

// Linux takes at most 1,024 messages in one sendmmsg, so the whole set can go out in a single
// call.
constexpr uint32_t k_count = 1024;
constexpr size_t k_len = 1470;

// One flat buffer of 1,505,280 bytes cut into datagrams. The vectors point into data, so a copy of
// this struct would still refer to the original's buffer.
struct prepared {
    prepared() : data(k_count * k_len, 0x5A), parts(k_count), counts(k_count, 1) {
        for (uint32_t i = 0; i < k_count; ++i) {
            // Datagram 2, for example, starts at byte 2,940.
            parts[i] = {data.data() + i * k_len, k_len};
        }
    }
    std::vector<uint8_t> data;
    std::vector<iovec> parts;
    // How many vectors make up each datagram: one throughout.
    std::vector<uint32_t> counts;
};

void BM_send_bare_sendmmsg(benchmark::State& state) {
    prepared p;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(9000);
    group.sin_addr.s_addr = inet_addr("239.9.9.9");
    in_addr iface{};
    // Selects lo as the outgoing interface, in place of whatever the routing table would choose
    // for the group.
    iface.s_addr = htonl(INADDR_LOOPBACK);
    // The send buffer request is 64 MiB, which the kernel caps at its own limit.
    const int ttl = 16, loop = 1, buf = 64 << 20;
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof(iface));
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof(buf));
    std::vector<mmsghdr> table(k_count);
    for (uint32_t i = 0; i < k_count; ++i) {
        table[i].msg_hdr = {};
        // The headers keep pointers to group and p.parts, so both must outlive the loop that sends
        // them.
        table[i].msg_hdr.msg_name = &group;
        table[i].msg_hdr.msg_namelen = sizeof(group);
        table[i].msg_hdr.msg_iov = &p.parts[i];
        table[i].msg_hdr.msg_iovlen = 1;
    }
    uint64_t total = 0;
    for (auto _ : state) {
        uint32_t done = 0;
        while (done < k_count) {
            // A call may send only part of the table: after 600 datagrams the next one starts at
            // entry 600 with 424 left. With no room it returns -1, which adds nothing, and the
            // loop tries again.
            const int n = ::sendmmsg(fd, table.data() + done, k_count - done, MSG_DONTWAIT);
            done += n > 0 ? static_cast<uint32_t>(n) : 0;
        }
        total += done;
    }
    state.SetItemsProcessed(static_cast<int64_t>(total));
    ::close(fd);
}

// Only sending is measured, so the callbacks do no work.
class quiet_node : public rmp_node {
public:
    quiet_node() : rmp_node(nullptr) {}
    void on_new_loop() override {}
    uint32_t on_recvdata(uint8_t*, uint32_t length, const sockaddr_in*, int) override { return length; }
    void on_timer() override {}
};

void BM_send_node_to_group(benchmark::State& state) {
    prepared p;
    auto ee = std::make_shared<events_engine>();
    ee->open(10);
    quiet_node node;
    node.set_roles(rmp_node::k_proto_rmp, 1);
    node.open(ee, nullptr);
    auto ch = std::make_shared<rxp_send_channel>();
    // The same group, port and loopback interface as in the bare case, so both send along the same
    // path.
    if (ch->open(rxp_send_channel::k_proto_multicast, "239.9.9.9:9000,127.0.0.1", node.get_config()) != E_OK) {
        state.SkipWithError("open failed");
        return;
    }
    node.add_send_channel(ch);
    uint64_t total = 0;
    for (auto _ : state) {
        uint32_t done = 0;
        while (done < k_count) {
            uint32_t sent = 0;
            // Both arrays advance by the number of datagrams sent. That is right only while each
            // datagram has one vector; with more, parts would have to advance by the sum of their
            // counts.
            node.send_to_group(p.parts.data() + done, p.counts.data() + done, k_count - done, sent);
            done += sent;
        }
        total += done;
    }
    state.SetItemsProcessed(static_cast<int64_t>(total));
    // The node is closed and unloaded while its engine is still open.
    node.close();
    node.sync_unload();
    ee->close();
}

} // namespace

// Measured in wall-clock time, so that time spent off the CPU counts in both rates.
BENCHMARK(BM_send_bare_sendmmsg)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_send_node_to_group)->MinTime(1.0)->UseRealTime();

// Written out instead of using KORVA_BENCH_MAIN, because the namespace has to be entered before
// anything else runs.
int main(int argc, char** argv) {
    // Before any thread starts: multicast never leaves this namespace.
    const std::string why = korva_test::enter_private_netns();
    if (!why.empty()) {
        std::printf("rmp_send_bench skipped: %s\n", why.c_str());
        // A machine that does not permit a private namespace counts as a skip, not as a failure.
        return 0;
    }
    korva_bench::initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    korva_bench::run_specified();
    benchmark::Shutdown();
    return 0;
}
