#pragma once
// The state of the reactor's poller, as a base of epoll: the epoll set and its
// event array on Linux, the completion port and timer queue on Windows
// (platform/windows). Only the poller's own source touches it.

#ifdef _WIN32
#include "event_engine_iocp/iocp_epoll_state.h"
#else
#include <cstdint>

struct epoll_event;

namespace nm_tarn_api {

class epoll;

class epoll_platform_state {
public:
    // A busy turn's channels read their sockets themselves; epoll_wait, which costs a system
    // call of its own, serves what is left (timers, idle descriptors) every this many busy turns.
    static constexpr unsigned k_busy_turns_per_wait = 4;
    // While the engine busy-polls, its timers of this period or shorter run from its turns,
    // their descriptors disarmed: a timerfd expiry costs a timer reprogramming, tens of
    // microseconds taken from the spinning thread on a virtual machine.
    static constexpr uint64_t k_loop_timer_max_ns = 10000000;

private:
    friend class epoll;

    epoll_event* events_ = nullptr;
    int epfd_ = -1;
};

} // namespace nm_tarn_api
#endif
