#pragma once
// Whether a thread has reached a spin lock the test holds: it has then used far more processor
// time than any path to the lock takes. The thread's own CPU clock, not the wall clock, so a
// loaded machine only makes the wait longer.

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "wait_until.h"

namespace korva_test {

// True once t has run for cpu (100 ms: a thousand times a request's whole path, sanitizers
// included) within the bound d.
inline bool wait_spinning(std::thread& t, std::chrono::milliseconds cpu = std::chrono::milliseconds(100),
                          std::chrono::milliseconds d = std::chrono::seconds(30)) {
    clockid_t clock;
    if (pthread_getcpuclockid(t.native_handle(), &clock) != 0) {
        return false;
    }
    return wait_until(
        [&] {
            timespec ts{};
            return clock_gettime(clock, &ts) == 0 &&
                   std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec) >= cpu;
        },
        d);
}

} // namespace korva_test
