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

namespace {

constexpr uint32_t k_record = 448;
constexpr size_t k_input = 256 * 1024;

struct counting_spi : q5_api::q5_quot_spi {
    void on_rtn_market_data(ns_quarlo::mkt_quot_data_rtn* p, std::uint32_t len) override {
        double v;
        std::memcpy(&v, &p->last_price_, sizeof v);
        sum += v + len;
        ++records;
    }
    double sum = 0;
    uint64_t records = 0;
};

// Whole 2082 packages of k records back to back, as a front would send them.
std::string pushes_of(uint32_t k, size_t total) {
    const uint32_t len = 44 + 4 + k * k_record;
    std::string one(len, '\0');
    auto put = [&](size_t off, uint64_t v, int w) {
        for (int i = 0; i < w; ++i) {
            one[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    };
    put(0, len, 4);
    put(4, 2082, 4);
    put(8, len, 4);
    put(12, 2, 1);
    put(13, 3, 1);
    put(32, 1, 2);
    put(44 + 1, k, 2);
    for (uint32_t r = 0; r < k; ++r) {
        double price = 5000.0 + r;
        std::memcpy(&one[44 + 4 + r * k_record + 137], &price, sizeof price);
    }
    std::string s;
    while (s.size() + len <= total) {
        s += one;
    }
    if (s.empty()) {
        s = one;
    }
    return s;
}

std::map<int64_t, double> g_ns_native;
std::map<int64_t, double> g_ns_bare;

void report(benchmark::State& state, uint64_t records, long allocs, std::chrono::nanoseconds spent,
            std::map<int64_t, double>& into) {
    state.SetItemsProcessed(static_cast<int64_t>(records));
    const double ns = records == 0 ? 0 : static_cast<double>(spent.count()) / static_cast<double>(records);
    state.counters["ns_per_record"] = ns;
    state.counters["allocs_per_record"] = records == 0 ? 0 : static_cast<double>(allocs) / records;
    into[state.range(0)] = ns;
}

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
        benchmark::DoNotOptimize(core.handle_data_for_biz(reinterpret_cast<uint8_t*>(&buf[0]),
                                                          static_cast<uint32_t>(buf.size()), nullptr, invalid));
    }
    const auto spent = std::chrono::steady_clock::now() - t0;
    benchmark::DoNotOptimize(spi.sum);
    report(state, spi.records, thread_allocation_count() - a0, spent, g_ns_native);
}
BENCHMARK(BM_quot_dispatch)->Arg(1)->Arg(8)->Arg(64);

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
        while (buf.size() - off >= 48) {
            uint32_t len;
            uint16_t cnt;
            std::memcpy(&len, p + off, 4);
            std::memcpy(&cnt, p + off + 45, 2);
            if (len < 48 || len > buf.size() - off) {
                break;
            }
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
    for (const auto& [k, ns] : g_ns_native) {
        const auto it = g_ns_bare.find(k);
        if (it != g_ns_bare.end() && it->second > 0) {
            std::printf("k=%lld: native %.2f ns/record (%.1f M records/s), bare %.2f ns/record, ratio %.2f\n",
                        static_cast<long long>(k), ns, 1e3 / ns, it->second, ns / it->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
