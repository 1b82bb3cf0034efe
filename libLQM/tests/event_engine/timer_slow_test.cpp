// A one-second timer over ten seconds on a running engine.
#include <atomic>

#include "engine_test_util.h"
#include "event_engine/timer_event.h"

using namespace nm_tarn_api;
using namespace engine_test;
using namespace std::chrono_literals;

TEST(TimerSlow, OneSecondTimerTenTimesInTenSeconds) {
    auto ee = open_engine();
    auto t = std::make_shared<timer_event>();
    std::atomic<int> fired{0};
    std::atomic<uint32_t> user{0};
    t->set_timeout_cb([&](unsigned int u) {
        user.store(u);
        return fired.fetch_add(1) + 1;
    });
    ASSERT_EQ(E_OK, t->open(ee, timer_event::MONOTONIC, 1, 0, 7));
    {
        engine_thread th(ee, 100);
        std::this_thread::sleep_for(10s);
        th.stop();
    }
    EXPECT_GE(fired.load(), 9);
    EXPECT_LE(fired.load(), 11);
    EXPECT_EQ(7u, user.load());
    ee->close();
}
