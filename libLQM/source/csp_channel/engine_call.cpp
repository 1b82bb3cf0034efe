#include "csp_channel/engine_call.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/sys_posix.h"
#include "event_engine/events_engine.h"
#include "event_engine/ntf_event.h"
#include "log/smart_log.h"

namespace nm_tarn_api {

namespace {

// A started engine turns within this even on a loaded machine.
constexpr std::chrono::milliseconds k_first_turn_wait{1000};
// A step taken by the engine ends within milliseconds: ten seconds of waiting is a hang.
constexpr std::chrono::milliseconds k_default_bound{10000};
// How often a waiting caller looks whether the engine thread has ended, and
// tries again a notice it could not post.
constexpr std::chrono::milliseconds k_look{2};
constexpr std::chrono::milliseconds k_repost{100};

std::atomic<int64_t> g_bound_ms{0};

std::chrono::milliseconds wait_bound() {
    const int64_t ms = g_bound_ms.load(std::memory_order_relaxed);
    return ms > 0 ? std::chrono::milliseconds(ms) : k_default_bound;
}

// Whether a thread turns the engine, or will.
bool engine_thread_lives(const events_engine& ee) {
    const events_engine::thread_mark m = ee.get_thread_mark();
    if (m == events_engine::thread_mark::ended) {
        return false;
    }
    const uint32_t tid = ee.get_thread_id();
    return tid == 0 ? m == events_engine::thread_mark::expected : thread_alive(tid);
}

// Whoever moves state from posted to taken runs the step.
struct engine_job {
    enum : int { k_posted, k_taken, k_done };
    std::atomic<int> state{k_posted};
    const std::function<void()>* fn = nullptr;
    std::mutex mu;
    std::condition_variable cv;

    bool take() {
        int expected = k_posted;
        return state.compare_exchange_strong(expected, k_taken, std::memory_order_acq_rel);
    }
    void finish() {
        std::lock_guard<std::mutex> lk(mu);
        state.store(k_done, std::memory_order_release);
        cv.notify_all();
    }
};

// The notice that has the engine run the job; null when it cannot be posted.
std::shared_ptr<ntf_event> post(const std::shared_ptr<events_engine>& ee, const std::shared_ptr<engine_job>& job) {
    auto ntf = std::make_shared<ntf_event>();
    // The step runs inside the callback only; the callback may be called again
    // (busy polling) or after the caller took the step back.
    ntf->set_ntf_cb([job](unsigned long) {
        if (job->take()) {
            (*job->fn)();
            job->finish();
        }
        return 0;
    });
    if (ntf->open(ee, true) != E_OK || ntf->notify(1) < 0) {
        ntf->close();
        return nullptr;
    }
    return ntf;
}

} // namespace

bool on_engine_thread(const events_engine& ee) { return ee.get_thread_id() == get_cur_thread_id(); }

void set_engine_call_bound(std::chrono::milliseconds bound) {
    g_bound_ms.store(static_cast<int64_t>(bound.count()), std::memory_order_relaxed);
}

void run_on_engine(const std::shared_ptr<events_engine>& ee, const std::function<void()>& fn) {
    if (!ee || on_engine_thread(*ee) || !engine_thread_lives(*ee)) {
        fn();
        return;
    }
    auto job = std::make_shared<engine_job>();
    job->fn = &fn;
    const auto finished = [&] { return job->state.load(std::memory_order_acquire) == engine_job::k_done; };
    const std::chrono::milliseconds bound = wait_bound();
    const auto t0 = std::chrono::steady_clock::now();
    auto next_line = t0 + bound;
    auto next_post = t0;
    std::shared_ptr<ntf_event> ntf;
    std::unique_lock<std::mutex> lk(job->mu);
    for (;;) {
        // A notice that cannot be posted (no descriptor left, say) is tried again.
        if (!ntf && std::chrono::steady_clock::now() >= next_post) {
            ntf = post(ee, job);
            next_post += k_repost;
        }
        if (job->cv.wait_for(lk, k_look, finished)) {
            break;
        }
        // The thread ended without taking the step: nothing else will run it.
        if (!engine_thread_lives(*ee) && job->take()) {
            lk.unlock();
            if (ntf) {
                ntf->close();
            }
            fn();
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= next_line) {
            next_line = now + bound;
            const bool taken = job->state.load(std::memory_order_acquire) == engine_job::k_taken;
            SMART_LOG(LOG_LEVEL_ERR, 0, "engine[%p]: a step has waited %lld ms, %s; still waiting\n",
                      static_cast<const void*>(ee.get()),
                      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - t0).count()),
                      taken ? "running on the engine thread" : "the engine thread has not taken it");
        }
    }
    lk.unlock();
    // The engine closes the descriptor at its next turn: a caller counting its
    // descriptors finds none left behind.
    ntf->close();
    wait_close_step(ee, *ntf);
}

bool wait_close_step(const std::shared_ptr<events_engine>& ee, const event_base& h) {
    if (!ee || on_engine_thread(*ee)) {
        return h.is_closed();
    }
    const auto until = std::chrono::steady_clock::now() + k_first_turn_wait;
    while (!h.is_closed() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return h.is_closed();
}

} // namespace nm_tarn_api
