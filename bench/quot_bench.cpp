// Memory-fed dispatch of 2082 pushes of k = 1, 8 and 64 records through the
// receive core, the quote endpoint's length check and the native layer's
// record walk into a counting double, beside a bare loop over the same bytes
// (header cut and record pointers) in the same run. Counters give ns per
// record, records/s and heap allocations per record; the ratio is printed last.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "bench_console.h"
#include "csp_channel_api/pkg_recv_core.h"
#include "log/smart_log.h"
#include "q5_merlin_imp.h"
#include "quot_pushes.h"

namespace {

using korva_bench::k_record;
using korva_bench::pushes_of;
// Compares the native layer's dispatch with a minimal walk over the same packages, both ending in
// one indirect call per record that reads the price. Setup is finished before the allocation count
// and the clock are read, so only the loop is charged. Each run leaves its ns per record in a map
// under k, from which main prints the ratios after both benchmarks are done.
constexpr size_t k_input = 256 * 1024;

struct counting_spi : q5_api::q5_quot_spi {
    void on_rtn_market_data(ns_quarlo::mkt_quot_data_rtn* p, std::uint32_t len) override {
        double v;
        // Copied by bytes because a record's price sits at an odd offset, 137, in the packed
        // input.
        std::memcpy(&v, &p->last_price_, sizeof v);
        sum += v + len;
        ++records;
    }
    double sum = 0;
    uint64_t records = 0;
};

std::map<int64_t, double> g_ns_native;
std::map<int64_t, double> g_ns_bare;

using korva_bench::report;

void BM_quot_dispatch(benchmark::State& state) {
    const auto k = static_cast<uint32_t>(state.range(0));
    std::string buf = pushes_of(k, k_input);
    counting_spi spi;
    auto imp = std::make_shared<q5_api::q5_merlin_imp>();
    imp->set_log_level(LOG_LEVEL_CHECK + 1, LOG_LEVEL_CHECK + 1);
    imp->set_spi(&spi);
    std::shared_ptr<q5_api::base_ep> ep = imp->make_ep();
    nm_tarn_api::pkg_recv_core core;
    core.handlers() = ep->handlers();
    const long a0 = thread_allocation_count();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        bool invalid = false;
        // No socket is involved: the core gets the whole buffer in one call, with a null third
        // argument. DoNotOptimize keeps the result alive.
        benchmark::DoNotOptimize(core.handle_data_for_biz(reinterpret_cast<uint8_t*>(&buf[0]),
                                                          static_cast<uint32_t>(buf.size()), nullptr, invalid));
    }
    const auto spent = std::chrono::steady_clock::now() - t0;
    benchmark::DoNotOptimize(spi.sum);
    report(state, spi.records, thread_allocation_count() - a0, spent, g_ns_native);
}
BENCHMARK(BM_quot_dispatch)->Arg(1)->Arg(8)->Arg(64);

// Being volatile, the pointer is loaded again for each record and its target cannot be inlined, so
// the bare loop also pays for an indirect call, as the virtual callback does.
void (*volatile g_bare_record)(const uint8_t*, uint32_t, double&) = [](const uint8_t* p, uint32_t len, double& s) {
    double v;
    std::memcpy(&v, p + 137, sizeof v);
    s += v + len;
};

void BM_quot_bare(benchmark::State& state) {
    const auto k = static_cast<uint32_t>(state.range(0));
    std::string buf = pushes_of(k, k_input);
    const auto* p = reinterpret_cast<const uint8_t*>(buf.data());
    uint64_t records = 0;
    double sum = 0;
    const long a0 = thread_allocation_count();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        size_t off = 0;
        // With less than a 48-byte header left, the walk ends. off never passes buf.size(),
        // because len is checked against the remainder before it is added.
        while (buf.size() - off >= 48) {
            uint32_t len;
            uint16_t cnt;
            std::memcpy(&len, p + off, 4);
            // The record count sits at the odd offset 45, one byte past the 44-byte header, where
            // pushes_of writes k.
            std::memcpy(&cnt, p + off + 45, 2);
            if (len < 48 || len > buf.size() - off) {
                break;
            }
            // The count field is capped by what the length can hold. With k = 64, len is 28720 and
            // (28720 - 48) / 448 = 64, so n is 64; a larger count would still give 64.
            const uint32_t fit = (len - 48) / k_record;
            const uint32_t n = cnt < fit ? cnt : fit;
            for (uint32_t r = 0; r < n; ++r) {
                g_bare_record(p + off + 48 + r * k_record, k_record, sum);
            }
            records += n;
            off += len;
        }
    }
    const auto spent = std::chrono::steady_clock::now() - t0;
    benchmark::DoNotOptimize(sum);
    report(state, records, thread_allocation_count() - a0, spent, g_ns_bare);
}
BENCHMARK(BM_quot_bare)->Arg(1)->Arg(8)->Arg(64);

} // namespace

int main(int argc, char** argv) {
    korva_bench::initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    korva_bench::run_specified();
    // Has to follow the runs, which fill the maps. A k that was filtered out of either benchmark
    // gets no ratio line.
    korva_bench::print_ratios("native", g_ns_native, g_ns_bare);
    benchmark::Shutdown();
    return 0;
}
