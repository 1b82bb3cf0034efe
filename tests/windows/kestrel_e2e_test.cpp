// kestrel.dll end to end: kestrel_client.exe under Wine against the scripted trade and
// query listeners on 127.0.0.1 in this process. The test checks the packages the
// listeners received and the lines the client printed.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netdb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cross_runner.h"
#include "scripted_flow_store.h"
#include "scripted_trade_front.h"
#include "temp_dir.h"
#include "trade_fixtures/order_answers.h"

using namespace std::chrono_literals;
using namespace korva_test;
using link_t = scripted_trade_front::link;

namespace {

constexpr uint32_t k_account_no = 1001;
constexpr uint32_t k_op_insert = 1005;
constexpr int k_per_thread = 10000;

bool has_line(const std::string& out, const std::string& line) {
    const auto v = korva_test::output_lines(out);
    return std::find(v.begin(), v.end(), line) != v.end();
}

std::string line_with(const std::string& out, const std::string& prefix) {
    for (const auto& l : korva_test::output_lines(out)) {
        if (l.compare(0, prefix.size(), prefix) == 0) {
            return l;
        }
    }
    return {};
}

std::string body_of(const std::string& pkg) { return pkg.substr(k_pkg_hdr_len); }
std::string text_at(const std::string& b, size_t off, size_t n) {
    const std::string s = b.substr(off, n);
    return s.substr(0, s.find('\0'));
}
bool zeros(const std::string& b, size_t from, size_t to) {
    return b.size() >= to && std::all_of(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to),
                                         [](char c) { return c == '\0'; });
}

// The MACs of the host interfaces that have an address (from /sys, without colons).
std::set<std::string> host_macs() {
    std::set<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return out;
    }
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6)) {
            continue;
        }
        std::ifstream in(std::string("/sys/class/net/") + a->ifa_name + "/address");
        std::string text, mac;
        std::getline(in, text);
        for (char c : text) {
            if (c != ':') {
                mac += c;
            }
        }
        if (!mac.empty() && mac != "000000000000") {
            out.insert(mac);
        }
    }
    ::freeifaddrs(list);
    return out;
}

// The reference notices that fill the directory: client ids of every exchange for
// trading types 0 and 3, and the variety cu on exchange 3.
std::string directory() {
    std::vector<trade_fixtures::client_entry> entries;
    for (uint8_t ex = 1; ex <= 6; ++ex) {
        for (uint8_t idx : {0, 3}) {
            entries.push_back({ex, idx, "C" + std::to_string(ex) + "X" + std::to_string(idx),
                               trade_fixtures::client_key(k_account_no, ex, idx)});
        }
    }
    return trade_fixtures::as_string(trade_fixtures::client_info_notice(entries)) +
           trade_fixtures::as_string(trade_fixtures::variety_notice({{"cu", 3}}));
}

login_reply reply(uint32_t session) {
    login_reply r;
    r.account_id = "ACC001";
    r.account_no = k_account_no;
    r.session_id = session;
    return r;
}

TEST(KestrelE2E, LoginsExactAccountFourThreadsOfInsertsRelease) {
    scripted_trade_front front;
    ASSERT_TRUE(front.ok());
    front.script_answer(link_t::trade, k_op_login_req, [](const std::string& p) {
        return login_rsp_pkg(reply(55), static_cast<uint32_t>(get_le(p.data(), 44, 4))) + directory();
    });
    front.script_login(link_t::query, reply(66));
    scripted_flow_store store(front);
    const std::string work = make_temp_dir("korva_kestrel_e2e_");
    ASSERT_FALSE(work.empty());
    cross_result r;
    std::atomic<bool> done{false};
    std::thread client([&] {
        r = run_windows_program(
            "tests/kestrel_client.exe",
            {"session", front.front(link_t::trade), front.front(link_t::query), std::to_string(k_per_thread)}, work,
            300s);
        done.store(true);
    });
    struct joiner {
        std::thread& t;
        ~joiner() {
            if (t.joinable()) {
                t.join();
            }
        }
    } join_at_exit{client};

    // Once every insert is in, a live order notice lets the client go on to Release; a
    // client that ended early ends the wait too.
    const size_t want = 4 * k_per_thread + 1;
    const auto until = std::chrono::steady_clock::now() + 240s;
    while (front.count(link_t::trade, k_op_insert) < want && !done.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(250ms);
    }
    const bool all_in = front.count(link_t::trade, k_op_insert) >= want;
    if (all_in) {
        store.issue(1);
    }
    client.join();
    const std::string& out = r.output;
    ASSERT_FALSE(r.timed_out) << out;
    if (has_line(out, "trade login rc=6")) {
        // Wine lists no adapter with a hardware address here: the login is refused, as on Windows.
        EXPECT_TRUE(host_macs().empty()) << out;
        GTEST_SKIP() << "no adapter with a hardware address under Wine";
    }
    ASSERT_TRUE(all_in) << out;
    EXPECT_EQ(0, r.exit_code) << out;
    EXPECT_TRUE(has_line(out, "OnFrontConnected 1")) << out;
    EXPECT_TRUE(has_line(out, "OnFrontConnected 2")) << out;

    // The trade login.
    const auto logins = front.of(link_t::trade, k_op_login_req);
    ASSERT_EQ(1u, logins.size());
    ASSERT_EQ(896u, logins[0].size());
    const std::string b = body_of(logins[0]);
    EXPECT_EQ("ACC001", text_at(b, 4, 13));
    EXPECT_EQ("Bwmbu1X44tm238+piqO5EG8a9mwmTOYcvirM6r0Nzbk=", text_at(b, 17, 49));
    EXPECT_EQ("1.2.10.0", text_at(b, 66, 17));
    EXPECT_EQ("127.0.0.1", text_at(b, 83, 65));
    const std::string mac = text_at(b, 148, 25);
    EXPECT_EQ(12u, mac.size());
    EXPECT_EQ(std::string::npos, mac.find_first_not_of("0123456789abcdef")) << mac;
    EXPECT_EQ(1u, host_macs().count(mac)) << mac;
    const std::string info = text_at(b, 269, 513);
    EXPECT_EQ(0u, info.rfind("1@", 0)) << info;
    EXPECT_EQ(3, std::count(info.begin(), info.end(), '@')) << info;
    EXPECT_EQ(info.size(), get_le(b.data(), 847, 4));

    // Exact account: "acc001" is not "ACC001".
    EXPECT_TRUE(has_line(out, "lower-case query login 1")) << out;
    EXPECT_TRUE(has_line(out, "lower-case insert 1")) << out;
    // The query login: once, with no terminal text.
    const auto qlogins = front.of(link_t::query, k_op_login_req);
    ASSERT_EQ(1u, qlogins.size());
    const std::string qb = body_of(qlogins[0]);
    EXPECT_EQ("ACC001", text_at(qb, 4, 13));
    EXPECT_TRUE(zeros(qb, 269, 851));

    // Four threads of inserts: every package whole, the sequence unbroken, each thread's in its order.
    EXPECT_TRUE(has_line(out, "first insert 0")) << out;
    EXPECT_EQ(0u, line_with(out, "inserts done failed=0 ").rfind("inserts done failed=0 ", 0)) << out;
    const auto inserts = front.of(link_t::trade, k_op_insert);
    ASSERT_EQ(static_cast<size_t>(4 * k_per_thread + 1), inserts.size());
    std::vector<int64_t> next(4, 0);
    const uint64_t seq_base = get_le(inserts[0].data(), 24, 8);
    bool whole = true, in_order = true;
    for (size_t i = 0; i < inserts.size(); ++i) {
        const pkg_fields f = decode_hdr(inserts[i].data());
        whole = whole && inserts[i].size() == inserts[0].size() && f.len == inserts[i].size();
        in_order = in_order && f.src_seq == seq_base + i;
        if (i == 0) {
            continue; // the first insert, sent alone
        }
        const int64_t id = static_cast<int64_t>(get_le(inserts[i].data() + k_pkg_hdr_len, 8, 8));
        const int64_t t = id >> 24;
        in_order = in_order && t >= 0 && t < 4 && (id & 0xffffff) == next[static_cast<size_t>(t)]++;
    }
    EXPECT_TRUE(whole);
    EXPECT_TRUE(in_order) << "each thread's inserts in its order, the sequence unbroken";
    EXPECT_EQ(static_cast<size_t>(1 + 4 * k_per_thread), get_le(inserts.back().data(), 24, 8) - seq_base + 1);

    // Release: within 2 s, both disconnects before it returns, nothing after it.
    const std::string rel = line_with(out, "released ");
    ASSERT_FALSE(rel.empty()) << out;
    EXPECT_LE(std::atoi(rel.c_str() + rel.find("ms=") + 3), 2000) << rel;
    EXPECT_NE(std::string::npos, rel.find("disconnects=2")) << rel;
    EXPECT_EQ(std::string::npos, out.find("LATE")) << out;
    EXPECT_TRUE(has_line(out, "end")) << out;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One run of the client's flow scenario in work on a fresh front; the 1038s the front got.
std::vector<std::string> flow_run(const std::string& work, int mode, int notices, const std::string& trading_date,
                                  std::string& out) {
    scripted_trade_front front;
    EXPECT_TRUE(front.ok());
    login_reply t = reply(55);
    login_reply q = reply(66);
    t.trading_date = q.trading_date = trading_date;
    front.script_login(link_t::trade, t);
    front.script_login(link_t::query, q);
    scripted_flow_store store(front);
    for (int i = 0; i < notices; ++i) {
        store.issue(1, false); // waiting for the replay
    }
    store.pace(20ms);
    const cross_result r = run_windows_program("tests/kestrel_client.exe",
                                               {"flow", front.front(link_t::trade), front.front(link_t::query),
                                                std::to_string(mode), "0", std::to_string(notices)},
                                               work, 120s);
    store.pace(0us);
    out = r.output;
    EXPECT_FALSE(r.timed_out) << out;
    EXPECT_EQ(0, r.exit_code) << out;
    EXPECT_EQ(std::string::npos, out.find("LATE")) << out;
    return store.requests();
}

TEST(KestrelE2E, PrivateFlowTextFileAcrossRunsAndTradingDays) {
    const std::string work = make_temp_dir("korva_kestrel_flow_");
    ASSERT_FALSE(work.empty());
    const std::string file = work + "/private_flow_ACC001.dat";
    std::string out;
    // Type 2: the replay of 1 to 3 reaches the application, and the file keeps the last number.
    auto first = flow_run(work, 2, 3, "20261215", out);
    ASSERT_EQ(1u, first.size()) << out;
    EXPECT_EQ(0u, get_le(first[0].data(), 4, 8));
    const auto ls = korva_test::output_lines(out);
    EXPECT_EQ(3,
              std::count_if(ls.begin(), ls.end(), [](const std::string& l) { return l.rfind("OnRtnOrder ", 0) == 0; }))
        << out;
    EXPECT_EQ("3\r\n", read_file(file));
    // Type 3 in a second run starts from the file's number.
    auto reqs = flow_run(work, 2, 0, "20261215", out);
    ASSERT_FALSE(reqs.empty()) << out;
    EXPECT_EQ(3u, get_le(reqs[0].data(), 4, 8)) << out;
    // The number carries across trading days.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "1234\r\n";
    reqs = flow_run(work, 2, 0, "20261216", out);
    ASSERT_FALSE(reqs.empty()) << out;
    EXPECT_EQ(1234u, get_le(reqs[0].data(), 4, 8)) << out;
}

} // namespace
