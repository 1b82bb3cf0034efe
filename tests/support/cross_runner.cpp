#include "cross_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <utility>

namespace korva_test {

std::string windows_build_dir() { return KORVA_WINDOWS_BUILD_DIR; }

cross_result run_windows_program(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& work_dir, std::chrono::milliseconds deadline) {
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
    if (thread_.joinable()) {
        thread_.join();
    }
    return result_;
}

namespace {

constexpr const char* k_wineserver = "/usr/lib/wine/wineserver64";
constexpr const char* k_wine = "/usr/lib/wine/wine64";

// The command's exit code, -1 when it could not run or was stopped at the deadline.
int run_quiet(const std::vector<std::string>& cmd, std::chrono::milliseconds deadline) {
    std::vector<char*> argv;
    std::vector<std::string> copy = cmd;
    for (auto& a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

std::string private_wine_server::start() {
    const std::filesystem::path prefix = windows_build_dir() + "/wineprefix";
    std::error_code ec;
    if (!std::filesystem::exists(prefix / "system.reg", ec)) {
        return "no Wine prefix at " + prefix.string() + " (scripts/test-windows makes it)";
    }
    char tmpl[] = "/tmp/korva_wine_twin_XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
        return "mkdtemp failed";
    }
    twin_ = tmpl;
    const std::filesystem::path twin = twin_;
    for (const char* f : {"system.reg", "user.reg", "userdef.reg", ".update-timestamp"}) {
        std::filesystem::copy_file(prefix / f, twin / f, ec);
        if (ec) {
            return std::string("copy of ") + f + ": " + ec.message();
        }
    }
    std::filesystem::create_directory(twin / "dosdevices", ec);
    std::filesystem::create_directory_symlink(prefix / "drive_c", twin / "dosdevices" / "c:", ec);
    std::filesystem::create_directory_symlink("/", twin / "dosdevices" / "z:", ec);
    if (ec) {
        return "dosdevices: " + ec.message();
    }
    ::setenv("WINEPREFIX", twin_.c_str(), 1);
    ::setenv("KORVA_WINEPREFIX", twin_.c_str(), 1); // read by the tree's wine-run
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d", 1);
    // Persistent, and its services started by wineboot: they never hold a program's output open.
    if (run_quiet({k_wineserver, "-p"}, std::chrono::seconds(30)) != 0) {
        return "wineserver -p failed";
    }
    if (run_quiet({k_wine, "wineboot"}, std::chrono::seconds(60)) != 0) {
        return "wineboot failed";
    }
    return "";
}

private_wine_server::~private_wine_server() {
    if (twin_.empty()) {
        return;
    }
    run_quiet({k_wineserver, "-k"}, std::chrono::seconds(30));
    run_quiet({k_wineserver, "-w"}, std::chrono::seconds(30));
    std::error_code ec;
    std::filesystem::remove_all(twin_, ec);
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
