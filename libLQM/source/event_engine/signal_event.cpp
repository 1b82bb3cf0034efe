/*
 * Turns signals arriving on an engine-made descriptor into on_signal_ calls. After open has
 * registered the object, handle_events decodes one signal per call and hands it on. close merely
 * requests a stop; the descriptor is released later, in on_stopped.
 */
#include "event_engine/signal_event.h"

#include <unistd.h>

#include "event_engine/events_engine.h"
#include "log/smart_log.h"

namespace nm_tarn_api {

signal_event::~signal_event() { close_fd(); }

error_code_t signal_event::open(const std::shared_ptr<events_engine>& ee) {
    if (!ee) {
        return E_BAD_ARG;
    }
    if (!fds_.empty()) {
        return E_ALREADY_OPEN;
    }
    // With fds_ empty nothing is registered by this object, so a descriptor still in fd_ can go
    // before the new one is owned.
    close_fd();
    fd_.own(ee->get_epoll()->create_signal_event(*this));
    if (fd_.get() < 0) {
        SMART_LOG(LOG_LEVEL_ERR, 0, "signal_event[%p] ee->get_epoll()->create_signal_event() failed\n",
                  static_cast<const void*>(this));
        return E_CREATE_FD;
    }
    fds_.emplace_back(fd_.get(), k_evt_readable);
    set_engine(ee);
    ee->start_evt_monitor(shared_from_this());
    return E_OK;
}

void signal_event::handle_events(uint32_t) {
    uint32_t pid = 0;
    uint32_t signo = 0;
    if (!ee_ || ee_->get_epoll()->on_signal(*this, pid, signo) != E_OK) {
        return;
    }
    handle_signal(pid, static_cast<int>(signo));
}

void signal_event::handle_signal(uint32_t, int signo) {
    if (on_signal_) {
        on_signal_(signo);
    }
}

error_code_t signal_event::close() {
    request_stop();
    return E_OK;
}

void signal_event::on_stopped(bool ok) {
    if (!ok) {
        return;
    }
    close_fd();
    if (ee_) {
        ee_->close_evt(shared_from_this());
    }
}

void signal_event::handle_internal_once() {
    // on_stopped needs ee_ to reach the engine, so the reference is given up only in this later
    // step.
    drop_engine();
    event_base::handle_internal_once();
}

void signal_event::sync_unload() { event_base::sync_unload(); }

} // namespace nm_tarn_api
