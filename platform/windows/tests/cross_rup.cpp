// The Windows side of the rup cross test: a rup connector on single_engine
// joins the Linux listener at <address>, sends <packages> checksummed packages
// (rxp_e2e_fixture.h) and checks the ones it receives, each once and in order.
// It ends when the listener's stop package has come after all of them, and
// prints one summary line, then a line after each teardown step; exit 0 when everything came whole and in order.
// With a loss percentage above 0 the loss shim drops that share of the
// datagrams each socket sends and of those it receives.
//
//   cross_rup <address> <packages> <loss percent> <seed> <max seconds>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "event_engine/events_engine.h"
#include "exit_line.h"
#include "lossy_udp.h"
#include "rxp_e2e_fixture.h"

using namespace rxp_test;

int main(int argc, char** argv) {
    if (argc != 6) {
        std::printf("usage: cross_rup <address> <packages> <loss percent> <seed> <max seconds>\n");
        return 2;
    }
    const std::string addr = argv[1];
    const uint64_t n = std::strtoull(argv[2], nullptr, 10);
    const double loss = std::atof(argv[3]) / 100.0;
    const uint64_t seed = std::strtoull(argv[4], nullptr, 10);
    const auto max_wait = std::chrono::seconds(std::atoi(argv[5]));
    const lossy_udp_rates rates{loss, 0, 0};
    lossy_udp_configure(seed, &rates, &rates);
    quiet_log();
    korva_test::say_at_exit("cross_rup");

    single_engine eng;
    if (!eng.start(-1, 1)) {
        std::printf("cross_rup: engine not started\n");
        return 1;
    }
    // Under Wine a busy turn is round trips to its server: the engine sleeps between its events.
    eng.get_engine()->set_busypolling_para(~0ULL, ~0ULL, 0);
    order_check got;
    std::atomic<bool> stopped{false};
    csp_handler_map_t h{{k_opcode, got.handler()},
                        {k_stop_opcode, [&](const std::shared_ptr<csp_channel_api>&, package_info&) {
                             stopped.store(true);
                             return 0;
                         }}};
    auto c = eng.create_rup_connector_csp(addr, h);
    int rc = 1;
    const auto t0 = std::chrono::steady_clock::now();
    // One budget for the join and the exchange together: the summary line always comes
    // before the test's deadline for this program (max seconds and some room), however
    // the time went between the two.
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t0 + max_wait - std::chrono::steady_clock::now());
    };
    if (!c) {
        std::printf("cross_rup: no connector to %s\n", addr.c_str());
    } else if (!korva_test::wait_until([&] { return c->get_rmp()->get_connected_member_count() == 1; }, left())) {
        std::printf("cross_rup: the listener never joined: %s\n", c->get_rmp()->dump().c_str());
    } else {
        std::printf("cross_rup: joined after %.1f s\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        std::fflush(stdout);
        post_counted_stream(*c, n, 104729, t0 + max_wait);
        const bool all = korva_test::wait_until([&] { return stopped.load() && got.next.load() == n; }, left());
        rc = all && got.faults.load() == 0 ? 0 : 1;
        if (!all) {
            std::printf("cross_rup: incomplete: %s\n", c->get_rmp()->dump().c_str());
        }
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    lossy_udp_counts sent{}, recv{};
    lossy_udp_get_counts(LOSSY_UDP_SEND, &sent);
    lossy_udp_get_counts(LOSSY_UDP_RECV, &recv);
    std::printf("cross_rup: sent=%" PRIu64 " in=%" PRIu64 " faults=%" PRIu64
                " stop=%d seconds=%.1f dropped_out=%" PRIu64 " dropped_in=%" PRIu64 " first_fault=%s\n",
                n, got.next.load(), got.faults.load(), stopped.load() ? 1 : 0, s, sent.dropped, recv.dropped,
                got.faults.load() != 0 ? got.first_fault.c_str() : "-");
    std::fflush(stdout);
    teardown({c}, {&eng}, "cross_rup");
    return rc;
}
