// Two paths of the native trade layer beside their natural baselines, paired
// in one run: a UDP order send on the application thread (trade lock,
// get_udp_field(1074, 4), fill, post_udp_message) beside a bare sendto() of the
// same 116 bytes to the same loopback receiver; and the reassembly of a 1 MiB
// compressed 1512 answer (2,264 records, 800-byte segments, 39 a package) fed
// from memory to a counting Spi beside LZ4_decompress_safe of the same block
// and a walk over its records.
#include <arpa/inet.h>
#include <lz4.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_console.h"
#include "log/smart_log.h"
#include "q5_trader_api_imp.h"

namespace {

using steady = std::chrono::steady_clock;

void quiet_log() {
    nm_tarn_api::singleton<nm_tarn_api::smart_log_handler, 0>::inst()->set_log_level(LOG_LEVEL_CHECK + 1,
                                                                                     LOG_LEVEL_CHECK + 1);
}

// A loopback datagram receiver drained by its own thread.
class udp_sink {
public:
    udp_sink() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        // The port stays 0, so the kernel picks a free one. getsockname then reads it back, and
        // addr() gives senders the real port.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        addr_ = a;
        // With this 100 ms timeout recv returns even when nothing arrives, so the thread gets to
        // look at stop_. Without it the join in the destructor could wait forever.
        timeval tv{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        th_ = std::thread([this] {
            char buf[2048];
            while (!stop_.load(std::memory_order_acquire)) {
                (void)::recv(fd_, buf, sizeof(buf), 0);
            }
        });
    }
    ~udp_sink() {
        stop_.store(true, std::memory_order_release);
        // Join comes before close because the thread keeps using fd_ until it has seen stop_.
        th_.join();
        ::close(fd_);
    }
    const sockaddr_in& addr() const { return addr_; }

private:
    int fd_ = -1;
    sockaddr_in addr_{};
    std::atomic<bool> stop_{false};
    std::thread th_;
};

class null_spi : public q5_api::q5_trader_spi {};

// Each iteration runs one round of each side, the order flipping every time so neither side always runs warm;
// the time of each side is added up.
template <class F>
void run_paired(benchmark::State& state, double& native_ns, double& bare_ns, F&& round) {
    bool native_first = true;
    for (auto _ : state) {
        // Flipped before its first use, so the first iteration has it false: r = 0 then runs the
        // bare side and r = 1 the native side. The second iteration reverses that.
        native_first = !native_first;
        for (int r = 0; r < 2; ++r) {
            const bool native = (r == 0) == native_first;
            const auto t0 = steady::now();
            round(native);
            (native ? native_ns : bare_ns) += std::chrono::duration<double, std::nano>(steady::now() - t0).count();
        }
    }
}

void BM_udp_order_paired(benchmark::State& state) {
    quiet_log();
    udp_sink sink;
    null_spi spi;
    auto imp = std::make_shared<q5_api::q5_trader_api_imp>();
    imp->reg_udp_addr(("udp://127.0.0.1:" + std::to_string(ntohs(sink.addr().sin_port))).c_str());
    // Fronts nobody answers: the UDP path needs no link.
    if (imp->init("tcp://127.0.0.1:9", "tcp://127.0.0.1:9", &spi, -1, -1) != 0) {
        state.SkipWithError("init failed");
        return;
    }
    const int bare = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    char dgram[116] = {};
    // One pair of clock reads covers 256 sends, which keeps the clock's own cost per send small.
    constexpr int k_batch = 256;
    double native_ns = 0;
    double bare_ns = 0;
    run_paired(state, native_ns, bare_ns, [&](bool native) {
        for (int i = 0; i < k_batch; ++i) {
            if (native) {
                imp->lock_trade();
                auto* b = static_cast<uint8_t*>(imp->get_udp_field(1074, 4));
                std::memcpy(b, &i, sizeof(i));
                b[44] = 1;
                b[57] = 2;
                b[58] = 2;
                // Five bytes holding two short texts with a zero between them. They end at offset
                // 72, and 44 + 72 is the 116 bytes that the bare side sends.
                std::memcpy(b + 67, "c1\0i1", 5);
                benchmark::DoNotOptimize(imp->post_udp_message());
                imp->unlock_trade();
            } else {
                std::memcpy(dgram + 44, &i, sizeof(i));
                benchmark::DoNotOptimize(::sendto(bare, dgram, sizeof(dgram), 0,
                                                  reinterpret_cast<const sockaddr*>(&sink.addr()),
                                                  sizeof(sockaddr_in)));
            }
        }
    });
    const double n = static_cast<double>(state.iterations()) * k_batch;
    state.counters["native_ns"] = native_ns / n;
    state.counters["bare_ns"] = bare_ns / n;
    // Above 1 means the native path costs more. Both sides made the same number of sends, so the
    // count cancels out.
    state.counters["ratio"] = native_ns / bare_ns;
    ::close(bare);
    imp->join();
}
// The time reported per iteration covers a batch of both sides together; only the counters
// separate them.
BENCHMARK(BM_udp_order_paired)->UseRealTime()->Unit(benchmark::kMicrosecond);

class counting_spi : public q5_api::q5_trader_spi {
public:
    void on_rsp_exchange_contract_query(ns_quarlo::pkg_exchange_contract_rsp* p) override {
        ++records;
        // Byte 462 is the last of a 463-byte record and is 1 only in the final one. Reading it
        // touches each record's tail, as the bare walk does.
        last += reinterpret_cast<const uint8_t*>(p)[462];
    }
    uint64_t records = 0;
    uint64_t last = 0;
};

constexpr size_t k_rec = 463;
// 2264 records of 463 bytes make 1,048,232 bytes, the most whole records that fit in 1 MiB.
constexpr size_t k_records = 2264;

// The 1541 bodies of one answer: records of an order-like text so LZ4 finds matches.
std::vector<std::string> compressed_packages(std::string& plain, std::string& block) {
    std::mt19937 rng(5);
    plain.assign(k_rec * k_records, '\0');
    for (size_t i = 0; i < k_records; ++i) {
        for (size_t j = 0; j < k_rec - 1; ++j) {
            // Every 13th byte is a random letter and the rest repeat from record to record, which
            // gives LZ4 its matches. The fixed seed keeps the data equal between runs.
            plain[i * k_rec + j] = static_cast<char>(j % 13 == 0 ? 'a' + rng() % 26 : ' ' + j % 40);
        }
        plain[i * k_rec + k_rec - 1] = i + 1 == k_records ? 1 : 0;
    }
    // Sized for the worst case so the compression cannot run out of room, then cut to the length
    // it returned.
    block.assign(LZ4_compressBound(static_cast<int>(plain.size())), '\0');
    block.resize(
        LZ4_compress_default(plain.data(), &block[0], static_cast<int>(plain.size()), static_cast<int>(block.size())));
    auto put = [](std::string& s, size_t off, uint64_t v, int w) {
        for (int i = 0; i < w; ++i) {
            // Lowest byte first: 1512 in four bytes becomes E8 05 00 00.
            s[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    };
    std::vector<std::string> out;
    const size_t segs = (block.size() + 799) / 800;
    for (size_t first = 0; first < segs; first += 39) {
        const size_t cnt = std::min<size_t>(39, segs - first);
        // A 12-byte head, then 817 bytes per segment: 17 of header and 800 of data. A full package
        // is 12 + 39 * 817 = 31,875 bytes. A short last segment still takes a whole slot, its tail
        // left zero.
        std::string b(12 + cnt * 817, '\0');
        put(b, 4, cnt, 2);
        put(b, 8, 1512, 4);
        for (size_t i = 0; i < cnt; ++i) {
            const size_t s = first + i;
            const size_t n = std::min<size_t>(800, block.size() - s * 800);
            const size_t at = 12 + i * 817;
            put(b, at, 9, 4);
            put(b, at + 8, plain.size(), 4);
            put(b, at + 12, n, 4);
            // Set only on the last segment of the whole answer, not of each package, so the
            // packages must be fed in order.
            b[at + 16] = s + 1 == segs ? 1 : 0;
            b.replace(at + 17, n, block.substr(s * 800, n));
        }
        out.push_back(b);
    }
    return out;
}

void BM_reassembly_paired(benchmark::State& state) {
    quiet_log();
    std::string plain;
    std::string block;
    std::vector<std::string> pkgs = compressed_packages(plain, block);
    q5_api::q5_trader_api_imp imp;
    counting_spi spi;
    imp.set_spi(&spi);
    auto ep = imp.make_ep(2);
    // Relies on make_ep(2) having registered a handler for 1541; the lookup result is used without
    // a test.
    auto handler = ep->handlers().find(1541)->second;
    // Allocated once at the full plain size, so the bare side's time holds no allocation.
    std::vector<char> dst(plain.size());
    double native_ns = 0;
    double bare_ns = 0;
    uint64_t bare_records = 0;
    run_paired(state, native_ns, bare_ns, [&](bool native) {
        if (native) {
            for (auto& p : pkgs) {
                auto* b = reinterpret_cast<uint8_t*>(&p[0]);
                nm_tarn_api::package_info rec{1541, b, b, static_cast<int>(p.size()), {}};
                handler(nullptr, rec);
            }
        } else {
            const int n = LZ4_decompress_safe(block.data(), dst.data(), static_cast<int>(block.size()),
                                              static_cast<int>(dst.size()));
            // Steps over whole records only: for 1,048,232 bytes the last one starts at 1,047,769,
            // where the flag ends the walk.
            for (size_t off = 0; off + k_rec <= static_cast<size_t>(n); off += k_rec) {
                ++bare_records;
                benchmark::DoNotOptimize(dst[off + k_rec - 1]);
                if (dst[off + k_rec - 1] != 0) {
                    break;
                }
            }
        }
    });
    // Both sides ran equally often, so the totals must match: ten iterations give 22,640 each. A
    // difference means one side delivered fewer or more records, and the rates below, which share
    // one count, would not compare.
    if (spi.records != bare_records) {
        state.SkipWithError("record counts differ");
        return;
    }
    const double recs = static_cast<double>(spi.records);
    state.counters["native_rec_per_s"] = recs / (native_ns * 1e-9);
    state.counters["bare_rec_per_s"] = recs / (bare_ns * 1e-9);
    state.counters["ratio"] = bare_ns / native_ns; // native speed over bare speed
}
BENCHMARK(BM_reassembly_paired)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

KORVA_BENCH_MAIN();
