/*
 * Runs an event loop one turn at a time: check_once applies queued requests, polls the busy
 * handlers directly, lets epoll serve the rest, then arms deferred notifications and runs close
 * callbacks. Start, stop and busy-polling requests pass through two queues under cache_mtx_, so
 * other threads may make them. The handler sets and timer lists have no lock and belong to the
 * loop's thread. A small state machine under fsm_mtx_ controls open and close, while inc_ticks
 * measures load and decides who is polled.
 */
#include "event_engine/events_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "common/smart_assert.h"
#include "common/sys_posix.h"
#include "event_engine/timer_event.h"
#include "log/smart_log.h"

namespace nm_tarn_api {

namespace {

constexpr uint32_t k_fsm_open = 0;
constexpr uint32_t k_fsm_close = 1;
// The largest value, so that the first real delay wins the std::min in renotify_evt.
constexpr uint64_t k_no_delay = ~0ULL;

// A non-owning key for looking a raw pointer up in a set of shared pointers.
std::shared_ptr<event_base> key_of(const event_base* p) {
    // With an empty owner the aliasing constructor stores the address without a control block, so
    // dropping the key does not delete the handler.
    return std::shared_ptr<event_base>(std::shared_ptr<event_base>(), const_cast<event_base*>(p));
}

constexpr size_t k_defer_room = 16;

} // namespace

events_engine::events_engine() : epoll_(std::make_shared<epoll>()) {
    add_transition(
        k_state_closed, k_fsm_open, [this](unsigned long n) { return internal_init(n); }, k_state_open);
    add_transition(
        k_state_open, k_fsm_close, [this](unsigned long) { return internal_dest(); }, k_state_closed);
    // Room for the usual few deferring handlers, so the first deferral allocates nothing either.
    defer_set_.reserve(k_defer_room);
    next_defer_set_.reserve(k_defer_room);
}

events_engine::~events_engine() = default;

// Each pair of state and event may have one transition; emplace keeps the first, and the assert
// catches a second.
void events_engine::add_transition(uint32_t state, uint32_t event, action_t action, uint32_t next) {
    const bool added = fsm_.emplace(fsm_key_t{state, event}, std::make_pair(std::move(action), next)).second;
    SMART_ASSERT(added);
}

uint32_t events_engine::get_state() const {
    std::lock_guard<std::mutex> lk(fsm_mtx_);
    return state_;
}

error_code_t events_engine::open(uint64_t n) {
    std::lock_guard<std::mutex> lk(fsm_mtx_);
    // state_ leaves its initial value before internal_init runs and is not put back here, so even
    // a failed open cannot be repeated: the next call gets E_ALREADY_OPEN.
    if (state_ != k_state_initial) {
        return E_ALREADY_OPEN;
    }
    state_ = k_state_closed;
    auto it = fsm_.find(fsm_key_t{state_, k_fsm_open});
    // The action runs with fsm_mtx_ held. Nothing it calls may come back to get_state, open or
    // close on this engine, because std::mutex is not recursive and the thread would block itself.
    if (it == fsm_.end() || !it->second.first(n)) {
        return E_REFUSED;
    }
    state_ = it->second.second;
    return E_OK;
}

error_code_t events_engine::close() {
    if (defer_timer_) {
        defer_timer_->close();
    }
    if (tick_timer_) {
        tick_timer_->close();
    }
    std::lock_guard<std::mutex> lk(fsm_mtx_);
    // The table has a close transition for the open state alone, so closing twice, or before a
    // successful open, ends in E_REFUSED.
    auto it = fsm_.find(fsm_key_t{state_, k_fsm_close});
    if (it == fsm_.end() || !it->second.first(0)) {
        return E_REFUSED;
    }
    state_ = it->second.second;
    return E_OK;
}

bool events_engine::internal_init(uint64_t n) {
    if (!epoll_->init() || epoll_->get_epfd() == -1) {
        return false;
    }
    if (!reg_set_.empty()) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lk(cache_mtx_);
        // A start or stop queued before open makes it fail, so handlers must be handed over after
        // open has succeeded.
        if (!change_cache_.empty()) {
            return false;
        }
    }
    // check_once spins with a zero timeout while idle_cnt_ is below this limit. With n at 5, the
    // loop may sleep again once five expiries have been counted since the last work; with n at 0
    // it does not spin for idleness.
    idle_limit_ = n;
    idle_cnt_ = n; // start in waiting mode
    tick_timer_ = std::make_shared<tm_evt_>();
    defer_timer_ = std::make_shared<timer_event>();
    if (tick_timer_->open(shared_from_this(), timer_event::MONOTONIC, 1, 0, 0) != E_OK ||
        defer_timer_->open_only(shared_from_this(), timer_event::MONOTONIC, 0) != E_OK) {
        sync_unload(); // the timers hold the engine: break the cycle
        return false;
    }
    std::weak_ptr<events_engine> self = shared_from_this();
    // Weak: the engine owns this timer.
    defer_timer_->set_timeout_cb([self](unsigned int u) {
        std::shared_ptr<events_engine> ee = self.lock();
        return ee ? ee->on_defer_timer(u) : 0;
    });
    return true;
}

void events_engine::drop_all() {
    loop_timers_.clear();
    loop_timers_on_ = false;
    reg_set_.clear();
    bp_set_.clear();
    bp_list_.clear();
    bp_dirty_ = false;
    defer_set_.clear();
    next_defer_set_.clear();
    close_set_.clear();
    scratch_.clear();
    close_scratch_.clear();
    // Swapped out instead of cleared in place: releasing the last reference runs a handler's
    // destructor, and a request made from there would block on cache_mtx_.
    evt_cache_t changes;
    evt_cache_t bps;
    {
        std::lock_guard<std::mutex> lk(cache_mtx_);
        changes.swap(change_cache_);
        bps.swap(bp_cache_);
        has_changes_.store(false, std::memory_order_relaxed);
        has_bps_.store(false, std::memory_order_relaxed);
    }
    // The taken requests are released here, outside the lock.
}

// Handlers are dropped here without an on_stopped call; that callback belongs to removals that go
// through the request queue.
bool events_engine::internal_dest() {
    tick_timer_.reset();
    defer_timer_.reset();
    drop_all();
    epoll_->release();
    return true;
}

// Unlike internal_dest, this leaves the epoll descriptor open and state_ unchanged. Its main
// effect is to make both timers let go of the engine, which they otherwise keep alive.
void events_engine::sync_unload() {
    drop_all();
    if (tick_timer_) {
        tick_timer_->sync_unload();
    }
    if (defer_timer_) {
        defer_timer_->sync_unload();
    }
    tick_timer_.reset();
    defer_timer_.reset();
}

// The handler is registered in a later turn and learns the outcome through on_started. Queueing
// does not wake a loop that is asleep in epoll_wait, so the request takes effect after that wait
// ends.
void events_engine::start_evt_monitor(const std::shared_ptr<event_base>& h) {
    std::lock_guard<std::mutex> lk(cache_mtx_);
    change_cache_.emplace_back(h, k_req_add);
    has_changes_.store(true, std::memory_order_release);
}

void events_engine::stop_evt_monitor(const std::shared_ptr<event_base>& h) {
    std::lock_guard<std::mutex> lk(cache_mtx_);
    change_cache_.emplace_back(h, k_req_remove);
    has_changes_.store(true, std::memory_order_release);
}

// An opposite pending request cancels; the same one stays once (WARN).
void events_engine::queue_bp_request(const std::shared_ptr<event_base>& h, signed char req) {
    std::lock_guard<std::mutex> lk(cache_mtx_);
    for (auto it = bp_cache_.begin(); it != bp_cache_.end(); ++it) {
        if (std::get<0>(*it) != h) {
            continue;
        }
        // An enter still pending when a quit arrives is erased and the quit is not stored, so the
        // loop sees neither and the handler stays as it was.
        if (std::get<1>(*it) != req) {
            bp_cache_.erase(it);
            has_bps_.store(!bp_cache_.empty(), std::memory_order_release);
        } else if (req == k_req_bp_enter) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "events[%p][%d] req_enter_busy_polling more than once\n",
                      static_cast<const void*>(h.get()), static_cast<int>(h->get_kind()));
        } else {
            SMART_LOG(LOG_LEVEL_WARN, 0, "events[%p][%d] req_quit_busy_polling more than once\n",
                      static_cast<const void*>(h.get()), static_cast<int>(h->get_kind()));
        }
        return;
    }
    bp_cache_.emplace_back(h, req);
    has_bps_.store(true, std::memory_order_release);
}

void events_engine::req_enter_busy_polling(const std::shared_ptr<event_base>& h) {
    queue_bp_request(h, k_req_bp_enter);
}

void events_engine::req_quit_busy_polling(const std::shared_ptr<event_base>& h) { queue_bp_request(h, k_req_bp_quit); }

bool events_engine::set_busypolling_para(uint64_t low, uint64_t high, uint32_t weight_percent) {
    // Equal limits are allowed. The weight is a percentage that inc_ticks divides by 100, so 25
    // means 0.25. The three values are stored one by one, and a tick running meanwhile may see a
    // mix of old and new.
    if (high < low || weight_percent > 100) {
        return false;
    }
    bp_low_.store(low, std::memory_order_relaxed);
    bp_high_.store(high, std::memory_order_relaxed);
    bp_weight_.store(weight_percent, std::memory_order_relaxed);
    return true;
}

void events_engine::remove_fds(const std::shared_ptr<event_base>& h) {
    for (const auto& fe : h->get_fds_and_evts()) {
        const int fd = std::get<0>(fe);
        if (epoll_->remove(fd, h) == E_OK) {
            SMART_LOG(LOG_LEVEL_INFO, 0, "events[%p] with fd[%d] removed from ee\n", static_cast<const void*>(h.get()),
                      fd);
        } else {
            SMART_LOG(LOG_LEVEL_ERR, 0, "events[%p] with fd[%d] removed from ee failed: %d\n",
                      static_cast<const void*>(h.get()), fd, errno);
        }
    }
}

void events_engine::parse_evt_handlers_cache() {
    evt_cache_t batch;
    {
        std::lock_guard<std::mutex> lk(cache_mtx_);
        // Queue and flag change under the same lock, so a request that arrives after the swap sets
        // the flag again and is not lost. Requests made by the callbacks below land in the fresh
        // queue and wait for the next turn.
        batch.swap(change_cache_);
        has_changes_.store(false, std::memory_order_relaxed);
    }
    for (const auto& req : batch) {
        const std::shared_ptr<event_base>& h = std::get<0>(req);
        if (std::get<1>(req) == k_req_remove) {
            if (reg_set_.erase(h) != 0) {
                // The order matters: remove_fds needs the list that clear_fds_and_evts empties,
                // and the handler hears about the stop only once the engine has finished with its
                // descriptors.
                remove_fds(h);
                h->clear_fds_and_evts();
                h->on_stopped(true);
                SMART_LOG(LOG_LEVEL_INFO, 0, "events[%p] removed from ee succesfully\n",
                          static_cast<const void*>(h.get()));
            } else {
                // Stopping a handler that is not registered still gets an answer, with false.
                h->on_stopped(false);
                SMART_LOG(LOG_LEVEL_ERR, 0, "events[%p] removed from ee failed\n", static_cast<const void*>(h.get()));
            }
            if (bp_set_.erase(h) != 0) {
                h->in_bp_set_ = false;
                bp_dirty_ = true;
            }
            // Without this the defer timer would still call handle_events on a stopped handler.
            defer_set_.erase(std::remove(defer_set_.begin(), defer_set_.end(), h), defer_set_.end());
            loop_timers_.erase(std::remove_if(loop_timers_.begin(), loop_timers_.end(),
                                              [&h](const loop_timer& l) { return l.t == h; }),
                               loop_timers_.end());
            continue;
        }
        // The newcomer may be a timer that the loop can drive itself, so drive_timers has to look
        // through the set again.
        timers_dirty_ = true;
        // A second start of a registered handler is logged and changes nothing; on_started is not
        // called for it.
        if (!reg_set_.insert(h).second) {
            SMART_LOG(LOG_LEVEL_ERR, 0, "events[%p] inserted into ee failed\n", static_cast<const void*>(h.get()));
            continue;
        }
        bool ok = true;
        for (const auto& fe : h->get_fds_and_evts()) {
            const int fd = std::get<0>(fe);
            if (epoll_->insert(fd, std::get<1>(fe), h) == E_OK) {
                SMART_LOG(LOG_LEVEL_INFO, 0, "events[%p] with fd[%d] inserted into ee\n",
                          static_cast<const void*>(h.get()), fd);
            } else {
                SMART_LOG(LOG_LEVEL_ERR, 0, "events[%p] with fd[%d] inserted into ee failed: %d\n",
                          static_cast<const void*>(h.get()), fd, errno);
                ok = false;
                break;
            }
        }
        if (ok) {
            h->on_started(true);
            SMART_LOG(LOG_LEVEL_INFO, 0, "events[%p] inserted into ee succesfully\n",
                      static_cast<const void*>(h.get()));
        } else {
            // This tries every descriptor of the handler, including those not inserted. If the
            // second of three failed, the first is removed and the other two each log an error.
            remove_fds(h);
            reg_set_.erase(h); // before the callback, which may reopen the handler
            h->on_started(false);
            SMART_LOG(LOG_LEVEL_ERR, 0, "events[%p] inserted into ee failed\n", static_cast<const void*>(h.get()));
        }
    }
}

void events_engine::enter_bp(const std::shared_ptr<event_base>& h) {
    // Entering again is harmless: the list is marked for a rebuild only when the handler is new to
    // the set.
    bp_dirty_ |= bp_set_.insert(h).second;
    h->in_bp_set_ = true;
    h->quiet_.store(0, std::memory_order_relaxed);
    // Stored last with release, so a thread that reads busy_ as 1 with acquire also sees quiet_
    // cleared.
    h->busy_.store(1, std::memory_order_release);
}

void events_engine::rebuild_bp_list() {
    bp_list_.assign(bp_set_.begin(), bp_set_.end());
    // Output events first: a block committed while the engine sat in a system
    // call goes out before the channels' reads, and a turn never runs two
    // system calls without looking at the rings in between.
    std::stable_sort(bp_list_.begin(), bp_list_.end(), [](const auto& a, const auto& b) {
        // True sorts above false, which puts the ntf kind in front. The second look in check_once
        // relies on this and stops at the first handler of another kind.
        return (a->get_kind() == event_base::k_kind_ntf) > (b->get_kind() == event_base::k_kind_ntf);
    });
    bp_dirty_ = false;
}

void events_engine::parse_evt_handlers_bp_cache() {
    evt_cache_t batch;
    {
        std::lock_guard<std::mutex> lk(cache_mtx_);
        batch.swap(bp_cache_);
        has_bps_.store(false, std::memory_order_relaxed);
    }
    for (const auto& req : batch) {
        const std::shared_ptr<event_base>& h = std::get<0>(req);
        // Start requests are applied earlier in the turn, so a handler started just before asking
        // is found here. Requests from unregistered handlers are dropped silently.
        if (reg_set_.find(h) == reg_set_.end()) {
            continue;
        }
        if (std::get<1>(req) == k_req_bp_enter) {
            if (bp_set_.find(h) == bp_set_.end()) {
                enter_bp(h);
            } else {
                SMART_LOG(LOG_LEVEL_ERR, 0, "events[%p] inserted into bp again\n", static_cast<const void*>(h.get()));
            }
        } else if (bp_set_.find(h) != bp_set_.end()) {
            // A quit only marks the handler quiet. It leaves the set when check_once finds busy_
            // at 0, which inc_ticks brings about after enough quiet ticks.
            h->quiet_.store(1, std::memory_order_relaxed);
        }
    }
}

void events_engine::check_once(int timeout_ms) {
    // The thread id is taken on the first turn alone, so the loop should stay on the thread that
    // began it.
    if (++turns_ == 1) {
        tid_.store(get_cur_thread_id(), std::memory_order_relaxed);
    }

    // Lock-free emptiness tests; the flags change only under the cache mutex.
    if (has_changes_.load(std::memory_order_acquire)) {
        parse_evt_handlers_cache();
    }
    if (has_bps_.load(std::memory_order_acquire)) {
        parse_evt_handlers_bp_cache();
    }

    if (bp_dirty_) {
        rebuild_bp_list();
    }
    // Handlers may join or leave the set during the pass; the list changes
    // only at the rebuild above (or when a callback closes the engine, hence
    // the index and the copy).
    bool made_calls = false;
    for (size_t i = 0; i < bp_list_.size(); ++i) {
        const std::shared_ptr<event_base> h = bp_list_[i];
        made_calls = made_calls || h->get_kind() != event_base::k_kind_ntf;
        // A return of 0 counts as work done and restarts the idle count.
        if (h->check_once() == 0) {
            idle_cnt_ = 0;
        }
        // busy_ may have been cleared during this pass or by an earlier tick. The handler leaves
        // the set now but stays in bp_list_ until the next rebuild, which is why in_bp_set_ is
        // kept as well.
        if (!h->busy_.load(std::memory_order_relaxed) && bp_set_.erase(h) != 0) {
            h->in_bp_set_ = false;
            bp_dirty_ = true;
        }
    }

    int timeout;
    // Busy handlers rule out sleeping. Without them a limit of 5 and a count of 3 still give a
    // zero timeout, and a count of 5 lets the caller's timeout_ms apply.
    if (!bp_set_.empty()) {
        idle_cnt_ = 0;
        timeout = 0;
    } else {
        timeout = idle_cnt_ < idle_limit_ ? 0 : timeout_ms;
    }

    // With busy handlers, epoll is asked once in so many turns: were the constant 4, three turns
    // would skip it and the fourth would poll.
    if (bp_set_.empty() || ++busy_turns_ >= epoll::k_busy_turns_per_wait) {
        busy_turns_ = 0;
        // The poll is a system call too: the rings get a second look after the channels' reads,
        // so a block committed meanwhile waits for one call, not two.
        if (made_calls) {
            for (size_t i = 0; i < bp_list_.size() && bp_list_[i]->get_kind() == event_base::k_kind_ntf; ++i) {
                const std::shared_ptr<event_base> h = bp_list_[i];
                // The list may still hold a handler that left the set earlier in this turn, so
                // membership is tested again.
                if (h->in_bp_set_ && h->busy_.load(std::memory_order_relaxed)) {
                    h->check_once();
                }
            }
        }
        // This must come before the wait: when nothing is busy it hands the loop's timers back to
        // the kernel, and without that a sleeping loop would miss their expiries.
        drive_timers(!bp_set_.empty());
        epoll_->wait(timeout, timeout_ms);
    }

    if (!next_defer_set_.empty()) {
        // The earlier batch has not had its expiry yet and setting the timer again would replace
        // it, so that batch runs now. It also leaves defer_set_ empty for the swap.
        if (!defer_set_.empty()) {
            on_defer_timer(0);
        }
        if (defer_timer_) {
            defer_timer_->set_timer(0, static_cast<int64_t>(min_delay_), 86400, 0);
        }
        defer_set_.swap(next_defer_set_);
        min_delay_ = k_no_delay;
    }

    if (!close_set_.empty()) {
        // Swapping lets a callback call close_evt without disturbing this walk; such a handler is
        // served next turn. Running this last means that no epoll batch is being walked when
        // handlers are closed.
        close_scratch_.swap(close_set_);
        for (const auto& h : close_scratch_) {
            h->handle_internal_once();
        }
        close_scratch_.clear();
    }
}

uint64_t events_engine::steady_ns() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// While the loop is busy it runs short periodic timers itself by comparing the clock, which spares
// a descriptor read for each expiry. When the loop turns idle they return to the kernel. A zero
// k_loop_timer_max_ns switches all this off.
void events_engine::drive_timers(bool busy) {
    if (epoll::k_loop_timer_max_ns == 0 || (!busy && !loop_timers_on_)) {
        return;
    }
    const uint64_t now = steady_ns();
    if (!busy) {
        release_timers(now);
        return;
    }
    if (!loop_timers_on_ || timers_dirty_) {
        adopt_timers();
    }
    // By index: a callback may close the engine, which empties the list.
    for (size_t i = 0; i < loop_timers_.size(); ++i) {
        const std::shared_ptr<timer_event> t = loop_timers_[i].t;
        // An entry given up below is only nulled, so the indexes stay valid; adopt_timers erases
        // it later.
        if (!t) {
            continue;
        }
        if (t->setting_ != loop_timers_[i].setting) {
            // Its owner set it again, on its descriptor: it is the kernel's until the next look.
            loop_timers_[i].t.reset();
            timers_dirty_ = true;
            continue;
        }
        if (now < t->due_ns_ || t->is_closed()) {
            continue;
        }
        // Missed periods are folded into one call. Due at 1000 with a period of 400 and now at
        // 1900, n is 1 + 900 / 400 = 3 and the next due time is 2200, still in step with the
        // original schedule.
        const uint64_t n = 1 + (now - t->due_ns_) / t->period_ns_;
        // Moved on before the callback, so a due time that the callback sets is not overwritten
        // afterwards.
        t->due_ns_ += n * t->period_ns_;
        t->handle_timeout(n);
    }
}

void events_engine::adopt_timers() {
    loop_timers_.erase(
        std::remove_if(loop_timers_.begin(), loop_timers_.end(), [](const loop_timer& l) { return l.t == nullptr; }),
        loop_timers_.end());
    for (const auto& h : reg_set_) {
        if (h->get_kind() != event_base::k_kind_timer || h->is_closed()) {
            continue;
        }
        std::shared_ptr<timer_event> t = std::dynamic_pointer_cast<timer_event>(h);
        // Timers without a due time, without a period or with a long period stay with the kernel,
        // as do those already in the list.
        if (!t || t->due_ns_ == 0 || t->period_ns_ == 0 || t->period_ns_ > epoll::k_loop_timer_max_ns ||
            std::any_of(loop_timers_.begin(), loop_timers_.end(), [&t](const loop_timer& l) { return l.t == t; })) {
            continue;
        }
        // A pending expiry goes with the disarm; the schedule still has it, so the next turn runs it.
        if (epoll_->set_timer(*t, 0, 0, 0, 0)) {
            // Read before the push_back, because the braced list moves t away before its second
            // element is evaluated. The disarm goes to epoll_ directly and leaves setting_ alone,
            // so a later difference means that the timer was set by someone else.
            const uint32_t setting = t->setting_;
            loop_timers_.push_back({std::move(t), setting});
        }
    }
    loop_timers_on_ = true;
    timers_dirty_ = false;
}

void events_engine::release_timers(uint64_t now) {
    constexpr uint64_t k_ns_per_sec = 1000000000;
    for (const loop_timer& l : loop_timers_) {
        // A timer that was set again is already armed on its descriptor with newer values, which
        // must not be overwritten.
        if (l.t == nullptr || l.t->setting_ != l.setting) {
            continue;
        }
        timer_event& t = *l.t;
        // An expiry already due fires at once.
        const uint64_t first = t.due_ns_ > now ? t.due_ns_ - now : 1;
        // first is at least 1, since zero would disarm the timer. A wait of 1500000000 ns is
        // passed as 1 s and 500000000 ns.
        if (epoll_->set_timer(t, static_cast<int64_t>(first / k_ns_per_sec), static_cast<int64_t>(first % k_ns_per_sec),
                              static_cast<int64_t>(t.period_ns_ / k_ns_per_sec),
                              static_cast<int64_t>(t.period_ns_ % k_ns_per_sec))) {
            // A future due time comes out unchanged, while an overdue one moves to just after now,
            // in line with what the kernel was told.
            t.due_ns_ = now + first;
        } else {
            SMART_LOG(LOG_LEVEL_ERR, 0, "timer_event[%p] re-arm failed: %d\n", static_cast<const void*>(&t), errno);
        }
    }
    loop_timers_.clear();
    loop_timers_on_ = false;
}

// Lets a handler with a sudden load start polling without waiting for the next tick. The load must
// be strictly above the high limit. The change to bp_set_ takes no lock, so the call belongs on
// the loop's thread.
void events_engine::try_busypolling_evt(uint64_t load, event_base& h) {
    if (load <= bp_high_.load(std::memory_order_relaxed) || h.busy_.load(std::memory_order_relaxed)) {
        return;
    }
    enter_bp(h.shared_from_this());
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "events[%p][%d] enter busypolling, loads:%ju\n", (void*)&h,
              static_cast<int>(h.get_kind()), (uintmax_t)load);
}

void events_engine::renotify_evt(const std::shared_ptr<event_base>& h, uint64_t delay_ns) {
    // All handlers deferred in a turn share one timer, and the shortest delay decides: requests
    // for 500 and 200 both run at 200. Asking twice keeps one entry.
    min_delay_ = std::min(min_delay_, delay_ns);
    if (std::find(next_defer_set_.begin(), next_defer_set_.end(), h) == next_defer_set_.end()) {
        next_defer_set_.push_back(h);
    }
}

// The set keeps the handler alive and absorbs repeated requests until the end of the turn.
void events_engine::close_evt(const std::shared_ptr<event_base>& h) { close_set_.insert(h); }

int events_engine::on_defer_timer(uint32_t) {
    // Requests made meanwhile go to the next deferred set, so this set is stable.
    for (const auto& h : defer_set_) {
        h->handle_events(event_base::k_renotify_bits);
    }
    defer_set_.clear();
    return 0;
}

void events_engine::inc_ticks(uint64_t expirations) {
    idle_cnt_ += expirations;
    const uint64_t low = bp_low_.load(std::memory_order_relaxed);
    const uint64_t high = bp_high_.load(std::memory_order_relaxed);
    const float w = static_cast<float>(bp_weight_.load(std::memory_order_relaxed)) / 100.0f;
    scratch_.clear();
    for (const auto& h : reg_set_) {
        const uint32_t kind = h->get_kind();
        if (kind == event_base::k_kind_ntf || kind == event_base::k_kind_csp) {
            scratch_.push_back(h);
        }
    }
    for (const auto& h : scratch_) {
        const int r = h->check_once();
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "events[%p][%d] return=%d\n", static_cast<const void*>(h.get()),
                  static_cast<int>(h->get_kind()), r);
        // For a handler already in the set this only renews the flags, which also undoes an
        // earlier quiet mark.
        if (h->check_busy_polling(low, high, w)) {
            enter_bp(h);
            SMART_LOG(LOG_LEVEL_DEBUG, 0, "events[%p][%d] enter busypolling on timer\n",
                      static_cast<const void*>(h.get()), static_cast<int>(h->get_kind()));
        } else {
            h->quiet_.store(1, std::memory_order_seq_cst);
            // Leaving takes patience: with idle_limit_ at 5, busy_ is cleared on the fifth tick
            // counted as quiet, and a tick above the high limit starts the count again. check_once
            // then takes the handler out of the set.
            if (h->busy_.load(std::memory_order_relaxed) && h->quiet_ticks_ >= idle_limit_) {
                h->busy_.store(0, std::memory_order_seq_cst);
            }
        }
    }
    // Emptied at once, or the list would keep stopped handlers alive until the next tick.
    scratch_.clear();
}

// The lookup takes no reference to the handler. reg_set_ has no lock, so the question belongs on
// the loop's thread.
bool events_engine::is_valid_handler(const event_base* p) const { return reg_set_.count(key_of(p)) != 0; }

} // namespace nm_tarn_api
