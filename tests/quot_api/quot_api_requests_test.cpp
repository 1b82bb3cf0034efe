// The facade's return codes in check order and the bytes of every request, against the
// scripted quote front.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "quot_api_fixture.h"
#include "spin_wait.h"

namespace quot_api_test {
namespace {

using korva_test::log_capture;

// Everything posted before it has reached the front once the trading-day request with this id has.
void flush(api_on_front& f, uint32_t rid = 0x5EA1) {
    // Works because requests reach the front in the order posted. The front keeps what it
    // received, so a second flush with the same rid is satisfied by the older request unless
    // clear_packages() ran in between.
    KORVATradingDayField td{static_cast<int64_t>(rid)};
    // Needs a session, since a trading-day request is refused without one. A failing ASSERT leaves
    // this helper, not the test that called it.
    ASSERT_EQ(0, f.api->ReqTradingDay(&td, 1));
    ASSERT_TRUE(korva_test::wait_until(
        [&] {
            for (auto& p : f.front.of(2070)) {
                if (qr::decode_trading_day(p.bytes).request_id == rid) {
                    return true;
                }
            }
            return false;
        },
        5s));
}

// Takes one object through its states: before Init, connected, logged in, link lost. Many calls
// are wrong in two ways at once, and the code that comes back shows which check runs first.
TEST(quot_api_codes, init_and_session_checks_in_order) {
    api_on_front f;
    recording_md_spi spi;
    // A missing front or spi gets 62 and does not use up Init: the start() further down still
    // returns 0.
    EXPECT_EQ(62, f.api->Init(nullptr, &spi, -1, -1));
    EXPECT_EQ(62, f.api->Init(f.front.front().c_str(), nullptr, -1, -1));
    EXPECT_TRUE(log_capture().contains("[Init] param is null\n"));
    EXPECT_EQ(0, f.api->SetBusyPolling(10, 5)); // no engine yet

    // Before Init: not connected, not logged in.
    EXPECT_EQ(62, f.api->ReqUserLogin(nullptr));
    KORVAUserLoginField l13 = login_field("", "123456");
    // Fills the whole array, so the account has no terminator and is refused with 1, ahead of the
    // 159 for a missing connection.
    std::memset(l13.accountID, 'a', sizeof l13.accountID);
    EXPECT_EQ(1, f.api->ReqUserLogin(&l13));
    KORVAUserLoginField l5 = login_field("q01", "12345");
    // The password is too short, yet the code is 159: the connection is checked before the
    // password. Once connected, the same length gets 2.
    EXPECT_EQ(159, f.api->ReqUserLogin(&l5));
    KORVAUserLogoutField o13 = logout_field("");
    std::memset(o13.accountID, 'a', sizeof o13.accountID);
    KORVAUserLogoutField o = logout_field("q01");
    EXPECT_EQ(62, f.api->ReqUserLogout(nullptr));
    EXPECT_EQ(1, f.api->ReqUserLogout(&o13));
    EXPECT_EQ(159, f.api->ReqUserLogout(&o));
    KORVATradingDayField td{3};
    // The null check comes before the session check, so 62 wins over 33.
    EXPECT_EQ(62, f.api->ReqTradingDay(nullptr, 1));
    EXPECT_EQ(33, f.api->ReqTradingDay(&td, 1));
    char id[] = "m2501";
    char* ids[] = {id};
    // A count of zero or less is a parameter error and is found before the missing session.
    for (int count : {0, -1}) {
        EXPECT_EQ(62, f.api->SubscribeMarketData(ids, count, 1));
        EXPECT_EQ(62, f.api->UnSubscribeMarketData(ids, count, 1));
        EXPECT_EQ(62, f.api->ReqQuotMarketSnapShot(ids, count, 1));
    }
    EXPECT_EQ(62, f.api->SubscribeMarketData(nullptr, 1, 1));
    EXPECT_EQ(33, f.api->SubscribeMarketData(ids, 1, 1));
    EXPECT_EQ(33, f.api->ReqQuotMarketSnapShot(ids, 1, 1));
    log_capture().clear();
    // "dce" is no known exchange name, but the missing session is found first, so the name is not
    // even logged. The same call after login gets 62.
    EXPECT_EQ(33, f.api->SubQuotData(KORVA_Variety_Ftr, "dce", {"m"}, 1));
    EXPECT_EQ(33, f.api->UnSubQuotData(KORVA_Variety_Ftr, "dce", {"m"}, 1));
    EXPECT_FALSE(log_capture().contains("dce"));

    ASSERT_EQ(0, f.start());
    EXPECT_EQ(108, f.api->Init(f.front.front().c_str(), &f.spi, -1, -1));
    EXPECT_TRUE(log_capture().contains("[Init] ns_quarlo::TS_RET_API_INIT_DUPLICATE\n"));
    EXPECT_EQ(0, f.api->SetBusyPolling(10, 5));
    // The same pair of numbers swapped is refused, whereas 10 and 5 were taken both before and
    // after Init.
    EXPECT_EQ(1, f.api->SetBusyPolling(5, 10));
    ASSERT_TRUE(f.up());

    // Connected, not logged in.
    EXPECT_EQ(33, f.api->ReqUserLogout(&o));
    KORVAUserLoginField l41 = login_field("q01", "");
    std::memset(l41.passwd, 'p', sizeof l41.passwd); // no NUL in the field
    EXPECT_EQ(2, f.api->ReqUserLogin(&l41));
    // 5 and 17 characters are refused, while the six of "123456" pass wherever these tests log in.
    for (const char* pw : {"12345", "12345678901234567"}) {
        KORVAUserLoginField bad = login_field("q01", pw);
        EXPECT_EQ(2, f.api->ReqUserLogin(&bad)) << pw;
    }
    // None of the refused logins may have put a package on the wire.
    EXPECT_EQ(0u, f.front.count(2055));

    qw::login_answer v2;
    // With this version in the login answer the snapshot request below is refused with 169,
    // although the session is good.
    v2.trade_version = 2;
    ASSERT_TRUE(f.login(v2));
    // Too short a password on purpose: the answer is 30, so an existing session is noticed before
    // the password is looked at.
    KORVAUserLoginField again = login_field("q01", "12345");
    log_capture().clear();
    EXPECT_EQ(30, f.api->ReqUserLogin(&again));
    EXPECT_TRUE(log_capture().contains("ns_quarlo::TS_RET_RELOGGIN, accountID:q01\n"));
    EXPECT_EQ(169, f.api->ReqQuotMarketSnapShot(ids, 1, 1));
    log_capture().clear();
    // One character more than the 833 that a single item may have.
    EXPECT_EQ(62, f.api->SubQuotData(KORVA_Variety_Ftr, "DCE", {std::string(834, 'x')}, 1));
    EXPECT_TRUE(log_capture().contains("sub_data is invalid<"));
    EXPECT_EQ(62, f.api->SubQuotData(KORVA_Variety_Ftr, "dce", {"m"}, 1));

    // The link goes: the session with it.
    f.front.peer().drop_connection();
    ASSERT_TRUE(f.spi.wait_count("OnFrontDisconnected", 1));
    // Stops the api's own reconnect from succeeding, so that the codes below are read while the
    // object has no link.
    f.front.peer().refuse(true);
    EXPECT_EQ(33, f.api->ReqTradingDay(&td, 1));
    EXPECT_EQ(33, f.api->SubscribeMarketData(ids, 1, 1));
    EXPECT_EQ(33, f.api->UnSubscribeMarketData(ids, 1, 1));
    EXPECT_EQ(33, f.api->ReqQuotMarketSnapShot(ids, 1, 1));
    EXPECT_EQ(33, f.api->SubQuotData(KORVA_Variety_Ftr, "DCE", {"m"}, 1));
    KORVAUserLoginField good = login_field("q01", "123456");
    // For login and logout a lost link shows as 159, the same as before Init, while the other
    // requests report the missing session with 33.
    EXPECT_EQ(159, f.api->ReqUserLogin(&good));
    EXPECT_EQ(159, f.api->ReqUserLogout(&o));
    f.front.peer().refuse(false);
}

TEST(quot_api_codes, failed_init_keeps_the_spi_and_may_be_retried) {
    api_on_front f;
    log_capture().clear();
    // 70000 is above 65535, the highest port number, and gives 61.
    EXPECT_EQ(61, f.api->Init("tcp://1.2.3.4:70000", &f.spi, -1, -1));
    EXPECT_TRUE(log_capture().contains("[Init] init failed. q5_api init error:61\n"));
    // An IPv6 address without its brackets gives 6; "[::1]" is taken.
    EXPECT_EQ(6, f.api->Init("tcp6://::1:9000", &f.spi, -1, -1));
    // Not 108: an Init that failed does not count as the first one.
    ASSERT_EQ(0, f.start());
    EXPECT_TRUE(f.up());
}

// From the moment a login is out until it is answered, and after that while logged in, another
// login gets 30 and sends nothing: the engine thread is held inside the answer's handling.
TEST(quot_api_codes, a_login_while_the_first_answer_is_handled_gets_30) {
    api_on_front f;
    ASSERT_EQ(0, f.start());
    ASSERT_TRUE(f.up());
    f.front.auto_login({});
    // The fixture sets WARN; the level is lowered for the log line at which the engine thread is
    // to be held.
    f.api->SetLogLevel(LOG_LEVEL_DEBUG, LOG_LEVEL_CHECK);
    // Lets the engine thread go even when an ASSERT returns early. It is declared after f and so
    // runs before f releases the api, which joins that thread and would otherwise wait for a held
    // one.
    const struct releaser {
        ~releaser() { log_capture().release(); }
    } let_go_at_the_end{};
    // Armed before the login is sent, or the answer could pass this point unheld.
    log_capture().hold_at("[on_rsp_login] Start");
    KORVAUserLoginField first = login_field("q01", "123456", 1);
    KORVAUserLoginField second = login_field("q01", "123456", 2);
    ASSERT_EQ(0, f.api->ReqUserLogin(&first));
    ASSERT_TRUE(log_capture().wait_held(10s));
    // The first answer has arrived but its callback has not been made, so the refusal rests on the
    // login under way and not on a finished one.
    EXPECT_EQ(30, f.api->ReqUserLogin(&second));
    log_capture().release();
    ASSERT_TRUE(f.spi.wait_count("OnRspUserLogin", 1));
    EXPECT_EQ(30, f.api->ReqUserLogin(&second));
    f.api->SetLogLevel(LOG_LEVEL_WARN, LOG_LEVEL_CHECK);
    // Brings the front up to date before the count, so that a second login, had one been sent,
    // would be seen.
    flush(f);
    EXPECT_EQ(1u, f.sent(2055).size());
}

// A logout that waits for the request lock while the link drops reads the session under the lock,
// where the drop has ended it: 33, not a logout decided on a session gone.
TEST(quot_api_codes, a_logout_waiting_at_the_lock_while_the_link_drops_gets_33) {
    api_on_front f;
    ASSERT_EQ(0, f.start());
    ASSERT_TRUE(f.up());
    ASSERT_TRUE(f.login());
    // No reconnect may succeed here, or the logout could meet a new link instead of the lost one.
    f.front.peer().refuse(true);
    q5_api::q5_merlin_imp* native = imp_of(f.api)->native_layer();
    // With the lock held by this thread, the logout below gets as far as the lock and waits there.
    native->lock_request();
    int code = -1;
    std::thread t([&] {
        KORVAUserLogoutField o = logout_field("q01");
        code = f.api->ReqUserLogout(&o);
    });
    // The drop must come after the other thread has reached the lock; otherwise the logout might
    // see the lost link before it ever waits.
    const bool spinning = korva_test::wait_spinning(t);
    f.front.peer().drop_connection();
    // The disconnect is reported while this thread still holds the request lock, so its delivery
    // must not need that lock.
    const bool dropped = f.spi.wait_count("OnFrontDisconnected", 1);
    native->unlock_request();
    t.join();
    // The results are judged only after the unlock and the join: an ASSERT that returned earlier
    // would leave the lock held and destroy a joinable thread.
    EXPECT_TRUE(spinning);
    EXPECT_TRUE(dropped);
    EXPECT_EQ(33, code);
    f.front.peer().refuse(false);
}

// The front takes tcp:// and tcp6:// with a numeric address; a host name is never resolved.
TEST(quot_api_codes, each_front_form_and_its_code) {
    const struct {
        const char* scheme_and_host; // the front's port is appended
        int code;
    } cases[] = {
        {"tcp://127.0.0.1", 0}, {"tcp6://[::1]", 0},       {"udp://127.0.0.1", 61},
        {"tcp://fronthost", 6}, {"tcp6://[fronthost]", 6}, {"tcp://127.0.0.1.1", 6},
    };
    for (const auto& c : cases) {
        api_on_front f;
        const std::string front = f.front.front();
        const std::string addr = c.scheme_and_host + front.substr(front.rfind(':'));
        // Counted with the front already running, so any difference comes from Init.
        const size_t threads = korva_test::thread_count();
        EXPECT_EQ(c.code, f.api->Init(addr.c_str(), &f.spi, -1, -1)) << addr;
        if (c.code != 0) {
            EXPECT_EQ(threads, korva_test::thread_count()) << addr << ": no engine thread";
        }
    }
}

TEST(quot_api_codes, factory_logs_its_version_and_starts_nothing) {
    // Creating and releasing an object without Init must leave the number of threads alone at both
    // points.
    const size_t threads = korva_test::thread_count();
    log_capture().clear();
    KORVAMdApi* api = KORVAMdApi::CreateKORVAMdApi();
    ASSERT_NE(nullptr, api);
    EXPECT_TRUE(log_capture().contains("API VERSION:1.1.30.0,API PROTOCOL VERSION:1.2.10.0"));
    EXPECT_EQ(threads, korva_test::thread_count());
    api->SetLogLevel(LOG_LEVEL_WARN, LOG_LEVEL_WARN);
    api->Release();
    EXPECT_EQ(threads, korva_test::thread_count());
}

TEST(quot_api_bytes, login_logout_and_trading_day) {
    api_on_front f;
    ASSERT_EQ(0, f.start());
    ASSERT_TRUE(f.up());
    qw::login_answer a;
    a.account_no = 0xA1B2C3D4u;
    f.front.auto_login(a);
    // The public request id has 64 bits and the wire carries the low 32: 0x100000007 arrives as 7.
    // The two requests further down check the same with 9 and 0xB.
    KORVAUserLoginField l = login_field("abc", "123456", 0x100000007LL);
    ASSERT_EQ(0, f.api->ReqUserLogin(&l));
    ASSERT_TRUE(f.spi.wait_count("OnRspUserLogin", 1));
    const std::string p = f.sent(2055).at(0);
    // A 44-byte header and a body of 173. The other sizes in this test split the same way: 55 is
    // 44 + 11 and 61 is 44 + 17.
    ASSERT_EQ(217u, p.size());
    const qr::login d = qr::decode_login(p);
    EXPECT_EQ(7u, d.request_id);
    EXPECT_EQ("abc", d.account);
    // "abc" takes bytes 4 to 6 of the body, and the rest of the account field, up to 17, must be
    // zero. The zero checks below do the same for the other texts, so that no stray memory goes
    // out.
    EXPECT_TRUE(qr::zeros(p, 7, 17));
    EXPECT_EQ("Bwglm6W96cb744+lmpG4HJ4b4bgjNZJguoeM7h3Aklz=", d.password);
    EXPECT_TRUE(qr::zeros(p, 17 + 44, 66));
    EXPECT_EQ("1.2.10.0", d.protocol_version);
    EXPECT_TRUE(qr::zeros(p, 66 + 8, 83));
    EXPECT_EQ("127.0.0.1", d.local_ip);
    EXPECT_EQ("", d.mac); // loopback has no MAC
    EXPECT_TRUE(qr::zeros(p, 148, 173));

    KORVATradingDayField td{0x100000009LL};
    ASSERT_EQ(0, f.api->ReqTradingDay(&td, 300));
    KORVAUserLogoutField o = logout_field("abc", 0x10000000BLL);
    ASSERT_EQ(0, f.api->ReqUserLogout(&o));
    ASSERT_TRUE(f.spi.wait_count("OnRspUserLogout", 1));
    const std::string t = f.sent(2070).at(0);
    ASSERT_EQ(55u, t.size());
    const qr::trading_day dt = qr::decode_trading_day(t);
    EXPECT_EQ(0xA1B2C3D4u, dt.account_no);
    EXPECT_EQ(9u, dt.request_id);
    EXPECT_EQ(44, dt.exchange_id); // 300 as one byte
    const std::string lo = f.sent(2057).at(0);
    ASSERT_EQ(61u, lo.size());
    EXPECT_EQ(0xBu, qr::decode_logout(lo).request_id);
    EXPECT_EQ("abc", qr::decode_logout(lo).account);
    // Logged out: requests are refused again.
    EXPECT_EQ(33, f.api->ReqTradingDay(&td, 1));
}

// Starts a test with a session in place. The checks are EXPECT because gtest's ASSERT cannot be
// used in a constructor, so a failed login is reported but the test body still runs.
struct logged_in : api_on_front {
    logged_in() {
        EXPECT_EQ(0, start());
        EXPECT_TRUE(up());
        qw::login_answer a;
        // Four different bytes, so that a wrong byte order or offset would show.
        a.account_no = 0xA1B2C3D4u;
        EXPECT_TRUE(login(a));
    }
};

TEST(quot_api_bytes, per_contract_batching) {
    logged_in f;
    std::vector<std::string> names;
    for (int i = 0; i < 13; ++i) {
        names.push_back("c" + std::to_string(i));
    }
    // Index 13, longer than the 64 characters that are sent; the first call passes a count of 13
    // and leaves it out.
    names.push_back(std::string(70, 'L'));
    std::vector<char*> ids;
    for (auto& n : names) {
        ids.push_back(n.data());
    }
    char empty[] = "";
    char m1[] = "m1";
    char m7[] = "m7";
    char m8[] = "m8";

    ASSERT_EQ(0, f.api->SubscribeMarketData(ids.data(), 13, 7));
    flush(f);
    std::vector<std::string> s = f.sent(2052);
    ASSERT_EQ(3u, s.size());
    // 13 ids fill two packages of six and one of one.
    const uint32_t want_n[] = {6, 6, 1};
    for (size_t k = 0; k < 3; ++k) {
        // The size does not depend on how many ids are inside: a header of 44 plus a body of 17 +
        // 6 * 136 = 833.
        EXPECT_EQ(877u, s[k].size());
        const qr::contracts c = qr::decode_contracts(s[k]);
        EXPECT_EQ(7, c.request_id);
        EXPECT_EQ(0xA1B2C3D4u, c.account_no);
        EXPECT_EQ(833u, c.body_len);
        EXPECT_EQ(want_n[k], c.contract_num);
        for (size_t i = 0; i < c.ids.size(); ++i) {
            // Package k starts at id 6 * k, so the order is kept across packages.
            EXPECT_EQ(names[6 * k + i], c.ids[i]);
        }
    }

    struct row {
        std::vector<char*> ids;
        int count;
        // The ids expected in each package, in order of sending.
        std::vector<std::vector<std::string>> pkgs;
    };
    char* l70 = ids[13];
    const std::string l64(64, 'L');
    // Only the group is cut short, not the request. In the last row eight ids split into six and
    // two: the first group stops after m1, while m7 and m8 still go out in the second.
    const row rows[] = {
        {{nullptr, m1}, 2, {{}}},       // a null first id: one empty package
        {{l70}, 1, {{l64}}},            // cut to 64 characters
        {{m1, empty, m7}, 3, {{"m1"}}}, // the rest of its group is skipped
        {{m1, empty, m1, m1, m1, m1, m7, m8}, 8, {{"m1"}, {"m7", "m8"}}},
    };
    // Subscribe, unsubscribe and snapshot share one body layout, so the same rows must give the
    // same packages.
    for (uint32_t tid : {2052u, 2061u, 2084u}) {
        for (const row& r : rows) {
            // Needed in each round: it makes the counts start at zero and keeps flush from
            // accepting the trading-day request of the round before.
            f.front.peer().clear_packages();
            std::vector<char*> in = r.ids;
            int rc = -1;
            if (tid == 2052) {
                rc = f.api->SubscribeMarketData(in.data(), r.count, 11);
            } else if (tid == 2061) {
                rc = f.api->UnSubscribeMarketData(in.data(), r.count, 11);
            } else {
                rc = f.api->ReqQuotMarketSnapShot(in.data(), r.count, 11);
            }
            ASSERT_EQ(0, rc);
            flush(f);
            const std::vector<std::string> got = f.sent(tid);
            ASSERT_EQ(r.pkgs.size(), got.size()) << tid;
            for (size_t k = 0; k < got.size(); ++k) {
                const qr::contracts c = qr::decode_contracts(got[k]);
                EXPECT_EQ(11, c.request_id);
                EXPECT_EQ(833u, c.body_len);
                EXPECT_EQ(0, c.rsv);
                EXPECT_EQ(r.pkgs[k], c.ids) << tid;
                // Unused slots are zero to the end of the body: with one id that is from 17 + 136
                // = 153 to 833.
                EXPECT_TRUE(qr::zeros(got[k], 17 + 136 * c.ids.size(), 833));
                if (!c.ids.empty() && c.ids[0] == l64) {
                    // The cut id ends at 64 within its slot of 136 bytes, so the rest of the slot
                    // must be zero.
                    EXPECT_TRUE(qr::zeros(got[k], 17 + 64, 17 + 136));
                }
            }
        }
    }

    // A count the wire's u16 cannot carry is refused and sends nothing.
    f.front.peer().clear_packages();
    // 65536 is one more than 16 bits can hold; cast down it would read as 0.
    std::vector<char*> many(65536, m1);
    EXPECT_EQ(62, f.api->SubscribeMarketData(many.data(), 65536, 1));
    flush(f);
    EXPECT_EQ(0u, f.front.count(2052));
    // The largest count it can carry is sent whole: 10,923 packages of up to 6 ids.
    EXPECT_EQ(0, f.api->SubscribeMarketData(many.data(), 65535, 2));
    ASSERT_TRUE(f.front.wait_count(2052, 10923, 30s));
    const std::vector<korva_test::quot_received> big = f.front.of(2052);
    // The wait is satisfied by 10923 or more, so the exact number is checked here. 65535 = 6 *
    // 10922 + 3, hence the 3 ids in the last package.
    ASSERT_EQ(10923u, big.size());
    EXPECT_EQ(6u, qr::decode_contracts(big.front().bytes).contract_num);
    EXPECT_EQ(3u, qr::decode_contracts(big.back().bytes).contract_num);
    EXPECT_EQ("m1", qr::decode_contracts(big.back().bytes).ids.at(2));
}

TEST(quot_api_bytes, a_refused_login_answer_still_replaces_number_and_version) {
    logged_in f; // version 3
    qw::login_answer no;
    no.error_id = 2056;
    no.trade_version = 2;
    no.account_no = 99;
    // Sent by the front on its own, with no login request behind it; the api still reports it as a
    // second OnRspUserLogin.
    ASSERT_TRUE(f.front.peer().send_bytes(qw::login_rsp(no, 1)));
    ASSERT_TRUE(f.spi.wait_count("OnRspUserLogin", 2));
    char m1[] = "m1";
    char* ids[] = {m1};
    // The refused answer carried version 2, and that already decides this request.
    EXPECT_EQ(169, f.api->ReqQuotMarketSnapShot(ids, 1, 1));
    ASSERT_EQ(0, f.api->SubscribeMarketData(ids, 1, 1)); // still logged in
    flush(f);
    // The number sent is the 99 of the refused answer, no longer the one from the login that
    // succeeded.
    EXPECT_EQ(99u, qr::decode_contracts(f.sent(2052).at(0)).account_no);
}

TEST(quot_api_bytes, list_packing_names_and_types) {
    logged_in f;
    struct row {
        std::vector<std::string> items;
        // A 62 does not mean that nothing was sent. With 500, 500 and 834 characters the first
        // item goes out when the second does not fit beside it; then the third is refused and the
        // second is never sent.
        int rc;
        std::vector<std::pair<int, size_t>> pkgs; // item count, text length
    };
    // Items are joined by one separator as long as the text stays within 833: 400 + 1 + 400 = 801
    // fits but a third 400 does not, 416 + 1 + 416 = 833 just fits, and 500 + 1 + 500 does not. A
    // list without items still sends one package with a count of 0.
    const row rows[] = {
        {{std::string(500, 'a'), std::string(500, 'b'), std::string(500, 'c')}, 0, {{1, 500}, {1, 500}, {1, 500}}},
        {{std::string(400, 'a'), std::string(400, 'b'), std::string(400, 'c')}, 0, {{2, 801}, {1, 400}}},
        {{std::string(416, 'a'), std::string(416, 'b')}, 0, {{2, 833}}},
        {{std::string(833, 'a')}, 0, {{1, 833}}},
        {{std::string(834, 'a')}, 62, {}},
        {{std::string(500, 'a'), std::string(500, 'b'), std::string(834, 'c')}, 62, {{1, 500}}},
        {{}, 0, {{0, 0}}},
    };
    for (const row& r : rows) {
        f.front.peer().clear_packages();
        EXPECT_EQ(r.rc, f.api->SubQuotData(KORVA_Concrete_Contract, "SHFE", r.items, 0x100000005LL));
        flush(f);
        const std::vector<std::string> got = f.sent(2089);
        ASSERT_EQ(r.pkgs.size(), got.size());
        for (size_t k = 0; k < got.size(); ++k) {
            const qr::sub_list s = qr::decode_sub_list(got[k]);
            EXPECT_EQ(r.pkgs[k].first, s.item_count);
            EXPECT_EQ(r.pkgs[k].second, s.text.size());
            // Header, fixed part, text and one byte after it: a text of 801 gives a package of 864
            // and a body of 820.
            EXPECT_EQ(44 + 18 + s.text.size() + 1, got[k].size());
            EXPECT_EQ(18 + s.text.size() + 1, s.body_len);
            EXPECT_EQ(5u, s.request_id);
            EXPECT_EQ(0xA1B2C3D4u, s.account_no);
            // SHFE is number 3, its place in the names array below.
            EXPECT_EQ(3, s.exchange_id);
            EXPECT_EQ(4, s.sub_type);
        }
    }
    // The position in this array is the exchange number expected on the wire, so the order
    // matters.
    const char* names[] = {"*", "DCE", "CZCE", "SHFE", "CFFEX", "INE", "GFEX"};
    f.front.peer().clear_packages();
    for (int i = 0; i < 7; ++i) {
        // Types 0 to 3 go out as 1 to 4. The item already contains a separator and must pass
        // through unchanged.
        ASSERT_EQ(0, f.api->UnSubQuotData(static_cast<KORVAQuotSubType>(i % 4), names[i], {"x;y"}, i));
    }
    log_capture().clear();
    // A type outside 0 to 3 is logged but not refused: the package is still sent, and it carries 7
    // itself, without the 1 that is added to the known types.
    ASSERT_EQ(0, f.api->UnSubQuotData(static_cast<KORVAQuotSubType>(7), "DCE", {"z"}, 7));
    EXPECT_TRUE(log_capture().contains("SubType is invalid 7\n"));
    flush(f);
    const std::vector<std::string> got = f.sent(2090);
    // The seven exchanges plus the request with the odd type.
    ASSERT_EQ(8u, got.size());
    for (int i = 0; i < 7; ++i) {
        const qr::sub_list s = qr::decode_sub_list(got[i]);
        EXPECT_EQ(i, s.exchange_id);
        EXPECT_EQ(i % 4 + 1, s.sub_type);
        EXPECT_EQ("x;y", s.text);
    }
    EXPECT_EQ(7, qr::decode_sub_list(got[7]).sub_type);
}

} // namespace
} // namespace quot_api_test
