#pragma once
// Runs a program of the Windows tree under Wine from a Linux test: with arguments,
// a working directory and a deadline; collects its output and exit code.
// The Linux tree finds the Windows tree through -DKORVA_WINDOWS_BUILD_DIR, whose
// wine-run wrapper sets the prefix (scripts/test-windows keeps its server running).
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

namespace korva_test {

using cross_result = program_result;

// The Windows build tree given at configure time.
std::string windows_build_dir();

// program: a path relative to the Windows build tree (for example "tests/x.exe") or absolute.
cross_result run_windows_program(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& work_dir, std::chrono::milliseconds deadline);

// run_windows_program on a thread of its own from construction, while the test plays the
// other side; join() waits for the end and gives the result. The destructor waits too, so a
// failed assertion never leaves the thread behind.
class cross_run {
public:
    cross_run(const std::string& program, const std::vector<std::string>& args, const std::string& work_dir,
              std::chrono::milliseconds deadline);
    ~cross_run() { join(); }
    cross_run(const cross_run&) = delete;
    cross_run& operator=(const cross_run&) = delete;
    const cross_result& join();
    bool done() const { return done_.load(std::memory_order_acquire); }

private:
    cross_result result_;
    std::atomic<bool> done_{false};
    std::thread thread_; // last: it starts once the members it writes exist
};

// A Windows program's output as lines, without the carriage returns of its text-mode output.
std::vector<std::string> output_lines(const std::string& out);

} // namespace korva_test
