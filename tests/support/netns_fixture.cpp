/*
 * Runs a test body in a forked child that has its own network namespace, so that neither the
 * namespace nor the changes to lo touch the parent. The child sends its text back through a pipe
 * and its verdict as the exit code; the parent waits up to a deadline, then reads the text and
 * maps the code to a result. Within the child the order is fixed: unshare, set up lo, check the
 * interfaces, and only then the body.
 */
#include "netns_fixture.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "child_leaks.h"

namespace korva_test {

namespace {

// The child's exit code for a skip; its other codes are 0 and 1, so the three outcomes stay
// distinct.
constexpr int k_skip = 77;

// lo up with multicast, and 224.0.0.0/4 routed to it; an empty text on success.
std::string setup_loopback() {
    // This socket is only a handle for the ioctls below; nothing is sent on it.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return "socket";
    }
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    std::string err;
    if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
        err = "SIOCGIFFLAGS";
    } else {
        // The flags were read first so that those already set survive the write back.
        ifr.ifr_flags |= IFF_UP | IFF_MULTICAST;
        if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) {
            err = "SIOCSIFFLAGS";
        }
    }
    if (err.empty()) {
        rtentry rt{};
        auto* dst = reinterpret_cast<sockaddr_in*>(&rt.rt_dst);
        auto* mask = reinterpret_cast<sockaddr_in*>(&rt.rt_genmask);
        dst->sin_family = AF_INET;
        dst->sin_addr.s_addr = htonl(0xE0000000u);
        mask->sin_family = AF_INET;
        mask->sin_addr.s_addr = htonl(0xF0000000u);
        reinterpret_cast<sockaddr_in*>(&rt.rt_gateway)->sin_family = AF_INET;
        rt.rt_flags = RTF_UP;
        char dev[] = "lo";
        rt.rt_dev = dev;
        if (ioctl(fd, SIOCADDRT, &rt) != 0) {
            err = "SIOCADDRT";
        }
    }
    close(fd);
    return err;
}

// Empty when lo is the one interface; else the names found.
std::string only_loopback() {
    struct if_nameindex* list = if_nameindex();
    if (list == nullptr) {
        return "if_nameindex failed";
    }
    std::string names;
    int count = 0;
    for (struct if_nameindex* p = list; p->if_index != 0; ++p) {
        ++count;
        names += std::string(p->if_name) + " ";
    }
    if_freenameindex(list);
    // Each name is followed by a space, hence "lo "; with a second interface the result would read
    // like "lo eth0 ".
    return count == 1 && names == "lo " ? "" : names;
}

// Loops because write may take only part of the text; an error ends it silently.
void write_all(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t w = write(fd, s.data() + done, s.size() - done);
        if (w <= 0) {
            return;
        }
        done += static_cast<size_t>(w);
    }
}

} // namespace

std::string enter_private_netns() {
    // Must come first: without it, the setup below would alter the caller's own loopback and
    // routes.
    if (unshare(CLONE_NEWNET) != 0) {
        return std::string("skip: needs a private network namespace (root or CAP_SYS_ADMIN): unshare: ") +
               std::strerror(errno);
    }
    if (std::string e = setup_loopback(); !e.empty()) {
        return "skip: loopback setup failed in the namespace: " + e + ": " + std::strerror(errno);
    }
    // Never multicast where a real interface could carry it.
    if (std::string names = only_loopback(); !names.empty()) {
        return "namespace holds interfaces besides lo: " + names;
    }
    return "";
}

netns_result run_in_netns(const std::function<std::string()>& body, int timeout_s) {
    netns_result res;
    int pipefd[2];
    if (pipe(pipefd) != 0) {
        res.text = "pipe failed";
        return res;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        res.text = "fork failed";
        return res;
    }
    if (pid == 0) {
        close(pipefd[0]);
        std::string out = enter_private_netns();
        int code = 0;
        if (out.rfind("skip:", 0) == 0) {
            code = k_skip;
        } else if (!out.empty()) {
            code = 1;
        } else {
            out = body();
            code = out.empty() ? 0 : 1;
            // Asked here because _exit below runs no exit handlers; a leak fails even a body that
            // returned no failures.
            if (child_leaked()) {
                out += "the namespace child leaked (the leak checker's report is on standard error)\n";
                code = 1;
            }
        }
        write_all(pipefd[1], out);
        close(pipefd[1]);
        _exit(code);
    }
    // While the parent held this end open, the read loop below would never see end of file.
    close(pipefd[1]);

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    pid_t done = 0;
    // WNOHANG gives 0 while the child still runs, which lets the deadline be checked every 5 ms.
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        // Reaps the killed child so that no zombie stays behind.
        waitpid(pid, &status, 0);
        close(pipefd[0]);
        res.text = "namespace child timed out";
        return res;
    }
    char buf[512];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof(buf))) > 0) {
        res.text.append(buf, static_cast<size_t>(n));
    }
    close(pipefd[0]);
    // A child ended by a signal has no exit code; kind keeps its default, failed.
    if (!WIFEXITED(status)) {
        res.text += "child died, status " + std::to_string(status);
        return res;
    }
    const int code = WEXITSTATUS(status);
    res.kind = code == 0 ? netns_result::passed : code == k_skip ? netns_result::skipped : netns_result::failed;
    return res;
}

} // namespace korva_test
