#pragma once
// Open descriptors (handles on Windows) and resident memory of this process,
// for soak tests that must end where they began. The one platform seam of the
// test support; both answers are 0 when the system cannot tell.

#include <cstddef>

#ifdef _WIN32
#include <windows.h>

#include <psapi.h>

namespace korva_test {

inline size_t open_fds() {
    DWORD n = 0;
    return ::GetProcessHandleCount(::GetCurrentProcess(), &n) ? n : 0;
}

inline long rss_kb() {
    PROCESS_MEMORY_COUNTERS pmc{};
    return ::GetProcessMemoryInfo(::GetCurrentProcess(), &pmc, sizeof(pmc))
               ? static_cast<long>(pmc.WorkingSetSize / 1024)
               : 0;
}

} // namespace korva_test
#else
#include <dirent.h>
#include <unistd.h>

#include <fstream>

namespace korva_test {

inline size_t open_fds() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) {
            ++n;
        }
        closedir(d);
    }
    return n;
}

inline long rss_kb() {
    std::ifstream in("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    in >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Threads of this process: a joined engine thread is gone from the list.
inline size_t thread_count() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) {
            n += e->d_name[0] != '.' ? 1 : 0;
        }
        closedir(d);
    }
    return n;
}

} // namespace korva_test
#endif
