// Reliable channels end to end through the creators, each beside a bare loop on
// the same path in the same run:
// - lossless throughput of the rup pair (loopback) and of rmp with one and with
//   three receivers, packages of 100 and 896 bytes, timed after one lap of the
//   receive ring (the lap's own figure is first_lap_MB/s); the bare loop carries the
//   same bytes with sendmmsg/recvmmsg in datagrams of the size the channel's
//   datagrams had (goal: at least 0.5x its MB/s);
// - one-way latency of the rup pair at 10,000 packages a second, the body
//   stamped with the monotonic clock, beside single datagrams of the same size
//   (goal: p50 at most 2x), timed after one lap of the receive ring as above.
//   The engines enter busy polling above 10,000 events in a second's tick, so
//   at this rate they would switch between spinning and waiting from run to
//   run: each run fixes the mode. "wait": the engines never busy-poll (they
//   sleep in epoll_wait) and the bare receiver sleeps in poll(); "spin": the
//   engines busy-poll and the bare receiver spins on a non-blocking recv. The
//   channel's delay is split at the sender's last sendmmsg and the receiver's
//   last recvmmsg before the handler runs (send_, wire_ and deliver_p50_us).
// The program runs in a network namespace of its own, on lo only. Datagrams are
// counted per socket by wrapping sendmmsg and sendmsg for the whole program.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bare_udp_loop.h"
#include "bench_console.h"
#include "event_engine/events_engine.h"
#include "netns_fixture.h"
#include "rxp_e2e_fixture.h"

using namespace nm_tarn_api;
using namespace rxp_test;

namespace {

constexpr int k_max_fd = 4096;
std::atomic<uint64_t> g_dgrams[k_max_fd];
std::atomic<uint64_t> g_bytes[k_max_fd];
// The latency run's sockets and when they last sent (sendmmsg called) and received (recvmmsg returned).
std::atomic<int> g_send_fd{-1}, g_recv_fd{-1};
std::atomic<uint64_t> g_last_send_ns{0}, g_last_recv_ns{0};

uint64_t mono_ns() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void count_sent(int fd, uint64_t n, uint64_t bytes) {
    if (fd >= 0 && fd < k_max_fd) {
        g_dgrams[fd].fetch_add(n, std::memory_order_relaxed);
        g_bytes[fd].fetch_add(bytes, std::memory_order_relaxed);
    }
}

} // namespace

extern "C" int sendmmsg(int fd, struct mmsghdr* v, unsigned int n, int flags) {
    using fn = int (*)(int, struct mmsghdr*, unsigned int, int);
    static const fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "sendmmsg"));
    if (fd == g_send_fd.load(std::memory_order_relaxed)) {
        g_last_send_ns.store(mono_ns(), std::memory_order_relaxed);
    }
    const int r = real(fd, v, n, flags);
    uint64_t bytes = 0;
    for (int i = 0; i < r; ++i) {
        bytes += v[i].msg_len;
    }
    count_sent(fd, r > 0 ? static_cast<uint64_t>(r) : 0, bytes);
    return r;
}

extern "C" int recvmmsg(int fd, struct mmsghdr* v, unsigned int n, int flags, struct timespec* timeout) {
    using fn = int (*)(int, struct mmsghdr*, unsigned int, int, struct timespec*);
    static const fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "recvmmsg"));
    const int r = real(fd, v, n, flags, timeout);
    if (r > 0 && fd == g_recv_fd.load(std::memory_order_relaxed)) {
        g_last_recv_ns.store(mono_ns(), std::memory_order_relaxed);
    }
    return r;
}

extern "C" ssize_t sendmsg(int fd, const struct msghdr* m, int flags) {
    using fn = ssize_t (*)(int, const struct msghdr*, int);
    static const fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "sendmsg"));
    const ssize_t r = real(fd, m, flags);
    if (r >= 0) {
        count_sent(fd, 1, static_cast<uint64_t>(r));
    }
    return r;
}

namespace {

enum path_t { k_rup = 0, k_rmp1 = 1, k_rmp3 = 3 };
// How the engines wait: their own busy-polling thresholds, never busy-polling, always.
enum wait_mode_t { k_engine_default = 0, k_wait = 1, k_spin = 2 };
constexpr uint64_t k_per_iteration = 50000;
constexpr uint32_t k_group_port = 30501;

size_t receivers_of(int path) { return path == k_rup ? 1 : static_cast<size_t>(path); }

// Mean datagram size of the channel's run, by path and package size, for the bare loop.
std::map<std::pair<int, uint32_t>, uint64_t>& datagram_sizes() {
    static std::map<std::pair<int, uint32_t>, uint64_t> m;
    return m;
}
std::map<std::string, double>& figures() {
    static std::map<std::string, double> m;
    return m;
}
std::string key_of(int path, uint32_t size) {
    return (path == k_rup ? std::string("rup") : "rmp" + std::to_string(path)) + "/" + std::to_string(size);
}

int sock_fd(const std::shared_ptr<csp_channel_api>& ch) {
    return ch->get_rmp()->node()->get_recv_channels().at(0)->get_sock_fd();
}

// The channels of one path, joined; null sender when they did not join.
struct channels {
    single_engine es, er;
    std::shared_ptr<csp_channel_api> tx;
    std::vector<std::shared_ptr<csp_channel_api>> rx;

    bool open(int path, const std::vector<csp_pkg_handler_t>& handlers, int mode = k_engine_default) {
        quiet_log();
        for (single_engine* e : {&es, &er}) {
            if (mode == k_wait) {
                e->get_engine()->set_busypolling_para(~0ULL, ~0ULL, 50);
            } else if (mode == k_spin) {
                e->get_engine()->set_busypolling_para(0, 0, 50);
            }
        }
        if (!es.start(-1, 1) || !er.start(-1, 1)) {
            return false;
        }
        const std::string group = "239.5.5.5:" + std::to_string(k_group_port);
        if (path == k_rup) {
            tx = es.create_rup_listener_csp("127.0.0.1:0", {});
            if (tx) {
                rx.push_back(er.create_rup_connector_csp("127.0.0.1:" + std::to_string(bound_port(tx)),
                                                         {{k_opcode, handlers[0]}}));
            }
        } else {
            for (size_t i = 0; i < receivers_of(path); ++i) {
                rx.push_back(er.create_rmp_connector_csp(group + ",127.0.0.1:30502,127.0.0.1",
                                                         {{k_opcode, handlers[i]}}, 0, nullptr));
            }
            tx = es.create_rmp_listener_csp(group + ",127.0.0.1:30502", {}, nullptr);
        }
        const size_t n = rx.size();
        return tx && std::all_of(rx.begin(), rx.end(), [](const auto& c) { return c != nullptr; }) &&
               korva_test::wait_until([&] { return tx->get_rmp()->get_connected_member_count() == n; }, 10000ms);
    }
    ~channels() {
        std::vector<std::shared_ptr<csp_channel_api>> all = rx;
        all.push_back(tx);
        teardown(all, {&es, &er});
    }
};

void BM_channel(benchmark::State& state) {
    const int path = static_cast<int>(state.range(0));
    const uint32_t size = static_cast<uint32_t>(state.range(1));
    std::vector<order_check> got(receivers_of(path));
    std::vector<csp_pkg_handler_t> handlers;
    for (auto& g : got) {
        handlers.push_back(g.handler());
    }
    channels ch;
    if (!ch.open(path, handlers)) {
        state.SkipWithError("channels did not join");
        return;
    }
    const int fd = sock_fd(ch.tx);
    uint64_t next = 0;
    auto post_to = [&](uint64_t end) {
        for (; next < end; ++next) {
            while (!post_counted(*ch.tx, next, size)) {
                std::this_thread::yield();
            }
        }
        return korva_test::wait_until(
            [&] { return std::all_of(got.begin(), got.end(), [&](order_check& g) { return g.next.load() == end; }); },
            60000ms);
    };
    // One lap of the receive ring before the clock starts: its first lap takes a
    // page fault per package (a 4 KiB block each), a cost of the first lap only.
    const uint64_t warm = single_engine::k_buffer_size;
    const auto w0 = std::chrono::steady_clock::now();
    if (!post_to(warm)) {
        state.SkipWithError("warm-up not delivered");
        return;
    }
    const double warm_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    const uint64_t d0 = g_dgrams[fd].load(), b0 = g_bytes[fd].load();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!post_to(next + k_per_iteration)) {
            state.SkipWithError("not delivered");
            return;
        }
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (auto& g : got) {
        if (g.faults.load() != 0) {
            state.SkipWithError(("out of order: " + g.first_fault).c_str());
            return;
        }
    }
    const uint64_t dgrams = g_dgrams[fd].load() - d0, bytes = g_bytes[fd].load() - b0;
    const double msgs = static_cast<double>(next - warm);
    datagram_sizes()[{path, size}] = dgrams != 0 ? bytes / dgrams : size;
    figures()["channel " + key_of(path, size)] = msgs * size / secs / 1e6;
    state.SetItemsProcessed(static_cast<int64_t>(next - warm));
    state.SetBytesProcessed(static_cast<int64_t>((next - warm) * size));
    state.counters["MB/s"] = msgs * size / secs / 1e6;
    state.counters["first_lap_MB/s"] = static_cast<double>(warm * size) / warm_secs / 1e6;
    state.counters["dgrams/s"] = static_cast<double>(dgrams) / secs;
    state.counters["msgs/dgram"] = dgrams != 0 ? msgs / static_cast<double>(dgrams) : 0;
    state.counters["dgram_bytes"] = static_cast<double>(datagram_sizes()[{path, size}]);
}

void BM_bare(benchmark::State& state) {
    const int path = static_cast<int>(state.range(0));
    const uint32_t size = static_cast<uint32_t>(state.range(1));
    const auto it = datagram_sizes().find({path, size});
    const uint64_t dsize = it != datagram_sizes().end() ? it->second : size;
    const sockaddr_in group = korva_bench::bare_addr("239.5.5.6", k_group_port + 10);
    korva_bench::bare_udp_loop loop(path == k_rup ? nullptr : &group, receivers_of(path), dsize);
    const uint64_t per_iteration = (k_per_iteration * size + loop.dgram_size() - 1) / loop.dgram_size();
    bool lost = false;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        lost = !loop.send(per_iteration);
        if (lost) {
            break;
        }
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (lost) {
        state.SkipWithError("the bare loop lost datagrams");
        return;
    }
    const double bytes = static_cast<double>(loop.sent() * loop.dgram_size());
    figures()["bare " + key_of(path, size)] = bytes / secs / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(loop.sent() * loop.dgram_size()));
    state.counters["MB/s"] = bytes / secs / 1e6;
    state.counters["dgrams/s"] = static_cast<double>(loop.sent()) / secs;
    state.counters["dgram_bytes"] = static_cast<double>(loop.dgram_size());
    state.counters["window"] = static_cast<double>(loop.window());
}

// ---- latency ---------------------------------------------------------------------

constexpr uint64_t k_rate_ns = 100000; // 10,000 a second
constexpr size_t k_samples = 20000;
constexpr uint64_t k_pace_spin_ns = 30000;
const char* mode_name(int mode) { return mode == k_spin ? "spin" : "wait"; }

// Sleeps through most of the gap and spins the rest: a thread spinning the
// whole gap takes a core the engines' and the receiver's wake-ups then wait for.
void pace(uint64_t start, size_t i) {
    const uint64_t at = start + i * k_rate_ns;
    const uint64_t now = mono_ns();
    if (at > now + k_pace_spin_ns) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(at - now - k_pace_spin_ns));
    }
    while (mono_ns() < at) {
    }
}

// Quantile q of v, which is sorted.
double quantile_us(const std::vector<uint64_t>& v, double q) {
    return static_cast<double>(v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))]) / 1e3;
}

double p50_us(std::vector<uint64_t>& v) {
    std::sort(v.begin(), v.end());
    return quantile_us(v, 0.5);
}

void report_latency(benchmark::State& state, std::vector<uint64_t>& v, const std::string& name) {
    const double p50 = p50_us(v);
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = quantile_us(v, 0.99);
    state.counters["p999_us"] = quantile_us(v, 0.999);
    figures()[name] = p50;
}

void BM_latency_channel(benchmark::State& state) {
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    std::vector<uint64_t> lat(k_samples), send(k_samples), wire(k_samples), deliver(k_samples);
    std::atomic<size_t> n{0};
    std::atomic<uint64_t> warmed{0};
    const uint64_t warm = single_engine::k_buffer_size;
    csp_pkg_handler_t h = [&](const std::shared_ptr<csp_channel_api>&, package_info& r) {
        if (warmed.load(std::memory_order_relaxed) < warm) {
            warmed.fetch_add(1, std::memory_order_release);
            return 0;
        }
        const uint64_t now = mono_ns();
        uint64_t stamp = 0;
        std::memcpy(&stamp, std::get<2>(r), 8);
        const size_t i = n.load(std::memory_order_relaxed);
        if (i < lat.size()) {
            const uint64_t sent = g_last_send_ns.load(std::memory_order_relaxed);
            const uint64_t recvd = g_last_recv_ns.load(std::memory_order_relaxed);
            lat[i] = now - stamp;
            send[i] = sent - stamp;
            wire[i] = recvd - sent;
            deliver[i] = now - recvd;
            n.store(i + 1, std::memory_order_release);
        }
        return 0;
    };
    channels ch;
    if (!ch.open(k_rup, {h}, mode)) {
        state.SkipWithError("channels did not join");
        return;
    }
    g_send_fd = sock_fd(ch.tx);
    g_recv_fd = sock_fd(ch.rx[0]);
    // One lap of the receive ring first: its first lap takes a page fault per package.
    for (uint64_t i = 0; i < warm; ++i) {
        while (!post_counted(*ch.tx, i, size)) {
            std::this_thread::yield();
        }
    }
    if (!korva_test::wait_until([&] { return warmed.load(std::memory_order_acquire) == warm; }, 20000ms)) {
        state.SkipWithError("warm-up not delivered");
        return;
    }
    for (auto _ : state) {
        const uint64_t start = mono_ns();
        for (size_t i = 0; i < k_samples; ++i) {
            pace(start, i);
            uint8_t* p = nullptr;
            while ((p = ch.tx->alloc_output_message_slot(size, 0)) == nullptr) {
            }
            smart_pkg_archive a(p, size, k_opcode);
            auto* hd = reinterpret_cast<smart_api_pkg_hdr*>(p);
            hd->len_ = size;
            hd->pkg_len_ = size;
            const uint64_t stamp = mono_ns();
            std::memcpy(p + 44, &stamp, 8);
            ch.tx->inc_output_message_slot(0);
        }
        if (!korva_test::wait_until([&] { return n.load(std::memory_order_acquire) == k_samples; }, 20000ms)) {
            state.SkipWithError("not delivered");
            return;
        }
    }
    g_send_fd = -1;
    g_recv_fd = -1;
    state.counters["send_p50_us"] = p50_us(send);
    state.counters["wire_p50_us"] = p50_us(wire);
    state.counters["deliver_p50_us"] = p50_us(deliver);
    report_latency(state, lat, std::string("channel latency p50 ") + mode_name(mode) + " " + std::to_string(size));
}

void BM_latency_bare(benchmark::State& state) {
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    const bool spin = mode == k_spin;
    sockaddr_in dest{};
    std::vector<int> rfds = korva_bench::bare_receivers(nullptr, 1, dest);
    const int sfd = korva_bench::bare_sender(false);
    std::vector<uint64_t> lat(k_samples);
    std::atomic<size_t> n{0};
    std::atomic<bool> stop{false};
    std::thread rt([&] {
        std::vector<uint8_t> buf(4096);
        while (!stop.load(std::memory_order_relaxed)) {
            pollfd p{rfds[0], POLLIN, 0};
            if ((!spin && ::poll(&p, 1, 10) != 1) || ::recv(rfds[0], buf.data(), buf.size(), MSG_DONTWAIT) < 8) {
                continue;
            }
            const uint64_t now = mono_ns();
            uint64_t stamp = 0;
            std::memcpy(&stamp, buf.data(), 8);
            const size_t i = n.load(std::memory_order_relaxed);
            if (i < lat.size()) {
                lat[i] = now - stamp;
                n.store(i + 1, std::memory_order_release);
            }
        }
    });
    std::vector<uint8_t> data(size, 0x5A);
    bool lost = false;
    for (auto _ : state) {
        const uint64_t start = mono_ns();
        for (size_t i = 0; i < k_samples; ++i) {
            pace(start, i);
            const uint64_t stamp = mono_ns();
            std::memcpy(data.data(), &stamp, 8);
            ::sendto(sfd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof(dest));
        }
        lost = !korva_test::wait_until([&] { return n.load(std::memory_order_acquire) == k_samples; }, 10000ms);
    }
    stop = true;
    rt.join();
    ::close(rfds[0]);
    ::close(sfd);
    if (lost) {
        state.SkipWithError("the bare loop lost datagrams");
        return;
    }
    report_latency(state, lat, std::string("bare latency p50 ") + mode_name(mode) + " " + std::to_string(size));
}

void register_all() {
    for (int path : {k_rup, k_rmp1, k_rmp3}) {
        for (int size : {100, 896}) {
            benchmark::RegisterBenchmark(("channel/" + key_of(path, size)).c_str(), BM_channel)
                ->Args({path, size})
                ->Iterations(4)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("bare/" + key_of(path, size)).c_str(), BM_bare)
                ->Args({path, size})
                ->Iterations(4)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (int mode : {k_wait, k_spin}) {
        for (int size : {100, 896}) {
            const std::string suffix = std::string("rup/") + std::to_string(size) + "/" + mode_name(mode);
            benchmark::RegisterBenchmark(("latency/channel/" + suffix).c_str(), BM_latency_channel)
                ->Args({size, mode})
                ->Iterations(1)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("latency/bare/" + suffix).c_str(), BM_latency_bare)
                ->Args({size, mode})
                ->Iterations(1)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::string why = korva_test::enter_private_netns();
    if (!why.empty()) {
        std::printf("rxp_bench skipped: %s\n", why.c_str());
        return 0;
    }
    if (korva_bench::run_registered(&argc, argv, register_all) != 0) {
        return 1;
    }
    auto& f = figures();
    for (int path : {k_rup, k_rmp1, k_rmp3}) {
        for (uint32_t size : {100u, 896u}) {
            const std::string k = key_of(path, size);
            if (f.count("channel " + k) != 0 && f.count("bare " + k) != 0) {
                std::printf("ratio %s MB/s channel/bare: %.2f (goal >= 0.5)\n", k.c_str(),
                            f["channel " + k] / f["bare " + k]);
            }
        }
    }
    for (const char* mode : {"wait", "spin"}) {
        for (uint32_t size : {100u, 896u}) {
            const std::string tail = std::string(mode) + " " + std::to_string(size);
            const std::string c = "channel latency p50 " + tail, b = "bare latency p50 " + tail;
            if (f.count(c) != 0 && f.count(b) != 0) {
                std::printf("ratio rup/%u/%s p50 latency channel/bare: %.2f (goal <= 2)\n", size, mode, f[c] / f[b]);
            }
        }
    }
    return 0;
}
