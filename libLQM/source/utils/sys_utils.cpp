/*
 * Small wrappers over Linux calls that switch a descriptor between blocking and non-blocking, pin
 * threads to CPUs and end the calling thread. The pinning functions build a CPU mask first and
 * then hand it to the kernel.
 */
#include "utils/sys_utils.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "log/smart_log.h"

namespace nm_tarn_api {

namespace {

constexpr int k_max_cpu = 1023; // a cpu_set_t holds 1,024 bits

// A number outside 0 to 1023 leaves the mask empty, and the kernel refuses an empty mask, so the
// caller sees an error.
cpu_set_t one_cpu_mask(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpu >= 0 && cpu <= k_max_cpu) {
        CPU_SET(cpu, &set);
    }
    return set;
}

} // namespace

error_code_t set_block_flag(int fd, bool blocking) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        // Changes only the one bit, so other status flags such as O_APPEND survive. The second
        // result goes into flags as well, and one check then covers both calls.
        flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
        flags = ::fcntl(fd, F_SETFL, flags);
    }
    if (flags < 0) {
        const int err = errno;
        SMART_LOG(LOG_LEVEL_WARN, 0, "fcntl ret=%d,sys_call_no=%d\n", flags, err);
        return E_SYS_CALL;
    }
    return E_OK;
}

void bind_proc_to_cpu(int cpu) {
    cpu_set_t set = one_cpu_mask(cpu);
    // On Linux, pid 0 means the calling thread. Threads already running keep their own masks; ones
    // it creates later inherit this one.
    if (::sched_setaffinity(0, sizeof(set), &set) != 0) {
        const int err = errno;
        std::perror("sched_setaffinity");
        SMART_LOG(LOG_LEVEL_WARN, 0, "sched_setaffinity sys_call_no=%d\n", err);
    }
}

void bind_thread_to_cpu(int cpu) {
    cpu_set_t set = one_cpu_mask(cpu);
    const int rc = ::pthread_setaffinity_np(::pthread_self(), sizeof(set), &set);
    if (rc != 0) {
        // pthread calls return the error instead of setting errno, which perror reads.
        errno = rc;
        std::perror("pthread_setaffinity_np");
        SMART_LOG(LOG_LEVEL_WARN, 0, "pthread_setaffinity_np sys_call_no=%d\n", rc);
    }
}

void bind_thread_to_cpu(std::thread* t, int cpu) {
    if (t == nullptr) {
        return;
    }
    cpu_set_t set = one_cpu_mask(cpu);
    const int rc = ::pthread_setaffinity_np(t->native_handle(), sizeof(set), &set);
    if (rc != 0) {
        errno = rc;
        std::perror("pthread_setaffinity_np");
    }
}

// Cores above 1023 are skipped, so {2, 5000} asks for core 2 alone. An empty list fails and
// returns 1.
uint32_t this_thread_set_cores(const std::vector<uint16_t>& cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (uint16_t c : cores) {
        if (c <= k_max_cpu) {
            CPU_SET(c, &set);
        }
    }
    return ::pthread_setaffinity_np(::pthread_self(), sizeof(set), &set) == 0 ? 0u : 1u;
}

void thread_exit() {
    SMART_LOG(LOG_LEVEL_INFO, 0, "exit current thread,id=%u\n", static_cast<unsigned>(::syscall(SYS_gettid)));
    ::pthread_exit(nullptr);
}

} // namespace nm_tarn_api
