/*
 * One descriptor at a time is armed to fail, and the first receive to reach it claims the failure.
 * Both receive wrappers ask take_failure, which disarms, sets errno and counts, or else they
 * forward to the real call. The state is process-wide atomics, so one thread can arm while another
 * receives.
 */
#include "recv_fault.h"

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "common/sys_posix.h"
#ifndef _WIN32
#include <dlfcn.h>
#include <sys/socket.h>
#endif

namespace {

// -1 means nothing is armed; arming again before a receive claims it replaces the earlier request.
std::atomic<int> g_fd{-1};
std::atomic<int> g_err{0};
std::atomic<int> g_made{0};

// True when this call on fd is the one to fail; sets errno.
bool take_failure(int fd) {
    int want = fd;
    // Swapping back to -1 lets one of several racing receives win. Without the sign test, a
    // receive on fd -1 would match the idle value.
    if (fd < 0 || !g_fd.compare_exchange_strong(want, -1, std::memory_order_acq_rel)) {
        return false;
    }
    errno = g_err.load(std::memory_order_acquire);
    g_made.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

#ifdef _WIN32
int64_t fault_recvmsg(int fd, msghdr* m, int f) {
    return take_failure(fd) ? -1 : nm_tarn_api::system_datagram_calls().recvmsg(fd, m, f);
}
int fault_recvmmsg(int fd, mmsghdr* m, unsigned n, int f) {
    return take_failure(fd) ? -1 : nm_tarn_api::system_datagram_calls().recvmmsg(fd, m, n, f);
}

nm_tarn_api::datagram_calls make_calls() {
    nm_tarn_api::datagram_calls c = nm_tarn_api::system_datagram_calls();
    c.recvmsg = fault_recvmsg;
    c.recvmmsg = fault_recvmmsg;
    return c;
}
// Defined before g_installed because initialisation here runs in order.
const nm_tarn_api::datagram_calls k_calls = make_calls();

// Linked in, the table takes over from the program's start, as interposition does on Linux.
const bool g_installed = [] {
    nm_tarn_api::replace_datagram_calls(&k_calls);
    return true;
}();
#endif

} // namespace

#ifndef _WIN32
extern "C" ssize_t recvmsg(int fd, msghdr* msg, int flags) {
    using fn_t = ssize_t (*)(int, msghdr*, int);
    // RTLD_NEXT skips this definition; calling by name would recurse.
    static const fn_t real = reinterpret_cast<fn_t>(dlsym(RTLD_NEXT, "recvmsg"));
    return take_failure(fd) ? -1 : real(fd, msg, flags);
}

extern "C" int recvmmsg(int fd, mmsghdr* msgs, unsigned int n, int flags, timespec* timeout) {
    using fn_t = int (*)(int, mmsghdr*, unsigned int, int, timespec*);
    static const fn_t real = reinterpret_cast<fn_t>(dlsym(RTLD_NEXT, "recvmmsg"));
    return take_failure(fd) ? -1 : real(fd, msgs, n, flags, timeout);
}
#endif

namespace korva_test {

void fail_next_receive(int fd, int err) {
    // Error before descriptor: a receive that matches the new fd then sees its error.
    g_err.store(err, std::memory_order_release);
    g_fd.store(fd, std::memory_order_release);
}

int receive_failures_made() { return g_made.load(std::memory_order_acquire); }

} // namespace korva_test
