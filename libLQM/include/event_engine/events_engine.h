#pragma once
// The reactor: runs event_base handlers on one thread, one turn per check_once.
// Other threads only queue requests (under one mutex, applied at the start of
// the next turn) and wake the thread through ntf_event handlers.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/err_code.h"
#include "event_engine/epoll.h"
#include "event_engine/event_base.h"

namespace nm_tarn_api {

class timer_event;
class tm_evt_;

class events_engine : public std::enable_shared_from_this<events_engine> {
public:
    using evt_set_t = std::unordered_set<std::shared_ptr<event_base>>;
    using evt_req_t = std::tuple<std::shared_ptr<event_base>, signed char>;
    using evt_cache_t = std::vector<evt_req_t>;

    static constexpr uint32_t k_state_initial = 0xFFFF;
    static constexpr uint32_t k_state_closed = 0;
    static constexpr uint32_t k_state_open = 1;
    static constexpr signed char k_req_add = 1;
    static constexpr signed char k_req_remove = 2;
    static constexpr signed char k_req_bp_enter = 1;
    static constexpr signed char k_req_bp_quit = 2;

    events_engine();
    events_engine(const events_engine&) = delete;
    events_engine& operator=(const events_engine&) = delete;
    virtual ~events_engine();

    // Any thread. n is the idle-spin limit in ticks. E_OK, E_REFUSED (open action failed)
    // or E_ALREADY_OPEN (not in the initial state: an engine opens once).
    error_code_t open(uint64_t n);
    // E_OK, or E_REFUSED when not open.
    error_code_t close();
    // After the engine thread has stopped: drops every reference the engine holds.
    void sync_unload();

    // Engine thread: one turn.
    void check_once(int timeout_ms);

    // Any thread: queued, applied at the start of the next turn (no wake-up).
    void start_evt_monitor(const std::shared_ptr<event_base>& h);
    void stop_evt_monitor(const std::shared_ptr<event_base>& h);
    void req_enter_busy_polling(const std::shared_ptr<event_base>& h);
    void req_quit_busy_polling(const std::shared_ptr<event_base>& h);
    // Any thread. false (nothing changed) when high < low or weight_percent > 100.
    bool set_busypolling_para(uint64_t low, uint64_t high, uint32_t weight_percent);

    // Engine thread only.
    void try_busypolling_evt(uint64_t load, event_base& h);
    void renotify_evt(const std::shared_ptr<event_base>& h, uint64_t delay_ns);
    void close_evt(const std::shared_ptr<event_base>& h);
    void inc_ticks(uint64_t expirations);
    int on_defer_timer(uint32_t);
    bool is_valid_handler(const event_base* p) const;

    int get_epfd() const { return epoll_->get_epfd(); }
    const std::shared_ptr<epoll>& get_epoll() const { return epoll_; }
    // Kernel id of the thread that ran the first turn; 0 before.
    uint32_t get_thread_id() const { return tid_.load(std::memory_order_relaxed); }
    // Whether a thread turns the engine, for the steps other threads hand to it
    // (run_on_engine). The owner of the thread marks it expected before the
    // thread starts, so that a step handed over before the first turn waits for
    // it, and the thread marks it ended after its last turn. Unmarked, the
    // engine's thread is the one that ran its first turn, ended when it has.
    enum class thread_mark : uint8_t { none, expected, ended };
    // Any thread; release, so that a step run after it sees the last turn's work.
    void set_thread_mark(thread_mark m) { thread_mark_.store(m, std::memory_order_release); }
    thread_mark get_thread_mark() const { return thread_mark_.load(std::memory_order_acquire); }
    uint64_t get_turn_count() const { return turns_; }
    uint64_t get_idle_count() const { return idle_cnt_; }
    uint32_t get_state() const;
    uint64_t get_bp_low() const { return bp_low_.load(std::memory_order_relaxed); }
    uint64_t get_bp_high() const { return bp_high_.load(std::memory_order_relaxed); }
    uint32_t get_bp_weight() const { return bp_weight_.load(std::memory_order_relaxed); }
    // The steady clock the timers' schedules are kept on.
    static uint64_t steady_ns();

private:
    using action_t = std::function<bool(unsigned long)>;
    using fsm_key_t = std::pair<uint32_t, uint32_t>; // {state, event: 0 open, 1 close}

    void add_transition(uint32_t state, uint32_t event, action_t action, uint32_t next);
    bool internal_init(uint64_t n);
    bool internal_dest();
    void parse_evt_handlers_cache();
    void parse_evt_handlers_bp_cache();
    void queue_bp_request(const std::shared_ptr<event_base>& h, signed char req);
    void remove_fds(const std::shared_ptr<event_base>& h);
    void enter_bp(const std::shared_ptr<event_base>& h);
    void rebuild_bp_list();
    void drop_all();
    // Busy: runs the short timers that are due, taking over new ones; not busy: gives them back
    // to their descriptors, re-armed on their schedule.
    void drive_timers(bool busy);
    void adopt_timers();
    void release_timers(uint64_t now);

    std::shared_ptr<epoll> epoll_;
    evt_set_t reg_set_;
    evt_set_t bp_set_;
    // The busy set in polling order, rebuilt at a turn's poll when the set changed.
    std::vector<std::shared_ptr<event_base>> bp_list_;
    bool bp_dirty_ = false;
    // Deferred re-notifications, each handler once. Lists, not sets: they keep
    // their capacity, so a steady receive path that defers allocates nothing.
    std::vector<std::shared_ptr<event_base>> defer_set_;
    std::vector<std::shared_ptr<event_base>> next_defer_set_;
    evt_set_t close_set_;
    evt_cache_t change_cache_;
    evt_cache_t bp_cache_;
    std::mutex cache_mtx_;
    // Non-empty markers of the two caches, written under cache_mtx_, so a turn
    // tests them without the lock.
    std::atomic<bool> has_changes_{false};
    std::atomic<bool> has_bps_{false};
    // Timers run from the busy turns, each with the setting it was taken over at.
    struct loop_timer {
        std::shared_ptr<timer_event> t;
        uint32_t setting;
    };
    std::vector<loop_timer> loop_timers_;
    bool loop_timers_on_ = false;
    bool timers_dirty_ = false;
    std::shared_ptr<tm_evt_> tick_timer_;
    std::shared_ptr<timer_event> defer_timer_;
    uint64_t idle_limit_ = 0;
    uint64_t idle_cnt_ = 0;
    uint64_t min_delay_ = ~0ULL;
    uint64_t turns_ = 0;
    uint32_t busy_turns_ = 0;
    std::map<fsm_key_t, std::pair<action_t, uint32_t>> fsm_;
    mutable std::mutex fsm_mtx_;
    uint32_t state_ = k_state_initial;
    std::atomic<uint32_t> tid_{0};
    std::atomic<thread_mark> thread_mark_{thread_mark::none};
    // Set from any thread, read by the tick.
    std::atomic<uint64_t> bp_low_{5000};
    std::atomic<uint64_t> bp_high_{10000};
    std::atomic<uint32_t> bp_weight_{50};

    // Engine-thread scratch, so that handlers may change the sets while a pass
    // over a snapshot runs and a turn allocates nothing once warm.
    std::vector<std::shared_ptr<event_base>> scratch_;
    evt_set_t close_scratch_;
};

} // namespace nm_tarn_api
