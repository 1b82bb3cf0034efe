/*
 * Runs a one-shot or periodic timer on an engine-made descriptor and calls on_timeout_ when it
 * expires. open arms the timer before registering it, while open_only registers it unarmed and
 * leaves the arming to set_timer. Beside the kernel's timer the code keeps its own due time and
 * period, refreshed by each setting and moved on by each expiry. close only requests a stop;
 * on_stopped and handle_internal_once do the teardown.
 */
#include "event_engine/timer_event.h"

#include <unistd.h>

#include "common/smart_assert.h"
#include "event_engine/events_engine.h"
#include "log/smart_log.h"

namespace nm_tarn_api {

namespace {

// A negative part makes the whole span 0, so it cannot wrap to a huge unsigned value. For example,
// 1 s and 500000000 ns give 1500000000.
uint64_t span_ns(int64_t sec, int64_t nsec) {
    return sec < 0 || nsec < 0 ? 0 : static_cast<uint64_t>(sec) * 1000000000u + static_cast<uint64_t>(nsec);
}

} // namespace

timer_event::~timer_event() { close_fd(); }

bool timer_event::create_fd(const std::shared_ptr<events_engine>& ee, ETimerType type, uint32_t user) {
    set_engine(ee);
    user_ = user;
    type_ = type;
    close_fd(); // a descriptor left by an earlier failed open
    fd_.own(ee->get_epoll()->create_timer(*this, type));
    if (fd_.get() >= 0) {
        return true;
    }
    SMART_LOG(LOG_LEVEL_ERR, 0, "timer_event[%p] ee_->get_epoll()->create_timer() failed\n",
              static_cast<const void*>(this));
    drop_engine(); // never registered: a later close asks the engine for nothing
    return false;
}

error_code_t timer_event::open(const std::shared_ptr<events_engine>& ee, ETimerType type, int64_t sec, int64_t nsec,
                               uint32_t user) {
    // A zero time is refused because set_timer treats a zero first expiry as disarming.
    if (!ee || (type != REALTIME && type != MONOTONIC) || (sec == 0 && nsec == 0) || nsec > 999999999) {
        return E_BAD_ARG;
    }
    if (!fds_.empty()) {
        return E_ALREADY_OPEN;
    }
    sec_ = sec;
    nsec_ = nsec;
    closed_.store(0, std::memory_order_release);
    if (!create_fd(ee, type, user)) {
        return E_CREATE_FD;
    }
    // First expiry and interval are equal, so the timer repeats. Arming comes before fds_ is
    // filled, so a failure here leaves the object free to be opened again.
    if (!set_timer(sec, nsec, sec, nsec)) {
        close_fd();
        drop_engine();
        return E_SYS_CALL;
    }
    fds_.emplace_back(fd_.get(), k_evt_readable);
    ee->start_evt_monitor(shared_from_this());
    return E_OK;
}

error_code_t timer_event::open_only(const std::shared_ptr<events_engine>& ee, ETimerType type, uint32_t user) {
    if (!ee || (type != REALTIME && type != MONOTONIC)) {
        return E_BAD_ARG;
    }
    if (!fds_.empty()) {
        return E_ALREADY_OPEN;
    }
    if (!create_fd(ee, type, user)) {
        return E_CREATE_FD;
    }
    fds_.emplace_back(fd_.get(), k_evt_readable);
    ee->start_evt_monitor(shared_from_this());
    return E_OK;
}

bool timer_event::set_timer(int64_t first_sec, int64_t first_nsec, int64_t interval_sec, int64_t interval_nsec) {
    std::shared_ptr<events_engine> ee = get_engine_safe();
    if (fd_.get() < 0 || !ee) {
        return false;
    }
    sec_ = interval_sec;
    nsec_ = interval_nsec;
    const bool ok = ee->get_epoll()->set_timer(*this, first_sec, first_nsec, interval_sec, interval_nsec);
    // A zero first expiry can succeed as a call and still leave the timer unarmed, which clears
    // the due time and period.
    note_setting(ok && (first_sec != 0 || first_nsec != 0), first_sec, first_nsec, interval_sec, interval_nsec);
    return ok;
}

void timer_event::note_setting(bool armed, int64_t first_sec, int64_t first_nsec, int64_t interval_sec,
                               int64_t interval_nsec) {
    ++setting_;
    due_ns_ = armed ? events_engine::steady_ns() + span_ns(first_sec, first_nsec) : 0;
    period_ns_ = armed ? span_ns(interval_sec, interval_nsec) : 0;
}

void timer_event::handle_events(uint32_t bits) {
    SMART_ASSERT(bits == k_evt_readable);
    const uint64_t n = ee_->get_epoll()->on_timer(*this);
    if (n != 0 && due_ns_ != 0) {
        // Steps from the old due time, not from now, so late handling adds no drift: due 1000,
        // period 100 and n = 3 give 1300. A one-shot timer has no next due time.
        due_ns_ = period_ns_ != 0 ? due_ns_ + n * period_ns_ : 0;
    }
    handle_timeout(n);
}

void timer_event::handle_timeout(uint64_t) {
    if (on_timeout_) {
        on_timeout_(user_);
    }
}

error_code_t timer_event::close() {
    request_stop();
    return E_OK;
}

void timer_event::on_stopped(bool ok) {
    if (!ok || !ee_) {
        return;
    }
    // The timer is removed while its descriptor is still open.
    ee_->get_epoll()->del_timer(*this);
    close_fd();
    ee_->close_evt(shared_from_this());
}

void timer_event::handle_internal_once() {
    drop_engine();
    event_base::handle_internal_once();
    // Runs last, after the engine is dropped and the base step is done.
    if (on_closed_) {
        on_closed_(user_);
    }
}

void timer_event::sync_unload() {
    close_fd();
    event_base::sync_unload();
}

void tm_evt_::handle_timeout(uint64_t expirations) {
    if (ee_) {
        // Adds the full expiration count, so ticks that piled up before this call are not lost.
        ee_->inc_ticks(expirations);
    }
}

} // namespace nm_tarn_api
