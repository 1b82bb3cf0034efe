#pragma once
// Memory-fed quote input for the dispatch benchmarks (whole 2082 packages of
// k records back to back, as a front would send them, with a price, an
// exchange id and a milliseconds text in every record) and their report.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

namespace korva_bench {

constexpr uint32_t k_record = 448;

// Whole 2082 packages of k records back to back, as a front would send them.
inline std::string pushes_of(uint32_t k, size_t total) {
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
        char* rec = &one[44 + 4 + r * k_record];
        std::memcpy(rec + 137, &price, sizeof price);
        rec[145] = static_cast<char>(1 + r % 6);
        std::memcpy(rec + 285, "250", 3);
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

// Counters of one dispatch run; its ns per record is kept by k for the ratios.
inline void report(benchmark::State& state, uint64_t records, long allocs, std::chrono::nanoseconds spent,
                   std::map<int64_t, double>& into) {
    state.SetItemsProcessed(static_cast<int64_t>(records));
    const double ns = records == 0 ? 0 : static_cast<double>(spent.count()) / static_cast<double>(records);
    state.counters["ns_per_record"] = ns;
    state.counters["allocs_per_record"] = records == 0 ? 0 : static_cast<double>(allocs) / records;
    into[state.range(0)] = ns;
}

// The path against the bare loop, by k.
inline void print_ratios(const char* label, const std::map<int64_t, double>& path,
                         const std::map<int64_t, double>& bare) {
    for (const auto& [k, ns] : path) {
        const auto it = bare.find(k);
        if (it != bare.end() && it->second > 0) {
            std::printf("k=%lld: %s %.2f ns/record (%.1f M records/s), bare %.2f ns/record, ratio %.2f\n",
                        static_cast<long long>(k), label, ns, 1e3 / ns, it->second, ns / it->second);
        }
    }
}

} // namespace korva_bench
