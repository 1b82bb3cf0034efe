#pragma once
// Open descriptors and resident memory of this process, for soak tests that
// must end where they began.

#include <dirent.h>
#include <unistd.h>

#include <cstddef>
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

} // namespace korva_test
