// Memory-fed dispatch of 2082 pushes of k = 1, 8 and 64 records through the receive core, the
// native walk and the callback agent into a Spi that reads lastPrice, beside a bare loop that
// parses the same records into the same public record (zero-fill, field copies by the offset
// table, the exchange name, the milliseconds, one virtual call) in the same run. Counters give
// ns per record, records/s and heap allocations per record; the ratios are printed last.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "KORVAMdApiImp.h"
#include "alloc_counter.h"
#include "bench_console.h"
#include "csp_channel_api/pkg_recv_core.h"
#include "log/smart_log.h"
#include "quot_pushes.h"

namespace {

using korva_bench::k_record;
using korva_bench::pushes_of;
// Times two routes from the same in-memory bytes to OnMarketData. One goes through the core with
// the endpoint's handlers and the agent, the other through a hand-written loop that ends in the
// same virtual call. Each benchmark builds its input and objects first, then takes the allocation
// count and the clock, so setup stays out of the figures. Both store their ns per record by k in a
// map, and main prints the ratios once the runs have filled the two maps.
constexpr size_t k_input = 256 * 1024;

struct price_spi : KORVATORVIKMDAPI::KORVAMdSpi {
    void OnMarketData(KORVADepthMarketDataField* md) override {
        // Using both fields keeps their parsing from being dead work; the sum is handed to
        // DoNotOptimize after the loop.
        sum += md->lastPrice + md->UpdateMillisec;
        ++records;
    }
    double sum = 0;
    uint64_t records = 0;
};

// Keyed by k. The library may call a benchmark several times with growing iteration counts; each
// call overwrites its entry, so the last one counts.
std::map<int64_t, double> g_ns_api;
std::map<int64_t, double> g_ns_bare;

using korva_bench::report;

void BM_quot_api_dispatch(benchmark::State& state) {
    const auto k = static_cast<uint32_t>(state.range(0));
    std::string buf = pushes_of(k, k_input);
    price_spi spi;
    KORVATORVIKMDAPI::KORVAMdApiImp api;
    api.SetLogLevel(LOG_LEVEL_CHECK + 1, LOG_LEVEL_CHECK + 1);
    KORVATORVIKMDAPI::KORVAMdSpiAgent agent;
    agent.bind(&api, &spi);
    api.native_layer()->set_spi(&agent);
    std::shared_ptr<q5_api::base_ep> ep = api.native_layer()->make_ep();
    nm_tarn_api::pkg_recv_core core;
    core.handlers() = ep->handlers();
    const long a0 = thread_allocation_count();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        bool invalid = false;
        // The buffer holds whole packages only, so each iteration starts at a package boundary and
        // feeds the same bytes again. For k = 8 that is 72 packages of 3632 bytes, or 576 records.
        benchmark::DoNotOptimize(core.handle_data_for_biz(reinterpret_cast<uint8_t*>(&buf[0]),
                                                          static_cast<uint32_t>(buf.size()), nullptr, invalid));
    }
    const auto spent = std::chrono::steady_clock::now() - t0;
    benchmark::DoNotOptimize(spi.sum);
    report(state, spi.records, thread_allocation_count() - a0, spent, g_ns_api);
}
BENCHMARK(BM_quot_api_dispatch)->Arg(1)->Arg(8)->Arg(64);

template <class T>
T at(const uint8_t* p, size_t off) {
    T v;
    // Offsets such as 137 are not aligned for a double, so the value is copied out instead of read
    // through a cast pointer.
    std::memcpy(&v, p + off, sizeof v);
    return v;
}
template <size_t N>
void text(char (&dst)[N], const uint8_t* p, size_t off, size_t field) {
    // Stops at the first NUL, at the field's end or at N - 1, whichever comes first, which leaves
    // room for the terminator. A 13-byte field going into char[9] gives at most 8 characters.
    const size_t n = ::strnlen(reinterpret_cast<const char*>(p + off), field < N - 1 ? field : N - 1);
    std::memcpy(dst, p + off, n);
    dst[n] = '\0';
}
const char* const k_names[] = {"*", "DCE", "CZCE", "SHFE", "CFFEX", "INE", "GFEX"};

void bare_parse(const uint8_t* r, KORVADepthMarketDataField& m) {
    std::memset(&m, 0, sizeof m);
    text(m.tradingDay, r, 147, 13);
    text(m.instrumentID, r, 0, 136);
    const uint8_t ex = r[145];
    // The byte is an index into k_names: 1 gives "DCE", and 7 or more gives an empty name. The
    // copy below takes strlen + 1 bytes to bring the terminator along.
    const char* name = ex < 7 ? k_names[ex] : "";
    std::memcpy(m.exchangeID, name, std::strlen(name) + 1);
    m.lastPrice = at<double>(r, 137);
    m.preSettlementPrice = at<double>(r, 160);
    m.preClosePrice = at<double>(r, 168);
    m.preOpenInterest = at<uint32_t>(r, 176);
    m.openPrice = at<double>(r, 180);
    m.highestPrice = at<double>(r, 188);
    m.lowestPrice = at<double>(r, 196);
    m.Volume = at<uint32_t>(r, 204);
    m.turnover = at<double>(r, 208);
    m.openInterest = at<uint32_t>(r, 216);
    m.closePrice = at<double>(r, 220);
    m.settlementPrice = at<double>(r, 228);
    m.upperLimitPrice = at<double>(r, 236);
    m.lowerLimitPrice = at<double>(r, 244);
    m.preDelta = at<double>(r, 252);
    m.currDelta = at<double>(r, 260);
    text(m.UpdateTime, r, 268, 13);
    uint32_t ms = 0;
    // Stops at the first non-digit or after 18 bytes, where the next field starts at 303. "250"
    // followed by a NUL goes 2, 25, 250; an empty field gives 0.
    for (size_t i = 0; i < 18 && r[285 + i] >= '0' && r[285 + i] <= '9'; ++i) {
        ms = ms * 10 + (r[285 + i] - '0');
    }
    m.UpdateMillisec = static_cast<int>(ms);
    m.BidPrice1 = at<double>(r, 303);
    m.BidVolume1 = at<int>(r, 311);
    m.AskPrice1 = at<double>(r, 315);
    m.AskVolume1 = at<int>(r, 323);
    m.AveragePrice = at<double>(r, 423);
    text(m.TorvikTime, r, 431, 13);
}

void BM_quot_api_bare(benchmark::State& state) {
    const auto k = static_cast<uint32_t>(state.range(0));
    std::string buf = pushes_of(k, k_input);
    const auto* p = reinterpret_cast<const uint8_t*>(buf.data());
    price_spi spi;
    // The volatile pointer is reloaded for every call, so the compiler cannot resolve the virtual
    // call at build time and inline it.
    KORVATORVIKMDAPI::KORVAMdSpi* volatile target = &spi;
    const long a0 = thread_allocation_count();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        size_t off = 0;
        while (buf.size() - off >= 48) {
            const auto len = at<uint32_t>(p, off);
            const auto cnt = at<uint16_t>(p, off + 45);
            // Rejecting len < 48 keeps off moving forward and len - 48 from wrapping; the upper
            // bound keeps off within the buffer, so the unsigned subtraction in the loop condition
            // cannot wrap either.
            if (len < 48 || len > buf.size() - off) {
                break;
            }
            const uint32_t fit = (len - 48) / k_record;
            const uint32_t n = cnt < fit ? cnt : fit;
            for (uint32_t r = 0; r < n; ++r) {
                KORVADepthMarketDataField m;
                bare_parse(p + off + 48 + r * k_record, m);
                target->OnMarketData(&m);
            }
            off += len;
        }
    }
    const auto spent = std::chrono::steady_clock::now() - t0;
    benchmark::DoNotOptimize(spi.sum);
    report(state, spi.records, thread_allocation_count() - a0, spent, g_ns_bare);
}
BENCHMARK(BM_quot_api_bare)->Arg(1)->Arg(8)->Arg(64);

} // namespace

int main(int argc, char** argv) {
    korva_bench::initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    korva_bench::run_specified();
    korva_bench::print_ratios("api", g_ns_api, g_ns_bare);
    benchmark::Shutdown();
    return 0;
}
