// A trade application: log in on the trade and the query front, insert one order,
// print its answer and notice, query the position, log out and release.
//   trade_example <trade front> <query front> <account> <password> <app id> <auth code> [instrument]
// A front is tcp://<IPv4>:<port> or tcp6://[<IPv6>]:<port>. The library writes its log files
// and the private-flow file (private_flow_<account>.dat) into the working directory.
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "events.h"
#include "q5ftdcapi/trader_api.h"

using namespace q5ftdcapi;

namespace {

const char* front_name(TQ5FtdcApiType type) { return type == 1 ? "trade" : "query"; }

// Every callback runs on the library's engine thread, one at a time; records are valid only during
// the call, so copy what you keep. Never call Release from a callback.
class trade_spi : public CQ5FtdcTraderSpi {
public:
    std::int64_t next_local_id = 1;
    std::atomic<std::int64_t> order_local_id{0}; // the order this program inserts, set before it is sent

    // Also after a lost link, once the library has reconnected by itself: log in again then.
    void OnFrontConnected(TQ5FtdcApiType type) override {
        std::printf("connected: %s front\n", front_name(type));
        ev.put("connected " + std::to_string(type));
    }
    void OnRspUserLogin(CQ5FtdcRspUserLoginField* r, CQ5FtdcRspErrorField* e) override {
        if (r == nullptr) {
            return;
        }
        const std::string key = "login " + std::to_string(r->SessionType);
        if (refused("login", key, e)) {
            return;
        }
        // For the query login the library fills SessionID with the trade session's id (the one that
        // orders and their notices carry), not the query session's own: both lines show the same id.
        std::printf("login: %s session %" PRId64 "\n", front_name(r->SessionType), r->SessionID);
        if (r->SessionType == 1) {
            next_local_id = r->InitLocalOrderID + 1; // local order ids go on from the server's
            trade_session_ = r->SessionID;
        }
        ev.put(key);
    }
    void OnRspInsertOrder(CQ5FtdcRspOperOrderField* r, CQ5FtdcRspErrorField* e) override {
        if (!refused("order", "order answer", e) && r != nullptr) {
            std::printf("order answer: local id %" PRId64 ", order id %" PRId64 ", %s on %s, status %d\n",
                        r->LocalOrderID, r->Q5OrderID, r->InstrumentID, r->ExchangeID, r->OrderStatus);
            ev.put("order answer");
        }
    }
    // Order notices (and match notices, OnRtnMatchedInfo) come on the private flow, also for the
    // account's other sessions and earlier orders: this program's order is the one with its local id
    // in its trade session.
    void OnRtnOrder(CQ5FtdcRspPriOrderField* r) override {
        if (r->LocalOrderID != order_local_id.load() || r->SessionID != trade_session_) {
            return;
        }
        std::printf("order notice: local id %" PRId64 ", order id %" PRId64 ", exchange id %s, status %d\n",
                    r->LocalOrderID, r->Q5OrderID, r->OrderSysID, r->OrderStatus);
        ev.put("order notice");
    }
    // A query answers with one callback per record; the last one has last set.
    void OnRspQryPosition(CQ5FtdcRspPositionField* r, CQ5FtdcRspErrorField* e, bool last) override {
        if (refused("position query", "position", e)) {
            return;
        }
        if (r != nullptr) {
            std::printf("position: '%s' amount %" PRId64 "%s\n", r->InstrumentID, r->PositionAmount,
                        last ? " (last)" : "");
        }
        if (last) {
            ev.put("position");
        }
    }
    void OnRspUserLogout(CQ5FtdcRspUserLogoutInfoField* r, CQ5FtdcRspErrorField* e) override {
        if (r == nullptr) {
            return;
        }
        const std::string key = "logout " + std::to_string(r->SessionType);
        if (!refused("logout", key, e)) {
            std::printf("logout: %s session\n", front_name(r->SessionType));
            ev.put(key);
        }
    }

    events ev; // what main() waits for

private:
    bool refused(const char* what, const std::string& key, const CQ5FtdcRspErrorField* e) {
        if (e == nullptr || e->ErrorID == 0) {
            return false;
        }
        // The front's own text; docs/return-codes.md lists the codes.
        std::printf("%s refused: %d %s\n", what, e->ErrorID, e->ErrorMsg);
        ev.refused(key);
        return true;
    }

    std::int64_t trade_session_ = 0; // only the engine thread touches it
};

// A request record, zeroed before it is filled (some requests copy a text at its full width).
template <class Field>
Field request(const char* account) {
    Field f;
    std::memset(&f, 0, sizeof f);
    std::snprintf(f.AccountID, sizeof f.AccountID, "%s", account);
    return f;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 7 || argc > 8) {
        std::fprintf(stderr, "usage: %s <trade front> <query front> <account> <password> <app id> <auth code> %s\n",
                     argv[0], "[instrument]");
        return 2;
    }
    const char* account = argv[3];
    const char* instrument = argc > 7 ? argv[7] : "ag2612";
    using login = CQ5FtdcReqUserLoginField;
    if (!fit({{"account", account, sizeof(login::AccountID)},
              {"password", argv[4], sizeof(login::Password)},
              {"app id", argv[5], sizeof(login::AppID)},
              {"auth code", argv[6], sizeof(login::AuthCode)},
              {"instrument", instrument,
               std::min(sizeof(CQ5FtdcInsertOrderField::InstrumentID),
                        sizeof(CQ5FtdcQryPositionField::InstrumentID))}})) {
        return 2;
    }
    trade_spi spi; // outlives the Api: the library calls it until Release returns
    // One Api per account and pair of fronts; a process may hold several.
    CQ5FtdcTraderApi* api = CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi();
    // Init starts the engine thread and connects both fronts; -1, -1 pins no thread to a core.
    bool ok = sent("Init", api->Init(argv[1], argv[2], &spi, -1, -1));
    // After Init, before the logins: where the private flow (order and match notices) starts. 0 takes
    // it from the login on; 1 replays the trading day, 2 from the number kept in the private-flow file,
    // 3 from a given number, each replay before the live notices.
    api->SubscribePrivateTopic(0, 0);
    ok = ok && spi.ev.wait("connected 1", "connection to the trade front") &&
         spi.ev.wait("connected 2", "connection to the query front");
    bool logged_in[3] = {};
    for (std::uint16_t type : {1, 2}) {
        auto f = request<CQ5FtdcReqUserLoginField>(account);
        std::snprintf(f.Password, sizeof f.Password, "%s", argv[4]);
        std::snprintf(f.AppID, sizeof f.AppID, "%s", argv[5]);
        std::snprintf(f.AuthCode, sizeof f.AuthCode, "%s", argv[6]);
        f.RequestID = type;
        f.SessionType = type;
        ok = ok && sent("ReqUserLogin", api->ReqUserLogin(&f)) &&
             spi.ev.wait("login " + std::to_string(type),
                         std::string("login answer from the ") + front_name(type) + " front");
        logged_in[type] = ok;
    }
    if (ok) { // a limit order: buy 1 to open, speculation, valid for the day
        auto o = request<CQ5FtdcInsertOrderField>(account);
        std::snprintf(o.InstrumentID, sizeof o.InstrumentID, "%s", instrument);
        o.LocalOrderID = spi.next_local_id++;
        o.RequestID = 10;
        o.InsertPrice = 5000;
        o.OrderAmount = 1;
        o.BuySellType = 1;
        o.OpenCloseType = 1;
        o.InsertType = 1;
        o.OrderType = 1;
        o.OrderProperty = '0';
        spi.order_local_id = o.LocalOrderID;
        ok = sent("ReqInsertOrder", api->ReqInsertOrder(&o)) &&
             spi.ev.wait("order answer", "answer to the order from the trade front") &&
             spi.ev.wait("order notice", "notice of the order on the trade front's private flow");
    }
    if (ok) {
        auto q = request<CQ5FtdcQryPositionField>(account);
        std::snprintf(q.InstrumentID, sizeof q.InstrumentID, "%s", instrument);
        q.RequestID = 11;
        ok = sent("ReqQryPosition", api->ReqQryPosition(&q)) &&
             spi.ev.wait("position", "position answer from the query front");
    }
    // Also after a refused order or query: each session that logged in logs out.
    for (std::uint16_t type : {1, 2}) {
        if (!logged_in[type]) {
            continue;
        }
        auto f = request<CQ5FtdcReqUserLogoutField>(account);
        f.RequestID = 20 + type;
        f.SessionType = type;
        const bool out = sent("ReqUserLogout", api->ReqUserLogout(&f)) &&
                         spi.ev.wait("logout " + std::to_string(type),
                                     std::string("logout answer from the ") + front_name(type) + " front");
        ok = ok && out;
    }
    // Release closes both links, stops the engine thread and deletes the Api (never `delete` it).
    api->Release();
    std::printf("released\n");
    return ok ? 0 : 1;
}
