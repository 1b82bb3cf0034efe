#pragma once
// The cores this process may run on, in increasing order: tests that pin
// threads take their cores from here, never assume any.

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

#include <vector>

namespace korva_test {

inline std::vector<int> allowed_cores() {
    std::vector<int> out;
#ifdef _WIN32
    DWORD_PTR proc = 0, sys = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &proc, &sys)) {
        for (int i = 0; i < static_cast<int>(8 * sizeof(proc)); ++i) {
            if ((proc >> i) & 1) {
                out.push_back(i);
            }
        }
    }
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        for (int i = 0; i < CPU_SETSIZE; ++i) {
            if (CPU_ISSET(i, &set)) {
                out.push_back(i);
            }
        }
    }
#endif
    return out;
}

} // namespace korva_test
