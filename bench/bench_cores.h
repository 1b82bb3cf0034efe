#pragma once
// Cores of the round-trip benchmarks: the application thread, the engine thread and the peer.
// KORVA_BENCH_CORES="app,engine,peer" moves them (the default suits 8 cores).
#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>

namespace korva_bench {

struct bench_cores {
    int app = 3, engine = 5, peer = 7;
    bench_cores() {
        if (const char* e = std::getenv("KORVA_BENCH_CORES")) {
            std::sscanf(e, "%d,%d,%d", &app, &engine, &peer);
        }
    }
};

inline void pin_self(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

} // namespace korva_bench
