#pragma once
// Periodic or one-shot timer on a timerfd, dispatched on the engine thread.

#include <cstdint>
#include <functional>
#include <memory>

#include "event_engine/event_base.h"
#include "event_engine/evt_fd.h"

namespace nm_tarn_api {

class timer_event : public event_base {
public:
    enum ETimerType : uint32_t { REALTIME = 1, MONOTONIC = 2 };
    using callback_t = std::function<int(unsigned int)>;

    timer_event() { kind_ = k_kind_timer; }
    ~timer_event() override;

    void handle_events(uint32_t bits) override;
    error_code_t close() override;
    void on_stopped(bool ok) override;
    void handle_internal_once() override;
    void sync_unload() override;
    // One call per dispatch, however many expirations it read.
    virtual void handle_timeout(uint64_t expirations);

    // Periodic timer: first expiry and period are both (sec, nsec).
    error_code_t open(const std::shared_ptr<events_engine>& ee, ETimerType type, int64_t sec, int64_t nsec,
                      uint32_t user);
    // Registered but not armed; arm with set_timer.
    error_code_t open_only(const std::shared_ptr<events_engine>& ee, ETimerType type, uint32_t user);
    // Relative first expiry and period; nanoseconds beyond a second carry over.
    // A zero first expiry disarms, a zero period fires once.
    bool set_timer(int64_t first_sec, int64_t first_nsec, int64_t interval_sec, int64_t interval_nsec);

    // Assigned by the owner before open.
    void set_timeout_cb(callback_t cb) { on_timeout_ = std::move(cb); }
    void set_closed_cb(callback_t cb) { on_closed_ = std::move(cb); }

    int get_fd() const { return fd_.get(); }
    ETimerType get_type() const { return type_; }
    int64_t get_sec() const { return sec_; }
    int64_t get_nsec() const { return nsec_; }
    uint32_t get_user() const { return user_; }

protected:
    void close_fd() { fd_.release(); }
    // Stores engine, type and user and makes the descriptor; false (logged) on failure.
    bool create_fd(const std::shared_ptr<events_engine>& ee, ETimerType type, uint32_t user);

    ETimerType type_ = MONOTONIC;
    int64_t sec_ = 0;
    int64_t nsec_ = 0;
    evt_fd fd_;
    callback_t on_timeout_;
    callback_t on_closed_;
    uint32_t user_ = 0;

private:
    friend class events_engine;
    // The schedule of the last setting, kept so that a busy engine can run a short timer from
    // its own turns (events_engine::drive_timers). Engine thread once registered.
    void note_setting(bool armed, int64_t first_sec, int64_t first_nsec, int64_t interval_sec, int64_t interval_nsec);
    uint64_t due_ns_ = 0; // next expiry on the steady clock; 0: disarmed
    uint64_t period_ns_ = 0;
    uint32_t setting_ = 0; // counts the settings, so the engine sees its owner re-arm it
};

// The engine's one-second tick.
class tm_evt_ : public timer_event {
public:
    void handle_timeout(uint64_t expirations) override;
};

} // namespace nm_tarn_api
