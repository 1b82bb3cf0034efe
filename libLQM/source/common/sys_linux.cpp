// Linux bodies of the calls that platform/windows supplies for Windows.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/smart_utils.h"
#include "common/time_info.h"

namespace nm_tarn_api {

// Reads the target of the process's own /proc exe link into buf. The result is buf itself, or null
// when an argument, the link read or the size check fails.
const char* get_cur_exe_path(char* buf, uint32_t size) {
    if (buf == nullptr || size == 0) {
        return nullptr;
    }
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/%i/exe", static_cast<int>(getpid()));
    ssize_t n = readlink(link, buf, size);
    // readlink adds no NUL and cuts a long target silently, so a result that fills buf is refused:
    // it may be cut, and it leaves no room for the terminator.
    if (n < 0 || static_cast<uint64_t>(n) >= size) {
        return nullptr;
    }
    buf[n] = 0;
    return buf;
}

// Creates each missing level from the left: "/a//b/" tries "/a", then "/a/b". A path with no
// component, such as "" or "/", gives E_BAD_ARG. Levels made before a failure stay in place.
error_code_t create_recursive_dir_ex(const char* path, uint32_t mode) {
    if (path == nullptr) {
        return E_BAD_ARG;
    }
    char level[4096];
    size_t len = 0;
    const char* p = path;
    if (*p == '/') {
        level[len++] = '/';
    }
    bool any = false;
    while (*p != 0) {
        while (*p == '/') {
            ++p;
        }
        const char* start = p;
        while (*p != 0 && *p != '/') {
            ++p;
        }
        size_t comp = static_cast<size_t>(p - start);
        if (comp == 0) {
            break;
        }
        // Room for an optional '/', the component and the NUL.
        if (len + 1 + comp + 1 > sizeof(level)) {
            return E_BAD_ARG;
        }
        // The root slash is already in level, so the first component takes no separator.
        if (any) {
            level[len++] = '/';
        }
        std::memcpy(level + len, start, comp);
        len += comp;
        level[len] = 0;
        any = true;
        if (access(level, F_OK) == 0) {
            continue;
        }
        int ret = mkdir(level, static_cast<mode_t>(mode));
        if (ret != 0) {
            // Saved at once, because later library calls may change errno.
            int err = errno;
            if (err == EEXIST) { // made by someone else meanwhile
                continue;
            }
            std::printf("%s:%d|_mkdir ret=%d,sys_call_no=%d\n", __FILE__, __LINE__, ret, err);
            return E_MKDIR;
        }
    }
    return any ? E_OK : E_BAD_ARG;
}

// The coarse clock is cheaper to read but only as fine as the kernel tick.
void time_info::get_date_time(smart_tm& t, bool coarse) {
    struct timespec ts {};
    clock_gettime(coarse ? CLOCK_REALTIME_COARSE : CLOCK_REALTIME, &ts);
    get_date_time_ns(t, static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec));
}

} // namespace nm_tarn_api
