// Packages a second of a rup pair (connector to listener, through the engines'
// creators) beside a bare Winsock loop in the same process: one thread sendto()s
// datagrams of the package size to a thread in a blocking recvfrom(). Rounds
// alternate; the medians are printed with their ratio. Run by hand, e.g. under
// build-windows/wine-run.
//
//   rup_pair_bench [packages per round] [package bytes] [rounds] [packages per wake-up]
//
// With packages per wake-up above 1 the writer fills the output ring and wakes
// the engine once per burst; 1 posts each package through the channel's slot.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "rxp_e2e_fixture.h"

using namespace rxp_test;
using clock_type = std::chrono::steady_clock;

namespace {

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Datagrams a second that reached the receiver (a bare loop may lose some).
double bare_round(uint64_t n, uint32_t bytes) {
    const SOCKET rx = ::socket(AF_INET, SOCK_DGRAM, 0);
    const SOCKET tx = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int big = 64 << 20;
    ::setsockopt(rx, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&big), sizeof(big));
    const DWORD quiet_ms = 500;
    ::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&quiet_ms), sizeof(quiet_ms));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(at);
    ::bind(rx, reinterpret_cast<sockaddr*>(&at), sizeof(at));
    ::getsockname(rx, reinterpret_cast<sockaddr*>(&at), &len);
    std::atomic<uint64_t> got{0};
    clock_type::time_point first{}, last{};
    std::thread reader([&] {
        std::vector<char> buf(65536);
        while (got.load(std::memory_order_relaxed) < n) {
            if (::recvfrom(rx, buf.data(), static_cast<int>(buf.size()), 0, nullptr, nullptr) <= 0) {
                return; // quiet for quiet_ms: the rest was lost
            }
            last = clock_type::now();
            if (got.fetch_add(1, std::memory_order_relaxed) == 0) {
                first = last;
            }
        }
    });
    std::vector<char> out(bytes, 'x');
    for (uint64_t i = 0; i < n; ++i) {
        ::sendto(tx, out.data(), static_cast<int>(bytes), 0, reinterpret_cast<const sockaddr*>(&at),
                 static_cast<int>(sizeof(at)));
    }
    reader.join();
    ::closesocket(tx);
    ::closesocket(rx);
    const double s = std::chrono::duration<double>(last - first).count();
    return got > 1 && s > 0 ? static_cast<double>(got - 1) / s : 0;
}

// Packages a second from the first post to the last one handled, or 0.
double rup_round(uint64_t n, uint32_t bytes, uint32_t burst) {
    single_engine ea;
    single_engine eb;
    if (!ea.start(-1, 1) || !eb.start(-1, 1)) {
        return 0;
    }
    order_check at_listener;
    csp_handler_map_t hl{{k_opcode, at_listener.handler()}};
    auto l = ea.create_rup_listener_csp("127.0.0.1:0", hl);
    auto c = l ? eb.create_rup_connector_csp("127.0.0.1:" + std::to_string(bound_port(l)), {}) : nullptr;
    double rate = 0;
    if (c && korva_test::wait_until([&] { return c->get_rmp()->get_connected_member_count() == 1; }, 10000ms)) {
        const auto t0 = clock_type::now();
        for (uint64_t i = 0; i < n; ++i) {
            const bool wake = (i + 1) % burst == 0 || i + 1 == n;
            while (burst > 1 ? !post_counted_in_burst(*c, i, bytes, wake) : !post_counted(*c, i, bytes)) {
                std::this_thread::yield();
            }
        }
        if (korva_test::wait_until([&] { return at_listener.next.load() == n; }, 60000ms) &&
            at_listener.faults.load() == 0) {
            rate = static_cast<double>(n) / seconds_since(t0);
        }
    }
    teardown({c, l}, {&ea, &eb});
    return rate;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    const uint32_t bytes = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 100;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    const uint32_t burst = argc > 4 ? static_cast<uint32_t>(std::max(1, std::atoi(argv[4]))) : 1;
    if (bytes < 64 || bytes > 4063) {
        std::printf("rup_pair_bench: package bytes from 64 to 4063\n");
        return 1;
    }
    init_sock_service();
    quiet_log();
    std::vector<double> b, r;
    for (int i = 0; i < rounds; ++i) {
        b.push_back(bare_round(n, bytes));
        r.push_back(rup_round(n, bytes, burst));
        std::printf("rup_pair_bench: round %d: bare %.0f datagrams/s, rup %.0f packages/s\n", i + 1, b.back(),
                    r.back());
    }
    const double mb = median(b), mr = median(r);
    std::printf(
        "rup_pair_bench: %d rounds of %ju packages of %u bytes, %u a wake-up, %u cores: bare Winsock median %.0f "
        "datagrams/s, rup pair median %.0f packages/s, ratio %.2f\n",
        rounds, static_cast<uintmax_t>(n), bytes, burst, std::thread::hardware_concurrency(), mb, mr,
        mb > 0 ? mr / mb : 0.0);
    std::fflush(stdout);
    return mb > 0 && mr > 0 ? 0 : 1;
}
