// The two directory lookups of an order insert (exchange of the instrument, client id copied
// out under the lock) against two finds in bare std::unordered_maps without lock or copy, in
// the same run, alone and with four threads on one directory. The paired benchmark alternates
// short rounds of both and reports the median of the per-round ratios, which cancels the
// machine's drift.
#include <benchmark/benchmark.h>

#include "bench_console.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "CQ5TraderSpiAgent.h"
#include "log/smart_log.h"

using namespace q5ftdcapi;

namespace {

using steady = std::chrono::steady_clock;

constexpr std::uint32_t k_account = 1001;
// The three arrays run in parallel: entry i of each describes one instrument, so cu2501 belongs to
// variety cu on exchange 3. An instrument added here needs its entry in all three, since k_n is
// counted from this one alone and indexes the others.
const char* const k_instruments[] = {"cu2501", "m2505", "IF2503", "SR505", "sc2502", "lc2507", "al2501", "rb2510"};
const char* const k_varieties[] = {"cu", "m", "IF", "SR", "sc", "lc", "al", "rb"};
const std::uint8_t k_exchanges[] = {3, 1, 4, 2, 5, 6, 3, 3};
constexpr std::size_t k_n = sizeof(k_instruments) / sizeof(k_instruments[0]);

// Lookups log only at DEBUG: keep the logger's level above it, as in production.
void quiet_log() {
    nm_tarn_api::singleton<nm_tarn_api::smart_log_handler, 0>::inst()->set_log_level(LOG_LEVEL_WARN, LOG_LEVEL_CHECK);
}

// One set of entries held twice, in the agent and in plain maps, so both sides of the comparison
// answer the same questions. The maps are filled only in the constructor; the threads then share
// them without a lock, which works because concurrent finds are allowed as long as nobody inserts.
struct rig {
    CQ5TraderSpiAgent agent;
    std::unordered_map<std::string, std::uint8_t> bare_varieties;
    std::unordered_map<std::uint64_t, std::string> bare_clients;
    // Variety codes as ready-made strings, so the bare lookup does not build a std::string key
    // inside the timed loop.
    std::string codes[k_n];

    rig() {
        quiet_log();
        // About a hundred varieties, as after a real login.
        std::vector<ns_quarlo::variety_info> v;
        for (int i = 0; i < 100; ++i) {
            // The braces zero the record, so the bytes after the copied code stay zero; the memcpy
            // below brings no terminator of its own.
            ns_quarlo::variety_info e{};
            // Filler codes run from v0x to v99x and cannot collide with the eight real varieties,
            // which contain no digits.
            const std::string code = "v" + std::to_string(i) + "x";
            std::memcpy(e.variety_id_, code.data(), code.size());
            // Spreads the fillers over exchanges 1 to 6: i = 5 gives 6, and i = 6 starts again at
            // 1.
            e.exchange_id_ = static_cast<std::uint8_t>(1 + i % 6);
            v.push_back(e);
            bare_varieties[code] = e.exchange_id_;
        }
        for (std::size_t i = 0; i < k_n; ++i) {
            ns_quarlo::variety_info e{};
            std::memcpy(e.variety_id_, k_varieties[i], std::strlen(k_varieties[i]));
            e.exchange_id_ = k_exchanges[i];
            v.push_back(e);
            bare_varieties[k_varieties[i]] = k_exchanges[i];
            codes[i] = k_varieties[i];
        }
        agent.on_rtn_variety_info(v, 1);
        ns_quarlo::pkg_client_info_nty n{};
        for (std::uint8_t ex = 1; ex <= 6; ++ex) {
            for (std::uint8_t t = 0; t < 4; ++t) {
                const std::uint64_t key = CQ5TraderSpiAgent::client_key(k_account, ex, t);
                // Both numbers widen to int in to_string and become single digits: exchange 3,
                // index 0 gives CLI30. Character 3 is therefore the exchange digit, which both
                // lookups read back.
                const std::string id = "CLI" + std::to_string(ex) + std::to_string(t);
                // Exchange 6 has its own arrays in the record; exchanges 1 to 5 share one, indexed
                // from zero by ex - 1. The key below must go to the same place as the text.
                char* text = ex == 6 ? n.gfex_client_id_[t] : n.client_id_[ex - 1][t];
                std::memcpy(text, id.data(), id.size());
                (ex == 6 ? n.gfex_client_key_[t] : n.client_key_[ex - 1][t]) = key;
                bare_clients[key] = id;
            }
        }
        agent.on_rtn_client_info(&n);
    }

    // What an order insert does: the instrument's exchange, then its client id (index 0).
    std::size_t ours(std::size_t i) const {
        const std::uint8_t ex = agent.get_exchange_id(k_instruments[i]);
        CQ5TraderSpiAgent::client_id_text out;
        const char* id = agent.get_client_id(k_account, ex, 0, out);
        // Reading a character of the id makes the result depend on the second lookup too. For
        // cu2501 the sum is 3 plus the character '3' (51), so 54; a null id adds nothing.
        return ex + (id != nullptr ? static_cast<std::size_t>(id[3]) : 0);
    }
    // Gives the same sum as ours() for the same i. An unknown variety yields exchange 0, and the
    // second find still runs, so the number of finds does not depend on the outcome.
    std::size_t bare(std::size_t i) const {
        const auto v = bare_varieties.find(codes[i]);
        const std::uint8_t ex = v != bare_varieties.end() ? v->second : 0;
        const auto c = bare_clients.find(CQ5TraderSpiAgent::client_key(k_account, ex, 0));
        return ex + (c != bare_clients.end() ? static_cast<std::size_t>(c->second[3]) : 0);
    }
};

// Built on the first call and then shared by the benchmarks. Initialisation of a local static is
// thread-safe, so several benchmark threads may arrive here at once.
rig& the_rig() {
    static rig r;
    return r;
}

void BM_lookup_pair(benchmark::State& state) {
    const rig& r = the_rig();
    // Each thread has its own counter from 0, so the threads walk the same instruments and share
    // only the rig.
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.ours(i));
        i = (i + 1) % k_n;
    }
    state.SetItemsProcessed(state.iterations());
}
// Real time makes the rate follow the wall clock rather than CPU time when four threads run.
BENCHMARK(BM_lookup_pair)->Threads(1)->Threads(4)->UseRealTime();

void BM_lookup_pair_bare(benchmark::State& state) {
    const rig& r = the_rig();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.bare(i));
        i = (i + 1) % k_n;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_lookup_pair_bare)->Threads(1)->Threads(4)->UseRealTime();

// Lookups that miss the threads' caches: 256 varieties in turn, more than a cache holds, so
// every pair takes the directory lock twice.
struct wide_rig {
    static constexpr std::size_t k_wide = 256;
    CQ5TraderSpiAgent agent;
    std::unordered_map<std::string, std::uint8_t> bare_varieties;
    std::unordered_map<std::uint64_t, std::string> bare_clients;
    std::vector<std::string> codes;
    std::vector<std::string> instruments;

    wide_rig() {
        quiet_log();
        std::vector<ns_quarlo::variety_info> v;
        for (std::size_t i = 0; i < k_wide; ++i) {
            ns_quarlo::variety_info e{};
            std::string code;
            // Writes i in base 26, lowest digit first, and stops on length rather than on zero, so
            // each code has three letters: 0 gives aaa, 27 gives bba, 255 gives vja. Three letters
            // allow 17576 codes, so the 256 are distinct.
            for (std::size_t k = i; code.size() < 3; k /= 26) {
                code += static_cast<char>('a' + k % 26);
            }
            std::memcpy(e.variety_id_, code.data(), code.size());
            e.exchange_id_ = static_cast<std::uint8_t>(1 + i % 6);
            v.push_back(e);
            bare_varieties[code] = e.exchange_id_;
            codes.push_back(code);
            instruments.push_back(code + "2501");
        }
        agent.on_rtn_variety_info(v, 1);
        ns_quarlo::pkg_client_info_nty n{};
        // Ids are stored for k_account and index 0 only. The loops below also ask for k_account +
        // 1, which has no entry here.
        for (std::uint8_t ex = 1; ex <= 6; ++ex) {
            const std::uint64_t key = CQ5TraderSpiAgent::client_key(k_account, ex, 0);
            char* text = ex == 6 ? n.gfex_client_id_[0] : n.client_id_[ex - 1][0];
            std::memcpy(text, "CLIENT", 6);
            (ex == 6 ? n.gfex_client_key_[0] : n.client_key_[ex - 1][0]) = key;
            bare_clients[key] = "CLIENT";
        }
        agent.on_rtn_client_info(&n);
    }
};

void BM_lookup_pair_miss(benchmark::State& state) {
    // Static because the library may call this function several times while it settles the
    // iteration count; the directory is then built once.
    static wide_rig r;
    std::size_t i = 0;
    CQ5TraderSpiAgent::client_id_text out;
    for (auto _ : state) {
        const std::uint8_t ex = r.agent.get_exchange_id(r.instruments[i].c_str());
        // A different account each time, so the client id misses too.
        benchmark::DoNotOptimize(r.agent.get_client_id(k_account + static_cast<std::uint32_t>(i & 1), ex, 0, out));
        i = (i + 1) % wide_rig::k_wide;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_lookup_pair_miss)->UseRealTime();

void BM_lookup_pair_miss_bare(benchmark::State& state) {
    static wide_rig r;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto v = r.bare_varieties.find(r.codes[i]);
        const std::uint8_t ex = v != r.bare_varieties.end() ? v->second : 0;
        const auto c =
            r.bare_clients.find(CQ5TraderSpiAgent::client_key(k_account + static_cast<std::uint32_t>(i & 1), ex, 0));
        // Keeps the iterator itself, found or end; the id text is not read.
        benchmark::DoNotOptimize(c);
        i = (i + 1) % wide_rig::k_wide;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_lookup_pair_miss_bare)->UseRealTime();

// Rounds of k_round pairs per thread on state.range(0) threads, ours and bare alternating;
// ns per pair is the round's wall time over the pairs one thread made.
void BM_lookup_pair_paired(benchmark::State& state) {
    const rig& r = the_rig();
    const int threads = static_cast<int>(state.range(0));
    constexpr int k_round = 200000;
    // Times one round on fresh threads. Capturing by reference is sound because all of them are
    // joined before the lambda returns; t is copied, as the loop changes it while threads start.
    auto timed = [&](bool use_ours) {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> ts;
        std::vector<std::size_t> sinks(static_cast<std::size_t>(threads), 0);
        for (int t = 0; t < threads; ++t) {
            ts.emplace_back([&, t] {
                ready.fetch_add(1);
                while (!go.load(std::memory_order_acquire)) {
                }
                std::size_t s = 0;
                for (int k = 0; k < k_round; ++k) {
                    s += use_ours ? r.ours(static_cast<std::size_t>(k) % k_n)
                                  : r.bare(static_cast<std::size_t>(k) % k_n);
                }
                // The sum stays local until the end, so threads do not write to neighbouring
                // elements of sinks during the round.
                sinks[static_cast<std::size_t>(t)] = s;
            });
        }
        // Waits until every thread spins on go, which keeps thread creation out of the measured
        // time. The clock is read before go is set, so no lookup runs ahead of it.
        while (ready.load() < threads) {
        }
        const auto t0 = steady::now();
        go.store(true, std::memory_order_release);
        for (auto& t : ts) {
            t.join();
        }
        benchmark::DoNotOptimize(sinks.data());
        // Divided by one thread's pairs, not by the total: a 10 ms round is 50 ns per pair with
        // one thread or four. The joins are included, so the slowest thread sets the time.
        return std::chrono::duration<double, std::nano>(steady::now() - t0).count() / k_round;
    };
    std::vector<double> ours_ns, bare_ns, ratios;
    for (auto _ : state) {
        const double o = timed(true);
        const double b = timed(false);
        ours_ns.push_back(o);
        bare_ns.push_back(b);
        ratios.push_back(o / b);
    }
    // Takes a copy, so sorting leaves the caller's rounds in order. For 51 values it picks index
    // 25, the true middle.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["ours_ns"] = median(ours_ns);
    state.counters["bare_ns"] = median(bare_ns);
    state.counters["ratio"] = median(ratios);
    // Dereferencing the result needs at least one round, which the fixed iteration count below
    // provides.
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(BM_lookup_pair_paired)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("threads")
    ->Iterations(51)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

KORVA_BENCH_MAIN();
