#pragma once
// The completion-port steps around a socket: each goes to the epoll of the
// event's engine. False without an engine. Engine thread, or the opening thread
// before the engine watches the socket.

#include "common/sys_posix.h"

namespace nm_tarn_api {

class event_base;

struct completion_hooks {
    static bool add_to_iocp(int fd, event_base* ev);
    static bool post_accept_event(int fd, event_base* ev, const sockaddr_storage& addr);
    static bool post_read_event(int fd, event_base* ev);
};

} // namespace nm_tarn_api
