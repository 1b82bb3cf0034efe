// The multicast modes under Wine, run by rmp_group_test inside a private
// network namespace with a Wine server of its own (Wine makes every socket in
// its server). First an rmp listener and connector are opened on a group and
// closed; the connector's socket must be bound to the wildcard address and the
// group's port (Windows refuses a group address). Then the socket channel's ump
// mode: a sender and two receivers, each receiver bound the same way and getting
// every package in order. Then rmp with one sender and three receivers, each on
// its own engine: <packages> checksummed packages to the group, each receiver
// getting every one once and in order. One summary line, a line after
// each teardown step; exit 0 when all held.
//
//   rmp_group <group ip> <first port> <packages> <max seconds>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "exit_line.h"
#include "rxp_e2e_fixture.h"

using namespace rxp_test;

namespace {

std::string local_of(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    char ip[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof(ip));
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// Open and close on a group; the text of the connector's bound address, or why not.
std::string open_and_close(const std::string& group, int port) {
    single_engine eng;
    if (!eng.start(-1, 1)) {
        return "engine";
    }
    const std::string g = group + ":" + std::to_string(port);
    auto tx = eng.create_rmp_listener_csp(g + ",127.0.0.1:0", {}, nullptr);
    auto rx = eng.create_rmp_connector_csp(g + ",127.0.0.1:" + std::to_string(port + 1) + ",127.0.0.1", {}, 1, nullptr);
    std::string bound = !tx   ? "no listener"
                        : !rx ? "no connector"
                              : local_of(rx->get_rmp()->node()->get_recv_channels().at(0)->get_sock_fd());
    teardown({rx, tx}, {&eng}, "rmp_group");
    return bound;
}

// The ump channels: the receivers' bound address when both got every package in order, else why not.
std::string ump_run(const std::string& group, int port, uint64_t n, std::chrono::seconds max_wait) {
    single_engine eng;
    if (!eng.start(-1, 1)) {
        return "engine";
    }
    const std::string g = group + ":" + std::to_string(port);
    order_check got[2];
    auto r0 = eng.create_ump_connector_csp(g + ",127.0.0.1", {{k_opcode, got[0].handler()}});
    auto r1 = eng.create_ump_connector_csp(g + ",127.0.0.1", {{k_opcode, got[1].handler()}});
    auto tx = eng.create_ump_listener_csp(g + ",127.0.0.1", {});
    std::string out = !r0 || !r1 ? "no receiver"
                      : !tx      ? "no sender"
                                 : local_of(std::get<0>(r0->get_fds_and_evts().at(0)));
    if (tx && r0 && r1) {
        for (uint64_t i = 0; i < n; ++i) {
            while (!post_counted(*tx, i, 64 + static_cast<uint32_t>(i % 400))) {
                std::this_thread::yield();
            }
        }
        if (!korva_test::wait_until([&] { return got[0].next.load() == n && got[1].next.load() == n; }, max_wait) ||
            got[0].faults.load() + got[1].faults.load() != 0) {
            out = "ump got " + std::to_string(got[0].next.load()) + "," + std::to_string(got[1].next.load());
        }
    }
    teardown({r0, r1, tx}, {&eng}, "rmp_group");
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::printf("usage: rmp_group <group ip> <first port> <packages> <max seconds>\n");
        return 2;
    }
    const std::string group = argv[1];
    const int port = std::atoi(argv[2]);
    const uint64_t n = std::strtoull(argv[3], nullptr, 10);
    const auto max_wait = std::chrono::seconds(std::atoi(argv[4]));
    quiet_log();
    korva_test::say_at_exit("rmp_group");
    const std::string bound = open_and_close(group, port);
    const std::string ump = ump_run(group, port + 5, 100, max_wait);

    single_engine es;
    single_engine er[3];
    bool started = es.start(-1, 1);
    for (auto& e : er) {
        started = e.start(-1, 1) && started;
    }
    const std::string g = group + ":" + std::to_string(port + 10);
    const std::string feedback = "127.0.0.1:" + std::to_string(port + 11);
    order_check got[3];
    std::vector<std::shared_ptr<csp_channel_api>> chans;
    for (int i = 0; started && i < 3; ++i) {
        csp_handler_map_t h{{k_opcode, got[i].handler()}};
        chans.push_back(er[i].create_rmp_connector_csp(g + "," + feedback + ",127.0.0.1", h, i + 1, nullptr));
    }
    auto tx = started ? es.create_rmp_listener_csp(g + "," + feedback, {}, nullptr) : nullptr;
    bool joined = false;
    bool all = false;
    const auto t0 = std::chrono::steady_clock::now();
    if (tx && chans.size() == 3 && chans[0] && chans[1] && chans[2]) {
        joined = korva_test::wait_until([&] { return tx->get_rmp()->get_connected_member_count() == 3; }, max_wait);
        if (joined) {
            post_counted_stream(*tx, n, 7919);
            all = korva_test::wait_until(
                [&] { return got[0].next.load() == n && got[1].next.load() == n && got[2].next.load() == n; },
                max_wait);
        }
        if (!all) {
            std::printf("rmp_group: %s\n", tx->get_rmp()->dump().c_str());
        }
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    uint64_t faults = 0;
    for (auto& r : got) {
        faults += r.faults.load();
    }
    std::printf("rmp_group: bound=%s ump=%s joined=%d in=%" PRIu64 ",%" PRIu64 ",%" PRIu64 " faults=%" PRIu64
                " seconds=%.1f\n",
                bound.c_str(), ump.c_str(), joined ? 1 : 0, got[0].next.load(), got[1].next.load(), got[2].next.load(),
                faults, s);
    std::fflush(stdout);
    chans.push_back(tx);
    teardown(chans, {&es, &er[0], &er[1], &er[2]}, "rmp_group");
    return all && faults == 0 && bound == "0.0.0.0:" + std::to_string(port) &&
                   ump == "0.0.0.0:" + std::to_string(port + 5)
               ? 0
               : 1;
}
