// Envelope decode (and encode) of a 1 KiB compressible body against calling LZ4
// directly on the same bytes. The two are registered in alternating rounds so
// that a noisy neighbour hits both alike; the ratio is the median of the
// per-round ratios.
#include <lz4.h>
#include "bench_console.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "encrypt/smart_enc_dec.h"

namespace {

constexpr int k_body = 1024;
// Odd, so the median ratio is one real middle value, index 7 of 15.
constexpr int k_rounds = 15;

// A package-like body: fixed-width fields with varying values.
std::vector<char> make_body() {
    std::vector<char> b;
    unsigned v = 12345;
    while (b.size() < static_cast<size_t>(k_body)) {
        // Unsigned wraparound makes this a repeatable sequence, so every run compresses the same
        // bytes. With a 32-bit unsigned the first step gives v = 3554416254, hence serial
        // 13884438, price 5015.54 and quantity 39.
        v = v * 1103515245u + 12345u;
        char rec[96];
        const int n = std::snprintf(rec, sizeof(rec), "ag2412|SHFE|%08u|%6u.%02u|%u|B|O|", (v >> 8) % 100000000u,
                                    (v >> 4) % 9000u + 1000u, v % 100u, (v >> 20) % 50u);
        b.insert(b.end(), rec, rec + n);
    }
    // Records are 37 or 38 bytes long, so the loop can run past 1024; this cuts the last one
    // short.
    b.resize(k_body);
    return b;
}

// Input shared by all four benchmarks. Encoding once here gives both decoders the same compressed
// bytes, and both write to the same out buffer.
struct fixture {
    fixture() : body(make_body()), env(k_body + 64), out(k_body) {
        nm_tarn_api::enc_dec_param_t p;
        p.compress_ = 1;
        codec.set_parameter(p);
        int cap = static_cast<int>(env.size());
        env_len = codec.encrypt(body.data(), k_body, env.data(), &cap);
        // The raw decoder skips four bytes and reads the rest as an LZ4 block, which fits only an
        // envelope starting with '1'. With any other result the two sides would not do the same
        // work, so the program stops.
        if (env_len <= 4 || env[0] != '1') {
            std::fprintf(stderr, "body did not take the compressed form\n");
            std::abort();
        }
        env.resize(static_cast<size_t>(env_len));
    }
    std::vector<char> body;
    std::vector<char> env;
    std::vector<char> out;
    nm_tarn_api::smart_enc_dec codec;
    int env_len = 0;
};

// Built on the first call and kept until exit. The benchmarks take the reference before their
// loops, so the set-up is not timed.
fixture& fx() {
    static fixture f;
    return f;
}

void bm_decode_raw(benchmark::State& st) {
    fixture& f = fx();
    for (auto _ : st) {
        // An LZ4 block carries no end marker, so the decoder needs the exact compressed length,
        // env_len less the four bytes skipped.
        const int r = LZ4_decompress_safe(f.env.data() + 4, f.out.data(), f.env_len - 4, k_body);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * k_body);
}

void bm_decode_envelope(benchmark::State& st) {
    fixture& f = fx();
    for (auto _ : st) {
        // Passed by address and open to change by the call, so each pass sets it back to the full
        // 1024.
        int cap = k_body;
        const int r = f.codec.decrypt(f.env.data(), f.env_len, f.out.data(), &cap);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * k_body);
}

void bm_encode_raw(benchmark::State& st) {
    fixture& f = fx();
    std::vector<char> dst(k_body + 64);
    for (auto _ : st) {
        // Starting at offset 4 leaves 1084 bytes, above LZ4's worst case of 1044 for 1024 input
        // bytes, so the output always fits.
        const int r = LZ4_compress_default(f.body.data(), dst.data() + 4, k_body, static_cast<int>(dst.size()) - 4);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
}

void bm_encode_envelope(benchmark::State& st) {
    fixture& f = fx();
    std::vector<char> dst(k_body + 64);
    for (auto _ : st) {
        int cap = static_cast<int>(dst.size());
        const int r = f.codec.encrypt(f.body.data(), k_body, dst.data(), &cap);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
}

// Keeps every round's time per benchmark family (the name before '/').
double median(std::vector<double> v) {
    // Works on a copy because nth_element reorders, while print_ratio needs the stored times in
    // round order. The vector must not be empty; an even count gives the upper of the two middle
    // values.
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

class round_collector : public korva_bench::console_reporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (!r.error_occurred && r.run_type == Run::RT_Iteration) {
                const std::string name = r.benchmark_name();
                // "decode_raw/round:3" is filed under "decode_raw", so each family's vector fills
                // in the order its rounds run.
                times_[name.substr(0, name.find('/'))].push_back(r.GetAdjustedRealTime());
            }
        }
        console_reporter::ReportRuns(runs);
    }
    // Median over rounds of (ours / base) of the same round, and the medians of each.
    void print_ratio(const std::string& ours, const std::string& base) const {
        const auto a = times_.find(ours);
        const auto b = times_.find(base);
        if (a == times_.end() || b == times_.end()) {
            return;
        }
        const size_t n = std::min(a->second.size(), b->second.size());
        if (n == 0) {
            return;
        }
        std::vector<double> ratios;
        for (size_t i = 0; i < n; ++i) {
            ratios.push_back(a->second[i] / b->second[i]);
        }
        std::printf("ratio %s / %s = %.3f (median of %zu paired rounds; medians %.1f ns / %.1f ns)\n", ours.c_str(),
                    base.c_str(), median(ratios), n, median(a->second), median(b->second));
    }

private:
    std::map<std::string, std::vector<double>> times_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fx();
    // Benchmarks run in registration order, so the raw and envelope runs of one round are
    // neighbours in time, which is what makes dividing them by index meaningful.
    for (int i = 0; i < k_rounds; ++i) {
        const std::string round = "/round:" + std::to_string(i);
        benchmark::RegisterBenchmark(("decode_raw" + round).c_str(), bm_decode_raw)->MinTime(0.05);
        benchmark::RegisterBenchmark(("decode_envelope" + round).c_str(), bm_decode_envelope)->MinTime(0.05);
    }
    for (int i = 0; i < k_rounds; ++i) {
        const std::string round = "/round:" + std::to_string(i);
        benchmark::RegisterBenchmark(("encode_raw" + round).c_str(), bm_encode_raw)->MinTime(0.05);
        benchmark::RegisterBenchmark(("encode_envelope" + round).c_str(), bm_encode_envelope)->MinTime(0.05);
    }
    round_collector rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("body %d bytes, envelope %d bytes\n", k_body, fx().env_len);
    rep.print_ratio("decode_envelope", "decode_raw");
    rep.print_ratio("encode_envelope", "encode_raw");
    benchmark::Shutdown();
    return 0;
}
