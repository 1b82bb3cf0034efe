/*
 * Brings a trade Api to the point where it can place orders and supplies matching requests and
 * expected packages. order_api scripts the login answers of its own front, runs Init, waits for
 * both links and logins, then has the front send the client id and variety notices and polls until
 * the Api can look them up. Callbacks arrive through order_spi, which copies each record under a
 * lock so that a test thread can wait for and read it. The *_field() builders give requests and
 * the *_values() ones what must reach the front for them, so a change to one side needs the same
 * change to the other.
 */
#pragma once
// A trade Api logged in on a scripted front whose reference notices fill its directory:
// account "ACC001" number 1001, trade session 55, server version 3; varieties m, SR, cu, IF, sc
// and lc on the six exchanges; client ids for trading types 0 and 3 of every exchange, and 2 on SHFE and CFFEX. Its Spi
// records the session callbacks and every order-side answer and notice.

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "trade_api_fixture.h"
#include "trade_fixtures/order_answers.h"
#include "trade_fixtures/order_requests.h"

namespace trade_orders_test {

using namespace trade_api_test;
using namespace std::chrono_literals;
using trade_fixtures::package_image;

// Holds a record of whatever type as raw bytes, so one list can keep different callbacks in order
// of arrival. has_error tells a null error pointer from an error record filled with zeros.
struct event {
    std::string name;
    std::string record; // the record's bytes
    bool has_error = false;
    CQ5FtdcRspErrorField error{};
};

class order_spi : public recording_trader_spi {
public:
    void OnRspInsertOrder(CQ5FtdcRspOperOrderField* r, CQ5FtdcRspErrorField* e) override {
        add("OnRspInsertOrder", r, e);
    }
    void OnRspCancelOrder(CQ5FtdcRspOperOrderField* r, CQ5FtdcRspErrorField* e) override {
        add("OnRspCancelOrder", r, e);
    }
    void OnRspOptExecAband(CQ5FtdcRspOptExecOrAbandField* r, CQ5FtdcRspErrorField* e) override {
        add("OnRspOptExecAband", r, e);
    }
    void OnRspCancelOptExecAband(CQ5FtdcRspCancelOptExecAbandField* r, CQ5FtdcRspErrorField* e) override {
        add("OnRspCancelOptExecAband", r, e);
    }
    // The error is itself the record here, so it is read with record_of() and has_error stays
    // false.
    void OnRtnErrorMsg(CQ5FtdcRspErrorField* e) override { add("OnRtnErrorMsg", e, nullptr); }
    void OnRtnMatchedInfo(CQ5FtdcRspPriMatchInfoField* r) override { add("OnRtnMatchedInfo", r); }
    void OnRtnOrder(CQ5FtdcRspPriOrderField* r) override { add("OnRtnOrder", r); }
    void OnRtnCancelOrder(CQ5FtdcRspPriCancelOrderField* r) override { add("OnRtnCancelOrder", r); }
    void OnRtnOptExecAband(CQ5FtdcRtnOptExecOrAbandField* r) override { add("OnRtnOptExecAband", r); }
    void OnRtnCancelOptExecAband(CQ5FtdcRtnCancelOptExecAbandField* r) override { add("OnRtnCancelOptExecAband", r); }
    void OnRspQuoteInsert(CQ5FtdcQuoteRspField* r, CQ5FtdcRspErrorField* e) override { add("OnRspQuoteInsert", r, e); }
    void OnRtnQuoteInsert(CQ5FtdcQuoteRtnField* r) override { add("OnRtnQuoteInsert", r); }
    void OnRspQuoteCancel(CQ5FtdcQuoteRspField* r, CQ5FtdcRspErrorField* e) override { add("OnRspQuoteCancel", r, e); }
    void OnRtnQuoteCancel(CQ5FtdcQuoteCanceledRtnField* r) override { add("OnRtnQuoteCancel", r); }
    void OnRtnQuoteMatchedInfo(CQ5FtdcQuoteMatchRtnField* r) override { add("OnRtnQuoteMatchedInfo", r); }
    void OnRspCancelAllOrder(CQ5FtdcCancelAllOrderRspField* r, CQ5FtdcRspErrorField* e) override {
        add("OnRspCancelAllOrder", r, e);
    }
    void OnRspForQuote(CQ5FtdcForQuoteRspField* r, CQ5FtdcRspErrorField* e) override { add("OnRspForQuote", r, e); }
    void OnRtnForQuote(CQ5FtdcForQuoteRtnField* r) override { add("OnRtnForQuote", r); }
    void OnRtnForQuoteRsp(CQ5FtdcQuoteSubscribeRtnField* r) override { add("OnRtnForQuoteRsp", r); }
    void OnRspCombPosi(CQ5FtdcRspCombPosiField* r, CQ5FtdcRspErrorField* e) override { add("OnRspCombPosi", r, e); }
    void OnRtnCombPosi(CQ5FtdcRtnCombPosiField* r) override { add("OnRtnCombPosi", r); }

    // Returns a copy, so a caller can loop over it without the lock while callbacks go on adding
    // events.
    std::vector<event> events() {
        std::lock_guard<std::mutex> lk(mu_);
        return events_;
    }
    size_t event_count() {
        std::lock_guard<std::mutex> lk(mu_);
        return events_.size();
    }
    void clear_events() {
        std::lock_guard<std::mutex> lk(mu_);
        events_.clear();
    }
    bool wait_events(size_t n, std::chrono::milliseconds d = 10s) {
        return wait_until([&] { return event_count() >= n; }, d);
    }
    template <class T>
    static T record_of(const event& e) {
        // T must be the type the callback stored: sizeof(T) bytes are copied with no check against
        // the record's length. Copying into a fresh T also avoids reading a struct through a
        // string's unaligned buffer.
        T r;
        std::memcpy(&r, e.record.data(), sizeof(T));
        return r;
    }

private:
    template <class T>
    void add(const char* name, const T* r, const CQ5FtdcRspErrorField* e = nullptr) {
        // Built before the lock is taken, so the lock covers just the append. The bytes are copied
        // from r here, so r must not be null.
        event ev;
        ev.name = name;
        ev.record.assign(reinterpret_cast<const char*>(r), sizeof(T));
        ev.has_error = e != nullptr;
        if (e != nullptr) {
            ev.error = *e;
        }
        std::lock_guard<std::mutex> lk(mu_);
        events_.push_back(std::move(ev));
    }
    std::mutex mu_;
    std::vector<event> events_;
};

// The default reference data. insert_values() and cancel_values() rely on cu being on exchange 3,
// and insert_values() also on its type 0 id being "CLI0001".
struct directory_spec {
    uint32_t account_no = k_account_no;
    std::vector<std::pair<std::string, uint8_t>> varieties{{"m", 1},  {"SR", 2}, {"cu", 3},
                                                           {"IF", 4}, {"sc", 5}, {"lc", 6}};
    // Client id of (exchange, type index); types 0 and 3 of every exchange.
    static std::string client_id(uint8_t exchange, uint8_t index) {
        if (exchange == 3 && index == 0) {
            return "CLI0001";
        }
        // Puts both keys into the text, so an id taken from the wrong slot is recognisable:
        // exchange 4, type 2 gives "C4X2".
        return "C" + std::to_string(exchange) + "X" + std::to_string(index);
    }
};

// Builds one notice with 14 entries: types 0 and 3 on six exchanges, and type 2 on exchanges 3 and
// 4. The pair (6, 3) comes last, and fill_directory() uses it to tell that the notice has been
// taken in.
inline package_image directory_clients(uint32_t account_no,
                                       std::string (*id)(uint8_t, uint8_t) = &directory_spec::client_id) {
    std::vector<trade_fixtures::client_entry> entries;
    for (uint8_t ex = 1; ex <= 6; ++ex) {
        for (uint8_t idx : {0, 2, 3}) {
            if (idx == 2 && ex != 3 && ex != 4) {
                continue; // hedging ids only where the tests place hedged orders
            }
            entries.push_back({ex, idx, id(ex, idx), trade_fixtures::client_key(account_no, ex, idx)});
        }
    }
    return trade_fixtures::client_info_notice(entries);
}

// One Api on its own front, logged in on both sessions with the directory filled.
struct order_api {
    explicit order_api(uint32_t account_no = k_account_no, uint32_t session = k_trade_session,
                       const char* account = k_account)
        : account_no_(account_no), account_(account) {
        api = static_cast<CQ5FtdcTraderApiImp*>(CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi());
        // One reply serves both logins. Only the session id is changed before it is scripted again
        // for the query link.
        auto r = reply(session);
        r.account_no = account_no;
        r.account_id = account;
        front.script_login(scripted_trade_front::trade, r);
        r.session_id = k_query_session;
        front.script_login(scripted_trade_front::query, r);
    }
    // The body runs before the members are destroyed, so spi and front still exist while the Api
    // is released.
    ~order_api() {
        if (api != nullptr) {
            api->Release();
        }
    }
    // Replaces the trade login answer, so it has to be called before log_in(). The session falls
    // back to the default one, not the one given to the constructor, so an Api built with another
    // session must pass it again.
    void script_socket_type(uint8_t type, uint32_t session = k_trade_session) {
        auto r = reply(session);
        r.account_no = account_no_;
        r.account_id = account_;
        r.socket_type = type;
        front.script_login(scripted_trade_front::trade, r);
    }
    bool start() { return init() && log_in(); }
    bool init() {
        if (api->Init(front.front(scripted_trade_front::trade).c_str(),
                      front.front(scripted_trade_front::query).c_str(), &spi, -1, -1) != 0) {
            return false;
        }
        // A negative mode means that no subscription is made. A test that wants one sets the
        // member before init().
        if (subscribe_mode >= 0) {
            api->SubscribePrivateTopic(subscribe_mode, 0);
        }
        return true;
    }
    // Both links up, then both sessions logged in.
    bool log_in() {
        // The last argument is the link: 1 for trade, 2 for query. A login is sent only once both
        // are connected.
        if (!spi.wait("connected", 1, 1) || !spi.wait("connected", 1, 2)) {
            return false;
        }
        for (uint16_t t : {1, 2}) {
            auto f = login_field(t, account_);
            // Two failures are told apart in time: a request refused at once, and a login answer
            // that does not arrive before the wait ends.
            if (api->ReqUserLogin(&f) != 0 || !spi.wait("login", 1, t)) {
                return false;
            }
        }
        return true;
    }
    // Sends both notices and returns once their contents can be looked up, because orders placed
    // earlier could find no exchange or client id. The list must not be empty, since its last
    // entry is the one polled for.
    bool fill_directory(std::vector<std::pair<std::string, uint8_t>> varieties = directory_spec{}.varieties,
                        std::string (*id)(uint8_t, uint8_t) = &directory_spec::client_id) {
        front.send(scripted_trade_front::trade, trade_fixtures::as_string(directory_clients(account_no_, id)));
        front.send(scripted_trade_front::trade, trade_fixtures::as_string(trade_fixtures::variety_notice(varieties)));
        CQ5TraderSpiAgent::client_id_text t;
        // A contract of the last variety, "lc2501" by default. Its exchange must match the list,
        // so with a custom list such as cu on 5 and lc on 6 the wait follows that list.
        const std::string last = varieties.back().first + "2501";
        return wait_until([&] {
            return api->spi_agent().get_exchange_id(last.c_str()) == varieties.back().second &&
                   api->spi_agent().get_client_id(account_no_, 6, 3, t) != nullptr;
        });
    }
    bool ready() { return start() && fill_directory(); }

    scripted_trade_front front;
    order_spi spi;
    // Ended through Release() in the destructor, not by delete.
    CQ5FtdcTraderApiImp* api = nullptr;
    uint32_t account_no_;
    // The pointer is kept, not the text, so it must outlive the object, as a string literal does.
    const char* account_;
    int subscribe_mode = -1; // a private-flow subscription made between Init and the logins
};

// A test of one Api logged in with its directory filled; skipped where the login has no MAC to send.
class ready_api_test : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, so tests can take the
    // login and the directory for granted. Each test gets a fresh Api and front, as gtest builds a
    // new fixture object for each one.
    void SetUp() override {
        if (first_named_interface().empty()) {
            GTEST_SKIP() << "no interface other than lo has an address: the login has no MAC to send";
        }
        ASSERT_TRUE(a.ready());
    }
    order_api a;
};

inline CQ5FtdcInsertOrderField insert_field(const char* instrument = "cu2501") {
    CQ5FtdcInsertOrderField f;
    // Clears the members not set below and the tails of the text fields, so no stray stack bytes
    // reach the Api.
    std::memset(&f, 0, sizeof(f));
    std::strcpy(f.AccountID, k_account);
    f.LocalOrderID = 77;
    std::strcpy(f.InstrumentID, instrument);
    f.InsertPrice = 70000.5;
    f.OrderAmount = 3;
    f.BuySellType = 1;
    f.OpenCloseType = 1;
    f.Speculator = 0;
    f.InsertType = 1;
    f.OrderType = 1;
    // The character '0', not the number zero.
    f.OrderProperty = '0';
    f.InstrumentType = 0;
    f.MinMatchAmount = 0;
    f.RequestID = 100;
    f.ProfitLossPrice = 1.25;
    f.SeatID = 2;
    return f;
}

// The 1005 that insert_field() gives against the fixture directory.
inline trade_fixtures::insert_req insert_values() {
    trade_fixtures::insert_req v;
    v.request_id = 100;
    v.local_order_id = 77;
    // Not part of the request: the directory gives 3 for the variety cu.
    v.exchange_id = 3;
    v.account_no = k_account_no;
    // The directory's id for exchange 3 and type 0, the type that Speculator 0 selects.
    v.client_id = "CLI0001";
    v.instrument = "cu2501";
    v.price = 70000.5;
    v.profit_loss_price = 1.25;
    v.amount = 3;
    v.buy_sell = 1;
    v.open_close = 1;
    // The package does not use the request's numbering: Speculator 0 is expected as 1 here, and
    // InstrumentType 0 as 1 below.
    v.hedge = 1;
    v.type_second = 1;
    v.validity = 1;
    v.instrument_type = 1;
    v.type_first = 1;
    v.insert_type = 1;
    v.seat = 2;
    return v;
}

// The 1008 that cancel_field() gives against the fixture directory, with its request id.
inline trade_fixtures::cancel_req cancel_values(int64_t request_id = 101) {
    trade_fixtures::cancel_req v;
    v.request_id = request_id;
    v.local_order_id = 77;
    v.order_id = 9001;
    v.exchange_id = 3;
    v.order_sys_id = "SYS1";
    v.instrument = "cu2501";
    v.account_no = k_account_no;
    // cancel_field() sets no session, so the expected value is that of the trade login.
    v.session_id = k_trade_session;
    return v;
}

inline CQ5FtdcCancelOrderField cancel_field(const char* instrument = "cu2501") {
    CQ5FtdcCancelOrderField f;
    std::memset(&f, 0, sizeof(f));
    std::strcpy(f.AccountID, k_account);
    f.Q5OrderID = 9001;
    // The same local id and instrument as insert_field(), with a request id of its own. The
    // builders here number their requests 100 to 104, so their answers can be told apart.
    f.LocalOrderID = 77;
    std::strcpy(f.OrderSysID, "SYS1");
    std::strcpy(f.InstrumentID, instrument);
    f.RequestID = 101;
    return f;
}

inline CQ5FtdcQuoteInsertField quote_field(const char* instrument = "m2501") {
    CQ5FtdcQuoteInsertField f;
    std::memset(&f, 0, sizeof(f));
    std::strcpy(f.AccountID, k_account);
    f.RequestID = 102;
    f.LocalOrderID = 78;
    f.InsertType = 1;
    std::strcpy(f.InstrumentID, instrument);
    std::strcpy(f.QuoteID, "55");
    // The two sides differ in amount, price and open/close type, so a mix-up of buy and sell would
    // change the package.
    f.BuyOrderAmount = 2;
    f.SellOrderAmount = 3;
    f.BuyInsertPrice = 10.0;
    f.SellInsertPrice = 10.5;
    f.BuyOpenCloseType = 1;
    f.SellOpenCloseType = 2;
    f.SeatID = 4;
    f.OrderProperty = '0';
    return f;
}

inline CQ5FtdcOptExecOrAbandField exec_field(const char* instrument = "m2501") {
    CQ5FtdcOptExecOrAbandField f;
    std::memset(&f, 0, sizeof(f));
    f.RequestID = 103;
    std::strcpy(f.AccountID, k_account);
    f.LocalOrderID = 79;
    std::strcpy(f.InstrumentID, instrument);
    f.OrderAmount = 4;
    f.OpenCloseType = 2;
    f.OptExecAbandType = 1;
    f.OffsetFlag = 1;
    f.SeatID = 5;
    return f;
}

inline CQ5FtdcCombPosiField comb_field(const char* exchange = "DCE") {
    CQ5FtdcCombPosiField f;
    std::memset(&f, 0, sizeof(f));
    f.RequestID = 104;
    f.LocalOrderID = 80;
    // The exchange is named in the request itself, whereas the other builders give an instrument
    // and leave the exchange out.
    std::strcpy(f.ExchangeID, exchange);
    std::strcpy(f.AccountID, k_account);
    std::strcpy(f.ComInstrumentID, "SP m2501&m2505");
    f.ComSpeculator = 1;
    f.ComStatus = 1;
    f.ComAmount = 6;
    return f;
}

// A std::string holds zero bytes like any others, so == on two packages compares their full length
// and does not stop at a NUL.
inline std::string bytes_of(const package_image& p) { return trade_fixtures::as_string(p); }

} // namespace trade_orders_test
