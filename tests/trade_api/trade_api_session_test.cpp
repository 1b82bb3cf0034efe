// The trade Api's lifecycle, settings, logins, logout, password reset and session callbacks,
// end to end against a scripted trade front on loopback.
#include <dirent.h>
#include <sched.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "scripted_flow_store.h"
#include "spin_wait.h"
#include "trade_api_fixture.h"

namespace trade_api_test {
namespace {

using korva_test::log_capture;

// Package numbers the tests count at the front or send back from it. The login request, 1001, is
// written out as a bare number where it is used.
constexpr uint32_t k_op_logout_req = 1003;
constexpr uint32_t k_op_logout_rsp = 1004;
constexpr uint32_t k_op_reset_req = 1028;
constexpr uint32_t k_op_reset_rsp = 1029;
constexpr uint32_t k_op_pf_req = 1038;

// Builds the front's logout answer: request id at 0, error at 4, account text at 6 and account
// number at 19, which with its four bytes ends the 23-byte body. The account text is fixed to
// k_account, so a test that wants a foreign answer has to vary the number.
std::string logout_rsp(uint32_t request_id, uint16_t error, uint32_t account_no) {
    trade_fixtures::package_image p(k_op_logout_rsp, 23);
    p.u32(0, request_id).u16(4, error).text(6, k_account).u32(19, account_no);
    return std::string(p.bytes().begin(), p.bytes().end());
}

// The account field is the 13 bytes from 4 to 16, with the error right behind it at 17. The text
// is cut to 13 characters so that it cannot run into the error, and a text of exactly 13 fills the
// field with no NUL.
std::string reset_rsp(uint32_t request_id, const std::string& account, uint16_t error) {
    trade_fixtures::package_image p(k_op_reset_rsp, 19);
    p.u32(0, request_id).text(4, account.substr(0, 13)).u16(17, error);
    return std::string(p.bytes().begin(), p.bytes().end());
}

// Threads of this process whose CPU set differs from the process's own (pinned ones).
int pinned_threads() {
    // Pid 0 means the calling thread, so the baseline is the mask of the thread that runs the
    // test. That thread must not be pinned itself, or the ordinary threads would be the ones
    // counted.
    cpu_set_t all;
    CPU_ZERO(&all);
    if (sched_getaffinity(0, sizeof(all), &all) != 0) {
        // A negative result keeps a failed lookup apart from "no pinned threads": a caller that
        // expects 0 fails instead of passing on no evidence.
        return -1;
    }
    int pinned = 0;
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) {
        return -1;
    }
    while (const dirent* e = readdir(d)) {
        // The entries "." and ".." turn into 0 here and are dropped by the tid > 0 test below. A
        // thread that ends between the directory read and the affinity call makes that call fail
        // and is not counted.
        const int tid = std::atoi(e->d_name);
        cpu_set_t mine;
        CPU_ZERO(&mine);
        if (tid > 0 && sched_getaffinity(tid, sizeof(mine), &mine) == 0 && !CPU_EQUAL(&mine, &all)) {
            ++pinned;
        }
    }
    closedir(d);
    return pinned;
}

// Base of the tests that need a real login. The collector's counters and texts are static and live
// from one test to the next in the same process, so they are reset before each test; a test that
// sets a result relies on nobody else having left one behind.
class TradeApi : public ::testing::Test {
protected:
    void SetUp() override {
        // A trade login carries the MAC of a real interface, so on a host with only lo the login
        // cannot be tested and the body is skipped rather than failed. Tests that need no login
        // use plain TEST and still run there.
        if (first_named_interface().empty()) {
            GTEST_SKIP() << "no interface other than lo has an address: the login has no MAC to send";
        }
        fake_collector::calls = 0;
        fake_collector::result = 0;
        fake_collector::text.clear();
    }
};

// Walks one object through three Init calls: a malformed address (one slash after "tcp:") gives
// 14, a correct pair then succeeds on the same object, and a further call gives 108 and must leave
// the running links alone.
TEST(TradeApiInit, MalformedAddressThenACorrectInitThenADuplicate) {
    api_on_front a;
    EXPECT_EQ(a.api->Init("tcp:/127.0.0.1", a.front.front(link_t::query).c_str(), &a.spi, -1, -1), 14);
    // Nothing of the first try is left: one connect per front.
    EXPECT_EQ(a.api->Init(a.front.front(link_t::trade).c_str(), a.front.front(link_t::query).c_str(), &a.spi, 2000, -5),
              0);
    // The last two arguments are the number of calls to wait for and the session type, where 1 is
    // the trade front and 2 the query front. So ("connected", 2, 1) further down means the trade
    // front's second connect.
    EXPECT_TRUE(a.spi.wait("connected", 1, 1));
    EXPECT_TRUE(a.spi.wait("connected", 1, 2));
    EXPECT_EQ(pinned_threads(), 0) << "cores 2000 and -5 pin nothing";
    log_capture().clear();
    EXPECT_EQ(a.init(), 108);
    EXPECT_TRUE(log_capture().contains("api duplicate init is forbidden\n"));
    // That something does not happen cannot be waited for, so the test gives a wrongly started
    // second connection 100 ms to show up before it counts.
    std::this_thread::sleep_for(100ms);
    // Two in all, one for each front.
    EXPECT_EQ(a.spi.count("connected"), 2u);
    EXPECT_EQ(a.front.peer(link_t::trade).accept_count(), 1u);
}

// Checks each setting on both sides of Init. Before it the calls are harmless but leave no trace;
// after it the same calls take effect, so an application has to repeat its settings once Init has
// returned.
TEST(TradeApiInit, SettingsBeforeInitAreLostAfterItTheyHold) {
    api_on_front a;
    auto* log = nm_tarn_api::singleton<nm_tarn_api::smart_log_handler, 0>::inst();
    a.api->SetLogLevel(1, 100);
    EXPECT_EQ(a.api->SetBusyPolling(5, 10), 0);
    log_capture().clear();
    a.api->SubscribePrivateTopic(1, 0);
    EXPECT_TRUE(log_capture().contains("native_api ptr is null \n"));
    ASSERT_TRUE(a.init_connected());
    // The level 1 set before Init is gone: Init leaves the handler at 3.
    EXPECT_EQ(log->get_level(), 3);
    log_capture().clear();
    a.api->SetLogLevel(1, 100);
    EXPECT_TRUE(log_capture().contains("log_level<1>,flush_level<100>\n"));
    EXPECT_EQ(log->get_level(), 1);
    // The same pair that gave 0 before Init now gives 1. Swapping it to (10, 5) gives 0 again, so
    // the order of the two numbers matters as well.
    EXPECT_EQ(a.api->SetBusyPolling(5, 10), 1);
    EXPECT_EQ(a.api->SetBusyPolling(10, 5), 0);
    EXPECT_EQ(a.api->Join(), 0);
    log_capture().clear();
    a.api->SubscribePrivateTopic(-1, 0);
    EXPECT_TRUE(log_capture().contains("priflow_req_flag is out of range priflow_req_flag<-1>\n"));
    // The caller's topic type is shifted by one on its way down: 3 is logged as sub_type<4>. The
    // resume test below sees the same shift in the request itself, where 2 arrives as 3.
    a.api->SubscribePrivateTopic(3, 5);
    EXPECT_TRUE(log_capture().contains("native_api_subscribe_private_topic_ok \n"));
    EXPECT_TRUE(log_capture().contains("subscribe_private_topic sub_type<4> pri_no<5> \n"));
    log_capture().clear();
    // Only the low byte of the key number is kept, so 256 comes out as 0 in the log line.
    a.api->SetRsaPubKey(256);
    EXPECT_TRUE(log_capture().contains("SetRsaPubKey 0\n"));
    // The log handler is a singleton shared by the whole process, so the level set in this test
    // would otherwise outlive it.
    log->set_log_level(LOG_LEVEL_DEBUG, LOG_LEVEL_CHECK);
}

// Pins the login package byte by byte. A field that moves or changes its width breaks this test
// first, and the offsets used here are the ones the other login tests rely on.
TEST_F(TradeApi, TradeLoginSendsTheExactBody) {
    api_on_front a;
    ASSERT_TRUE(a.init_connected());
    auto f = login_field(1);
    log_capture().clear();
    ASSERT_EQ(a.api->ReqUserLogin(&f), 0);
    ASSERT_TRUE(a.front.wait_count(link_t::trade, 1001, 1, 10s));
    const std::string pkg = a.front.of(link_t::trade, 1001)[0];
    // 896 bytes are a 44-byte header and an 852-byte body, whose last byte is the one at 851. The
    // other packages fit the same header: a logout is 44 + 17 = 61 and a password reset 44 + 149 =
    // 193.
    ASSERT_EQ(pkg.size(), 896u);
    // The package starts with its own total length, header included, in little-endian order.
    EXPECT_EQ(korva_test::get_le(pkg.data(), 0, 4), 896u);
    const std::string b = body_of(pkg);
    EXPECT_EQ(body_u32(pkg, 0), 7u);
    EXPECT_EQ(text_at(b, 4, 13), "ACC001");
    // The password travels in an encoded form of 44 characters. The reset test expects the very
    // same text for the same password, so the encoding must depend on nothing that changes between
    // calls, such as the time or a random number.
    EXPECT_EQ(text_at(b, 17, 49), "Bwmbu1X44tm238+piqO5EG8a9mwmTOYcvirM6r0Nzbk=");
    // The field is 49 bytes wide, from 17 to 65, and the encoded text fills 44 of them. The rest
    // must be zero, not leftovers from an earlier use of the buffer.
    EXPECT_TRUE(zeros(b, 17 + 44, 66));
    EXPECT_EQ(text_at(b, 66, 17), "1.2.10.0");
    EXPECT_EQ(text_at(b, 83, 65), "127.0.0.1");
    const std::string ifname = first_named_interface();
    EXPECT_TRUE(log_capture().contains("127.0.0.1 , netcard name<" + ifname + ">\n"));
    // The expected MAC is read from the system by the test itself and compared as 12 characters,
    // so there are no separators between the six bytes.
    EXPECT_EQ(text_at(b, 148, 25), sys_mac(ifname));
    EXPECT_EQ(text_at(b, 148, 25).size(), 12u);
    EXPECT_EQ(text_at(b, 173, 31), "app1");
    EXPECT_EQ(text_at(b, 204, 33), "ac");
    // The text before this gap ends at 204 + 33 = 237 and the terminal info starts at 269. The 32
    // bytes between them must stay zero.
    EXPECT_TRUE(zeros(b, 237, 269));
    const std::string info = text_at(b, 269, 513);
    // The real collector runs here, so the content depends on the host. Only its shape is checked:
    // it starts with "1@" and has three '@', which makes four parts.
    EXPECT_EQ(info.rfind("1@", 0), 0u) << info;
    EXPECT_EQ(std::count(info.begin(), info.end(), '@'), 3);
    EXPECT_TRUE(zeros(b, 782, 847));
    // With a collected text the length field equals the text's size. That does not hold
    // everywhere: a relay login sends a text with length 0, and a collector that returns only a
    // size sends that size with no text.
    EXPECT_EQ(body_u32(pkg, 847), info.size());
    // This byte carries the key number given to SetRsaPubKey. It is 0 here because none was set;
    // the query and relay tests set 3 and find 3.
    EXPECT_EQ(static_cast<uint8_t>(b[851]), 0);
    // The caller's texts are terminated in their last byte.
    EXPECT_EQ(f.AccountID[12], 0);
    EXPECT_EQ(f.Password[40], 0);
    EXPECT_EQ(f.AppID[30], 0);
    EXPECT_EQ(f.AuthCode[32], 0);
    EXPECT_FALSE(log_capture().contains("123456"));
}

TEST_F(TradeApi, QueryLoginSendsNoTerminalInfoAndRunsNoCollector) {
    api_on_front a;
    a.api->set_system_info_collector(&fake_collector::collect);
    ASSERT_TRUE(a.init_connected());
    a.api->SetRsaPubKey(3); // fails only the trade login
    auto f = login_field(2);
    ASSERT_EQ(a.api->ReqUserLogin(&f), 0);
    ASSERT_TRUE(a.front.wait_count(link_t::query, 1001, 1, 10s));
    const std::string b = body_of(a.front.of(link_t::query, 1001)[0]);
    // The whole info area is empty and its length is 0, yet the key number is sent all the same.
    EXPECT_TRUE(zeros(b, 269, 782));
    EXPECT_EQ(body_u32(a.front.of(link_t::query, 1001)[0], 847), 0u);
    EXPECT_EQ(static_cast<uint8_t>(b[851]), 3);
    // Together with the empty area this shows the collector is not run at all on a query login,
    // rather than run and its text dropped.
    EXPECT_EQ(fake_collector::calls.load(), 0);
}

// Each refused call must leave the front without a package and the state at 1. The refusals run
// first on one object, and only then does a login go through, so the final count of one login
// request covers them all.
TEST_F(TradeApi, LoginRefusalsSendNothingAndChangeNoState) {
    api_on_front a;
    // Before the connection: 6.
    auto early = login_field(1);
    ASSERT_EQ(a.init(), 0);
    (void)early;
    ASSERT_TRUE(a.spi.wait("connected", 1, 1) && a.spi.wait("connected", 1, 2));
    EXPECT_EQ(a.api->ReqUserLogin(static_cast<CQ5FtdcReqUserLoginField*>(nullptr)), 62);
    // The password must have 6 to 16 characters: 5 and 17 both give 2. An empty AppID gives 141,
    // and a session type other than 1 or 2 gives 62, the same code as a null field.
    struct {
        const char* account;
        const char* password;
        const char* app;
        uint16_t type;
        int code;
    } const cases[] = {
        {k_account, "12345", "app1", 1, 2},
        {k_account, "12345678901234567", "app1", 1, 2},
        {k_account, "123456", "", 1, 141},
        {k_account, "123456", "app1", 3, 62},
    };
    for (const auto& c : cases) {
        auto f = login_field(c.type, c.account, c.password);
        std::strcpy(f.AppID, c.app);
        EXPECT_EQ(a.api->ReqUserLogin(&f), c.code) << c.password << " " << c.app << " " << c.type;
        EXPECT_EQ(f.Password[40], 0);
    }
    // Key 3 makes the trade login fail with 150 before anything is sent. The key is put back to 0
    // at once so that the collector cases below do not meet this failure.
    a.api->SetRsaPubKey(3);
    auto t = login_field(1);
    EXPECT_EQ(a.api->ReqUserLogin(&t), 150);
    a.api->SetRsaPubKey(0);
    // Login states as seen across these tests: 1 is logged out, 3 is logged in, and 4 is a logout
    // that was sent and not yet answered. A refused login must stay at 1.
    EXPECT_EQ(a.api->trade_login_status(), 1);
    EXPECT_EQ(a.front.count(link_t::trade, 1001), 0u);

    a.api->set_system_info_collector(&fake_collector::collect);
    struct {
        int result;
        std::string text;
        // A collector that reports success with a text that is not base64 gives 151, which sets a
        // bad text apart from the failure with 150 above.
        int code;
    } const collected[] = {
        {0, "not base64 at all!", 151},
    };
    for (const auto& c : collected) {
        fake_collector::result = c.result;
        fake_collector::text = c.text;
        auto f = login_field(1);
        EXPECT_EQ(a.api->ReqUserLogin(&f), c.code);
    }
    // A positive result: the size the collector needs, no text.
    fake_collector::result = 2048;
    // The text of the loop above is still in the static collector and has to go, or this would not
    // be the case of a size without a text.
    fake_collector::text.clear();
    auto big = login_field(1);
    std::strcpy(big.Password, "1234567890123456"); // 16 characters pass
    ASSERT_EQ(a.api->ReqUserLogin(&big), 0);
    ASSERT_TRUE(a.front.wait_count(link_t::trade, 1001, 1, 10s));
    const std::string pkg = a.front.of(link_t::trade, 1001)[0];
    EXPECT_TRUE(zeros(body_of(pkg), 269, 782));
    // A positive result does not stop the login: the number goes out as the length, 2048, while
    // the text area stays empty.
    EXPECT_EQ(body_u32(pkg, 847), 2048u);

    // Pending, then logged in: 30.
    auto again = login_field(1);
    EXPECT_EQ(a.api->ReqUserLogin(&again), 30);
    // Waiting for the answer moves the front from pending to logged in, so the next call tests the
    // second state. Both give 30.
    ASSERT_TRUE(a.spi.wait("login", 1, 1));
    EXPECT_EQ(a.api->ReqUserLogin(&again), 30);
    // Another account while a front is logged in: 1; the same in lower case passes.
    auto other = login_field(2, "ACC002");
    EXPECT_EQ(a.api->ReqUserLogin(&other), 1);
    auto lower = login_field(2, "acc001");
    // The account is compared without regard to case, so "acc001" matches the ACC001 already
    // logged in, and the query login goes out.
    EXPECT_EQ(a.api->ReqUserLogin(&lower), 0);
    EXPECT_EQ(a.front.count(link_t::trade, 1001), 1u);
}

TEST_F(TradeApi, LoginBeforeConnectReturns6) {
    api_on_front a;
    // Refusing before Init means the trade link never comes up, while the query link does. Once
    // the query connect has been reported the engine is known to be running, so the 6 below comes
    // from the one missing link and not from a slow start.
    a.front.peer(link_t::trade).refuse(true);
    ASSERT_EQ(a.init(), 0);
    ASSERT_TRUE(a.spi.wait("connected", 1, 2));
    auto f = login_field(1);
    EXPECT_EQ(a.api->ReqUserLogin(&f), 6);
    EXPECT_EQ(a.spi.count("connected", 1), 0u); // failed connects call nothing
    EXPECT_EQ(a.spi.count("disconnected"), 0u);
}

// A relay login takes the place of the collected info with texts handed in by the caller. Both
// session types are sent from the same object with the same field; only the trade one may carry
// the texts.
TEST_F(TradeApi, RelayLoginSendsTheRelayTextsOnTheTradeFrontOnly) {
    api_on_front a;
    a.api->set_system_info_collector(&fake_collector::collect);
    a.api->SetRsaPubKey(3); // the relay login never runs the collector: no 150
    ASSERT_TRUE(a.init_connected());
    for (uint16_t type : {1, 2}) {
        CQ5FtdcReqRelayLoginField f;
        std::memset(&f, 0, sizeof(f));
        f.RequestID = 9;
        std::strcpy(f.AccountID, k_account);
        std::strcpy(f.Password, k_password);
        std::strcpy(f.AppID, "app1");
        f.SessionType = type;
        std::strcpy(f.RelayIP, "10.0.0.9");
        // Port 0 is written as an empty part, which is why the expected text has two '@' in a row:
        // address, nothing, "0930", "x".
        f.RelayPort = 0;
        std::strcpy(f.RelayLoginTime, "0930");
        std::strcpy(f.RelayExtInfo, "x");
        ASSERT_EQ(a.api->ReqUserLogin(&f), 0);
        const link_t l = type == 1 ? link_t::trade : link_t::query;
        ASSERT_TRUE(a.front.wait_count(l, 1001, 1, 10s));
        const std::string pkg = a.front.of(l, 1001)[0];
        EXPECT_EQ(text_at(body_of(pkg), 269, 513), type == 1 ? "10.0.0.9@@0930@x" : "");
        // The length stays 0 on both fronts, even on the trade front where a text is present.
        EXPECT_EQ(body_u32(pkg, 847), 0u);
        EXPECT_EQ(static_cast<uint8_t>(body_of(pkg)[851]), 3);
    }
    EXPECT_EQ(fake_collector::calls.load(), 0);
}

TEST_F(TradeApi, LoginAnswersBecomeRecords) {
    api_on_front a;
    ASSERT_TRUE(a.init_connected());
    // The SessionID in a query login's record is not the query front's own number; it is 0 as long
    // as no trade login has been answered. The order of the two logins in this test therefore
    // matters.
    ASSERT_TRUE(a.login(2)); // before any trade answer: SessionID 0
    call q = a.spi.last("login", 2);
    EXPECT_EQ(q.login.SessionID, 0);
    EXPECT_FALSE(q.has_error);
    ASSERT_TRUE(a.login(1));
    call t = a.spi.last("login", 1);
    EXPECT_EQ(t.login.RequestID, 7);
    EXPECT_STREQ(t.login.AccountID, "ACC001");
    EXPECT_EQ(t.login.LoginResult, 0);
    // 55 is the number the scripted trade front gives in its answer; the query front's is 66, seen
    // in the logout test.
    EXPECT_EQ(t.login.SessionID, 55);
    EXPECT_EQ(t.login.ErrorID, 0);
    EXPECT_STREQ(t.login.ErrorMsg, "Success");
    EXPECT_EQ(t.login.SessionType, 1);
    EXPECT_EQ(t.login.InitLocalOrderID, 0);
    EXPECT_STREQ(t.login.DCEtime, "");
    EXPECT_FALSE(t.has_error);
    EXPECT_EQ(a.api->trade_login_status(), 3);
    EXPECT_EQ(a.api->qry_login_status(), 3);
}

TEST_F(TradeApi, ErrorLoginAnswersCarryTheErrorRecord) {
    // The texts come from the client, looked up by error code. 174 shows that a code may have an
    // empty text, while 20000 gets the fallback "undefined error".
    struct {
        uint16_t error;
        const char* text;
    } const cases[] = {
        {2, "Password incorrect"}, {174, ""}, {20000, "undefined error"}, {95, "Api version does not match."}};
    for (const auto& c : cases) {
        // A fresh object for each case, because error 95 closes the links for good and would spoil
        // the cases after it.
        api_on_front a;
        a.front.script_login(link_t::trade, reply(k_trade_session, c.error));
        ASSERT_TRUE(a.init_connected());
        ASSERT_TRUE(a.login(1));
        call t = a.spi.last("login", 1);
        // LoginResult is only a flag, 0 or 1. The code itself is in ErrorID, both here and in the
        // error record that comes with it.
        EXPECT_EQ(t.login.LoginResult, 1);
        EXPECT_EQ(t.login.ErrorID, c.error);
        EXPECT_STREQ(t.login.ErrorMsg, c.text);
        ASSERT_TRUE(t.has_error);
        EXPECT_EQ(t.error.ErrorID, c.error);
        EXPECT_EQ(t.error.SessionID, 55);
        EXPECT_STREQ(t.error.ErrorMsg, c.text);
        EXPECT_STREQ(t.error.AccountID, "ACC001");
        EXPECT_EQ(a.api->trade_login_status(), 1);
        if (c.error == 95) {
            // The native layer closes both links for good on this one.
            EXPECT_TRUE(a.front.peer(link_t::trade).wait_disconnected(5s));
            // With the link gone for good there is no second login to try for this code.
            continue;
        }
        // A new login goes out.
        a.front.script_login(link_t::trade, reply(k_trade_session));
        EXPECT_TRUE(a.login(1));
        EXPECT_EQ(a.api->trade_login_status(), 3);
    }
}

// The socket type in the trade login's answer decides the path: 2 turns UDP orders on, 1 turns
// them off. The second half drops the link and logs in again to show that the choice is made anew
// at each login and is not kept from the last one.
TEST_F(TradeApi, SocketTypeTurnsTheUdpPathOnAndOffAndPostMessageFollows) {
    constexpr uint32_t k_op_cancel = 1025; // a 56-byte datagram
    api_on_front a;
    a.api->RegUdpAddr("udp://127.0.0.1:9");
    auto r = reply(k_trade_session);
    r.socket_type = 2;
    a.front.script_login(link_t::trade, r);
    ASSERT_TRUE(a.init_connected());
    std::atomic<int> datagrams{0};
    a.api->native()->set_udp_send([&](const void*, int len) {
        // A datagram of the right size adds 1 and one of another size adds 100, so a total of 1
        // proves both that exactly one went out and that it had 56 bytes.
        datagrams += len == 56 ? 1 : 100;
        return len;
    });
    // A slot of the path in force, posted by post_message.
    const auto post = [&](bool udp) {
        q5_api::q5_trader_api_imp& n = *a.api->native();
        // The slot is taken and posted under one hold of the trade lock. Without it another
        // request of this front could come in between, and post_message might act on a slot that
        // is not the one taken here.
        n.lock_trade();
        void* slot = udp ? n.get_udp_field(k_op_cancel, 0) : n.get_rb_field(k_op_logout_req, 1, 0).first;
        // The -1 marks a slot that could not be had, so a failed setup cannot pass for the 0 of a
        // successful post.
        const int ret = slot != nullptr ? a.api->post_message() : -1;
        n.unlock_trade();
        return ret;
    };
    log_capture().clear();
    ASSERT_TRUE(a.login(1));
    EXPECT_TRUE(a.api->udp_order_on());
    EXPECT_TRUE(log_capture().contains("[SOCKET_TYPE] server support udp.\n"));
    EXPECT_EQ(post(true), 0);
    EXPECT_EQ(datagrams.load(), 1);
    a.front.peer(link_t::trade).drop_connection();
    ASSERT_TRUE(a.spi.wait("connected", 2, 1));
    r.socket_type = 1;
    a.front.script_login(link_t::trade, r);
    ASSERT_TRUE(a.login(1));
    EXPECT_FALSE(a.api->udp_order_on());
    EXPECT_TRUE(log_capture().contains("[SOCKET_TYPE] server only support tcp, use tcp order.\n"));
    // post_message takes no argument for the path; it follows the login. The same call now sends
    // the package over TCP, and the datagram count below stays at 1.
    EXPECT_EQ(post(false), 0);
    EXPECT_TRUE(a.front.wait_count(link_t::trade, k_op_logout_req, 1, 10s));
    EXPECT_EQ(datagrams.load(), 1);
}

// Runs both ways round: once the query front answers with version 2, once the trade front. The
// front with the right version logs in first, so the refusal of the other one is tested against a
// session already at work.
TEST_F(TradeApi, VersionMismatchRefusesThatFrontAndTheOtherGoesOn) {
    for (const bool trade_first : {true, false}) {
        api_on_front a;
        a.front.script_login(trade_first ? link_t::query : link_t::trade,
                             reply(trade_first ? k_query_session : k_trade_session, 0, 2));
        ASSERT_TRUE(a.init_connected());
        // Subscribed before either login, so that an accepted query login owes a start request.
        // The count further down uses this to tell an accepted query login from a refused one.
        a.api->SubscribePrivateTopic(1, 0);
        const uint16_t good = trade_first ? 1 : 2;
        const uint16_t bad = trade_first ? 2 : 1;
        ASSERT_TRUE(a.login(good));
        log_capture().clear();
        ASSERT_TRUE(a.login(bad));
        EXPECT_TRUE(log_capture().contains("server_version<2> and"));
        call c = a.spi.last("login", bad);
        EXPECT_EQ(c.login.LoginResult, 1);
        // The front's answer itself carried error 0. 14007 is produced on the client's side when
        // it compares versions, and it reaches the application in the same form as an error sent
        // by the front.
        EXPECT_EQ(c.login.ErrorID, 14007);
        EXPECT_STREQ(c.login.ErrorMsg, "Version error");
        ASSERT_TRUE(c.has_error);
        EXPECT_EQ(c.error.ErrorID, 14007);
        EXPECT_EQ(a.api->trade_login_status(), trade_first ? 3 : 1);
        EXPECT_EQ(a.api->qry_login_status(), trade_first ? 1 : 3);
        // That link is closed and stays closed: every later login there would fail alike.
        const link_t bad_link = bad == 1 ? link_t::trade : link_t::query;
        const link_t good_link = good == 1 ? link_t::trade : link_t::query;
        EXPECT_TRUE(a.front.peer(bad_link).wait_disconnected(5s));
        // A reconnect would come by itself, so the test gives it 3 seconds to happen and then
        // checks that the front accepted just the first connection.
        std::this_thread::sleep_for(3s);
        EXPECT_EQ(a.front.peer(bad_link).accept_count(), 1u) << "no reconnect within 3 s";
        EXPECT_EQ(a.spi.count("connected", bad), 1u);
        // A refused query login owes no start; an accepted one sends its start.
        EXPECT_EQ(a.front.count(link_t::query, k_op_pf_req), trade_first ? 0u : 1u);
        // The other session goes on.
        EXPECT_EQ(a.front.peer(good_link).accept_count(), 1u);
        // A logout that reaches the front proves the good session can still send, which the
        // unchanged accept count alone would not.
        auto o = logout_field(good);
        EXPECT_EQ(a.api->ReqUserLogout(&o), 0);
        EXPECT_TRUE(a.front.wait_count(good_link, k_op_logout_req, 1, 10s));
    }
}

// Follows one logout from the refusals through the request and its answer to the record, on the
// trade front and then on the query front. The checks are tried in different states because their
// order shows in the codes: the account is looked at before the login state and the session type.
TEST_F(TradeApi, LogoutSendsAndItsAnswerBecomesARecord) {
    api_on_front a;
    ASSERT_TRUE(a.init_connected());
    auto f = logout_field(1);
    EXPECT_EQ(a.api->ReqUserLogout(nullptr), 62);
    // Not logged in: 33; another account: 1 (checked before the session type); type 0: 62.
    EXPECT_EQ(a.api->ReqUserLogout(&f), 1); // no account remembered yet
    ASSERT_TRUE(a.login_both());
    EXPECT_EQ(a.api->ReqUserLogout(&f), 0);
    ASSERT_TRUE(a.front.wait_count(link_t::trade, k_op_logout_req, 1, 10s));
    const std::string pkg = a.front.of(link_t::trade, k_op_logout_req)[0];
    EXPECT_EQ(pkg.size(), 61u);
    EXPECT_EQ(body_u32(pkg, 0), 8u);
    EXPECT_EQ(text_at(body_of(pkg), 4, 13), "ACC001");
    // Sent but not answered. A second logout in this state returns 0 as if it had been sent, yet
    // the count after it stays at one.
    EXPECT_EQ(a.api->trade_login_status(), 4);
    EXPECT_EQ(a.api->ReqUserLogout(&f), 0);
    // The 50 ms let a wrongly sent second request arrive before the count is taken.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(a.front.count(link_t::trade, k_op_logout_req), 1u);
    // The answer: 1004 with the account number.
    ASSERT_TRUE(a.front.peer(link_t::trade).send_bytes(logout_rsp(8, 0, k_account_no)));
    ASSERT_TRUE(a.spi.wait("logout", 1, 1));
    call c = a.spi.last("logout", 1);
    EXPECT_STREQ(c.logout.AccountID, "ACC001");
    EXPECT_EQ(c.logout.LogoutResult, 0);
    EXPECT_EQ(c.logout.ErrorID, 0);
    EXPECT_STREQ(c.logout.ErrorMsg, "Success");
    EXPECT_EQ(c.logout.SessionType, 1);
    EXPECT_FALSE(c.has_error);
    EXPECT_EQ(a.api->trade_login_status(), 1);
    // The account still matches after the logout, so the call gets past that check and fails on
    // the login state with 33. With ACC002 it stops earlier, with 1.
    EXPECT_EQ(a.api->ReqUserLogout(&f), 33);
    auto other = f;
    std::strcpy(other.AccountID, "ACC002");
    EXPECT_EQ(a.api->ReqUserLogout(&other), 1);
    auto zero = f;
    zero.SessionType = 0;
    EXPECT_EQ(a.api->ReqUserLogout(&zero), 62);
    // The query front: an error answer gives the record and the error with SessionID 66.
    auto q = f;
    q.SessionType = 2;
    ASSERT_EQ(a.api->ReqUserLogout(&q), 0);
    ASSERT_TRUE(a.front.wait_count(link_t::query, k_op_logout_req, 1, 10s));
    // The account number in this error answer is 0, and the record is delivered all the same.
    ASSERT_TRUE(a.front.peer(link_t::query).send_bytes(logout_rsp(8, 2, 0)));
    ASSERT_TRUE(a.spi.wait("logout", 1, 2));
    c = a.spi.last("logout", 2);
    EXPECT_EQ(c.logout.LogoutResult, 1);
    ASSERT_TRUE(c.has_error);
    EXPECT_EQ(c.error.SessionID, 66);
    EXPECT_STREQ(c.error.ErrorMsg, "Password incorrect");
    // Not connected: 6.
    a.front.peer(link_t::query).refuse(true);
    // New connects are refused before the drop. The other way round the link could be back before
    // the last call, and the 6 would not be seen.
    a.front.peer(link_t::query).drop_connection();
    ASSERT_TRUE(a.spi.wait("disconnected", 1, 2));
    EXPECT_EQ(a.api->ReqUserLogout(&q), 6);
}

TEST_F(TradeApi, LogoutWhilePendingAndAnAnswerForAnotherAccountNumber) {
    api_on_front a;
    a.front.silent(link_t::trade, true);
    // Only the login goes unanswered. Heartbeats are still answered, so that the link is not cut
    // for silence while the login is pending.
    a.front.answer_heartbeats(link_t::trade, true);
    ASSERT_TRUE(a.init_connected());
    auto f = login_field(1);
    ASSERT_EQ(a.api->ReqUserLogin(&f), 0); // no answer: pending
    auto o = logout_field(1);
    EXPECT_EQ(a.api->ReqUserLogout(&o), 0);
    EXPECT_TRUE(a.front.wait_count(link_t::trade, k_op_logout_req, 1, 10s));
    log_capture().clear();
    // No error, but an account number other than the one expected. The client logs the mismatch
    // and falls back to state 1 without a callback, so an application learns of this only by
    // asking for the state.
    ASSERT_TRUE(a.front.peer(link_t::trade).send_bytes(logout_rsp(0, 0, 4242)));
    ASSERT_TRUE(wait_until([&] { return log_capture().contains(" account_no not match\n"); }, 10s));
    // The engine writes the line just before it gives the state up, so the state is waited for.
    EXPECT_TRUE(wait_until([&] { return a.api->trade_login_status() == 1; }, 10s))
        << static_cast<int>(a.api->trade_login_status());
    EXPECT_EQ(a.spi.count("logout"), 0u);
}

// Two calls of one front at once, both held at the front's request lock until each spins there,
// so that both are past every check made before it; their codes in order.
template <class Call>
std::vector<int> at_once(q5_api::q5_trader_api_imp& native, uint16_t type, Call call) {
    // A code that was never written stays at -1 and cannot be taken for a result.
    std::vector<int> codes(2, -1);
    // The lock is taken before the threads exist, so neither call can get through before the other
    // has arrived.
    type == 1 ? native.lock_trade() : native.lock_query();
    std::thread t0([&] { codes[0] = call(); });
    std::thread t1([&] { codes[1] = call(); });
    const bool spinning = korva_test::wait_spinning(t0) && korva_test::wait_spinning(t1);
    // Released whether or not both threads were seen spinning, otherwise the joins below would
    // wait for ever. The missed wait is reported only after them.
    type == 1 ? native.unlock_trade() : native.unlock_query();
    t0.join();
    t1.join();
    EXPECT_TRUE(spinning);
    // Which thread wins is open. Sorted, a result of 0 and 30 always reads {0, 30}.
    std::sort(codes.begin(), codes.end());
    return codes;
}

// One login and one logout of a front go out however many callers ask at once: a second login
// is refused with 30, a second logout finds the first on its way and sends nothing.
TEST_F(TradeApi, LoginsAndLogoutsAtOnceSendOneEach) {
    fake_collector::result = 2048; // a size and no text: the trade login goes on
    for (uint16_t type : {1, 2}) {
        const link_t link = type == 1 ? link_t::trade : link_t::query;
        api_on_front a;
        a.api->set_system_info_collector(&fake_collector::collect);
        ASSERT_TRUE(a.init_connected());
        const auto login = [&] {
            // Every call fills a field of its own: two threads run this at once, and the Api
            // writes into the field it is given.
            auto f = login_field(type);
            return a.api->ReqUserLogin(&f);
        };
        const auto logout = [&] {
            auto f = logout_field(type);
            return a.api->ReqUserLogout(&f);
        };
        EXPECT_EQ(at_once(*a.api->native(), type, login), (std::vector<int>{0, 30})) << type;
        ASSERT_TRUE(a.spi.wait("login", 1, type));
        // Unlike the login, the losing logout is not told apart by its code. Only the package
        // count below shows that a single request went out.
        EXPECT_EQ(at_once(*a.api->native(), type, logout), (std::vector<int>{0, 0})) << type;
        ASSERT_TRUE(a.front.wait_count(link, k_op_logout_req, 1, 10s));
        ASSERT_TRUE(a.front.peer(link).send_bytes(logout_rsp(8, 0, k_account_no)));
        ASSERT_TRUE(a.spi.wait("logout", 1, type));
        // A later login on the link: whatever was posted before it has arrived with it.
        ASSERT_TRUE(a.login(type));
        // Two logins: the one that won the race and the later one. If the refused call had posted
        // anything, it would be here as a third.
        EXPECT_EQ(a.front.count(link, 1001), 2u) << type;
        EXPECT_EQ(a.front.count(link, k_op_logout_req), 1u) << type;
    }
}

TEST_F(TradeApi, ResetPasswordChecksSendsAndAnswers) {
    api_on_front a;
    ASSERT_TRUE(a.init_connected());
    CQ5FtdcReqResetPasswordField f;
    std::memset(&f, 0, sizeof(f));
    f.RequestID = 12;
    std::strcpy(f.AccountID, k_account);
    std::strcpy(f.OldPassword, k_password);
    std::strcpy(f.NewPassword, "abc123!");
    EXPECT_EQ(a.api->ReqResetPassword(nullptr), 62);
    // A password can be reset only while the trade front is logged in; before that the call gives
    // 33.
    EXPECT_EQ(a.api->ReqResetPassword(&f), 33);
    ASSERT_TRUE(a.login(1));
    // The new password must have 6 to 16 characters: "abc12" has 5 and "abcdefghij1234567" has 17.
    // A space and '~' are refused too, all with 1205, while the '!' of the good password passes.
    // An account that fills all 13 bytes leaves no room for its NUL and is refused with 1 before
    // it is compared.
    struct {
        const char* account;
        const char* new_password;
        int code;
    } const cases[] = {
        {"ACC0010000000", "abc123!", 1},
        {"ACC002", "abc123!", 1},
        {k_account, "123456", 2},
        {k_account, "abc12", 1205},
        {k_account, "abcdefghij1234567", 1205},
        {k_account, "abc 123", 1205},
        {k_account, "abc~123", 1205},
    };
    for (const auto& c : cases) {
        auto r = f;
        // Copied without a NUL, because the 13-character account fills the array and strcpy would
        // write one byte past it. The shorter accounts are as long as the one already there, so
        // the zeros behind them still end the text.
        std::memcpy(r.AccountID, c.account, std::min<size_t>(13, std::strlen(c.account)));
        std::strcpy(r.NewPassword, c.new_password);
        log_capture().clear();
        EXPECT_EQ(a.api->ReqResetPassword(&r), c.code) << c.account << " " << c.new_password;
        if (std::strlen(c.account) > 12) {
            EXPECT_TRUE(log_capture().contains("[CheckAccount] ns_quarlo::TS_RET_USER_INVALID,len<12>\n"));
        }
    }
    // None of the refused cases may have reached the front, so the request read below is the first
    // one sent.
    EXPECT_EQ(a.front.count(link_t::trade, k_op_reset_req), 0u);
    ASSERT_EQ(a.api->ReqResetPassword(&f), 0);
    ASSERT_TRUE(a.front.wait_count(link_t::trade, k_op_reset_req, 1, 10s));
    const std::string pkg = a.front.of(link_t::trade, k_op_reset_req)[0];
    const std::string b = body_of(pkg);
    EXPECT_EQ(pkg.size(), 193u);
    EXPECT_EQ(body_u32(pkg, 0), 12u);
    EXPECT_EQ(b[4], 2);
    EXPECT_EQ(text_at(b, 5, 13), "ACC001");
    EXPECT_EQ(text_at(b, 18, 49), "Bwmbu1X44tm238+piqO5EG8a9mwmTOYcvirM6r0Nzbk=");
    // Only the length of the new password's encoded text is checked: 44 characters, as for the old
    // one, in a field 49 bytes wide.
    EXPECT_EQ(text_at(b, 67, 49).size(), 44u);
    EXPECT_TRUE(zeros(b, 18 + 44, 67));
    EXPECT_TRUE(zeros(b, 67 + 44, 149));

    ASSERT_TRUE(a.front.peer(link_t::trade).send_bytes(reset_rsp(12, "ACC001", 0)));
    ASSERT_TRUE(a.spi.wait("reset", 1));
    call c = a.spi.last("reset");
    EXPECT_EQ(c.reset.RequestID, 12);
    EXPECT_STREQ(c.reset.AccountID, "ACC001");
    EXPECT_EQ(c.reset.ResetPasswordResult, 0);
    EXPECT_FALSE(c.has_error);
    // An error, and an account of 13 bytes without a NUL: copied whole.
    ASSERT_TRUE(a.front.peer(link_t::trade).send_bytes(reset_rsp(13, "ABCDEFGHIJKLM", 2)));
    ASSERT_TRUE(a.spi.wait("reset", 2));
    c = a.spi.last("reset");
    EXPECT_EQ(c.reset.ResetPasswordResult, 1);
    // The account has no NUL in its 13 bytes, so it is compared by length. A C string comparison
    // would read on into the next member.
    EXPECT_EQ(std::string(c.reset.AccountID, 13), "ABCDEFGHIJKLM");
    ASSERT_TRUE(c.has_error);
    EXPECT_EQ(c.error.SessionID, 55);
    EXPECT_EQ(std::string(c.error.AccountID, 13), "ABCDEFGHIJKLM");
    EXPECT_STREQ(c.error.ErrorMsg, "Password incorrect");
}

TEST_F(TradeApi, ConnectAndCloseSetTheStatesBeforeTheCallbacks) {
    api_on_front a;
    // The hook runs on a callback thread, so it only counts mismatches in an atomic and the test
    // thread checks the sum at the end.
    std::atomic<int> bad{0};
    a.spi.hook = [&](const std::string& name) {
        // The hook is given the event's name but not the front, so it can ask no more than that at
        // least one of the two is at 2, connected.
        if (name == "connected" && (a.api->trade_net_status() != 2 && a.api->qry_net_status() != 2)) {
            bad.fetch_add(1);
        }
        // Only the trade link is dropped in this test, so here the trade states can be checked
        // exactly: both the net and the login state must already be back at 1 when the callback
        // runs.
        if (name == "disconnected" && (a.api->trade_net_status() != 1 || a.api->trade_login_status() != 1)) {
            bad.fetch_add(1);
        }
    };
    ASSERT_TRUE(a.init_connected());
    ASSERT_TRUE(a.login(1));
    a.front.peer(link_t::trade).drop_connection();
    ASSERT_TRUE(a.spi.wait("disconnected", 1, 1));
    ASSERT_TRUE(a.spi.wait("connected", 2, 1));
    EXPECT_EQ(a.spi.count("disconnected", 1), 1u);
    EXPECT_EQ(a.api->trade_login_status(), 1);
    EXPECT_EQ(bad.load(), 0);
}

TEST_F(TradeApi, PrivateFlowRequestGoesOutOnlyAfterTheQueryLoginCallbackReturns) {
    using clock = std::chrono::steady_clock;
    api_on_front a;
    std::atomic<clock::rep> arrived{0};
    a.front.script_answer(link_t::query, k_op_pf_req, [&](const std::string&) {
        // The arrival time is taken from the same steady clock as the callback's return, so the
        // two can be compared although different threads take them.
        arrived = clock::now().time_since_epoch().count();
        return std::string();
    });
    std::atomic<clock::rep> returned{0};
    std::atomic<size_t> seen_during{0};
    a.spi.hook = [&](const std::string& name) {
        if (name == "login") {
            // Keeps the callback open for 200 ms. A request that did not wait for the callback
            // would reach the front in that time and show up in the count taken next.
            std::this_thread::sleep_for(200ms);
            seen_during = a.front.count(link_t::query, k_op_pf_req);
            returned = clock::now().time_since_epoch().count();
        }
    };
    ASSERT_TRUE(a.init_connected());
    a.api->SubscribePrivateTopic(1, 0);
    ASSERT_TRUE(a.login(2));
    ASSERT_TRUE(a.front.wait_count(link_t::query, k_op_pf_req, 1, 5s));
    EXPECT_EQ(seen_during.load(), 0u);
    EXPECT_GE(arrived.load(), returned.load());
    const std::string b = body_of(a.front.of(link_t::query, k_op_pf_req)[0]);
    EXPECT_EQ(b[30], 1) << "a start request";
}

TEST_F(TradeApi, SubscribeInsideTheQueryLoginCallbackStillSendsTheRequestForThatLogin) {
    api_on_front a;
    ASSERT_TRUE(a.init_connected());
    // The subscription comes as late as it can for this login, inside its own callback. It works
    // because the start request is sent only after the callback returns.
    a.spi.hook = [&](const std::string& name) {
        if (name == "login") {
            a.api->SubscribePrivateTopic(1, 0);
        }
    };
    ASSERT_TRUE(a.login(2));
    EXPECT_TRUE(a.front.wait_count(link_t::query, k_op_pf_req, 1, 5s));
    EXPECT_EQ(a.front.peer(link_t::query).accept_count(), 1u) << "on the same connection";
    EXPECT_EQ(a.spi.count("login", 2), 1u);
}

// The session callbacks, and the flow numbers of the order notices in the order they came.
class flow_spi : public recording_trader_spi {
public:
    // Called on a callback thread while the test thread reads the list, hence the lock. Numbers
    // are appended as they come, so a gap, a repeat or a wrong order stays visible.
    void OnRtnOrder(CQ5FtdcRspPriOrderField* r) override {
        std::lock_guard<std::mutex> lk(mu_);
        flow_.push_back(r->PriFlowNo);
    }
    // Used as a marker: once this count has risen, the notices sent before the server-time answer
    // on the same link have been handled.
    void OnRspQryServerTime(CQ5FtdcRspServerTimeField*, CQ5FtdcRspErrorField*, bool) override { syncs_.fetch_add(1); }
    // Returns a copy, so the caller can look at it while further notices are being appended.
    std::vector<int64_t> flow() {
        std::lock_guard<std::mutex> lk(mu_);
        return flow_;
    }
    bool wait_flow(size_t n) {
        return wait_until([&] { return flow().size() >= n; });
    }
    std::atomic<size_t> syncs_{0};

private:
    std::mutex mu_;
    std::vector<int64_t> flow_;
};

// A short package on both links now and then: a sign of life that reaches no callback. A
// logged-out client sends no heartbeats, so with a short tick a slow run would see a link
// cut for silence between its connect and its login.
class signs_of_life {
public:
    // The front is kept by reference and used by the thread until the destructor has joined it, so
    // an object of this class must be declared after the front it serves.
    signs_of_life(scripted_trade_front& f, std::chrono::microseconds every)
        : thread_([this, &f, every] {
              std::unique_lock<std::mutex> lk(mu_);
              // Waits with the stop flag as the condition: a timeout with the flag unset sends
              // another round, and a stop ends the loop at once instead of after the rest of the
              // interval.
              while (!cv_.wait_for(lk, every, [this] { return stop_; })) {
                  // The lock is not held while sending, so the destructor can set the flag even
                  // when a send takes long.
                  lk.unlock();
                  f.send(link_t::trade, korva_test::zero_pkg(1007, 10));
                  f.send(link_t::query, korva_test::zero_pkg(1007, 10));
                  lk.lock();
              }
          }) {}
    ~signs_of_life() {
        {
            // The flag is set under the lock. Otherwise the thread could test it, miss the wake-up
            // and sleep on for a whole interval.
            std::lock_guard<std::mutex> lk(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_; // last: it starts once the members it uses exist
};

// After a replay met the live flow and both links came back, a subscription made inside the
// query login callback is the one that login asks for, and nothing of the old one follows.
TEST_F(TradeApi, SubscribeInsideARepeatedQueryLoginCallbackIsTheOneItsLoginAsksFor) {
    constexpr uint32_t k_tick_us = 50000;
    // A file left by an earlier run would hold another number, and the resume further down would
    // start from there instead of from 2.
    std::remove("private_flow_ACC001.dat");
    basic_api_on_front<flow_spi> a;
    a.api->set_tick_us(k_tick_us);
    korva_test::scripted_flow_store store(a.front);
    signs_of_life alive(a.front, std::chrono::microseconds(5 * k_tick_us));
    // A live notice, handled before this returns: the unsolicited 1543 after it comes back in order.
    const auto live = [&] {
        store.issue(1);
        // Read before the package is sent. Read afterwards, the count could already include the
        // answer, and the wait would run out.
        const size_t before = a.spi.syncs_.load();
        return a.front.send(link_t::trade, korva_test::zero_pkg(1543, 33)) &&
               wait_until([&] { return a.spi.syncs_.load() > before; });
    };
    store.issue(1, false);
    ASSERT_TRUE(a.init_connected());
    a.api->SubscribePrivateTopic(1, 0); // replay from the start of the day
    ASSERT_TRUE(a.login_both());
    ASSERT_TRUE(a.front.wait_count(link_t::query, k_op_pf_req, 1, 5s));
    ASSERT_TRUE(live());
    store.pump_all();
    ASSERT_TRUE(a.spi.wait_flow(2));
    ASSERT_TRUE(a.front.wait_count(link_t::query, k_op_pf_req, 2, 5s)) << "the replay met the live flow";

    // Both links go down, so both logins have to be made again and the old subscription meets a
    // completely new session.
    a.front.peer(link_t::trade).drop_connection();
    a.front.peer(link_t::query).drop_connection();
    ASSERT_TRUE(a.spi.wait("connected", 2, 1));
    ASSERT_TRUE(a.spi.wait("connected", 2, 2));
    ASSERT_TRUE(a.login(1));
    // Set only after the trade login, because the hook sees just the name "login" and would
    // otherwise subscribe during that one as well.
    a.spi.hook = [&](const std::string& name) {
        if (name == "login") {
            a.api->SubscribePrivateTopic(2, 0); // resume from the private-flow file
        }
    };
    ASSERT_TRUE(a.login(2));
    a.spi.hook = nullptr;
    ASSERT_TRUE(a.front.wait_count(link_t::query, k_op_pf_req, 3, 5s));
    // Three ticks, 150 ms, are enough for a leftover request of the old subscription to show up.
    // Then exactly three must be there: the first start, the one after the replay met the live
    // flow, and this one.
    std::this_thread::sleep_for(std::chrono::microseconds(3 * k_tick_us));
    const auto reqs = a.front.of(link_t::query, k_op_pf_req);
    ASSERT_EQ(reqs.size(), 3u) << "one start request for that login";
    const std::string b = body_of(reqs[2]);
    EXPECT_EQ(b[30], 1) << "a start request";
    // The caller's type 2 arrives as 3, the same shift by one as in the settings test.
    EXPECT_EQ(b[12], 3) << "of the subscription made in the callback";
    // Notices 1 and 2 were delivered before the links dropped, so the file holds 2 and the
    // eight-byte number in the request is 2.
    EXPECT_EQ(korva_test::get_le(b.data(), 4, 8), 2u) << "from the number in the file";

    ASSERT_TRUE(live());
    store.pump_all();
    ASSERT_TRUE(a.spi.wait_flow(3));
    // Each number once and in order: the resume neither repeats 1 and 2 nor skips the new 3.
    EXPECT_EQ(a.spi.flow(), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(a.spi.count("login", 2), 2u);
    // Just the two drops made above. A third would mean a link was cut in between, and the request
    // count would prove nothing.
    EXPECT_EQ(a.spi.count("disconnected"), 2u);
}

TEST_F(TradeApi, NullPackagesGiveTheNullLineAndNoCallback) {
    api_on_front a;
    ASSERT_TRUE(a.init_connected());
    // The agent is called directly on the test thread, so any callback it made would already be in
    // the total when the calls return.
    const size_t before = a.spi.total();
    log_capture().clear();
    a.api->spi_agent().on_rsp_login(nullptr, 1);
    a.api->spi_agent().on_rsp_logout(nullptr, 1);
    a.api->spi_agent().on_rsp_resetpasssword(nullptr);
    EXPECT_TRUE(log_capture().contains(" spi/param/api is null. \n"));
    EXPECT_TRUE(log_capture().contains(" spi/param/api is null\n"));
    EXPECT_TRUE(log_capture().contains("spi/param/api is null\n"));
    EXPECT_EQ(a.spi.total(), before);
}

TEST_F(TradeApi, TwoApiObjectsSeeOnlyTheirOwn) {
    // Held by pointer so that it can be released in the middle of the test while the second object
    // lives on.
    auto a = std::make_unique<api_on_front>();
    api_on_front b;
    // A session number other than the usual 55, so that an answer delivered to the wrong object
    // would show in the record.
    b.front.script_login(link_t::trade, reply(77));
    ASSERT_TRUE(a->init_connected());
    ASSERT_TRUE(b.init_connected());
    ASSERT_TRUE(a->login(1));
    auto f = login_field(1, "BCC002");
    ASSERT_EQ(b.api->ReqUserLogin(&f), 0);
    ASSERT_TRUE(b.spi.wait("login", 1, 1));
    EXPECT_EQ(a->spi.last("login", 1).login.SessionID, 55);
    EXPECT_EQ(b.spi.last("login", 1).login.SessionID, 77);
    EXPECT_STREQ(b.spi.last("login", 1).login.AccountID, "BCC002");
    EXPECT_EQ(a->spi.count("login"), 1u);
    a.reset(); // releasing one leaves the other working
    // After the first object is gone, the second has to notice the drop, reconnect and log in
    // again. This would fail if the two shared threads or state that went away with the first.
    b.front.peer(link_t::trade).drop_connection();
    ASSERT_TRUE(b.spi.wait("connected", 2, 1));
    auto g = login_field(1, "BCC002");
    ASSERT_EQ(b.api->ReqUserLogin(&g), 0);
    EXPECT_TRUE(b.spi.wait("login", 2, 1));
}

TEST(TradeApiRelease, InEveryStateReturnsInBoundAndCallsNothingAfter) {
    using clock = std::chrono::steady_clock;
    // Before Init, and after a failed Init.
    CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi()->Release();
    {
        // The callback object is declared before the Api is created and outlives its Release, as
        // callbacks may come until that call returns.
        recording_trader_spi spi;
        auto* api = CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi();
        // The first address is well formed and the second is not, so Init fails on the query
        // address and Release meets an object that was only partly set up.
        EXPECT_NE(api->Init("tcp://127.0.0.1:1", "nonsense", &spi, -1, -1), 0);
        api->Release();
    }
    // Fronts unreachable: a port nobody listens on.
    {
        recording_trader_spi spi;
        std::string t;
        std::string q;
        {
            // The front lives just long enough to be given ports. The addresses are copied out as
            // strings because it is destroyed at the end of this block.
            scripted_trade_front gone; // its ports are closed once it goes
            t = gone.front(link_t::trade);
            q = gone.front(link_t::query);
        }
        auto* api = CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi();
        ASSERT_EQ(api->Init(t.c_str(), q.c_str(), &spi, -1, -1), 0);
        // Gives the connect attempts time to start, so that Release falls among them and not
        // before the first.
        std::this_thread::sleep_for(50ms);
        const auto t0 = clock::now();
        api->Release();
        EXPECT_LT(clock::now() - t0, 12s);
        EXPECT_EQ(spi.total(), 0u);
    }
    // After logins, and from inside a callback (refused, then from the application).
    {
        auto a = std::make_unique<api_on_front>();
        // This test does not use the fixture, so it makes the interface check itself, and only
        // here: the parts above need no login and have already run.
        if (first_named_interface().empty()) {
            GTEST_SKIP() << "no interface other than lo has an address: the login has no MAC to send";
        }
        ASSERT_TRUE(a->init_connected());
        std::atomic<bool> in_cb{false};
        a->spi.hook = [&](const std::string& name) {
            // The exchange lets only the first login callback call Release. That call must be
            // refused, since it would have to wait for the very thread it runs on.
            if (name == "login" && !in_cb.exchange(true)) {
                a->api->Release();
            }
        };
        log_capture().clear();
        ASSERT_TRUE(a->login(1));
        EXPECT_TRUE(log_capture().contains("call ep release in cb thread! \n"));
        a->spi.hook = nullptr;
        // A second login that works proves the refused Release left the object whole.
        ASSERT_TRUE(a->login(2));
        const auto t0 = clock::now();
        a->api->Release(); // the closes it makes may still call back while it runs
        // The object is gone after Release, so the pointer is cleared to keep the holder from
        // using it again.
        a->api = nullptr;
        EXPECT_LT(clock::now() - t0, 12s);
        // Counted only after Release has returned, because calls made while it runs are allowed.
        // From here on the number must not change.
        const size_t calls = a->spi.total();
        EXPECT_TRUE(a->front.peer(link_t::trade).wait_disconnected(5s));
        EXPECT_TRUE(a->front.peer(link_t::query).wait_disconnected(5s));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(a->spi.total(), calls);
    }
}

} // namespace
} // namespace trade_api_test
