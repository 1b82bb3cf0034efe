// orderprobe end to end: the program on a pseudo-terminal against the
// scripted trade front on loopback, every input sent after the text it answers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pty_driver.h"
#include "scripted_trade_front.h"

namespace {

using namespace std::chrono_literals;
using korva_test::pty_driver;
using korva_test::scripted_trade_front;

const std::string k_stars(46, '*');

std::string main_menu() {
    return k_stars + "\n***********Choice Test Style****************\n" + k_stars +
           "\n******1 Normal Test\n******2 Performance Test\n******3 Quit\n" + k_stars + "\nchoice(cin>>int):";
}

std::string menu() {
    static const char* const items[] = {"Test All",
                                        "Test Loginout",
                                        "Test InsertOrder",
                                        "Test CancelOrder",
                                        "Test QryCustomer",
                                        "Test QryOrderInfo",
                                        "Test QryPosition",
                                        "Test Login",
                                        "Test Logout",
                                        "Quit",
                                        "Refresh log config",
                                        "Test QryExchangeInstrument",
                                        "Test QryArbitrageInstrument",
                                        "Test QrySpecifyInstrument",
                                        "Test QryExchangeStatus",
                                        "Test QryPositionDetail",
                                        "Test QryMatchInfo",
                                        "Test Sub priavteflow topic",
                                        "Test QryArbiPositionDetail",
                                        "Set api log level",
                                        "Send warm",
                                        "Warm insert order",
                                        "Reset Passwd",
                                        "Test CombPosiOrder",
                                        "Test ReqQryCombInstrument",
                                        "Test ReqQryCombPosition",
                                        "Test QuoteInsertOrder",
                                        "Test QuoteCancelOrder",
                                        "Test CancelAllOrder",
                                        "Test ForQuote",
                                        "Test QryForQuote",
                                        "Test QryQuoteOrderInfo",
                                        "Test QryQuoteNotice",
                                        "Test SetBusyPolling",
                                        "Test SetRsaPubKeyDummy",
                                        "Test QryMaxRiskInfo",
                                        "Test QryServerTime",
                                        "Test QryTradeDay",
                                        "Test OptExecOrAband",
                                        "Test CancelOptExecOrAband",
                                        "Test ReqQryOptExecAband",
                                        "Test ReqQryAutoExecAband",
                                        "Test QryRuLeInfo",
                                        "Test QryVarietyStatus",
                                        "Test QryRuLeInterVarInfo",
                                        "Test QryRuLeIntraVarInfo",
                                        "Test QryClientRatioInfo",
                                        "Test QryRuleVarMarginDetail"};
    std::string m = k_stars + "\n***********Do_Choice Start****************\n" + k_stars + "\n";
    int n = 1;
    for (const char* item : items) {
        if (n == 43) {
            ++n;
        }
        m += "******" + std::to_string(n++) + " " + item + "\n";
    }
    return m + k_stars + "\nchoice(cin>>int):";
}

std::uint32_t u32_at(const std::string& pkg, std::size_t off) {
    std::uint32_t v = 0;
    std::memcpy(&v, pkg.data() + off, sizeof v);
    return v;
}

class OrderprobeE2E : public ::testing::Test {
protected:
    std::string config(const std::string& accounts, int session_type = 1, const std::string& address = "") {
        const std::string trade = address.empty() ? front.front(scripted_trade_front::trade) : address;
        return R"({"base":{"Address":")" + trade + R"(","AddressQry":")" + front.front(scripted_trade_front::query) +
               R"(","AddressUdp":"udp://127.0.0.1:9","Account":)" + accounts +
               R"(,"Password":"pw-secret","AppID":"app","AuthCode":"auth-secret","InstrumentID":"ag","SocketType":1,
               "OutPutCore":-1,"IutPutCore":-1,"StartCount":20,"Timerval_us":1000,"SessionType":)" +
               std::to_string(session_type) + R"(,"RelayIP":"","RelayPort":0,"RelayLoginTime":"","IsLogOut":1},
               "insertOrder":{"InstrumentID":"ag2612","InsertPrice":5000,"ProfitLossPrice":0,"OrderAmount":2,
               "OpenCloseType":1,"Speculator":0,"InsertType":1,"OrderType":1,"OrderProperty":0,"InstrumentType":0,
               "MinMatchAmount":0,"BuySellType":1,"SeatID":0},
               "qryCustomer":{},"sub_private_flow":{"sub_type":"1","sub_pf_no":"0"},)" +
               busy_ + R"(,"resetpasswd":{"OldPassword":"old-secret","NewPassword":"new-secret"}})";
    }
    void start(const std::string& cfg) {
        ASSERT_TRUE(front.ok());
        korva_test::login_reply r;
        r.account_id = "acc0";
        front.script_login(scripted_trade_front::trade, r);
        front.script_login(scripted_trade_front::query, r);
        d.write_config(cfg);
        pty_driver::options o;
        o.env = {"ORDERPROBE_START_PAUSE_MS=200"};
        ASSERT_TRUE(d.start(ORDERPROBE_PATH, o));
        ASSERT_TRUE(d.wait_for(main_menu())) << d.transcript();
    }
    void choose(int choice, int count = 1) {
        d.send(std::to_string(choice));
        if (choice != 8 && choice != 9) {
            ASSERT_TRUE(d.wait_for("Test count(cin>>int):")) << d.transcript();
            d.send(std::to_string(count));
        }
    }
    void TearDown() override {
        if (HasFailure()) {
            std::printf("---- transcript ----\n%s\n---- end ----\n", d.transcript().c_str());
        }
    }

    scripted_trade_front front;
    pty_driver d;
    std::string busy_ = R"("setBusyPolling":{"low":5,"high":10})";
};

TEST_F(OrderprobeE2E, MenusWithoutAccounts) {
    start(config("[]"));
    d.send("7");
    ASSERT_TRUE(d.wait_for(main_menu()));
    d.send("2"); // the performance mode is not here yet: the top menu again
    ASSERT_TRUE(d.wait_for(main_menu()));
    d.send("1");
    ASSERT_TRUE(d.wait_for(menu(), 20s));
    choose(5, 1);
    ASSERT_TRUE(d.wait_for(menu()));
    choose(8);
    ASSERT_TRUE(d.wait_for(menu()));
    EXPECT_EQ(d.take().find("Test count"), std::string::npos);
    choose(10, 0);
    ASSERT_TRUE(d.wait_for(main_menu()));
    d.send("3");
    EXPECT_EQ(d.wait_exit(10s), 0);
    EXPECT_EQ(d.transcript().find("do Test"), std::string::npos);
    EXPECT_EQ(d.transcript().find("base destory"), std::string::npos);
}

TEST_F(OrderprobeE2E, BothSessionsRequestsAndTearDown) {
    start(config("[\"acc0\"]"));
    d.send("1");
    ASSERT_TRUE(d.wait_all({"set_net_state type=1,state=1\n", "set_net_state type=2,state=1\n", menu()}, 20s))
        << d.transcript();
    // Before the query login a query test refuses; a trade test is refused too (not logged in).
    choose(5, 1);
    ASSERT_TRUE(d.wait_all({"doTest_ReqQryCustomer not login!\n", menu()}));
    choose(8);
    ASSERT_TRUE(d.wait_all({"OnRspUserLogin success\n", "set_login_state type=1,state=1\n", menu()}));
    d.write_config(config("[\"acc0\"]", 2));
    choose(8);
    ASSERT_TRUE(d.wait_all({"set_login_state type=2,state=1\n", menu()}));
    ASSERT_EQ(front.count(scripted_trade_front::trade, korva_test::k_op_login_req), 1u);
    ASSERT_EQ(front.count(scripted_trade_front::query, korva_test::k_op_login_req), 1u);
    // Two logins took 21 and 22. The front filled no directory, so the Api refuses the inserts with its
    // code; every request that reached the Api used its number all the same.
    choose(3, 2);
    ASSERT_TRUE(d.wait_all({"pApi->ReqInsertOrder error 65!\n", "m_EmInsert_rtn \t-- cnt:0", menu()}));
    EXPECT_NE(d.transcript().find("\"doTest_InsertOrder LocalOrderID : \"tmp.LocalOrderID:24\n"), std::string::npos);
    // The capital queries reach the query front with 25 and 26 and the instance's account.
    choose(5, 2);
    ASSERT_TRUE(d.wait_all({"pApi->ReqQryCustomerCapital success!\n", menu()}));
    ASSERT_TRUE(front.wait_count(scripted_trade_front::query, 1501, 2, 10s));
    const auto queries = front.of(scripted_trade_front::query, 1501);
    EXPECT_EQ(u32_at(queries[0], 44), 25u);
    EXPECT_EQ(u32_at(queries[1], 44), 26u);
    EXPECT_EQ(std::string(queries[0].data() + 48), "acc0");
    choose(23, 1);
    ASSERT_TRUE(d.wait_all({"\"doTest_ReqResetPasswd::NewPassword\"tmp.NewPassword:******\n", menu()}));
    choose(10, 0);
    ASSERT_TRUE(d.wait_all({"base destory\n", main_menu()}, 20s));
    EXPECT_TRUE(front.peer(scripted_trade_front::trade).wait_disconnected(10s));
    EXPECT_TRUE(front.peer(scripted_trade_front::query).wait_disconnected(10s));
    d.send("3");
    EXPECT_EQ(d.wait_exit(10s), 0);
    const std::string t = d.transcript();
    for (const char* secret : {"pw-secret", "auth-secret", "old-secret", "new-secret"}) {
        EXPECT_EQ(t.find(secret), std::string::npos) << secret;
        for (const auto& e : std::filesystem::recursive_directory_iterator(d.root())) {
            if (e.is_regular_file() && e.path().filename() != "config_file.json") {
                EXPECT_EQ(d.bin_file(std::filesystem::relative(e.path(), d.bin()).string()).find(secret),
                          std::string::npos)
                    << e.path();
            }
        }
    }
    // The instance log holds the instance's lines.
    EXPECT_NE(d.bin_file("business_instace_0.log").find("OnRspUserLogin success"), std::string::npos);
}

TEST_F(OrderprobeE2E, EndOfInputQuitsAndAFailedInitTakesNoPart) {
    start(config("[\"acc0\"]", 1, "tcp://127.0.0.1:70000"));
    d.send("1");
    ASSERT_TRUE(d.wait_all({"s_pApi->Init error : ", menu()}, 20s));
    choose(8);
    ASSERT_TRUE(d.wait_all({"doTest_Login can not do!\n", menu()}));
    choose(34, 1);
    ASSERT_TRUE(d.wait_all({"SetBusyPolling can not do!\n", menu()}));
    d.send_eof();
    EXPECT_EQ(d.wait_exit(20s), 0);
    EXPECT_TRUE(d.wait_for("base destory\n")); // the last output may still be on its way after the exit
}

TEST_F(OrderprobeE2E, DriverItems) {
    start(config("[\"acc0\"]"));
    d.send("1");
    ASSERT_TRUE(d.wait_all({"set_net_state type=1,state=1\n", "set_net_state type=2,state=1\n", menu()}, 20s));
    choose(34, 1);
    ASSERT_TRUE(d.wait_all({k_stars + "\nStart_SetBusyPolling begin\n", "SetBusyPolling  success!\n", menu()}));
    busy_ = R"("setBusyPolling":{"low":10,"high":5})";
    d.write_config(config("[\"acc0\"]"));
    choose(34, 1);
    ASSERT_TRUE(d.wait_all({"SetBusyPolling  falied!\n", menu()}));
    choose(35, 1);
    ASSERT_TRUE(d.wait_for(menu()));
    choose(20, 1);
    ASSERT_TRUE(d.wait_for(k_stars + "\ncin log level : "));
    d.send("2");
    ASSERT_TRUE(d.wait_for(menu()));
    choose(11, 1);
    ASSERT_TRUE(d.wait_all({"ReadConfigFile::s_iStartCount:20\n", menu()}));
    choose(18, 1);
    ASSERT_TRUE(d.wait_all({"exec_cmd_sub_pf sub_type<1> sub_pf_no<0>!\nexec_cmd_sub_pf success!\n", menu()}));
    choose(21, 1);
    ASSERT_TRUE(d.wait_for(k_stars + "\nstart send warm, cin any key to quit "));
    d.send("stop");
    ASSERT_TRUE(d.wait_for(menu()));
    // The logout needs both connections, not the logins.
    choose(9);
    ASSERT_TRUE(d.wait_all({"doTest_LogOut pApi->ReqUserLogout", menu()}));
    // Choice 43 and 0 do nothing but pause.
    choose(43, 1);
    ASSERT_TRUE(d.wait_for(menu()));
    EXPECT_EQ(d.take().find("Do_FunctionTest"), std::string::npos);
    d.send_eof();
    EXPECT_EQ(d.wait_exit(20s), 0);
}

} // namespace
