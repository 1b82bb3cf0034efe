#pragma once
// The platform seam of the shared sources: the POSIX calls they make and the few
// helpers whose bodies differ. Linux takes them from the system; Windows from
// platform/windows (win_posix.h), whose constants stay behind this header.

#ifdef _WIN32
#include "win_posix.h"
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace nm_tarn_api {

inline void init_sock_service() {}

inline int close_socket(int fd) { return ::close(fd); }

// The error of the last failed socket call, as an errno value.
inline int last_sock_errno() { return errno; }

// An owned timer, signal or delegate descriptor of an event.
inline void close_evt_descriptor(int fd) { ::close(fd); }

// Memory of posix_memalign.
inline void aligned_free(void* p) { std::free(p); }

// posix_memalign for an area that may be large: from 2 MiB on it starts on a
// 2 MiB boundary and asks for transparent huge pages, so a ring walked block by
// block takes a fault and a TLB entry per 2 MiB instead of per 4 KiB. Where the
// kernel refuses the advice the area keeps small pages. Freed with aligned_free.
inline int alloc_large_area(void** out, size_t alignment, size_t size) {
    constexpr size_t k_huge = size_t{2} << 20;
    const bool huge = size >= k_huge;
    const int r = ::posix_memalign(out, huge && alignment < k_huge ? k_huge : alignment, size);
    if (r == 0 && huge) {
        ::madvise(*out, size & ~(k_huge - 1), MADV_HUGEPAGE);
    }
    return r;
}

inline uint32_t get_cur_thread_id() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

// Whether the thread of that kernel id is still alive in this process.
inline bool thread_alive(uint32_t tid) {
    return tid != 0 && ::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(tid), 0) == 0;
}

// Timers here tick as finely as they are set: a fine timer asks nothing more.
inline void fine_timer_begin() {}
inline void fine_timer_end() {}

// An unconnected datagram socket here hears nothing of a refused earlier send.
inline void ignore_port_unreachable(int) {}

// A multicast receiver binds its group's address: only that group's datagrams reach it.
inline in_addr multicast_bind_addr(in_addr group) { return group; }

// A directory-scan entry that may be removed as a file: a regular file, links not followed.
inline bool is_plain_file(const char* path) {
    struct stat st {};
    return ::lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace nm_tarn_api
#endif

namespace nm_tarn_api {

// A datagram socket's report about an earlier send, never about the socket,
// which goes on receiving: the send went to a closed port (ECONNREFUSED here,
// WSAECONNRESET on Windows) or, on Windows, its time to live ran out on the way
// (WSAENETRESET; Linux reports nothing of the kind on a datagram socket).
inline bool is_datagram_send_report(int err) {
#ifdef _WIN32
    if (err == ENETRESET) {
        return true;
    }
#endif
    return err == ECONNREFUSED || err == ECONNRESET;
}

} // namespace nm_tarn_api
