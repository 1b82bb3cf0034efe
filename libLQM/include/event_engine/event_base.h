#pragma once
// Base of everything the events engine watches: descriptors with the reactor
// bits they wait for, the engine reference, and the busy-polling bookkeeping.
// Each member says which thread may call it; most belong to the engine thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "common/err_code.h"
#include "event_engine/event_bits.h"
#include "event_engine/event_platform_part.h"

namespace nm_tarn_api {

class events_engine;

class event_base : public std::enable_shared_from_this<event_base>, public event_platform_part {
public:
    using fd_evt_t = std::tuple<int, unsigned int>; // {descriptor, reactor bits (event_bits.h)}

    // Kinds printed in the engine's log lines; the tick weighs only 5 and 7.
    static constexpr uint32_t k_kind_base = 0;
    static constexpr uint32_t k_kind_timer = 1;
    static constexpr uint32_t k_kind_ntf = 5;
    static constexpr uint32_t k_kind_store = 6;
    static constexpr uint32_t k_kind_csp = 7;

    // Bits given to handle_events for a deferred re-notification.
    static constexpr uint32_t k_renotify_bits = k_evt_readable | k_evt_writable;
    static_assert(k_renotify_bits == 5);

    event_base() = default;
    event_base(const event_base&) = delete;
    event_base& operator=(const event_base&) = delete;
    virtual ~event_base();

    // Engine thread: after the engine tried to register the descriptors.
    virtual void on_started(bool ok);
    // Engine thread: after removal (ok) or when the handler was not registered.
    virtual void on_stopped(bool ok);
    // Engine thread: reactor bits of one ready descriptor, or k_renotify_bits.
    virtual void handle_events(uint32_t bits) = 0;
    // Any thread: asks the engine to stop watching the handler.
    virtual error_code_t close();
    // Engine thread, end of the turn in which close_evt put the handler in the close set.
    virtual void handle_internal_once();
    // Teardown without the engine thread: drops the engine reference.
    virtual void sync_unload();
    // Engine thread, every turn while busy-polling (and every tick for kinds 5 and 7);
    // 0 counts as activity.
    virtual int check_once();

    std::vector<fd_evt_t>& get_fds_and_evts() { return fds_; }
    void clear_fds_and_evts() { fds_.clear(); }
    uint32_t get_pri() const { return pri_; }
    uint32_t get_kind() const { return kind_; }

    // The tick's load rule; weight in 0..1.
    bool check_busy_polling(uint64_t low, uint64_t high, float weight);
    // Any thread. Nothing without an engine.
    void req_enter_busy_polling();
    void req_quit_busy_polling();
    // Engine thread: handle_events(k_renotify_bits) again after at least delay_ns (> 0).
    void set_renotify(uint64_t delay_ns);

    // Engine thread (or before registration): the engine this handler runs on.
    const std::shared_ptr<events_engine>& get_engine() const { return ee_; }
    // Any thread: a copy taken under the handler's lock.
    std::shared_ptr<events_engine> get_engine_safe() const;

    bool is_busy() const { return busy_.load(std::memory_order_relaxed) != 0; }
    bool is_quiet() const { return quiet_.load(std::memory_order_relaxed) != 0; }
    bool is_forced() const { return forced_.load(std::memory_order_relaxed) != 0; }
    bool is_closed() const { return closed_.load(std::memory_order_acquire) != 0; }

    // Loads (engine thread).
    uint64_t get_dispatch_load() const { return dispatch_load_; }
    void set_dispatch_load(uint64_t n) { dispatch_load_ = n; }
    void add_dispatch_load(uint64_t n) { dispatch_load_ += n; }
    uint64_t get_tick_load() const { return tick_load_; }
    void add_tick_load(uint64_t n) { tick_load_ += n; }
    uint64_t get_avg_load() const { return avg_load_; }
    uint64_t get_quiet_ticks() const { return quiet_ticks_; }

protected:
    friend class events_engine;

    // Stores or drops the engine reference under the handler's lock, so that
    // close() on another thread never races the engine's close step.
    void set_engine(const std::shared_ptr<events_engine>& ee);
    void drop_engine() { set_engine(nullptr); }
    // Queues the handler's removal on its engine; false without engine.
    bool request_stop();
    // Sets or clears the forced flag and queues the busy-polling request.
    void request_bp(bool enter);

    // Orders an earlier store before a later load of another word; pairs the
    // producers' publish-then-test-busy with the engine's clear-then-poll.
    void store_load_barrier() {
#if defined(__SANITIZE_THREAD__)
        busy_.fetch_or(0, std::memory_order_seq_cst); // the sanitizer does not model fences
#else
        std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
    }

    std::vector<fd_evt_t> fds_;
    std::shared_ptr<events_engine> ee_;
    uint32_t kind_ = k_kind_base;
    uint32_t pri_ = 1;
    // Shared with producer threads (notify) and requesters; see skip_wakeup.
    std::atomic<uint8_t> busy_{0};
    std::atomic<uint8_t> quiet_{0};
    std::atomic<uint8_t> forced_{0};
    std::atomic<uint8_t> closed_{0};
    // Engine thread only: the handler is in the engine's busy set.
    bool in_bp_set_ = false;
    uint64_t quiet_ticks_ = 0;
    uint64_t dispatch_load_ = 0;
    uint64_t avg_load_ = 0;
    uint64_t tick_load_ = 0;

private:
    mutable std::mutex ee_mtx_;
};

} // namespace nm_tarn_api
