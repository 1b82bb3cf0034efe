// The examples as an application builds them against the installed tree (CMake, and the trade
// example with pkg-config), run against demo_front: each prints its login, the trade example its
// order's answer and notice, the position and both logouts, the quote example the market data
// of both instruments; what reached the fronts agrees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_driver.h"
#include "run_program.h"

namespace {

using namespace std::chrono_literals;

// Each text in turn, each after the one before; the first missing one, or empty.
std::string missing_in_order(const std::string& out, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const auto& t : texts) {
        const size_t found = out.find(t, at);
        if (found == std::string::npos) {
            return t;
        }
        at = found + t.size();
    }
    return {};
}

const std::string k_work = std::filesystem::current_path().string();

korva_test::program_result run(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), std::string(EXAMPLES_BUILD "/") + program);
    return korva_test::run_program(std::move(args), k_work, 60s);
}

class ExamplesE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(front_.start(DEMO_BIN "/demo_front", k_work + "/front.log", front_args_));
        for (std::string* a : {&quote_, &trade_, &query_}) {
            std::string line;
            ASSERT_TRUE(front_.read_line(line, 10s));
            *a = "tcp://" + line.substr(line.find(' ') + 1);
        }
    }
    // A crash or a sanitizer's report at the fronts' shutdown fails the case.
    void TearDown() override {
        front_.stop();
        EXPECT_EQ(front_.fault(), "") << "demo_front, its log " << k_work << "/front.log";
    }
    // The fronts' tally lines, once they have stopped.
    std::string tally() {
        std::string t;
        for (const auto& l : front_.stop()) {
            t += l + "\n";
        }
        return t;
    }

    std::vector<std::string> front_args_;
    korva_demo::front_process front_;
    std::string quote_, trade_, query_;
};

// The fronts take only this password.
class ExamplesWithPassword : public ExamplesE2E {
protected:
    ExamplesWithPassword() { front_args_ = {"--password", "right123"}; }
};

TEST_F(ExamplesE2E, TradeExampleLogsInOrdersQueriesAndLogsOut) {
    // The front numbers its orders from 9001; the second run logs in afresh and starts at local id 1 again.
    const char* programs[] = {"cmake/trade_example", "pkg-config/trade_example"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(programs[i]);
        const auto r = run(programs[i], {trade_, query_, "demo01", "secret123", "demo", "demo"});
        const std::string ids = "local id 1, order id " + std::to_string(9001 + i);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(
            missing_in_order(r.output, {"connected: trade front\n", "connected: query front\n", "login: trade session ",
                                        "login: query session ", "order answer: " + ids + ", ag2612 on SHFE, status ",
                                        "order notice: " + ids + ", exchange id S" + std::to_string(9001 + i),
                                        "position: '' amount 0 (last)\n", "logout: trade session\n",
                                        "logout: query session\n", "released\n"}),
            "")
            << r.output;
        EXPECT_EQ(r.output.find("refused"), std::string::npos) << r.output;
    }
    const std::string t = tally();
    EXPECT_NE(t.find("front trade login: received 2, answered 2\n"), std::string::npos) << t;
    EXPECT_NE(t.find("front trade order insert: received 2, answered 2\n"), std::string::npos) << t;
    EXPECT_NE(t.find("front query position query: received 2, answered 2\n"), std::string::npos) << t;
    EXPECT_NE(t.find("front query logout: received 2, answered 2\n"), std::string::npos) << t;
}

TEST_F(ExamplesE2E, QuoteExampleLogsInAndPrintsMarketData) {
    const auto r = run("cmake/quote_example", {quote_, "demo01", "secret123"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The front answers the subscription of both, then pushes each three times (5000, 5001, 5002).
    EXPECT_EQ(
        missing_in_order(
            r.output, {"connected: quote front\n", "login: account demo01 session ", "subscribed: ag2612\n",
                       "subscribed: cu2612\n", "market data: ag2612 last 5000.00", "market data: cu2612 last 5000.00",
                       "market data: ag2612 last 5001.00", "market data: cu2612 last 5001.00",
                       "market data: ag2612 last 5002.00", "market data: cu2612 last 5002.00", "released\n"}),
        "")
        << r.output;
    const std::string t = tally();
    EXPECT_NE(t.find("front quote subscription: received 1, answered 1\n"), std::string::npos) << t;
}

// Given one instrument, the quote example subscribes that one alone.
TEST_F(ExamplesE2E, QuoteExampleTakesOneInstrument) {
    const auto r = run("cmake/quote_example", {quote_, "demo01", "secret123", "3", "cu2612"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(missing_in_order(r.output,
                               {"subscribed: cu2612\n", "market data: cu2612 last 5000.00",
                                "market data: cu2612 last 5001.00", "market data: cu2612 last 5002.00", "released\n"}),
              "")
        << r.output;
    EXPECT_EQ(r.output.find("ag2612"), std::string::npos) << r.output;
}

// An account of the field's full width goes to the library as it is, which refuses the empty app id:
// the code in words, and the release without a login.
TEST_F(ExamplesE2E, AnEmptyAppIdIsRefusedInWords) {
    const auto r = run("cmake/trade_example", {trade_, query_, "demo01234567", "secret123", "", "demo"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_EQ(missing_in_order(r.output, {"connected: query front\n",
                                          "ReqUserLogin returned 141: Invalid app id. (every code: "
                                          "docs/return-codes.md)\n",
                                          "released\n"}),
              "")
        << r.output;
    EXPECT_EQ(r.output.find("too long"), std::string::npos) << r.output;
}

// An order the library refuses (no exchange known for the instrument): its code in words, then both
// sessions log out before the release.
TEST_F(ExamplesE2E, AfterARefusedOrderTheTradeExampleLogsOut) {
    const auto r = run("cmake/trade_example", {trade_, query_, "demo01", "secret123", "demo", "demo", "zz2612"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_EQ(missing_in_order(r.output, {"login: query session ",
                                          "ReqInsertOrder returned 65: Order rtn,but not find exchange id "
                                          "(every code: docs/return-codes.md)\n",
                                          "logout: trade session\n", "logout: query session\n", "released\n"}),
              "")
        << r.output;
    const std::string t = tally();
    EXPECT_NE(t.find("front trade logout: received 1, answered 1\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("front trade order insert"), std::string::npos) << t;
}

// A wrong password: each example shows the front's refusal and ends, without waiting out its deadline.
TEST_F(ExamplesWithPassword, AWrongPasswordIsRefused) {
    const auto quote = run("cmake/quote_example", {quote_, "demo01", "wrong123"});
    EXPECT_EQ(quote.exit_code, 1) << quote.output;
    EXPECT_NE(quote.output.find("login refused: 2 "), std::string::npos) << quote.output;
    const auto trade = run("cmake/trade_example", {trade_, query_, "demo01", "wrong123", "demo", "demo"});
    EXPECT_EQ(trade.exit_code, 1) << trade.output;
    EXPECT_EQ(missing_in_order(trade.output, {"login refused: 2 Password incorrect\n", "released\n"}), "")
        << trade.output;
    EXPECT_EQ(trade.output.find("within 30 s"), std::string::npos) << trade.output;
    EXPECT_EQ(missing_in_order(run("cmake/quote_example", {quote_, "demo01", "right123", "1"}).output,
                               {"login: account demo01 ", "market data: ", "released\n"}),
              "");
}

// Without its arguments, with too many, or with a record count that is not a whole number from 1 on,
// a program says how to call it; a text longer than the record's field it fills is refused, naming
// it, before anything is sent (cut, an account would log in as another); demo_front's usage says how
// it stops.
TEST(Examples, WithWrongArgumentsAProgramSaysHowToCallIt) {
    const std::string trade = EXAMPLES_BUILD "/cmake/trade_example", quote = EXAMPLES_BUILD "/cmake/quote_example";
    const std::string front = "tcp://127.0.0.1:9", usage = "usage: ";
    const auto too_long = [](const char* what, size_t n) {
        return std::string(what) + " too long: " + std::to_string(n) + " characters, its field holds at most " +
               std::to_string(n - 1) + "\n";
    };
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{trade}, usage},
        {{trade, front, front, "demo01", "secret123", "demo", "demo", "ag2612", "cu2612"}, usage},
        {{trade, front, front, std::string(13, 'a'), "secret123", "demo", "demo"}, too_long("account", 13)},
        {{trade, front, front, "demo01", std::string(41, 'p'), "demo", "demo"}, too_long("password", 41)},
        {{trade, front, front, "demo01", "secret123", std::string(31, 'i'), "demo"}, too_long("app id", 31)},
        {{trade, front, front, "demo01", "secret123", "demo", std::string(33, 'c')}, too_long("auth code", 33)},
        {{trade, front, front, "demo01", "secret123", "demo", "demo", std::string(136, 'x')},
         too_long("instrument", 136)},
        {{quote}, usage},
        {{quote, front, "demo01", "secret123", "0"}, usage},
        {{quote, front, "demo01", "secret123", "-3"}, usage},
        {{quote, front, "demo01", "secret123", "5x"}, usage},
        {{quote, front, "demo01", "secret123", "ten"}, usage},
        {{quote, front, "demo01", "secret123", "6", "ag2612", "cu2612", "au2612"}, usage},
        {{quote, front, std::string(13, 'a'), "secret123"}, too_long("account", 13)},
        {{quote, front, "demo01", std::string(41, 'p')}, too_long("password", 41)},
        {{DEMO_BIN "/demo_front", "--port"}, usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
        const auto r = korva_test::run_program(c.args, k_work, 10s);
        EXPECT_EQ(r.exit_code, 2) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
    EXPECT_NE(
        korva_test::run_program({DEMO_BIN "/demo_front", "-h"}, k_work, 10s).output.find("until Ctrl-C or SIGTERM"),
        std::string::npos);
}

} // namespace
