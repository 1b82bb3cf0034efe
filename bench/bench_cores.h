#pragma once
// Cores of the round-trip benchmarks: the application thread, the engine thread, the peer, and a
// relay thread where a bench hands a bare trip to one. KORVA_BENCH_CORES="app,engine,peer[,relay]"
// moves them (the default suits 8 cores).
#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>

namespace korva_bench {

struct bench_cores {
    int app = 3, engine = 5, peer = 7, relay = 6;
    bench_cores() {
        if (const char* e = std::getenv("KORVA_BENCH_CORES")) {
            std::sscanf(e, "%d,%d,%d,%d", &app, &engine, &peer, &relay);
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
