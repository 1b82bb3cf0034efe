#pragma once
// Socket waits of the tests, on Linux and on Windows.
#include <vector>

#include "common/sys_posix.h"

#ifndef _WIN32
#include <poll.h>
#endif

namespace korva_test {

// Waits up to ms for one of fds to become readable.
inline bool wait_any_readable(const std::vector<int>& fds, int ms) {
#ifdef _WIN32
    std::vector<WSAPOLLFD> p(fds.size());
    for (size_t i = 0; i < fds.size(); ++i) {
        p[i].fd = static_cast<SOCKET>(fds[i]);
        p[i].events = POLLIN;
    }
    return ::WSAPoll(p.data(), static_cast<ULONG>(p.size()), ms) > 0;
#else
    std::vector<pollfd> p;
    for (const int fd : fds) {
        p.push_back(pollfd{fd, POLLIN, 0});
    }
    return ::poll(p.data(), p.size(), ms) > 0;
#endif
}

inline bool wait_readable(int fd, int ms) { return wait_any_readable({fd}, ms); }

// A datagram waiting on fd, or -1 at once (on Windows the socket stays non-blocking).
inline ssize_t recv_nowait(int fd, void* buf, size_t len) {
    iovec v{buf, len};
    msghdr h{};
    h.msg_iov = &v;
    h.msg_iovlen = 1;
    return ::recvmsg(fd, &h, MSG_DONTWAIT);
}

inline void close_fd(int fd) { nm_tarn_api::close_socket(fd); }

// True while fd is an open socket.
inline bool socket_open(int fd) {
    int type = 0;
    socklen_t len = sizeof(type);
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

} // namespace korva_test
