#pragma once
// Two post paths timed in alternating batches in one run: a warm-up of both, then each
// iteration one batch of each (the order flips every iteration, so neither side always runs
// warm), the sink drained between batches outside the timing. Gives the ns per post of each.
#include <chrono>
#include <cstdint>

#include <benchmark/benchmark.h>

namespace korva_bench {

struct paired_result {
    bool ok = false;
    double a_ns = 0; // per post
    double b_ns = 0;
};

// a() and b() post once and say whether it was taken; drain(total posted) waits for the sink.
template <class A, class B, class Drain>
paired_result run_paired_batches(benchmark::State& state, int batch, A&& a, B&& b, Drain&& drain) {
    using steady = std::chrono::steady_clock;
    paired_result r;
    std::uint64_t posted = 0;
    const auto warm_end = steady::now() + std::chrono::milliseconds(1500);
    while (steady::now() < warm_end) {
        for (int i = 0; i < batch / 4; ++i) {
            posted += a() ? 1 : 0;
            posted += b() ? 1 : 0;
        }
        if (!drain(posted)) {
            state.SkipWithError("front short of bytes");
            return r;
        }
    }
    double a_total = 0;
    double b_total = 0;
    bool a_first = true;
    for (auto _ : state) {
        a_first = !a_first;
        for (int round = 0; round < 2; ++round) {
            const bool on_a = (round == 0) == a_first;
            const auto t0 = steady::now();
            for (int i = 0; i < batch; ++i) {
                if (!(on_a ? a() : b())) {
                    state.SkipWithError("post refused");
                    return r;
                }
            }
            (on_a ? a_total : b_total) += std::chrono::duration<double, std::nano>(steady::now() - t0).count();
            posted += static_cast<std::uint64_t>(batch);
            state.PauseTiming();
            if (!drain(posted)) {
                state.SkipWithError("front short of bytes");
                return r;
            }
            state.ResumeTiming();
        }
    }
    const double n = static_cast<double>(state.iterations()) * batch;
    r.ok = true;
    r.a_ns = a_total / n;
    r.b_ns = b_total / n;
    return r;
}

} // namespace korva_bench
