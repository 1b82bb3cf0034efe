// The request post of the native trade layer on the application thread (trade
// lock, get_rb_field(1005), 227 body bytes, post_trade_message) beside the bare
// framework path on the same channel (alloc_output_message_slot, header, fill,
// inc_output_message_slot) of the same 271 bytes. Batches of the two alternate
// in one run, with the engine waiting in epoll and busy-polled; the counters
// give ns per post of each and their ratio.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "ZUB_common/pkg_archive.h"
#include "bench_console.h"
#include "log/smart_log.h"
#include "paired_batches.h"
#include "q5_trader_api_imp.h"
#include "sink_front.h"

namespace {

using korva_bench::sink_front;

using steady = std::chrono::steady_clock;
constexpr uint32_t k_pkg = 271;
constexpr uint32_t k_body = 227;
constexpr int k_batch = 4096; // a quarter of the request ring: a post never waits for the sender

struct counting_spi : q5_api::q5_trader_spi {
    void on_front_connected(std::uint16_t) override { up.fetch_add(1); }
    std::atomic<int> up{0};
};

class spin_lock {
public:
    void lock() {
        while (flag_.exchange(1, std::memory_order_acquire) != 0) {
        }
    }
    void unlock() { flag_.store(0, std::memory_order_release); }

private:
    std::atomic<uint8_t> flag_{0};
};

struct native_rig {
    explicit native_rig(bool busy) {
        nm_tarn_api::singleton<nm_tarn_api::smart_log_handler, 0>::inst()->set_log_level(LOG_LEVEL_ERR,
                                                                                         LOG_LEVEL_CHECK);
        const bool pin = std::thread::hardware_concurrency() >= 8;
        ok = imp.init(front.front(0).c_str(), front.front(1).c_str(), &spi, pin ? 5 : -1, pin ? 3 : -1) == 0;
        // busy: any load keeps the channel busy-polled; else no load ever does and the engine waits in epoll.
        ok = ok && (busy ? imp.set_busypolling(0, 0) : imp.set_busypolling(0xFFFFFFFEu, 0xFFFFFFFFu));
        const auto end = steady::now() + std::chrono::seconds(5);
        while (ok && spi.up.load() < 2 && steady::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ok = ok && spi.up.load() == 2;
        ch = ok ? imp.trade_ep()->output_chan() : nullptr;
    }
    ~native_rig() { imp.join(); }

    bool native_post(const char* body) {
        imp.lock_trade();
        const q5_api::rb_field_t f = imp.get_rb_field(1005, 1, 0);
        bool posted = false;
        if (f.first != nullptr) {
            std::memcpy(f.first, body, k_body);
            posted = imp.post_trade_message() == 0;
        }
        imp.unlock_trade();
        return posted;
    }
    bool bare_post(const char* body) {
        bare_lock.lock();
        uint8_t* p = ch->alloc_output_message_slot(k_pkg, 0);
        bool posted = false;
        if (p != nullptr) {
            nm_tarn_api::smart_pkg_archive a(p, k_pkg, 1005);
            auto* h = reinterpret_cast<nm_tarn_api::smart_api_pkg_hdr*>(p);
            h->len_ = k_pkg;
            h->pkg_len_ = k_pkg;
            std::memcpy(p + 44, body, k_body);
            posted = ch->inc_output_message_slot(0);
        }
        bare_lock.unlock();
        return posted;
    }
    // False when the front has not had every posted byte within 10 s.
    bool drain(uint64_t posted) {
        const auto end = steady::now() + std::chrono::seconds(10);
        while (front.bytes() < posted * k_pkg) {
            if (steady::now() > end) {
                std::fprintf(stderr, "drain: posted %llu packages, front has %llu bytes of %llu\n",
                             static_cast<unsigned long long>(posted), static_cast<unsigned long long>(front.bytes()),
                             static_cast<unsigned long long>(posted * k_pkg));
                return false;
            }
        }
        return true;
    }

    sink_front front;
    counting_spi spi;
    q5_api::q5_trader_api_imp imp;
    nm_tarn_api::csp_channel_api* ch = nullptr;
    spin_lock bare_lock;
    bool ok = false;
};

void BM_native_post_paired(benchmark::State& state) {
    const bool busy = state.range(0) != 0;
    native_rig rig(busy);
    if (!rig.ok) {
        state.SkipWithError("native layer not connected");
        return;
    }
    char body[k_body];
    std::memset(body, 'p', sizeof(body));
    const korva_bench::paired_result r = korva_bench::run_paired_batches(
        state, k_batch, [&] { return rig.native_post(body); }, [&] { return rig.bare_post(body); },
        [&](uint64_t posted) { return rig.drain(posted); });
    if (!r.ok) {
        return;
    }
    state.counters["native_ns"] = r.a_ns;
    state.counters["bare_ns"] = r.b_ns;
    state.counters["ratio"] = r.a_ns / r.b_ns;
}
BENCHMARK(BM_native_post_paired)->Arg(0)->Arg(1)->ArgName("busy")->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

KORVA_BENCH_MAIN();
