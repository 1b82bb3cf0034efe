// Ring hand-off between two pinned cores, 64-byte payloads: the plain ring,
// the managed growing ring (the endpoints' output path) and
// boost::lockfree::spsc_queue in the same run. Throughput, its ratio to boost,
// and one-way latency p50/p99/p99.9 of a single message in flight. Every round
// runs the three in another of their six orders, each after a short untimed
// pass on the same queue: fixed positions moved the ratios by up to 2x.
// Every reader pauses once per empty poll, the same for all three: spinning
// flat out, its polls took the writer's index line back after each store, and
// the one-way p50 of each queue then fell into one of two modes about 150 ns
// apart on distant cores, which one changing with code layout.
//
// Cores: RING_BENCH_CORES="a,b" (writer, reader); default the 2nd and 3rd allowed core.

#include <pthread.h>
#include <sched.h>
#include <x86intrin.h>
#include "bench_console.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/lockfree/spsc_queue.hpp>

#include "data_struct/itc_channel.h"
#include "data_struct/itc_channel_de.h"
#include "data_struct/itc_mgr.h"
#include "data_struct/itc_reader.h"

using namespace nm_tarn_api;

namespace {

constexpr uint64_t k_capacity = 1024;
constexpr uint64_t k_msgs_per_iter = 1 << 20;
constexpr uint64_t k_pings_per_iter = 20000;
constexpr uint64_t k_warm_msgs = 1 << 16;
constexpr uint64_t k_warm_pings = 2000;

struct alignas(64) msg {
    uint64_t seq_;
    uint64_t tsc_;
    char pad_[48];
};
static_assert(sizeof(msg) == 64, "64-byte payload");

int g_cores[2] = {1, 2};

void pick_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> allowed;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        for (int i = 0; i < CPU_SETSIZE; ++i) {
            if (CPU_ISSET(i, &set)) {
                allowed.push_back(i);
            }
        }
    }
    if (allowed.size() >= 3) {
        g_cores[0] = allowed[1];
        g_cores[1] = allowed[2];
    } else if (allowed.size() == 2) {
        g_cores[0] = allowed[0];
        g_cores[1] = allowed[1];
    }
    if (const char* env = std::getenv("RING_BENCH_CORES")) {
        std::sscanf(env, "%d,%d", &g_cores[0], &g_cores[1]);
    }
}

void pin(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

double g_tsc_per_ns = 1.0;

void calibrate_tsc() {
    const auto t0 = std::chrono::steady_clock::now();
    const uint64_t c0 = __rdtsc();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint64_t c1 = __rdtsc();
    const auto t1 = std::chrono::steady_clock::now();
    g_tsc_per_ns = static_cast<double>(c1 - c0) /
                   static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
}

inline void relax() { __builtin_ia32_pause(); }

// Every queue: push(seq, tsc) queues one 64-byte msg the way its API is meant
// to be used (the rings fill the block in place, boost copies a value in);
// drain(f) on the reader calls f(const msg&) for everything queued and
// returns how many.
const char kPad[48] = "sixty-four byte payload: seq, stamp and padding";

inline void fill(msg* p, uint64_t seq, uint64_t tsc) {
    p->seq_ = seq;
    p->tsc_ = tsc;
    std::memcpy(p->pad_, kPad, sizeof(kPad));
}
struct plain_ring {
    itc_channel ring_;
    plain_ring() { ring_.writer_open(k_capacity, sizeof(msg), false, 64); }
    void push(uint64_t seq, uint64_t tsc) {
        iovec* v;
        while ((v = ring_.writer_get_one_blk()) == nullptr) {
            relax();
        }
        fill(static_cast<msg*>(v->iov_base), seq, tsc);
        v->iov_len = sizeof(msg);
        ring_.writer_blk_bytes_done(1, false);
    }
    template <class F>
    uint64_t drain(F&& f) {
        uint64_t cnt = 0;
        iovec* v = ring_.reader_get_data(cnt);
        for (uint64_t i = 0; i < cnt; ++i) {
            f(*static_cast<const msg*>(v[i].iov_base));
        }
        ring_.reader_blk_done(static_cast<uint32_t>(cnt));
        return cnt;
    }
};

struct managed_ring {
    std::shared_ptr<itc_channel_de> ring_ = std::make_shared<itc_channel_de>();
    std::shared_ptr<itc_mgr> mgr_;
    std::shared_ptr<itc_reader> rd_;
    managed_ring() {
        ring_->writer_open(k_capacity, sizeof(msg), 0, false, 64); // no growth: same memory as the others
        mgr_ = std::make_shared<itc_mgr>(ring_);
        rd_ = mgr_->add_reader(0, "bench", false);
    }
    ~managed_ring() { mgr_->sync_unload(); }
    void push(uint64_t seq, uint64_t tsc) {
        iovec* v;
        while ((v = mgr_->writer_get_one_blk()) == nullptr) {
            relax();
        }
        fill(static_cast<msg*>(v->iov_base), seq, tsc);
        v->iov_len = sizeof(msg);
        mgr_->writer_blk_bytes_done(1, false);
    }
    template <class F>
    uint64_t drain(F&& f) {
        uint64_t cnt = 0;
        iovec* v = rd_->get_unread_blk(cnt);
        for (uint64_t i = 0; i < cnt; ++i) {
            f(*static_cast<const msg*>(v[i].iov_base));
        }
        rd_->reader_blk_done(static_cast<uint32_t>(cnt));
        return cnt;
    }
};

struct boost_spsc {
    boost::lockfree::spsc_queue<msg, boost::lockfree::capacity<k_capacity>> q_;
    void push(uint64_t seq, uint64_t tsc) {
        msg m;
        fill(&m, seq, tsc);
        while (!q_.push(m)) {
            relax();
        }
    }
    template <class F>
    uint64_t drain(F&& f) {
        return q_.consume_all(f);
    }
};

// The reader's loop in both parts: drains q until n messages have gone
// through f, pausing once per empty poll.
template <class Q, class F>
void read_all(Q* q, uint64_t n, F&& f) {
    for (uint64_t got = 0; got < n;) {
        const uint64_t k = q->drain(f);
        if (k == 0) {
            relax();
        }
        got += k;
    }
}

// Writer on the calling thread, reader on its own thread, both pinned.
// Returns seconds for n messages; bad counts lost or reordered ones.
template <class Q>
double throughput_pass(Q* q, uint64_t n, uint64_t& bad) {
    std::atomic<bool> ready{false};
    uint64_t reader_bad = 0; // written once, after the run
    // The reader takes what it needs by value: a reference into the writer's
    // stack frame would share a cache line with the writer's locals.
    std::thread reader([qp = q, n, &ready, &reader_bad] {
        pin(g_cores[1]);
        ready.store(true, std::memory_order_release);
        uint64_t next = 0;
        uint64_t wrong = 0;
        read_all(qp, n, [&](const msg& m) {
            wrong += m.seq_ != next;
            ++next;
        });
        reader_bad = wrong;
    });
    while (!ready.load(std::memory_order_acquire)) {
        relax();
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < n; ++i) {
        q->push(i, 0);
    }
    reader.join();
    bad += reader_bad;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A fresh queue, warmed by an untimed pass; seconds for k_msgs_per_iter.
template <class Q>
double throughput_round(uint64_t& bad) {
    auto q = std::make_unique<Q>();
    throughput_pass(q.get(), k_warm_msgs, bad);
    return throughput_pass(q.get(), k_msgs_per_iter, bad);
}

// The ack on lines of its own: a small heap block lands beside whatever is
// allocated next to it (the reader thread's state, say).
struct alignas(128) ack_line {
    std::atomic<uint64_t> v_{~0ULL};
};

// Samples left out because the reader's clock read earlier than the writer's
// stamp: the two cores' counters of a virtual machine are not always in step.
std::atomic<uint64_t> g_clock_behind{0};

// One message in flight: the writer stamps it and waits for the reader's ack.
// Returns the one-way times in TSC ticks (up to n).
template <class Q>
std::vector<uint64_t> latency_pass(Q* q, std::atomic<uint64_t>* ack, uint64_t n, bool timed) {
    ack->store(~0ULL, std::memory_order_relaxed); // before the reader starts
    std::vector<uint64_t> got_ns;
    std::thread reader([qp = q, ackp = ack, n, timed, &got_ns] {
        pin(g_cores[1]);
        std::vector<uint64_t> mine; // the reader's own: nothing it writes shares a line with the writer
        mine.reserve(n);
        uint64_t behind = 0;
        read_all(qp, n, [&](const msg& m) {
            const uint64_t now = __rdtsc();
            if (now >= m.tsc_) {
                mine.push_back(now - m.tsc_);
            } else {
                ++behind;
            }
            ackp->store(m.seq_, std::memory_order_release);
        });
        got_ns.swap(mine);
        if (timed) {
            g_clock_behind.fetch_add(behind, std::memory_order_relaxed);
        }
    });
    for (uint64_t i = 0; i < n; ++i) {
        q->push(i, __rdtsc());
        while (ack->load(std::memory_order_acquire) != i) {
            relax();
        }
    }
    reader.join();
    return got_ns;
}

// A fresh queue, warmed by an untimed pass; k_pings_per_iter samples.
template <class Q>
std::vector<uint64_t> latency_round() {
    auto q = std::make_unique<Q>();
    auto ack = std::make_unique<ack_line>();
    latency_pass(q.get(), &ack->v_, k_warm_pings, false);
    return latency_pass(q.get(), &ack->v_, k_pings_per_iter, true);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

const char* const kNames[3] = {"plain", "managed", "boost"};

// Round r runs the queues (indices into kNames) in kOrders[r % 6]: each
// queue runs first, second and last, after either neighbour, equally often.
constexpr int kOrders[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};

// Queue q (an index into kNames) in one round of part P (throughput or latency).
template <class P, class... A>
auto run_queue(int q, A&... a) {
    switch (q) {
        case 0:
            return P::template run<plain_ring>(a...);
        case 1:
            return P::template run<managed_ring>(a...);
        default:
            return P::template run<boost_spsc>(a...);
    }
}

struct throughput_part {
    template <class Q>
    static double run(uint64_t& bad) {
        return throughput_round<Q>(bad);
    }
};

struct latency_part {
    template <class Q>
    static std::vector<uint64_t> run() {
        return latency_round<Q>();
    }
};

// The machine is shared: the three queues take turns within every round, in
// an order that changes from round to round, and the ratio is the median of
// the per-round ratios.
void BM_Throughput(benchmark::State& state) {
    pin(g_cores[0]);
    std::vector<double> rate[3], ratio_plain, ratio_managed;
    uint64_t bad = 0;
    uint64_t r = 0;
    for (auto _ : state) {
        double t[3];
        for (const int q : kOrders[r++ % 6]) {
            t[q] = run_queue<throughput_part>(q, bad);
        }
        for (int i = 0; i < 3; ++i) {
            rate[i].push_back(static_cast<double>(k_msgs_per_iter) / t[i]);
        }
        ratio_plain.push_back(t[2] / t[0]);
        ratio_managed.push_back(t[2] / t[1]);
    }
    if (bad != 0) {
        state.SkipWithError("blocks lost or out of order");
    }
    for (int i = 0; i < 3; ++i) {
        state.counters[std::string(kNames[i]) + "_Mps"] = median(rate[i]) / 1e6;
    }
    state.counters["ratio_plain"] = median(ratio_plain);
    state.counters["ratio_managed"] = median(ratio_managed);
    std::printf("throughput (median of %zu rounds, %" PRIu64
                " x 64 B each): plain %.2f M/s, managed %.2f M/s, "
                "boost %.2f M/s; ratio plain/boost %.2f, managed/boost %.2f\n",
                ratio_plain.size(), k_msgs_per_iter, median(rate[0]) / 1e6, median(rate[1]) / 1e6,
                median(rate[2]) / 1e6, median(ratio_plain), median(ratio_managed));
}

// Percentile p of samples (sorted here), in ns.
double percentile_ns(std::vector<uint64_t>& v, double p) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    return static_cast<double>(v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))]) / g_tsc_per_ns;
}

// Pooled percentiles of every round, and the median of the per-round ratios
// of each ring's percentile to boost's in the same round.
void BM_Latency(benchmark::State& state) {
    pin(g_cores[0]);
    constexpr double k_pcts[3] = {0.50, 0.99, 0.999};
    const char* const pct_names[3] = {"p50", "p99", "p99.9"};
    std::vector<uint64_t> samples[3];
    std::vector<double> ratios[2][3]; // [plain, managed][percentile]
    for (auto& s : samples) {
        s.reserve(state.max_iterations * k_pings_per_iter);
    }
    uint64_t r = 0;
    for (auto _ : state) {
        std::vector<uint64_t> round[3];
        for (const int q : kOrders[r++ % 6]) {
            round[q] = run_queue<latency_part>(q);
        }
        double pct[3][3];
        for (int i = 0; i < 3; ++i) {
            samples[i].insert(samples[i].end(), round[i].begin(), round[i].end());
            for (int k = 0; k < 3; ++k) {
                pct[i][k] = percentile_ns(round[i], k_pcts[k]);
            }
        }
        for (int i = 0; i < 2; ++i) {
            for (int k = 0; k < 3; ++k) {
                ratios[i][k].push_back(pct[i][k] / pct[2][k]);
            }
        }
    }
    std::printf("one-way latency (%" PRIu64 " pings each", state.iterations() * k_pings_per_iter);
    if (const uint64_t behind = g_clock_behind.load(std::memory_order_relaxed)) {
        std::printf("; %" PRIu64 " left out, the reader's clock behind the stamp", behind);
    }
    std::printf("):\n");
    for (int i = 0; i < 3; ++i) {
        double pct[3];
        for (int k = 0; k < 3; ++k) {
            pct[k] = percentile_ns(samples[i], k_pcts[k]);
        }
        state.counters[std::string(kNames[i]) + "_p50_ns"] = pct[0];
        state.counters[std::string(kNames[i]) + "_p99_ns"] = pct[1];
        std::printf("  %-8s p50 %6.0f ns  p99 %6.0f ns  p99.9 %7.0f ns\n", kNames[i], pct[0], pct[1], pct[2]);
    }
    for (int i = 0; i < 2; ++i) {
        std::printf("  %s/boost (median of %zu rounds):", kNames[i], ratios[i][0].size());
        for (int k = 0; k < 3; ++k) {
            std::printf(" %s %.2f", pct_names[k], median(ratios[i][k]));
            state.counters[std::string("ratio_") + kNames[i] + "_" + pct_names[k]] = median(ratios[i][k]);
        }
        std::printf("\n");
    }
}

// Whole cycles of the six orders.
BENCHMARK(BM_Throughput)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Latency)->Iterations(18)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    pick_cores();
    calibrate_tsc();
    std::printf("cores: writer %d, reader %d (machine: %u cores)\n", g_cores[0], g_cores[1],
                std::thread::hardware_concurrency());
    korva_bench::initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    korva_bench::run_specified();
    benchmark::Shutdown();
    return 0;
}
