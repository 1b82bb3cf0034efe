#pragma once
// Assertions for programming errors. Any thread.
#include <cstdio>
#include <cstdlib>

// Marks programming errors that no input can reach: report where and stop.
#define SMART_ASSERT(cond)                                                \
    do {                                                                  \
        if (__builtin_expect(!(cond), 0)) {                               \
            std::printf("smart assert fail %s:%d\n", __FILE__, __LINE__); \
            std::fflush(stdout);                                          \
            std::abort();                                                 \
        }                                                                 \
    } while (0)
