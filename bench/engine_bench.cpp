// Wake-up latency from ntf_event::notify on one thread to the handler running
// on the engine thread: the engine waiting in epoll, the engine busy-polling,
// and as baseline a bare thread blocked in epoll_wait on an eventfd.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include "bench_console.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "event_engine/events_engine.h"
#include "event_engine/ntf_event.h"
#include "log/smart_log.h"

using namespace nm_tarn_api;

namespace {

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One published sequence number with its publish time; the receiving side
// records the one-way latency and acknowledges.
struct channel {
    // The two alignas(64) keep what the publisher writes (seq, sent_ns) and what the receiver
    // writes (ack, latency_ns, last) on separate cache lines, so neither side's stores disturb the
    // other's line.
    alignas(64) std::atomic<uint64_t> seq{0};
    std::atomic<int64_t> sent_ns{0};
    alignas(64) std::atomic<uint64_t> ack{0};
    std::atomic<int64_t> latency_ns{0};
    // Starts at 0, so the first published number must differ from 0 or receive() would take it for
    // old news. ping() begins at ack + 1, which is 1.
    uint64_t last = 0; // receiver only

    void publish(uint64_t s) {
        // Stored before seq: the release store below makes this time visible to a receiver that
        // has seen s.
        sent_ns.store(now_ns(), std::memory_order_relaxed);
        seq.store(s, std::memory_order_release);
    }
    void receive() {
        const uint64_t s = seq.load(std::memory_order_acquire);
        // A handler can run with nothing new published, as in busy polling. Returning here keeps
        // the recorded latency from being overwritten.
        if (s == last) {
            return;
        }
        last = s;
        latency_ns.store(now_ns() - sent_ns.load(std::memory_order_relaxed), std::memory_order_relaxed);
        ack.store(s, std::memory_order_release);
    }
    // Spins until s is acknowledged, so one number is in flight at a time and the latency read
    // belongs to s.
    int64_t await(uint64_t s) {
        while (ack.load(std::memory_order_acquire) != s) {
        }
        return latency_ns.load(std::memory_order_relaxed);
    }
};

// Sorts the caller's vector in place and picks by index: with 200 samples p50 is element 100 and
// p99 is element 198.
void report(benchmark::State& state, std::vector<int64_t>& samples) {
    if (samples.empty()) {
        return;
    }
    std::sort(samples.begin(), samples.end());
    state.counters["p50_ns"] = static_cast<double>(samples[samples.size() / 2]);
    state.counters["p99_ns"] = static_cast<double>(samples[samples.size() * 99 / 100]);
}

template <typename Notify>
void ping(benchmark::State& state, channel& ch, Notify notify) {
    std::vector<int64_t> samples;
    // Reserved up front so that push_back does not reallocate during the run. Once the vector is
    // full, later iterations still report their time but add no sample.
    samples.reserve(1 << 20);
    uint64_t s = ch.ack.load();
    for (auto _ : state) {
        ch.publish(++s);
        notify();
        const int64_t ns = ch.await(s);
        // The library takes seconds. Reporting the one-way latency leaves out the
        // acknowledgement's way back.
        state.SetIterationTime(static_cast<double>(ns) * 1e-9);
        if (samples.size() < samples.capacity()) {
            samples.push_back(ns);
        }
    }
    report(state, samples);
}

void BM_baseline_epoll_eventfd(benchmark::State& state) {
    channel ch;
    const int efd = eventfd(0, EFD_NONBLOCK);
    const int ep = epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    epoll_ctl(ep, EPOLL_CTL_ADD, efd, &ev);
    std::atomic<bool> run{true};
    std::thread th([&] {
        epoll_event out[16];
        while (run.load(std::memory_order_relaxed)) {
            // The 100 ms timeout lets the thread see run turn false when no more wake-ups arrive.
            if (epoll_wait(ep, out, 16, 100) > 0) {
                uint64_t v;
                // Reading resets the eventfd counter to 0. Without it the level-triggered epoll
                // would report the descriptor again at once.
                if (read(efd, &v, sizeof(v)) == sizeof(v)) {
                    ch.receive();
                }
            }
        }
    });
    ping(state, ch, [&] {
        const uint64_t one = 1;
        benchmark::DoNotOptimize(write(efd, &one, sizeof(one)));
    });
    run.store(false);
    th.join();
    close(ep);
    close(efd);
}

void engine_case(benchmark::State& state, bool busy) {
    channel ch;
    auto ee = std::make_shared<events_engine>();
    ee->open(10);
    if (!busy) {
        ee->set_busypolling_para(~0ULL, ~0ULL, 50); // stay in epoll whatever the load
    }
    auto e = std::make_shared<ntf_event>();
    // The callback holds ch by reference, so the engine thread is joined before this function
    // returns and ch goes away.
    e->set_ntf_cb([&](unsigned long) {
        ch.receive();
        return 0;
    });
    e->open(ee, true);
    if (busy) {
        e->req_enter_busy_polling();
    }
    std::atomic<bool> run{true};
    std::thread th([&] {
        while (run.load(std::memory_order_relaxed)) {
            ee->check_once(100);
        }
    });
    // The request above is not taken as done: timing starts after is_busy() confirms it, which
    // needs the engine thread already turning.
    while (busy && !e->is_busy()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ping(state, ch, [&] { e->notify(1); });
    // Read after the run, so the output shows which mode the engine ended in.
    state.counters["busy"] = e->is_busy() ? 1 : 0;
    run.store(false);
    th.join();
    e->close();
    ee->close();
}

void BM_engine_epoll_wait(benchmark::State& state) { engine_case(state, false); }
void BM_engine_busy_polling(benchmark::State& state) { engine_case(state, true); }

// One busy-polling turn with one polled handler, on the calling thread: what
// the busy-polling latency is made of (the turn's epoll_wait(0) dominates).
void BM_engine_busy_turn(benchmark::State& state) {
    auto ee = std::make_shared<events_engine>();
    ee->open(10);
    auto e = std::make_shared<ntf_event>();
    uint64_t polls = 0;
    // The & 0 makes the result 0 on each call while polls still counts it.
    e->set_ntf_cb([&](unsigned long) { return static_cast<int>(++polls & 0); });
    e->open(ee, true);
    e->req_enter_busy_polling();
    // One turn outside the timed loop, following the request to enter busy polling.
    ee->check_once(0);
    for (auto _ : state) {
        ee->check_once(0);
    }
    state.counters["polls"] = static_cast<double>(polls);
    e->close();
    ee->check_once(0);
    ee->close();
}

} // namespace

BENCHMARK(BM_engine_busy_turn);
// With manual time the 2 s minimum is counted in summed latencies, so the run lasts longer than
// that by the clock.
BENCHMARK(BM_baseline_epoll_eventfd)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_engine_epoll_wait)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_engine_busy_polling)->UseManualTime()->MinTime(2.0);

int main(int argc, char** argv) {
    // Keep the engine's DEBUG tick lines out of the measurement.
    singleton<smart_log_handler, 0>::inst()->set_log_level(LOG_LEVEL_WARN, LOG_LEVEL_ERR);
    // Must precede run_specified(), which picks its reporter from the format that initialize()
    // found in argv.
    korva_bench::initialize(&argc, argv);
    korva_bench::run_specified();
    benchmark::Shutdown();
    return 0;
}
