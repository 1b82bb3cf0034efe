// ReqInsertOrder on the application thread beside its natural floor, alternated in one run:
// over TCP (busy-polled engine) beside the native post of a ready 227-byte body under the trade
// lock; over UDP beside a bare sendto() of the same datagram on a non-blocking socket. The
// counters give ns per call of each and their ratio. And the loopback round trip insert ->
// front -> 1006 -> OnRspInsertOrder beside a bare send()/recv() of the same 271 and 337 bytes to
// the same front, alternated, on pinned cores: p50 and p99 of each and the ratio of medians. And
// what this machine charges for the calls those figures are made of: a system call (getppid, and
// epoll_wait with a zero timeout), a clock read and a cache line's trip between the cores in use, as
// a row of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Q5FtdcTraderApiImp.h"
#include "bench_console.h"
#include "bench_cores.h"
#include "log/smart_log.h"
#include "paired_batches.h"
#include "sink_front.h"
#include "trade_fixtures/wire_image.h"

namespace {

using korva_bench::bench_cores;
using korva_bench::pin_self;
using korva_bench::sink_front;
using steady = std::chrono::steady_clock;
constexpr uint32_t k_pkg = 271; // 1005 with its header
constexpr int k_batch = 4096;
constexpr const char* k_account = "ACC001";
constexpr uint32_t k_account_no = 1001;

struct session_spi : q5ftdcapi::CQ5FtdcTraderSpi {
    void OnFrontConnected(q5ftdcapi::TQ5FtdcApiType) override { up.fetch_add(1); }
    void OnRspInsertOrder(q5ftdcapi::CQ5FtdcRspOperOrderField* r, q5ftdcapi::CQ5FtdcRspErrorField* e) override {
        if (r != nullptr && e == nullptr && r->ExchangeID[0] == 'S') {
            answers.fetch_add(1, std::memory_order_release);
        }
    }
    std::atomic<int> up{0};
    std::atomic<std::uint64_t> answers{0};
};

// The 1006 of the round trip, 337 bytes: RequestID 1, Q5OrderID 9001, session 55, cu2501 on SHFE,
// wire instrument type 1, hedge 1 (a hedge of 0 is delivered with two ERR lines written on the
// engine thread, which the round trip would time).
std::vector<std::uint8_t> insert_answer() {
    trade_fixtures::package_image p(1006, 293);
    p.i32(4, 1).i64(20, 9001).i32(46, 55).text(75, "cu2501").u8(212, 3).u8(213, 1).u8(216, 1).u8(217, 1).u8(220, 1);
    return p.bytes();
}

// The far end of the round trip: one listener takes every link (the Api's two and the bare one)
// and a thread spinning on its own core answers each 1005 with the ready 1006 and each heartbeat
// with its answer; other packages are read and dropped. It spins on epoll and reads only the links
// that have bytes, so a request waits for it the same on every link: visiting each link in turn
// made the wait depend on where in the visit a link stood, and the alternated trips each met their
// own link at a fixed point of it.
class answer_front {
public:
    explicit answer_front(int core) : answer_(insert_answer()) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len);
        ::listen(fd_, 8);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        addr_ = a;
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        ep_ = ::epoll_create1(0);
        watch(fd_);
        th_ = std::thread([this, core] {
            pin_self(core);
            run();
        });
    }
    ~answer_front() {
        stop_.store(true, std::memory_order_release);
        th_.join();
        for (const auto& c : conns_) {
            ::close(c.fd);
        }
        ::close(fd_);
        ::close(ep_);
    }
    answer_front(const answer_front&) = delete;
    answer_front& operator=(const answer_front&) = delete;
    std::string front(int) const { return "tcp://127.0.0.1:" + std::to_string(ntohs(addr_.sin_port)); }
    const sockaddr_in& addr() const { return addr_; }
    std::size_t answer_size() const { return answer_.size(); }

private:
    static constexpr std::uint32_t k_op_insert = 1005;
    static constexpr std::uint32_t k_op_hb = 0xF0054322u;
    struct conn {
        int fd = -1;
        std::vector<std::uint8_t> in = std::vector<std::uint8_t>(1 << 16);
        std::size_t have = 0;
    };
    void watch(int fd) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
    }
    void run() {
        trade_fixtures::package_image hb(0xF0054323u, 4);
        epoll_event ready[8];
        while (!stop_.load(std::memory_order_acquire)) {
            const int k = ::epoll_wait(ep_, ready, 8, 0);
            for (int i = 0; i < k; ++i) {
                if (ready[i].data.fd == fd_) {
                    const int fd = ::accept(fd_, nullptr, nullptr);
                    if (fd >= 0) {
                        const int one = 1;
                        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                        conns_.push_back(conn{fd});
                        watch(fd);
                    }
                    continue;
                }
                const auto it =
                    std::find_if(conns_.begin(), conns_.end(), [&](const conn& c) { return c.fd == ready[i].data.fd; });
                if (it == conns_.end()) {
                    continue;
                }
                conn& c = *it;
                const ssize_t n = ::recv(c.fd, c.in.data() + c.have, c.in.size() - c.have, MSG_DONTWAIT);
                if (n == 0) {
                    ::epoll_ctl(ep_, EPOLL_CTL_DEL, c.fd, nullptr); // the peer is gone
                }
                if (n <= 0) {
                    continue;
                }
                c.have += static_cast<std::size_t>(n);
                std::size_t at = 0;
                while (c.have - at >= trade_fixtures::hdr_size) {
                    std::uint32_t len = 0;
                    std::uint32_t op = 0;
                    std::memcpy(&len, c.in.data() + at, 4);
                    std::memcpy(&op, c.in.data() + at + 4, 4);
                    if (len < trade_fixtures::hdr_size || len > c.in.size()) {
                        c.have = at = 0; // not a package stream: start again
                        break;
                    }
                    if (c.have - at < len) {
                        break;
                    }
                    if (op == k_op_insert) {
                        ::send(c.fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
                    } else if (op == k_op_hb) {
                        ::send(c.fd, hb.bytes().data(), hb.bytes().size(), MSG_NOSIGNAL);
                    }
                    at += len;
                }
                std::memmove(c.in.data(), c.in.data() + at, c.have - at);
                c.have -= at;
            }
        }
    }

    const std::vector<std::uint8_t> answer_;
    int fd_ = -1;
    int ep_ = -1;
    sockaddr_in addr_{};
    std::vector<conn> conns_; // front thread
    std::atomic<bool> stop_{false};
    std::thread th_;
};

// A UDP socket on loopback that nobody reads: the datagrams' far end.
struct udp_hole {
    udp_hole() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        addr = a;
    }
    ~udp_hole() { ::close(fd); }
    int fd = -1;
    sockaddr_in addr{};
};

// A logged-in trade Api on Front (its links' far end) with cu on SHFE in its directory;
// output_core and input_core as Init takes them, used on a machine of 8 cores or more.
template <class Front>
struct rig {
    template <class... A>
    rig(bool udp, int output_core, int input_core, A&&... front_args) : front(std::forward<A>(front_args)...) {
        api = static_cast<q5ftdcapi::CQ5FtdcTraderApiImp*>(q5ftdcapi::CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi());
        if (udp) {
            api->RegUdpAddr(("udp://127.0.0.1:" + std::to_string(ntohs(hole.addr.sin_port))).c_str());
        }
        const bool pin = std::thread::hardware_concurrency() >= 8;
        ok = api->Init(front.front(0).c_str(), front.front(1).c_str(), &spi, pin ? output_core : -1,
                       pin ? input_core : -1) == 0;
        api->SetLogLevel(LOG_LEVEL_ERR, LOG_LEVEL_CHECK);
        ok = ok && api->SetBusyPolling(0, 0) == 1;
        const auto end = steady::now() + std::chrono::seconds(5);
        while (ok && spi.up.load() < 2 && steady::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ok = ok && spi.up.load() == 2;
        q5ftdcapi::CQ5FtdcReqUserLoginField f;
        std::memset(&f, 0, sizeof(f));
        std::strcpy(f.AccountID, k_account);
        std::strcpy(f.Password, "123456");
        std::strcpy(f.AppID, "bench");
        f.SessionType = 2;
        ok = ok && api->ReqUserLogin(&f) == 0;
        ns_quarlo::pkg_login_rsp rsp;
        std::memset(&rsp, 0, sizeof(rsp));
        rsp.server_version = 3;
        rsp.session_id_ = 55;
        rsp.account_no_ = k_account_no;
        rsp.socket_type_ = udp ? 2 : 1;
        if (ok) {
            api->spi_agent().on_rsp_login(&rsp, 1);
        }
        ok = ok && api->trade_login_status() == 3 && api->udp_order_on() == udp;
        // The directory: cu on SHFE, client id CLI0001 for type 0.
        ns_quarlo::pkg_client_info_nty ci;
        std::memset(&ci, 0, sizeof(ci));
        std::strcpy(ci.client_id_[2][0], "CLI0001");
        ci.client_key_[2][0] = q5ftdcapi::CQ5TraderSpiAgent::client_key(k_account_no, 3, 0);
        api->spi_agent().on_client_info_body(&ci, sizeof(ci));
        std::vector<uint8_t> v(18, 0);
        v[0] = 1;
        v[4] = 1;
        std::memcpy(v.data() + 8, "cu", 2);
        v[17] = 3;
        api->spi_agent().on_variety_info_body(v.data(), v.size());
        native = api->native();
        std::memset(&order, 0, sizeof(order));
        std::strcpy(order.AccountID, k_account);
        std::strcpy(order.InstrumentID, "cu2501");
        order.InsertPrice = 70000.5;
        order.OrderAmount = 3;
        order.BuySellType = 1;
        order.OpenCloseType = 1;
        order.InsertType = 1;
        order.OrderType = 1;
        order.OrderProperty = '0';
        order.RequestID = 1;
        // The ready body and datagram of the same order, for the baselines.
        std::memset(&body, 0, sizeof(body));
        body.request_id_ = 1;
        body.exchange_id_ = 3;
        body.account_no_ = k_account_no;
        std::memcpy(body.client_id_, "CLI0001", 7);
        std::memcpy(body.contract_id_, "cu2501", 6);
        body.insert_price_ = 70000.5;
        body.order_amount_ = 3;
        body.buy_sell_ = 1;
        body.open_close_ = 1;
        body.speculator_ = 1;
        body.order_type_ = 1;
        body.order_property_ = 1;
        body.contract_type_ = 1;
        body.price_type_ = 1;
        body.insert_type_ = 1;
        if (udp) {
            raw = ::socket(AF_INET, SOCK_DGRAM, 0);
            ::fcntl(raw, F_SETFL, ::fcntl(raw, F_GETFL) | O_NONBLOCK);
            // The baseline sends the very datagram the Api sends.
            native->set_udp_send([this](const void* p, int n) {
                datagram.assign(static_cast<const char*>(p), static_cast<const char*>(p) + n);
                return n;
            });
            ok = ok && api->ReqInsertOrder(&order) == 0 && datagram.size() == 44 + 68 + 7 + 6;
            native->set_udp_send(nullptr);
        }
    }
    ~rig() {
        api->Release();
        if (raw >= 0) {
            ::close(raw);
        }
    }
    bool insert() { return api->ReqInsertOrder(&order) == 0; }
    bool native_post() {
        native->lock_trade();
        const q5_api::rb_field_t f = native->get_rb_field(ns_quarlo::pkg_order_insert_req::pkg_opcode, 1, 0);
        bool posted = false;
        if (f.first != nullptr) {
            std::memcpy(f.first, &body, sizeof(body));
            posted = native->post_trade_message() == 0;
        }
        native->unlock_trade();
        return posted;
    }
    // The same two paths up to the commit: the insert refused at its last check (no client id
    // for Speculator 1), the native path not posted; the engine sees nothing.
    bool insert_uncommitted() {
        order.Speculator = 1;
        const bool refused = api->ReqInsertOrder(&order) == 13;
        order.Speculator = 0;
        return refused;
    }
    bool native_uncommitted() {
        native->lock_trade();
        const q5_api::rb_field_t f = native->get_rb_field(ns_quarlo::pkg_order_insert_req::pkg_opcode, 1, 0);
        if (f.first != nullptr) {
            std::memcpy(f.first, &body, sizeof(body));
            benchmark::ClobberMemory();
        }
        native->unlock_trade();
        return f.first != nullptr;
    }
    bool bare_sendto() {
        return ::sendto(raw, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&hole.addr),
                        sizeof(hole.addr)) == static_cast<ssize_t>(datagram.size());
    }
    bool drain(uint64_t posted) {
        const auto end = steady::now() + std::chrono::seconds(10);
        while (front.bytes() < posted * k_pkg) {
            if (steady::now() > end) {
                std::fprintf(stderr, "drain: posted %llu, front has %llu bytes\n",
                             static_cast<unsigned long long>(posted), static_cast<unsigned long long>(front.bytes()));
                return false;
            }
        }
        return true;
    }

    udp_hole hole;
    Front front;
    session_spi spi;
    q5ftdcapi::CQ5FtdcTraderApiImp* api = nullptr;
    q5_api::q5_trader_api_imp* native = nullptr;
    q5ftdcapi::CQ5FtdcInsertOrderField order{};
    ns_quarlo::pkg_order_insert_req body{};
    std::vector<char> datagram;
    int raw = -1;
    bool ok = false;
};

// The application thread on cores.app for a scope (on a machine of 8 cores or more), its old
// affinity back after: the post figures move with whichever core the scheduler picks.
class app_pin {
public:
    explicit app_pin(int core) {
        pthread_getaffinity_np(pthread_self(), sizeof(old_), &old_);
        if (std::thread::hardware_concurrency() >= 8) {
            pin_self(core);
        }
    }
    ~app_pin() { pthread_setaffinity_np(pthread_self(), sizeof(old_), &old_); }
    app_pin(const app_pin&) = delete;
    app_pin& operator=(const app_pin&) = delete;

private:
    cpu_set_t old_;
};

// One pair of post paths on a rig of its own (a and b take the rig), the application thread pinned
// after the rig so its threads do not inherit the pin; the counters insert_ns, b_name, ratio.
template <class A, class B, class Drain>
void post_pair(benchmark::State& state, bool udp, bool quiet, A&& a, B&& b, Drain&& drain, const char* b_name) {
    const bench_cores cores;
    // The sink on the peer core: unpinned, it woke wherever the scheduler put it, the application's
    // or the engine's core among them, in the middle of a timed batch.
    rig<sink_front> r(udp, cores.engine, cores.engine, std::thread::hardware_concurrency() >= 8 ? cores.peer : -1);
    const app_pin pin(cores.app);
    if (!r.ok) {
        state.SkipWithError(udp ? "trade Api not on the UDP path" : "trade Api not connected and logged in");
        return;
    }
    if (quiet) {
        r.api->SetLogLevel(LOG_LEVEL_FATAL, LOG_LEVEL_CHECK);
    }
    const korva_bench::paired_result p = korva_bench::run_paired_batches(
        state, k_batch, [&] { return a(r); }, [&] { return b(r); }, [&](uint64_t posted) { return drain(r, posted); });
    if (p.ok) {
        state.counters["insert_ns"] = p.a_ns;
        state.counters[b_name] = p.b_ns;
        state.counters["ratio"] = p.a_ns / p.b_ns;
    }
}
using post_rig = rig<sink_front>;

// ns per call of f over n calls.
template <class F>
double ns_per_call(int n, F&& f) {
    const auto t0 = steady::now();
    for (int i = 0; i < n; ++i) {
        f();
    }
    return std::chrono::duration<double, std::nano>(steady::now() - t0).count() / n;
}

// ns for a cache line to go from core a to core b and back, on two threads of their own. The
// hypervisor places the cores: on machine B a pair took 0.1 or 0.45 us by where their cores were at
// the time, and the round trip's ratio follows the application's, the engine's and the front's.
double line_round_trip_ns(int a, int b) {
    constexpr std::uint32_t k_exchanges = 20000;
    alignas(64) std::atomic<std::uint32_t> line{0};
    double ns = 0;
    std::thread pong([&] {
        pin_self(b);
        for (std::uint32_t i = 0; i < k_exchanges; ++i) {
            while (line.load(std::memory_order_acquire) != 2 * i + 1) {
            }
            line.store(2 * i + 2, std::memory_order_release);
        }
    });
    std::thread ping([&] {
        pin_self(a);
        const auto t0 = steady::now();
        for (std::uint32_t i = 0; i < k_exchanges; ++i) {
            line.store(2 * i + 1, std::memory_order_release);
            while (line.load(std::memory_order_acquire) != 2 * i + 2) {
            }
        }
        ns = std::chrono::duration<double, std::nano>(steady::now() - t0).count() / k_exchanges;
    });
    ping.join();
    pong.join();
    return ns;
}

// The machine the other rows ran on, measured on the application's core: one system call, as a
// getppid and as an epoll_wait with a zero timeout on an empty set, and one clock_gettime. A busy
// engine turn costs a system call or two, so the round trip's ratio moves with the first two; and
// a cache line's trip between each pair of the round trip's cores.
void BM_machine_calls(benchmark::State& state) {
    const bench_cores cores;
    const app_pin pin(cores.app);
    const int ep = ::epoll_create1(0);
    epoll_event ev[1];
    double getppid_ns = 0;
    double epoll_ns = 0;
    double clock_ns = 0;
    for (auto _ : state) {
        getppid_ns = ns_per_call(20000, [] { benchmark::DoNotOptimize(::syscall(SYS_getppid)); });
        epoll_ns = ns_per_call(20000, [&] { benchmark::DoNotOptimize(::epoll_wait(ep, ev, 1, 0)); });
        clock_ns = ns_per_call(200000, [] {
            timespec t{};
            ::clock_gettime(CLOCK_MONOTONIC, &t);
            benchmark::DoNotOptimize(t);
        });
    }
    ::close(ep);
    state.counters["cores"] = std::thread::hardware_concurrency();
    state.counters["getppid_ns"] = getppid_ns;
    state.counters["epoll_wait0_ns"] = epoll_ns;
    state.counters["clock_gettime_ns"] = clock_ns;
    if (std::thread::hardware_concurrency() >= 8) {
        state.counters["line_app_engine_ns"] = line_round_trip_ns(cores.app, cores.engine);
        state.counters["line_engine_front_ns"] = line_round_trip_ns(cores.engine, cores.peer);
        state.counters["line_app_front_ns"] = line_round_trip_ns(cores.app, cores.peer);
    }
}
BENCHMARK(BM_machine_calls)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
bool no_drain(post_rig&, uint64_t) { return true; }

void BM_insert_tcp_paired(benchmark::State& state) {
    post_pair(
        state, false, false, [](post_rig& r) { return r.insert(); }, [](post_rig& r) { return r.native_post(); },
        [](post_rig& r, uint64_t posted) { return r.drain(posted); }, "native_post_ns");
}
BENCHMARK(BM_insert_tcp_paired)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The insert's own cost beside the native path's, neither committed: the checks, conversions and
// lookups without the engine's share of the post. The refusal's line is below the log level.
void BM_insert_tcp_uncommitted(benchmark::State& state) {
    post_pair(
        state, false, true, [](post_rig& r) { return r.insert_uncommitted(); },
        [](post_rig& r) { return r.native_uncommitted(); }, no_drain, "native_ns");
}
BENCHMARK(BM_insert_tcp_uncommitted)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_insert_udp_paired(benchmark::State& state) {
    post_pair(
        state, true, false, [](post_rig& r) { return r.insert(); }, [](post_rig& r) { return r.bare_sendto(); },
        no_drain, "sendto_ns");
}
BENCHMARK(BM_insert_udp_paired)->UseRealTime()->Unit(benchmark::kMicrosecond);

// p50 and p99 of the samples (sorted in place).
std::pair<double, double> p50_p99(std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[v.size() * 99 / 100]};
}

// One bare exchange on a link to the front: the request sent whole, then the answer read whole
// with calls that never wait. False on a short send, the end of the stream, or give_up().
template <class GiveUp>
bool bare_exchange(int fd, const std::vector<std::uint8_t>& out, std::vector<std::uint8_t>& in, GiveUp&& give_up) {
    if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
        return false;
    }
    for (std::size_t got = 0; got < in.size();) {
        const ssize_t n = ::recv(fd, in.data() + got, in.size() - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0 || give_up()) {
            return false;
        }
    }
    return true;
}

// A link of its own to the front that makes the bare trip on the Api's threading: the application
// hands the request to a relay thread on another core through one cache line; the relay sends it,
// reads its socket without waiting as a busy engine turn does (one call a turn, idle or not), and
// hands the answer back the same way. What the Api's trip takes beyond it is the library's.
class relay_link {
public:
    relay_link(const sockaddr_in& front, int core, const std::vector<std::uint8_t>& out, std::size_t answer)
        : out_(out), in_(answer) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        ok = ::connect(fd_, reinterpret_cast<const sockaddr*>(&front), sizeof(front)) == 0;
        th_ = std::thread([this, core] {
            if (std::thread::hardware_concurrency() >= 8) {
                pin_self(core);
            }
            run();
        });
    }
    ~relay_link() {
        stop_.store(true, std::memory_order_release);
        th_.join();
        ::close(fd_);
    }
    relay_link(const relay_link&) = delete;
    relay_link& operator=(const relay_link&) = delete;

    // On the application thread: ns from the hand-over to the answer in hand, -1 on a failure.
    double trip() {
        const auto t0 = steady::now();
        const std::uint64_t n = ++asked_;
        ask_.store(n, std::memory_order_release);
        const auto end = t0 + std::chrono::seconds(10);
        for (;;) {
            const std::uint64_t d = done_.load(std::memory_order_acquire);
            if (d == n) {
                return std::chrono::duration<double, std::nano>(steady::now() - t0).count();
            }
            if (d == k_failed || steady::now() > end) {
                return -1.0;
            }
        }
    }
    bool ok = false;

private:
    static constexpr std::uint64_t k_failed = ~0ULL;
    void run() {
        std::uint64_t seen = 0;
        while (!stop_.load(std::memory_order_acquire)) {
            const std::uint64_t n = ask_.load(std::memory_order_acquire);
            if (n == seen) {
                char c;
                if (::recv(fd_, &c, 1, MSG_DONTWAIT | MSG_PEEK) > 0) {
                    done_.store(k_failed, std::memory_order_release); // nothing comes unasked
                    return;
                }
                continue;
            }
            seen = n;
            const bool answered =
                bare_exchange(fd_, out_, in_, [this] { return stop_.load(std::memory_order_acquire); });
            done_.store(answered ? n : k_failed, std::memory_order_release);
        }
    }

    const std::vector<std::uint8_t> out_;
    std::vector<std::uint8_t> in_;
    int fd_ = -1;
    std::uint64_t asked_ = 0; // application thread
    alignas(64) std::atomic<std::uint64_t> ask_{0};
    alignas(64) std::atomic<std::uint64_t> done_{0};
    std::atomic<bool> stop_{false};
    std::thread th_;
};

// The round trips' common rig: the Api on its front, the application thread pinned, and a bare link
// to the same front with the request's bytes.
struct trip_rig {
    trip_rig() : r(false, cores.engine, cores.engine, cores.peer), app(cores.app), req(1005, sizeof(r.body)) {
        const int one = 1;
        ::setsockopt(bare, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        ok = r.ok && ::connect(bare, reinterpret_cast<const sockaddr*>(&r.front.addr()), sizeof(sockaddr_in)) == 0;
        out = req.bytes();
        std::memcpy(out.data() + trade_fixtures::hdr_size, &r.body, sizeof(r.body));
        in.resize(r.front.answer_size());
    }
    ~trip_rig() { ::close(bare); }
    trip_rig(const trip_rig&) = delete;
    trip_rig& operator=(const trip_rig&) = delete;

    double api_trip() {
        const std::uint64_t before = r.spi.answers.load(std::memory_order_acquire);
        const auto t0 = steady::now();
        if (!r.insert()) {
            return -1.0;
        }
        const auto end = t0 + std::chrono::seconds(10);
        while (r.spi.answers.load(std::memory_order_acquire) == before) {
            if (steady::now() > end) {
                return -1.0;
            }
        }
        return std::chrono::duration<double, std::nano>(steady::now() - t0).count();
    }
    double bare_trip() {
        const auto t0 = steady::now();
        const auto end = t0 + std::chrono::seconds(10);
        if (!bare_exchange(bare, out, in, [&] { return steady::now() > end; })) {
            return -1.0;
        }
        return std::chrono::duration<double, std::nano>(steady::now() - t0).count();
    }

    const bench_cores cores;
    rig<answer_front> r;
    const app_pin app;
    trade_fixtures::package_image req;
    const int bare = ::socket(AF_INET, SOCK_STREAM, 0);
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> in;
    bool ok = false;
};

// Rounds of one trip of each kind, back to back, the order rotated every round so that no kind
// always follows the same one; after a warm-up round set, each kind's samples in ns, or none when
// a trip failed or timed out.
template <std::size_t N>
std::array<std::vector<double>, N> rotated_trips(benchmark::State& state,
                                                 const std::array<std::function<double()>, N>& trips) {
    constexpr int k_rounds = 2000;
    std::array<std::vector<double>, N> ns;
    bool ok = true;
    // Each trip starts after an untimed pause of 0-4 us drawn afresh, so that it meets the front's
    // and the engine's polling loops at any point of their turns: trips started back to back met
    // them at a point that held for a whole run, and the medians moved by microseconds between runs.
    std::uint32_t lcg = 2463534242u;
    const auto pause = [&lcg] {
        lcg = lcg * 1664525u + 1013904223u;
        const auto until = steady::now() + std::chrono::nanoseconds((lcg >> 8) % 4000);
        while (steady::now() < until) {
        }
    };
    const auto round = [&](int i, bool keep) {
        for (std::size_t j = 0; ok && j < N; ++j) {
            const std::size_t kind = (static_cast<std::size_t>(i) + j) % N;
            pause();
            const double t = trips[kind]();
            ok = t >= 0;
            if (keep) {
                ns[kind].push_back(t);
            }
        }
    };
    for (int i = 0; ok && i < k_rounds; ++i) {
        round(i, false);
    }
    for (auto _ : state) {
        for (int i = 0; ok && i < k_rounds; ++i) {
            round(i, true);
        }
        if (!ok) {
            break;
        }
    }
    if (!ok || ns[0].empty()) {
        state.SkipWithError("a round trip failed or timed out");
        return {};
    }
    return ns;
}

// One round trip at a time, the Api's and the bare one alternated, each timed on the
// application thread from the call to the answer in hand.
void BM_round_trip_paired(benchmark::State& state) {
    trip_rig t;
    if (!t.ok) {
        state.SkipWithError("trade Api not connected and logged in");
        return;
    }
    auto ns = rotated_trips<2>(state, {[&] { return t.api_trip(); }, [&] { return t.bare_trip(); }});
    if (ns[0].empty()) {
        return;
    }
    const auto a = p50_p99(ns[0]);
    const auto b = p50_p99(ns[1]);
    state.counters["api_p50_ns"] = a.first;
    state.counters["api_p99_ns"] = a.second;
    state.counters["bare_p50_ns"] = b.first;
    state.counters["bare_p99_ns"] = b.second;
    state.counters["ratio_p50"] = a.first / b.first;
}
BENCHMARK(BM_round_trip_paired)->UseRealTime()->Unit(benchmark::kMillisecond);

// The threading's floor beside both: the Api's trip, the relay's (the bare trip handed to a thread
// on the relay core, bench_cores) and the bare one, rotated. api_vs_relay is what the library adds
// to its threading; relay_vs_bare what that threading costs.
void BM_round_trip_floor(benchmark::State& state) {
    trip_rig t;
    relay_link relay(t.r.front.addr(), t.cores.relay, t.out, t.in.size());
    if (!t.ok || !relay.ok) {
        state.SkipWithError("trade Api not connected and logged in, or the relay not connected");
        return;
    }
    auto ns = rotated_trips<3>(
        state, {[&] { return t.api_trip(); }, [&] { return relay.trip(); }, [&] { return t.bare_trip(); }});
    if (ns[0].empty()) {
        return;
    }
    const double api = p50_p99(ns[0]).first;
    const double via = p50_p99(ns[1]).first;
    const double bare = p50_p99(ns[2]).first;
    state.counters["api_p50_ns"] = api;
    state.counters["relay_p50_ns"] = via;
    state.counters["bare_p50_ns"] = bare;
    state.counters["api_vs_relay"] = api / via;
    state.counters["relay_vs_bare"] = via / bare;
    state.counters["ratio_p50"] = api / bare;
}
BENCHMARK(BM_round_trip_floor)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

KORVA_BENCH_MAIN();
