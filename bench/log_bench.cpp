// Log call cost: a suppressed call, and an enabled INFO line to a file, against
// spdlog's synchronous basic file logger writing the same line in the same run.
#include <fcntl.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/fmt/fmt.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <sys/uio.h>
#include <unistd.h>
#include "bench_console.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "log/smart_log.h"
#include "log/smart_log_printf.h"
#include "log/smart_log_sync.h"

using namespace nm_tarn_api;

namespace {

// Set by main before the benchmarks run, without a trailing slash. The spdlog files and the raw
// files are created under it.
std::string g_dir;
// Shared by the benchmarks and raised for each formatted line, so the number in the text keeps
// changing and cannot be folded into a constant.
int g_arg = 0;

// Same line as ours: date_time.ms|tid|LEVEL|file:line|func|text, the file as
// the caller gave it (%g; %s would cut it to its base name).
const char k_spd_pattern[] = "%Y-%m-%d_%H:%M:%S.%e|%t|%l|%g:%#|%!|%v";

// basic_logger_mt registers the name and throws if it is taken. Callers therefore keep the result
// in a function static, as the library enters a benchmark function several times. With flush_each
// the flush level is info, so each INFO line is flushed; otherwise INFO lines wait in the stdio
// buffer.
std::shared_ptr<spdlog::logger> make_spdlog(const char* name, bool flush_each) {
    auto lg = spdlog::basic_logger_mt(name, g_dir + "/" + name + ".log", true);
    lg->set_pattern(k_spd_pattern);
    lg->set_level(spdlog::level::info);
    lg->flush_on(flush_each ? spdlog::level::info : spdlog::level::warn);
    return lg;
}

// A macro, so that __LINE__ and __func__ are those of the calling benchmark; they fill %# and %!
// in the pattern.
#define SPD_INFO(lg, ...) (lg)->log(spdlog::source_loc{__FILE__, __LINE__, __func__}, spdlog::level::info, __VA_ARGS__)
// debug lies below the info level set in make_spdlog, so these calls are suppressed.
#define SPD_DEBUG(lg, ...) \
    (lg)->log(spdlog::source_loc{__FILE__, __LINE__, __func__}, spdlog::level::debug, __VA_ARGS__)

void BM_suppressed_ours(benchmark::State& st) {
    // Raising the level to WARN is what suppresses the INFO call below. The level is lowered again
    // after the loop because later benchmarks need INFO lines written.
    singleton<smart_log_handler, 0>::inst()->set_log_level(LOG_LEVEL_WARN, LOG_LEVEL_WARN);
    for (auto _ : st) {
        SMART_LOG(LOG_LEVEL_INFO, 0, "order %d accepted at %.2f\n", ++g_arg, 3.25);
        benchmark::ClobberMemory();
    }
    singleton<smart_log_handler, 0>::inst()->set_log_level(LOG_LEVEL_DEBUG, LOG_LEVEL_WARN);
}

void BM_suppressed_spdlog(benchmark::State& st) {
    static auto lg = make_spdlog("spd_suppressed", false);
    for (auto _ : st) {
        // log() is an ordinary function, so its arguments, ++g_arg included, are evaluated before
        // the level check rejects the line.
        SPD_DEBUG(lg, "order {} accepted at {:.2f}", ++g_arg, 3.25);
        benchmark::ClobberMemory();
    }
}

void BM_file_ours(benchmark::State& st) {
    for (auto _ : st) {
        SMART_LOG(LOG_LEVEL_INFO, 111, "order %d accepted at %.2f for account %s\n", ++g_arg, 3.25, "acct0001");
    }
}

void BM_file_spdlog_buffered(benchmark::State& st) {
    static auto lg = make_spdlog("spd_buffered", false);
    for (auto _ : st) {
        SPD_INFO(lg, "order {} accepted at {:.2f} for account {}", ++g_arg, 3.25, "acct0001");
    }
    // Outside the timed loop: the figure covers formatting, buffering and the writes made when the
    // buffer fills, but not this last flush.
    lg->flush();
}

// Every line handed to the kernel before the call returns, as ours does.
void BM_file_spdlog_flush_each(benchmark::State& st) {
    static auto lg = make_spdlog("spd_flush_each", true);
    for (auto _ : st) {
        SPD_INFO(lg, "order {} accepted at {:.2f} for account {}", ++g_arg, 3.25, "acct0001");
    }
}

// The three file forms in alternating rounds of 256 lines each, so that the
// shared machine's drift falls on all of them alike; per-line means and ratios.
void BM_file_paired_rounds(benchmark::State& st) {
    // These names differ from those of the single benchmarks above, since both sets live in the
    // same spdlog registry.
    static auto buffered = make_spdlog("spd_paired_buffered", false);
    static auto flushed = make_spdlog("spd_paired_flush_each", true);
    using clk = std::chrono::steady_clock;
    constexpr int k_round = 256;
    double ours = 0, buf = 0, fl = 0;
    int64_t rounds = 0;
    for (auto _ : st) {
        // Each time point ends one interval and starts the next, so four clock reads bound three
        // intervals and their cost is spread over 256 lines each.
        auto t0 = clk::now();
        for (int i = 0; i < k_round; ++i) {
            SMART_LOG(LOG_LEVEL_INFO, 111, "order %d accepted at %.2f for account %s\n", ++g_arg, 3.25, "acct0001");
        }
        auto t1 = clk::now();
        for (int i = 0; i < k_round; ++i) {
            SPD_INFO(buffered, "order {} accepted at {:.2f} for account {}", ++g_arg, 3.25, "acct0001");
        }
        auto t2 = clk::now();
        for (int i = 0; i < k_round; ++i) {
            SPD_INFO(flushed, "order {} accepted at {:.2f} for account {}", ++g_arg, 3.25, "acct0001");
        }
        auto t3 = clk::now();
        ours += std::chrono::duration<double, std::nano>(t1 - t0).count();
        buf += std::chrono::duration<double, std::nano>(t2 - t1).count();
        fl += std::chrono::duration<double, std::nano>(t3 - t2).count();
        ++rounds;
    }
    buffered->flush();
    // 100 rounds make 25600 lines for each form. The ratios further down divide the totals
    // directly, as the line count is the same on both sides.
    const double lines = static_cast<double>(rounds) * k_round;
    st.counters["ours_ns"] = ours / lines;
    st.counters["spd_buffered_ns"] = buf / lines;
    st.counters["spd_flush_each_ns"] = fl / lines;
    st.counters["ratio_buffered"] = ours / buf;
    st.counters["ratio_flush_each"] = ours / fl;
}

// Everything but the file write: record, prefix and text formatting, level
// names and target dispatch, against spdlog's up to the same point. spdlog
// formats the line in its sink, so its baseline is a sink that formats into a
// buffer and writes nothing (a file sink less the write; a null sink would
// skip the pattern altogether).
struct null_target : target::log_target {
    // Using the first prefix byte keeps the compiler from treating the formatted record as unused.
    void log(smart_log_msg& m) override { benchmark::DoNotOptimize(m.prefix_[0]); }
    void close() override {}
    void _flush() override {}
};

// The null mutex takes no lock, which suits a sink used from the benchmark thread alone.
class format_only_sink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        // formatter_ is what set_pattern installed, so the whole pattern is rendered here, into a
        // buffer that is new for each line.
        formatter_->format(msg, line);
        benchmark::DoNotOptimize(line.data()[0]);
    }
    void flush_() override {}
};

// Constructed directly instead of through a spdlog factory, so the logger is not registered and
// its name need not be unique. The sink is passed in first because set_pattern applies to the
// sinks the logger already has.
std::shared_ptr<spdlog::logger> make_null_spdlog(const char* name) {
    auto l = std::make_shared<spdlog::logger>(name, std::make_shared<format_only_sink>());
    l->set_pattern(k_spd_pattern);
    l->set_level(spdlog::level::info);
    return l;
}

void BM_format_ours(benchmark::State& st) {
    // Static, so the logger and its target are built once and not each time the library enters the
    // function.
    static smart_log_sync logger(std::make_shared<null_target>());
    for (auto _ : st) {
        // The text is formatted straight into the text_ buffer of the record from alloc_log_msg,
        // and the same pointer then goes to log(). The call order is therefore allocate, format,
        // log.
        char* buf = logger.alloc_log_msg(LOG_LEVEL_INFO)->text_;
        smart_log_printf(buf, smart_log_msg::k_text_len, "order %d accepted at %.2f for account %s\n", ++g_arg, 3.25,
                         "acct0001");
        logger.log(LOG_LEVEL_INFO, __FILE__, __LINE__, __func__, 111, buf);
    }
}

void BM_format_spdlog(benchmark::State& st) {
    static auto lg = make_null_spdlog("spd_null");
    for (auto _ : st) {
        SPD_INFO(lg, "order {} accepted at {:.2f} for account {}", ++g_arg, 3.25, "acct0001");
    }
}

// The prefix and dispatch alone: the text is ready in both, so only the
// pattern items, the record's fields and the level name are timed.
const char kReadyText[] = "order 123456 accepted at 3.25 for account acct0001\n";

void BM_prefix_ours(benchmark::State& st) {
    static smart_log_sync logger(std::make_shared<null_target>());
    for (auto _ : st) {
        logger.log(LOG_LEVEL_INFO, __FILE__, __LINE__, __func__, 111, kReadyText);
    }
}

void BM_prefix_spdlog(benchmark::State& st) {
    static auto lg = make_null_spdlog("spd_null_ready");
    // sizeof counts the terminating NUL, so 1 is taken off. The view is built once, outside the
    // loop, and carries its length.
    const spdlog::string_view_t text(kReadyText, sizeof(kReadyText) - 1);
    for (auto _ : st) {
        // This overload takes finished text, so no format string is parsed and braces in it would
        // have no meaning.
        lg->log(spdlog::source_loc{__FILE__, __LINE__, __func__}, spdlog::level::info, text);
    }
}

// The message text alone, as each library's call formats it.
void BM_text_snprintf(benchmark::State& st) {
    // The same length as the record's text buffer, so the three text benchmarks share one output
    // limit.
    char buf[smart_log_msg::k_text_len];
    for (auto _ : st) {
        std::snprintf(buf, sizeof(buf), "order %d accepted at %.2f for account %s\n", ++g_arg, 3.25, "acct0001");
        benchmark::DoNotOptimize(buf[0]);
    }
}

// What SMART_LOG formats the text with.
void BM_text_ours(benchmark::State& st) {
    char buf[smart_log_msg::k_text_len];
    for (auto _ : st) {
        smart_log_printf(buf, sizeof(buf), "order %d accepted at %.2f for account %s\n", ++g_arg, 3.25, "acct0001");
        benchmark::DoNotOptimize(buf[0]);
    }
}

void BM_text_fmt(benchmark::State& st) {
    char buf[smart_log_msg::k_text_len];
    for (auto _ : st) {
        // format_to_n stops at the given size and, unlike snprintf, adds no terminating NUL.
        fmt::format_to_n(buf, sizeof(buf), "order {} accepted at {:.2f} for account {}\n", ++g_arg, 3.25, "acct0001");
        benchmark::DoNotOptimize(buf[0]);
    }
}

// The text alone, ours, snprintf and fmt in alternating rounds of 256 lines;
// medians of the per-round ratios.
void BM_text_paired_rounds(benchmark::State& st) {
    using clk = std::chrono::steady_clock;
    constexpr int k_round = 256;
    char buf[smart_log_msg::k_text_len];
    // One entry per round, each divided by the fmt time of that same round.
    std::vector<double> ours_fmt, snprintf_fmt;
    for (auto _ : st) {
        clk::time_point t[4];
        t[0] = clk::now();
        for (int i = 0; i < k_round; ++i) {
            smart_log_printf(buf, sizeof(buf), "order %d accepted at %.2f for account %s\n", ++g_arg, 3.25, "acct0001");
            benchmark::DoNotOptimize(buf[0]);
        }
        t[1] = clk::now();
        for (int i = 0; i < k_round; ++i) {
            std::snprintf(buf, sizeof(buf), "order %d accepted at %.2f for account %s\n", ++g_arg, 3.25, "acct0001");
            benchmark::DoNotOptimize(buf[0]);
        }
        t[2] = clk::now();
        for (int i = 0; i < k_round; ++i) {
            fmt::format_to_n(buf, sizeof(buf), "order {} accepted at {:.2f} for account {}\n", ++g_arg, 3.25,
                             "acct0001");
            benchmark::DoNotOptimize(buf[0]);
        }
        t[3] = clk::now();
        const double fmt_ns = std::chrono::duration<double, std::nano>(t[3] - t[2]).count();
        // The total times of 256 lines are divided directly: 25600 ns against 20480 ns for fmt
        // gives 1.25, so a value above 1 means slower than fmt.
        ours_fmt.push_back(std::chrono::duration<double, std::nano>(t[1] - t[0]).count() / fmt_ns);
        snprintf_fmt.push_back(std::chrono::duration<double, std::nano>(t[2] - t[1]).count() / fmt_ns);
    }
    // Takes its vector by value, so sorting leaves the caller's order alone. An even count gives
    // the upper of the two middle values: of 4 entries, element 2. An empty vector gives 0.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    st.counters["ratio_ours_fmt"] = median(ours_fmt);
    st.counters["ratio_snprintf_fmt"] = median(snprintf_fmt);
}

// Formatting with and without the text, ours and spdlog's in alternating
// rounds of 256 lines; the figures are medians of the per-round ratios, so the
// shared machine's drift falls on both alike.
void BM_format_paired_rounds(benchmark::State& st) {
    static smart_log_sync logger(std::make_shared<null_target>());
    static auto lg = make_null_spdlog("spd_null_paired");
    using clk = std::chrono::steady_clock;
    constexpr int k_round = 256;
    const spdlog::string_view_t text(kReadyText, sizeof(kReadyText) - 1);
    // ns is indexed in the order the loops run: 0 format ours, 1 format spdlog, 2 prefix ours, 3
    // prefix spdlog. The d array below uses the same order.
    std::vector<double> format_ratio, prefix_ratio, ns[4];
    for (auto _ : st) {
        // Five time points bound the four timed loops.
        clk::time_point t[5];
        t[0] = clk::now();
        for (int i = 0; i < k_round; ++i) {
            char* buf = logger.alloc_log_msg(LOG_LEVEL_INFO)->text_;
            smart_log_printf(buf, smart_log_msg::k_text_len, "order %d accepted at %.2f for account %s\n", ++g_arg,
                             3.25, "acct0001");
            logger.log(LOG_LEVEL_INFO, __FILE__, __LINE__, __func__, 111, buf);
        }
        t[1] = clk::now();
        for (int i = 0; i < k_round; ++i) {
            SPD_INFO(lg, "order {} accepted at {:.2f} for account {}", ++g_arg, 3.25, "acct0001");
        }
        t[2] = clk::now();
        for (int i = 0; i < k_round; ++i) {
            // The ready text is passed without alloc_log_msg or smart_log_printf, which is what
            // sets this loop apart from the first one.
            logger.log(LOG_LEVEL_INFO, __FILE__, __LINE__, __func__, 111, kReadyText);
        }
        t[3] = clk::now();
        for (int i = 0; i < k_round; ++i) {
            lg->log(spdlog::source_loc{__FILE__, __LINE__, __func__}, spdlog::level::info, text);
        }
        t[4] = clk::now();
        double d[4];
        for (int k = 0; k < 4; ++k) {
            // Time per line: 51200 ns for a round of 256 gives 200 ns.
            d[k] = std::chrono::duration<double, std::nano>(t[k + 1] - t[k]).count() / k_round;
        }
        // Both ratios pair neighbouring loops of the same round, 0 with 1 and 2 with 3, so the two
        // sides were timed close together.
        format_ratio.push_back(d[0] / d[1]);
        prefix_ratio.push_back(d[2] / d[3]);
        for (int k = 0; k < 4; ++k) {
            ns[k].push_back(d[k]);
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    st.counters["format_ours_ns"] = median(ns[0]);
    st.counters["format_spd_ns"] = median(ns[1]);
    st.counters["prefix_ours_ns"] = median(ns[2]);
    st.counters["prefix_spd_ns"] = median(ns[3]);
    // A median of ratios, which need not equal the quotient of the two medians reported above.
    st.counters["ratio_format"] = median(format_ratio);
    st.counters["ratio_prefix"] = median(prefix_ratio);
}

// The write forms of one record: two write calls against one writev.
const char kPrefix[] = "2024-03-05_09:07:02.045|18231|INFO|bench/log_bench.cpp:120|BM_file_ours|";
// Together with kPrefix this makes one complete log line, with the newline at the end of this
// part.
const char kText[] = "order 123456 accepted at 3.25 for account acct0001\n";

// O_APPEND puts each write at the current end of the file, and without O_TRUNC a later run adds to
// what is there. The caller owns the descriptor and closes it.
int open_raw(const char* name) {
    return ::open((g_dir + "/" + name).c_str(), O_CREAT | O_APPEND | O_WRONLY | O_CLOEXEC, 0644);
}

void BM_raw_two_writes(benchmark::State& st) {
    int fd = open_raw("raw_two.log");
    for (auto _ : st) {
        // The - 1 keeps the string's terminating NUL out of the file.
        benchmark::DoNotOptimize(::write(fd, kPrefix, sizeof(kPrefix) - 1));
        benchmark::DoNotOptimize(::write(fd, kText, sizeof(kText) - 1));
    }
    ::close(fd);
}

void BM_raw_one_writev(benchmark::State& st) {
    int fd = open_raw("raw_writev.log");
    // iov_base is a non-const pointer, hence the casts, though writev just reads from it. The
    // array stays valid and unchanged for the whole loop, so its setup is not timed.
    struct iovec iov[2] = {{const_cast<char*>(kPrefix), sizeof(kPrefix) - 1},
                           {const_cast<char*>(kText), sizeof(kText) - 1}};
    for (auto _ : st) {
        benchmark::DoNotOptimize(::writev(fd, iov, 2));
    }
    ::close(fd);
}

// With aggregates only, the reporter receives the mean, median and so on, not the five single
// runs. ratio_reporter relies on the median entry for these benchmarks.
BENCHMARK(BM_suppressed_ours)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_suppressed_spdlog)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_file_ours)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_file_spdlog_buffered)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_file_spdlog_flush_each)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_file_paired_rounds)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_format_ours)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_format_spdlog)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_prefix_ours)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_prefix_spdlog)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_text_snprintf)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_text_ours)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_text_fmt)->Repetitions(5)->ReportAggregatesOnly(true);
// Without ReportAggregatesOnly, each repetition is shown as well, with its own ratio counters.
BENCHMARK(BM_text_paired_rounds)->Repetitions(3);
BENCHMARK(BM_format_paired_rounds)->Repetitions(3);
BENCHMARK(BM_raw_two_writes)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_raw_one_writev)->Repetitions(5)->ReportAggregatesOnly(true);

// Collects times while the benchmarks are printed as usual, so ratio() has data once
// RunSpecifiedBenchmarks has returned.
class ratio_reporter : public korva_bench::console_reporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (auto& r : runs) {
            // Failed runs are left out. A plain run counts by itself, and of the aggregates the
            // median alone is kept, so mean and deviation do not mix into the samples.
            if (!r.error_occurred && (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")) {
                // Keyed by the bare function name, without suffixes such as the repetition count,
                // so main can look results up by the names it passes. The times are in the default
                // unit, ns.
                ns_[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
            }
        }
        console_reporter::ReportRuns(runs);
    }
    // Medians over the repetitions: the machine is shared.
    void ratio(const char* ours, const char* base) {
        double a = median(ours), b = median(base);
        // median() gives 0 for a benchmark that has no result, for instance when a filter left it
        // out. The pair is then skipped, which also avoids dividing by 0.
        if (a > 0 && b > 0) {
            std::printf("ratio %-22s / %-26s = %.3f  (median %.2f ns vs %.2f ns)\n", ours, base, a / b, a, b);
        }
    }

private:
    double median(const std::string& name) {
        auto it = ns_.find(name);
        if (it == ns_.end() || it->second.empty()) {
            return 0;
        }
        // A copy is sorted, so the stored times keep the order in which they arrived.
        auto v = it->second;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    std::map<std::string, std::vector<double>> ns_;
};

} // namespace

int main(int argc, char** argv) {
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/lqm_log_bench_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        return 1;
    }
    g_dir = tmpl;
    // Done before the benchmarks run, so that the files written by relative name land in the
    // temporary directory too.
    if (chdir(tmpl) != 0) { // our logger writes into the working directory
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    ratio_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    // The first name is the numerator: below 1 means it took less time than the second. These
    // calls must follow RunSpecifiedBenchmarks, which fills the reporter's map.
    rep.ratio("BM_suppressed_ours", "BM_suppressed_spdlog");
    rep.ratio("BM_file_ours", "BM_file_spdlog_buffered");
    rep.ratio("BM_file_ours", "BM_file_spdlog_flush_each");
    rep.ratio("BM_format_ours", "BM_format_spdlog");
    rep.ratio("BM_prefix_ours", "BM_prefix_spdlog");
    rep.ratio("BM_text_snprintf", "BM_text_fmt");
    rep.ratio("BM_text_ours", "BM_text_fmt");
    rep.ratio("BM_raw_one_writev", "BM_raw_two_writes");
    benchmark::Shutdown();
    spdlog::shutdown();
    // Comes last because the benchmarks and their loggers use this directory until here. The
    // quotes keep the shell from splitting the path.
    std::system(("rm -rf '" + g_dir + "'").c_str());
    return 0;
}
