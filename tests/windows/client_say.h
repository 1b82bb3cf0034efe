#pragma once
// What both Windows clients share. One line a callback: callbacks come from the engine
// threads and the main thread at once, so each line is written whole and flushed for the
// test reading it.
#include <windows.h>
// after windows.h, which it needs
#include <psapi.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

inline std::mutex g_out_mu;

inline void say(const char* fmt, ...) {
    std::lock_guard<std::mutex> lk(g_out_mu);
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The process's working set, for the soaks' memory check.
inline size_t working_set() {
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    return GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc) ? pmc.WorkingSetSize : 0;
}
