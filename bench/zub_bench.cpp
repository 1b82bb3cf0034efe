// Package channel figures, each beside its natural baseline in the same run:
//  - post path on the application thread (spin lock, slot, 200-byte fill,
//    commit, wake-up) beside a boost spsc_queue hand-over of the same bytes;
//  - round trip through the channel to a spinning echo peer beside a bare
//    send()/recv() round trip to the same peer;
//  - receive and dispatch from memory beside a bare framing loop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/lockfree/spsc_queue.hpp>
#include "bench_console.h"
#include "bench_cores.h"

#include "ZUB_common/pkg_archive.h"
#include "csp_channel_api/csp_channel_api.h"
#include "csp_channel_api/pkg_recv_core.h"
#include "event_engine/events_engine.h"
#include "log/smart_log.h"
#include "single_engine/single_engine.h"

using namespace nm_tarn_api;

namespace {

using steady = std::chrono::steady_clock;
constexpr uint32_t k_body = 200;
using korva_bench::bench_cores;
using korva_bench::pin_self;
const bench_cores k_cores;
const int k_app_core = k_cores.app;
const int k_engine_core = k_cores.engine;
const int k_peer_core = k_cores.peer;

// Runs each benchmark with the calling thread on one core and puts it back after.
struct pinned_here {
    cpu_set_t old;
    explicit pinned_here(int core) {
        pthread_getaffinity_np(pthread_self(), sizeof(old), &old);
        pin_self(core);
    }
    ~pinned_here() { pthread_setaffinity_np(pthread_self(), sizeof(old), &old); }
};
constexpr uint32_t k_pkg = 44 + k_body;

class spin_lock {
public:
    void lock() {
        while (f_.test_and_set(std::memory_order_acquire)) {
        }
    }
    void unlock() { f_.clear(std::memory_order_release); }

private:
    std::atomic_flag f_ = ATOMIC_FLAG_INIT;
};

// One loopback connection served by a spinning thread: echoes or discards.
class spin_peer {
public:
    explicit spin_peer(bool echo) : echo_(echo) {
        lfd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t l = sizeof(a);
        ::bind(lfd_, reinterpret_cast<sockaddr*>(&a), l);
        ::listen(lfd_, 4);
        ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &l);
        port_ = ntohs(a.sin_port);
        th_ = std::thread([this] { run(); });
    }
    ~spin_peer() {
        stop_ = true;
        th_.join();
        ::close(lfd_);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    uint16_t port() const { return port_; }
    uint64_t bytes() const { return bytes_.load(std::memory_order_acquire); }
    // A paused peer sleeps instead of spinning, leaving its core to the other peer.
    void pause(bool on) { paused_.store(on, std::memory_order_release); }

private:
    void run() {
        pin_self(k_peer_core);
        pollfd p{lfd_, POLLIN, 0};
        int fd = -1;
        while (!stop_ && fd < 0) {
            if (::poll(&p, 1, 10) == 1) {
                fd = ::accept(lfd_, nullptr, nullptr);
            }
        }
        if (fd < 0) {
            return;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        std::vector<char> buf(1 << 20);
        while (!stop_) {
            if (paused_.load(std::memory_order_acquire)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n > 0) {
                if (echo_) {
                    ssize_t off = 0;
                    while (off < n) {
                        const ssize_t w = ::send(fd, buf.data() + off, n - off, MSG_NOSIGNAL);
                        if (w <= 0) {
                            break;
                        }
                        off += w;
                    }
                }
                bytes_.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
            } else if (n == 0) {
                break;
            }
        }
        ::close(fd);
    }

    bool echo_;
    int lfd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    std::atomic<uint64_t> bytes_{0};
    std::thread th_;
};

// An engine thread with one connected package channel.
struct channel_rig {
    single_engine eng;
    spin_peer peer;
    std::shared_ptr<csp_channel_api> ch;
    std::atomic<uint64_t> echoes{0};
    spin_lock lock;

    channel_rig(bool echo, bool busy) : peer(echo) {
        singleton<smart_log_handler, 0>::inst()->set_log_level(LOG_LEVEL_ERR, LOG_LEVEL_CHECK);
        eng.change_out_chan(1024, 16384);
        // busy: any load keeps a handler in busy polling, so the engine spins and
        // writers skip the wake-up; else no load ever does, and the engine waits in epoll.
        if (busy) {
            eng.get_engine()->set_busypolling_para(0, 0, 50);
        } else {
            eng.get_engine()->set_busypolling_para(~0ULL - 1, ~0ULL, 50);
        }
        eng.start(k_engine_core, 1);
        csp_handler_map_t m;
        m[7] = [this](const std::shared_ptr<csp_channel_api>&, package_info&) {
            echoes.fetch_add(1, std::memory_order_release);
            return 0;
        };
        ch = eng.create_tcp_connector_csp_sync(peer.address(), m, 5);
    }
    ~channel_rig() {
        if (ch) {
            ch->close();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        eng.stop();
        eng.join();
        if (ch) {
            ch->sync_unload();
        }
        eng.sync_unload();
    }
    bool post(const char* body) {
        lock.lock();
        uint8_t* p = ch->alloc_output_message_slot(k_pkg, 0);
        bool ok = false;
        if (p != nullptr) {
            smart_pkg_archive a(p, k_pkg, 7);
            auto* h = reinterpret_cast<smart_api_pkg_hdr*>(p);
            h->len_ = k_pkg;
            h->pkg_len_ = k_pkg;
            std::memcpy(p + 44, body, k_body);
            ok = ch->inc_output_message_slot(0);
        }
        lock.unlock();
        return ok;
    }
    void round_trip(const char* body) {
        const uint64_t want = echoes.load(std::memory_order_relaxed) + 1;
        while (!post(body)) {
        }
        while (echoes.load(std::memory_order_acquire) < want) {
        }
    }
    // Traffic until the tick has moved the handlers into busy polling.
    void warm_up(std::chrono::milliseconds d) {
        char body[k_body] = {};
        const auto end = steady::now() + d;
        while (steady::now() < end) {
            const uint64_t want = echoes.load() + 1;
            while (!post(body)) {
            }
            while (echoes.load(std::memory_order_acquire) < want && steady::now() < end) {
            }
        }
    }
};

void BM_post(benchmark::State& state) {
    const bool busy = state.range(0) != 0;
    channel_rig rig(false, busy);
    if (!rig.ch) {
        state.SkipWithError("no channel");
        return;
    }
    if (busy) {
        rig.warm_up(std::chrono::milliseconds(1500));
    }
    char body[k_body];
    std::memset(body, 'p', sizeof(body));
    constexpr int k_batch = 4096; // a quarter of the ring: posting never waits for the sender
    uint64_t posted = 0;
    const uint64_t base = rig.peer.bytes();
    for (auto _ : state) {
        for (int i = 0; i < k_batch; ++i) {
            if (!rig.post(body)) {
                state.SkipWithError("ring full");
                return;
            }
        }
        posted += k_batch;
        state.PauseTiming();
        while (rig.peer.bytes() - base < posted * k_pkg) {
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * k_batch);
    // Printed in seconds per post with an SI prefix (n = ns).
    state.counters["per_post"] =
        benchmark::Counter(k_batch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_post)->Arg(0)->Arg(1)->ArgName("busy")->UseRealTime()->Unit(benchmark::kMicrosecond);

// Baseline: the same 244 bytes handed to a consumer thread through boost's
// spsc_queue under the same lock, with an eventfd wake-up when the consumer sleeps in poll.
void BM_post_spsc(benchmark::State& state) {
    const bool busy = state.range(0) != 0;
    using blk = std::array<char, 256>;
    auto q = std::make_unique<boost::lockfree::spsc_queue<blk, boost::lockfree::capacity<16384>>>();
    const int efd = ::eventfd(0, EFD_NONBLOCK);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> popped{0};
    std::thread consumer([&] {
        blk b;
        while (!stop.load(std::memory_order_relaxed)) {
            if (!busy) {
                pollfd p{efd, POLLIN, 0};
                ::poll(&p, 1, 1);
                uint64_t v;
                (void)!::read(efd, &v, sizeof(v));
            }
            while (q->pop(b)) {
                popped.fetch_add(1, std::memory_order_release);
            }
        }
    });
    spin_lock lock;
    blk b{};
    char body[k_body];
    std::memset(body, 'p', sizeof(body));
    constexpr int k_batch = 4096;
    uint64_t pushed = 0;
    for (auto _ : state) {
        for (int i = 0; i < k_batch; ++i) {
            lock.lock();
            smart_pkg_archive a(reinterpret_cast<uint8_t*>(b.data()), k_pkg, 7);
            std::memcpy(b.data() + 44, body, k_body);
            q->push(b);
            if (!busy) {
                const uint64_t one = 1;
                (void)!::write(efd, &one, sizeof(one));
            }
            lock.unlock();
        }
        pushed += k_batch;
        state.PauseTiming();
        while (popped.load(std::memory_order_acquire) < pushed) {
        }
        state.ResumeTiming();
    }
    stop = true;
    consumer.join();
    ::close(efd);
    state.SetItemsProcessed(state.iterations() * k_batch);
    // Printed in seconds per post with an SI prefix (n = ns).
    state.counters["per_post"] =
        benchmark::Counter(k_batch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_post_spsc)->Arg(0)->Arg(1)->ArgName("busy")->UseRealTime()->Unit(benchmark::kMicrosecond);

// Round trip: commit on this thread, the peer echoes, the engine thread's
// handler sees the answer.
void BM_rtt_channel(benchmark::State& state) {
    const bool busy = state.range(0) != 0;
    pinned_here pin(k_app_core);
    channel_rig rig(true, busy);
    if (!rig.ch) {
        state.SkipWithError("no channel");
        return;
    }
    rig.warm_up(std::chrono::milliseconds(busy ? 1500 : 200));
    char body[k_body];
    std::memset(body, 'r', sizeof(body));
    for (auto _ : state) {
        rig.round_trip(body);
    }
    state.counters["busy"] = rig.ch->is_busy() ? 1 : 0;
}
BENCHMARK(BM_rtt_channel)->Arg(0)->Arg(1)->ArgName("busy")->UseRealTime()->Unit(benchmark::kMicrosecond);

// Baseline: bare send() and recv() of the same 244 bytes on a connected
// socket to the same kind of peer; recv spins (busy 1) or blocks (busy 0).
// A connected TCP socket to the peer; -1 when the connection fails.
int connect_bare(const spin_peer& peer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(peer.port());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

// One bare round trip of a package; false when the peer has gone.
bool bare_round_trip(int fd, const char* out, char* in, bool spin) {
    ::send(fd, out, k_pkg, MSG_NOSIGNAL);
    size_t got = 0;
    while (got < k_pkg) {
        const ssize_t n = ::recv(fd, in + got, k_pkg - got, spin ? MSG_DONTWAIT : 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0) {
            return false;
        }
    }
    return true;
}

void BM_rtt_bare(benchmark::State& state) {
    const bool busy = state.range(0) != 0;
    pinned_here pin(k_app_core);
    spin_peer peer(true);
    const int fd = connect_bare(peer);
    if (fd < 0) {
        state.SkipWithError("connect");
        return;
    }
    char out[k_pkg];
    char in[k_pkg];
    smart_pkg_archive arch(reinterpret_cast<uint8_t*>(out), k_pkg, 7);
    for (auto _ : state) {
        if (!bare_round_trip(fd, out, in, busy)) {
            state.SkipWithError("peer closed");
            break;
        }
    }
    ::close(fd);
}
BENCHMARK(BM_rtt_bare)->Arg(0)->Arg(1)->ArgName("busy")->UseRealTime()->Unit(benchmark::kMicrosecond);

// The two busy round trips above in one process, alternating short rounds on
// the same cores (each peer paused while the other runs); ratio = median of
// the per-round ratios channel / bare, which the machine's drift cancels out of.
void BM_rtt_paired(benchmark::State& state) {
    pinned_here pin(k_app_core);
    channel_rig rig(true, true);
    spin_peer bare_peer(true);
    const int fd = connect_bare(bare_peer);
    if (!rig.ch || fd < 0) {
        state.SkipWithError("no connection");
        if (fd >= 0) {
            ::close(fd);
        }
        return;
    }
    rig.warm_up(std::chrono::milliseconds(1500));
    char body[k_body];
    std::memset(body, 'r', sizeof(body));
    char out[k_pkg];
    char in[k_pkg];
    smart_pkg_archive arch(reinterpret_cast<uint8_t*>(out), k_pkg, 7);
    constexpr int k_round = 1000;
    constexpr int k_settle = 100; // round trips after a peer resumes (≥ its 1 ms nap), not timed
    auto timed = [&](auto&& one) {
        for (int i = 0; i < k_settle; ++i) {
            one();
        }
        const auto t0 = steady::now();
        for (int i = 0; i < k_round; ++i) {
            one();
        }
        return std::chrono::duration<double, std::micro>(steady::now() - t0).count() / k_round;
    };
    std::vector<double> chan_us, bare_us, ratios;
    bool ok = true;
    for (auto _ : state) {
        bare_peer.pause(true);
        rig.peer.pause(false);
        const double c = timed([&] { rig.round_trip(body); });
        rig.peer.pause(true);
        bare_peer.pause(false);
        const double b = timed([&] { ok = bare_round_trip(fd, out, in, true) && ok; });
        chan_us.push_back(c);
        bare_us.push_back(b);
        ratios.push_back(c / b);
    }
    rig.peer.pause(false);
    ::close(fd);
    if (!ok) {
        state.SkipWithError("peer closed");
        return;
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["chan_us"] = median(chan_us);
    state.counters["bare_us"] = median(bare_us);
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(BM_rtt_paired)->Iterations(25)->UseRealTime()->Unit(benchmark::kMillisecond);

std::string packages_of(uint32_t size, size_t total) {
    std::string s;
    std::string one(size, 'd');
    smart_pkg_archive a(reinterpret_cast<uint8_t*>(&one[0]), size, 7);
    auto* h = reinterpret_cast<smart_api_pkg_hdr*>(&one[0]);
    h->len_ = size;
    h->pkg_len_ = size;
    while (s.size() + size <= total) {
        s += one;
    }
    return s;
}

// Times the business loop over buf, packages of one size.
void time_dispatch(benchmark::State& state, pkg_recv_core& core, std::string& buf, uint32_t size) {
    for (auto _ : state) {
        bool invalid = false;
        benchmark::DoNotOptimize(core.handle_data_for_biz(reinterpret_cast<uint8_t*>(&buf[0]),
                                                          static_cast<uint32_t>(buf.size()), nullptr, invalid));
    }
    state.SetItemsProcessed(state.iterations() * (buf.size() / size));
    state.SetBytesProcessed(state.iterations() * buf.size());
}

void BM_recv_dispatch(benchmark::State& state) {
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    std::string buf = packages_of(size, 256 * 1024);
    pkg_recv_core core;
    uint64_t bytes_seen = 0;
    core.handlers()[7] = [&bytes_seen](const std::shared_ptr<csp_channel_api>&, package_info& r) {
        bytes_seen += static_cast<uint64_t>(std::get<3>(r));
        return 0;
    };
    time_dispatch(state, core, buf, size);
    benchmark::DoNotOptimize(bytes_seen);
}
BENCHMARK(BM_recv_dispatch)->Arg(100)->Arg(800);

// The dispatch record's peer text as built (a view of the channel's text) beside a std::string
// element, assigned into the reused record for every package (copy 1) or made afresh with each
// record (copy 2); a short IPv4 text fits the string's own buffer, a long IPv6 one does not.
void BM_recv_peer_text(benchmark::State& state) {
    const int64_t copy = state.range(0);
    std::string buf = packages_of(100, 256 * 1024);
    pkg_recv_core core;
    core.peer_text() = state.range(1) != 0 ? "[fe80::1c2d:3e4f:5a6b:7c8d]:54321" : "127.0.0.1:54321";
    std::string element;
    uint64_t seen = 0;
    core.handlers()[7] = [&](const std::shared_ptr<csp_channel_api>&, package_info& r) {
        const std::string_view text = std::get<4>(r);
        if (copy == 1) {
            element.assign(text.data(), text.size());
            seen += element.size();
        } else if (copy == 2) {
            std::string fresh(text);
            benchmark::DoNotOptimize(fresh.data());
            seen += fresh.size();
        } else {
            seen += text.size();
        }
        return 0;
    };
    time_dispatch(state, core, buf, 100);
    benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_recv_peer_text)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"copy", "long"});

// Baseline: cut by len_ and call one handler through a function pointer.
int bare_handler(uint32_t, const uint8_t*, int len) { return len; }
int (*volatile g_bare_handler)(uint32_t, const uint8_t*, int) = bare_handler;

void BM_recv_bare(benchmark::State& state) {
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    std::string buf = packages_of(size, 256 * 1024);
    const size_t n = buf.size() / size;
    for (auto _ : state) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(buf.data());
        size_t off = 0;
        uint64_t sum = 0;
        while (buf.size() - off >= 44) {
            uint32_t len;
            uint32_t op;
            std::memcpy(&len, p + off, 4);
            std::memcpy(&op, p + off + 4, 4);
            if (len < 44 || len > buf.size() - off) {
                break;
            }
            sum += static_cast<uint64_t>(g_bare_handler(op, p + off + 44, static_cast<int>(len - 44)));
            off += len;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * buf.size());
}
BENCHMARK(BM_recv_bare)->Arg(100)->Arg(800);

} // namespace

KORVA_BENCH_MAIN();
