/*
 * Gives event handlers their default behaviour: a closed flag, a mutex-guarded reference to the
 * engine and the load figures that decide on busy polling. Requests are passed to the engine with
 * shared_from_this, so a handler must already be owned by a shared_ptr when it makes one.
 */
#include "event_engine/event_base.h"

#include "event_engine/events_engine.h"

namespace nm_tarn_api {

event_base::~event_base() = default;

void event_base::on_started(bool) { closed_.store(0, std::memory_order_release); }

void event_base::on_stopped(bool) {}

error_code_t event_base::close() { return E_OK; }

void event_base::handle_internal_once() { closed_.store(1, std::memory_order_release); }

void event_base::sync_unload() { drop_engine(); }

int event_base::check_once() { return 1; }

void event_base::set_engine(const std::shared_ptr<events_engine>& ee) {
    std::shared_ptr<events_engine> old;
    {
        std::lock_guard<std::mutex> lk(ee_mtx_);
        old.swap(ee_);
        ee_ = ee;
    }
    // old goes out of scope outside the lock: it may be the last engine reference.
}

std::shared_ptr<events_engine> event_base::get_engine_safe() const {
    std::lock_guard<std::mutex> lk(ee_mtx_);
    return ee_;
}

bool event_base::check_busy_polling(uint64_t low, uint64_t high, float weight) {
    if (forced_.load(std::memory_order_relaxed)) {
        return true;
    }
    // A moving average with the fraction cut off: weight 0.25, average 100 and a tick load of 200
    // give 75 + 50 = 125.
    const double avg = (1.0 - static_cast<double>(weight)) * static_cast<double>(avg_load_) +
                       static_cast<double>(weight * static_cast<float>(tick_load_));
    avg_load_ = static_cast<uint64_t>(avg);
    bool busy;
    // One figure above high is enough to turn busy, but both must be below low to count as quiet.
    // In between the present state stays, so a load near one limit does not flip it on each tick.
    if (avg_load_ > high || tick_load_ > high) {
        quiet_ticks_ = 0;
        busy = true;
    } else if (avg_load_ < low && tick_load_ < low) {
        ++quiet_ticks_;
        busy = false;
    } else {
        busy = busy_.load(std::memory_order_relaxed) != 0;
    }
    tick_load_ = 0;
    return busy;
}

void event_base::request_bp(bool enter) {
    std::shared_ptr<events_engine> ee = get_engine_safe();
    if (!ee) {
        return;
    }
    // While forced_ is set, check_busy_polling answers true whatever the load.
    forced_.store(enter ? 1 : 0, std::memory_order_relaxed);
    if (enter) {
        ee->req_enter_busy_polling(shared_from_this());
    } else {
        ee->req_quit_busy_polling(shared_from_this());
    }
}

void event_base::req_enter_busy_polling() { request_bp(true); }

void event_base::req_quit_busy_polling() { request_bp(false); }

// True means only that the stop was queued; the engine removes the handler in a later turn.
bool event_base::request_stop() {
    std::shared_ptr<events_engine> ee = get_engine_safe();
    if (!ee) {
        return false;
    }
    ee->stop_evt_monitor(shared_from_this());
    return true;
}

void event_base::set_renotify(uint64_t delay_ns) {
    if (ee_) {
        ee_->renotify_evt(shared_from_this(), delay_ns);
    }
}

} // namespace nm_tarn_api
