// Steps handed to an engine from another thread: never run beside a live engine
// thread however long it is held, and run at once when no thread turns the engine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/sys_posix.h"
#include "csp_channel/engine_call.h"
#include "event_engine/events_engine.h"
#include "event_engine/ntf_event.h"
#include "log_capture.h"
#include "wait_until.h"

namespace {

using namespace nm_tarn_api;
using namespace std::chrono_literals;
using korva_test::log_capture;
using korva_test::wait_until;
using steady = std::chrono::steady_clock;
using mark = events_engine::thread_mark;

struct bound_for_test {
    explicit bound_for_test(std::chrono::milliseconds b) { set_engine_call_bound(b); }
    ~bound_for_test() { set_engine_call_bound(std::chrono::milliseconds(0)); }
};

// An engine and the thread that turns it. Announced, the thread says it is
// coming before it starts and that it has ended after its last turn, as
// single_engine's does; it may be made to wait before its first turn, and to
// stay alive after its last.
struct engine_thread {
    explicit engine_thread(bool announced, bool held_at_start = false)
        : hold_start(held_at_start), announced_(announced) {
        EXPECT_EQ(ee->open(10), E_OK);
        if (announced_) {
            ee->set_thread_mark(mark::expected);
        }
        th_ = std::thread([this] {
            tid = get_cur_thread_id();
            while (hold_start.load()) {
                std::this_thread::sleep_for(1ms);
            }
            while (run.load()) {
                ee->check_once(1);
            }
            if (announced_) {
                ee->set_thread_mark(mark::ended);
            }
            left = true;
            while (linger.load()) {
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    ~engine_thread() {
        hold_start = false;
        linger = false;
        stop();
        ee->close();
        ee->sync_unload();
    }
    void stop() {
        run = false;
        if (th_.joinable()) {
            th_.join();
        }
    }

    std::shared_ptr<events_engine> ee = std::make_shared<events_engine>();
    std::atomic<bool> hold_start{false};
    std::atomic<bool> run{true};
    std::atomic<bool> linger{false};
    std::atomic<bool> left{false};
    std::atomic<uint32_t> tid{0};

private:
    const bool announced_;
    std::thread th_;
};

// A handler that keeps the engine thread inside it until let go; at_end runs
// on its way out.
struct holding_handler {
    holding_handler(const std::shared_ptr<events_engine>& ee, std::function<void()> at_end = {})
        : at_end_(std::move(at_end)) {
        ntf_->set_ntf_cb([this](unsigned long) {
            if (!let_go.load()) {
                inside = true;
                while (!let_go.load()) {
                    std::this_thread::sleep_for(1ms);
                }
                if (at_end_) {
                    at_end_();
                }
                inside = false;
            }
            return 0;
        });
        EXPECT_EQ(ntf_->open(ee, true), E_OK);
    }
    ~holding_handler() {
        let_go = true;
        ntf_->close();
    }
    bool hold() {
        return ntf_->notify(1) >= 0 && wait_until([this] { return inside.load(); }, 5000ms);
    }

    std::atomic<bool> inside{false};
    std::atomic<bool> let_go{false};

private:
    std::function<void()> at_end_;
    std::shared_ptr<ntf_event> ntf_ = std::make_shared<ntf_event>();
};

// What a step saw when it ran.
struct step_record {
    std::atomic<int> runs{0};
    std::atomic<uint32_t> on{0};
    std::atomic<bool> beside_handler{false};
};

size_t waiting_lines() { return log_capture().count("still waiting"); }

std::string all_lines() {
    std::string s;
    for (const std::string& l : log_capture().lines()) {
        s += l;
    }
    return s;
}

// While the engine thread lives, the step waits for it past any number of
// bounds (each one an ERR line) and then runs there, never on the caller.
TEST(run_on_engine, a_live_engine_thread_is_waited_for_past_the_bound) {
    const bound_for_test bound(50ms);
    struct held_case {
        const char* what;
        bool in_handler; // else: announced, and held before its first turn
    };
    for (const held_case& c :
         {held_case{"held inside a handler", true}, held_case{"announced, not turning yet", false}}) {
        SCOPED_TRACE(c.what);
        engine_thread e(true, !c.in_handler);
        holding_handler h(e.ee);
        if (c.in_handler) {
            ASSERT_TRUE(h.hold());
        }
        log_capture().clear();
        step_record rec;
        std::thread caller([&] {
            run_on_engine(e.ee, [&] {
                rec.beside_handler = h.inside.load();
                rec.on = get_cur_thread_id();
                ++rec.runs;
            });
        });
        // Three bounds out: the step has not run anywhere.
        const bool said = wait_until([&] { return waiting_lines() >= 3 || rec.runs.load() != 0; }, 10000ms);
        EXPECT_EQ(rec.runs.load(), 0) << "the step ran while the engine thread was held";
        EXPECT_TRUE(said) << all_lines();
        h.let_go = true;
        e.hold_start = false;
        caller.join();
        EXPECT_EQ(rec.runs.load(), 1);
        EXPECT_FALSE(rec.beside_handler.load());
        EXPECT_EQ(rec.on.load(), e.tid.load()) << "run on the engine thread";
    }
}

// No thread turns the engine: the step runs on the caller at once, not after
// the bound (30 s here; each case must end well before it).
TEST(run_on_engine, an_engine_no_thread_turns_runs_the_step_at_once) {
    const bound_for_test bound(30000ms);
    constexpr long long k_well_before_ms = 5000;
    enum class how { never_turned, ended_marked_alive, ended_joined, ends_while_waiting };
    struct stopped_case {
        const char* what;
        how h;
        bool announced;
    };
    const stopped_case cases[] = {
        {"never turned, no thread announced", how::never_turned, false},
        {"its thread said it ended and lives on", how::ended_marked_alive, true},
        {"its unannounced thread ended", how::ended_joined, false},
        {"its thread ends while the step waits", how::ends_while_waiting, true},
        {"its unannounced thread ends while the step waits", how::ends_while_waiting, false},
    };
    for (const stopped_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<engine_thread> e;
        std::shared_ptr<events_engine> ee;
        if (c.h == how::never_turned) {
            ee = std::make_shared<events_engine>();
            ASSERT_EQ(ee->open(10), E_OK);
        } else {
            e.reset(new engine_thread(c.announced));
            ee = e->ee;
            ASSERT_TRUE(wait_until([&] { return ee->get_thread_id() != 0; }, 5000ms));
        }
        if (c.h == how::ended_marked_alive) {
            e->linger = true;
            e->run = false;
            ASSERT_TRUE(wait_until([&] { return e->left.load(); }, 5000ms));
        } else if (c.h == how::ended_joined) {
            e->stop();
        }
        // The last handler ends the loop: the step's notice is never taken.
        std::unique_ptr<holding_handler> h;
        if (c.h == how::ends_while_waiting) {
            h.reset(new holding_handler(ee, [&] { e->run = false; }));
            ASSERT_TRUE(h->hold());
        }
        step_record rec;
        const uint32_t me = get_cur_thread_id();
        auto t0 = steady::now();
        std::thread letting_go;
        if (h) {
            letting_go = std::thread([&] {
                std::this_thread::sleep_for(100ms); // the caller is waiting by then, or soon
                t0 = steady::now();
                h->let_go = true;
            });
        }
        run_on_engine(ee, [&] {
            rec.on = get_cur_thread_id();
            ++rec.runs;
        });
        const auto end = steady::now();
        if (letting_go.joinable()) {
            letting_go.join();
        }
        // Joined before the handler goes: an unannounced thread's end is seen only as the thread gone.
        if (e) {
            e->linger = false;
            e->stop();
        }
        const long long took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - t0).count();
        EXPECT_EQ(rec.runs.load(), 1);
        EXPECT_EQ(rec.on.load(), me) << "run on the caller";
        EXPECT_LT(took_ms, k_well_before_ms);
        if (c.h == how::never_turned) {
            ee->close();
            ee->sync_unload();
        }
    }
}

} // namespace
