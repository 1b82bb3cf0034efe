#pragma once
// The POSIX shapes and calls of the shared sources that MinGW-w64 lacks, with
// Winsock errors mapped into errno. Only winsock2.h/ws2tcpip.h: winsock.h numbers
// the multicast options differently. Reached through common/sys_posix.h only.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

struct iovec {
    void* iov_base;
    size_t iov_len;
};

struct msghdr {
    void* msg_name;
    socklen_t msg_namelen;
    iovec* msg_iov;
    size_t msg_iovlen;
    void* msg_control;
    size_t msg_controllen;
    int msg_flags;
};

// One entry of a batch call: a message header and the length the call fills.
struct mmsghdr {
    msghdr msg_hdr;
    unsigned int msg_len;
};

using sa_family_t = ADDRESS_FAMILY;

// Flags bit 0 is the no-wait flag of the shims; Windows sends never raise SIGPIPE.
#define MSG_DONTWAIT 1
#define MSG_NOSIGNAL 0
#ifndef MSG_TRUNC
#define MSG_TRUNC 0x0100 // msg_flags: the datagram was longer than its piece
#endif
#ifndef MSG_CTRUNC
#define MSG_CTRUNC 0x0200 // msg_flags: the control data was longer than its room
#endif
// Files are byte streams on both platforms and are not inherited by children.
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)

namespace nm_tarn_api {

// --- socket library ------------------------------------------------------------

// WSAStartup once, before the first socket; never stopped while the process runs
// (never from a static destructor: that would run under the loader lock).
void init_sock_service();
void release_sock_service();

// errno from WSAGetLastError: WSAEWOULDBLOCK is EAGAIN, WSAEINTR EINTR, the
// connection errors their POSIX names; the mapped value.
int map_sock_errno();

int close_socket(int fd);

// Timer-queue timers tick at the system timer's resolution, 15.6 ms by default:
// while a timer finer than that runs, the process asks for 1 ms (timeBeginPeriod,
// counted by the system: every begin has its end).
void fine_timer_begin();
void fine_timer_end();
// Begins not yet ended.
int fine_timer_holds();

// Winsock answers a send to a closed port with WSAECONNRESET on a later receive of
// the socket (SIO_UDP_CONNRESET); turned off, as Linux reports nothing of it on an
// unconnected socket.
void ignore_port_unreachable(int fd);

// Windows refuses to bind a socket to a group address: the receiver binds the
// wildcard address, and its membership chooses the groups it hears.
inline in_addr multicast_bind_addr(in_addr) { return in_addr{}; }

// The error of the last failed socket call, as an errno value (errno is set too).
inline int last_sock_errno() { return map_sock_errno(); }

// The only event descriptors an event owns here are timer tokens, whose
// timer-queue timers the completion-port reactor deletes itself.
inline void close_evt_descriptor(int) {}

// --- batch and scatter-gather I/O ------------------------------------------------

// Flags bit 0 (MSG_DONTWAIT) makes the socket non-blocking; without it the mode is left alone.
int64_t recvmsg_compat(int fd, msghdr* msg, int flags);
int recvmmsg_compat(int fd, mmsghdr* entries, uint32_t count, int flags);
// At most k_max_send_pieces pieces: more gives -1 and nothing is sent.
constexpr size_t k_max_send_pieces = 1024;
int64_t sendmsg_compat(int fd, const msghdr* msg, int flags);
int sendmmsg_compat(int fd, mmsghdr* entries, uint32_t count, int flags);

// The datagram calls of the shared sources (and the close of a socket) go through
// this table: the system's bodies unless a test replaces them as a whole (the
// loss shim of tests/support), before its first socket and for good.
struct datagram_calls {
    int (*sendmmsg)(int fd, mmsghdr* entries, unsigned int count, int flags);
    int64_t (*sendmsg)(int fd, const msghdr* msg, int flags);
    int64_t (*sendto)(int fd, const void* data, size_t len, int flags, const sockaddr* to, socklen_t to_len);
    int (*recvmmsg)(int fd, mmsghdr* entries, unsigned int count, int flags);
    int64_t (*recvmsg)(int fd, msghdr* msg, int flags);
    int64_t (*recvfrom)(int fd, void* buf, size_t len, int flags, sockaddr* from, socklen_t* from_len);
    int (*close)(int fd);
};
const datagram_calls& system_datagram_calls();
const datagram_calls& datagram_calls_in_use();
void replace_datagram_calls(const datagram_calls* calls);

// One write per piece through the writer (_write unless a test replaces it).
using piece_writer_t = int (*)(int fd, const void* data, unsigned int len);
int64_t writev_compat(int fd, const iovec* pieces, int count, piece_writer_t writer = nullptr);

// --- threads, files, directories ---------------------------------------------------

uint32_t get_cur_thread_id();
// Whether the thread of that id is still alive in this process.
bool thread_alive(uint32_t tid);

// Bit 0 plus bit (core modulo 32); 0 for a negative core (the thread stays unpinned).
uint32_t cpu_affinity_mask(int core);

// False for a directory and for a path that cannot be queried.
bool is_not_directory(const char* path);
inline bool is_plain_file(const char* path) { return is_not_directory(path); }

struct DIR;
struct dirent {
    char d_name[260];
    unsigned char d_type; // 2 a directory, 1 anything else
};
// One search per block, so listings may overlap.
DIR* opendir(const char* path);
dirent* readdir(DIR* d);
int closedir(DIR* d);

} // namespace nm_tarn_api

// --- the POSIX names the shared sources call ---------------------------------------

inline ssize_t recvmsg(int fd, msghdr* msg, int flags) {
    return static_cast<ssize_t>(nm_tarn_api::datagram_calls_in_use().recvmsg(fd, msg, flags));
}
inline ssize_t sendmsg(int fd, const msghdr* msg, int flags) {
    return static_cast<ssize_t>(nm_tarn_api::datagram_calls_in_use().sendmsg(fd, msg, flags));
}
inline int recvmmsg(int fd, mmsghdr* entries, unsigned int count, int flags, timespec*) {
    return nm_tarn_api::datagram_calls_in_use().recvmmsg(fd, entries, count, flags);
}
inline int sendmmsg(int fd, mmsghdr* entries, unsigned int count, int flags) {
    return nm_tarn_api::datagram_calls_in_use().sendmmsg(fd, entries, count, flags);
}
inline ssize_t writev(int fd, const iovec* pieces, int count) {
    return static_cast<ssize_t>(nm_tarn_api::writev_compat(fd, pieces, count));
}

// Winsock takes char pointers and int lengths and reports through WSAGetLastError;
// these take the POSIX argument types (templates win over the Winsock forms).
inline int setsockopt(int fd, int level, int name, const void* value, socklen_t len) {
    const int r = ::setsockopt(static_cast<SOCKET>(fd), level, name, static_cast<const char*>(value), len);
    if (r != 0) {
        nm_tarn_api::map_sock_errno();
    }
    return r;
}
// Options Winsock answers in fewer bytes (TCP_NODELAY in one) read as whole ints;
// a pending socket error reads as its errno value, like every other error here.
inline int getsockopt(int fd, int level, int name, void* value, socklen_t* len) {
    if (value != nullptr && len != nullptr && *len > 0) {
        std::memset(value, 0, static_cast<size_t>(*len));
    }
    const int r = ::getsockopt(static_cast<SOCKET>(fd), level, name, static_cast<char*>(value), len);
    if (r != 0) {
        nm_tarn_api::map_sock_errno();
    } else if (level == SOL_SOCKET && name == SO_ERROR && value != nullptr && *static_cast<int*>(value) != 0) {
        const int saved = errno;
        ::WSASetLastError(*static_cast<int*>(value));
        *static_cast<int*>(value) = nm_tarn_api::map_sock_errno();
        errno = saved;
    }
    return r;
}
inline int getsockname(int fd, sockaddr* addr, socklen_t* len) {
    return ::getsockname(static_cast<SOCKET>(fd), addr, len);
}
inline int getpeername(int fd, sockaddr* addr, socklen_t* len) {
    return ::getpeername(static_cast<SOCKET>(fd), addr, len);
}
// Sockets are not inherited by the programs this one starts (no fork here).
#ifndef SOCK_CLOEXEC
#define SOCK_CLOEXEC 0
#endif
#ifndef SHUT_RDWR
#define SHUT_RDWR SD_BOTH
#endif
inline SOCKET accept4(int fd, sockaddr* addr, socklen_t* len, int) {
    return ::accept(static_cast<SOCKET>(fd), addr, len);
}

inline int poll(pollfd* fds, unsigned long n, int ms) { return ::WSAPoll(fds, n, ms); }

// Winsock acknowledges at once by itself and shares a port through SO_REUSEADDR.
#ifndef TCP_QUICKACK
#define TCP_QUICKACK TCP_NODELAY
#endif
#ifndef SO_REUSEPORT
#define SO_REUSEPORT SO_REUSEADDR
#endif

template <class D, class L, class N>
inline ssize_t sendto(int fd, const D* data, L len, int flags, const sockaddr* to, N to_len) {
    return static_cast<ssize_t>(nm_tarn_api::datagram_calls_in_use().sendto(fd, data, static_cast<size_t>(len), flags,
                                                                            to, static_cast<socklen_t>(to_len)));
}
template <class B, class L>
inline ssize_t recvfrom(int fd, B* buf, L len, int flags, sockaddr* from, socklen_t* from_len) {
    return static_cast<ssize_t>(
        nm_tarn_api::datagram_calls_in_use().recvfrom(fd, buf, static_cast<size_t>(len), flags, from, from_len));
}

// The XSI form: 0 or an error number.
inline int strerror_r(int err, char* buf, size_t len) { return strerror_s(buf, len, err) == 0 ? 0 : EINVAL; }

inline int fsync(int fd) { return ::_commit(fd); }

// Leaves the file position as it was, like pwrite (not atomic towards other users of fd).
inline ssize_t pwrite(int fd, const void* data, size_t len, int64_t offset) {
    const int64_t here = ::_lseeki64(fd, 0, SEEK_CUR);
    if (here < 0 || ::_lseeki64(fd, offset, SEEK_SET) < 0) {
        return -1;
    }
    const int n = ::_write(fd, data, static_cast<unsigned int>(len));
    ::_lseeki64(fd, here, SEEK_SET);
    return n;
}

inline int posix_memalign(void** out, size_t alignment, size_t size) {
    *out = ::_aligned_malloc(size, alignment);
    return *out == nullptr ? ENOMEM : 0;
}
// Memory of posix_memalign goes back through aligned_free (plain free on Linux).
inline void aligned_free(void* p) { ::_aligned_free(p); }
// Large areas keep the ordinary pages here.
inline int alloc_large_area(void** out, size_t alignment, size_t size) { return posix_memalign(out, alignment, size); }
