#include "cross_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

namespace korva_test {

std::string windows_build_dir() { return KORVA_WINDOWS_BUILD_DIR; }

cross_result run_windows_program(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& work_dir, std::chrono::milliseconds deadline) {
    cross_result res;
    const std::string wrapper = windows_build_dir() + "/wine-run";
    const std::string exe = !program.empty() && program[0] == '/' ? program : windows_build_dir() + "/" + program;
    std::vector<std::string> argv_s{wrapper, exe};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return res;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return res;
    }
    if (pid == 0) {
        ::setpgid(0, 0); // the program and whatever it starts go together at the deadline
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        if (!work_dir.empty() && ::chdir(work_dir.c_str()) != 0) {
            ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    ::close(out[1]);
    res.started = true;

    const auto end = std::chrono::steady_clock::now() + deadline;
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            res.timed_out = true;
            ::kill(-pid, SIGKILL);
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            continue;
        }
        const ssize_t n = ::read(out[0], buf, sizeof(buf));
        if (n <= 0) {
            break; // every writer is gone
        }
        res.output.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!res.timed_out && WIFEXITED(status)) {
        res.exit_code = WEXITSTATUS(status);
    }
    return res;
}

cross_run::cross_run(const std::string& program, const std::vector<std::string>& args, const std::string& work_dir,
                     std::chrono::milliseconds deadline)
    : thread_([this, program, args, work_dir, deadline] {
          result_ = run_windows_program(program, args, work_dir, deadline);
          done_.store(true, std::memory_order_release);
      }) {}

const cross_result& cross_run::join() {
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
