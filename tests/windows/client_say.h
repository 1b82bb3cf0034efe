#pragma once
// One line a callback: callbacks come from the engine threads and the main
// thread at once, so each line is written whole and flushed for the test reading it.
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
