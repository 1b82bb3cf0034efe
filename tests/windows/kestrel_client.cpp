// An application of kestrel.dll for the Linux-side end-to-end tests: one line per
// callback on standard output, each flushed at once. Scenario:
//   flow <trade front> <query front> <mode> <start> <notices>
//     a private-flow subscription after Init, both logins, that many order notices, Release.
//   session <trade front> <query front> <inserts per thread>
//     the test RSA key, the trade login, a query login and an order naming "acc001"
//     (refused: the account comparison is exact), the query login, four threads of
//     order inserts, Release.
//   udp <trade front> <query front> <udp address>
//     the UDP address registered before Init, the trade login, one order insert, Release.
//   two <trade A> <query A> <trade B> <query B>
//     two Apis, each on its own fronts: logins, each front's order notices, Release.
//   soak <trade front> <query front> <restarts>
//     logins from OnFrontConnected across that many restarts of both fronts; after the
//     logins of each round a trading-day request tells the front to restart.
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

#include "client_say.h"
#include "q5ftdcapi/trader_api.h"

using namespace q5ftdcapi;
using namespace std::chrono_literals;

namespace {

template <size_t N>
void put_text(char (&dst)[N], const char* s) {
    std::memset(dst, 0, N);
    std::strncpy(dst, s, N - 1);
}

CQ5FtdcReqUserLoginField login_field(const char* account, uint16_t type);

class client_spi : public CQ5FtdcTraderSpi {
public:
    // tag: put before each line ("A ", "B "), to tell two Apis of one process apart.
    explicit client_spi(const char* tag = "") : tag_(tag) {}
    const char* tag() const { return tag_; }

    std::atomic<bool> released{false};
    CQ5FtdcTraderApi* login_on_connect = nullptr; // logs in with "ACC001" from OnFrontConnected

    void OnFrontConnected(TQ5FtdcApiType t) override {
        late("OnFrontConnected");
        say("%sOnFrontConnected %u", tag_, static_cast<unsigned>(t));
        (t == 1 ? connected_trade_ : connected_query_).store(true);
        if (login_on_connect != nullptr) {
            CQ5FtdcReqUserLoginField f = login_field("ACC001", static_cast<uint16_t>(t));
            say("%sReqUserLogin %u %d", tag_, static_cast<unsigned>(t), login_on_connect->ReqUserLogin(&f));
        }
        bump();
    }
    void OnFrontDisconnected(TQ5FtdcApiType t) override {
        late("OnFrontDisconnected");
        say("%sOnFrontDisconnected %u", tag_, static_cast<unsigned>(t));
        disconnects_.fetch_add(1);
    }
    void OnRspUserLogin(CQ5FtdcRspUserLoginField* r, CQ5FtdcRspErrorField* e) override {
        late("OnRspUserLogin");
        say("%sOnRspUserLogin type=%u account=%s result=%d err=%d", tag_, r != nullptr ? r->SessionType : 0,
            r != nullptr ? r->AccountID : "-", r != nullptr ? r->LoginResult : -1, e != nullptr ? e->ErrorID : 0);
        if (r != nullptr) {
            (r->SessionType == 1 ? login_trade_ : login_query_).store(true);
            (r->SessionType == 1 ? logins_trade_ : logins_query_).fetch_add(1);
        }
        bump();
    }
    void OnRspInsertOrder(CQ5FtdcRspOperOrderField*, CQ5FtdcRspErrorField*) override { late("OnRspInsertOrder"); }
    void OnRtnOrder(CQ5FtdcRspPriOrderField* o) override {
        late("OnRtnOrder");
        say("%sOnRtnOrder %d flow=%lld", tag_, rtn_.fetch_add(1) + 1,
            o != nullptr ? static_cast<long long>(o->PriFlowNo) : -1LL);
        bump();
    }
    void OnRtnErrorMsg(CQ5FtdcRspErrorField* e) override {
        late("OnRtnErrorMsg");
        say("%sOnRtnErrorMsg %d", tag_, e != nullptr ? e->ErrorID : 0);
    }

    int disconnects() const { return disconnects_.load(); }
    int rtn() const { return rtn_.load(); }
    bool connected() const { return connected_trade_.load() && connected_query_.load(); }
    bool trade_in() const { return login_trade_.load(); }
    bool query_in() const { return login_query_.load(); }
    // Both logins of round n answered.
    bool round_in(int n) const { return logins_trade_.load() >= n && logins_query_.load() >= n; }

    template <class Pred>
    bool wait(const char* what, Pred pred, std::chrono::milliseconds d = 60s) {
        std::unique_lock<std::mutex> lk(mu_);
        if (cv_.wait_for(lk, d, pred)) {
            return true;
        }
        say("%stimeout %s", tag_, what);
        return false;
    }

private:
    void late(const char* name) {
        if (released.load()) {
            say("%sLATE %s", tag_, name);
        }
    }
    void bump() {
        { std::lock_guard<std::mutex> lk(mu_); }
        cv_.notify_all();
    }
    const char* tag_;
    std::atomic<bool> connected_trade_{false}, connected_query_{false}, login_trade_{false}, login_query_{false};
    std::atomic<int> disconnects_{0}, rtn_{0}, logins_trade_{0}, logins_query_{0};
    std::mutex mu_;
    std::condition_variable cv_;
};

CQ5FtdcReqUserLoginField login_field(const char* account, uint16_t type) {
    CQ5FtdcReqUserLoginField f;
    std::memset(&f, 0, sizeof f);
    f.RequestID = 7;
    put_text(f.AccountID, account);
    put_text(f.Password, "123456");
    put_text(f.AppID, "app1");
    put_text(f.AuthCode, "ac");
    f.SessionType = type;
    return f;
}

CQ5FtdcInsertOrderField insert_field(const char* account, int64_t local_id) {
    CQ5FtdcInsertOrderField f;
    std::memset(&f, 0, sizeof f);
    put_text(f.AccountID, account);
    f.LocalOrderID = local_id;
    put_text(f.InstrumentID, "cu2501");
    f.InsertPrice = 70000.5;
    f.OrderAmount = 3;
    f.BuySellType = 1;
    f.OpenCloseType = 1;
    f.InsertType = 1;
    f.OrderType = 1;
    f.OrderProperty = '0';
    f.RequestID = 100;
    f.SeatID = 2;
    return f;
}

void release(CQ5FtdcTraderApi* api, client_spi& spi);

// The directory comes from the front after the trade login: the first insert that passes
// shows it is there. Refused inserts send nothing.
int first_insert(CQ5FtdcTraderApi* api) {
    int r = -1;
    for (int i = 0; i < 400 && r != 0; ++i) {
        CQ5FtdcInsertOrderField order = insert_field("ACC001", 0xff000000);
        r = api->ReqInsertOrder(&order);
        if (r != 0) {
            std::this_thread::sleep_for(50ms);
        }
    }
    return r;
}

// A login of session type 1 (trade) or 2 (query) and its answer; the trade login's code is
// printed, as it tells a host without an adapter MAC.
bool log_in(CQ5FtdcTraderApi* api, client_spi& spi, const char* account, uint16_t type) {
    CQ5FtdcReqUserLoginField f = login_field(account, type);
    const int rc = api->ReqUserLogin(&f);
    if (type == 1) {
        say("%strade login rc=%d", spi.tag(), rc);
        return rc == 0 && spi.wait("trade login", [&] { return spi.trade_in(); });
    }
    return rc == 0 && spi.wait("query login", [&] { return spi.query_in(); });
}

int session(const char* trade, const char* query, int per_thread) {
    client_spi spi;
    CQ5FtdcTraderApi* api = CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi();
    api->SetRsaPubKey(1); // the test key: the front side opens the terminal text
    say("Init %d", api->Init(trade, query, &spi, -1, -1));
    bool ok = spi.wait("connect", [&] { return spi.connected(); }) && log_in(api, spi, "ACC001", 1);
    if (ok) {
        CQ5FtdcReqUserLoginField lower = login_field("acc001", 2);
        say("lower-case query login %d", api->ReqUserLogin(&lower));
        CQ5FtdcInsertOrderField order = insert_field("acc001", 1);
        say("lower-case insert %d", api->ReqInsertOrder(&order));
    }
    ok = ok && log_in(api, spi, "ACC001", 2);

    const int first = ok ? first_insert(api) : -1;
    say("first insert %d", first);
    ok = ok && first == 0;
    std::atomic<int> failed{0};
    std::atomic<int> full{0};
    if (ok) {
        std::vector<std::thread> ts;
        for (int t = 0; t < 4; ++t) {
            ts.emplace_back([&, t] {
                for (int i = 0; i < per_thread; ++i) {
                    CQ5FtdcInsertOrderField order = insert_field("ACC001", static_cast<int64_t>(t) << 24 | i);
                    int r;
                    while ((r = api->ReqInsertOrder(&order)) == 6) {
                        full.fetch_add(1);
                        std::this_thread::yield(); // ring full: the engine drains it
                    }
                    failed += r != 0 ? 1 : 0;
                }
            });
        }
        for (auto& t : ts) {
            t.join();
        }
        say("inserts done failed=%d full=%d", failed.load(), full.load());
        ok = failed.load() == 0;
    }
    // The front sends an order notice once it has every insert.
    ok = ok && spi.wait(
                   "the front's notice", [&] { return spi.rtn() >= 1; }, 240s);
    release(api, spi);
    return ok ? 0 : 3;
}

void release(CQ5FtdcTraderApi* api, client_spi& spi) {
    const auto t0 = std::chrono::steady_clock::now();
    api->Release();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    spi.released.store(true);
    say("%sreleased ms=%lld disconnects=%d", spi.tag(), static_cast<long long>(ms.count()), spi.disconnects());
    std::this_thread::sleep_for(500ms); // room for a callback that should not come
    say("end");
}

// The private flow: a subscription after Init, both logins, then `expect` order notices.
int flow(const char* trade, const char* query, int mode, unsigned start, int expect) {
    client_spi spi;
    CQ5FtdcTraderApi* api = CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi();
    say("Init %d", api->Init(trade, query, &spi, -1, -1));
    api->SubscribePrivateTopic(mode, start); // between Init and the logins
    bool ok = spi.wait("connect", [&] { return spi.connected(); }) && log_in(api, spi, "ACC001", 1) &&
              log_in(api, spi, "ACC001", 2);
    ok = ok && spi.wait("order notices", [&] { return spi.rtn() >= expect; });
    say("flow done %d", ok ? 1 : 0);
    release(api, spi);
    return ok ? 0 : 3;
}

// One order insert on the UDP path: the address is registered before Init.
int udp(const char* trade, const char* query, const char* udp_addr) {
    client_spi spi;
    CQ5FtdcTraderApi* api = CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi();
    api->RegUdpAddr(udp_addr);
    say("Init %d", api->Init(trade, query, &spi, -1, -1));
    const bool ok_in = spi.wait("connect", [&] { return spi.connected(); }) && log_in(api, spi, "ACC001", 1);
    const int first = ok_in ? first_insert(api) : -1;
    say("first insert %d", first);
    std::this_thread::sleep_for(300ms); // a stray TCP copy would reach the front now
    release(api, spi);
    return first == 0 ? 0 : 3;
}

// Two Apis in one process, each on its own fronts with its own account: both log in, each
// asks for the trading day (its front then sends it notices), A waits for one, B for two.
int two(char** fronts) {
    client_spi spi[2] = {client_spi("A "), client_spi("B ")};
    const char* account[2] = {"ACC001", "BCC002"};
    CQ5FtdcTraderApi* api[2] = {CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi(), CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi()};
    bool ok = true;
    for (int k = 0; k < 2; ++k) {
        ok = ok && api[k]->Init(fronts[2 * k], fronts[2 * k + 1], &spi[k], -1, -1) == 0;
    }
    for (int k = 0; k < 2; ++k) {
        client_spi& s = spi[k];
        ok = ok && s.wait("connect", [&] { return s.connected(); }) && log_in(api[k], s, account[k], 1) &&
             log_in(api[k], s, account[k], 2);
        CQ5FtdcTradingDayField td{};
        td.RequestID = k + 1;
        ok = ok && api[k]->ReqTradingDay(&td) == 0;
    }
    ok = ok && spi[0].wait("order notices", [&] { return spi[0].rtn() >= 1; }) &&
         spi[1].wait("order notices", [&] { return spi[1].rtn() >= 2; });
    std::this_thread::sleep_for(300ms); // a notice of the other front would show now
    for (int k = 0; k < 2; ++k) {
        release(api[k], spi[k]);
    }
    return ok ? 0 : 3;
}

int soak(const char* trade, const char* query, int restarts) {
    client_spi spi;
    CQ5FtdcTraderApi* api = CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi();
    spi.login_on_connect = api;
    bool ok = api->Init(trade, query, &spi, -1, -1) == 0;
    for (int i = 1; ok && i <= restarts + 1; ++i) {
        ok = spi.wait("logins", [&] { return spi.round_in(i); });
        if (i == 6 || i == restarts + 1) {
            say("working_set login=%d bytes=%zu", i, working_set());
        }
        CQ5FtdcTradingDayField td{};
        td.RequestID = i;
        ok = ok && (i == restarts + 1 || api->ReqTradingDay(&td) == 0);
    }
    release(api, spi);
    return ok ? 0 : 3;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "session" && argc == 5) {
        return session(argv[2], argv[3], std::atoi(argv[4]));
    }
    if (mode == "flow" && argc == 7) {
        return flow(argv[2], argv[3], std::atoi(argv[4]), static_cast<unsigned>(std::atoi(argv[5])),
                    std::atoi(argv[6]));
    }
    if (mode == "udp" && argc == 5) {
        return udp(argv[2], argv[3], argv[4]);
    }
    if (mode == "two" && argc == 6) {
        return two(argv + 2);
    }
    if (mode == "soak" && argc == 5) {
        return soak(argv[2], argv[3], std::atoi(argv[4]));
    }
    std::fprintf(stderr, "usage: kestrel_client session|flow|udp|two|soak ...\n");
    return 2;
}
