/*
 * Checks the switch between blocking and non-blocking descriptors, the pinning of threads to
 * cores, and the call that ends a thread. Each effect is read back from the kernel through fcntl
 * or the affinity calls, and failures are also matched in the captured log. The pinning tests
 * first read the cores this process may use and compare with that list, so they hold on a machine
 * or container with few cores. Pinning is done on short-lived threads, which keeps the test
 * runner's own affinity as it was.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "utils/sys_utils.h"

using namespace nm_tarn_api;
using korva_test::log_capture;

namespace {

// The list is ascending, so front() is the lowest core and back() the highest, and two lists
// compare directly.
std::vector<int> cpus_of(const cpu_set_t& s) {
    std::vector<int> out;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &s)) {
            out.push_back(i);
        }
    }
    return out;
}

std::vector<int> allowed_cpus() {
    cpu_set_t s;
    CPU_ZERO(&s);
    // Pid 0 means the calling thread, so inside on_fresh_thread this reports that thread and not
    // the whole process.
    EXPECT_EQ(0, sched_getaffinity(0, sizeof(s), &s));
    return cpus_of(s);
}

std::vector<int> thread_cpus(pthread_t t) {
    cpu_set_t s;
    CPU_ZERO(&s);
    EXPECT_EQ(0, pthread_getaffinity_np(t, sizeof(s), &s));
    return cpus_of(s);
}

// Pinning changes the calling thread, so each case runs on a thread of its own.
void on_fresh_thread(const std::function<void()>& fn) {
    std::thread t(fn);
    t.join();
}

// A thread that waits (bounded) until released, so its handle stays valid.
struct parked_thread {
    parked_thread()
        : t([this] {
              // The deadline ends the thread after 10 seconds even if it is never released. A test
              // must read its affinity before that.
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
              while (!release.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    // Release comes before join, or the join would wait out the deadline.
    ~parked_thread() {
        release.store(true, std::memory_order_release);
        t.join();
    }
    // Must stay declared before t: members are initialised in this order, and the thread reads the
    // flag as soon as it starts.
    std::atomic<bool> release{false};
    std::thread t;
};

} // namespace

TEST(SetBlockFlag, TogglesNonBlocking) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    EXPECT_EQ(E_OK, set_block_flag(sv[0], false));
    // The argument says whether the descriptor blocks, so false sets O_NONBLOCK and true clears
    // it.
    EXPECT_NE(0, fcntl(sv[0], F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(E_OK, set_block_flag(sv[0], true));
    EXPECT_EQ(0, fcntl(sv[0], F_GETFL) & O_NONBLOCK);
    close(sv[0]);
    close(sv[1]);

    log_capture().clear();
    // Error 9 is EBADF. Nothing may open a descriptor after the close above, as it could get the
    // same number and the call would succeed.
    EXPECT_EQ(E_SYS_CALL, set_block_flag(sv[0], false)); // closed now
    EXPECT_TRUE(log_capture().contains("fcntl ret=-1,sys_call_no=9\n"));
}

TEST(CpuPinning, PinsToAnAllowedCore) {
    const std::vector<int> allowed = allowed_cpus();
    ASSERT_FALSE(allowed.empty());
    // The highest allowed core is used because core 0 may be outside the set this process is
    // given.
    const int core = allowed.back();

    on_fresh_thread([&] {
        bind_thread_to_cpu(core);
        EXPECT_EQ(thread_cpus(pthread_self()), std::vector<int>{core});
    });
    on_fresh_thread([&] {
        bind_proc_to_cpu(allowed.front());
        EXPECT_EQ(allowed_cpus(), std::vector<int>{allowed.front()});
    });

    // Pinning another thread by its handle.
    parked_thread p;
    bind_thread_to_cpu(&p.t, core);
    EXPECT_EQ(thread_cpus(p.t.native_handle()), std::vector<int>{core});
}

TEST(CpuPinning, OutOfRangeCoreLeavesAffinityAlone) {
    const std::vector<int> allowed = allowed_cpus();
    // One below the range, the first past a 1024-entry cpu_set_t, and one far past it. The kernel
    // answers each with 22, EINVAL.
    for (int cpu : {-1, 1024, 5000}) {
        SCOPED_TRACE(cpu);
        on_fresh_thread([&] {
            log_capture().clear();
            bind_thread_to_cpu(cpu);
            EXPECT_EQ(thread_cpus(pthread_self()), allowed);
            EXPECT_TRUE(log_capture().contains("pthread_setaffinity_np sys_call_no=22\n"));

            // Cleared again so that the second message can only come from the second call.
            log_capture().clear();
            bind_proc_to_cpu(cpu);
            EXPECT_EQ(allowed_cpus(), allowed);
            EXPECT_TRUE(log_capture().contains("sched_setaffinity sys_call_no=22\n"));
        });
        parked_thread p;
        bind_thread_to_cpu(&p.t, cpu);
        EXPECT_EQ(thread_cpus(p.t.native_handle()), allowed);
    }
}

TEST(CpuPinning, ThisThreadSetCores) {
    const std::vector<int> allowed = allowed_cpus();
    on_fresh_thread([&] {
        // Core 2000 does not fit the set and is dropped. With no core left the call gives 1 and
        // the affinity stays as it was.
        EXPECT_EQ(1u, this_thread_set_cores({2000})); // nothing left: an empty set
        EXPECT_EQ(thread_cpus(pthread_self()), allowed);

        std::vector<uint16_t> cores(allowed.begin(), allowed.end());
        cores.push_back(2000); // skipped
        // A dropped core is no failure as long as others remain.
        EXPECT_EQ(0u, this_thread_set_cores(cores));
        EXPECT_EQ(thread_cpus(pthread_self()), allowed);

        // Narrowing comes last, since the checks above expect the full set.
        EXPECT_EQ(0u, this_thread_set_cores({static_cast<uint16_t>(allowed.front())}));
        EXPECT_EQ(thread_cpus(pthread_self()), std::vector<int>{allowed.front()});
    });
}

TEST(ThreadExit, EndsTheCallingThread) {
    // Static, because pthread_create takes a plain function pointer and the lambda therefore
    // cannot capture.
    static std::atomic<bool> after_exit{false};
    log_capture().clear();
    pthread_t t;
    ASSERT_EQ(0, pthread_create(
                     &t, nullptr,
                     [](void*) -> void* {
                         thread_exit();
                         after_exit.store(true); // never reached
                         return nullptr;
                     },
                     nullptr));
    // The join returns whether or not thread_exit worked; the flag below tells the two apart.
    ASSERT_EQ(0, pthread_join(t, nullptr));
    EXPECT_FALSE(after_exit.load());
    EXPECT_TRUE(log_capture().contains("exit current thread,id="));
}
