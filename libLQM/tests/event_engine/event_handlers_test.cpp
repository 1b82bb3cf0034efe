// Handlers driven turn by turn on the test thread, which is the engine thread.
// The same cases run on epoll and on the completion port; a case that rests on
// a Linux descriptor (eventfd counts, timerfd settings, pipes, epoll's own bits)
// is Linux's alone or has a Windows form beside it, each with its reason.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "engine_test_util.h"
#include "event_engine/completion_hooks.h"
#include "event_engine/evt_delegate.h"
#include "event_engine/ntf_event.h"
#include "event_engine/timer_event.h"

using namespace nm_tarn_api;
using namespace engine_test;
using namespace std::chrono_literals;

namespace {

struct timer_case {
    const char* name;
    bool null_engine;
    uint32_t type;
    int64_t sec;
    int64_t nsec;
    error_code_t want;
};

class EngineFixture : public ::testing::Test {
protected:
    void TearDown() override { ee->close(); }
    // Log written since the test began (handler addresses repeat across tests).
    std::string new_log() const { return read_log().substr(log_mark_); }

    size_t log_mark_ = read_log().size();
    std::shared_ptr<events_engine> ee = open_engine();
};

// Records what the engine calls, in order.
class recording_ntf : public ntf_event {
public:
    void on_started(bool ok) override {
        calls.push_back(ok ? "started" : "started(false)");
        ntf_event::on_started(ok);
    }
    void on_stopped(bool ok) override {
        calls.push_back(ok ? "stopped" : "stopped(false)");
        ntf_event::on_stopped(ok);
    }
    void handle_internal_once() override {
        calls.push_back("close_step");
        ntf_event::handle_internal_once();
    }
    void handle_events(uint32_t bits) override {
        events.push_back(bits);
        ntf_event::handle_events(bits);
    }
    std::vector<std::string> calls;
    std::vector<uint32_t> events;
};

class counting_timer : public timer_event {
public:
    void handle_timeout(uint64_t n) override {
        expirations.push_back(n);
        timer_event::handle_timeout(n);
    }
    std::vector<uint64_t> expirations;
};

// Expirations are counted from the timer, not from the callbacks: a turn that
// comes late (a loaded machine) gets several expirations in one callback.
int64_t total_of(const counting_timer& t) {
    int64_t n = 0;
    for (const uint64_t e : t.expirations) {
        n += static_cast<int64_t>(e);
    }
    return n;
}

#ifndef _WIN32
itimerspec timer_setting(const timer_event& t) {
    itimerspec its{};
    EXPECT_EQ(0, timerfd_gettime(t.get_fd(), &its));
    return its;
}
#endif

} // namespace

TEST_F(EngineFixture, TimerOpenRefusesBadArguments) {
    const timer_case cases[] = {
        {"null engine", true, 2, 1, 0, E_BAD_ARG},
        {"zero period", false, 2, 0, 0, E_BAD_ARG},
        {"nsec of a whole second", false, 2, 0, 1000000000, E_BAD_ARG},
        {"type 3", false, 3, 1, 0, E_BAD_ARG},
        {"type 0", false, 0, 1, 0, E_BAD_ARG},
        {"just under a second", false, 2, 0, 999999999, E_OK},
        {"real-time clock", false, 1, 1, 0, E_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = std::make_shared<timer_event>();
        EXPECT_EQ(c.want, t->open(c.null_engine ? nullptr : ee, static_cast<timer_event::ETimerType>(c.type), c.sec,
                                  c.nsec, 1));
        if (c.want == E_OK) {
            EXPECT_EQ(E_ALREADY_OPEN, t->open(ee, timer_event::MONOTONIC, 1, 0, 1));
            EXPECT_EQ(c.sec, t->get_sec());
            EXPECT_EQ(c.nsec, t->get_nsec());
#ifndef _WIN32
            // A timer-queue timer's setting cannot be read back.
            const itimerspec its = timer_setting(*t);
            EXPECT_EQ(c.sec, its.it_interval.tv_sec);
            EXPECT_EQ(c.nsec, its.it_interval.tv_nsec);
#endif
        } else {
            EXPECT_TRUE(t->get_fds_and_evts().empty());
        }
        t->close();
    }
}

#ifndef _WIN32
TEST_F(EngineFixture, SetTimerCarriesNanosecondsAndZeroDisarms) {
    auto t = std::make_shared<timer_event>();
    EXPECT_FALSE(t->set_timer(1, 0, 1, 0)); // no descriptor yet
    ASSERT_EQ(E_OK, t->open_only(ee, timer_event::MONOTONIC, 0));
    ASSERT_TRUE(t->set_timer(0, 1500000000, 2, 2500000000));
    itimerspec its = timer_setting(*t);
    EXPECT_EQ(1, its.it_value.tv_sec); // 1.5 s, minus what elapsed since arming
    EXPECT_GT(its.it_value.tv_nsec, 400000000);
    EXPECT_EQ(4, its.it_interval.tv_sec);
    EXPECT_EQ(500000000, its.it_interval.tv_nsec);
    EXPECT_EQ(2, t->get_sec());
    EXPECT_EQ(2500000000, t->get_nsec());
    ASSERT_TRUE(t->set_timer(0, 0, 1, 0));
    its = timer_setting(*t);
    EXPECT_EQ(0, its.it_value.tv_sec);
    EXPECT_EQ(0, its.it_value.tv_nsec);
    t->close();
}
#else
// A timer-queue timer cannot be disarmed: a zero first expiry is 1 ms.
TEST_F(EngineFixture, SetTimerCarriesNanosecondsAndZeroStillFires) {
    auto t = std::make_shared<counting_timer>();
    EXPECT_FALSE(t->set_timer(1, 0, 1, 0)); // no timer yet
    ASSERT_EQ(E_OK, t->open_only(ee, timer_event::MONOTONIC, 0));
    ASSERT_TRUE(t->set_timer(0, 1500000000, 2, 2500000000));
    EXPECT_EQ(2, t->get_sec());
    EXPECT_EQ(2500000000, t->get_nsec());
    ASSERT_TRUE(t->set_timer(0, 0, 3600, 0));
    EXPECT_TRUE(turn_until(
        *ee, [&] { return total_of(*t) >= 1; }, 10s));
    t->close();
}
#endif

TEST_F(EngineFixture, ShortTimerFiresAtItsPeriodWithUserValue) {
    auto t = std::make_shared<counting_timer>();
    int fired = 0;
    uint32_t seen = 0;
    t->set_timeout_cb([&](unsigned int u) {
        ++fired;
        seen = u;
        return 0;
    });
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(E_OK, t->open(ee, timer_event::MONOTONIC, 0, 100000000, 7));
    ASSERT_TRUE(turn_until(
        *ee, [&] { return total_of(*t) >= 10; }, 10s));
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    // Never early: n expirations of a 100 ms period take at least n * 100 ms.
    EXPECT_GE(elapsed, total_of(*t) * 100ms);
    EXPECT_GE(fired, 1);
    EXPECT_LE(fired, total_of(*t));
    EXPECT_EQ(static_cast<size_t>(fired), t->expirations.size());
    EXPECT_EQ(7u, seen);
    t->close();
}

#ifndef _WIN32
// A timerfd counts the expirations of a stall in one read.
TEST_F(EngineFixture, StalledTimerRunsOnceNotABurst) {
    auto t = std::make_shared<counting_timer>();
    int fired = 0;
    t->set_timeout_cb([&](unsigned int u) {
        EXPECT_EQ(7u, u);
        return ++fired;
    });
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(E_OK, t->open(ee, timer_event::MONOTONIC, 0, 50000000, 7));
    ee->check_once(0); // registers (and, on a slow machine, may run once already)
    const size_t before = t->expirations.size();
    std::this_thread::sleep_for(170ms);
    ee->check_once(0);
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    // One callback that carries every expiration of the stall.
    ASSERT_EQ(before + 1, t->expirations.size());
    EXPECT_GE(t->expirations.back(), 3u);
    EXPECT_LE(total_of(*t) * 50ms, elapsed);
    EXPECT_EQ(static_cast<int>(t->expirations.size()), fired);
    t->close();
}
#else
// Every expiration of a timer-queue timer is a completion of its own: a stall
// leaves one per expiration, and a turn takes one.
TEST_F(EngineFixture, StalledTimerRunsOncePerExpiration) {
    auto t = std::make_shared<counting_timer>();
    ASSERT_EQ(E_OK, t->open(ee, timer_event::MONOTONIC, 0, 50000000, 7));
    ee->check_once(0);
    const size_t before = t->expirations.size();
    std::this_thread::sleep_for(170ms);
    ee->check_once(0);
    EXPECT_EQ(before + 1, t->expirations.size());
    ASSERT_TRUE(turn_until(
        *ee, [&] { return t->expirations.size() >= before + 3; }, 10s, 0));
    EXPECT_EQ(static_cast<size_t>(total_of(*t)), t->expirations.size()); // one each
    t->close();
}
#endif

TEST_F(EngineFixture, TimerCloseStepsRunInOneTurn) {
    auto lone = std::make_shared<timer_event>();
    EXPECT_EQ(E_OK, lone->close()); // no engine: nothing to do

    auto t = std::make_shared<timer_event>();
    uint32_t closed_with = 0;
    t->set_closed_cb([&](unsigned int u) {
        closed_with = u;
        return 0;
    });
    ASSERT_EQ(E_OK, t->open(ee, timer_event::MONOTONIC, 1, 0, 42));
    ee->check_once(0);
    EXPECT_TRUE(ee->is_valid_handler(t.get()));
    t->close();
    ee->check_once(0);
    EXPECT_FALSE(ee->is_valid_handler(t.get()));
    EXPECT_EQ(-1, t->get_fd());
    EXPECT_EQ(42u, closed_with);
    EXPECT_TRUE(t->is_closed());
    EXPECT_EQ(nullptr, t->get_engine());
    // A closed timer may be opened again.
    EXPECT_EQ(E_OK, t->open(ee, timer_event::MONOTONIC, 1, 0, 43));
    EXPECT_FALSE(t->is_closed());
    t->close();
}

#ifndef _WIN32
TEST(NtfEvent, StandAloneCountsAndCloses) {
    auto e = std::make_shared<ntf_event>();
    ASSERT_EQ(E_OK, e->open(nullptr, true));
    EXPECT_EQ(8, e->notify(3));
    EXPECT_EQ(8, e->notify(3));
    EXPECT_EQ(6u, epoll::on_ntf(*e));
    EXPECT_EQ(0u, epoll::on_ntf(*e)); // non-blocking and reset by the read
    uint64_t out = 0;
    EXPECT_EQ(E_SYS_CALL, e->wait_ntf(out));
    e->notify(5);
    EXPECT_EQ(E_OK, e->wait_ntf(out));
    EXPECT_EQ(5u, out);
    EXPECT_EQ(E_OK, e->close());
    EXPECT_EQ(-1, e->get_fd());
    EXPECT_EQ(-1, e->notify(1));
}
#else
// On its own port a notification keeps the last value, and each is a completion
// of its own that a wait takes.
TEST(NtfEvent, StandAloneKeepsTheLastValueAndCloses) {
    auto e = std::make_shared<ntf_event>();
    ASSERT_EQ(E_OK, e->open(nullptr, true));
    EXPECT_NE(0, e->get_fd()); // its own port
    EXPECT_EQ(8, e->notify(3));
    EXPECT_EQ(8, e->notify(4));
    EXPECT_EQ(4u, epoll::on_ntf(*e));
    uint64_t out = 0;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(E_OK, e->wait_ntf(out));
        EXPECT_EQ(4u, out);
    }
    e->notify(5);
    EXPECT_EQ(E_OK, e->wait_ntf(out));
    EXPECT_EQ(5u, out);
    EXPECT_EQ(E_OK, e->close());
    EXPECT_EQ(-1, e->get_fd());
    EXPECT_EQ(-1, e->notify(1));
    EXPECT_EQ(E_SYS_CALL, e->wait_ntf(out));
}
#endif

// A notification on the fixture's engine that records each dispatched value,
// opened and past its first turn; null if it did not open once.
std::shared_ptr<recording_ntf> open_recording_ntf(const std::shared_ptr<events_engine>& ee,
                                                  std::vector<unsigned long>& values) {
    auto e = std::make_shared<recording_ntf>();
    e->set_ntf_cb([&values](unsigned long v) {
        values.push_back(v);
        return 0;
    });
    if (e->open(ee, true) != E_OK || e->open(ee, true) != E_ALREADY_OPEN) {
        return nullptr;
    }
    ee->check_once(0);
    return e;
}

#ifndef _WIN32
// The eventfd sums what was notified before the turn.
TEST_F(EngineFixture, NotificationsBeforeATurnAreOneDispatch) {
    std::vector<unsigned long> values;
    auto e = open_recording_ntf(ee, values);
    ASSERT_TRUE(e);
    e->notify(1);
    e->notify(1);
    ee->check_once(0);
    ASSERT_EQ(1u, values.size());
    EXPECT_EQ(2u, values[0]);
    EXPECT_EQ(2u, e->get_dispatch_load());
    EXPECT_EQ(2u, e->get_tick_load());
    e->close();
}
#else
// Each notification is a completion of its own, taken one a turn; both carry
// the last value, and the load counts both.
TEST_F(EngineFixture, NotificationsBeforeATurnAreOneDispatchEach) {
    std::vector<unsigned long> values;
    auto e = open_recording_ntf(ee, values);
    ASSERT_TRUE(e);
    e->notify(1);
    e->notify(2);
    ee->check_once(0);
    EXPECT_EQ(std::vector<unsigned long>{2}, values);
    ee->check_once(0);
    EXPECT_EQ((std::vector<unsigned long>{2, 2}), values);
    EXPECT_EQ(4u, e->get_tick_load());
    ee->check_once(0);
    EXPECT_EQ(2u, values.size());
    e->close();
}
#endif

TEST_F(EngineFixture, AddAndRemoveInOneBatchRunInOneTurn) {
    auto e = std::make_shared<recording_ntf>();
    ASSERT_EQ(E_OK, e->open(ee, true));
    e->close();
    EXPECT_TRUE(e->calls.empty()); // queued only
    ee->check_once(0);
    EXPECT_EQ((std::vector<std::string>{"started", "stopped", "close_step"}), e->calls);
    EXPECT_EQ(-1, e->get_fd());
    EXPECT_TRUE(e->is_closed());
    EXPECT_TRUE(e->get_fds_and_evts().empty());
}

TEST_F(EngineFixture, AddingTwiceAndRemovingTwice) {
    auto e = std::make_shared<recording_ntf>();
    ASSERT_EQ(E_OK, e->open(ee, true));
    ee->start_evt_monitor(e);
    ee->check_once(0);
    EXPECT_EQ((std::vector<std::string>{"started"}), e->calls);
    EXPECT_EQ(1u, count_of(new_log(), "events[" + hex_ptr(e.get()) + "] inserted into ee failed"));

    ee->stop_evt_monitor(e);
    ee->stop_evt_monitor(e);
    ee->check_once(0);
    EXPECT_EQ((std::vector<std::string>{"started", "stopped", "stopped(false)", "close_step"}), e->calls);
    const std::string log = new_log();
    EXPECT_EQ(1u, count_of(log, "events[" + hex_ptr(e.get()) + "] removed from ee succesfully"));
    EXPECT_EQ(1u, count_of(log, "events[" + hex_ptr(e.get()) + "] removed from ee failed"));
}

#ifndef _WIN32
// Two descriptors, the second refused by epoll: the first is taken out again.
// (The completion port takes no descriptor at insertion, so refuses none.)
class two_fd_handler : public event_base {
public:
    void open(const std::shared_ptr<events_engine>& ee) {
        good = eventfd(0, EFD_NONBLOCK);
        fds_.emplace_back(good, k_evt_readable);
        fds_.emplace_back(-1, k_evt_readable);
        set_engine(ee);
        ee->start_evt_monitor(shared_from_this());
    }
    ~two_fd_handler() override { ::close(good); }
    void on_started(bool ok) override { started.push_back(ok); }
    void handle_events(uint32_t) override { ++dispatched; }
    int good = -1;
    int dispatched = 0;
    std::vector<bool> started;
};

TEST_F(EngineFixture, RefusedSecondDescriptorUndoesTheFirst) {
    auto h = std::make_shared<two_fd_handler>();
    h->open(ee);
    ee->check_once(0);
    EXPECT_EQ(std::vector<bool>{false}, h->started);
    EXPECT_FALSE(ee->is_valid_handler(h.get()));
    const std::string log = new_log();
    const std::string p = hex_ptr(h.get());
    EXPECT_EQ(1u, count_of(log, "events[" + p + "] with fd[-1] inserted into ee failed: "));
    EXPECT_EQ(1u, count_of(log, "events[" + p + "] with fd[" + std::to_string(h->good) + "] removed from ee\n"));
    // The first descriptor is no longer watched.
    uint64_t one = 1;
    ASSERT_EQ(8, write(h->good, &one, 8));
    ee->check_once(0);
    EXPECT_EQ(0, h->dispatched);
}
#endif

TEST_F(EngineFixture, RequestFromAnotherThreadWaitsForTheNextTurn) {
    auto e = std::make_shared<recording_ntf>();
    std::thread([&] { EXPECT_EQ(E_OK, e->open(ee, true)); }).join();
    EXPECT_TRUE(e->calls.empty());
    EXPECT_FALSE(ee->is_valid_handler(e.get()));
    ee->check_once(0);
    EXPECT_EQ((std::vector<std::string>{"started"}), e->calls);
    EXPECT_TRUE(ee->is_valid_handler(e.get()));
    std::thread([&] { e->close(); }).join();
    EXPECT_EQ(1u, e->calls.size());
    ee->check_once(0);
    EXPECT_EQ((std::vector<std::string>{"started", "stopped", "close_step"}), e->calls);
}

TEST(EventsEngine, LifecycleStatuses) {
    auto fresh = std::make_shared<events_engine>();
    EXPECT_EQ(E_REFUSED, fresh->close());
    EXPECT_EQ(events_engine::k_state_initial, fresh->get_state());

    auto ee = std::make_shared<events_engine>();
    EXPECT_EQ(E_OK, ee->open(10));
    EXPECT_EQ(events_engine::k_state_open, ee->get_state());
    EXPECT_GE(ee->get_epfd(), 0);
    EXPECT_EQ(E_ALREADY_OPEN, ee->open(10));
    EXPECT_EQ(E_OK, ee->close());
    EXPECT_EQ(E_REFUSED, ee->close());
    EXPECT_EQ(E_ALREADY_OPEN, ee->open(10));
    EXPECT_EQ(-1, ee->get_epfd());
}

TEST(EventsEngine, BusyPollingParameters) {
    struct {
        uint64_t low, high;
        uint32_t weight;
        bool taken;
    } cases[] = {{10, 5, 50, false}, {5, 10, 101, false}, {5, 5, 100, true}, {100, 200, 0, true}};
    auto ee = std::make_shared<events_engine>();
    uint64_t low = ee->get_bp_low(), high = ee->get_bp_high();
    uint32_t weight = ee->get_bp_weight();
    EXPECT_EQ(5000u, low);
    EXPECT_EQ(10000u, high);
    EXPECT_EQ(50u, weight);
    for (const auto& c : cases) {
        EXPECT_EQ(c.taken, ee->set_busypolling_para(c.low, c.high, c.weight));
        if (c.taken) {
            low = c.low;
            high = c.high;
            weight = c.weight;
        }
        EXPECT_EQ(low, ee->get_bp_low());
        EXPECT_EQ(high, ee->get_bp_high());
        EXPECT_EQ(weight, ee->get_bp_weight());
    }
}

// Exposes the load counters the tick's rule works on.
class load_probe : public ntf_event {
public:
    void set(uint64_t avg, uint64_t tick, bool busy, bool forced) {
        avg_load_ = avg;
        tick_load_ = tick;
        busy_.store(busy);
        forced_.store(forced);
    }
};

TEST(EventBase, LoadRule) {
    struct {
        const char* name;
        uint64_t avg, tick;
        bool busy, forced;
        bool want;
        uint64_t want_avg, want_quiet;
    } cases[] = {
        {"tick above high", 0, 30000, false, false, true, 15000, 0},
        {"between: keeps busy", 15000, 0, true, false, true, 7500, 0},
        {"between: keeps idle", 15000, 0, false, false, false, 7500, 0},
        {"average above high", 30000, 0, false, false, true, 15000, 0},
        {"quiet", 6000, 1000, true, false, false, 3500, 1},
        {"forced untouched", 123, 456, false, true, true, 123, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load_probe p;
        p.set(c.avg, c.tick, c.busy, c.forced);
        EXPECT_EQ(c.want, p.check_busy_polling(5000, 10000, 0.5f));
        EXPECT_EQ(c.want_avg, p.get_avg_load());
        EXPECT_EQ(c.want_quiet, p.get_quiet_ticks());
        EXPECT_EQ(c.forced ? c.tick : 0u, p.get_tick_load());
    }
}

TEST_F(EngineFixture, BusyRequestsCancelAndWarnOnce) {
    auto e = std::make_shared<recording_ntf>();
    e->req_enter_busy_polling(); // no engine: nothing
    EXPECT_FALSE(e->is_forced());
    ASSERT_EQ(E_OK, e->open(ee, true));
    ee->check_once(0);

    e->req_enter_busy_polling();
    e->req_quit_busy_polling();
    ee->check_once(0);
    EXPECT_FALSE(e->is_busy());
    EXPECT_FALSE(e->is_forced());

    e->req_enter_busy_polling();
    e->req_enter_busy_polling();
    EXPECT_EQ(1u, count_of(new_log(), "events[" + hex_ptr(e.get()) + "][5] req_enter_busy_polling more than once"));
    ee->check_once(0);
    EXPECT_TRUE(e->is_busy());
    EXPECT_TRUE(e->is_forced());
    EXPECT_FALSE(e->is_quiet());

    // Busy and not quiet: producers write nothing, the engine polls every turn.
    EXPECT_EQ(0, e->notify(1));
    int polls = 0;
    e->set_ntf_cb([&](unsigned long v) {
        EXPECT_EQ(1u, v);
        return ++polls;
    });
    ee->check_once(0);
    ee->check_once(0);
    EXPECT_EQ(2, polls);

    // A quit request makes the handler quiet: the next notification leaves and writes.
    e->req_quit_busy_polling();
    ee->check_once(0);
    EXPECT_TRUE(e->is_quiet());
    EXPECT_TRUE(e->is_busy());
    EXPECT_EQ(8, e->notify(1));
    EXPECT_FALSE(e->is_busy());
    EXPECT_FALSE(e->is_quiet());
    e->close();
}

TEST_F(EngineFixture, RenotifyDispatchesOnceAfterTheSmallestDelay) {
    auto a = std::make_shared<recording_ntf>();
    auto b = std::make_shared<recording_ntf>();
    ASSERT_EQ(E_OK, a->open(ee, true));
    ASSERT_EQ(E_OK, b->open(ee, true));
    ee->check_once(0);
    a->set_renotify(30);
    b->set_renotify(10);
    a->set_renotify(50); // once per handler
    ee->check_once(0);
    ASSERT_TRUE(turn_until(
        *ee, [&] { return !a->events.empty() && !b->events.empty(); }, 1000ms));
    ee->check_once(0);
    EXPECT_EQ(std::vector<uint32_t>{event_base::k_renotify_bits}, a->events);
    EXPECT_EQ(std::vector<uint32_t>{event_base::k_renotify_bits}, b->events);
    a->close();
    b->close();
}

TEST_F(EngineFixture, NewRenotifyRequestDispatchesThePendingPairAtOnce) {
    auto a = std::make_shared<recording_ntf>();
    auto b = std::make_shared<recording_ntf>();
    auto c = std::make_shared<recording_ntf>();
    for (auto& h : {a, b, c}) {
        ASSERT_EQ(E_OK, h->open(ee, true));
    }
    ee->check_once(0);
    a->set_renotify(5000000000ULL);
    b->set_renotify(4000000000ULL);
    ee->check_once(0); // armed at 4 s
    c->set_renotify(20000000);
    ee->check_once(0); // the pending pair goes now, the timer is re-armed for c
    EXPECT_EQ(std::vector<uint32_t>{event_base::k_renotify_bits}, a->events);
    EXPECT_EQ(std::vector<uint32_t>{event_base::k_renotify_bits}, b->events);
    EXPECT_TRUE(c->events.empty());
    ASSERT_TRUE(turn_until(
        *ee, [&] { return !c->events.empty(); }, 1000ms));
    EXPECT_EQ(1u, a->events.size());
    EXPECT_EQ(1u, b->events.size());
    for (auto& h : {a, b, c}) {
        h->close();
    }
}

TEST_F(EngineFixture, WaitsOnlyAfterTheIdleTicks) {
    // A fresh engine starts in waiting mode.
    auto t0 = std::chrono::steady_clock::now();
    ee->check_once(150);
    ee->check_once(150); // the first turn registered the timers
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 140ms);

    auto e = std::make_shared<ntf_event>();
    ASSERT_EQ(E_OK, e->open(ee, true));
    e->req_enter_busy_polling();
    ee->check_once(0);
    ee->check_once(0);
    EXPECT_EQ(0u, ee->get_idle_count());
#ifndef _WIN32
    // Busy: no turn waits. A single wait would cost its whole second, far above
    // what a loaded machine adds to five turns.
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        ee->check_once(1000);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 900ms);
#else
    // The port's wait takes the turn's time-out even while busy polling; only
    // the engine's one-second tick may cut one of these five turns short.
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        ee->check_once(100);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 350ms);
    EXPECT_TRUE(e->is_busy());
#endif
    e->close();
}

#ifndef _WIN32
// A pipe's readiness comes from epoll; the completion port has none to give.
TEST_F(EngineFixture, DelegateReadsForeignDescriptor) {
    auto bad = std::make_shared<evt_delegate>();
    EXPECT_EQ(E_BAD_ARG, bad->open(ee));
    int p[2];
    ASSERT_EQ(0, pipe(p));
    auto d = std::make_shared<evt_delegate>();
    d->set_fd(p[0]);
    EXPECT_EQ(E_BAD_ARG, d->open(nullptr));
    std::string got;
    int calls = 0;
    d->set_data_cb([&](uint8_t* data, int len) {
        ++calls;
        got.append(reinterpret_cast<char*>(data), len);
    });
    ASSERT_EQ(E_OK, d->open(ee));
    EXPECT_EQ(E_ALREADY_OPEN, d->open(ee));
    ee->check_once(0);
    ASSERT_EQ(5, write(p[1], "hello", 5));
    ee->check_once(0);
    EXPECT_EQ("hello", got);
    ::close(p[1]);
    ee->check_once(0); // end of file: nothing delivered
    EXPECT_EQ(1, calls);
    d->close();
    ee->check_once(0);
    EXPECT_FALSE(ee->is_valid_handler(d.get()));
    EXPECT_NE(-1, fcntl(p[0], F_GETFD)); // the owner's descriptor stays open
    ::close(p[0]);
}

// epoll's own: its no-op completion hooks, timerfd clocks and readiness bits
// (iocp_reactor_test has the completion port's).
TEST(EpollWrapper, PlatformHooksAndEmptyWait) {
    epoll ep;
    ASSERT_TRUE(ep.init());
    EXPECT_TRUE(completion_hooks::post_read_event(0, nullptr));
    EXPECT_TRUE(completion_hooks::add_to_iocp(0, nullptr));
    sockaddr_storage ss{};
    EXPECT_TRUE(completion_hooks::post_accept_event(0, nullptr, ss));
    const auto t0 = std::chrono::steady_clock::now();
    ep.wait(0, 1000);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
    timer_event t;
    for (int type : {0, 2, 7}) {
        const int fd = ep.create_timer(t, type);
        ASSERT_GE(fd, 0);
        // A monotonic timer accepts an absolute time near the monotonic clock's now.
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        itimerspec its{};
        its.it_value.tv_sec = now.tv_sec + 3600;
        ASSERT_EQ(0, timerfd_settime(fd, TFD_TIMER_ABSTIME, &its, nullptr));
        itimerspec left{};
        timerfd_gettime(fd, &left);
        EXPECT_GT(left.it_value.tv_sec, 3500) << "type " << type;
        ::close(fd);
    }
    ep.release();
    EXPECT_EQ(-1, ep.get_epfd());
}

// The poller speaks the reactor's bits both ways: what a socket is listed with
// and what its readiness is reported as.
TEST(EpollWrapper, ReportsReactorBits) {
    struct recorder : event_base {
        void handle_events(uint32_t bits) override { got.push_back(bits); }
        std::vector<uint32_t> got;
    };
    epoll ep;
    ASSERT_TRUE(ep.init());
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv));
    auto h = std::make_shared<recorder>();
    const uint32_t watched = k_evt_readable | k_evt_error | k_evt_hangup | k_evt_peer_hangup;
    ASSERT_EQ(E_OK, ep.insert(sv[0], watched | k_evt_writable, h));
    ep.wait(100, 0);
    EXPECT_EQ(std::vector<uint32_t>{k_evt_writable}, h->got);

    h->got.clear();
    ASSERT_EQ(E_OK, ep.modify(sv[0], watched, h));
    ASSERT_EQ(1, ::write(sv[1], "x", 1));
    ep.wait(100, 0);
    EXPECT_EQ(std::vector<uint32_t>{k_evt_readable}, h->got);

    h->got.clear();
    ::close(sv[1]);
    ep.wait(100, 0);
    EXPECT_EQ(std::vector<uint32_t>{k_evt_readable | k_evt_hangup | k_evt_peer_hangup}, h->got);
    EXPECT_EQ(E_OK, ep.remove(sv[0], h));
    ::close(sv[0]);
}
#else
// The port's wait ignores the busy-polling time-out (the first) and waits the
// turn's own.
TEST(EpollWrapper, EmptyWaitTakesTheTurnTimeout) {
    init_sock_service();
    epoll ep;
    ASSERT_TRUE(ep.init());
    auto t0 = std::chrono::steady_clock::now();
    ep.wait(5000, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2000ms);
    t0 = std::chrono::steady_clock::now();
    ep.wait(0, 150);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 140ms);
    ep.release();
    EXPECT_EQ(-1, ep.get_epfd());
}
#endif

TEST_F(EngineFixture, DispatchCrossingHighThresholdEntersBusyPolling) {
    auto e = std::make_shared<ntf_event>();
    ASSERT_EQ(E_OK, e->open(ee, true));
    ee->check_once(0);
    e->notify(6000);
    ee->check_once(0);
    EXPECT_FALSE(e->is_busy());
    e->notify(4000); // 10,000 since the tick: not above high
    ee->check_once(0);
    EXPECT_FALSE(e->is_busy());
    e->notify(1);
    ee->check_once(0);
    EXPECT_TRUE(e->is_busy());
    EXPECT_EQ(1u, count_of(new_log(), "events[" + hex_ptr(e.get()) + "][5] enter busypolling, loads:10001\n"));
    EXPECT_EQ(0, e->notify(1));
    e->close();
}

// A producer that publishes and skips its write just before the tick ends busy
// polling: the engine must still poll once more, or the data is stranded.
TEST(EngineBusyPolling, SkippedWakeUpIsNotLostWhenBusyPollingEnds) {
    const size_t mark = read_log().size();
    auto ee = open_engine(1);
    ASSERT_TRUE(ee->set_busypolling_para(5000, 10000, 100));
    auto e = std::make_shared<ntf_event>();
    uint64_t produced = 0;
    uint64_t seen = 0;
    uint64_t last_turn = 0;
    int skipped = 0;
    e->set_ntf_cb([&](unsigned long) {
        seen = produced;
        // A second call in one turn is the tick's poll: publish behind it.
        if (ee->get_turn_count() == last_turn) {
            ++produced;
            if (e->notify(1) == 0) {
                ++skipped;
            }
        }
        last_turn = ee->get_turn_count();
        return 0;
    });
    ASSERT_EQ(E_OK, e->open(ee, true));
    ee->check_once(0);
    e->notify(20000); // over the high threshold in one dispatch
    ee->check_once(0);
    ASSERT_TRUE(e->is_busy());
    ASSERT_TRUE(turn_until(
        *ee, [&] { return !e->is_busy(); }, 5000ms, 1));
    ASSERT_GE(skipped, 1);
    // The first tick still weighed the burst and kept the handler busy.
    EXPECT_EQ(1u, count_of(read_log().substr(mark), "events[" + hex_ptr(e.get()) + "][5] enter busypolling on timer"));
    EXPECT_TRUE(turn_until(
        *ee, [&] { return seen == produced; }, 1500ms, 1))
        << seen << " of " << produced;
    e->close();
    ee->check_once(0);
    ee->close();
}

// Handlers and the engine's own timers hold the engine; both teardown paths
// must let it go.
TEST(EventsEngine, TeardownReleasesTheEngine) {
    for (bool unload : {false, true}) {
        SCOPED_TRACE(unload ? "sync_unload" : "close");
        auto ee = open_engine();
        std::weak_ptr<events_engine> w = ee;
        auto t = std::make_shared<timer_event>();
        auto n = std::make_shared<ntf_event>();
        ASSERT_EQ(E_OK, t->open(ee, timer_event::MONOTONIC, 1, 0, 0));
        ASSERT_EQ(E_OK, n->open(ee, true));
        ee->check_once(0);
        if (unload) {
            ee->sync_unload();
            t->sync_unload();
            n->sync_unload();
            EXPECT_EQ(-1, t->get_fd());
        } else {
            t->close();
            n->close();
            ee->check_once(0);
            EXPECT_EQ(E_OK, ee->close());
        }
        EXPECT_EQ(nullptr, t->get_engine());
        EXPECT_EQ(nullptr, n->get_engine());
        ee.reset();
        EXPECT_TRUE(w.expired());
    }
}

// Output events are polled before the other busy handlers, whatever order
// they joined in, so a committed block is looked at before each socket read;
// a turn that polls the rest looks at them once more before its poll.
TEST_F(EngineFixture, BusyPassPollsNotificationEventsFirst) {
    std::vector<std::string> order;
    struct probe : ntf_event {
        probe(uint32_t kind, std::string tag, std::vector<std::string>& out) : tag_(std::move(tag)), out_(out) {
            kind_ = kind;
        }
        int check_once() override {
            out_.push_back(tag_);
            return ntf_event::check_once();
        }
        std::string tag_;
        std::vector<std::string>& out_;
    };
    std::vector<std::shared_ptr<probe>> ps;
    for (const char* tag : {"chan1", "ntf1", "chan2", "ntf2"}) {
        const bool is_ntf = tag[0] == 'n';
        ps.push_back(std::make_shared<probe>(is_ntf ? event_base::k_kind_ntf : event_base::k_kind_csp, tag, order));
        ASSERT_EQ(E_OK, ps.back()->open(ee, true));
        ps.back()->req_enter_busy_polling();
    }
    ee->check_once(0); // registers and enters busy polling
    const std::string pass = "nncc";
    size_t second_looks = 0;
    const unsigned turns = 3 * epoll::k_busy_turns_per_wait;
    for (unsigned turn = 0; turn < turns; ++turn) {
        order.clear();
        ee->check_once(0);
        std::string kinds;
        for (const auto& t : order) {
            kinds += t[0];
        }
        EXPECT_TRUE(kinds == pass || kinds == pass + "nn") << turn << ": " << kinds;
        second_looks += kinds.size() > pass.size() ? 1 : 0;
    }
    EXPECT_EQ(3u, second_looks);
    for (auto& p : ps) {
        p->close();
    }
    ee->check_once(0);
}

// While handlers busy-poll, the rest (here a notification that is not busy) is
// still served: within the turns between two polls.
TEST_F(EngineFixture, BusyTurnsStillServeTheRest) {
    auto busy = std::make_shared<ntf_event>();
    auto idle = std::make_shared<ntf_event>();
    int busy_turns = 0;
    int woken = 0;
    busy->set_ntf_cb([&](unsigned long) { return ++busy_turns, 0; });
    idle->set_ntf_cb([&](unsigned long) { return ++woken, 0; });
    ASSERT_EQ(E_OK, busy->open(ee, true));
    ASSERT_EQ(E_OK, idle->open(ee, true));
    busy->req_enter_busy_polling();
    ee->check_once(0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(8, idle->notify(1));
        unsigned turns = 0;
        while (woken == round && turns < 2 * epoll::k_busy_turns_per_wait) {
            ee->check_once(0);
            ++turns;
        }
        EXPECT_EQ(round + 1, woken);
        EXPECT_LE(turns, epoll::k_busy_turns_per_wait);
    }
    EXPECT_GT(busy_turns, 0);
    busy->close();
    idle->close();
    ee->check_once(0);
}

#ifndef _WIN32
// While the engine busy-polls, a short timer runs from its turns by the clock, its
// descriptor disarmed; when the busy handler goes, the descriptor is re-armed on the
// same schedule. A long timer and a one-shot stay on their descriptors throughout.
// (Windows keeps every timer on its timer queue.)
TEST_F(EngineFixture, BusyEngineRunsShortTimersFromItsTurns) {
    auto busy = std::make_shared<ntf_event>();
    ASSERT_EQ(E_OK, busy->open(ee, true));
    busy->req_enter_busy_polling();
    auto short_t = std::make_shared<counting_timer>();
    auto long_t = std::make_shared<counting_timer>();
    auto once = std::make_shared<counting_timer>();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(E_OK, short_t->open(ee, timer_event::MONOTONIC, 0, 2000000, 1));
    ASSERT_EQ(E_OK, long_t->open(ee, timer_event::MONOTONIC, 0, 50000000, 2));
    ASSERT_EQ(E_OK, once->open_only(ee, timer_event::MONOTONIC, 3));
    ASSERT_TRUE(once->set_timer(5, 0, 0, 0));
    for (unsigned i = 0; i < 2 * epoll::k_busy_turns_per_wait; ++i) {
        ee->check_once(0);
    }
    EXPECT_EQ(0, timer_setting(*short_t).it_value.tv_nsec + timer_setting(*short_t).it_value.tv_sec);
    EXPECT_NE(0, timer_setting(*long_t).it_value.tv_nsec + timer_setting(*long_t).it_value.tv_sec);
    EXPECT_NE(0, timer_setting(*once).it_value.tv_sec);
    ASSERT_TRUE(turn_until(
        *ee, [&] { return total_of(*short_t) >= 20; }, 10s, 0));
    // Never early, and a late turn carries what it missed.
    const int64_t ran = total_of(*short_t);
    const auto busy_for = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(busy_for, ran * 2ms);
    EXPECT_LE(busy_for, (ran + 1) * 2ms + 50ms);

    // The owner setting it again takes it back to its descriptor until the next poll.
    ASSERT_TRUE(short_t->set_timer(0, 3000000, 0, 3000000));
    EXPECT_NE(0, timer_setting(*short_t).it_value.tv_nsec);
    for (unsigned i = 0; i < 2 * epoll::k_busy_turns_per_wait; ++i) {
        ee->check_once(0);
    }
    EXPECT_EQ(0, timer_setting(*short_t).it_value.tv_nsec);
    const size_t before = short_t->expirations.size();
    const auto t1 = std::chrono::steady_clock::now();
    ASSERT_TRUE(turn_until(
        *ee, [&] { return short_t->expirations.size() >= before + 3; }, 10s, 0));
    EXPECT_GE(std::chrono::steady_clock::now() - t1, 2 * 3ms);

    busy->close();
    ee->check_once(0);
    ee->check_once(0);
    const itimerspec back = timer_setting(*short_t);
    EXPECT_EQ(3000000, back.it_interval.tv_nsec);
    EXPECT_NE(0, back.it_value.tv_nsec);
    EXPECT_LE(back.it_value.tv_nsec, 3000000);
    const size_t kernel_before = short_t->expirations.size();
    ASSERT_TRUE(turn_until(
        *ee, [&] { return short_t->expirations.size() >= kernel_before + 2; }, 10s, 1));
    EXPECT_TRUE(once->expirations.empty());
    for (auto& t : {short_t, long_t, once}) {
        t->close();
    }
    ee->check_once(0);
}

// A timer closed while the turns run it gets no callback after its close, and the
// engine closes with timers in its hands.
TEST_F(EngineFixture, ClosedLoopTimerGetsNoMoreCallbacks) {
    auto busy = std::make_shared<ntf_event>();
    ASSERT_EQ(E_OK, busy->open(ee, true));
    busy->req_enter_busy_polling();
    auto t = std::make_shared<counting_timer>();
    auto kept = std::make_shared<counting_timer>();
    bool after_close = false;
    t->set_timeout_cb([&](unsigned int) {
        EXPECT_FALSE(after_close);
        return 0;
    });
    ASSERT_EQ(E_OK, t->open(ee, timer_event::MONOTONIC, 0, 1000000, 1));
    ASSERT_EQ(E_OK, kept->open(ee, timer_event::MONOTONIC, 0, 1000000, 2));
    ASSERT_TRUE(turn_until(
        *ee, [&] { return total_of(*t) >= 3; }, 10s, 0));
    EXPECT_EQ(0, timer_setting(*t).it_value.tv_nsec);
    t->close();
    after_close = true;
    std::this_thread::sleep_for(3ms);
    for (unsigned i = 0; i < 3 * epoll::k_busy_turns_per_wait; ++i) {
        ee->check_once(0);
    }
    EXPECT_EQ(-1, t->get_fd());
    const size_t kept_before = kept->expirations.size();
    ASSERT_TRUE(turn_until(
        *ee, [&] { return kept->expirations.size() > kept_before; }, 10s, 0));
    ee->close(); // with kept still run by the turns
}
#endif
