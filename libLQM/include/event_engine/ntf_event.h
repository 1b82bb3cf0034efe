#pragma once
// eventfd counter through which other threads wake the engine thread; the
// rings signal it through their wake-up interface.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "data_struct/itc_wakeup.h"
#include "event_engine/event_base.h"

namespace nm_tarn_api {

class ntf_event : public event_base, public itc_wakeup {
public:
    using callback_t = std::function<int(unsigned long)>;

    ntf_event() { kind_ = k_kind_ntf; }
    ~ntf_event() override;

    void handle_events(uint32_t bits) override;
    int check_once() override;
    error_code_t close() override;
    void on_stopped(bool ok) override;
    void handle_internal_once() override;
    void sync_unload() override;
    virtual void handle_ntf(uint64_t value);

    // A null engine gives a stand-alone event for blocking waits (wait_ntf).
    error_code_t open(const std::shared_ptr<events_engine>& ee, bool nonblocking);
    // Any thread. 8 or -1 from the write; 0 when the engine is polling the
    // handler anyway and nothing was written.
    int64_t notify(uint64_t n) override;
    // Blocking read of the counter; E_SYS_CALL when the read fails.
    error_code_t wait_ntf(uint64_t& out);

    // Assigned by the owner before open.
    void set_ntf_cb(callback_t cb) { on_ntf_ = std::move(cb); }

    int get_fd() const override { return fd_.load(std::memory_order_relaxed); }

protected:
    void close_fd();
    void dispatch_busy();

    callback_t on_ntf_ = [](unsigned long) { return 0; };
    // Read by notifying threads, closed on the engine thread.
    std::atomic<int> fd_{-1};
    // Notifiers inside their write; close_fd waits for them so that a write
    // never lands on a closed or reused descriptor.
    std::atomic<uint32_t> writers_{0};
};

} // namespace nm_tarn_api
