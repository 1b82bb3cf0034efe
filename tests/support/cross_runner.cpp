/*
 * Turns a Windows program's name into a command line for the wine-run wrapper and hands it to
 * run_program, on the caller's thread or on the one that cross_run owns. That thread stores the
 * result before it raises the done flag.
 */
#include "cross_runner.h"

#include <sstream>
#include <utility>

namespace korva_test {

std::string windows_build_dir() { return KORVA_WINDOWS_BUILD_DIR; }

cross_result run_windows_program(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& work_dir, std::chrono::milliseconds deadline) {
    // "tests/x.exe" gets the build directory in front, while "/tmp/x.exe" stays as it is.
    const std::string exe = !program.empty() && program[0] == '/' ? program : windows_build_dir() + "/" + program;
    std::vector<std::string> argv{windows_build_dir() + "/wine-run", exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(std::move(argv), work_dir, deadline);
}

cross_run::cross_run(const std::string& program, const std::vector<std::string>& args, const std::string& work_dir,
                     std::chrono::milliseconds deadline)
    : thread_([this, program, args, work_dir, deadline] {
          result_ = run_windows_program(program, args, work_dir, deadline);
          done_.store(true, std::memory_order_release);
      }) {}

const cross_result& cross_run::join() {
    // The destructor calls this again after a test's own join(); joining a thread twice would
    // throw.
    if (thread_.joinable()) {
        thread_.join();
    }
    return result_;
}

std::vector<std::string> output_lines(const std::string& out) {
    std::vector<std::string> v;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') {
            l.pop_back();
        }
        v.push_back(l);
    }
    return v;
}

} // namespace korva_test
