// The pool store against bare vector I/O, 512-byte blocks of records of 400 to
// 512 bytes, batches of 256, page cache (no sync). Each round runs both paths
// on the same records, alternating; the reported ratio is the median of the
// per-round ratios (store MB/s over bare MB/s), which the shared machine's
// noise moves far less than either figure alone. The order of the two paths
// alternates between rounds. Files live on tmpfs (/dev/shm), so the figures are
// the software's cost, not the disk's writeback.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_console.h"
#include "log/smart_log.h"
#include "store/smart_io.h"

using namespace nm_tarn_api;

namespace {

constexpr uint64_t k_bs = 512;
// Must stay a multiple of k_batch: the write loops index a full batch from each start, so a
// partial last batch would run past recs. 32768 / 256 gives 128 batches.
constexpr uint64_t k_records = 32768; // 16 MiB a round
constexpr uint32_t k_batch = 256;
constexpr uint64_t k_per_file = 10000;

using clk = std::chrono::steady_clock;

// Records and directory shared by both benchmarks. recs holds raw pointers into mem, so mem must
// not be resized once recs is filled.
struct bench_data {
    std::string dir;
    std::vector<uint8_t> mem;
    std::vector<iovec> recs;
    std::vector<uint8_t> gap = std::vector<uint8_t>(k_bs, 0);

    bench_data() {
        char tmpl[] = "/dev/shm/korva_store_bench_XXXXXX";
        dir = ::mkdtemp(tmpl);
        mem.resize(k_records * k_bs);
        recs.resize(k_records);
        for (uint64_t i = 0; i < k_records; ++i) {
            // Lengths run from 400 to 512, since the remainder is 0 to 112: record 0 has 400
            // bytes, record 1 has 437, record 3 has 511. A record thus never outgrows its 512-byte
            // slot.
            const size_t len = 400 + (i * 37) % 113;
            for (size_t k = 0; k < len; ++k) {
                mem[i * k_bs + k] = static_cast<uint8_t>(i + k);
            }
            recs[i] = {mem.data() + i * k_bs, len};
        }
        singleton<smart_log_handler, 0>::inst()->set_log_level(LOG_LEVEL_CHECK + 1, LOG_LEVEL_CHECK + 1);
    }
    ~bench_data() {
        // rmdir removes only an empty directory, so the contents have to go first.
        smart_io::erase_dir(dir.c_str());
        ::rmdir(dir.c_str());
    }
    smart_io_context ctx(uint32_t io_type) const {
        smart_io_context c;
        c.io_type = io_type;
        c.init_type = io_type;
        std::snprintf(c.data_path, sizeof(c.data_path), "%s/pool", dir.c_str());
        std::snprintf(c.file_prefix, sizeof(c.file_prefix), "data");
        c.pool_info.block_size_ = k_bs;
        c.pool_info.file_block_count_max_ = k_per_file;
        // Built from the block size and block count just set, so both assignments must come before
        // it.
        c.pool_info = smart_io_pool_info(c.pool_info);
        return c;
    }
    std::string bare_file() const { return dir + "/bare"; }
};

// Built on the first call and destroyed at program exit, so both benchmarks work in the same
// directory.
bench_data& data() {
    static bench_data d;
    return d;
}

double seconds(clk::time_point a, clk::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Times only the write loop: init runs before t0, and io is destroyed after the return value has
// been computed.
double store_write(bench_data& d) {
    smart_io io;
    if (io.init(d.ctx(1)) != E_OK) {
        std::abort();
    }
    const auto t0 = clk::now();
    for (uint64_t i = 0; i < k_records; i += k_batch) {
        uint32_t w = 0;
        if (io.write_data(&d.recs[i], k_batch, smart_io::k_continue, w, false) != E_OK) {
            std::abort();
        }
    }
    return seconds(t0, clk::now());
}

double bare_write(bench_data& d) {
    const int fd = ::open(d.bare_file().c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    std::vector<iovec> v(2 * k_batch);
    const auto t0 = clk::now();
    for (uint64_t i = 0; i < k_records; i += k_batch) {
        for (uint32_t j = 0; j < k_batch; ++j) {
            v[2 * j] = d.recs[i + j];
            // Pads each record to a full block so the next one starts on a multiple of 512: a
            // 400-byte record gets 112 zero bytes, a 512-byte one an empty entry. Every batch
            // therefore totals 256 * 512 = 131072 bytes, the count checked below.
            v[2 * j + 1] = {d.gap.data(), k_bs - d.recs[i + j].iov_len};
        }
        if (::writev(fd, v.data(), static_cast<int>(v.size())) != static_cast<ssize_t>(k_batch * k_bs)) {
            std::abort();
        }
    }
    const double s = seconds(t0, clk::now());
    ::close(fd);
    return s;
}

// Takes a copy, so sorting leaves the caller's samples in round order. v must not be empty; for an
// even count this picks the upper of the two middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(benchmark::State& state, const std::vector<double>& store_s, const std::vector<double>& bare_s) {
    std::vector<double> ratio;
    for (size_t i = 0; i < store_s.size(); ++i) {
        // Both paths move the same bytes, so the inverse ratio of times is the ratio of speeds: 8
        // ms for the store against 4 ms bare gives 0.5. Index i must be the same round in both
        // vectors.
        ratio.push_back(bare_s[i] / store_s[i]);
    }
    const double mb = static_cast<double>(k_records * k_bs) / (1 << 20);
    state.counters["store_MBps"] = mb / median(store_s);
    state.counters["bare_MBps"] = mb / median(bare_s);
    state.counters["ratio"] = median(ratio);
}

void BM_write_store_vs_writev(benchmark::State& state) {
    bench_data& d = data();
    std::vector<double> store_s, bare_s;
    bool store_first = true;
    for (auto _ : state) {
        // Alternating the order keeps the page cache's state after one path from
        // always falling on the other.
        if (store_first) {
            store_s.push_back(store_write(d));
            bare_s.push_back(bare_write(d));
        } else {
            bare_s.push_back(bare_write(d));
            store_s.push_back(store_write(d));
        }
        store_first = !store_first;
    }
    report(state, store_s, bare_s);
}

void BM_read_store_vs_readv(benchmark::State& state) {
    bench_data& d = data();
    // Fills both files here, so the read benchmark also works when the write one is filtered out.
    // The returned times are dropped.
    store_write(d);
    bare_write(d);
    smart_io io;
    if (io.init(d.ctx(0)) != E_OK) {
        std::abort();
    }
    std::vector<uint8_t> out(k_batch * k_bs);
    std::vector<iovec> v(k_batch);
    for (uint32_t j = 0; j < k_batch; ++j) {
        // Both readers share these entries and overwrite the same buffer each batch. The byte
        // count checked in bare_read holds only while every length stays 512.
        v[j] = {out.data() + j * k_bs, k_bs};
    }
    const int fd = ::open(d.bare_file().c_str(), O_RDONLY);
    const auto store_read = [&] {
        const auto t0 = clk::now();
        uint64_t n = 0;
        // Passes 0 on a round's first call and k_continue after it. A batch may come back short,
        // as n advances by got; an empty one aborts, or the loop would never end.
        for (uint64_t seq = 0; n < k_records; seq = smart_io::k_continue) {
            uint32_t got = 0;
            if (io.read_data(v.data(), k_batch, seq, got) != E_OK || got == 0) {
                std::abort();
            }
            n += got;
        }
        benchmark::DoNotOptimize(out.data());
        return seconds(t0, clk::now());
    };
    const auto bare_read = [&] {
        const auto t0 = clk::now();
        ::lseek(fd, 0, SEEK_SET);
        for (uint64_t n = 0; n < k_records; n += k_batch) {
            if (::readv(fd, v.data(), static_cast<int>(k_batch)) != static_cast<ssize_t>(k_batch * k_bs)) {
                std::abort();
            }
        }
        benchmark::DoNotOptimize(out.data());
        return seconds(t0, clk::now());
    };
    std::vector<double> store_s, bare_s;
    bool store_first = true;
    for (auto _ : state) {
        if (store_first) {
            store_s.push_back(store_read());
            bare_s.push_back(bare_read());
        } else {
            bare_s.push_back(bare_read());
            store_s.push_back(store_read());
        }
        store_first = !store_first;
    }
    ::close(fd);
    report(state, store_s, bare_s);
}

} // namespace

// An odd count makes each median a measured sample: index 20 of 41 here, 50 of 101 below.
BENCHMARK(BM_write_store_vs_writev)->Iterations(41)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_store_vs_readv)->Iterations(101)->Unit(benchmark::kMillisecond);
KORVA_BENCH_MAIN();
