#pragma once
// Drives a console program on a pseudo-terminal, as an operator would: the
// program starts in a fresh scratch folder (<tmp>/bin is its working
// directory, its configuration goes to <tmp>/conf/), the test waits for a text
// with a deadline before each input, and the whole transcript is kept for the
// failure message. Echo and the output's newline translation are off, so the
// transcript holds the program's bytes exactly.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace korva_test {

class pty_driver {
public:
    struct options {
        std::vector<std::string> args; // after the program's name
        std::vector<std::string> env;  // "NAME=value" added to the environment
        bool stdin_null = false;       // standard input from /dev/null instead of the terminal
    };

    pty_driver() : root_(make_temp_dir("pty_")) {
        ::mkdir((root_ + "/bin").c_str(), 0755);
        ::mkdir((root_ + "/conf").c_str(), 0755);
    }
    // In a given folder (made when missing), which stays after the driver.
    explicit pty_driver(const std::string& root) : root_(root), keep_(true) {
        ::mkdir(root_.c_str(), 0755);
        ::mkdir((root_ + "/bin").c_str(), 0755);
        ::mkdir((root_ + "/conf").c_str(), 0755);
    }
    ~pty_driver() {
        stop();
        if (!keep_) {
            remove_tree(root_);
        }
    }
    pty_driver(const pty_driver&) = delete;
    pty_driver& operator=(const pty_driver&) = delete;

    const std::string& root() const { return root_; }
    std::string bin() const { return root_ + "/bin"; }
    void write_config(const std::string& json) const {
        std::ofstream(root_ + "/conf/config_file.json", std::ios::binary | std::ios::trunc) << json;
    }
    std::string bin_file(const std::string& name) const {
        std::ifstream in(bin() + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool has_bin_file(const std::string& name) const {
        struct stat st {};
        return ::stat((bin() + "/" + name).c_str(), &st) == 0;
    }

    bool start(const std::string& program) { return start(program, options()); }
    bool start(const std::string& program, const options& o) {
        // Everything the child needs is made before the fork: between fork and
        // exec a threaded process may not allocate.
        const std::string dir = bin();
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : o.args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (char** e = environ; *e != nullptr; ++e) {
            envp.push_back(*e);
        }
        for (const auto& e : o.env) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);
        int master = -1;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        if (pid < 0) {
            return false;
        }
        if (pid == 0) {
            termios t{};
            if (::tcgetattr(STDIN_FILENO, &t) == 0) {
                t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
                t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
                ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
            }
            if (o.stdin_null) {
                const int n = ::open("/dev/null", O_RDONLY);
                ::dup2(n, STDIN_FILENO);
                ::close(n);
            }
            if (::chdir(dir.c_str()) != 0) {
                ::_exit(126);
            }
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        pid_ = pid;
        master_ = master;
        reader_ = std::thread([this] { read_loop(); });
        return true;
    }

    // Waits until text appears after the cursor, then moves the cursor past it.
    bool wait_for(const std::string& text, std::chrono::milliseconds d = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lk(mu_);
        const bool found = cv_.wait_for(lk, d, [&] { return out_.find(text, cursor_) != std::string::npos || eof_; });
        const std::size_t at = out_.find(text, cursor_);
        if (!found || at == std::string::npos) {
            return false;
        }
        cursor_ = at + text.size();
        return true;
    }
    // Waits until every text appears after the cursor, in any order (answers
    // arrive on other threads than the menu's), then moves the cursor past the last.
    bool wait_all(const std::vector<std::string>& texts, std::chrono::milliseconds d = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lk(mu_);
        const auto all_in = [&] {
            for (const auto& t : texts) {
                if (out_.find(t, cursor_) == std::string::npos) {
                    return false;
                }
            }
            return true;
        };
        if (!cv_.wait_for(lk, d, [&] { return all_in() || eof_; }) || !all_in()) {
            return false;
        }
        std::size_t end = cursor_;
        for (const auto& t : texts) {
            end = std::max(end, out_.find(t, cursor_) + t.size());
        }
        cursor_ = end;
        return true;
    }
    // How often text appears in the whole transcript.
    std::size_t occurrences(const std::string& text) {
        std::lock_guard<std::mutex> lk(mu_);
        std::size_t n = 0;
        for (std::size_t at = 0; (at = out_.find(text, at)) != std::string::npos; at += text.size()) {
            ++n;
        }
        return n;
    }
    // True when the text has not appeared after the cursor within d.
    bool stays_away(const std::string& text, std::chrono::milliseconds d) {
        std::unique_lock<std::mutex> lk(mu_);
        return !cv_.wait_for(lk, d, [&] { return out_.find(text, cursor_) != std::string::npos; });
    }
    void send(const std::string& line) { write_all(line + "\n"); }
    // Ctrl-D at the start of a line: the program reads end of input.
    void send_eof() { write_all("\x04"); }

    // Waits for the program's end; the exit code, or -1 (killed / still running).
    int wait_exit(std::chrono::milliseconds d = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + d;
        while (pid_ > 0) {
            int st = 0;
            const pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                exit_code_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() > end) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return exit_code_;
    }

    std::string transcript() {
        std::lock_guard<std::mutex> lk(mu_);
        return out_;
    }
    // Everything since the cursor, and the cursor moved to the end.
    std::string take() {
        std::lock_guard<std::mutex> lk(mu_);
        std::string s = out_.substr(cursor_);
        cursor_ = out_.size();
        return s;
    }
    std::size_t mark() {
        std::lock_guard<std::mutex> lk(mu_);
        return cursor_;
    }
    std::string since(std::size_t from) {
        std::lock_guard<std::mutex> lk(mu_);
        return from <= out_.size() ? out_.substr(from) : std::string();
    }

    // Ends the program (SIGKILL when it is still running) and the reader.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int st = 0;
            ::waitpid(pid_, &st, 0);
            pid_ = -1;
        }
        if (master_ >= 0) {
            stop_.store(true, std::memory_order_release);
        }
        if (reader_.joinable()) {
            reader_.join();
        }
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }

private:
    void write_all(const std::string& s) {
        std::size_t off = 0;
        while (off < s.size() && master_ >= 0) {
            const ssize_t n = ::write(master_, s.data() + off, s.size() - off);
            if (n <= 0) {
                return;
            }
            off += static_cast<std::size_t>(n);
        }
    }
    void read_loop() {
        char buf[4096];
        while (!stop_.load(std::memory_order_acquire)) {
            pollfd p{master_, POLLIN, 0};
            const int r = ::poll(&p, 1, 20);
            if (r <= 0) {
                continue;
            }
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) {
                // EIO once the program and every holder of the terminal are gone.
                std::lock_guard<std::mutex> lk(mu_);
                eof_ = true;
                cv_.notify_all();
                return;
            }
            std::lock_guard<std::mutex> lk(mu_);
            out_.append(buf, static_cast<std::size_t>(n));
            cv_.notify_all();
        }
    }

    std::string root_;
    bool keep_ = false;
    pid_t pid_ = -1;
    int master_ = -1;
    int exit_code_ = -1;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    std::string out_;
    std::size_t cursor_ = 0;
    bool eof_ = false;
};

} // namespace korva_test
