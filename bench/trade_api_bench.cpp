// A request through the trade Api's shared path on the application thread (login state and
// account checks, trade_lock_, slot, 17-byte fill, commit) beside the native post path alone
// (trade_lock_, get_rb_field, the same fill, post_trade_message) on the same endpoint of the
// same facade. Batches of the two alternate in one run, the engine waiting in epoll and
// busy-polled; the counters give ns per request of each and their ratio.
//
// Two controls in the same program: the native path against itself (what ratio the pairing
// gives for equal work on this machine now), and the path's own cost without the engine (the
// same two paths, the slot never committed, so nothing reaches the ring's reader).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "Q5FtdcTraderApiImp.h"
#include "bench_console.h"
#include "log/smart_log.h"
#include "paired_batches.h"
#include "sink_front.h"

namespace {

using korva_bench::sink_front;
using steady = std::chrono::steady_clock;
using body_t = ns_quarlo::pkg_logout_req;
constexpr uint32_t k_pkg = 44 + sizeof(body_t);
constexpr int k_batch = 4096; // a quarter of the request ring: a post never waits for the sender
constexpr const char* k_account = "ACC001";

struct session_spi : q5ftdcapi::CQ5FtdcTraderSpi {
    void OnFrontConnected(q5ftdcapi::TQ5FtdcApiType) override { up.fetch_add(1); }
    std::atomic<int> up{0};
};

struct api_rig {
    explicit api_rig(bool busy) {
        api = static_cast<q5ftdcapi::CQ5FtdcTraderApiImp*>(q5ftdcapi::CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi());
        const bool pin = std::thread::hardware_concurrency() >= 8;
        ok = api->Init(front.front(0).c_str(), front.front(1).c_str(), &spi, pin ? 5 : -1, pin ? 3 : -1) == 0;
        api->SetLogLevel(LOG_LEVEL_ERR, LOG_LEVEL_CHECK);
        // busy: any load keeps the channel busy-polled; else no load ever does and the engine waits in epoll.
        ok = ok && (busy ? api->SetBusyPolling(0, 0) : api->SetBusyPolling(0xFFFFFFFEu, 0xFFFFFFFFu)) == 1;
        const auto end = steady::now() + std::chrono::seconds(5);
        while (ok && spi.up.load() < 2 && steady::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ok = ok && spi.up.load() == 2;
        // The query login remembers the account; a trade login answer handed to the agent
        // opens the trade session (the sink front answers nothing).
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
        if (ok) {
            api->spi_agent().on_rsp_login(&rsp, 1);
        }
        ok = ok && api->trade_login_status() == 3;
        native = api->native();
    }
    ~api_rig() { api->Release(); }

    static int fill(body_t& b) {
        b.request_id_ = 8;
        std::memcpy(b.account_id_, k_account, 7);
        return 0;
    }
    bool shared_path() {
        return api->send_request<body_t>(1, k_account, [](body_t& b) { return fill(b); }) == 0;
    }
    bool native_post() {
        native->lock_trade();
        const q5_api::rb_field_t f = native->get_rb_field(body_t::pkg_opcode, 1, 0);
        bool posted = false;
        if (f.first != nullptr) {
            fill(*static_cast<body_t*>(f.first));
            posted = native->post_trade_message() == 0;
        }
        native->unlock_trade();
        return posted;
    }
    // The same two paths up to the commit: the fill refuses (shared) or nothing is posted
    // (native), so the next call gets the same block again and the engine sees nothing.
    bool shared_path_uncommitted() {
        return api->send_request<body_t>(1, k_account, [](body_t& b) { return fill(b) + 1; }) == 1;
    }
    bool native_uncommitted() {
        native->lock_trade();
        const q5_api::rb_field_t f = native->get_rb_field(body_t::pkg_opcode, 1, 0);
        const bool got = f.first != nullptr;
        if (got) {
            benchmark::DoNotOptimize(fill(*static_cast<body_t*>(f.first)));
        }
        native->unlock_trade();
        return got;
    }
    bool drain(uint64_t posted) {
        const auto end = steady::now() + std::chrono::seconds(10);
        while (front.bytes() < posted * k_pkg) {
            if (steady::now() > end) {
                std::fprintf(stderr, "drain: posted %llu packages, front has %llu bytes\n",
                             static_cast<unsigned long long>(posted), static_cast<unsigned long long>(front.bytes()));
                return false;
            }
        }
        return true;
    }

    sink_front front;
    session_spi spi;
    q5ftdcapi::CQ5FtdcTraderApiImp* api = nullptr;
    q5_api::q5_trader_api_imp* native = nullptr;
    bool ok = false;
};

// One rig, two paths in alternating batches (drained between them when they commit), the
// counters named after the two.
template <class A, class B>
void paired(benchmark::State& state, bool busy, bool committed, A&& a, B&& b, const char* a_name, const char* b_name) {
    api_rig rig(busy);
    if (!rig.ok) {
        state.SkipWithError("trade Api not connected and logged in");
        return;
    }
    const korva_bench::paired_result r = korva_bench::run_paired_batches(
        state, k_batch, [&] { return a(rig); }, [&] { return b(rig); },
        [&](uint64_t posted) { return !committed || rig.drain(posted); });
    if (r.ok) {
        state.counters[a_name] = r.a_ns;
        state.counters[b_name] = r.b_ns;
        state.counters["ratio"] = r.a_ns / r.b_ns;
    }
}

void BM_shared_path_paired(benchmark::State& state) {
    paired(
        state, state.range(0) != 0, true, [](api_rig& r) { return r.shared_path(); },
        [](api_rig& r) { return r.native_post(); }, "shared_path_ns", "native_ns");
}
BENCHMARK(BM_shared_path_paired)->Arg(0)->Arg(1)->ArgName("busy")->UseRealTime()->Unit(benchmark::kMicrosecond);

// Equal work on both sides: the ratio the pairing itself gives; its spread around 1 is the noise
// the ratio above carries.
void BM_native_vs_native_paired(benchmark::State& state) {
    paired(
        state, state.range(0) != 0, true, [](api_rig& r) { return r.native_post(); },
        [](api_rig& r) { return r.native_post(); }, "native_a_ns", "native_b_ns");
}
BENCHMARK(BM_native_vs_native_paired)->Arg(0)->Arg(1)->ArgName("busy")->UseRealTime()->Unit(benchmark::kMicrosecond);

// The checks' own cost: nothing is committed, so the engine neither wakes nor drains.
void BM_shared_path_uncommitted(benchmark::State& state) {
    paired(
        state, false, false, [](api_rig& r) { return r.shared_path_uncommitted(); },
        [](api_rig& r) { return r.native_uncommitted(); }, "shared_path_ns", "native_ns");
}
BENCHMARK(BM_shared_path_uncommitted)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

KORVA_BENCH_MAIN();
