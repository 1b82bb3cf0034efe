#include "event_engine/ntf_event.h"

#include <cstdio>

#include "common/smart_assert.h"
#include "data_struct/seqlock.h"
#include "event_engine/events_engine.h"

namespace nm_tarn_api {

ntf_event::~ntf_event() { close_fd(); }

void ntf_event::close_fd() {
    // seq_cst on both sides (with notify): either the notifier sees -1, or
    // this sees its count and waits for its write to end.
    const int fd = fd_.exchange(-1, std::memory_order_seq_cst);
    if (fd < 0) {
        return;
    }
    while (writers_.load(std::memory_order_seq_cst) != 0) {
        cpu_relax();
    }
    epoll::close_ntf_fd(*this, fd);
}

error_code_t ntf_event::open(const std::shared_ptr<events_engine>& ee, bool nonblocking) {
    if (ee && !fds_.empty()) {
        return E_ALREADY_OPEN;
    }
    if (fds_.empty()) {
        close_fd(); // a stand-alone descriptor of an earlier open
    }
    const int fd = epoll::create_ntf_event(*this, !ee, nonblocking);
    if (fd < 0) {
        std::printf("ntf_event[%p] ee->get_epoll()->create_ntf_event() failed\n", static_cast<const void*>(this));
        return E_CREATE_FD;
    }
    fd_.store(fd, std::memory_order_release);
    set_engine(ee);
    if (ee) {
        fds_.emplace_back(fd, k_evt_readable);
        ee->start_evt_monitor(shared_from_this());
    }
    closed_.store(0, std::memory_order_release);
    return E_OK;
}

int64_t ntf_event::notify(uint64_t n) {
    // Orders the caller's published data before the busy test; pairs with the
    // engine's last poll after it clears the busy flag (ntf_event::check_once),
    // so a skipped write can never strand data.
    store_load_barrier();
    if (busy_.load(std::memory_order_relaxed)) {
        if (!quiet_.load(std::memory_order_relaxed)) {
            return 0;
        }
        quiet_.store(0, std::memory_order_relaxed);
        busy_.store(0, std::memory_order_seq_cst);
    }
    writers_.fetch_add(1, std::memory_order_seq_cst);
    int64_t r = -1;
    if (fd_.load(std::memory_order_seq_cst) >= 0) {
        r = epoll::notify(*this, n);
    }
    writers_.fetch_sub(1, std::memory_order_release);
    return r;
}

error_code_t ntf_event::wait_ntf(uint64_t& out) { return epoll::wait_ntf(*this, out); }

void ntf_event::dispatch_busy() {
    dispatch_load_ = 0;
    handle_ntf(1);
    tick_load_ += dispatch_load_;
}

void ntf_event::handle_events(uint32_t) {
    if (busy_.load(std::memory_order_relaxed)) {
        dispatch_busy();
        return;
    }
    if (!ee_) {
        return;
    }
    dispatch_load_ = epoll::on_ntf(*this);
    handle_ntf(dispatch_load_);
    tick_load_ += dispatch_load_;
    ee_->try_busypolling_evt(tick_load_, *this);
}

int ntf_event::check_once() {
    if (busy_.load(std::memory_order_relaxed)) {
        dispatch_busy();
    } else if (in_bp_set_) {
        // Busy polling just ended: producers may have skipped their write while
        // the flag was still set, so poll once more after the flag change.
        store_load_barrier();
        dispatch_busy();
    }
    return 0;
}

void ntf_event::handle_ntf(uint64_t value) {
    SMART_ASSERT(on_ntf_);
    on_ntf_(static_cast<unsigned long>(value));
}

error_code_t ntf_event::close() {
    if (!request_stop()) {
        close_fd();
    }
    return E_OK;
}

void ntf_event::on_stopped(bool ok) {
    if (!ok) {
        return;
    }
    if (ee_) {
        ee_->close_evt(shared_from_this());
    }
    close_fd();
}

void ntf_event::handle_internal_once() {
    drop_engine();
    event_base::handle_internal_once();
}

void ntf_event::sync_unload() { event_base::sync_unload(); }

} // namespace nm_tarn_api
