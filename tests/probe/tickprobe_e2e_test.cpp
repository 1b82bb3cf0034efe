// tickprobe end to end: the program on a pseudo-terminal against the automatic
// quote front on loopback, every input sent after the text it answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "probe_menus.h"
#include "pty_driver.h"
#include "quote_front.h"

namespace {

using namespace std::chrono_literals;
using korva_test::auto_quote_front;
using korva_test::pty_driver;

const std::string k_stars(46, '*');
// The last line of a callback block: the Spi's flags are set before it, so a choice sent after
// it sees them (its first lines come before they are set).
const std::string k_connected = "++++++++++++++++++++OnFrontConnected++++++++++++++++++++++++++\n";
// Text of the last line of the block printed when the connection is lost.
const std::string k_disconnected = "+++++++++++++++++OnFrontDisconnected+++++++++++++++++++++++++++++\n";
const std::string k_login_end = "++++++++++++++++OnRspUserLogin++++++++++++++++++++++++++++++\n";

std::string menu() { return korva_test::tickprobe_menu(); }
std::string main_menu() { return korva_test::tickprobe_top_menu(); }

// Counts matches that don't overlap. The text looked for must not be empty, or the position would
// never move on.
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) {
        ++n;
    }
    return n;
}

// Gives each test its own front and its own program, tied together by the front's address in the
// configuration. A test normally calls start, then enter_run, a series of choose calls and quit. d
// is declared after front and so is destroyed before it.
class TickprobeE2E : public ::testing::Test {
protected:
    // accounts goes in as raw JSON, so a single account needs its own quotes and several need an
    // array: "\"acc1\"" or "[\"acc1\",\"acc2\"]". extra is put after the last section and must
    // begin with a comma if it isn't empty. The subscription names "bad" so that a test can have
    // the front refuse one of two instruments.
    std::string config(const std::string& accounts, int log_out = 1, const std::string& extra = "") const {
        return R"({"base":{"Address":")" + front.front() + R"(","Account":)" + accounts +
               R"(,"Password":"pw-secret","InstrumentID":"ag","StartCount":20,"Timerval_us":20000,"IsLogOut":)" +
               std::to_string(log_out) +
               R"(,"OutPutCore":-1,"InPutCore":-1},
                  "SubMarketData":{"ppInstrumentID":["ag2612","bad"],"nCount":2},
                  "UnSubMarketData":{"ppInstrumentID":["ag2612","au2612"],"nCount":2},
                  "SubQuotData":{"SubType":0,"ExchangeName":"SHFE","SubVec":["ag"]},
                  "UnSubQuotData":{"UnSubType":0,"ExchangeName":"SHFE","UnSubVec":["ag"]},
                  "ReqTradeDay":{"exchange_id":3},"setBusyPolling":{"low":5,"high":10})" +
               extra + "}";
    }
    // An empty cfg means that no configuration file is written. An ASSERT that fails in this or
    // another helper leaves only the helper; the calling test runs on.
    void start(const std::string& cfg, bool stdin_null = false) {
        ASSERT_TRUE(front.ok());
        if (!cfg.empty()) {
            d.write_config(cfg);
        }
        pty_driver::options o;
        o.env = {"TICKPROBE_START_PAUSE_MS=200"};
        o.stdin_null = stdin_null;
        ASSERT_TRUE(d.start(TICKPROBE_PATH, o));
    }
    // Main menu, then a normal-test run with n instances up and the test menu shown.
    void enter_run(size_t n, bool printed = true) {
        ASSERT_TRUE(d.wait_for(main_menu())) << d.transcript();
        d.send("1");
        ASSERT_TRUE(d.wait_for(menu(), 20s));
        if (printed) {
            // The connected lines come from another thread and may be printed before or after the
            // menu, so they are counted over the transcript until there are n of them. front.wait
            // serves here just to repeat the check until it holds or the time is up.
            ASSERT_TRUE(front.wait([&] { return d.occurrences(k_connected) >= n; }, 20s));
        } else {
            // With output switched off there is no connected line to count, so the front's own
            // number of open connections is used.
            ASSERT_TRUE(front.wait([&] { return front.open_connections() >= n; }, 20s));
        }
    }
    // Choices 6 and 7, login and logout, act at once. The others ask for a count first, and that
    // prompt must be on the screen before the number is sent. Choosing 9 to leave a run therefore
    // sends a count too.
    void choose(int choice, int count = 1) {
        d.send(std::to_string(choice));
        if (choice != 6 && choice != 7) {
            ASSERT_TRUE(d.wait_for("Test count(cin>>int):")) << d.transcript();
            d.send(std::to_string(count));
        }
    }
    // Leaves the run and the program; the front sees every connection close.
    void quit() {
        // Choice 9 goes back to the main menu, where 2 ends the program. The menu is awaited in
        // between so that the 2 isn't read by the test menu.
        choose(9, 0);
        ASSERT_TRUE(d.wait_for(main_menu())) << d.transcript();
        d.send("2");
        EXPECT_EQ(d.wait_exit(20s), 0) << d.transcript();
        EXPECT_TRUE(front.wait([&] { return front.open_connections() == 0; }, 10s));
    }
    // The transcript is printed only for a failed test, as the checks that don't print it
    // themselves would otherwise leave no trace of what the program showed.
    void TearDown() override {
        if (HasFailure()) {
            std::printf("---- transcript ----\n%s\n---- end ----\n", d.transcript().c_str());
        }
    }

    auto_quote_front front;
    pty_driver d;
};

// No run is started here, so no instance is needed and the account list is empty.
TEST_F(TickprobeE2E, MainMenuAndArguments) {
    start(config("[]"));
    const std::string path = TICKPROBE_PATH;
    ASSERT_TRUE(d.wait_for(main_menu()));
    // The transcript is compared as a whole: nothing but the three argument lines and the menu may
    // be printed before the first input.
    EXPECT_EQ(d.transcript(),
              "argc : 1\narg : " + path + "\nlen : " + std::to_string(path.size()) + "\n" + main_menu());
    // Input that isn't a number must be used up in one go, with one message and one new menu, so
    // that the 2 after it is read properly.
    d.send("abc");
    EXPECT_TRUE(d.wait_for("Please input a number(1|2)!!!\n" + main_menu()));
    d.send("2");
    EXPECT_EQ(d.wait_exit(10s), 0);
}

// Follows the login through its states: first accepted, then refused as already logged in, then
// refused after choice 11. The password must not show up in the output or in files.
TEST_F(TickprobeE2E, LoginTwiceAndTheFrontsRecord) {
    start(config("\"acc1\""));
    enter_run(1);
    choose(6);
    EXPECT_TRUE(d.wait_for("\"doTest_Login AccountID : \"tmp.accountID:acc1\n"));
    // StartCount is 20 in the configuration, and the login carries request id 21 both in this line
    // and in the front's record below.
    EXPECT_TRUE(d.wait_for("\"doTest_Login RequestID :\"tmp.lRequestID:21\n"));
    EXPECT_TRUE(d.wait_for("\"doTest_Login Password :\"tmp.passwd:******\n"));
    // The answer is printed by another thread, so it and the menu may come in either order.
    // Waiting for the end of the block matters: the logged-in flag is set by then, and the second
    // login depends on it.
    EXPECT_TRUE(d.wait_all({"OnRspUserLogin success\n", k_login_end, menu()}));
    const auto logins = front.logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].account, "acc1");
    EXPECT_EQ(logins[0].request_id, 21u);
    EXPECT_EQ(logins[0].password.size(), 44u); // the digest, never the password
    choose(6);
    EXPECT_TRUE(d.wait_for("doTest_Login has login!\n"));
    EXPECT_TRUE(d.wait_all({"doTest_Login pApi->ReqUserLogin error 30!\n", menu()}));
    choose(15, 0); // asks a count and does nothing
    ASSERT_TRUE(d.wait_for(menu()));
    choose(11);
    ASSERT_TRUE(d.wait_for(menu()));
    choose(6);
    EXPECT_TRUE(d.wait_for("doTest_Login can not do!\n"));
    ASSERT_TRUE(d.wait_for(menu()));
    quit();
    EXPECT_EQ(d.transcript().find("pw-secret"), std::string::npos);
    // Nor in any file the program or the library wrote.
    for (const auto& e : std::filesystem::recursive_directory_iterator(d.root())) {
        // The configuration file is left out because the test itself wrote the password there.
        if (e.is_regular_file() && e.path().filename() != "config_file.json") {
            // bin_file takes a path as seen from the bin directory, so a file elsewhere under the
            // root is reached through "..".
            EXPECT_EQ(d.bin_file(std::filesystem::relative(e.path(), d.bin()).string()).find("pw-secret"),
                      std::string::npos)
                << e.path();
        }
    }
}

// Each request type is sent once and its answers are checked. Two instruments are subscribed and
// one is refused, so that a good and a bad result come from the same request.
TEST_F(TickprobeE2E, SubscriptionAnswersAndMarketData) {
    front.refuse_instrument("bad", 1234);
    start(config("\"acc1\""));
    enter_run(1);
    choose(6);
    // The login must have succeeded before the subscription is sent.
    ASSERT_TRUE(d.wait_all({"OnRspUserLogin success\n", menu()}));
    choose(3, 1);
    // The answers run on the engine thread: wait for them as well as for the menu.
    ASSERT_TRUE(d.wait_all({"m_EmSubMarketData_rsp \t-- cnt:", menu(), "OnRspSubMarketData ErrorID      1234\n",
                            "OnRspSubMarketData InstrumentID  ag2612\n",
                            "++++++++++++++++OnMarketData++++++++++++++++++++++++++++++\n"}));
    const std::string t = d.transcript();
    // Two results are expected, one for each name: "bad" gives the error with 1234, ag2612 the
    // good one. Just one market data block follows, for the instrument that wasn't refused.
    EXPECT_EQ(count_of(t, "----------------OnRspSubMarketData-----------------------------\n"), 2u);
    EXPECT_EQ(count_of(t, "OnRspSubMarketData error\n"), 1u);
    EXPECT_EQ(count_of(t, "OnRspSubMarketData ErrorID      1234\n"), 1u);
    EXPECT_EQ(count_of(t, "OnRspSubMarketData InstrumentID  ag2612\n"), 1u);
    EXPECT_EQ(count_of(t, "----------------OnMarketData-----------------------------\n"), 1u);
    EXPECT_EQ(count_of(t, "\"OnMarketData\"pMarketDataField->"), 44u);
    // In field order; the driver's lines may land between them.
    const size_t day = t.find("\"OnMarketData\"pMarketDataField->tradingDay:20261215\n");
    ASSERT_NE(day, std::string::npos);
    // The search starts at the trading day's line, so the instrument must be printed after it.
    EXPECT_NE(t.find("\"OnMarketData\"pMarketDataField->instrumentID:ag2612\n", day), std::string::npos);
    // The summaries of choices 13 and 14 carry the same names as those of the market data choices,
    // so the lines about QuotData are what tells them apart.
    choose(13, 1);
    EXPECT_TRUE(d.wait_all({"doTest_SubQuotData ExchangeName: SHFE\n", "doTest_SubQuotData vec: ag\n",
                            "OnRspSubQuotData exchangeID  ", "m_EmSubMarketData_rsp \t-- cnt:", menu()}));
    choose(14, 1);
    EXPECT_TRUE(d.wait_all({"doTest_UnSubQuotData vec : ag\n", "OnRspUnSubQuotData sub ret  0\n",
                            "m_EmUnSubMarketData_rsp \t-- cnt:", menu()}));
    // au2612 was never subscribed in this test, and the request to drop it is still answered.
    choose(4, 1);
    EXPECT_TRUE(
        d.wait_all({"OnRspUnSubMarketData InstrumentID  au2612\n", "m_EmUnSubMarketData_rsp \t-- cnt:", menu()}));
    choose(5, 1);
    EXPECT_TRUE(d.wait_all({"pApi->ReqTradingDay excg_id is 3!\n",
                            "OnRspTradingDay date    " + auto_quote_front::trading_day() + "\n",
                            "m_EmTradingDay_rsp \t-- cnt:", menu()}));
    quit();
}

// Choice 1 runs login, logout, subscription and its removal in one go and then prints eight
// counters. Their order and values are checked, first with a count of 2 and then with 0.
TEST_F(TickprobeE2E, TestAllSummaries) {
    start(config("\"acc1\""));
    enter_run(1);
    choose(1, 2);
    ASSERT_TRUE(d.wait_for("m_EmUnSubMarketData_rsp \t-- cnt:", 30s));
    ASSERT_TRUE(d.wait_for(menu()));
    const std::string t = d.transcript();
    const char* const order[] = {"m_EmlogIn_req",           "m_EmlogIn_rsp",          "m_EmlogOut_req",
                                 "m_EmlogOut_rsp",          "m_EmSubMarketData_req",  "m_EmSubMarketData_rsp",
                                 "m_EmUnSubMarketData_req", "m_EmUnSubMarketData_rsp"};
    // Each answer counter has the first line of its callback block here, to be counted in the
    // transcript. A null entry marks a request counter, which is compared with req_counts instead.
    const char* const blocks[] = {
        nullptr, "----------------OnRspUserLogin--",     nullptr, "----------------OnRspUserLogout--",
        nullptr, "----------------OnRspSubMarketData--", nullptr, "----------------OnRspUnSubMarketData--"};
    // Login and logout are sent once whatever the count, the other two as often as asked. The
    // zeros belong to the answer counters and aren't read.
    const int req_counts[] = {1, 0, 1, 0, 2, 0, 2, 0};
    size_t at = 0;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(order[i]);
        // Searching from the previous counter's position makes the order part of the check: a
        // counter printed too early isn't found.
        const size_t p = t.find(std::string(order[i]) + " \t-- cnt:", at);
        ASSERT_NE(p, std::string::npos);
        // The 9 is the length of " \t-- cnt:", so stoi starts right behind the colon and stops at
        // the first character that isn't a digit.
        const int cnt = std::stoi(t.substr(p + std::string(order[i]).size() + 9));
        if (blocks[i] == nullptr) {
            EXPECT_EQ(cnt, req_counts[i]);
        } else {
            // A callback counts its answer just before it prints its block: an answer landing
            // while the summary is written may be counted with its block printed after.
            EXPECT_GE(static_cast<size_t>(cnt), count_of(t.substr(0, p), blocks[i]));
            // The upper limit uses the whole transcript taken after the menu, so a block printed
            // later than its counter is still allowed for.
            EXPECT_LE(static_cast<size_t>(cnt), count_of(t, blocks[i]));
        }
        at = p;
    }
    // Count 0 still logs in and out and prints all eight.
    const size_t before = d.mark();
    choose(1, 0);
    // (An answer of the first run arriving after its summary is counted in this one.)
    ASSERT_TRUE(d.wait_for("m_EmUnSubMarketData_rsp \t-- cnt:", 30s));
    ASSERT_TRUE(d.wait_for(menu()));
    const std::string again = d.since(before);
    EXPECT_NE(again.find("-----------------doTest_Login---"), std::string::npos);
    EXPECT_NE(again.find("----------------doTest_LogOut---"), std::string::npos);
    for (const char* name : order) {
        EXPECT_EQ(count_of(again, std::string(name) + " \t-- cnt:"), 1u) << name;
    }
    quit();
}

// Two accounts give two instances, each with its own connection and log file. The choices that act
// on the instances must reach both.
TEST_F(TickprobeE2E, TwoAccountsKeepTheirInstances) {
    start(config("[\"acc1\",\"acc2\"]"));
    enter_run(2);
    choose(6);
    ASSERT_TRUE(d.wait_all({"tmp.accountID:acc1\n", "tmp.accountID:acc2\n", menu()}));
    // The logins arrive on separate connections in no fixed order. The test waits until the front
    // has both and then sorts them by account.
    ASSERT_TRUE(front.wait([&] { return front.logins().size() == 2; }, 10s));
    auto logins = front.logins();
    std::sort(logins.begin(), logins.end(), [](const auto& a, const auto& b) { return a.account < b.account; });
    EXPECT_NE(logins[0].conn, logins[1].conn);
    EXPECT_EQ(logins[0].account, "acc1");
    EXPECT_EQ(logins[1].account, "acc2");
    choose(8, 0); // the list then holds each account three times
    ASSERT_TRUE(d.wait_for(menu()));
    choose(10, 0);
    ASSERT_TRUE(d.wait_for("cin log level(1:DEBUG 2:INFO 3:WARN 4:ERR 5:FATAL 6:ALL):"));
    // The level is asked once for each of the two instances, although the account list has grown
    // by now. The menu comes back after the second answer.
    d.send("3");
    ASSERT_TRUE(d.wait_for("cin log level(1:DEBUG 2:INFO 3:WARN 4:ERR 5:FATAL 6:ALL):"));
    d.send("3");
    ASSERT_TRUE(d.wait_for(menu()));
    choose(12, 0);
    ASSERT_TRUE(d.wait_for("Start_SetBusyPolling begin\n"));
    ASSERT_TRUE(d.wait_for("SetBusyPolling  success!\n"));
    // The second wait is for the second instance.
    ASSERT_TRUE(d.wait_for("SetBusyPolling  success!\n"));
    ASSERT_TRUE(d.wait_for(menu()));
    choose(7);
    ASSERT_TRUE(d.wait_for("\"doTest_LogOut AccountID : \"tmp.accountID:acc1\n"));
    ASSERT_TRUE(d.wait_for("\"doTest_LogOut AccountID : \"tmp.accountID:acc2\n"));
    ASSERT_TRUE(d.wait_for(menu()));
    quit();
    // The files are read after the program has ended, so that nothing more is written to them.
    const std::string log0 = d.bin_file("business_instace_0.log");
    const std::string log1 = d.bin_file("business_instace_1.log");
    EXPECT_NE(log0.find("tmp.accountID:acc1"), std::string::npos);
    // An instance must log to its own file only: the other account's name may not appear anywhere
    // in it.
    EXPECT_EQ(log0.find("acc2"), std::string::npos);
    EXPECT_NE(log1.find("tmp.accountID:acc2"), std::string::npos);
    EXPECT_EQ(log1.find("acc1"), std::string::npos);
}

// Compares the log file with the console, line by line and in order, over a single login.
TEST_F(TickprobeE2E, OneInstanceLogFollowsTheConsole) {
    start(config("\"acc1\""));
    enter_run(1);
    choose(6);
    ASSERT_TRUE(d.wait_all({"OnRspUserLogin success\n", menu()}));
    quit();
    // Each instance line of the console is in the file followed by an empty line, in the console's
    // order (the driver's lines and the callback's are written from two threads, under one lock).
    const std::string log = d.bin_file("business_instace_0.log");
    const std::string t = d.transcript();
    struct line {
        std::string console;
        bool value; // a value line has no newline of its own: the file gets only the appended one
    };
    std::vector<std::pair<size_t, line>> lines;
    // The first three lines come from the menu's thread and the last two from the callback, which
    // may run before the success line is printed. The order in this list is thus only a starting
    // point.
    for (const line& l : {line{"-----------------doTest_Login--------------------------\n", false},
                          line{"\"doTest_Login AccountID : \"tmp.accountID:acc1\n", true},
                          line{"doTest_Login pApi->ReqUserLogin success!\n", false},
                          line{"----------------OnRspUserLogin-----------------------------\n", false},
                          line{"OnRspUserLogin success\n", false}}) {
        const size_t p = t.find(l.console);
        ASSERT_NE(p, std::string::npos) << l.console;
        lines.emplace_back(p, l);
    }
    // Sorting by position in the transcript gives the order that was really printed, and the file
    // has to match it.
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t from = 0;
    for (const auto& [at, l] : lines) {
        // "OnRspUserLogin success\n" is looked up with a second newline, which is the empty line
        // in the file. A value line such as the account's is looked up as it stands.
        const size_t p = log.find(l.value ? l.console : l.console + "\n", from);
        ASSERT_NE(p, std::string::npos) << l.console;
        from = p;
    }
}

// With IsLogOut 0 the instance prints nothing and creates no log file, while the summaries and
// menus still appear.
TEST_F(TickprobeE2E, OutputSwitchedOff) {
    start(config("\"acc1\"", 0));
    enter_run(1, false);
    choose(5, 1);
    ASSERT_TRUE(d.wait_for("m_EmTradingDay_rsp \t-- cnt:"));
    ASSERT_TRUE(d.wait_for(menu()));
    quit();
    EXPECT_FALSE(d.has_bin_file("business_instace_0.log"));
    EXPECT_EQ(d.transcript().find("doTest_ReqTradingDay"), std::string::npos);
}

// End of input must end the program with status 0 from whichever prompt it is at, and close its
// connections on the way out.
TEST_F(TickprobeE2E, EndOfInputQuitsEverywhere) {
    struct row {
        const char* what;
        int stage; // 0: main menu, 1: test menu, 2: count prompt, 3: stdin /dev/null
    };
    for (const row r : {row{"main menu", 0}, row{"test menu", 1}, row{"count prompt", 2}, row{"dev null", 3}}) {
        SCOPED_TRACE(r.what);
        // Each row needs a fresh program, so it uses a front and a driver of its own and leaves
        // the fixture's pair unstarted.
        auto_quote_front f;
        pty_driver p;
        p.write_config(R"({"base":{"Address":")" + f.front() +
                       R"(","Account":"acc1","Password":"x","InstrumentID":"","StartCount":1,"Timerval_us":1,
                          "IsLogOut":1,"OutPutCore":-1,"InPutCore":-1}})");
        pty_driver::options o;
        o.env = {"TICKPROBE_START_PAUSE_MS=200"};
        o.stdin_null = r.stage == 3;
        ASSERT_TRUE(p.start(TICKPROBE_PATH, o));
        ASSERT_TRUE(p.wait_for(main_menu()));
        if (r.stage == 1 || r.stage == 2) {
            p.send("1");
            ASSERT_TRUE(p.wait_for(menu())) << p.transcript();
            // The connection must be up before the input ends. Otherwise the final check for zero
            // open connections could pass without any having been closed.
            ASSERT_TRUE(f.wait([&] { return f.open_connections() == 1; }, 10s));
            if (r.stage == 2) {
                // The count prompt is left unanswered, so that the end of input arrives while a
                // number is expected.
                p.send("3");
                ASSERT_TRUE(p.wait_for("Test count(cin>>int):"));
            }
        }
        // With /dev/null as standard input the program meets the end at its first read, and there
        // is nothing to send.
        if (r.stage != 3) {
            p.send_eof();
        }
        EXPECT_EQ(p.wait_exit(20s), 0) << p.transcript();
        EXPECT_TRUE(f.wait([&] { return f.open_connections() == 0; }, 10s));
    }
}

// One process goes through a missing file, broken JSON and a value of the wrong type. The file is
// read again for each run, so it can be replaced between runs without a restart.
TEST_F(TickprobeE2E, ConfigurationFaultsKeepTheMenusGoing) {
    start("");
    ASSERT_TRUE(d.wait_for(main_menu()));
    d.send("1"); // no file: no instances, one line with the resolved path
    ASSERT_TRUE(d.wait_for(menu()));
    EXPECT_NE(d.transcript().find(d.bin() + "/../conf/config_file.json"), std::string::npos);
    choose(9, 0);
    ASSERT_TRUE(d.wait_for(main_menu()));
    // The object is never closed, and the password is in the text. The final check makes sure that
    // the error message doesn't quote it.
    d.write_config("{\"base\": {\"Password\": \"pw-secret\"");
    d.send("1");
    ASSERT_TRUE(d.wait_for("not valid JSON"));
    ASSERT_TRUE(d.wait_for(menu()));
    choose(9, 0);
    ASSERT_TRUE(d.wait_for(main_menu()));
    // The JSON is valid this time but Address is a number, so the message has to name the key.
    d.write_config(R"({"base":{"Address":7}})");
    d.send("1");
    ASSERT_TRUE(d.wait_for("key \"Address\": is not a string"));
    ASSERT_TRUE(d.wait_for(menu()));
    choose(9, 0);
    ASSERT_TRUE(d.wait_for(main_menu()));
    d.send("2");
    EXPECT_EQ(d.wait_exit(10s), 0);
    EXPECT_EQ(d.transcript().find("pw-secret"), std::string::npos);
}

// Takes the front away during a run and brings it back. The instance must notice the loss, refuse
// a logout, reconnect without help and log in again.
TEST_F(TickprobeE2E, FrontDroppedMidRun) {
    start(config("\"acc1\""));
    enter_run(1);
    // Down until the logout is tried: the library reconnects at its next tick.
    ASSERT_TRUE(front.refuse(true));
    front.drop_all();
    // This is the last line of the block, so the connection flag has been cleared before the
    // logout is tried.
    ASSERT_TRUE(d.wait_for(k_disconnected, 20s));
    choose(7);
    EXPECT_TRUE(d.wait_for("doTest_LogOut not connect!\n"));
    ASSERT_TRUE(d.wait_for(menu()));
    // Back up: after the reconnect a login goes through again.
    ASSERT_TRUE(front.refuse(false));
    ASSERT_TRUE(d.wait_for(k_connected, 20s));
    choose(6);
    EXPECT_TRUE(d.wait_all({"OnRspUserLogin success\n", menu()}));
    quit();
}

} // namespace
