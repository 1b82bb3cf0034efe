#pragma once
// Every descriptor service the reactor needs, behind one object: the epoll set
// and its wait-and-dispatch loop, and the timer, event and signal descriptors.
// This is the seam another platform's reactor replaces: callers speak the
// reactor's own bits (event_bits.h), never epoll's. The engine thread calls the
// set and timer members; the notification members are for any thread.

#include <cstdint>
#include <memory>

#include "common/err_code.h"
#include "event_engine/epoll_platform_state.h"

namespace nm_tarn_api {

class event_base;
class timer_event;
class ntf_event;
class signal_event;

class epoll : public std::enable_shared_from_this<epoll>, public epoll_platform_state {
public:
    static constexpr int k_max_events = 4096;

    epoll() = default;
    epoll(const epoll&) = delete;
    epoll& operator=(const epoll&) = delete;
    virtual ~epoll();

    // Creates the epoll set and the event array; false on failure.
    bool init();
    // Closes the epoll set; the array stays until destruction.
    void release();
    int get_epfd() const { return epfd_; }

    // events are reactor bits; h's raw pointer is the user data; the engine's
    // tables keep h alive.
    error_code_t insert(int fd, uint32_t events, const std::shared_ptr<event_base>& h);
    error_code_t modify(int fd, uint32_t events, const std::shared_ptr<event_base>& h);
    error_code_t remove(int fd, const std::shared_ptr<event_base>& h);

    // One epoll_wait, then handle_events (reactor bits) on each ready handler in array order.
    // The second argument is the caller's own time-out, unused here.
    void wait(int timeout_ms, int caller_timeout_ms);

    // Timers: type 1 real-time clock, anything else monotonic; descriptor or -1.
    int create_timer(timer_event& t, int type);
    bool set_timer(timer_event& t, int64_t first_sec, int64_t first_nsec, int64_t interval_sec, int64_t interval_nsec);
    void del_timer(timer_event& t);
    // Expirations since the last read; 0 when the read fails.
    uint64_t on_timer(timer_event& t);

    // Notifications need no epoll set, so stand-alone events and producer
    // threads use them without an engine.
    static int create_ntf_event(ntf_event& e, bool standalone, bool nonblocking);
    static int64_t notify(ntf_event& e, uint64_t n);
    static uint64_t on_ntf(ntf_event& e);
    static error_code_t wait_ntf(ntf_event& e, uint64_t& out);
    // Gives up a notification descriptor of create_ntf_event; no notify is inside a write.
    static void close_ntf_fd(ntf_event& e, int fd);

    // Signals: blocks all but SIGBUS, SIGFPE, SIGILL, SIGSEGV for the calling thread.
    int create_signal_event(signal_event& e);
    error_code_t on_signal(signal_event& e, uint32_t& sender_pid, uint32_t& signo);

    // One accepted connection's descriptor, or -1.
    int on_accept(int listen_fd, event_base* h);

private:
    error_code_t ctl(int op, int fd, uint32_t events, event_base* h);
};

} // namespace nm_tarn_api
