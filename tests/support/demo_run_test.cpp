// The demo run of scripts/run against the test build: tickprobe's and
// orderprobe's summaries, the fronts' tally with no lost answer, no secret in
// the output or the scratch files, and no front left running.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "demo_driver.h"

namespace {

struct summary {
    int cnt = -1;
    unsigned long max = 0, min = 0, avg = 0, p99 = 0, p90 = 0;
};

std::map<std::string, summary> parse(const std::vector<std::string>& lines) {
    std::map<std::string, summary> out;
    for (const auto& l : lines) {
        const auto at = l.find(" \t-- cnt:");
        if (at == std::string::npos) {
            ADD_FAILURE() << "not a summary: " << l;
            continue;
        }
        summary s;
        EXPECT_EQ(std::sscanf(l.c_str() + at, " \t-- cnt:%d\tmax:%lu\tmin:%lu\tavg:%lu\t99ile:%lu\t90ile:%lu", &s.cnt,
                              &s.max, &s.min, &s.avg, &s.p99, &s.p90),
                  6)
            << l;
        // A prompt printed without its newline may run into the line: the name
        // is the word just before the counts.
        size_t from = at;
        while (from > 0 && (std::isalnum(static_cast<unsigned char>(l[from - 1])) != 0 || l[from - 1] == '_')) {
            --from;
        }
        out[l.substr(from, at - from)] = s;
    }
    return out;
}

long count_of(const std::string& text, const std::string& what) {
    long n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

// "front <link> <kind>: received <n>, answered <m>" or ": sent <m>".
struct tally_line {
    long received = -1, answered = -1;
};
std::map<std::string, tally_line> tally_of(const std::vector<std::string>& lines) {
    std::map<std::string, tally_line> out;
    for (const auto& l : lines) {
        const auto colon = l.find(": ");
        tally_line t;
        if (std::sscanf(l.c_str() + colon, ": received %ld, answered %ld", &t.received, &t.answered) != 2) {
            std::sscanf(l.c_str() + colon, ": sent %ld", &t.answered);
        }
        out[l.substr(0, colon)] = t;
    }
    return out;
}

TEST(DemoRun, SummariesTallyAndNoSecret) {
    korva_demo::paths p;
    p.tickprobe = DEMO_BIN "/tickprobe";
    p.orderprobe = DEMO_BIN "/orderprobe";
    p.front = DEMO_BIN "/demo_front";
    p.scratch = std::filesystem::current_path().string() + "/demo-run";
    const korva_demo::result r = korva_demo::run(p);
    ASSERT_EQ(r.rc, 0) << r.report;

    // tickprobe: the requests as sent (the trading-day pair also counts Test All's three); the
    // answers that came before each summary, at most what the front sent.
    const auto tick = parse(r.tick_summaries);
    const std::map<std::string, std::pair<int, int>> tick_counts = {
        {"m_EmlogIn_req", {1, 1}},           {"m_EmlogIn_rsp", {0, 1}},           {"m_EmlogOut_req", {1, 1}},
        {"m_EmlogOut_rsp", {0, 1}},          {"m_EmSubMarketData_req", {3, 3}},   {"m_EmSubMarketData_rsp", {0, 6}},
        {"m_EmUnSubMarketData_req", {3, 3}}, {"m_EmUnSubMarketData_rsp", {0, 6}}, {"m_EmTradingDay_req", {5, 5}},
        {"m_EmTradingDay_rsp", {0, 5}},
    };
    for (const auto& [name, range] : tick_counts) {
        SCOPED_TRACE(name);
        ASSERT_EQ(tick.count(name), 1u) << r.report;
        const summary& s = tick.at(name);
        EXPECT_GE(s.cnt, range.first);
        EXPECT_LE(s.cnt, range.second);
        if (s.cnt > 0) {
            EXPECT_LE(s.min, s.p90);
            EXPECT_LE(s.p90, s.p99);
            EXPECT_LE(s.p99, s.max);
            EXPECT_LE(s.min, s.avg);
            EXPECT_LE(s.avg, s.max);
        }
    }
    EXPECT_GE(tick.at("m_EmSubMarketData_rsp").cnt + tick.at("m_EmTradingDay_rsp").cnt, 1);

    // orderprobe: its summaries, never fed.
    const auto order = parse(r.order_summaries);
    std::vector<std::string> order_names = {"m_EmInsert_req", "m_EmInsert_rsp", "m_EmInsert_rtn", "m_EmQryCustomer_req",
                                            "m_EmQryCustomer_rsp"};
    if (p.performance) {
        order_names.insert(order_names.end(), {"m_EmCancel_req", "m_EmCancel_rsp", "m_EmCancel_rtn"});
    }
    for (const auto& name : order_names) {
        ASSERT_EQ(order.count(name), 1u) << name << "\n" << r.report;
        EXPECT_EQ(order.at(name).cnt, 0) << name;
    }

    // The fronts: every request answered, the demo's requests all there.
    const auto t = tally_of(r.tally);
    for (const auto& [kind, c] : t) {
        if (c.received >= 0) {
            EXPECT_EQ(c.received, c.answered) << kind;
        }
    }
    EXPECT_EQ(r.report.find("unanswered"), std::string::npos) << r.report;
    // Test All waits a fixed 10 ms after its login: on a loaded machine the answer may come later, and the
    // first (un)subscription is then refused as not logged in. Every one it sent must reach the front.
    std::string tick_out;
    {
        std::ifstream in(p.scratch + "/tickprobe.transcript");
        tick_out.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto sent = [&](const std::string& test) {
        const long ok = count_of(tick_out, "pApi->" + test + " success!");
        EXPECT_EQ(ok + count_of(tick_out, "pApi->" + test + " error 33!"), 3) << test;
        EXPECT_GE(ok, 2) << test; // only the one right after the login can be early
        return ok;
    };
    const long subscribed = sent("doTest_SubscribeMarketData");
    // Test All's login and logout, then choice 6's and 7's; Test All's three trading-day asks and choice 5's two.
    const std::map<std::string, long> received = {
        {"front quote login", 2},
        {"front quote logout", 2},
        {"front quote subscription", subscribed},
        {"front quote unsubscription", sent("doTest_UnSubscribeMarketData")},
        {"front quote trading day", 5},
        {"front trade login", 1},
        {"front trade logout", 1},
        {"front query login", 1},
        {"front query logout", 1},
        {"front query capital query", 1},
        {"front query position query", 1},
    };
    for (const auto& [kind, n] : received) {
        ASSERT_EQ(t.count(kind), 1u) << kind << "\n" << r.report;
        if (p.performance && kind == "front trade login") {
            EXPECT_GE(t.at(kind).received, n + 1) << kind; // each performance test logs in (or is refused locally)
        } else {
            EXPECT_EQ(t.at(kind).received, n) << kind;
        }
    }
    EXPECT_EQ(r.trading_days, 2u) << r.report;
    EXPECT_EQ(tick_out.find("ReqTradingDay error"), std::string::npos); // never refused as not logged in
    EXPECT_LE(tick.at("m_EmTradingDay_rsp").cnt, t.at("front quote trading day").answered);
    EXPECT_EQ(t.at("front quote market-data push").answered, 3 * subscribed);
    EXPECT_EQ(t.at("front trade order notice").answered, t.at("front trade order insert").received);
    if (p.performance) {
        // Three normal inserts; 16 of the insert test (two contracts, four passes of two); 4 of the cancel test,
        // whose cancels reach each order once.
        EXPECT_EQ(t.at("front trade order insert").received, 3 + 16 + 4);
        ASSERT_EQ(t.count("front trade order cancel"), 1u) << r.report;
        EXPECT_GE(t.at("front trade order cancel").received, 1);
        EXPECT_LE(t.at("front trade order cancel").received, 16 + 4);
        EXPECT_EQ(r.report.find("repeated cancel"), std::string::npos) << r.report;
    } else {
        EXPECT_EQ(t.at("front trade order insert").received, 3);
    }

    // No configured secret in the output or any scratch file (the configuration is masked after each program).
    for (const auto& s : r.secrets) {
        EXPECT_EQ(r.report.find(s), std::string::npos);
    }
    EXPECT_TRUE(korva_demo::detail::files_with(p.scratch, r.secrets).empty());
    EXPECT_NE(korva_demo::detail::files_with(p.scratch, {"******"}).size(), 0u); // the masked configuration

    // It ends with where its files are and how to go on by hand.
    const size_t last = r.report.rfind("transcripts and logs: " + p.scratch + " (");
    ASSERT_NE(last, std::string::npos) << r.report;
    EXPECT_NE(r.report.find("\nby hand: start " + p.front + " (", last), std::string::npos) << r.report;

    // Nothing left running: the fronts are gone and no child is left to reap.
    ASSERT_GT(r.front_pid, 0);
    EXPECT_EQ(::kill(r.front_pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    std::printf("%s", r.report.c_str());
}

// A program that ends before its menu: the run fails with that program's name and reason, its
// transcript kept, and the fronts stopped.
TEST(DemoRun, AProgramThatEndsEarlyFailsTheRunAndStopsTheFronts) {
    korva_demo::paths p;
    p.tickprobe = "/bin/false";
    p.orderprobe = DEMO_BIN "/orderprobe";
    p.front = DEMO_BIN "/demo_front";
    p.scratch = std::filesystem::current_path().string() + "/demo-fail";
    const korva_demo::result r = korva_demo::run(p);
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.report.find("demo: tickprobe: no \""), std::string::npos) << r.report;
    EXPECT_NE(r.report.find("logs and transcripts in " + p.scratch), std::string::npos) << r.report;
    EXPECT_TRUE(std::filesystem::exists(p.scratch + "/tickprobe.transcript"));
    EXPECT_TRUE(r.tally.empty());
    ASSERT_GT(r.front_pid, 0);
    EXPECT_EQ(::kill(r.front_pid, 0), -1);
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

} // namespace
