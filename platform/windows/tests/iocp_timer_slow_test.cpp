// A one-second engine timer over 10.5 s on the completion-port poller, counted
// from the timer itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "event_engine/events_engine.h"
#include "event_engine/timer_event.h"

using namespace nm_tarn_api;

namespace {

// A background thread polls the engine while the test thread sleeps, and the timer's callback adds
// up expirations in an atomic total that is checked against a range after the join.
class counting_timer : public timer_event {
public:
    // One call may report several expirations, so n is added rather than one.
    void handle_timeout(uint64_t n) override { expirations.fetch_add(n, std::memory_order_relaxed); }
    std::atomic<uint64_t> expirations{0};
};

} // namespace

TEST(IocpTimerSlow, OneSecondTimerOverTenAndAHalfSeconds) {
    auto ee = std::make_shared<events_engine>();
    ASSERT_EQ(E_OK, ee->open(0));
    auto t = std::make_shared<counting_timer>();
    ASSERT_EQ(E_OK, t->open(ee, timer_event::MONOTONIC, 1, 0, 0));
    std::atomic<bool> stop{false};
    std::thread th([&] {
        while (!stop.load()) {
            ee->check_once(1);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10500));
    stop.store(true);
    th.join();
    const uint64_t n = t->expirations.load();
    // Ten expirations fit in 10.5 s; one more or less is allowed.
    EXPECT_GE(n, 9u);
    EXPECT_LE(n, 11u);
    EXPECT_EQ(E_OK, ee->close());
}
