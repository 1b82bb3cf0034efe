// Signals read through signal_event arrive on the engine thread.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "engine_test_util.h"
#include "event_engine/signal_event.h"

using namespace nm_tarn_api;
using namespace engine_test;
using namespace std::chrono_literals;

namespace {

// Keeps the sender's pid and the id of the thread that ran the handler, so the test can check from
// outside where a signal was handled. Both are atomics because the engine thread writes them while
// the test thread reads.
class recording_signal : public signal_event {
public:
    void handle_signal(uint32_t pid, int signo) override {
        sender.store(pid);
        tid.store(this_tid());
        // The base call comes last: the test relies on it to run the callback, so once count has
        // moved, sender and tid already belong to that signal.
        signal_event::handle_signal(pid, signo);
    }
    std::atomic<uint32_t> sender{0};
    std::atomic<uint32_t> tid{0};
};

} // namespace

TEST(SignalEvent, RefusesNullEngineAndSecondOpen) {
    auto s = std::make_shared<signal_event>();
    EXPECT_EQ(E_BAD_ARG, s->open(nullptr));
    auto ee = open_engine();
    ASSERT_EQ(E_OK, s->open(ee));
    EXPECT_EQ(E_ALREADY_OPEN, s->open(ee));
    s->close();
    // No engine thread runs in this test, so it takes one turn itself before looking for the
    // closed state.
    ee->check_once(0);
    EXPECT_EQ(-1, s->get_fd());
    EXPECT_TRUE(s->is_closed());
    ee->close();
}

TEST(SignalEvent, ProcessSignalReachesTheEngineThread) {
    // Blocked here first, so every thread started below inherits the mask and
    // only the signalfd can take the signal.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &set, nullptr));

    auto ee = open_engine();
    auto s = std::make_shared<recording_signal>();
    std::atomic<int> got{0};
    std::atomic<int> count{0};
    s->set_signal_cb([&](int signo) {
        got.store(signo);
        // Raised after got is stored, so a waiter that sees the new count also sees the matching
        // signal number.
        count.fetch_add(1);
    });
    ASSERT_EQ(E_OK, s->open(ee));
    engine_thread th(ee, 5);
    // The signal goes to the whole process, and its default action would end it. The sending
    // thread is started after the mask was set, so it blocks the signal too.
    std::thread([] { kill(getpid(), SIGUSR1); }).join();
    ASSERT_TRUE(wait_until([&] { return count.load() == 1; }, 5s));
    EXPECT_EQ(SIGUSR1, got.load());
    EXPECT_EQ(static_cast<uint32_t>(getpid()), s->sender.load());
    EXPECT_EQ(ee->get_thread_id(), s->tid.load());
    EXPECT_NE(this_tid(), s->tid.load());

    std::thread([] { kill(getpid(), SIGUSR2); }).join();
    ASSERT_TRUE(wait_until([&] { return count.load() == 2; }, 5s));
    EXPECT_EQ(SIGUSR2, got.load());
    s->close();
    // The close is asked for from this thread while the engine runs on another, so the result is
    // waited for, and the engine thread is stopped only afterwards.
    EXPECT_TRUE(wait_until([&] { return s->is_closed(); }, 5s));
    th.stop();
    ee->close();
}
