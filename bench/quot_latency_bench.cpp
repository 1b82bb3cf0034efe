// Push -> OnMarketData latency: a front pushes one-record 2082 packages with a CLOCK_MONOTONIC ns
// stamp in lastPrice and a sequence number in turnover to the quote Api (engine pinned, busy
// polling), whose OnMarketData takes now - stamp. The baseline, alternated in the same run, sends
// the same bytes on a second loopback link to a bare thread busy-polling a non-blocking recv().
// Counters: p50, p99 and p99.9 of both, their ratios, and gaps or reordering seen (must be 0).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "KORVAMdApi.h"
#include "bench_console.h"
#include "bench_cores.h"
#include "log/smart_log.h"
#include "quot_pushes.h"
#include "sink_front.h"

namespace {

using korva_bench::bench_cores;
using korva_bench::pin_self;
using korva_bench::send_heartbeat_answer;
using steady = std::chrono::steady_clock;
// Measures how long a package takes from just before send() until a receiver notes it, for the Api
// and for a plain recv() loop. The benchmark thread plays the front: it accepts both connections,
// writes sequence number and stamp into one reused package, sends it and spins until the
// receiver's samples show that number. The samples object is the only meeting point of the two
// threads, and its seen counter publishes the latencies. Warm-up rounds are cut off before the
// percentiles are taken, and the receiver thread is joined before the sockets are closed.
constexpr size_t k_stamp_off = 48 + 137; // lastPrice of the only record
constexpr size_t k_seq_off = 48 + 208;   // turnover
constexpr int k_rounds = 5000;
constexpr int k_warm = 500;

uint64_t mono_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened to 64 bits before the multiplication. Stamp and arrival time both come from this
    // clock, so their difference is valid across cores.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Latencies by sequence number, and whether any came out of turn.
struct samples {
    explicit samples(size_t n) : ns(n) {}
    void note(uint64_t seq, uint64_t stamp) {
        // The clock is read first, so the bookkeeping below is not part of the latency.
        const uint64_t now = mono_ns();
        // After a gap the expected number moves on to the one received: if 5 is due and 7 arrives,
        // one misorder is counted, ns[7] stays 0 and 8 is due next. The size check keeps a stray
        // number from writing outside ns.
        if (seq != next_ || seq >= ns.size()) {
            misordered.fetch_add(1, std::memory_order_relaxed);
        } else {
            ns[seq] = static_cast<double>(now - stamp);
        }
        next_ = seq + 1;
        // The release store pairs with the acquire load in push: once the pusher sees seq + 1, it
        // may also read ns[seq]. It is stored for misordered packages too, so the pusher does not
        // wait for them until its timeout.
        seen.store(seq + 1, std::memory_order_release);
    }
    // Sized in the constructor and not resized, so recording a sample neither allocates nor moves
    // the elements.
    std::vector<double> ns;
    std::atomic<uint64_t> seen{0};
    std::atomic<uint64_t> misordered{0};

private:
    uint64_t next_ = 0; // the receiving thread's own
};

struct stamp_spi : KORVATORVIKMDAPI::KORVAMdSpi {
    explicit stamp_spi(size_t n) : got(n) {}
    void OnFrontConnected() override { up.store(true, std::memory_order_release); }
    void OnMarketData(KORVADepthMarketDataField* md) override {
        // Both values travel as doubles, which hold integers exactly up to 2^53; in nanoseconds
        // that is about 104 days of the monotonic clock.
        got.note(static_cast<uint64_t>(md->turnover), static_cast<uint64_t>(md->lastPrice));
    }
    std::atomic<bool> up{false};
    samples got;
};

// The bare receiver: busy-polls a non-blocking recv() and stamps each whole package.
class bare_receiver {
public:
    bare_receiver(int fd, size_t pkg, size_t n, int core) : fd_(fd), pkg_(pkg), got(n) {
        // Started in the constructor body, when all members exist. got is declared after th_, so a
        // thread started from the initializer list could run before got was built.
        th_ = std::thread([this, core] {
            if (core >= 0) {
                pin_self(core);
            }
            run();
        });
    }
    ~bare_receiver() {
        // The loop polls this flag instead of blocking in recv(), so the join returns without the
        // socket being closed. The descriptor stays with the caller.
        stop_.store(true, std::memory_order_release);
        th_.join();
    }
    bare_receiver(const bare_receiver&) = delete;
    bare_receiver& operator=(const bare_receiver&) = delete;

private:
    void run() {
        std::vector<char> in(pkg_ * 4);
        size_t have = 0;
        while (!stop_.load(std::memory_order_acquire)) {
            const ssize_t n = ::recv(fd_, in.data() + have, in.size() - have, MSG_DONTWAIT);
            // No data yet, a closed peer and an error are treated alike: keep polling until stop_
            // is set.
            if (n <= 0) {
                continue;
            }
            have += static_cast<size_t>(n);
            size_t at = 0;
            for (; have - at >= pkg_; at += pkg_) {
                double stamp = 0;
                double seq = 0;
                std::memcpy(&stamp, in.data() + at + k_stamp_off, sizeof stamp);
                std::memcpy(&seq, in.data() + at + k_seq_off, sizeof seq);
                got.note(static_cast<uint64_t>(seq), static_cast<uint64_t>(stamp));
            }
            // Moves an incomplete package to the front. With 700 bytes read and 496-byte packages,
            // one is noted and 204 bytes stay. Less than one package remains each time, so the
            // four-package buffer has room for the next recv().
            std::memmove(in.data(), in.data() + at, have - at);
            have -= at;
        }
    }
    int fd_;
    size_t pkg_;
    std::atomic<bool> stop_{false};
    std::thread th_;

public:
    samples got;
};

int loopback_listener(sockaddr_in& a) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    a = sockaddr_in{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    // Port 0 lets the kernel choose a free port, and getsockname() writes it back into a, where
    // the caller finds it for both connections.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void no_delay(int fd) {
    // Turns off Nagle's algorithm, so that a small package is not held back while earlier data is
    // unacknowledged.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

double pct(std::vector<double>& v, double p) {
    std::sort(v.begin(), v.end());
    // Needs a non-empty v, since size() - 1 would wrap. For 5000 samples p99.9 is index 4995 of
    // the sorted values, with four samples above it.
    return v[std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * p))];
}

// The pusher (this thread, on the peer core) sends one package to one side at a time, the Api's
// and the bare one alternated, and waits for it to be seen before the next.
void BM_push_to_on_market_data(benchmark::State& state) {
    const bench_cores cores;
    const bool pin = std::thread::hardware_concurrency() >= 8;
    // Room for every sequence number of the run: (500 + 5000) * 1 with the single iteration
    // registered below.
    const size_t total = static_cast<size_t>(k_warm + k_rounds) * state.max_iterations;
    sockaddr_in addr{};
    const int lfd = loopback_listener(addr);
    stamp_spi spi(total);
    KORVATORVIKMDAPI::KORVAMdApi* api = KORVATORVIKMDAPI::KORVAMdApi::CreateKORVAMdApi();
    api->SetLogLevel(LOG_LEVEL_CHECK + 1, LOG_LEVEL_CHECK + 1);
    const std::string front = "tcp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    bool ok =
        lfd >= 0 && api->Init(front.c_str(), &spi, pin ? cores.engine : -1, -1) == 0 && api->SetBusyPolling(0, 0) == 1;
    // The Api's connection is accepted before the bare socket connects to the same listener, so
    // the two descriptors cannot be mixed up. After a failed step the later ones are skipped and
    // their descriptors stay -1.
    const int api_fd = ok ? ::accept(lfd, nullptr, nullptr) : -1;
    const int bare_out = ::socket(AF_INET, SOCK_STREAM, 0);
    ok = ok && api_fd >= 0 && ::connect(bare_out, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    const int bare_in = ok ? ::accept(lfd, nullptr, nullptr) : -1;
    ok = ok && bare_in >= 0;
    const auto up_by = steady::now() + std::chrono::seconds(10);
    while (ok && !spi.up.load(std::memory_order_acquire)) {
        ok = steady::now() < up_by;
    }
    cpu_set_t old;
    // Saved so that the thread gets its old mask back at the end. Pinning waits until after Init
    // because new threads inherit their creator's mask; the bare receiver, created later, pins
    // itself.
    pthread_getaffinity_np(pthread_self(), sizeof(old), &old);
    if (pin) {
        pin_self(cores.peer);
    }
    no_delay(api_fd);
    no_delay(bare_in);
    // A total of 0 still yields one package, here 496 bytes.
    std::string pkg = korva_bench::pushes_of(1, 0);
    uint64_t api_seq = 0;
    uint64_t bare_seq = 0;
    {
        bare_receiver bare(bare_out, pkg.size(), total, pin ? cores.app : -1);
        auto next_hb = steady::now();
        char drain[4096];
        const auto push = [&](int fd, samples& to, uint64_t& seq) {
            const double s = static_cast<double>(seq);
            std::memcpy(&pkg[k_seq_off], &s, sizeof s);
            // Stamped last, right before send(), so writing the sequence number is not measured.
            const double stamp = static_cast<double>(mono_ns());
            std::memcpy(&pkg[k_stamp_off], &stamp, sizeof stamp);
            if (::send(fd, pkg.data(), pkg.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(pkg.size())) {
                return false;
            }
            ++seq;
            const auto end = steady::now() + std::chrono::seconds(10);
            // seq has already been raised, and seen holds the last number plus one: after package
            // 0 both are 1 and the wait ends. This keeps a single package in flight.
            while (to.seen.load(std::memory_order_acquire) < seq) {
                if (steady::now() > end) {
                    return false;
                }
            }
            return true;
        };
        const auto round = [&](int i) {
            // Discards whatever the Api has sent, so that its data does not pile up in this
            // socket's receive buffer.
            while (::recv(api_fd, drain, sizeof(drain), MSG_DONTWAIT) > 0) {
            }
            if (steady::now() >= next_hb) {
                next_hb += std::chrono::seconds(1);
                send_heartbeat_answer(api_fd);
            }
            // Even rounds send to the Api first, odd rounds to the bare receiver, so neither side
            // keeps the advantage of one position.
            if ((i & 1) == 0) {
                return push(api_fd, spi.got, api_seq) && push(bare_in, bare.got, bare_seq);
            }
            return push(bare_in, bare.got, bare_seq) && push(api_fd, spi.got, api_seq);
        };
        std::vector<double> api_ns;
        std::vector<double> bare_ns;
        for (auto _ : state) {
            // The first 500 samples of an iteration are warm-up. Here the range is [500, 5500),
            // and it fits the bare side too, because every completed round raises both sequence
            // numbers by one.
            const uint64_t from = api_seq + k_warm;
            for (int i = 0; ok && i < k_warm + k_rounds; ++i) {
                ok = round(i);
            }
            if (!ok) {
                break;
            }
            api_ns.insert(api_ns.end(), spi.got.ns.begin() + static_cast<std::ptrdiff_t>(from),
                          spi.got.ns.begin() + static_cast<std::ptrdiff_t>(api_seq));
            bare_ns.insert(bare_ns.end(), bare.got.ns.begin() + static_cast<std::ptrdiff_t>(from),
                           bare.got.ns.begin() + static_cast<std::ptrdiff_t>(bare_seq));
        }
        if (ok && !api_ns.empty()) {
            const double a50 = pct(api_ns, 0.5), a99 = pct(api_ns, 0.99), a999 = pct(api_ns, 0.999);
            const double b50 = pct(bare_ns, 0.5), b99 = pct(bare_ns, 0.99), b999 = pct(bare_ns, 0.999);
            state.counters["api_p50_ns"] = a50;
            state.counters["api_p99_ns"] = a99;
            state.counters["api_p999_ns"] = a999;
            state.counters["bare_p50_ns"] = b50;
            state.counters["bare_p99_ns"] = b99;
            state.counters["bare_p999_ns"] = b999;
            state.counters["ratio_p50"] = a50 / b50;
            state.counters["ratio_p99"] = a99 / b99;
            state.counters["ratio_p999"] = a999 / b999;
            state.counters["out_of_turn"] = static_cast<double>(spi.got.misordered.load() + bare.got.misordered.load());
            state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
        }
    }
    pthread_setaffinity_np(pthread_self(), sizeof(old), &old);
    // The Api was given a pointer to the local spi, so it is released while spi still exists, and
    // before the sockets are closed.
    api->Release();
    for (const int fd : {api_fd, bare_in, bare_out, lfd}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (!ok) {
        // Reported only after cleanup, so a failed run also restores the affinity, releases the
        // Api and closes its descriptors.
        state.SkipWithError("the Api did not connect, or a push was not seen within 10 s");
    }
}
BENCHMARK(BM_push_to_on_market_data)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

KORVA_BENCH_MAIN();
