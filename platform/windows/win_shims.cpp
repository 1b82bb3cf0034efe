// Windows bodies of the system calls the shared sources make in their POSIX form.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mswsock.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/smart_utils.h"
#include "common/sys_posix.h"
#include "common/time_info.h"
#include "log/smart_log.h"
#include "utils/sys_utils.h"

namespace nm_tarn_api {

// --- socket library ------------------------------------------------------------

namespace {
// Each flag works once in the life of the process: a start after release_sock_service does
// nothing, so the release belongs at the very end.
std::once_flag g_sock_start;
std::once_flag g_sock_stop;
} // namespace

// call_once lets one thread run WSAStartup while others calling at the same time wait for it.
// Socket calls made earlier fail, so this comes first. A failed start is printed and not tried
// again, because the lambda still returns normally.
void init_sock_service() {
    std::call_once(g_sock_start, [] {
        WSADATA data;
        if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
            std::printf("smart assert fail %s:%d\n", __FILE__, __LINE__);
        }
    });
}

void release_sock_service() {
    std::call_once(g_sock_stop, [] { ::WSACleanup(); });
}

// Has to run straight after the failed call, before another Winsock call can overwrite the error.
// Codes without a case become EIO, so errno and the result are never zero.
int map_sock_errno() {
    const int wsa = ::WSAGetLastError();
    int e;
    switch (wsa) {
        case WSAEWOULDBLOCK:
        case WSA_IO_PENDING:
            e = EAGAIN;
            break;
        case WSAEINTR:
            e = EINTR;
            break;
        case WSAEINPROGRESS:
            e = EINPROGRESS;
            break;
        case WSAEALREADY:
            e = EALREADY;
            break;
        case WSAEMSGSIZE:
            e = EMSGSIZE;
            break;
        case WSAEINVAL:
            e = EINVAL;
            break;
        case WSAEBADF:
        case WSAENOTSOCK:
            e = EBADF;
            break;
        case WSAEACCES:
            e = EACCES;
            break;
        case WSAEFAULT:
            e = EFAULT;
            break;
        case WSAEMFILE:
            e = EMFILE;
            break;
        case WSAENOBUFS:
            e = ENOBUFS;
            break;
        case WSAEADDRINUSE:
            e = EADDRINUSE;
            break;
        case WSAEADDRNOTAVAIL:
            e = EADDRNOTAVAIL;
            break;
        case WSAENETDOWN:
            e = ENETDOWN;
            break;
        case WSAENETUNREACH:
            e = ENETUNREACH;
            break;
        case WSAENETRESET:
            e = ENETRESET;
            break;
        case WSAECONNABORTED:
            e = ECONNABORTED;
            break;
        case WSAECONNRESET:
            e = ECONNRESET;
            break;
        case WSAENOTCONN:
            e = ENOTCONN;
            break;
        case WSAESHUTDOWN:
            e = EPIPE;
            break;
        case WSAETIMEDOUT:
            e = ETIMEDOUT;
            break;
        case WSAECONNREFUSED:
            e = ECONNREFUSED;
            break;
        case WSAEHOSTUNREACH:
            e = EHOSTUNREACH;
            break;
        case WSAEISCONN:
            e = EISCONN;
            break;
        default:
            e = EIO;
            break;
    }
    errno = e;
    return e;
}

namespace {

// winmm's period calls, looked up by name: the libraries import no other DLL for them.
using period_fn = UINT(WINAPI*)(UINT);
struct period_calls {
    period_fn begin = nullptr;
    period_fn end = nullptr;
};

// Resolved on first use by the thread-safe start of a local static. The module is not freed, so
// the pointers stay valid.
const period_calls& periods() {
    static const period_calls calls = [] {
        period_calls c;
        if (HMODULE m = ::LoadLibraryA("winmm.dll")) {
            c.begin = reinterpret_cast<period_fn>(reinterpret_cast<void*>(::GetProcAddress(m, "timeBeginPeriod")));
            c.end = reinterpret_cast<period_fn>(reinterpret_cast<void*>(::GetProcAddress(m, "timeEndPeriod")));
        }
        // Both or neither: with half the pair, a raised resolution could not be put back. Clearing
        // both lets each caller test just its own pointer.
        if (c.begin == nullptr || c.end == nullptr) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "timeBeginPeriod not found: timers keep the system's resolution\n");
            c = period_calls{};
        }
        return c;
    }();
    return calls;
}

// Counts begins not yet ended, even when winmm's calls are missing. Relaxed order is enough, as no
// other data is published through it.
std::atomic<int> g_fine_holds{0};

} // namespace

// Asks for 1 ms resolution. Windows wants each timeBeginPeriod matched by a timeEndPeriod of the
// same value, so each call needs one fine_timer_end and the 1 must stay equal in both.
void fine_timer_begin() {
    g_fine_holds.fetch_add(1, std::memory_order_relaxed);
    if (periods().begin != nullptr) {
        periods().begin(1);
    }
}

void fine_timer_end() {
    g_fine_holds.fetch_sub(1, std::memory_order_relaxed);
    if (periods().end != nullptr) {
        periods().end(1);
    }
}

int fine_timer_holds() { return g_fine_holds.load(std::memory_order_relaxed); }

// After a datagram to a closed port, the ICMP reply makes a later receive on a Windows UDP socket
// fail with WSAECONNRESET. With the report off, one vanished peer does not disturb receiving from
// the others.
void ignore_port_unreachable(int fd) {
    BOOL report = FALSE;
    DWORD n = 0;
    if (::WSAIoctl(static_cast<SOCKET>(fd), SIO_UDP_CONNRESET, &report, sizeof(report), nullptr, 0, &n, nullptr,
                   nullptr) != 0) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "SIO_UDP_CONNRESET failed fd[%d], sys_call_no=%d\n", fd,
                  static_cast<int>(::WSAGetLastError()));
    }
}

// --- blocking mode, threads ----------------------------------------------------------

error_code_t set_block_flag(int fd, bool blocking) {
    u_long on = blocking ? 0 : 1;
    if (::ioctlsocket(static_cast<SOCKET>(fd), FIONBIO, &on) != 0) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "ioctlsocket err,sys_call_no=%d\n", static_cast<int>(::GetLastError()));
        return E_SYS_CALL;
    }
    return E_OK;
}

// Bit 0 is set along with the chosen core's bit, and cores wrap at 32: core 5 gives 0x21, core 35
// gives 1 | 8 = 9. A negative core gives 0, which the callers take as leaving the affinity alone.
uint32_t cpu_affinity_mask(int core) {
    if (core < 0) {
        return 0;
    }
    return 1u | (1u << (core % 32));
}

namespace {
void pin(HANDLE h, int core) {
    const uint32_t mask = cpu_affinity_mask(core);
    if (mask != 0) {
        ::SetThreadAffinityMask(h, static_cast<DWORD_PTR>(mask));
    }
}
} // namespace

void bind_proc_to_cpu(int cpu) {
    const uint32_t mask = cpu_affinity_mask(cpu);
    if (mask != 0) {
        ::SetProcessAffinityMask(::GetCurrentProcess(), static_cast<DWORD_PTR>(mask));
    }
}

void bind_thread_to_cpu(int cpu) { pin(::GetCurrentThread(), cpu); }

void bind_thread_to_cpu(std::thread* t, int cpu) {
    if (t == nullptr) {
        return;
    }
    // The native handle is a pthread_t here, not a Windows handle, so it is converted first. The
    // thread must not have been joined or detached yet.
    pin(reinterpret_cast<HANDLE>(::pthread_gethandle(t->native_handle())), cpu);
}

// Returns 0 on success, 1 on failure. Cores {1, 3} give mask 2 | 8 = 10. The system call returns
// the previous mask, so zero means failure; an empty list returns 1 without the call.
uint32_t this_thread_set_cores(const std::vector<uint16_t>& cores) {
    DWORD_PTR mask = 0;
    for (uint16_t c : cores) {
        // A shift by the mask's width or more is undefined, so core 64 and up are skipped on a
        // 64-bit build.
        if (c < 8 * sizeof(DWORD_PTR)) {
            mask |= DWORD_PTR{1} << c;
        }
    }
    return mask != 0 && ::SetThreadAffinityMask(::GetCurrentThread(), mask) != 0 ? 0u : 1u;
}

void thread_exit() {
    SMART_LOG(LOG_LEVEL_INFO, 0, "exit current thread,id=%u\n", static_cast<unsigned>(get_cur_thread_id()));
    ::pthread_exit(nullptr);
    __builtin_unreachable();
}

uint32_t get_cur_thread_id() { return static_cast<uint32_t>(::GetCurrentThreadId()); }

bool thread_alive(uint32_t tid) {
    // SYNCHRONIZE is needed for the wait, the query right for the process id. The wait only polls:
    // a thread handle is signalled once its thread ends, so a timeout means it still runs.
    const HANDLE h = tid != 0 ? ::OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, tid) : nullptr;
    if (h == nullptr) {
        return false;
    }
    // An id is given again once its thread has ended: one of another process is not ours.
    const bool alive =
        ::GetProcessIdOfThread(h) == ::GetCurrentProcessId() && ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    ::CloseHandle(h);
    return alive;
}

// --- files and directories -------------------------------------------------------------

const char* get_cur_exe_path(char* buf, uint32_t size) {
    if (buf == nullptr || size == 0) {
        return nullptr;
    }
    const DWORD n = ::GetModuleFileNameA(nullptr, buf, size);
    // On truncation the call returns the buffer size, so n == size already means a cut path.
    if (n == 0 || n >= size) {
        return nullptr;
    }
    buf[n] = 0;
    return buf;
}

// Creates missing levels from the front: a/b/c tests and makes a, then a/b, then a/b/c. The path
// is split in a copy because strtok writes zeros into its input. If _mkdir refuses a level, the
// earlier ones stay in place.
error_code_t create_recursive_dir_ex(const char* path, uint32_t) {
    if (path == nullptr) {
        return E_BAD_ARG;
    }
    char copy[260];
    std::snprintf(copy, sizeof(copy), "%s", path);
    char level[260] = {0};
    size_t len = 0;
    for (char* part = std::strtok(copy, "/"); part != nullptr; part = std::strtok(nullptr, "/")) {
        const size_t n = std::strlen(part);
        const size_t sep = len == 0 ? 0 : 1;
        if (len + sep + n > sizeof(level) - 1) {
            break;
        }
        if (sep != 0) {
            level[len++] = '/';
        }
        std::memcpy(level + len, part, n);
        len += n;
        level[len] = 0;
        if (::_access(level, 0) == 0) {
            continue;
        }
        const int ret = ::_mkdir(level);
        if (ret != 0) {
            std::printf("%s:%d|_mkdir ret=%d,sys_call_no=%d\n", __FILE__, __LINE__, ret, errno);
            return E_MKDIR;
        }
    }
    return E_OK;
}

// False also for a path that does not exist, so false does not prove a directory.
bool is_not_directory(const char* path) {
    const DWORD a = ::GetFileAttributesA(path);
    if (a == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    return (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The search and its current entry live in the block, so two listings do not meet.
struct DIR {
    HANDLE search = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAA found{};
    // FindFirstFile already delivers an entry; this tells readdir to hand it out before asking for
    // the next.
    bool first_pending = true;
    dirent entry{};
};

DIR* opendir(const char* path) {
    if (path == nullptr) {
        return nullptr;
    }
    char pattern[260];
    std::snprintf(pattern, sizeof(pattern), "%s\\*.*", path);
    WIN32_FIND_DATAA found;
    HANDLE h = ::FindFirstFileA(pattern, &found);
    if (h == INVALID_HANDLE_VALUE) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "FindFirstFile failed (%d)\n", static_cast<int>(::GetLastError()));
        return nullptr;
    }
    DIR* d = new (std::nothrow) DIR;
    if (d == nullptr) {
        ::FindClose(h);
        SMART_LOG(LOG_LEVEL_WARN, 0, "DIR memory allocate fail\n");
        return nullptr;
    }
    d->search = h;
    d->found = found;
    return d;
}

// Returns null at the end and on error alike. The entry lies inside the DIR, so the next readdir
// overwrites it and closedir frees it: copy the name to keep it.
dirent* readdir(DIR* d) {
    if (d == nullptr) {
        return nullptr;
    }
    if (d->first_pending) {
        d->first_pending = false;
    } else if (!::FindNextFileA(d->search, &d->found)) {
        return nullptr;
    }
    std::snprintf(d->entry.d_name, sizeof(d->entry.d_name), "%s", d->found.cFileName);
    d->entry.d_type = (d->found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 2 : 1;
    return &d->entry;
}

int closedir(DIR* d) {
    if (d == nullptr) {
        return -1;
    }
    ::FindClose(d->search);
    delete d;
    return 0;
}

// --- local time ---------------------------------------------------------------------

void time_info::get_date_time(smart_tm& t, bool) {
    SYSTEMTIME st;
    ::GetLocalTime(&st);
    t.year = st.wYear;
    t.month = st.wMonth;
    t.day = st.wDay;
    t.hour = st.wHour;
    t.minute = st.wMinute;
    t.second = st.wSecond;
    t.millisecond = st.wMilliseconds;
    // The same fraction of a second again, not an addition to the milliseconds: 250 ms gives
    // 250000000.
    t.nanosecond = static_cast<uint64_t>(st.wMilliseconds) * 1000000ULL;
}

// --- batch and scatter-gather I/O -----------------------------------------------------

namespace {

// Without the no-wait flag the socket keeps the mode its owner chose.
void apply_no_wait(int fd, int flags) {
    // Winsock has no such flag per call, so the socket itself turns non-blocking and stays so
    // afterwards.
    if ((flags & MSG_DONTWAIT) != 0) {
        u_long on = 1;
        ::ioctlsocket(static_cast<SOCKET>(fd), FIONBIO, &on);
    }
}

int64_t recv_one(int fd, msghdr* msg) {
    if (msg == nullptr || msg->msg_iov == nullptr || msg->msg_iov[0].iov_base == nullptr) {
        return 0;
    }
    // Set by each call, as Linux does: a slot that once held a cut datagram is whole again.
    msg->msg_flags = 0;
    const SOCKET s = static_cast<SOCKET>(fd);
    char* buf = static_cast<char*>(msg->msg_iov[0].iov_base);
    const int len = static_cast<int>(msg->msg_iov[0].iov_len);
    int r;
    if (msg->msg_name != nullptr) {
        // Goes in as the room for the address and comes back as its real length.
        int name_len = static_cast<int>(msg->msg_namelen);
        r = ::recvfrom(s, buf, len, 0, static_cast<sockaddr*>(msg->msg_name), &name_len);
        if (r >= 0) {
            msg->msg_namelen = name_len;
        }
    } else {
        r = ::recv(s, buf, len, 0);
    }
    if (r < 0) {
        // A datagram longer than the piece arrives cut, as on Linux, not as an error.
        if (::WSAGetLastError() == WSAEMSGSIZE) {
            // The result is the buffer length, so MSG_TRUNC is the caller's only sign that more
            // was sent.
            msg->msg_flags |= MSG_TRUNC;
            return len;
        }
        map_sock_errno();
        return -1;
    }
    return r;
}

} // namespace

int64_t recvmsg_compat(int fd, msghdr* msg, int flags) {
    if (msg == nullptr || msg->msg_iov == nullptr || msg->msg_iov[0].iov_base == nullptr) {
        return 0;
    }
    apply_no_wait(fd, flags);
    return recv_one(fd, msg);
}

int recvmmsg_compat(int fd, mmsghdr* entries, uint32_t count, int flags) {
    // Once a batch: under Wine each mode change is a round trip to its server.
    if (count != 0) {
        apply_no_wait(fd, flags);
    }
    uint32_t i = 0;
    for (; i < count; ++i) {
        entries[i].msg_len = 0;
        const int64_t r = recv_one(fd, &entries[i].msg_hdr);
        if (r < 0) {
            // Datagrams already taken must reach the caller, so three received and then EAGAIN
            // gives 3. Only a failure on the first entry gives -1.
            return i > 0 ? static_cast<int>(i) : -1;
        }
        if (r == 0) {
            break;
        }
        entries[i].msg_len += static_cast<unsigned int>(r);
    }
    return static_cast<int>(i);
}

namespace {

// Sends all pieces as one datagram: 20 and 1400 bytes go out as 1420, without a joined buffer.
// With no overlapped structure, the call is done with bufs on return, so a stack array will do.
int64_t send_one(int fd, const msghdr* msg) {
    if (msg == nullptr) {
        return 0;
    }
    // bufs has a fixed size, so a longer list is refused before anything is sent.
    if (msg->msg_iovlen > k_max_send_pieces) {
        errno = EMSGSIZE;
        return -1;
    }
    WSABUF bufs[k_max_send_pieces];
    for (size_t i = 0; i < msg->msg_iovlen; ++i) {
        bufs[i].buf = static_cast<char*>(msg->msg_iov[i].iov_base);
        bufs[i].len = static_cast<ULONG>(msg->msg_iov[i].iov_len);
    }
    DWORD sent = 0;
    const int r =
        ::WSASendTo(static_cast<SOCKET>(fd), bufs, static_cast<DWORD>(msg->msg_iovlen), &sent, 0,
                    static_cast<const sockaddr*>(msg->msg_name), static_cast<int>(msg->msg_namelen), nullptr, nullptr);
    if (r != 0) {
        map_sock_errno();
        return -1;
    }
    return static_cast<int64_t>(sent);
}

} // namespace

int64_t sendmsg_compat(int fd, const msghdr* msg, int flags) {
    if (msg == nullptr) {
        return 0;
    }
    apply_no_wait(fd, flags);
    return send_one(fd, msg);
}

// Returns the number of entries sent. With five entries and a failure on the third, the result is
// 2 and the caller can go on from entries[2].
int sendmmsg_compat(int fd, mmsghdr* entries, uint32_t count, int flags) {
    if (count != 0) {
        apply_no_wait(fd, flags);
    }
    uint32_t i = 0;
    for (; i < count; ++i) {
        const int64_t r = send_one(fd, &entries[i].msg_hdr);
        if (r < 0) {
            return i > 0 ? static_cast<int>(i) : -1;
        }
        entries[i].msg_len = static_cast<unsigned int>(r);
    }
    return static_cast<int>(i);
}

namespace {

int64_t system_sendto(int fd, const void* data, size_t len, int flags, const sockaddr* to, socklen_t to_len) {
    const int r = ::sendto(static_cast<SOCKET>(fd), static_cast<const char*>(data), static_cast<int>(len), flags, to,
                           static_cast<int>(to_len));
    if (r < 0) {
        map_sock_errno();
    }
    return r;
}

int64_t system_recvfrom(int fd, void* buf, size_t len, int flags, sockaddr* from, socklen_t* from_len) {
    const int r =
        ::recvfrom(static_cast<SOCKET>(fd), static_cast<char*>(buf), static_cast<int>(len), flags, from, from_len);
    if (r < 0) {
        map_sock_errno();
    }
    return r;
}

int system_close(int fd) { return ::closesocket(static_cast<SOCKET>(fd)); }

// Filled by position, so the order must follow the fields of datagram_calls.
constexpr datagram_calls k_system_calls{sendmmsg_compat, sendmsg_compat,  system_sendto, recvmmsg_compat,
                                        recvmsg_compat,  system_recvfrom, system_close};
std::atomic<const datagram_calls*> g_calls{&k_system_calls};

} // namespace

const datagram_calls& system_datagram_calls() { return k_system_calls; }

// The acquire load pairs with the release store in replace_datagram_calls, so a thread that sees a
// new table also sees its contents.
const datagram_calls& datagram_calls_in_use() { return *g_calls.load(std::memory_order_acquire); }

// Only the pointer is kept: the table must outlive its use, also by threads that fetched it just
// before a later replacement. Null goes back to the system calls.
void replace_datagram_calls(const datagram_calls* calls) {
    g_calls.store(calls != nullptr ? calls : &k_system_calls, std::memory_order_release);
}

// Goes through the table, so a replacement that hands out its own descriptors also gets to close
// them.
int close_socket(int fd) { return datagram_calls_in_use().close(fd); }

// Makes one writer call per piece. A negative result ends the loop and is returned as it came, in
// place of the total.
int64_t writev_compat(int fd, const iovec* pieces, int count, piece_writer_t writer) {
    if (writer == nullptr) {
        writer = [](int f, const void* data, unsigned int len) { return ::_write(f, data, len); };
    }
    int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        const int n = writer(fd, pieces[i].iov_base, static_cast<unsigned int>(pieces[i].iov_len));
        if (n < 0) {
            return n;
        }
        total += n;
    }
    return total;
}

} // namespace nm_tarn_api
