// An application of merlin.dll for the Linux-side end-to-end tests: one line per
// callback on standard output, each flushed at once. Scenarios:
//   session <front> <account>      login from OnFrontConnected, 13 subscriptions,
//                                  3 pushes, a front restart, Release
//   two <frontA> <accA> <frontB> <accB>   two Apis, each on its own front
//   soak <front> <account> <restarts>      logins across that many front restarts
// Exit 0 when every step came in time; 3 when one did not.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KORVAMdApi.h"
#include "client_say.h"

using namespace KORVATORVIKMDAPI;
using namespace std::chrono_literals;

namespace {

// The affinity mask of the calling thread (Windows has no getter: set and restore).
unsigned long long thread_mask() {
    DWORD_PTR proc = 0;
    DWORD_PTR sys = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &proc, &sys)) {
        return 0;
    }
    // The call returns the mask it replaces, or 0 on failure, so a successful call leaves the
    // thread on the process mask until the next step puts the old one back. The process mask is
    // passed because a thread's mask must be a subset of it.
    const DWORD_PTR old = SetThreadAffinityMask(GetCurrentThread(), proc);
    if (old != 0) {
        SetThreadAffinityMask(GetCurrentThread(), old);
    }
    return old;
}

// The mask of the cores this process may use.
unsigned long long process_mask() {
    DWORD_PTR proc = 0;
    DWORD_PTR sys = 0;
    return GetProcessAffinityMask(GetCurrentProcess(), &proc, &sys) ? proc : 0;
}

// The highest core this process may use (below 32, which the pin's mask covers); 0 when none.
int an_allowed_core() {
    const unsigned long long proc = process_mask();
    int core = 0;
    // The last set bit wins: a mask of 0xb (cores 0, 1 and 3) gives 3.
    for (int i = 0; i < 32; ++i) {
        if ((proc >> i) & 1) {
            core = i;
        }
    }
    return core;
}

// Copies at most n - 1 bytes into a zeroed buffer, so the text is cut rather than left
// unterminated: with n = 4, "abcdef" becomes "abc". n must be at least 1, since n - 1 would wrap
// at 0.
void put_text(char* dst, size_t n, const std::string& s) {
    std::memset(dst, 0, n);
    std::memcpy(dst, s.data(), s.size() < n - 1 ? s.size() : n - 1);
}

// Callbacks print a line, raise an atomic counter and call bump(), while the scenario's thread
// sleeps in wait() on conditions over those counters. The object must outlive the Api's use of it,
// so each scenario keeps it on the stack until after Release.
class client_spi : public KORVAMdSpi {
public:
    client_spi(const char* tag, std::string account) : tag_(tag), account_(std::move(account)) {}
    virtual ~client_spi() {}

    // Set this before Init, since OnFrontConnected logs in through it.
    KORVAMdApi* api = nullptr;
    std::atomic<bool> released{false};
    std::atomic<bool> login_on_connect{true};

    void OnFrontConnected() override {
        late("OnFrontConnected");
        // fetch_add gives the old value, so the first connect is 1. The number also becomes the
        // login's request id, which makes it differ after each reconnect.
        const int n = connects_.fetch_add(1) + 1;
        say("%s OnFrontConnected %d engine_mask=0x%llx", tag_, n, thread_mask());
        if (login_on_connect.load()) {
            KORVAUserLoginField f;
            std::memset(&f, 0, sizeof f);
            f.lRequestID = n;
            put_text(f.accountID, sizeof f.accountID, account_);
            put_text(f.passwd, sizeof f.passwd, "123456");
            say("%s ReqUserLogin %d", tag_, api->ReqUserLogin(&f));
        }
        bump();
    }
    void OnFrontDisconnected(int reason) override {
        late("OnFrontDisconnected");
        disconnects_.fetch_add(1);
        say("%s OnFrontDisconnected %d", tag_, reason);
        bump();
    }
    void OnRspUserLogin(KORVAUserLoginInfoRtnField* r, KORVAErrorRtnField* e) override {
        late("OnRspUserLogin");
        say("%s OnRspUserLogin account=%s result=%d err=%d", tag_, r != nullptr ? r->accountID : "-",
            r != nullptr ? static_cast<int>(r->loginResult) : -1, e != nullptr ? static_cast<int>(e->nErrorID) : 0);
        // Counts answers whatever their result, so a refused login also ends the wait; the printed
        // line carries the outcome for the test to check.
        logins_.fetch_add(1);
        bump();
    }
    void OnRspSubMarketData(KORVASpecificInstrumentField* s, KORVAErrorRtnField* e) override {
        late("OnRspSubMarketData");
        say("%s OnRspSubMarketData %s rid=%lld err=%d", tag_, s != nullptr ? s->InstrumentID : "-",
            s != nullptr ? static_cast<long long>(s->lRequestID) : -1LL,
            e != nullptr ? static_cast<int>(e->nErrorID) : 0);
        subs_.fetch_add(1);
        bump();
    }
    void OnMarketData(KORVADepthMarketDataField* m) override {
        late("OnMarketData");
        say("%s OnMarketData %s last=%.1f ask_volume=%d", tag_, m->instrumentID, m->lastPrice,
            static_cast<int>(m->AskVolume1));
        md_.fetch_add(1);
        bump();
    }
    void OnRspError(KORVAErrorRtnField* e) override {
        late("OnRspError");
        say("%s OnRspError %d", tag_, e != nullptr ? static_cast<int>(e->nErrorID) : 0);
    }
    void OnRspTradingDay(KORVATradingDayRtnField* t) override {
        late("OnRspTradingDay");
        say("%s OnRspTradingDay %s", tag_, t != nullptr ? t->date : "-");
    }

    int logins() const { return logins_.load(); }
    int subs() const { return subs_.load(); }
    int md() const { return md_.load(); }
    int connects() const { return connects_.load(); }
    int disconnects() const { return disconnects_.load(); }

    // Waits until pred holds, at most d; says what it waited for when it did not come.
    template <class Pred>
    bool wait(const char* what, Pred pred, std::chrono::milliseconds d = 60s) {
        // The condition is tested before sleeping, so an event that came before the call is not
        // missed. The counters are running totals, which is why callers compare with >=.
        std::unique_lock<std::mutex> lk(mu_);
        if (cv_.wait_for(lk, d, pred)) {
            return true;
        }
        say("%s timeout %s", tag_, what);
        return false;
    }

private:
    void late(const char* name) {
        if (released.load()) {
            say("%s LATE %s", tag_, name);
        }
    }
    // The counter is raised before this call. Taking the mutex, even for an empty block, keeps the
    // notify from falling between a waiter's test of its condition and its going to sleep; without
    // it that wake-up could be lost and the wait could run to its timeout.
    void bump() {
        { std::lock_guard<std::mutex> lk(mu_); }
        cv_.notify_all();
    }

    const char* tag_;
    std::string account_;
    std::atomic<int> connects_{0}, disconnects_{0}, logins_{0}, subs_{0}, md_{0};
    std::mutex mu_;
    std::condition_variable cv_;
};

void release(const char* tag, client_spi& spi) {
    const auto t0 = std::chrono::steady_clock::now();
    spi.api->Release();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    // Set only once Release has returned, so the disconnect reported during Release is not marked
    // LATE, while a callback that starts afterwards is.
    spi.released.store(true);
    say("%s released ms=%lld connects=%d disconnects=%d", tag, static_cast<long long>(ms.count()), spi.connects(),
        spi.disconnects());
}

// Serves as a signal to the test as well as a request: the front sees the package arrive and then
// pushes data or drops the connection.
int trading_day(client_spi& spi, int rid) {
    KORVATradingDayField td{rid};
    return spi.api->ReqTradingDay(&td, 1);
}

int session(const char* front, const char* account) {
    client_spi spi("A", account);
    spi.api = KORVAMdApi::CreateKORVAMdApi();
    // Taken before Init so that the line printed after it can show whether pinning the engine
    // thread changed the caller's own mask.
    const unsigned long long before = thread_mask();
    const int core = an_allowed_core();
    const int r = spi.api->Init(front, &spi, core, core);
    say("A Init %d core=%d process_mask=0x%llx caller_mask before=0x%llx after=0x%llx", r, core, process_mask(), before,
        thread_mask());
    // Once a step fails, ok skips the later ones, but the release below still runs and the exit
    // code becomes 3.
    bool ok = r == 0 && spi.wait("login", [&] { return spi.logins() >= 1; });
    std::vector<std::string> names;
    for (int i = 0; i < 13; ++i) {
        names.push_back("i" + std::to_string(i));
    }
    std::vector<char*> ids;
    // The pointers are taken only after names is complete, because a push_back that reallocates
    // could move the characters of such short strings. names must stay unchanged until the
    // subscribe call is done.
    for (auto& n : names) {
        ids.push_back(&n[0]);
    }
    if (ok) {
        say("A SubscribeMarketData %d", spi.api->SubscribeMarketData(ids.data(), 13, 40));
        ok = spi.wait("subscriptions", [&] { return spi.subs() >= 13; }) &&
             spi.wait("market data", [&] { return spi.md() >= 3; });
    }
    // The front restarts once it sees this.
    ok = ok && trading_day(spi, 41) == 0 && spi.wait("second login", [&] { return spi.logins() >= 2; });
    release("A", spi);
    std::this_thread::sleep_for(500ms); // room for a callback that should not come
    say("A end");
    return ok ? 0 : 3;
}

int two(const char* front_a, const char* acc_a, const char* front_b, const char* acc_b) {
    client_spi a("A", acc_a);
    client_spi b("B", acc_b);
    a.api = KORVAMdApi::CreateKORVAMdApi();
    b.api = KORVAMdApi::CreateKORVAMdApi();
    bool ok = a.api->Init(front_a, &a, -1, -1) == 0 && b.api->Init(front_b, &b, -1, -1) == 0;
    ok = ok && a.wait("login", [&] { return a.logins() >= 1; }) && b.wait("login", [&] { return b.logins() >= 1; });
    // Each front pushes once it sees this.
    ok = ok && trading_day(a, 41) == 0 && trading_day(b, 42) == 0;
    // The two sides expect different numbers of pushes, so data delivered to the wrong Api shows
    // up in the counts.
    ok = ok && a.wait("market data", [&] { return a.md() >= 1; }) && b.wait("market data", [&] { return b.md() >= 2; });
    std::this_thread::sleep_for(300ms); // a stray push would show now
    release("A", a);
    release("B", b);
    std::this_thread::sleep_for(300ms);
    say("end");
    return ok ? 0 : 3;
}

int soak(const char* front, const char* account, int restarts) {
    client_spi spi("A", account);
    spi.api = KORVAMdApi::CreateKORVAMdApi();
    bool ok = spi.api->Init(front, &spi, -1, -1) == 0;
    // There is one more login than restarts: with restarts = 3, logins 1 to 4 are awaited and
    // requests 1 to 3 each bring on a restart. The last login sends none, so the loop ends while
    // connected.
    for (int i = 1; ok && i <= restarts + 1; ++i) {
        ok = spi.wait("login", [&] { return spi.logins() >= i; });
        // The sixth login follows the fifth restart and gives the baseline to compare with the
        // final sample. With fewer than five restarts only the final one is printed.
        if (i == 6 || i == restarts + 1) {
            say("A working_set login=%d bytes=%zu", i, working_set());
        }
        // The front restarts once it sees this.
        ok = ok && (i == restarts + 1 || trading_day(spi, i) == 0);
    }
    release("A", spi);
    say("A end");
    return ok ? 0 : 3;
}

} // namespace

int main(int argc, char** argv) {
    // argc includes the program name, so "session" with its two arguments makes 4. An unknown mode
    // or a wrong count exits with 2, distinct from the 3 of a step that failed.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "session" && argc == 4) {
        return session(argv[2], argv[3]);
    }
    if (mode == "two" && argc == 6) {
        return two(argv[2], argv[3], argv[4], argv[5]);
    }
    if (mode == "soak" && argc == 5) {
        return soak(argv[2], argv[3], std::atoi(argv[4]));
    }
    std::fprintf(stderr, "usage: merlin_client session|two|soak ...\n");
    return 2;
}
