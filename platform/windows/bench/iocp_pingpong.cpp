// Round-trip time of a 64-byte package over loopback: through the completion
// port engine (socket channel, output ring, read notices) and, in the same
// process, over a bare blocking Winsock socket. Both talk to the same echo
// thread; rounds alternate, and the median of each is printed with the ratio.
//
//   iocp_pingpong [rounds] [round trips per round]
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "common/sys_posix.h"
#include "csp_channel/csp_channel.h"
#include "data_struct/itc_channel_de.h"
#include "data_struct/itc_mgr.h"
#include "event_engine/events_engine.h"

using namespace nm_tarn_api;
using clock_type = std::chrono::steady_clock;

namespace {

// Times the same 64-byte exchange over two clients of one loopback listener, each served by its
// own echo thread. The bare client sends and receives on the main thread. For the engine client
// the main thread writes into the ring, a second thread turns the engine, and the channel's
// callbacks report back through two atomics: the connection state and a running count of received
// bytes. The ring must be attached before a round starts, and the engine must keep turning until
// the channel has been closed.
constexpr int k_pkg = 64;

// TCP may split a package, so this loops until n bytes are in: 64 arriving as 40 and 24 takes n
// from 64 to 24 to 0. A closed connection or an error gives false, even after a partial read.
bool read_full(SOCKET s, char* p, int n) {
    while (n > 0) {
        const int r = ::recv(s, p, n, 0);
        if (r <= 0) {
            return false;
        }
        p += r;
        n -= r;
    }
    return true;
}

// Echoes every 64-byte package on each connection it accepts, one at a time.
void echo_loop(SOCKET l) {
    for (;;) {
        const SOCKET c = ::accept(l, nullptr, nullptr);
        if (c == INVALID_SOCKET) {
            return;
        }
        // Without this, Nagle's algorithm could hold back small sends and distort the times.
        const int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
        char buf[k_pkg];
        while (read_full(c, buf, k_pkg) && ::send(c, buf, k_pkg, 0) == k_pkg) {
        }
        ::closesocket(c);
    }
}

class pp_channel : public csp_channel {
public:
    std::shared_ptr<itc_mgr> ring;
    // 0 while connecting, 1 once connected with the ring attached, -1 after a close.
    std::atomic<int> up{0};
    std::atomic<uint64_t> bytes{0};

protected:
    void on_connected(int code) override {
        // The ring is attached before up becomes 1, so main starts no round without it. If either
        // condition fails, up stays 0 and main's wait runs out.
        if (code == 0 && set_output_mgr(ring, "csp_channel_reader") == 0) {
            up.store(1, std::memory_order_release);
        }
    }
    uint32_t on_recvdata(uint8_t*, uint32_t len, const void*) override {
        bytes.fetch_add(len, std::memory_order_release);
        return len;
    }
    void on_closed(int, int) override { up.store(-1, std::memory_order_release); }
};

double bare_round(SOCKET s, int n) {
    char buf[k_pkg] = {};
    const auto t0 = clock_type::now();
    for (int i = 0; i < n; ++i) {
        if (::send(s, buf, k_pkg, 0) != k_pkg || !read_full(s, buf, k_pkg)) {
            return -1;
        }
    }
    return std::chrono::duration<double, std::micro>(clock_type::now() - t0).count() / n;
}

double engine_round(pp_channel& ch, int n) {
    const auto t0 = clock_type::now();
    // The counter is never reset, so each round starts from its present total: after 200 completed
    // warm-up trips that is 12800, and the first echo is due at 12864.
    uint64_t want = ch.bytes.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        iovec* v = nullptr;
        while ((v = ch.ring->writer_get_one_blk()) == nullptr) {
            std::this_thread::yield();
        }
        std::memset(v->iov_base, 0, k_pkg);
        v->iov_len = k_pkg;
        ch.ring->writer_blk_bytes_done(1, true);
        want += k_pkg;
        const auto by = clock_type::now() + std::chrono::seconds(5);
        // Spins without sleeping, so no wake-up delay of this thread enters the time. An echo more
        // than five seconds late fails the round with -1.
        while (ch.bytes.load(std::memory_order_acquire) < want) {
            if (clock_type::now() > by) {
                return -1;
            }
        }
    }
    return std::chrono::duration<double, std::micro>(clock_type::now() - t0).count() / n;
}

// Takes a copy, since sorting reorders it. Nine values give index 4, the middle; four give index
// 2, the upper of the two middle ones.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    const int trips = argc > 2 ? std::atoi(argv[2]) : 2000;
    init_sock_service();
    const SOCKET l = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(at);
    // The port in at is still 0, so bind picks a free one and getsockname writes it back for both
    // clients to use.
    if (::bind(l, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 || ::listen(l, 4) != 0 ||
        ::getsockname(l, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
        std::printf("iocp_pingpong: no listener\n");
        return 1;
    }
    std::thread echo_a(echo_loop, l);
    std::thread echo_b(echo_loop, l); // one per client: both stay connected

    const SOCKET bare = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const int one = 1;
    ::setsockopt(bare, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
    if (::connect(bare, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0) {
        std::printf("iocp_pingpong: bare connect failed\n");
        return 1;
    }

    auto ee = std::make_shared<events_engine>();
    if (ee->open(10) != 0) {
        std::printf("iocp_pingpong: no engine\n");
        return 1;
    }
    std::atomic<bool> run{true};
    std::thread turner([&] {
        while (run.load(std::memory_order_relaxed)) {
            ee->check_once(1);
        }
    });
    auto ch = std::make_shared<pp_channel>();
    auto de = std::make_shared<itc_channel_de>();
    de->writer_open(256, 256, 0, false, 64);
    ch->ring = std::make_shared<itc_mgr>(de);
    const std::string addr = "127.0.0.1:" + std::to_string(ntohs(at.sin_port));
    int rc = ch->open(ee, tcp, conn_type::connector, addr, 32768);
    const auto by = clock_type::now() + std::chrono::seconds(10);
    while (rc == 0 && ch->up.load() == 0 && clock_type::now() < by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (rc != 0 || ch->up.load() != 1) {
        std::printf("iocp_pingpong: channel did not connect (%d)\n", rc);
        rc = 1;
    } else {
        std::vector<double> b, e;
        bare_round(bare, trips / 10); // warm-up
        engine_round(*ch, trips / 10);
        for (int r = 0; r < rounds; ++r) {
            b.push_back(bare_round(bare, trips));
            e.push_back(engine_round(*ch, trips));
        }
        const double mb = median(b), me = median(e);
        std::printf(
            "iocp_pingpong: %d rounds of %d round trips, %u cores: bare Winsock median %.1f us, "
            "completion-port engine median %.1f us, ratio %.2f\n",
            rounds, trips, std::thread::hardware_concurrency(), mb, me, mb > 0 ? me / mb : 0.0);
        // A failed round enters its list as -1, so when more than half of a side's rounds fail its
        // median is negative and the exit code is 1.
        rc = mb > 0 && me > 0 ? 0 : 1;
    }
    ch->close();
    // The turner is still running here, which gives the engine time to handle the close before its
    // thread is stopped and joined.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    run.store(false);
    turner.join();
    ::closesocket(bare);
    ::closesocket(l);
    echo_a.detach(); // each ends with its connection or the listener
    echo_b.detach();
    ch->sync_unload();
    ee->close();
    ee->sync_unload();
    std::fflush(stdout);
    return rc;
}
