#include "csp_channel/engine_call.h"

#include <algorithm>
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
// A step taken by the engine ends within milliseconds; five seconds is a hang.
constexpr std::chrono::milliseconds k_long_step{5000};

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

} // namespace

bool on_engine_thread(const events_engine& ee) { return ee.get_thread_id() == get_cur_thread_id(); }

void run_on_engine(const std::shared_ptr<events_engine>& ee, const std::function<void()>& fn,
                   std::chrono::milliseconds wait) {
    if (!ee || on_engine_thread(*ee)) {
        fn();
        return;
    }
    auto job = std::make_shared<engine_job>();
    job->fn = &fn;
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
        if (job->take()) {
            fn();
        }
        return;
    }
    if (ee->get_thread_id() == 0) {
        wait = std::min(wait, k_first_turn_wait);
    }
    std::unique_lock<std::mutex> lk(job->mu);
    const bool done =
        job->cv.wait_for(lk, wait, [&] { return job->state.load(std::memory_order_acquire) == engine_job::k_done; });
    if (!done && job->take()) {
        lk.unlock();
        SMART_LOG(LOG_LEVEL_WARN, 0, "engine[%p] did not turn in %lld ms: step run on the calling thread\n",
                  static_cast<const void*>(ee.get()), static_cast<long long>(wait.count()));
        ntf->close();
        fn();
        return;
    }
    // Taken by the engine: the step runs there on the caller's function and what
    // it refers to, so the caller cannot leave before it ends. A step still
    // running after the bound is a hang on the engine thread: logged once, and
    // still waited for.
    const auto finished = [&] { return job->state.load(std::memory_order_acquire) == engine_job::k_done; };
    if (!job->cv.wait_for(lk, k_long_step, finished)) {
        SMART_LOG(LOG_LEVEL_ERR, 0, "engine[%p]: a step has run %lld ms on the engine thread, still waiting for it\n",
                  static_cast<const void*>(ee.get()), static_cast<long long>(k_long_step.count()));
        job->cv.wait(lk, finished);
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
