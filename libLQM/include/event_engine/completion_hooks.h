#pragma once
// The steps a completion-port reactor needs around a socket (register it, post
// an accept or a read). A readiness reactor needs none of them: on Linux each is
// a no-op that reports success. Engine thread, or the opening thread before the
// engine watches the socket. The completion-port bodies are in platform/windows.

#ifdef _WIN32
#include "event_engine_iocp/iocp_completion_hooks.h"
#else
#include <sys/socket.h>

namespace nm_tarn_api {

class event_base;

struct completion_hooks {
    static bool add_to_iocp(int, event_base*) { return true; }
    static bool post_accept_event(int, event_base*, const sockaddr_storage&) { return true; }
    static bool post_read_event(int, event_base*) { return true; }
};

} // namespace nm_tarn_api
#endif
