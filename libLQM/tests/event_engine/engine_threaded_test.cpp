// The engine on its own thread, fed by producer threads, on epoll and on the
// completion port.
#ifdef _WIN32
#include <winsock2.h>
// after winsock2.h
#include <windows.h>
#else
#include <sys/eventfd.h>
#endif

#include <atomic>
#include <thread>
#include <vector>

#include "engine_test_util.h"
#include "event_engine/ntf_event.h"
#include "event_engine/timer_event.h"

using namespace nm_tarn_api;
using namespace engine_test;
using namespace std::chrono_literals;

namespace {

constexpr int k_producers = 4;
#ifdef _WIN32
// Every notification is a post to the port and a turn of its own, round trips
// to Wine's server: some thousands a second.
constexpr uint64_t k_per_producer = 5000;
constexpr int k_close_rounds = 50;
#else
constexpr uint64_t k_per_producer = 250000;
constexpr int k_close_rounds = 200;
#endif
constexpr uint64_t k_total = k_producers * k_per_producer;

template <typename F>
void run_producers(F body) {
    std::vector<std::thread> ts;
    for (int i = 0; i < k_producers; ++i) {
        ts.emplace_back(body);
    }
    for (auto& t : ts) {
        t.join();
    }
}

} // namespace

TEST(EngineThreaded, EveryNotifiedValueArrivesWhileWaiting) {
    auto ee = open_engine();
    ASSERT_TRUE(ee->set_busypolling_para(~0ULL, ~0ULL, 50)); // never busy: values are exact counts
    auto e = std::make_shared<ntf_event>();
    std::atomic<uint64_t> sum{0};
    std::atomic<uint32_t> cb_tid{0};
    e->set_ntf_cb([&](unsigned long v) {
        cb_tid.store(this_tid(), std::memory_order_relaxed);
        sum.fetch_add(v, std::memory_order_relaxed);
        return 0;
    });
    ASSERT_EQ(E_OK, e->open(ee, true));
    {
        engine_thread th(ee);
        run_producers([&] {
            for (uint64_t i = 0; i < k_per_producer; ++i) {
                ASSERT_EQ(8, e->notify(1));
            }
        });
        EXPECT_TRUE(wait_until([&] { return sum.load() == k_total; }, 30s)) << sum.load();
        EXPECT_FALSE(e->is_busy());
        e->close();
        EXPECT_TRUE(wait_until([&] { return e->is_closed(); }, 5s));
    }
    EXPECT_EQ(k_total, sum.load());
    EXPECT_EQ(ee->get_thread_id(), cb_tid.load());
    EXPECT_NE(this_tid(), cb_tid.load());
    ee->close();
}

// Producers publish into a counter and notify; the handler only looks at the
// counter, as a ring reader does. Whether a wake-up is written or skipped,
// the last published value must reach the handler.
TEST(EngineThreaded, NothingLostAcrossBusyPollingChanges) {
    const size_t mark = read_log().size();
    auto ee = open_engine(1); // leave busy polling after one quiet tick
#ifdef _WIN32
    // One dispatch a turn: the default 10,000 a tick is about what Wine's port gives.
    ASSERT_TRUE(ee->set_busypolling_para(500, 1000, 50));
#endif
    auto e = std::make_shared<ntf_event>();
    std::atomic<uint64_t> produced{0};
    std::atomic<uint64_t> seen{0};
    std::atomic<uint32_t> foreign_calls{0};
    e->set_ntf_cb([&](unsigned long) {
        if (this_tid() != ee->get_thread_id()) {
            foreign_calls.fetch_add(1, std::memory_order_relaxed);
        }
        seen.store(produced.load(std::memory_order_acquire), std::memory_order_relaxed);
        return 0;
    });
    ASSERT_EQ(E_OK, e->open(ee, true));
    engine_thread th(ee);
    std::atomic<uint64_t> skipped{0};
    std::atomic<bool> went_busy{false};
    // About 2.5 s of steady load (on Linux): busy polling is entered, left at a quiet
    // tick by the next notification, and entered again.
    run_producers([&] {
        for (uint64_t i = 0; i < k_per_producer; ++i) {
            produced.fetch_add(1, std::memory_order_release);
            const int64_t r = e->notify(1);
            if (r == 0) {
                skipped.fetch_add(1, std::memory_order_relaxed);
            } else {
                ASSERT_EQ(8, r);
            }
            if (e->is_busy()) {
                went_busy.store(true, std::memory_order_relaxed);
            }
            if (i % 100 == 99) {
                std::this_thread::sleep_for(1ms);
            }
        }
    });
    EXPECT_TRUE(wait_until([&] { return seen.load() == k_total; }, 10s)) << seen.load();
    EXPECT_TRUE(went_busy.load());
    EXPECT_GT(skipped.load(), 0u);
    // Idle now: the load rule takes the handler out of busy polling.
    EXPECT_TRUE(wait_until([&] { return !e->is_busy(); }, 10s));
    EXPECT_EQ(0u, foreign_calls.load());
    const std::string log = read_log().substr(mark);
    EXPECT_GE(count_of(log, "events[" + hex_ptr(e.get()) + "][5] enter busypolling, loads:"), 1u);
    EXPECT_GE(count_of(log, "events[" + hex_ptr(e.get()) + "][5] return=0"), 1u);
    th.stop();
    ee->close();
}

TEST(EngineThreaded, ForcedBusyPollingFromAnotherThread) {
    auto ee = open_engine();
    auto e = std::make_shared<ntf_event>();
    std::atomic<uint64_t> produced{0};
    std::atomic<uint64_t> seen{0};
    e->set_ntf_cb([&](unsigned long) {
        seen.store(produced.load(std::memory_order_acquire), std::memory_order_relaxed);
        return 0;
    });
    ASSERT_EQ(E_OK, e->open(ee, true));
    engine_thread th(ee, 1000);
    std::thread([&] { e->req_enter_busy_polling(); }).join();
    // The request lands at the next turn; the tick ends the engine's wait at the latest.
    ASSERT_TRUE(wait_until([&] { return e->is_busy(); }, 3s));
    produced.store(1, std::memory_order_release);
    EXPECT_EQ(0, e->notify(1)); // polled anyway: nothing written
    // Polled once a turn; the port's wait may take the turn's whole second.
    EXPECT_TRUE(wait_until([&] { return seen.load() == 1; }, 10s));
    std::thread([&] { e->req_quit_busy_polling(); }).join();
    EXPECT_TRUE(wait_until([&] { return e->is_quiet(); }, 3s));
    produced.store(2, std::memory_order_release);
    EXPECT_EQ(8, e->notify(1)); // quiet: the notification leaves busy polling
    EXPECT_TRUE(wait_until([&] { return seen.load() == 2; }, 10s));
    th.stop();
    ee->close();
}

TEST(EngineThreaded, HandlersOpenedAndClosedFromManyThreads) {
    auto ee = open_engine();
    engine_thread th(ee, 5);
    constexpr int k_threads = 4;
    constexpr int k_per_thread = 50;
    std::atomic<int> closed{0};
    std::atomic<int> fired{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < k_threads; ++i) {
        ts.emplace_back([&, i] {
            for (int k = 0; k < k_per_thread; ++k) {
                auto t = std::make_shared<timer_event>();
                t->set_timeout_cb([&](unsigned int) { return fired.fetch_add(1) + 1; });
                t->set_closed_cb([&closed, i, k](unsigned int u) {
                    EXPECT_EQ(static_cast<unsigned>(i * 1000 + k), u);
                    return closed.fetch_add(1) + 1;
                });
                ASSERT_EQ(E_OK, t->open(ee, timer_event::MONOTONIC, 0, 1000000, i * 1000 + k));
                auto n = std::make_shared<ntf_event>();
                ASSERT_EQ(E_OK, n->open(ee, true));
                n->notify(1);
                std::this_thread::sleep_for(std::chrono::microseconds(200 * (k % 5)));
                t->close();
                n->close();
                t->close(); // a second close may race the engine's close step
            }
        });
    }
    for (auto& t : ts) {
        t.join();
    }
    EXPECT_TRUE(wait_until([&] { return closed.load() == k_threads * k_per_thread; }, 10s)) << closed.load();
    th.stop();
    ee->close();
}

namespace {

#ifdef _WIN32
// A stand-alone event's descriptor is its own port: a new port most often takes
// the handle value back. What reached it, after the producer is done.
struct reused_descriptor {
    HANDLE h = ::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    bool ok() const { return h != nullptr; }
    uint64_t stray() const {
        uint64_t n = 0;
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* ovl = nullptr;
        while (::GetQueuedCompletionStatus(h, &bytes, &key, &ovl, 0) || ovl != nullptr) {
            ++n;
        }
        return n;
    }
    ~reused_descriptor() {
        if (h != nullptr) {
            ::CloseHandle(h);
        }
    }
};
#else
struct reused_descriptor {
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    bool ok() const { return fd >= 0; }
    uint64_t stray() const {
        uint64_t v = 0;
        return ::read(fd, &v, sizeof(v)) == sizeof(v) ? v : 0;
    }
    ~reused_descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};
#endif

} // namespace

// A producer still notifying an event that is being closed must never write
// into whatever descriptor the number goes to next.
TEST(EngineThreaded, NotifyRacingCloseNeverWritesToAReusedDescriptor) {
    uint64_t stray = 0;
    for (int round = 0; round < k_close_rounds; ++round) {
        auto e = std::make_shared<ntf_event>();
        ASSERT_EQ(E_OK, e->open(nullptr, true));
        std::atomic<bool> go{false};
        std::thread producer([&] {
            go.store(true, std::memory_order_release);
            for (int i = 0; i < 2000; ++i) {
                e->notify(1);
            }
        });
        while (!go.load(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
        e->close();
        // Most often takes the number the event just gave back.
        const reused_descriptor reused;
        producer.join();
        ASSERT_TRUE(reused.ok());
        stray += reused.stray();
    }
    EXPECT_EQ(0u, stray);
}
