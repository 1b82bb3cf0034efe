// A one-second timer over ten seconds on a running engine.
#include <atomic>

#include "engine_test_util.h"
#include "event_engine/timer_event.h"

using namespace nm_tarn_api;
using namespace engine_test;
using namespace std::chrono_literals;

namespace {

// Sums the expirations the timer reports: a late turn gets several in one callback.
class counting_timer : public timer_event {
public:
    void handle_timeout(uint64_t n) override {
        expirations.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
        timer_event::handle_timeout(n);
    }
    std::atomic<int64_t> expirations{0};
};

} // namespace

TEST(TimerSlow, OneSecondTimerTenTimesInTenSeconds) {
    auto ee = open_engine();
    auto t = std::make_shared<counting_timer>();
    std::atomic<int> fired{0};
    std::atomic<uint32_t> user{0};
    t->set_timeout_cb([&](unsigned int u) {
        user.store(u);
        return fired.fetch_add(1) + 1;
    });
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(E_OK, t->open(ee, timer_event::MONOTONIC, 1, 0, 7));
    {
        engine_thread th(ee, 100);
        std::this_thread::sleep_for(10s);
        th.stop();
    }
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    const int64_t n = t->expirations.load();
    // The tenth expiration falls due as the sleep ends and may be read after the stop.
    EXPECT_GE(n, 9);
    EXPECT_LE(n * 1s, elapsed); // never early
    EXPECT_GE(fired.load(), 1);
    EXPECT_LE(fired.load(), n);
    EXPECT_EQ(7u, user.load());
    ee->close();
}
