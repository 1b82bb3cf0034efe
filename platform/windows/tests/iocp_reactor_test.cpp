// The completion-port poller under Wine: notifications, timers, the socket posts
// and the teardown order, driven through epoll directly or through an engine.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/sys_posix.h"
#include "event_engine/epoll.h"
#include "event_engine/events_engine.h"
#include "event_engine/ntf_event.h"
#include "event_engine/timer_event.h"
#include "log_capture.h"

using namespace nm_tarn_api;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

namespace {

// Counts its dispatches and what the context showed at each.
class probe_event : public event_base {
public:
    void handle_events(uint32_t bits) override {
        ++calls;
        last_bits = bits;
        pending_seen = iocp_ctx().io_pending.load();
        err_seen = errno;
        if (on_event) {
            on_event(bits);
        }
    }
    int calls = 0;
    uint32_t last_bits = 0;
    bool pending_seen = true;
    int err_seen = 0;
    std::function<void(uint32_t)> on_event;
};

class ntf_probe : public ntf_event {
public:
    void handle_ntf(uint64_t v) override {
        std::lock_guard<std::mutex> lk(mtx);
        values.push_back(v);
    }
    std::vector<uint64_t> got() {
        std::lock_guard<std::mutex> lk(mtx);
        return values;
    }
    std::mutex mtx;
    std::vector<uint64_t> values;
};

class timer_probe : public timer_event {
public:
    void handle_timeout(uint64_t) override {
        std::lock_guard<std::mutex> lk(mtx);
        times.push_back(steady::now());
    }
    std::vector<steady::time_point> got() {
        std::lock_guard<std::mutex> lk(mtx);
        return times;
    }
    std::mutex mtx;
    std::vector<steady::time_point> times;
};

std::shared_ptr<events_engine> open_engine() {
    auto ee = std::make_shared<events_engine>();
    EXPECT_EQ(E_OK, ee->open(0));
    return ee;
}

// Turns the engine on its own thread until stopped.
class engine_runner {
public:
    explicit engine_runner(std::shared_ptr<events_engine> ee) : ee_(std::move(ee)) {
        th_ = std::thread([this] {
            while (!stop_.load()) {
                ee_->check_once(1);
            }
        });
    }
    ~engine_runner() { stop(); }
    void stop() {
        stop_.store(true);
        if (th_.joinable()) {
            th_.join();
        }
    }

private:
    std::shared_ptr<events_engine> ee_;
    std::atomic<bool> stop_{false};
    std::thread th_;
};

void turn_for(const std::shared_ptr<events_engine>& ee, std::chrono::milliseconds d) {
    const auto end = steady::now() + d;
    while (steady::now() < end) {
        ee->check_once(1);
    }
}

// A connected loopback pair: client and accepted, both blocking.
struct tcp_pair {
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
    ~tcp_pair() {
        if (client != INVALID_SOCKET) {
            ::closesocket(client);
        }
        if (server != INVALID_SOCKET) {
            ::closesocket(server);
        }
    }
};

sockaddr_in loopback_any() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

SOCKET listen_loopback(sockaddr_in& bound) {
    SOCKET l = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    bound = loopback_any();
    int len = sizeof(bound);
    EXPECT_EQ(0, ::bind(l, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)));
    EXPECT_EQ(0, ::listen(l, 8));
    EXPECT_EQ(0, ::getsockname(l, reinterpret_cast<sockaddr*>(&bound), &len));
    return l;
}

void make_pair(tcp_pair& p) {
    sockaddr_in at{};
    SOCKET l = listen_loopback(at);
    p.client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(0, ::connect(p.client, reinterpret_cast<sockaddr*>(&at), sizeof(at)));
    p.server = ::accept(l, nullptr, nullptr);
    ::closesocket(l);
    ASSERT_NE(INVALID_SOCKET, p.server);
}

// Waits on the port until pred holds or the deadline passes.
template <class P>
bool wait_until(epoll& ep, P pred, std::chrono::milliseconds limit = 2000ms) {
    const auto end = steady::now() + limit;
    while (!pred()) {
        if (steady::now() >= end) {
            return false;
        }
        ep.wait(0, 10);
    }
    return true;
}

// Counts its dispatches without reaching for an engine.
class counting_timer : public timer_event {
public:
    void handle_events(uint32_t) override { calls.fetch_add(1); }
    std::atomic<int> calls{0};
};

// Made in place in a fixed buffer, so that one made after another is destroyed
// lands at the same address (the control block lives elsewhere).
std::shared_ptr<counting_timer> timer_in(unsigned char* buf) {
    return std::shared_ptr<counting_timer>(new (buf) counting_timer(), [](counting_timer* t) { t->~counting_timer(); });
}

struct reactor : ::testing::Test {
    void SetUp() override {
        init_sock_service();
        ep = std::make_shared<epoll>();
        ASSERT_TRUE(ep->init());
    }
    void TearDown() override { ep->release(); }
    std::shared_ptr<epoll> ep;
};

} // namespace

TEST(IocpEngine, TwoNotificationsBeforeATurnAreTwoDispatchesOfTheLastValue) {
    auto ee = open_engine();
    auto n = std::make_shared<ntf_probe>();
    ASSERT_EQ(E_OK, n->open(ee, true));
    n->notify(5); // before the engine registered the event: posted at registration
    n->notify(7);
    EXPECT_EQ(2u, n->iocp_ctx().early_notify.load());
    turn_for(ee, 200ms);
    const std::vector<uint64_t> v = n->got();
    ASSERT_EQ(2u, v.size());
    EXPECT_EQ(7u, v[0]);
    EXPECT_EQ(7u, v[1]);
    n->notify(5);
    n->notify(7);
    turn_for(ee, 200ms);
    EXPECT_EQ(4u, n->got().size());
    EXPECT_EQ(E_OK, ee->close());
}

TEST(IocpEngine, NotificationForAnEventRemovedBeforeTheTurnIsDropped) {
    auto ee = open_engine();
    auto n = std::make_shared<ntf_probe>();
    ASSERT_EQ(E_OK, n->open(ee, true));
    turn_for(ee, 50ms);
    n->notify(3);
    n->close(); // the removal runs at the start of the next turn, before its wait
    turn_for(ee, 200ms);
    EXPECT_TRUE(n->got().empty());
    EXPECT_EQ(E_OK, ee->close());
}

// A timer freed without remove still has completions queued and its timer
// armed; an event made at its address next must see none of them.
TEST(IocpEngine, CompletionOfAFreedEventNeverReachesOneMadeAtItsAddress) {
    auto ee = open_engine();
    epoll& ep = *ee->get_epoll();
    alignas(std::max_align_t) static unsigned char buf[sizeof(counting_timer)];
    auto a = timer_in(buf);
    ASSERT_GE(ep.create_timer(*a, 0), 0);
    ASSERT_TRUE(ep.set_timer(*a, 0, 1000000, 0, 1000000));
    ASSERT_TRUE(wait_until(ep, [&] { return a->calls.load() >= 3; }));
    std::this_thread::sleep_for(30ms); // more completions queue up meanwhile
    counting_timer* at = a.get();
    a.reset();
    auto b = timer_in(buf);
    ASSERT_EQ(at, b.get());
    ep.insert(0, k_evt_readable, b);
    const auto end = steady::now() + 300ms;
    while (steady::now() < end) {
        ep.wait(0, 10);
    }
    EXPECT_EQ(0, b->calls.load());
    ep.remove(0, b);
    EXPECT_EQ(E_OK, ee->close());
}

// Writers notify while engines open and close under them: release waits for a
// notifier between reading the port and posting, and later ones post nothing.
TEST(IocpEngine, NotifiersRacingTheReleaseNeverPostToAClosedPort) {
    for (int i = 0; i < 200; ++i) {
        auto ee = open_engine();
        auto n = std::make_shared<ntf_probe>();
        ASSERT_EQ(E_OK, n->open(ee, true));
        ee->check_once(1);
        std::atomic<bool> go{true};
        std::atomic<int> after_close{0};
        std::atomic<bool> closed{false};
        std::thread writer([&] {
            while (go.load()) {
                const bool was_closed = closed.load();
                if (n->notify(1) >= 0 && was_closed) {
                    after_close.fetch_add(1);
                }
            }
        });
        for (int k = 0; k < 3; ++k) {
            ee->check_once(1);
        }
        if (i % 2 == 0) {
            n->close();
            ee->check_once(1);
        }
        ASSERT_EQ(E_OK, ee->close());
        closed.store(true);
        std::this_thread::sleep_for(1ms);
        go.store(false);
        writer.join();
        EXPECT_EQ(0, after_close.load()) << "cycle " << i;
        EXPECT_EQ(INVALID_HANDLE_VALUE, n->iocp_ctx().port.load());
    }
}

TEST(IocpEngine, StandaloneNotificationWaitsOnItsOwnPort) {
    auto n = std::make_shared<ntf_probe>();
    ASSERT_EQ(E_OK, n->open(nullptr, false));
    EXPECT_NE(0, n->get_fd()); // the handle of its own port
    std::thread t([&] { n->notify(9); });
    uint64_t v = 0;
    EXPECT_EQ(E_OK, n->wait_ntf(v));
    EXPECT_EQ(9u, v);
    t.join();
    n->close();
    EXPECT_EQ(-1, n->notify(1)); // nothing posts after the close
}

TEST(IocpEngine, TimerOpenWithZeroIntervalIsRefused) {
    auto ee = open_engine();
    auto t = std::make_shared<timer_probe>();
    EXPECT_EQ(2, t->open(ee, timer_event::MONOTONIC, 0, 0, 0));
    EXPECT_EQ(E_OK, ee->close());
}

// Times of the first expiry and of the next ones, against what the timer was set to.
// A row is measured up to three times: a loaded machine's late turn can spoil
// one measurement, but a wrong timer fails all three.
TEST(IocpEngine, SetTimerFirstExpiryAndPeriod) {
    struct row {
        const char* name;
        int64_t s1, ns1, s2, ns2;
        std::chrono::milliseconds run;
    };
    const row rows[] = {
        {"1 ms first, then every second", 0, 0, 1, 0, 2300ms},
        {"500 ms first, then every millisecond (a zero period cannot stop it)", 0, 500000000, 0, 0, 800ms}};
    auto ms_between = [](steady::time_point a, steady::time_point b) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
    };
    // What is wrong with one measurement; empty when nothing is.
    auto measure = [&](const row& r) -> std::string {
        auto ee = open_engine();
        auto t = std::make_shared<timer_probe>();
        if (t->open_only(ee, timer_event::MONOTONIC, 0) != E_OK) {
            return "open_only failed";
        }
        turn_for(ee, 20ms);
        const auto t0 = steady::now();
        if (!t->set_timer(r.s1, r.ns1, r.s2, r.ns2)) {
            return "set_timer failed";
        }
        {
            engine_runner run(ee);
            std::this_thread::sleep_for(r.run);
        }
        EXPECT_EQ(E_OK, ee->close());
        const auto v = t->got();
        if (v.empty()) {
            return "no expiry";
        }
        const long long first = ms_between(t0, v[0]);
        std::string fault;
        if (r.s2 == 1) {
            if (first > 100) {
                fault += " first at " + std::to_string(first) + " ms, over 100;";
            }
            if (v.size() < 3) {
                return fault + " fewer than 3 expiries";
            }
            for (size_t i = 1; i < 3; ++i) {
                const long long gap = ms_between(v[i - 1], v[i]);
                if (gap < 900 || gap > 1100) {
                    fault += " gap " + std::to_string(gap) + " ms;";
                }
            }
        } else {
            if (first < 490 || first > 600) {
                fault += " first at " + std::to_string(first) + " ms;";
            }
            size_t next = 0;
            for (const auto& x : v) {
                if (x > v[0] && x <= v[0] + 200ms) {
                    ++next;
                }
            }
            if (next < 10) {
                fault += " " + std::to_string(next) + " expiries in the next 200 ms (Wine gives about one per 9 ms);";
            }
        }
        return fault;
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string fault;
        for (int attempt = 0; attempt < 3; ++attempt) {
            fault = measure(r);
            if (fault.empty()) {
                break;
            }
        }
        EXPECT_EQ("", fault);
    }
}

TEST_F(reactor, ReadNoticeIsPostedOnceAndItsHandlerSeesItCleared) {
    tcp_pair p;
    make_pair(p);
    auto ev = std::make_shared<probe_event>();
    ASSERT_TRUE(ep->add_to_iocp(static_cast<int>(p.server), ev.get()));
    EXPECT_TRUE(ep->post_read_event(static_cast<int>(p.server), ev.get()));
    EXPECT_TRUE(ep->post_read_event(static_cast<int>(p.server), ev.get()));
    EXPECT_EQ(1u, ep->outstanding_ops());
    ep->wait(0, 100);
    EXPECT_EQ(0, ev->calls) << "the zero-byte peek stays pending without data";
    ASSERT_EQ(1, ::send(p.client, "x", 1, 0));
    ASSERT_TRUE(wait_until(*ep, [&] { return ev->calls > 0; }));
    EXPECT_EQ(1u, ev->last_bits);
    EXPECT_FALSE(ev->pending_seen);
    ep->wait(0, 100);
    EXPECT_EQ(1, ev->calls);
    EXPECT_EQ(0u, ep->outstanding_ops());
    EXPECT_FALSE(ep->post_read_event(0, nullptr));
}

TEST_F(reactor, PeerCloseCompletesTheReadNotice) {
    tcp_pair p;
    make_pair(p);
    auto ev = std::make_shared<probe_event>();
    ASSERT_TRUE(ep->add_to_iocp(static_cast<int>(p.server), ev.get()));
    ASSERT_TRUE(ep->post_read_event(static_cast<int>(p.server), ev.get()));
    ::closesocket(p.client);
    p.client = INVALID_SOCKET;
    ASSERT_TRUE(wait_until(*ep, [&] { return ev->calls > 0; }));
    char c;
    EXPECT_EQ(0, ::recv(p.server, &c, 1, 0));
}

TEST_F(reactor, FailedReadPostClearsPendingSoTheNextPostIsMade) {
    tcp_pair p;
    make_pair(p);
    auto ev = std::make_shared<probe_event>();
    ASSERT_TRUE(ep->add_to_iocp(static_cast<int>(p.server), ev.get()));
    epoll::fail_next_post(WSAENETRESET);
    EXPECT_FALSE(ep->post_read_event(static_cast<int>(p.server), ev.get()));
    EXPECT_FALSE(ev->iocp_ctx().io_pending.load());
    EXPECT_EQ(0u, ep->outstanding_ops());
    ASSERT_TRUE(ep->post_read_event(static_cast<int>(p.server), ev.get()));
    EXPECT_EQ(1u, ep->outstanding_ops());
    ASSERT_EQ(1, ::send(p.client, "x", 1, 0));
    EXPECT_TRUE(wait_until(*ep, [&] { return ev->calls == 1; }));
}

// A completion of the socket an event had before it was removed and given a new
// one reaches nobody; the new socket's does.
TEST_F(reactor, CompletionOfAnEarlierSocketIsDropped) {
    tcp_pair a, b;
    make_pair(a);
    make_pair(b);
    auto ev = std::make_shared<probe_event>();
    ASSERT_TRUE(ep->add_to_iocp(static_cast<int>(a.server), ev.get()));
    ASSERT_TRUE(ep->post_read_event(static_cast<int>(a.server), ev.get()));
    ep->remove(static_cast<int>(a.server), ev);
    ASSERT_TRUE(ep->add_to_iocp(static_cast<int>(b.server), ev.get()));
    ASSERT_TRUE(ep->post_read_event(static_cast<int>(b.server), ev.get()));
    EXPECT_EQ(2u, ep->outstanding_ops());
    ASSERT_EQ(1, ::send(a.client, "x", 1, 0));
    ASSERT_TRUE(wait_until(*ep, [&] { return ep->outstanding_ops() == 1; }));
    EXPECT_EQ(0, ev->calls);
    ASSERT_EQ(1, ::send(b.client, "y", 1, 0));
    ASSERT_TRUE(wait_until(*ep, [&] { return ev->calls == 1; }));
    EXPECT_EQ(0u, ep->outstanding_ops());
}

// The event is freed by its owner while the kernel still holds its receive: the
// record keeps it until the completion is taken.
TEST_F(reactor, EventDroppedWithAReadPendingLivesUntilItsCompletion) {
    tcp_pair p;
    make_pair(p);
    auto ev = std::make_shared<probe_event>();
    std::weak_ptr<probe_event> weak = ev;
    ASSERT_TRUE(ep->add_to_iocp(static_cast<int>(p.server), ev.get()));
    ASSERT_TRUE(ep->post_read_event(static_cast<int>(p.server), ev.get()));
    ep->remove(static_cast<int>(p.server), ev);
    ev.reset();
    EXPECT_FALSE(weak.expired());
    ::closesocket(p.server); // Wine completes the pending receive with 676, Windows with 995 or 64
    p.server = INVALID_SOCKET;
    ASSERT_TRUE(wait_until(*ep, [&] { return ep->outstanding_ops() == 0; }));
    EXPECT_TRUE(weak.expired());
}

TEST_F(reactor, ConnectPostRefusesANullOrNonInetPeer) {
    auto ev = std::make_shared<probe_event>();
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_EQ(-1, ep->post_connect_event(static_cast<int>(s), nullptr, 0, ev.get()));
    sockaddr_storage unix_peer{};
    unix_peer.ss_family = AF_UNIX;
    EXPECT_EQ(-1, ep->post_connect_event(static_cast<int>(s), reinterpret_cast<sockaddr*>(&unix_peer),
                                         sizeof(unix_peer), ev.get()));
    sockaddr_in local{};
    int len = sizeof(local);
    EXPECT_NE(0, ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len)) << "left unbound";
    EXPECT_EQ(0u, ep->outstanding_ops());
    ::closesocket(s);
}

TEST_F(reactor, ConnectCompletesWithTheWritableBitAndUpdatesTheContext) {
    sockaddr_in at{};
    SOCKET l = listen_loopback(at);
    auto ev = std::make_shared<probe_event>();
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_TRUE(ep->add_to_iocp(static_cast<int>(s), ev.get()));
    const int r = ep->post_connect_event(static_cast<int>(s), reinterpret_cast<sockaddr*>(&at), sizeof(at), ev.get());
    EXPECT_TRUE(r == 0 || ::WSAGetLastError() == WSA_IO_PENDING);
    ASSERT_TRUE(wait_until(*ep, [&] { return ev->calls == 1; }));
    EXPECT_EQ(4u, ev->last_bits);
    // Wine answers getsockname without it; Windows needs it after ConnectEx.
    EXPECT_TRUE(ev->iocp_ctx().context_updated) << "SO_UPDATE_CONNECT_CONTEXT set (Wine cannot show its effect)";
    ::closesocket(s);
    ::closesocket(l);
}

TEST_F(reactor, ConnectToAClosedPortCompletesWithAnError) {
    sockaddr_in at{};
    SOCKET l = listen_loopback(at);
    ::closesocket(l);
    auto ev = std::make_shared<probe_event>();
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_TRUE(ep->add_to_iocp(static_cast<int>(s), ev.get()));
    ep->post_connect_event(static_cast<int>(s), reinterpret_cast<sockaddr*>(&at), sizeof(at), ev.get());
    ASSERT_TRUE(wait_until(*ep, [&] { return ev->calls == 1; }));
    EXPECT_EQ(k_evt_writable | k_evt_error, ev->last_bits);
    EXPECT_EQ(ECONNREFUSED, ev->err_seen) << "Wine completes it with 1225";
    EXPECT_FALSE(ev->iocp_ctx().context_updated);
    ::closesocket(s);
}

// One connection gives the socket, then none; the listener is then re-armed, so
// a second client is accepted too.
TEST_F(reactor, AcceptGivesTheSocketOnceAndTakesTheNextClient) {
    sockaddr_in at{};
    SOCKET l = listen_loopback(at);
    auto ev = std::make_shared<probe_event>();
    std::vector<int> taken;
    ev->on_event = [&](uint32_t) {
        taken.push_back(ep->on_accept(static_cast<int>(l), ev.get()));
        taken.push_back(ep->on_accept(static_cast<int>(l), ev.get()));
    };
    ASSERT_TRUE(ep->add_to_iocp(static_cast<int>(l), ev.get()));
    sockaddr_storage fam{};
    fam.ss_family = AF_INET;
    ASSERT_TRUE(ep->post_accept_event(static_cast<int>(l), ev.get(), fam));
    for (int i = 0; i < 2; ++i) {
        SOCKET c = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_EQ(0, ::connect(c, reinterpret_cast<sockaddr*>(&at), sizeof(at)));
        ASSERT_TRUE(wait_until(*ep, [&] { return ev->calls == i + 1; }));
        ASSERT_EQ(static_cast<size_t>(2 * (i + 1)), taken.size());
        EXPECT_NE(-1, taken[2 * i]);
        EXPECT_EQ(-1, taken[2 * i + 1]);
        EXPECT_TRUE(ev->iocp_ctx().context_updated) << "SO_UPDATE_ACCEPT_CONTEXT set (Wine cannot show its effect)";
        ::closesocket(static_cast<SOCKET>(taken[2 * i]));
        ::closesocket(c);
    }
    ep->remove(static_cast<int>(l), ev);
    ::closesocket(l);
}

// Engines carrying a 1 ms timer opened and closed: the queue is deleted, with
// its callbacks waited for, before the port closes.
TEST(IocpEngine, TeardownCyclesWithATimer) {
    for (int i = 0; i < 300; ++i) {
        auto ee = open_engine();
        auto t = std::make_shared<timer_probe>();
        ASSERT_EQ(E_OK, t->open(ee, timer_event::MONOTONIC, 0, 1000000, 0));
        for (int k = 0; k < 3; ++k) {
            ee->check_once(1);
        }
        ASSERT_EQ(E_OK, ee->close());
        const size_t n = t->got().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 10 == 0 ? 5 : 0));
        EXPECT_EQ(n, t->got().size()) << "no call after the close";
    }
}

// The milliseconds an ERR line says were waited ("... after <n> ms"); -1 when none says it.
long long waited_ms_logged() {
    for (const std::string& l : korva_test::log_capture().lines()) {
        const size_t at = l.find("a timer callback still runs after ");
        if (at != std::string::npos) {
            return std::atoll(l.c_str() + at + std::strlen("a timer callback still runs after "));
        }
    }
    return -1;
}

// A timer callback that does not end (a starved pool) bounds the deletion of its
// timer and the engine's release: each waits the bound, logs the time it waited
// (not the bound as set when it logs: changed here during the wait), and goes
// on; the late callback posts to a port left open, for a key no event has.
TEST(IocpEngine, StalledTimerCallbackBoundsTheDeleteAndTheRelease) {
    constexpr unsigned k_bound_ms = 600;
    constexpr auto k_stall = 2000ms;
    epoll::stall_timer_callbacks(static_cast<unsigned>(k_stall.count()));
    struct restore {
        ~restore() {
            epoll::stall_timer_callbacks(0);
            epoll::set_callback_wait(5000);
        }
    } undo;
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "release" : "timer delete");
        korva_test::log_capture().clear();
        auto ee = open_engine();
        epoll& ep = *ee->get_epoll();
        auto t = std::make_shared<counting_timer>();
        ASSERT_GE(ep.create_timer(*t, 0), 0);
        // One expiry, then none for a minute: one callback, in its stall.
        ASSERT_TRUE(ep.set_timer(*t, 0, 10000000, 60, 0));
        const auto fired = steady::now() + 10ms;
        std::this_thread::sleep_for(100ms);
        epoll::set_callback_wait(k_bound_ms);
        std::thread resetting([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(k_bound_ms / 2));
            epoll::set_callback_wait(5000);
        });
        const auto t0 = steady::now();
        if (release) {
            EXPECT_EQ(E_OK, ee->close());
        } else {
            ep.del_timer(*t);
        }
        const long long took = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - t0).count();
        resetting.join();
        EXPECT_GE(took, k_bound_ms - 50);
        EXPECT_LT(took, (k_stall - 300ms).count()) << "the wait was not bounded";
        const long long said = waited_ms_logged();
        EXPECT_GE(said, k_bound_ms - 50);
        EXPECT_LE(said, took);
        std::this_thread::sleep_until(fired + k_stall + 200ms); // the callback has posted
        if (!release) {
            const auto end = steady::now() + 100ms;
            while (steady::now() < end) {
                ep.wait(0, 10);
            }
            EXPECT_EQ(0, t->calls.load());
            EXPECT_EQ(E_OK, ee->close());
        }
    }
}
