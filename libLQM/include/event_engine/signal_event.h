#pragma once
// Process signals read through a signalfd on the engine thread.

#include <cstdint>
#include <functional>
#include <memory>

#include "event_engine/event_base.h"
#include "event_engine/evt_fd.h"

namespace nm_tarn_api {

class signal_event : public event_base {
public:
    using callback_t = std::function<void(int)>;

    ~signal_event() override;

    void handle_events(uint32_t bits) override;
    error_code_t close() override;
    void on_stopped(bool ok) override;
    void handle_internal_once() override;
    void sync_unload() override;
    virtual void handle_signal(uint32_t sender_pid, int signo);

    // Blocks every signal except SIGBUS, SIGFPE, SIGILL and SIGSEGV for the
    // calling thread; other threads must block the signals they want read here.
    error_code_t open(const std::shared_ptr<events_engine>& ee);

    void set_signal_cb(callback_t cb) { on_signal_ = std::move(cb); }
    int get_fd() const { return fd_.get(); }

protected:
    void close_fd() { fd_.release(); }

    callback_t on_signal_;
    evt_fd fd_;
};

} // namespace nm_tarn_api
