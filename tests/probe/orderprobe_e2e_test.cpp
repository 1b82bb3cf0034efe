// orderprobe end to end: the program on a pseudo-terminal against the
// scripted trade front on loopback, every input sent after the text it answers.
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "probe_menus.h"
#include "pty_driver.h"
#include "scripted_trade_front.h"
#include "trade_fixtures/order_answers.h"
#include "trade_fixtures/request_fields.h"
#include "udp_sink.h"

namespace {

using namespace std::chrono_literals;
using korva_test::pty_driver;
using korva_test::scripted_trade_front;
using korva_test::udp_sink;

// The same 46 stars frame the inner menu and start the prompts of items 20, 21 and 34, which the
// tests match as exact text. A different length would leave those waits running into their
// timeouts.
const std::string k_stars(46, '*');
// A login runs the system-information probes (several shell pipelines): slow on a loaded machine.
constexpr auto k_login_wait = 40s;

// The text comes from the shared menu header rather than being spelled out here. Tests also wait
// for it after a wrong choice and after Quit in the inner menu, so it marks the return to the top
// level.
std::string main_menu() { return korva_test::orderprobe_top_menu(); }

// Builds the inner menu byte for byte as the program must print it, including the spelling of each
// label. The position in the array gives the number, so a new item belongs at its menu position
// and not simply at the end.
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
    // The banner is three lines: stars, the title, stars. The item lines follow it directly, and
    // the whole text is matched as one piece, so no other output may fall between them.
    std::string m = k_stars + "\n***********Do_Choice Start****************\n" + k_stars + "\n";
    int n = 1;
    for (const char* item : items) {
        // The menu has no item 43. The first 42 labels take 1 to 42; when "Test QryRuLeInfo" comes
        // up n is 43 and is raised to 44, so its line reads "******44 Test QryRuLeInfo" and the
        // last label gets 49.
        if (n == 43) {
            ++n;
        }
        m += "******" + std::to_string(n++) + " " + item + "\n";
    }
    // The prompt ends without a newline and is the last thing printed before the program reads a
    // choice. Waiting for the full text therefore also shows that the next input may be sent.
    return m + k_stars + "\nchoice(cin>>int):";
}

// Reads four bytes in the host's byte order. memcpy is used because package offsets such as 44 +
// 199 need not be aligned for a 32-bit read. There is no bounds check: the package must hold at
// least off + 4 bytes.
std::uint32_t u32_at(const std::string& pkg, std::size_t off) {
    std::uint32_t v = 0;
    std::memcpy(&v, pkg.data() + off, sizeof v);
    return v;
}

// The front's reading of a request package; no fields for one it cannot read.
trade_fixtures::request_fields fields(const std::string& pkg) {
    // An unreadable package yields default fields instead of an exception, so the tests see it as
    // a failed comparison. Where that must be told apart from a readable package, they call
    // decode_request directly or compare the opcode.
    return trade_fixtures::decode_request(pkg).value_or(trade_fixtures::request_fields{});
}

// The two requests that several tests count by opcode. They also show the split used further down:
// opcodes from 1500 up travel on the query link, lower ones on the trade link.
constexpr std::uint32_t k_op_insert = 1005, k_op_qry_capital = 1501;

// Account "accN" has number 7 + N at the front.
std::uint32_t account_no_of(const std::string& account) {
    // Only the last character counts: "acc0" gives 7 and "acc1" gives 8, while an empty name also
    // gives 7. It must be a digit, and accounts that end in the same digit would share a number.
    return 7u + static_cast<std::uint32_t>(account.empty() ? 0 : account.back() - '0');
}

// The login's MAC lookup needs an interface other than lo.
bool has_named_interface() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        // If the interfaces cannot be listed the answer is no, which makes the UDP test skip
        // instead of fail.
        return false;
    }
    bool found = false;
    for (const ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next) {
        // An entry can come without an address, so the null test has to stand before sa_family is
        // read. The family test then passes over entries that carry only a link-layer address; one
        // IPv4 or IPv6 entry outside lo is enough.
        found = a->ifa_addr != nullptr && std::strcmp(a->ifa_name, "lo") != 0 &&
                (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6);
    }
    ::freeifaddrs(list);
    return found;
}

// Whether every non-empty line of log appears in text in the same order.
::testing::AssertionResult lines_in_order(const std::string& log, const std::string& text) {
    // at is the place in text where the next search begins, start the place in log where the next
    // line begins. line_no also counts empty lines, so the number in a failure message is the real
    // line of the log.
    std::size_t at = 0, line_no = 0, start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        // A last line without a newline is still checked: it ends at the end of the log, and start
        // then lies beyond the size and ends the loop.
        if (end == std::string::npos) {
            end = log.size();
        }
        const std::string line = log.substr(start, end - start);
        start = end + 1;
        ++line_no;
        if (line.empty()) {
            continue;
        }
        const std::size_t found = text.find(line, at);
        if (found == std::string::npos) {
            return ::testing::AssertionFailure() << "log line " << line_no << " not in order: " << line;
        }
        // Moving past the whole match means a line that the log holds twice must also appear twice
        // in text.
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

// Holds one scripted front and one program on a pseudo-terminal for each test. The config members
// and scripted answers must be set before start(), because config() reads the members when it is
// called. d is declared after front and so is destroyed before it, which keeps the listeners alive
// until the driver is gone.
class OrderprobeE2E : public ::testing::Test {
protected:
    // Builds the whole config as text. accounts is pasted in as a raw JSON array, such as
    // ["acc0","acc1"], so the caller supplies brackets and quotes. session_type picks the session
    // that menu item 8 logs in: 1 for trade, 2 for query. address replaces the trade address only;
    // the query address stays the front's.
    std::string config(const std::string& accounts, int session_type = 1, const std::string& address = "") {
        const std::string trade = address.empty() ? front.front(scripted_trade_front::trade) : address;
        return R"({"base":{"Address":")" + trade + R"(","AddressQry":")" + front.front(scripted_trade_front::query) +
               R"(","AddressUdp":")" + udp_address_ + R"(","Account":)" + accounts +
               R"(,"Password":"pw-secret","AppID":"app","AuthCode":"auth-secret","InstrumentID":"ag","SocketType":)" +
               std::to_string(socket_type_) + R"(,
               "OutPutCore":-1,"IutPutCore":-1,"StartCount":20,"Timerval_us":1000,"SessionType":)" +
               std::to_string(session_type) + R"(,"RelayIP":"","RelayPort":0,"RelayLoginTime":"","IsLogOut":1},
               "insertOrder":{"InstrumentID":"ag2612","InsertPrice":5000,"ProfitLossPrice":0,"OrderAmount":2,
               "OpenCloseType":1,"Speculator":0,"InsertType":1,"OrderType":1,"OrderProperty":0,"InstrumentType":0,
               "MinMatchAmount":0,"BuySellType":1,"SeatID":0},
               "qryCustomer":{},"sub_private_flow":{"sub_type":"1","sub_pf_no":"0"},)" +
               busy_ + R"(,"resetpasswd":{"OldPassword":"old-secret","NewPassword":"new#secret"})" + sections_ + "}";
    }
    // The answers are scripted and the config is written before the program starts, so its first
    // read and first login find them. It returns void because the ASSERT macros leave the function
    // with a plain return.
    void start(const std::string& cfg) {
        ASSERT_TRUE(front.ok());
        // A fixed reply that names acc0 on both links, enough for tests with one account. A test
        // with acc1 needs the answers from serve_accounts, which take the account from each
        // request.
        korva_test::login_reply r;
        r.account_id = "acc0";
        front.script_login(scripted_trade_front::trade, r);
        front.script_login(scripted_trade_front::query, r);
        d.write_config(cfg);
        pty_driver::options o;
        o.env = {"ORDERPROBE_START_PAUSE_MS=200"};
        ASSERT_TRUE(d.start(ORDERPROBE_PATH, o));
        // Input may be sent only after the first menu has arrived, so each test can begin with
        // d.send() right after this call.
        ASSERT_TRUE(d.wait_for(main_menu())) << d.transcript();
    }
    // Each login is answered with the account it names; a trade login also fills the Api's
    // directory (variety ag on exchange 3, a client id per exchange and type) so orders go out.
    void serve_accounts(std::uint8_t socket_type = 1) {
        for (const auto l : {scripted_trade_front::trade, scripted_trade_front::query}) {
            // The handler runs when a login arrives, long after this function has returned, so l
            // and socket_type are captured by value. A reference to either would dangle.
            front.script_answer(l, korva_test::k_op_login_req, [l, socket_type](const std::string& pkg) {
                korva_test::login_reply r;
                const trade_fixtures::request_fields login = fields(pkg);
                r.account_id = login.account.value_or("");
                r.account_no = account_no_of(r.account_id);
                r.socket_type = socket_type;
                // The reply repeats the request number of the login it answers. With several
                // instances logging in, a fixed number could not fit each of them.
                std::string out = korva_test::login_rsp_pkg(r, static_cast<std::uint32_t>(login.request_id));
                if (l == scripted_trade_front::trade) {
                    std::vector<trade_fixtures::client_entry> ids;
                    // Six exchanges with four indexes each give 24 client ids, such as "C12" for
                    // exchange 1 and index 2. The keys are made from the account number, so acc0
                    // and acc1 receive different ones.
                    for (std::uint8_t ex = 1; ex <= 6; ++ex) {
                        for (std::uint8_t idx = 0; idx < 4; ++idx) {
                            ids.push_back({ex, idx, "C" + std::to_string(ex) + std::to_string(idx),
                                           trade_fixtures::client_key(r.account_no, ex, idx)});
                        }
                    }
                    // Both notices are appended to the login response, so the three packages leave
                    // the front as one answer, with the response first. Without them the insert is
                    // refused with error 65, as BothSessionsRequestsAndTearDown shows.
                    out += trade_fixtures::as_string(trade_fixtures::client_info_notice(ids));
                    out += trade_fixtures::as_string(trade_fixtures::variety_notice({{"ag", 3}}));
                }
                return out;
            });
        }
        // Each insert is answered with its own numbers: a callback through the front.
        front.script_answer(scripted_trade_front::trade, k_op_insert, [](const std::string& pkg) {
            // The answer to opcode 1005 is 1006. It returns the request number at offset 4 and the
            // local order number at offset 12, so the program prints the number it sent, such as
            // LocalOrderID:23.
            trade_fixtures::package_image a = trade_fixtures::answer(1006);
            const trade_fixtures::request_fields f = fields(pkg);
            a.i64(4, f.request_id).i64(12, f.local_order_id.value_or(0));
            return trade_fixtures::as_string(a);
        });
    }
    // Starts the normal mode and logs in both sessions (trade, then query) of every account.
    void start_logged_in(const std::string& accounts, std::size_t n) {
        start(config(accounts));
        d.send("1");
        ASSERT_TRUE(d.wait_for(menu(), 20s)) << d.transcript();
        // The menu can appear before the connections are up, and an instance without a connection
        // refuses its tests. The logins therefore wait for both links of each instance.
        ASSERT_TRUE(wait_connected(n));
        choose(8);
        ASSERT_TRUE(d.wait_for(menu(), k_login_wait));
        ASSERT_TRUE(front.wait_count(scripted_trade_front::trade, korva_test::k_op_login_req, n, 10s));
        // The program reads the config again on item 8, so rewriting it with session type 2 turns
        // the same menu choice into the query login. This has to come after the trade login is
        // through, or that one could read the new type.
        d.write_config(config(accounts, 2));
        choose(8);
        ASSERT_TRUE(d.wait_for(menu(), k_login_wait));
        ASSERT_TRUE(front.wait_count(scripted_trade_front::query, korva_test::k_op_login_req, n, 10s));
        // Every login is answered before the next step relies on it.
        const auto t0 = std::chrono::steady_clock::now();
        // The lines are counted because n instances print them in no fixed order, and a single
        // match would not show that the others are ready. The time limit inside the loop turns a
        // missing answer into a failure with the transcript instead of a hang.
        while (d.occurrences("set_login_state type=2,state=1\n") < n ||
               d.occurrences("set_login_state type=1,state=1\n") < n) {
            ASSERT_LT(std::chrono::steady_clock::now() - t0, 20s) << d.transcript();
            std::this_thread::sleep_for(5ms);
        }
        // Back to session type 1, so a later item 8 in a test is a trade login again.
        d.write_config(config(accounts));
    }
    // Until each instance printed both connection lines.
    bool wait_connected(std::size_t n) {
        const auto t0 = std::chrono::steady_clock::now();
        while (d.occurrences("set_net_state type=1,state=1\n") < n ||
               d.occurrences("set_net_state type=2,state=1\n") < n) {
            if (std::chrono::steady_clock::now() - t0 > 20s) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    void choose(int choice, int count = 1) {
        d.send(std::to_string(choice));
        // Items 8 and 9 run at once, while the others ask for a count first, Quit and the unlisted
        // 43 included. The count is sent only after its prompt. The function does not wait for the
        // menu afterwards, because callers often expect other text along with it.
        if (choice != 8 && choice != 9) {
            ASSERT_TRUE(d.wait_for("Test count(cin>>int):")) << d.transcript();
            d.send(std::to_string(count));
        }
    }
    void TearDown() override {
        // The transcript is printed only for a failed test, which keeps passing runs short.
        if (HasFailure()) {
            std::printf("---- transcript ----\n%s\n---- end ----\n", d.transcript().c_str());
        }
    }

    scripted_trade_front front{false, true}; // every instance connects to the same two listeners
    pty_driver d;
    // Pasted into the config without a comma of its own, since config() writes the comma in front
    // of it. sections_ works the other way round and brings its commas along.
    std::string busy_ = R"("setBusyPolling":{"low":5,"high":10})";
    std::string sections_; // more driver sections, each with its leading comma
    // A fallback for tests that do not look at datagrams. The UDP tests put the address of their
    // own sink here, and must do so before the config is built.
    std::string udp_address_ = "udp://127.0.0.1:9";
    int socket_type_ = 1;
};

TEST_F(OrderprobeE2E, MenusWithoutAccounts) {
    start(config("[]"));
    // There is no item 7 in the top menu. The program must answer a wrong choice with the menu
    // again and neither quit nor go on.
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
    // Item 8 must come back to the menu without asking for a count. choose() relies on this when
    // it sends none for 8 and 9.
    EXPECT_EQ(d.take().find("Test count"), std::string::npos);
    choose(10, 0);
    ASSERT_TRUE(d.wait_for(main_menu()));
    d.send("3");
    EXPECT_EQ(d.wait_exit(10s), 0);
    // With an empty account list there is no instance: no test may announce itself, and Quit has
    // nothing to tear down.
    EXPECT_EQ(d.transcript().find("do Test"), std::string::npos);
    EXPECT_EQ(d.transcript().find("base destory"), std::string::npos);
}

TEST_F(OrderprobeE2E, BothSessionsRequestsAndTearDown) {
    // The front sends only the fixed login reply here, without serve_accounts, so the Api has no
    // clients or varieties. This test needs that gap to see the inserts refused.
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
    // One login on each link shows that the session type in the config chose the front, and that
    // item 8 did not log in the other session as well.
    ASSERT_EQ(front.count(scripted_trade_front::trade, korva_test::k_op_login_req), 1u);
    ASSERT_EQ(front.count(scripted_trade_front::query, korva_test::k_op_login_req), 1u);
    // Two logins took 21 and 22. The front filled no directory, so the Api refuses the inserts with its
    // code; every request that reached the Api used its number all the same.
    choose(3, 2);
    ASSERT_TRUE(d.wait_all({"pApi->ReqInsertOrder error 65!\n", "m_EmInsert_rtn \t-- cnt:0", menu()}));
    // The two refused inserts took 23 and 24, and this is the line of the second. The capital
    // queries below must therefore begin at 25.
    EXPECT_NE(d.transcript().find("\"doTest_InsertOrder LocalOrderID : \"tmp.LocalOrderID:24\n"), std::string::npos);
    // The capital queries reach the query front with 25 and 26 and the instance's account.
    choose(5, 2);
    ASSERT_TRUE(d.wait_all({"pApi->ReqQryCustomerCapital success!\n", menu()}));
    ASSERT_TRUE(front.wait_count(scripted_trade_front::query, 1501, 2, 10s));
    const auto queries = front.of(scripted_trade_front::query, 1501);
    EXPECT_EQ(fields(queries[0]).request_id, 25);
    EXPECT_EQ(fields(queries[1]).request_id, 26);
    EXPECT_EQ(fields(queries[0]).account, "acc0");
    // The reset sends the new password, yet the console must show six stars in its place. The
    // search for the passwords further down covers the log files too.
    choose(23, 1);
    ASSERT_TRUE(d.wait_all({"\"doTest_ReqResetPasswd::NewPassword\"tmp.NewPassword:******\n", menu()}));
    choose(10, 0);
    ASSERT_TRUE(d.wait_all({"base destory\n", main_menu()}, 20s));
    EXPECT_TRUE(front.peer(scripted_trade_front::trade).wait_disconnected(10s));
    EXPECT_TRUE(front.peer(scripted_trade_front::query).wait_disconnected(10s));
    d.send("3");
    EXPECT_EQ(d.wait_exit(10s), 0);
    const std::string t = d.transcript();
    // Runs after the program has exited, when its files are complete. The config file is left out
    // because the test itself wrote these values into it. Each path is made relative to the bin
    // directory, as bin_file expects.
    for (const char* secret : {"pw-secret", "auth-secret", "old-secret", "new#secret"}) {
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
    // 70000 is above 65535, the highest TCP port, so Init must fail. The instance still exists
    // afterwards: the menu comes up and its tests answer "can not do" instead of running.
    start(config("[\"acc0\"]", 1, "tcp://127.0.0.1:70000"));
    d.send("1");
    ASSERT_TRUE(d.wait_all({"s_pApi->Init error : ", menu()}, 20s));
    choose(8);
    ASSERT_TRUE(d.wait_all({"doTest_Login can not do!\n", menu()}));
    choose(34, 1);
    ASSERT_TRUE(d.wait_all({"SetBusyPolling can not do!\n", menu()}));
    // End of input must take the same way out as Quit: exit code 0, with the instance that failed
    // to start torn down as well.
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
    // low above high is the refused case; the default of 5 and 10 was accepted just before. busy_
    // has to change before config() is called, and item 34 then picks the new values up from the
    // rewritten file.
    busy_ = R"("setBusyPolling":{"low":10,"high":5})";
    d.write_config(config("[\"acc0\"]"));
    choose(34, 1);
    ASSERT_TRUE(d.wait_all({"SetBusyPolling  falied!\n", menu()}));
    choose(35, 1);
    ASSERT_TRUE(d.wait_for(menu()));
    choose(20, 1);
    // Item 20 asks twice: first for the count, which choose() answers, then for the level. The
    // menu returns only after the second answer.
    ASSERT_TRUE(d.wait_for(k_stars + "\ncin log level : "));
    d.send("2");
    ASSERT_TRUE(d.wait_for(menu()));
    choose(11, 1);
    ASSERT_TRUE(d.wait_all({"ReadConfigFile::s_iStartCount:20\n", menu()}));
    choose(18, 1);
    // 1 and 0 are the sub_type and sub_pf_no of the config, so the line shows that the section was
    // read. The subscription succeeds here although no session is logged in.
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

// The logins of a link by connection: accept number -> account.
std::map<std::size_t, std::string> logins_by_connection(scripted_trade_front& f, scripted_trade_front::link l) {
    // A second login on the same connection would replace the first in the map. The test that uses
    // it expects one login per connection and checks the size of the map for that.
    std::map<std::size_t, std::string> out;
    for (const auto& [conn, pkg] : f.of_by_connection(l, korva_test::k_op_login_req)) {
        out[conn] = fields(pkg).account.value_or("");
    }
    return out;
}

TEST_F(OrderprobeE2E, TwoAccountsEveryChoiceOnInstanceZeroThenOne) {
    serve_accounts();
    start_logged_in(R"(["acc0","acc1"])", 2);
    // Each instance logs in on its own connections with its own account.
    const auto trade_logins = logins_by_connection(front, scripted_trade_front::trade);
    const auto query_logins = logins_by_connection(front, scripted_trade_front::query);
    // Which instance connects first is not fixed, so the accounts are compared as a set. The maps
    // then tell the later checks which account belongs to each connection.
    for (const auto* logins : {&trade_logins, &query_logins}) {
        ASSERT_EQ(logins->size(), 2u);
        std::set<std::string> accounts;
        for (const auto& [conn, account] : *logins) {
            accounts.insert(account);
        }
        EXPECT_EQ(accounts, (std::set<std::string>{"acc0", "acc1"}));
    }
    // The marks cut the output into one piece per choice. Both accounts print in each piece, so
    // without the cut a line from the wrong choice could be compared.
    const std::size_t before_insert = d.mark();
    choose(3, 1);
    ASSERT_TRUE(d.wait_for(menu()));
    ASSERT_TRUE(front.wait_count(scripted_trade_front::trade, k_op_insert, 2, 10s));
    const std::size_t before_query = d.mark();
    choose(5, 1);
    ASSERT_TRUE(d.wait_for(menu()));
    ASSERT_TRUE(front.wait_count(scripted_trade_front::query, k_op_qry_capital, 2, 10s));
    const std::string inserts_text = d.since(before_insert).substr(0, before_query - before_insert);
    const std::string queries_text = d.since(before_query);
    // On the console instance 0 comes first in each choice.
    const auto pos = [](const std::string& t, const std::string& what) {
        const std::size_t at = t.find(what);
        EXPECT_NE(at, std::string::npos) << what;
        return at;
    };
    EXPECT_LT(pos(inserts_text, "\"doTest_InsertOrder AccountID : \"tmp.AccountID:acc0\n"),
              pos(inserts_text, "\"doTest_InsertOrder AccountID : \"tmp.AccountID:acc1\n"));
    EXPECT_LT(pos(queries_text, "\"doTest_ReqQryCustomer AccountID : \"tmp.AccountID:acc0\n"),
              pos(queries_text, "\"doTest_ReqQryCustomer AccountID : \"tmp.AccountID:acc1\n"));
    // Each connection carries its account: both logins (21, 22) took a number, the insert 23, the query 24.
    for (const auto& [conn, pkg] : front.of_by_connection(scripted_trade_front::trade, k_op_insert)) {
        ASSERT_EQ(trade_logins.count(conn), 1u);
        const trade_fixtures::request_fields f = fields(pkg);
        EXPECT_EQ(f.account_no, account_no_of(trade_logins.at(conn)));
        // Both connections must show 23, not 23 and 24: each instance counts its own requests from
        // StartCount.
        EXPECT_EQ(f.request_id, 23);
        EXPECT_EQ(f.local_order_id, 23);
        EXPECT_EQ(f.text, "ag2612");
    }
    for (const auto& [conn, pkg] : front.of_by_connection(scripted_trade_front::query, k_op_qry_capital)) {
        ASSERT_EQ(query_logins.count(conn), 1u);
        EXPECT_EQ(fields(pkg).account, query_logins.at(conn));
        EXPECT_EQ(fields(pkg).request_id, 24);
    }
    choose(10, 0);
    ASSERT_TRUE(d.wait_for(main_menu(), 20s));
    EXPECT_TRUE(front.peer(scripted_trade_front::trade).wait_disconnected(10s));
    EXPECT_TRUE(front.peer(scripted_trade_front::query).wait_disconnected(10s));
    d.send("3");
    EXPECT_EQ(d.wait_exit(20s), 0);        // a sanitizer report would end it otherwise
    EXPECT_FALSE(d.wait_for("\x01", 10s)); // returns once the terminal reports the end: all output is in
    const std::string t = d.transcript();
    EXPECT_EQ(d.occurrences("base destory\n"), 2u);
    EXPECT_EQ(t.find("ThreadSanitizer"), std::string::npos);
    // Each instance log holds its instance's lines, in the console's order.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::string log = d.bin_file("business_instace_" + std::to_string(i) + ".log");
        const std::string own = "tmp.AccountID:acc" + std::to_string(i) + "\n";
        // Swaps 0 and 1 to name the account of the other instance, whose lines must not turn up in
        // this log.
        const std::string other = "tmp.AccountID:acc" + std::to_string(1 - i) + "\n";
        EXPECT_NE(log.find(own), std::string::npos);
        EXPECT_EQ(log.find(other), std::string::npos);
        EXPECT_NE(log.find("OnRspUserLogin success"), std::string::npos);
        EXPECT_NE(log.find("\"OnRspInsertOrder\"pOrderRtn->LocalOrderID:23\n"), std::string::npos);
        // The console mixes the lines of both instances, so the log is not one block of the
        // transcript. The check allows gaps and asks only for the same order.
        EXPECT_TRUE(lines_in_order(log, t));
    }
}

TEST_F(OrderprobeE2E, EachFrontDropsAloneTheOtherSessionGoesOn) {
    serve_accounts();
    start_logged_in(R"(["acc0"])", 1);
    choose(3, 1);
    // The answer may come before or after the menu.
    ASSERT_TRUE(
        d.wait_all({"pApi->ReqInsertOrder success!\n", "\"OnRspInsertOrder\"pOrderRtn->LocalOrderID:23\n", menu()}));
    ASSERT_TRUE(front.wait_count(scripted_trade_front::trade, k_op_insert, 1, 10s));
    // The listener refuses until the test lets the Api back in.
    auto& trade_peer = front.peer(scripted_trade_front::trade);
    // Refusing comes before dropping. In the other order the Api could reconnect at once, and the
    // following insert would not meet a closed link.
    ASSERT_TRUE(trade_peer.refuse(true));
    trade_peer.drop_connection();
    ASSERT_TRUE(d.wait_all({"OnFrontDisconnected SessionType 1\n", "set_net_state type=1,state=0\n"}, 20s));
    choose(3, 1);
    ASSERT_TRUE(d.wait_all({"doTest_InsertOrder not connect!\n", menu()}));
    choose(5, 1);
    ASSERT_TRUE(d.wait_all({"pApi->ReqQryCustomerCapital success!\n", menu()}));
    ASSERT_TRUE(front.wait_count(scripted_trade_front::query, k_op_qry_capital, 1, 10s));
    // The refused insert used no number: 21, 22 the logins, 23 the insert, 24 the query.
    EXPECT_EQ(fields(front.of(scripted_trade_front::query, k_op_qry_capital)[0]).request_id, 24);
    ASSERT_TRUE(trade_peer.refuse(false));
    // The Api comes back by itself once the listener accepts again; nothing is typed for it. The
    // second accept below confirms that this is a new connection.
    ASSERT_TRUE(d.wait_for("set_net_state type=1,state=1\n", 30s));
    ASSERT_TRUE(trade_peer.wait_accepts(2, 10s));
    // A new connection does not restore the login. The insert is refused until item 8 runs again,
    // this time for the login state and not for the connection.
    choose(3, 1);
    ASSERT_TRUE(d.wait_all({"doTest_InsertOrder not login!\n", menu()}));
    choose(8);
    ASSERT_TRUE(d.wait_all({"set_login_state type=1,state=1\n", menu()}, k_login_wait));
    ASSERT_TRUE(front.wait_count(scripted_trade_front::trade, korva_test::k_op_login_req, 2, 10s));
    choose(3, 1);
    ASSERT_TRUE(d.wait_all({"pApi->ReqInsertOrder success!\n", menu()}));
    ASSERT_TRUE(front.wait_count(scripted_trade_front::trade, k_op_insert, 2, 10s));
    const auto inserts = front.of_by_connection(scripted_trade_front::trade, k_op_insert);
    EXPECT_EQ(inserts[1].first, 2u); // on the new connection
    // Number 25 went to the second trade login. The inserts refused as "not connect" and "not
    // login" took none, so this one is 26.
    EXPECT_EQ(fields(inserts[1].second).request_id, 26);
    // The query front drops: its flags only; trade tests still send.
    auto& query_peer = front.peer(scripted_trade_front::query);
    ASSERT_TRUE(query_peer.refuse(true));
    query_peer.drop_connection();
    ASSERT_TRUE(d.wait_all({"OnFrontDisconnected SessionType 2\n", "set_net_state type=2,state=0\n"}, 20s));
    choose(5, 1);
    ASSERT_TRUE(d.wait_all({"doTest_ReqQryCustomer not connect!\n", menu()}));
    choose(3, 1);
    ASSERT_TRUE(d.wait_all({"pApi->ReqInsertOrder success!\n", menu()}));
    ASSERT_TRUE(front.wait_count(scripted_trade_front::trade, k_op_insert, 3, 10s));
    // The query refused while its link was down used no number either, so the third insert follows
    // 26 directly. The count below confirms that the query never reached the front.
    EXPECT_EQ(fields(front.of(scripted_trade_front::trade, k_op_insert)[2]).request_id, 27);
    EXPECT_EQ(front.count(scripted_trade_front::query, k_op_qry_capital), 1u);
    d.send_eof();
    EXPECT_EQ(d.wait_exit(20s), 0);
}

// The login answer allows UDP. With "SocketType" 2 the Api registers the UDP address before Init,
// so inserts go out as datagrams; with 1 it does not, and they stay on TCP.
TEST_F(OrderprobeE2E, SocketTypeTwoSendsInsertsToTheUdpReceiverOneDoesNot) {
    if (!has_named_interface()) {
        GTEST_SKIP() << "no interface for the login's MAC";
    }
    udp_sink sink(10000);
    // The sink must exist and its address be stored before start_logged_in() writes the config.
    // serve_accounts(2) sets the socket type in the login answer, and socket_type_ is what the
    // program reads; this test needs both.
    udp_address_ = sink.addr();
    socket_type_ = 2;
    serve_accounts(2);
    start_logged_in(R"(["acc0"])", 1);
    choose(3, 1);
    ASSERT_TRUE(d.wait_all({"pApi->ReqInsertOrder success!\n", menu()}));
    const std::string dgram = sink.recv_one();
    // The body begins at offset 44, and the reads below go up to offset 60. The size is asserted
    // first because u32_at does not check it.
    ASSERT_GE(dgram.size(), 44u + 68u);
    EXPECT_EQ(u32_at(dgram, 4), 1074u);
    EXPECT_EQ(u32_at(dgram, 44), 23u);     // RequestID
    EXPECT_EQ(u32_at(dgram, 48), 23u);     // LocalOrderID
    EXPECT_EQ(u32_at(dgram, 44 + 12), 7u); // account number
    // The insert must not go out twice: as a datagram it may not also appear on the trade
    // connection.
    EXPECT_EQ(front.count(scripted_trade_front::trade, k_op_insert), 0u);
    d.send_eof();
    EXPECT_EQ(d.wait_exit(20s), 0);
}

TEST_F(OrderprobeE2E, SocketTypeOneKeepsInsertsOnTcp) {
    udp_sink sink;
    udp_address_ = sink.addr();
    // The login answer allows UDP just as in the test above, and only socket_type_ stays at 1. The
    // difference in the route therefore comes from the config.
    serve_accounts(2);
    start_logged_in(R"(["acc0"])", 1);
    choose(3, 1);
    ASSERT_TRUE(d.wait_all({"pApi->ReqInsertOrder success!\n", menu()}));
    ASSERT_TRUE(front.wait_count(scripted_trade_front::trade, k_op_insert, 1, 10s));
    char byte = 0;
    // A non-blocking recv returns a negative value when no datagram is waiting. It is asked only
    // after the insert has reached the front over TCP, so the order has already been sent by then.
    EXPECT_LT(::recv(sink.fd, &byte, 1, MSG_DONTWAIT), 0); // no datagram went out
    d.send_eof();
    EXPECT_EQ(d.wait_exit(20s), 0);
}

// The sections of the request tests, each value one the front can tell apart.
const std::string k_long_comb = "SP ag2601&ag2605" + std::string(54, 'x'); // 70 characters
// The section names 70 characters and the front is expected to read 64: the 16 of "SP
// ag2601&ag2605" and 48 of the 54 x. It is a named constant because k_front_cases keeps its
// c_str() pointer; a temporary would be gone by then.
const std::string k_long_comb_cut = k_long_comb.substr(0, 64);
// Begins with a comma, as sections_ requires. Where a section has an instrument or variety of its
// own, the last digits are mostly the menu number: ag2604 for item 4, v45 for item 45. A value
// read from the wrong section therefore shows at once.
const std::string k_request_sections = R"(,
  "cancleOrder":{"InstrumentID":"ag2604","Q5OrderID":801,"LocalOrderID":901,"OrderSysID":"sys4","SessionID":0},
  "qryOrderInfo":{"InstrumentType":0,"CustomCategory":"cc","OrderStatus":3,"OrderType":1,"Q5OrderID":803,
    "LocalOrderID":903,"InstrumentID":"ag2606"},
  "qryPosition":{"InstrumentID":"ag2607","InstrumentType":0},
  "qryExchangeInstrument":{"ExchangeID":"SHFE","InstrumentType":0},
  "qryArbitrageInstrument":{"ExchangeID":"CZCE"},
  "qrySpecifyInstrument":{"InstrumentID":"ag2614","ExchangeID":"CFFEX","InstrumentType":0},
  "qryExchangeInfo":{"ExchangeID":"INE"},
  "qryPositionDetail":{"InstrumentID":"ag2616","InstrumentType":0},
  "qryMatchInfo":{"InstrumentType":0,"CustomCategory":"cc","OrderType":1,"Q5OrderID":804,"InstrumentID":"ag2617"},
  "qryArbiPositionDetail":{"InstrumentID":"ag2619","InstrumentType":0},
  "combposiOrder":{"ComInstrumentID":")" +
                                       k_long_comb + R"(","ExchangeID":"DCE","Speculator":0,"ComSpeculator":1,
    "ComAmount":1,"ComStatus":1},
  "reqQryCombInstrument":{"ExchangeID":"GFEX","InstrumentID":"ag2625"},
  "reqQryCombPosition":{"ExchangeID":"DCE","ComInstrumentID":"SP ag2601&ag2602","ComSpeculator":1,
    "InstrumentID":"ag2626"},
  "quoteInsertOrder":{"InstrumentID":"ag2627","BuyInsertPrice":1,"SellInsertPrice":2,"BuyOrderAmount":1,
    "SellOrderAmount":1,"BuyOpenCloseType":1,"SellOpenCloseType":1,"BuySpeculator":0,"SellSpeculator":0,
    "InsertType":1,"InstrumentType":0,"SeatID":0,"OrderProperty":0,"QuoteID":""},
  "quoteCancleOrder":{"InstrumentID":"ag2628","Q5OrderID":802,"LocalOrderID":902,"OrderSysID":"sys28","SessionID":0},
  "cancelAllOrder":{},
  "forQuote":{"InstrumentID":"ag2630"},
  "qryQuoteRtn":{"ExchangeID":"SHFE","InstrumentID":"ag2631"},
  "qryQuoteOrder":{"ExchangeID":"CZCE","InstrumentID":"ag2632","LocalOrderID":905,"Q5OrderID":805,"OrderStatus":1},
  "qryQuoteNty":{"ExchangeID":"INE","InstrumentID":"ag2633"},
  "reqQryMaxRiskInfo":{"ExchangeID":"CFFEX","InstrumentType":0,"InstrumentID":"ag2636"},
  "reqQryServerTime":{},
  "OptExecAband":{"InstrumentID":"ag2639","OrderAmount":1,"OpenCloseType":2,"OptExecAbandType":1,"Speculator":0,
    "InstrumentType":0,"SeatID":0,"OffsetFlag":0},
  "CancelOptExecAband":{"InstrumentID":"ag2640","Q5OrderID":807,"OrderSysID":"sys40"},
  "qryOptExecAband":{"LocalOrderID":906,"InstrumentID":"ag2641","ExchangeID":"GFEX","OptExecAbandType":1,
    "OpenCloseType":1,"Q5OrderID":806},
  "qryAutoExecAband":{"InstrumentID":"ag2642","LocalOrderID":908},
  "reqQryRuleInfo":{"ExchangeID":"DCE","InstrumentID":"ag2644"},
  "qryVarietyStatus":{"ExchangeID":"SHFE","VarietyID":"v45"},
  "reqQryRuleInterVarInfo":{"ExchangeID":"DCE","VarietyIDLeg1":"v46a","VarietyIDLeg2":"v46b","GroupNo":4},
  "reqQryRuleIntraVarInfo":{"ExchangeID":"DCE","VarietyID":"v47"},
  "reqQryClientRatioInfo":{"ExchangeID":"DCE"},
  "reqQryRuLeVarMarginDetail":{"ExchangeID":"DCE","VarietyID":"v49"})";

// One request test as the front reads it: the menu choice, the NAME of its console line, the
// opcode, and the fields its section sets (k_own: the request number; k_none: not in the body).
constexpr std::int64_t k_own = -1, k_none = -2;
// name must be exactly what the program prints after "pApi->", and some of those names carry a
// doTest_ prefix. Both markers are negative, so they cannot be mistaken for an order number from
// the sections.
struct front_case {
    int choice;
    const char* name;
    std::uint32_t opcode;
    const char* text; // the instrument, combination or variety; nullptr: not in the body
    int exchange;     // -1: not in the body
    std::int64_t local_order_id, order_id;
};

// The order matters, as each row uses the next two request numbers. Where a section names the
// exchange, the code follows from it: DCE 1, CZCE 2, SHFE 3, CFFEX 4, INE 5, GFEX 6. The insert
// has no such field and gets 3 from the variety notice. Its order id of 0 means present and zero,
// unlike k_none.
const front_case k_front_cases[] = {
    {3, "ReqInsertOrder", 1005, "ag2612", 3, k_own, 0},
    {4, "ReqCancelOrder", 1008, "ag2604", 3, 901, 801},
    {5, "ReqQryCustomerCapital", 1501, nullptr, -1, k_none, k_none},
    {6, "doTest_ReqQryOrderInfo", 1503, "ag2606", -1, 903, 803},
    {7, "ReqQryPosition", 1507, "ag2607", -1, k_none, k_none},
    {12, "ReqQryExchangeInstrument", 1511, nullptr, 3, k_none, k_none},
    {13, "doTest_ReqQryArbitrageInstrument", 1513, nullptr, 2, k_none, k_none},
    {14, "doTest_ReqQrySpecifyInstrument", 1517, "ag2614", 4, k_none, k_none},
    {15, "doTest_ReqQryExchangeStatus", 1515, nullptr, 5, k_none, k_none},
    {16, "ReqQryPositionDetail", 1509, "ag2616", -1, k_none, k_none},
    {17, "doTest_ReqQryMatchInfo", 1505, "ag2617", -1, k_none, 804},
    {19, "doTest_ReqQryArbiPositionDetail", 1523, "ag2619", -1, k_none, k_none},
    {23, "doTest_ReqResetPasswd", 1028, nullptr, -1, k_none, k_none},
    {24, "ReqCombPosiOrder", 1058, k_long_comb_cut.c_str(), 1, k_own, k_none},
    {25, "ReqQryCombInstrument", 1529, "ag2625", 6, k_none, k_none},
    {26, "ReqQryCombPosition", 1527, "SP ag2601&ag2602", 1, k_none, k_none},
    {27, "ReqQuoteInsertOrder", 1014, "ag2627", 3, k_own, k_none},
    {28, "ReqQuoteCancelOrder", 1017, "ag2628", 3, 902, 802},
    {29, "ReqCancelAllOrder", 1025, nullptr, -1, k_none, k_none},
    {30, "doTest_ReqForQuote", 1021, "ag2630", 3, k_none, k_none},
    {31, "ReqQryForQuote", 1531, "ag2631", 3, k_none, k_none},
    {32, "ReqQryQuoteOrder", 1535, "ag2632", 2, 905, 805},
    {33, "ReqQryQuoteNotice", 1533, "ag2633", 5, k_none, k_none},
    {36, "ReqQryMaxRiskInfo", 1539, "ag2636", 4, k_none, k_none},
    {37, "ReqQryServerTime", 1542, nullptr, -1, k_none, k_none},
    {38, "ReqTradingDay", 1546, nullptr, -1, k_none, k_none},
    {39, "ReqOptExecOrAband", 1066, "ag2639", 3, k_own, k_none},
    {40, "ReqCancelOptExecOrAband", 1069, "ag2640", 3, k_none, 807},
    {41, "ReqQryOptExecAband", 1550, "ag2641", 6, 906, 806},
    {42, "ReqQryAutoExecAband", 1548, "ag2642", -1, 908, k_none},
    {44, "doTest_ReqQryRuleInfo", 1564, "ag2644", 1, k_none, k_none},
    {45, "ReqQryVarietyStatus", 1554, "v45", 3, k_none, k_none},
    {46, "doTest_ReqQryRuleInterVarInfo", 1556, "v46a", 1, k_none, k_none},
    {47, "doTest_ReqQryRuleIntraVarInfo", 1558, "v47", 1, k_none, k_none},
    {48, "doTest_ReqQryClientRatioInfo", 1560, nullptr, 1, k_none, k_none},
    {49, "doTest_ReqQryRuleVarMarginDetail", 1562, "v49", 1, k_none, k_none},
};

// Received packages by opcode on both links, heartbeats aside.
std::map<std::uint32_t, std::size_t> received(scripted_trade_front& f) {
    std::map<std::uint32_t, std::size_t> n;
    for (const auto l : {scripted_trade_front::trade, scripted_trade_front::query}) {
        for (const std::string& p : f.peer(l).packages()) {
            const std::uint32_t op = korva_test::decode_hdr(p.data()).opcode;
            // Heartbeats depend on time and not on input, so counting them would make two
            // snapshots differ by chance. An opcode that has not arrived has no entry, which
            // matters when whole maps are compared.
            if (op != korva_test::k_op_hb) {
                ++n[op];
            }
        }
    }
    return n;
}

// Every request test twice: the front reads each package with its own offsets, and counts.
TEST_F(OrderprobeE2E, EveryRequestTestReachesTheFrontWithItsNumbersAndFields) {
    serve_accounts();
    sections_ = k_request_sections;
    start_logged_in(R"(["acc0"])", 1);
    std::int64_t next = 23; // the two logins took 21 and 22
    for (const front_case& c : k_front_cases) {
        SCOPED_TRACE(c.name);
        // An opcode such as 1501 is awaited on the query link and 1005 on the trade link. A
        // request sent over the wrong link would never satisfy the wait.
        const auto link = c.opcode >= 1500 ? scripted_trade_front::query : scripted_trade_front::trade;
        // Taken before the choice, then raised by two for this opcode alone. Comparing the
        // complete map afterwards catches a missing package as well as an extra one of another
        // kind, on either link.
        auto expected = received(front);
        expected[c.opcode] += 2;
        const std::size_t from = d.mark();
        choose(c.choice, 2);
        ASSERT_TRUE(d.wait_for(menu())) << d.since(from);
        ASSERT_TRUE(front.wait_count(link, c.opcode, expected[c.opcode], 10s)) << d.since(from);
        EXPECT_EQ(received(front), expected); // nothing else went out
        const std::string text = d.since(from);
        std::size_t successes = 0;
        // at moves one character past the start of each match, so the search goes on behind it and
        // the loop ends when nothing more is found.
        for (std::size_t at = 0;
             (at = text.find(std::string("pApi->") + c.name + " success!\n", at)) != std::string::npos; ++at) {
            ++successes;
        }
        EXPECT_EQ(successes, 2u) << text;
        const auto pkgs = front.of(link, c.opcode);
        // The newest two packages of this opcode belong to this choice. The wait above has made
        // sure that at least two are there, so the subtraction cannot wrap.
        for (std::size_t k = pkgs.size() - 2; k < pkgs.size(); ++k) {
            const auto f = trade_fixtures::decode_request(pkgs[k]);
            ASSERT_TRUE(f.has_value()) << "package of " << pkgs[k].size() << " bytes";
            // Counts on across the rows: the inserts must carry 23 and 24, the cancels 25 and 26,
            // and so on. A request that took an extra number would make the rows after it fail
            // too.
            const std::int64_t number = next++;
            EXPECT_EQ(f->request_id, number);
            // Not each body carries the account name or number, so these are compared only where
            // the front found them. The text, exchange and order numbers are compared even when
            // absent, through the markers.
            if (f->account) {
                EXPECT_EQ(*f->account, "acc0");
            }
            if (f->account_no) {
                EXPECT_EQ(*f->account_no, 7u);
            }
            EXPECT_EQ(f->text.value_or(""), c.text ? c.text : "");
            EXPECT_EQ(f->exchange ? int{*f->exchange} : -1, c.exchange);
            // Replaces k_own by the number of this package and passes other values through. The
            // second insert must thus show local order number 24, while both cancels keep 901 from
            // their section.
            const auto own = [number](std::int64_t v) { return v == k_own ? number : v; };
            EXPECT_EQ(f->local_order_id.value_or(k_none), own(c.local_order_id));
            EXPECT_EQ(f->order_id.value_or(k_none), c.order_id);
        }
    }
    d.send_eof();
    EXPECT_EQ(d.wait_exit(20s), 0);
}

// Menu 1 runs a login, the insert, cancel and two query tests, then a logout; menu 2 a login and
// a logout. Each takes the next number, the refused login too (the trade session is logged in).
TEST_F(OrderprobeE2E, TestAllAndLoginoutMenusReachTheFrontInOrder) {
    serve_accounts();
    sections_ = k_request_sections;
    // Each logout is answered, so the next login finds the session logged out.
    front.script_answer(scripted_trade_front::trade, 1003, [](const std::string& pkg) {
        // The answer is 1004 with a body of 23 bytes: the request number at 0, the account at 6
        // and its number 7 at 19. The last field of four bytes just fills the body.
        trade_fixtures::package_image a(1004, 23);
        a.u32(0, static_cast<std::uint32_t>(fields(pkg).request_id)).text(6, "acc0").u32(19, 7);
        return trade_fixtures::as_string(a);
    });
    start_logged_in(R"(["acc0"])", 1);
    const auto trade = scripted_trade_front::trade, query = scripted_trade_front::query;
    choose(1, 1);
    // The logout's answer may come before or after the menu.
    ASSERT_TRUE(
        d.wait_all({"doTest_Login pApi->ReqUserLogin error 30!\n", "doTest_LogOut pApi->ReqUserLogout success!\n",
                    "set_login_state type=1,state=0\n", menu()}));
    choose(2, 1);
    ASSERT_TRUE(d.wait_all(
        {"doTest_Login pApi->ReqUserLogin success!\n", "doTest_LogOut pApi->ReqUserLogout success!\n", menu()}));
    ASSERT_TRUE(front.wait_count(trade, 1003, 2, 10s));
    // The packages of both links after the two logins of the fixture, by request number.
    std::map<std::int64_t, std::uint32_t> sent;
    for (const auto l : {trade, query}) {
        const auto pkgs = front.peer(l).packages();
        for (const std::string& p : pkgs) {
            const std::uint32_t op = korva_test::decode_hdr(p.data()).opcode;
            if (op == korva_test::k_op_hb) {
                continue;
            }
            const trade_fixtures::request_fields f = fields(p);
            // For an unreadable package fields() gives defaults, so the opcode no longer agrees
            // with the one in the header.
            EXPECT_EQ(f.opcode, op) << "a package the front cannot read";
            EXPECT_EQ(f.account.value_or("acc0"), "acc0");
            if (f.request_id > 22) {
                // emplace reports false when the number is already there, so a request number used
                // twice on either link fails here. Numbers up to 22 are the logins of the fixture.
                EXPECT_TRUE(sent.emplace(f.request_id, op).second) << f.request_id;
                EXPECT_EQ(l == query, op >= 1500) << op;
            }
        }
    }
    // 23: the refused login; 29 and 30: menu 2.
    const std::map<std::int64_t, std::uint32_t> want{{24, 1005}, {25, 1008}, {26, 1501}, {27, 1503},
                                                     {28, 1003}, {29, 1001}, {30, 1003}};
    EXPECT_EQ(sent, want);
    d.send_eof();
    EXPECT_EQ(d.wait_exit(20s), 0);
}

// Item 21 sends a warm-up order every 100 ms until a line is typed; menu 22 sends twenty before
// its count of inserts (here none). The front reads each as an insert of type 3.
TEST_F(OrderprobeE2E, WarmUpOrdersReachTheFront) {
    serve_accounts();
    sections_ = k_request_sections;
    start_logged_in(R"(["acc0"])", 1);
    const auto trade = scripted_trade_front::trade;
    // A cancel-all goes out behind every earlier trade package: once it is in, so are they.
    std::size_t cancels = 0;
    // Each call adds one cancel-all and waits for the new total, so the calls must stay paired
    // with the counter. Since a cancel-all takes a request number, the two calls also serve the
    // number check at the end.
    const auto all_in = [&] {
        choose(29, 1);
        ASSERT_TRUE(d.wait_for(menu()));
        ASSERT_TRUE(front.wait_count(trade, 1025, ++cancels, 10s));
    };
    choose(21, 1);
    ASSERT_TRUE(d.wait_for(k_stars + "\nstart send warm, cin any key to quit "));
    // Three orders from a single choice show that the sending repeats, before the typed line ends
    // it.
    ASSERT_TRUE(front.wait_count(trade, k_op_insert, 3, 10s));
    d.send("stop");
    ASSERT_TRUE(d.wait_for(menu()));
    all_in();
    // How many orders item 21 sent depends on timing, so the number is recorded instead of
    // expected. Item 22 must then add exactly twenty to it.
    const std::size_t after_item = front.count(trade, k_op_insert);
    // The Api sends no warm-up order within 100 ms of the last one.
    std::this_thread::sleep_for(200ms);
    choose(22, 0);
    ASSERT_TRUE(d.wait_for(menu(), 20s));
    all_in();
    const auto inserts = front.of(trade, k_op_insert);
    EXPECT_EQ(inserts.size(), after_item + 20);
    for (const std::string& pkg : inserts) {
        const auto f = trade_fixtures::decode_request(pkg);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->request_id, 0);
        EXPECT_EQ(f->local_order_id, 0);
        EXPECT_EQ(f->account_no, 7u);
        // The warm-up order carries exchange 1, not the 3 under which ag was announced; an insert
        // from item 3 carries 3.
        EXPECT_EQ(f->exchange, 1);
        EXPECT_EQ(f->text, "ag");             // the first variety the front announced
        EXPECT_EQ(u32_at(pkg, 44 + 199), 1u); // amount
        EXPECT_EQ(pkg[44 + 203], 2);          // sell
        EXPECT_EQ(pkg[44 + 223], 3);          // insert type: warm-up
    }
    // No request number went to them: the two cancel-alls took 23 and 24.
    const auto cancel_all = front.of(trade, 1025);
    ASSERT_EQ(cancel_all.size(), 2u);
    EXPECT_EQ(fields(cancel_all[1]).request_id, 24);
    d.send_eof();
    EXPECT_EQ(d.wait_exit(20s), 0);
}

// End of input at a prompt is Quit: the top menu (0), the count (5), the log level (20) and
// during the warm-up sends (21).
class OrderprobeEof : public OrderprobeE2E, public ::testing::WithParamInterface<int> {};

TEST_P(OrderprobeEof, EndOfInputAtAPromptQuits) {
    // The parameter is the menu item whose prompt stays unanswered, with 0 standing for the top
    // menu. In that case no instance has been started, so no teardown line is expected at the end.
    const int at = GetParam();
    start(config(R"(["acc0"])"));
    if (at != 0) {
        d.send("1");
        ASSERT_TRUE(d.wait_for(menu(), 20s));
        ASSERT_TRUE(wait_connected(1));
        // Sent directly and not through choose(), which would also answer the count prompt. For
        // item 5 that prompt is the one that has to meet the end of input; items 20 and 21 need
        // the count to reach their second prompt.
        d.send(std::to_string(at));
        ASSERT_TRUE(d.wait_for("Test count(cin>>int):"));
        if (at == 20) {
            d.send("1");
            ASSERT_TRUE(d.wait_for(k_stars + "\ncin log level : "));
        } else if (at == 21) {
            d.send("1");
            ASSERT_TRUE(d.wait_for(k_stars + "\nstart send warm, cin any key to quit "));
        }
    }
    d.send_eof();
    EXPECT_EQ(d.wait_exit(20s), 0);
    if (at != 0) {
        EXPECT_TRUE(d.wait_for("base destory\n")); // torn down on the way out
    }
}

// Each value becomes a test of its own with a fresh fixture, because the end of input finishes the
// program and it cannot serve a second case.
INSTANTIATE_TEST_SUITE_P(Prompts, OrderprobeEof, ::testing::Values(0, 5, 20, 21));

} // namespace
