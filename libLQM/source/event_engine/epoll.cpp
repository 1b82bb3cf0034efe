/*
 * Wraps the Linux epoll, timerfd, eventfd and signalfd calls behind one object. Each registration
 * carries the handler's raw address in the epoll data, and wait turns a ready descriptor straight
 * into a handle_events call on it. No reference is taken, so whoever registers a handler must keep
 * it alive until it is removed. init has to succeed before descriptors can be added or waited for.
 */
#include "event_engine/epoll.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "common/smart_assert.h"
#include "event_engine/event_base.h"
#include "event_engine/event_bits.h"
#include "event_engine/ntf_event.h"
#include "event_engine/signal_event.h"
#include "event_engine/timer_event.h"
#include "log/smart_log.h"

namespace nm_tarn_api {

namespace {

constexpr int64_t k_nsec_per_sec = 1000000000;

// Whole seconds in nsec are carried over, because the kernel refuses a nanosecond part of a second
// or more: 1 s and 2500000000 ns become 3 s and 500000000 ns.
timespec to_timespec(int64_t sec, int64_t nsec) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(sec + nsec / k_nsec_per_sec);
    ts.tv_nsec = static_cast<long>(nsec % k_nsec_per_sec);
    return ts;
}

// The reactor's bits carry epoll's values, so both translations fold to a mask;
// the asserts keep it that way.
static_assert(k_evt_readable == EPOLLIN && k_evt_writable == EPOLLOUT && k_evt_error == EPOLLERR &&
              k_evt_hangup == EPOLLHUP && k_evt_peer_hangup == EPOLLRDHUP);

uint32_t to_epoll(uint32_t bits) {
    return ((bits & k_evt_readable) != 0 ? EPOLLIN : 0u) | ((bits & k_evt_writable) != 0 ? EPOLLOUT : 0u) |
           ((bits & k_evt_error) != 0 ? EPOLLERR : 0u) | ((bits & k_evt_hangup) != 0 ? EPOLLHUP : 0u) |
           ((bits & k_evt_peer_hangup) != 0 ? EPOLLRDHUP : 0u);
}

uint32_t from_epoll(uint32_t flags) {
    return ((flags & EPOLLIN) != 0 ? k_evt_readable : 0u) | ((flags & EPOLLOUT) != 0 ? k_evt_writable : 0u) |
           ((flags & EPOLLERR) != 0 ? k_evt_error : 0u) | ((flags & EPOLLHUP) != 0 ? k_evt_hangup : 0u) |
           ((flags & EPOLLRDHUP) != 0 ? k_evt_peer_hangup : 0u);
}

// One 8-byte counter read or write; false when fewer bytes moved.
bool read_u64(int fd, uint64_t& v) { return ::read(fd, &v, sizeof(v)) == static_cast<ssize_t>(sizeof(v)); }

} // namespace

epoll::~epoll() {
    if (epfd_ >= 0) {
        ::close(epfd_);
    }
    delete[] events_;
}

bool epoll::init() {
    // The kernel ignores the size but insists that it is above zero.
    epfd_ = ::epoll_create(k_max_events);
    if (epfd_ < 0) {
        SMART_LOG(LOG_LEVEL_ERR, 0, "epoll_create failed, errno=%d\n", errno);
        return false;
    }
    delete[] events_;
    events_ = new (std::nothrow) epoll_event[k_max_events];
    if (events_ == nullptr) {
        return false;
    }
    std::memset(static_cast<void*>(events_), 0, sizeof(epoll_event) * k_max_events);
    return true;
}

// events_ stays allocated until the destructor, because a callback inside wait may close the
// engine while the loop there is still reading the array.
void epoll::release() {
    if (epfd_ >= 0) {
        ::close(epfd_);
    }
    epfd_ = -1;
}

error_code_t epoll::ctl(int op, int fd, uint32_t events, event_base* h) {
    epoll_event ev;
    ev.events = to_epoll(events);
    ev.data.ptr = h;
    return ::epoll_ctl(epfd_, op, fd, &ev) == 0 ? E_OK : E_SYS_CALL;
}

error_code_t epoll::insert(int fd, uint32_t events, const std::shared_ptr<event_base>& h) {
    return ctl(EPOLL_CTL_ADD, fd, events, h.get());
}

error_code_t epoll::modify(int fd, uint32_t events, const std::shared_ptr<event_base>& h) {
    return ctl(EPOLL_CTL_MOD, fd, events, h.get());
}

error_code_t epoll::remove(int fd, const std::shared_ptr<event_base>& h) { return ctl(EPOLL_CTL_DEL, fd, 0, h.get()); }

void epoll::wait(int timeout_ms, int) {
    // A failed or interrupted wait returns -1, which skips the loop and looks to the caller like a
    // turn without events.
    const int n = ::epoll_wait(epfd_, events_, k_max_events, timeout_ms);
    for (int i = 0; i < n; ++i) {
        event_base* h = static_cast<event_base*>(events_[i].data.ptr);
        SMART_ASSERT(h != nullptr);
        h->handle_events(from_epoll(events_[i].events));
    }
}

// The descriptor is left blocking, so on_timer should run after epoll has reported it readable;
// with no expiry pending the read would wait.
int epoll::create_timer(timer_event&, int type) {
    return ::timerfd_create(type == timer_event::REALTIME ? CLOCK_REALTIME : CLOCK_MONOTONIC, 0);
}

// Times are relative to now. A first time of zero disarms the timer whatever the interval, and a
// zero interval makes it fire once.
bool epoll::set_timer(timer_event& t, int64_t first_sec, int64_t first_nsec, int64_t interval_sec,
                      int64_t interval_nsec) {
    if (t.get_fd() < 0) {
        return false;
    }
    itimerspec its;
    its.it_value = to_timespec(first_sec, first_nsec);
    its.it_interval = to_timespec(interval_sec, interval_nsec);
    return ::timerfd_settime(t.get_fd(), 0, &its, nullptr) != -1;
}

void epoll::del_timer(timer_event&) {}

// The value read is the number of expiries since the last read, so a late loop learns of several
// in one call; 0 stands for a failed read.
uint64_t epoll::on_timer(timer_event& t) {
    uint64_t v = 0;
    return read_u64(t.get_fd(), v) ? v : 0;
}

int epoll::create_ntf_event(ntf_event&, bool, bool nonblocking) { return ::eventfd(0, nonblocking ? EFD_NONBLOCK : 0); }

// The kernel adds n to a counter and a read takes the whole sum, so two signals of 1 may arrive as
// a single 2. The result is 8 on success and -1 on failure.
int64_t epoll::notify(ntf_event& e, uint64_t n) { return ::write(e.get_fd(), &n, sizeof(n)); }

uint64_t epoll::on_ntf(ntf_event& e) {
    uint64_t v = 0;
    return read_u64(e.get_fd(), v) ? v : 0;
}

// On a blocking descriptor this sleeps until the counter is above zero; on a nonblocking one an
// empty counter gives E_SYS_CALL.
error_code_t epoll::wait_ntf(ntf_event& e, uint64_t& out) { return read_u64(e.get_fd(), out) ? E_OK : E_SYS_CALL; }

void epoll::close_ntf_fd(ntf_event&, int fd) { ::close(fd); }

int epoll::create_signal_event(signal_event&) {
    sigset_t set;
    // Blocked signals stay pending until the signalfd is read. The four left out are raised by
    // faults in the running code itself and cannot wait for a loop turn. The mask covers the
    // calling thread and the threads it starts later, so this must run before the others are
    // created.
    sigfillset(&set);
    sigdelset(&set, SIGBUS);
    sigdelset(&set, SIGFPE);
    sigdelset(&set, SIGILL);
    sigdelset(&set, SIGSEGV);
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
        return -1;
    }
    return ::signalfd(-1, &set, SFD_NONBLOCK);
}

error_code_t epoll::on_signal(signal_event& e, uint32_t& sender_pid, uint32_t& signo) {
    signalfd_siginfo info;
    ssize_t n;
    do {
        n = ::read(e.get_fd(), &info, sizeof(info));
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof(info))) {
        return E_SYS_CALL;
    }
    sender_pid = info.ssi_pid;
    signo = info.ssi_signo;
    return E_OK;
}

int epoll::on_accept(int listen_fd, event_base*) { return ::accept(listen_fd, nullptr, nullptr); }

} // namespace nm_tarn_api
