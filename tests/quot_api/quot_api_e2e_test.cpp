// The quote Api end to end on scripted fronts: lifecycle, two objects, a whole session with a
// restart, and requests racing the front's logins, logouts and drops.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "proc_stats.h"
#include "quot_api_fixture.h"

namespace quot_api_test {
namespace {

using korva_test::log_capture;
using korva_test::thread_count;
using korva_test::wait_until;

// Thread counts are the evidence here: an api that never saw Init must leave the count as it was,
// and one with a live front must return it to the value taken just before start().
TEST(quot_api_life, release_without_init_and_with_a_connected_front) {
    const size_t threads = thread_count();
    {
        KORVAMdApi* api = KORVAMdApi::CreateKORVAMdApi();
        api->SetLogLevel(LOG_LEVEL_WARN, LOG_LEVEL_CHECK); // before Init
        api->Release();
        EXPECT_EQ(threads, thread_count());
    }
    api_on_front f;
    // Taken after the fixture is built, so whatever threads the scripted front runs are already in
    // the baseline and the comparison isolates what Init adds.
    const size_t with_front = thread_count();
    ASSERT_EQ(0, f.start());
    ASSERT_TRUE(f.up());
    EXPECT_GT(thread_count(), with_front);
    log_capture().clear();
    // release() nulls f.api, so the address must be kept now for the log line that is compared
    // below.
    const void* at = f.api;
    f.release();
    // Read without waiting: Release itself must have delivered the disconnect by the time it
    // returns.
    EXPECT_EQ(1u, f.spi.count("OnFrontDisconnected"));
    char line[64];
    std::snprintf(line, sizeof line, "destory api api:%p\n", at);
    EXPECT_TRUE(log_capture().contains(line)) << line;
    EXPECT_EQ(with_front, thread_count()); // the engine thread is joined
}

TEST(quot_api_life, release_inside_a_callback_is_refused_and_the_api_goes_on) {
    api_on_front f;
    std::atomic<bool> called{false};
    // The hook runs on the engine thread. It calls the api's Release directly and not f.release(),
    // which would null f.api and leave the rest of the test without an object.
    f.spi.set_hook("OnRspUserLogin", [&] {
        f.api->Release();
        called = true;
    });
    ASSERT_EQ(0, f.start());
    ASSERT_TRUE(f.up());
    log_capture().clear();
    ASSERT_TRUE(f.login());
    // The flag is set after Release returns, so seeing it proves that the call came back and did
    // not block on its own thread.
    ASSERT_TRUE(wait_until([&] { return called.load(); }, 2s));
    EXPECT_TRUE(wait_until([&] { return log_capture().contains("call ep release in cb thread! \n"); }, 2s));
    // A null function is enough to switch the hook off, since add() tests the function before it
    // compares the name.
    f.spi.set_hook("", nullptr);
    // Still working: a subscription goes out and is answered.
    f.front.script(2052, [](const std::string& p) {
        return contracts_rsp(2053, static_cast<uint32_t>(qr::decode_contracts(p).request_id), {{0, "m1"}});
    });
    char m1[] = "m1";
    char* ids[] = {m1};
    ASSERT_EQ(0, f.api->SubscribeMarketData(ids, 1, 5));
    EXPECT_TRUE(f.spi.wait_count("OnRspSubMarketData", 1));
    f.release(); // from the test thread: ends it
}

TEST(quot_api_two, each_object_has_its_own_front_thread_and_session) {
    // Held by pointer so that it can be destroyed halfway while b goes on.
    auto a = std::make_unique<api_on_front>();
    api_on_front b;
    ASSERT_EQ(0, a->start());
    ASSERT_EQ(0, b.start());
    ASSERT_TRUE(a->up());
    ASSERT_TRUE(b.up());
    qw::login_answer la, lb;
    la.account_no = 1;
    lb.account_no = 2;
    ASSERT_TRUE(a->login(la, "acc_a"));
    ASSERT_TRUE(b.login(lb, "acc_b"));
    EXPECT_EQ("acc_a", qr::decode_login(a->sent(2055).at(0)).account);
    EXPECT_EQ("acc_b", qr::decode_login(b.sent(2055).at(0)).account);
    // The first argument is how many records the push carries and the second the ask volume of the
    // first one, as the waits and volumes below show.
    ASSERT_TRUE(a->front.peer().send_bytes(qw::push_of(1, 100)));
    ASSERT_TRUE(b.front.peer().send_bytes(qw::push_of(2, 200)));
    ASSERT_TRUE(a->spi.wait_count("OnMarketData", 1));
    ASSERT_TRUE(b.spi.wait_count("OnMarketData", 2));
    EXPECT_NE(a->spi.of("OnMarketData")[0].tid, b.spi.of("OnMarketData")[0].tid);
    EXPECT_EQ(100, a->spi.of("OnMarketData")[0].md.AskVolume1);
    EXPECT_EQ(200, b.spi.of("OnMarketData")[0].md.AskVolume1);
    // Checked once both of b's records are in: a still has just the one that its own front sent.
    EXPECT_EQ(1u, a->spi.count("OnMarketData"));
    a.reset(); // releases a
    ASSERT_TRUE(b.front.peer().send_bytes(qw::push_of(1, 300)));
    ASSERT_TRUE(b.spi.wait_count("OnMarketData", 3));
    // Index 2 is the third event, because b already holds the two records of the earlier push.
    EXPECT_EQ(300, b.spi.of("OnMarketData")[2].md.AskVolume1);
    KORVATradingDayField td{1};
    EXPECT_EQ(0, b.api->ReqTradingDay(&td, 1));
}

// An application Spi with a virtual destructor: its callbacks still land in their overrides.
struct app_spi : recording_md_spi {
    virtual ~app_spi() = default;
};

// Init gets the local spi and not f->spi, so the fixture's up() and login(), which watch the
// fixture's own recorder, cannot be used; each step waits on spi instead.
TEST(quot_api_e2e, a_whole_session_with_a_front_restart) {
    auto f = std::make_unique<api_on_front>();
    app_spi spi;
    f->front.script(2052, [](const std::string& p) {
        const qr::contracts c = qr::decode_contracts(p);
        std::vector<contract_result> rs;
        for (const auto& id : c.ids) {
            // Fails one chosen contract, so that a single request brings back both good results
            // and an error. The 13 ids travel as packages of 6, 6 and 1, so this script runs three
            // times.
            rs.push_back({id == "bad" ? 1012 : 0, id, "SHFE"});
        }
        return contracts_rsp(2053, static_cast<uint32_t>(c.request_id), rs);
    });
    f->front.script(2084, [](const std::string& p) {
        const qr::contracts c = qr::decode_contracts(p);
        // Both packages go back in one string: the result of the request first, then the snapshot
        // record, which is the callback order checked below.
        return contracts_rsp(2085, static_cast<uint32_t>(c.request_id), {{0, c.ids.at(0)}}) +
               qw::batch_2086({qw::record(c.ids.at(0), 7.5)}, 1);
    });
    f->front.script(
        2070, [](const std::string& p) { return tradingday_rsp(qr::decode_trading_day(p).request_id, "20261216"); });
    f->front.script(2089, [](const std::string& p) {
        const qr::sub_list s = qr::decode_sub_list(p);
        // The answer ends its list with a separator. The request text "m;c" comes back as "m;c;",
        // and the callback must still report "m;c".
        return sub_list_rsp(2091, s.request_id, s.exchange_id, s.sub_type, s.text + ";", "", 1);
    });
    ASSERT_EQ(0, f->api->Init(f->front.front().c_str(), &spi, -1, -1));
    ASSERT_TRUE(spi.wait_count("OnFrontConnected", 1));
    qw::login_answer la;
    la.account_no = 314;
    // The front has to know its answer before the login request reaches it, so this comes before
    // ReqUserLogin.
    f->front.auto_login(la);
    KORVAUserLoginField l = login_field("acct", "123456", 1);
    ASSERT_EQ(0, f->api->ReqUserLogin(&l));
    ASSERT_TRUE(spi.wait_count("OnRspUserLogin", 1));
    EXPECT_STREQ("acct", spi.of("OnRspUserLogin")[0].login.accountID);

    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        names.push_back("i" + std::to_string(i));
    }
    names.push_back("bad");
    // The pointers aim into the strings of names, so names must not grow from here on: a
    // reallocation would leave them dangling.
    std::vector<char*> ids;
    for (auto& n : names) {
        ids.push_back(n.data());
    }
    ASSERT_EQ(0, f->api->SubscribeMarketData(ids.data(), 13, 40));
    ASSERT_TRUE(spi.wait_count("OnRspSubMarketData", 13));
    const std::vector<md_event> subs = spi.of("OnRspSubMarketData");
    // The results must arrive in the order asked, across package borders. Index 12 is "bad", the
    // one that carries an error.
    for (size_t i = 0; i < 13; ++i) {
        EXPECT_STREQ(names[i].c_str(), subs[i].instr.InstrumentID);
        EXPECT_EQ(40, subs[i].instr.lRequestID);
        EXPECT_STREQ("acct", subs[i].instr.accountID);
        EXPECT_EQ(i == 12, subs[i].has_err);
    }
    // The refused contract is reported twice, by its own result with an error and by OnRspError.
    // The count is read without a wait, so both must be recorded by now.
    EXPECT_EQ(1u, spi.count("OnRspError"));
    ASSERT_TRUE(f->front.peer().send_bytes(qw::push_of(3, 1)));
    ASSERT_TRUE(spi.wait_count("OnMarketData", 3));

    char snap[] = "ag2612";
    char* sids[] = {snap};
    // Three requests go out with one wait, on the answer to the last; the order check below relies
    // on the answers coming back in the order asked.
    ASSERT_EQ(0, f->api->ReqQuotMarketSnapShot(sids, 1, 41));
    KORVATradingDayField td{42};
    ASSERT_EQ(0, f->api->ReqTradingDay(&td, 1));
    ASSERT_EQ(0, f->api->SubQuotData(KORVA_Variety_Opt, "DCE", {"m", "c"}, 43));
    ASSERT_TRUE(spi.wait_count("OnRspSubQuotData", 1));
    KORVAUserLogoutField o = logout_field("acct", 44);
    ASSERT_EQ(0, f->api->ReqUserLogout(&o));
    ASSERT_TRUE(spi.wait_count("OnRspUserLogout", 1));

    std::vector<std::string> tail;
    for (const std::string& n : spi.names()) {
        // Drops the callbacks that repeat or were counted above, which leaves one entry per step
        // of the session.
        if (n != "OnMarketData" && n != "OnRspSubMarketData" && n != "OnRspError") {
            tail.push_back(n);
        }
    }
    EXPECT_EQ(
        (std::vector<std::string>{"OnFrontConnected", "OnRspUserLogin", "OnRspMarketSnapShotData",
                                  "OnMarketSnapShotData", "OnRspTradingDay", "OnRspSubQuotData", "OnRspUserLogout"}),
        tail);
    EXPECT_STREQ("DCE", spi.of("OnRspMarketSnapShotData")[0].instr.exchangeID);
    EXPECT_TRUE(spi.of("OnMarketSnapShotData")[0].last);
    EXPECT_EQ(7.5, spi.of("OnMarketSnapShotData")[0].md.lastPrice);
    EXPECT_STREQ("20261216", spi.of("OnRspTradingDay")[0].td.date);
    const md_event q = spi.of("OnRspSubQuotData")[0];
    EXPECT_EQ(43, q.q_request);
    EXPECT_EQ("acct", q.q_account);
    EXPECT_EQ("DCE", q.q_exchange);
    EXPECT_EQ(KORVA_Variety_Opt, q.q_subtype);
    EXPECT_EQ("m;c", q.q_sub);

    // The front restarts: one disconnect per connect, then a new login.
    f->front.peer().drop_connection();
    ASSERT_TRUE(spi.wait_count("OnFrontDisconnected", 1));
    // No second Init is made: the api reconnects by itself and reports it with another
    // OnFrontConnected.
    ASSERT_TRUE(spi.wait_count("OnFrontConnected", 2));
    // A new link is not a new session, so requests get 33 until the next login.
    EXPECT_EQ(33, f->api->ReqTradingDay(&td, 1));
    ASSERT_EQ(0, f->api->ReqUserLogin(&l));
    ASSERT_TRUE(spi.wait_count("OnRspUserLogin", 2));
    // Released before the record is read, so that the final disconnect is in it; the pointer is
    // then nulled to keep the fixture from releasing a second time.
    f->api->Release();
    f->api = nullptr;
    std::vector<std::string> link;
    for (const std::string& n : spi.names()) {
        if (n == "OnFrontConnected" || n == "OnFrontDisconnected") {
            link.push_back(n);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"OnFrontConnected", "OnFrontDisconnected", "OnFrontConnected",
                                        "OnFrontDisconnected"}),
              link);
}

// One thread fires every kind of request while the other logs in and cuts the link 50 times. The
// return codes are ignored because they depend on the timing; what counts is that logins and
// reconnects keep coming and that packages arrive whole.
TEST(quot_api_threads, requests_race_logins_logouts_and_drops) {
    api_on_front f;
    f.front.auto_login(qw::login_answer{});
    std::atomic<bool> stop{false};
    ASSERT_EQ(0, f.start());
    ASSERT_TRUE(f.up());
    std::thread caller([&] {
        char m1[] = "m1";
        char* ids[] = {m1};
        KORVATradingDayField td{1};
        KORVAUserLogoutField o = logout_field("q01");
        KORVAUserLoginField l = login_field("q01", "123456");
        while (!stop.load()) {
            (void)f.api->SubscribeMarketData(ids, 1, 1);
            (void)f.api->UnSubscribeMarketData(ids, 1, 1);
            (void)f.api->ReqQuotMarketSnapShot(ids, 1, 1);
            (void)f.api->ReqTradingDay(&td, 1);
            (void)f.api->SubQuotData(KORVA_Variety_Ftr, "DCE", {"m"}, 1);
            (void)f.api->UnSubQuotData(KORVA_Variety_Ftr, "DCE", {"m"}, 1);
            (void)f.api->ReqUserLogout(&o);
            (void)f.api->ReqUserLogin(&l);
            // A pause between rounds: the spin lock has no turns, and the reconnect takes it too.
            std::this_thread::sleep_for(1ms);
        }
    });
    // Stops and joins on every way out, also when an ASSERT returns early; destroying a joinable
    // std::thread would end the process. Being declared after f, it runs first, so no request is
    // in flight when the api is released.
    struct joiner {
        std::atomic<bool>& stop;
        std::thread& t;
        ~joiner() {
            stop = true;
            t.join();
        }
    } join_caller{stop, caller};
    for (int i = 0; i < 50; ++i) {
        const size_t connects = f.spi.count("OnFrontConnected");
        // The caller logs out and in as well, so this thread's own login may be refused. An answer
        // to either thread's login raises the count and lets the round go on.
        const size_t logins = f.spi.count("OnRspUserLogin");
        KORVAUserLoginField l = login_field("q01", "123456");
        (void)f.api->ReqUserLogin(&l);
        // Generous: under ThreadSanitizer every lock round is slow.
        EXPECT_TRUE(wait_until([&] { return f.spi.count("OnRspUserLogin") > logins; }, 10s)) << i;
        f.front.peer().drop_connection();
        ASSERT_TRUE(f.spi.wait_count("OnFrontConnected", connects + 1, 10s)) << i;
    }
    stop = true;
    for (auto& r : f.front.received()) {
        // Requests written into each other would show up as a broken length or header; other
        // faults are let through.
        EXPECT_EQ(std::string::npos, r.fault.find("length"));
        EXPECT_EQ(std::string::npos, r.fault.find("header"));
    }
}

} // namespace
} // namespace quot_api_test
