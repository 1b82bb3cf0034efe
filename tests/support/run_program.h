#pragma once
// Runs a program with arguments, a working directory and a deadline; collects its output
// (standard output and standard error, interleaved) and its exit code. The program and
// whatever it starts are killed together at the deadline.
//
// The program's exit and the end of its output are watched apart: a process it started
// (a Wine helper, say) may inherit the output and hold it open after the program ended.
// Then what is buffered is read for a short grace, the holders are named in held_by (and
// on standard error), and the run ends without waiting for the deadline.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace korva_test {

struct program_result {
    bool started = false;
    bool timed_out = false; // still running at the deadline, and killed
    bool exited = false;    // ended by itself before the deadline
    int exit_code = -1;
    std::string output;
    std::string held_by; // when the output outlived the program: "pid <n>: <cmdline>" lines
};

// "pid <n>: <cmdline>" for each process other than this one that holds the pipe with this inode.
inline std::string pipe_holders(ino_t inode) {
    std::string found;
    const std::string want = "pipe:[" + std::to_string(inode) + "]";
    const std::string self = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    while (dirent* p = ::readdir(proc)) {
        const std::string pid = p->d_name;
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit) || pid == self) {
            continue;
        }
        const std::string fd_dir = "/proc/" + pid + "/fd";
        DIR* fds = ::opendir(fd_dir.c_str());
        if (fds == nullptr) {
            continue; // gone, or another user's
        }
        bool holds = false;
        while (dirent* f = ::readdir(fds)) {
            char link[64];
            const ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, link, sizeof(link));
            if (n > 0 && std::string(link, static_cast<size_t>(n)) == want) {
                holds = true;
                break;
            }
        }
        ::closedir(fds);
        if (!holds) {
            continue;
        }
        std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
        std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        while (!cmd.empty() && cmd.back() == ' ') {
            cmd.pop_back();
        }
        found += "pid " + pid + ": " + cmd + "\n";
    }
    ::closedir(proc);
    return found;
}

// argv_s[0] is the program's path. grace: how long the output is read after the program's exit.
inline program_result run_program(std::vector<std::string> argv_s, const std::string& work_dir,
                                  std::chrono::milliseconds deadline,
                                  std::chrono::milliseconds grace = std::chrono::milliseconds(2000)) {
    using clock = std::chrono::steady_clock;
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

    // A short poll: the program's exit is seen while its output stays open.
    constexpr std::chrono::milliseconds k_poll{20};
    auto end = clock::now() + deadline;
    bool eof = false;
    int status = 0;
    char buf[4096];
    while (!eof || !res.exited) {
        if (!res.exited) {
            pid_t r = 0;
            while ((r = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
            }
            if (r == pid) {
                res.exited = true;
                end = std::min(end, clock::now() + grace);
                continue;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now());
        if (left.count() <= 0) {
            break;
        }
        if (eof) {
            ::poll(nullptr, 0, static_cast<int>(std::min(left, k_poll).count()));
            continue;
        }
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::min(left, k_poll).count())) <= 0) {
            continue;
        }
        const ssize_t n = ::read(out[0], buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            eof = true; // every writer is gone
            continue;
        }
        res.output.append(buf, static_cast<size_t>(n));
    }
    const std::string prog = argv_s.size() > 1 ? argv_s[0] + " " + argv_s[1] : argv_s[0];
    if (!res.exited) {
        res.timed_out = true;
        std::fprintf(stderr, "run_program: %s (pid %d) still running at its deadline of %lld ms: killed\n",
                     prog.c_str(), static_cast<int>(pid), static_cast<long long>(deadline.count()));
    } else if (!eof) {
        struct stat st {};
        if (::fstat(out[0], &st) == 0) {
            res.held_by = pipe_holders(st.st_ino);
        }
        std::fprintf(stderr, "run_program: %s exited, but its output is still open after %lld ms; held by:\n%s",
                     prog.c_str(), static_cast<long long>(grace.count()),
                     res.held_by.empty() ? "(no process found)\n" : res.held_by.c_str());
    }
    // The program's group, when anything of it may be left: a holder it started goes too.
    if (!res.exited || !eof) {
        ::kill(-pid, SIGKILL);
    }
    ::close(out[0]);
    if (!res.exited) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    } else if (WIFEXITED(status)) {
        res.exit_code = WEXITSTATUS(status);
    }
    return res;
}

} // namespace korva_test
