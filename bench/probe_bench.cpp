// start() + end() of the latency statistics beside the two bare clock reads
// they are built on, in the same run.
#include <time.h>

#include <cstdio>
#include <memory>

#include "bench_console.h"
#include "etm_static.h"

namespace {

using table = q5_utils::etm_static_n<1000000>;

double g_ns_etm = 0;
double g_ns_bare = 0;

void BM_etm_start_end(benchmark::State& state) {
    auto e = std::make_unique<table>("bench");
    std::size_t in_table = 0;
    for (auto _ : state) {
        e->start();
        e->end();
        // Keep measuring the recording path, not the full table's early return.
        if (++in_table == table::k_table_size) {
            state.PauseTiming();
            e = std::make_unique<table>("bench");
            in_table = 0;
            state.ResumeTiming();
        }
    }
}

void BM_bare_clock_pair(benchmark::State& state) {
    timespec a{}, b{};
    for (auto _ : state) {
        ::clock_gettime(CLOCK_REALTIME, &a);
        ::clock_gettime(CLOCK_REALTIME, &b);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
}

class capture : public korva_bench::console_reporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The fastest repetition of each: the machine is shared and noisy.
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration) {
                continue;
            }
            const double ns = r.GetAdjustedRealTime();
            double& slot = r.benchmark_name().rfind("BM_etm_start_end", 0) == 0 ? g_ns_etm : g_ns_bare;
            if (slot == 0 || ns < slot) {
                slot = ns;
            }
        }
        console_reporter::ReportRuns(runs);
    }
};

BENCHMARK(BM_etm_start_end);
BENCHMARK(BM_bare_clock_pair);

} // namespace

int main(int argc, char** argv) {
    korva_bench::initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    capture rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    if (g_ns_bare > 0 && g_ns_etm > 0) {
        std::printf("start()+end(): %.2f ns, two bare clock_gettime: %.2f ns, ratio %.2f\n", g_ns_etm, g_ns_bare,
                    g_ns_etm / g_ns_bare);
    }
    benchmark::Shutdown();
    return 0;
}
