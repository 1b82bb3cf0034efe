#pragma once
// Socket waits of the tests, on Linux and on Windows.
#include "common/sys_posix.h"

#ifndef _WIN32
#include <poll.h>
#endif

namespace korva_test {

inline bool wait_readable(int fd, int ms) {
#ifdef _WIN32
    WSAPOLLFD p{};
    p.fd = static_cast<SOCKET>(fd);
    p.events = POLLIN;
    return ::WSAPoll(&p, 1, ms) == 1;
#else
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
#endif
}

// True while fd is an open socket.
inline bool socket_open(int fd) {
    int type = 0;
    socklen_t len = sizeof(type);
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

} // namespace korva_test
