#pragma once
// The console output of every benchmark program (main thread only): colour
// only when stdout is a terminal, and without the benchmark library's "built
// as DEBUG" line, which is about Debian's build of libbenchmark (its own
// bookkeeping), not about our code, which the benchmarks build in Release.

#include <unistd.h>

#include <cstring>
#include <ostream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

namespace korva_bench {

class console_reporter : public benchmark::ConsoleReporter {
public:
    console_reporter() : ConsoleReporter(::isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

    bool ReportContext(const Context& context) override {
        std::ostream& err = GetErrorStream();
        std::ostringstream text;
        SetErrorStream(&text);
        const bool ok = ConsoleReporter::ReportContext(context);
        SetErrorStream(&err);
        std::istringstream lines(text.str());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("Library was built as DEBUG") == std::string::npos) {
                err << line << '\n';
            }
        }
        return ok;
    }
};

// benchmark::Initialize, remembering whether the console format was asked for
// (the default); call it before anything else reads argv.
inline bool& console_format() {
    static bool console = true;
    return console;
}

inline void initialize(int* argc, char** argv) {
    for (int i = 1; i < *argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--benchmark_format=", 19) == 0 && std::strcmp(a + 19, "console") != 0) {
            console_format() = false;
        }
    }
    benchmark::Initialize(argc, argv);
}

// Runs the selected benchmarks through console_reporter, or through the
// library's reporter when another format was asked for.
inline size_t run_specified() {
    if (!console_format()) {
        return benchmark::RunSpecifiedBenchmarks();
    }
    console_reporter rep;
    return benchmark::RunSpecifiedBenchmarks(&rep);
}

// The body of a main that registers its benchmarks at run time: initialize,
// register_all, run, shut down; 1 on an unknown argument.
inline int run_registered(int* argc, char** argv, void (*register_all)()) {
    initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv)) {
        return 1;
    }
    register_all();
    run_specified();
    benchmark::Shutdown();
    return 0;
}

} // namespace korva_bench

// BENCHMARK_MAIN() through console_reporter.
#define KORVA_BENCH_MAIN()                                        \
    int main(int argc, char** argv) {                             \
        korva_bench::initialize(&argc, argv);                     \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) { \
            return 1;                                             \
        }                                                         \
        korva_bench::run_specified();                             \
        benchmark::Shutdown();                                    \
        return 0;                                                 \
    }                                                             \
    int main(int, char**)
