#pragma once
// Runs a program with arguments, a working directory and a deadline; collects its output
// (standard output and standard error, interleaved) and its exit code. The program and
// whatever it starts are killed together at the deadline.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace korva_test {

struct program_result {
    bool started = false;
    bool timed_out = false; // the program was killed at the deadline
    int exit_code = -1;
    std::string output;
};

// argv_s[0] is the program's path.
inline program_result run_program(std::vector<std::string> argv_s, const std::string& work_dir,
                                  std::chrono::milliseconds deadline) {
    program_result res;
    std::vector<char*> argv;
    for (auto& a : argv_s) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    int out[2];
    if (argv_s.empty() || ::pipe2(out, O_CLOEXEC) != 0) {
        return res;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return res;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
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

} // namespace korva_test
