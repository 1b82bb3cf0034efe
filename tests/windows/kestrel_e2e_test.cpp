// kestrel.dll end to end: kestrel_client.exe under Wine against the scripted trade and
// query listeners on 127.0.0.1 in this process. The test checks the packages the
// listeners received and the lines the client printed. With K_RESTARTS > 0 only the
// soak runs: that many restarts of both fronts.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netdb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client_lines.h"
#include "collect_text.h"
#include "cross_runner.h"
#include "scripted_flow_store.h"
#include "scripted_trade_front.h"
#include "temp_dir.h"
#include "trade_fixtures/order_answers.h"
#include "trade_fixtures/order_requests.h"
#include "udp_sink.h"

using namespace std::chrono_literals;
using namespace korva_test;
using link_t = scripted_trade_front::link;

namespace {

constexpr uint32_t k_account_no = 1001;
constexpr uint32_t k_op_insert = 1005;
constexpr uint32_t k_op_udp_insert = 1074;
constexpr uint32_t k_op_trading_day = 1546; // the request
constexpr auto k_wine_start = 60s;          // the first package after Wine has started the program
constexpr int k_per_thread = 10000;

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

// Wine lists no adapter with a hardware address here when the trade login was refused
// (the line refusal) with 6, as on Windows; true then, and the host has none either.
bool refused_for_no_mac(const std::string& out, const std::string& refusal = "trade login rc=6") {
    if (!has_line(out, refusal)) {
        return false;
    }
    EXPECT_TRUE(host_macs().empty()) << out;
    return true;
}

login_reply reply(uint32_t session) {
    login_reply r;
    r.account_id = "ACC001";
    r.account_no = k_account_no;
    r.session_id = session;
    return r;
}

#if K_RESTARTS == 0

std::string body_of(const std::string& pkg) { return pkg.substr(k_pkg_hdr_len); }
std::string text_at(const std::string& b, size_t off, size_t n) {
    const std::string s = b.substr(off, n);
    return s.substr(0, s.find('\0'));
}
bool zeros(const std::string& b, size_t from, size_t to) {
    return b.size() >= to && std::all_of(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to),
                                         [](char c) { return c == '\0'; });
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
    cross_run client("tests/kestrel_client.exe",
                     {"session", front.front(link_t::trade), front.front(link_t::query), std::to_string(k_per_thread)},
                     work, 300s);

    // Once every insert is in, a live order notice lets the client go on to Release; a
    // client that ended early ends the wait too.
    const size_t want = 4 * k_per_thread + 1;
    const auto until = std::chrono::steady_clock::now() + 240s;
    while (front.count(link_t::trade, k_op_insert) < want && !client.done() &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(250ms);
    }
    const bool all_in = front.count(link_t::trade, k_op_insert) >= want;
    if (all_in) {
        store.issue(1);
    }
    const cross_result& r = client.join();
    const std::string& out = r.output;
    ASSERT_FALSE(r.timed_out) << out;
    if (refused_for_no_mac(out)) {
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
    // The client chose the test key: the RSA part ("1@<RSA part>@status@error") opens to
    // "1" and the eleven fields.
    EXPECT_EQ(1, b[851]);
    const auto outer = split(info, '@');
    ASSERT_EQ(4u, outer.size()) << info;
    const auto fields = open_record(outer[1], "rsa_test_private.pem");
    ASSERT_EQ(12u, fields.size()) << info;
    EXPECT_EQ("1", fields[0]);
    EXPECT_EQ(19u, fields[1].size()) << fields[1]; // the collection time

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
    EXPECT_EQ(1u, with_prefix(out, "inserts done failed=0 ").size()) << out;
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
    const auto rel = with_prefix(out, "released ");
    ASSERT_EQ(1u, rel.size()) << out;
    EXPECT_LE(std::atoi(value_of(rel[0], "ms").c_str()), 2000) << rel[0];
    EXPECT_EQ("2", value_of(rel[0], "disconnects")) << rel[0];
    EXPECT_EQ(std::string::npos, out.find("LATE")) << out;
    EXPECT_TRUE(has_line(out, "end")) << out;
}

// One run of the client's flow scenario in work on a fresh front; the 1038s the front got.
// The front holds `stored` notices for the replay; `live` more are sent live once the
// client has asked for the replay and before it has sent any.
std::vector<std::string> flow_run(const std::string& work, int mode, int stored, const std::string& trading_date,
                                  std::string& out, int live = 0) {
    scripted_trade_front front;
    EXPECT_TRUE(front.ok());
    login_reply t = reply(55);
    login_reply q = reply(66);
    t.trading_date = q.trading_date = trading_date;
    front.script_login(link_t::trade, t);
    front.script_login(link_t::query, q);
    scripted_flow_store store(front);
    for (int i = 0; i < stored; ++i) {
        store.issue(1, false); // waiting for the replay
    }
    cross_run client("tests/kestrel_client.exe",
                     {"flow", front.front(link_t::trade), front.front(link_t::query), std::to_string(mode), "0",
                      std::to_string(stored + live)},
                     work, 120s);
    if (live > 0) {
        EXPECT_TRUE(front.wait_count(link_t::query, k_op_pf_req, 1, k_wine_start));
        for (int i = 0; i < live; ++i) {
            store.issue(1);
        }
        std::this_thread::sleep_for(500ms); // the live notices reach the client first
    }
    store.pace(20ms);
    const cross_result& r = client.join();
    store.pace(0us);
    out = r.output;
    EXPECT_FALSE(r.timed_out) << out;
    EXPECT_EQ(0, r.exit_code) << out;
    EXPECT_EQ(std::string::npos, out.find("LATE")) << out;
    return store.requests();
}

// The flow numbers of the order notices the client printed, in order.
std::vector<uint64_t> flow_numbers(const std::string& out) {
    std::vector<uint64_t> v;
    for (const auto& l : korva_test::output_lines(out)) {
        const size_t at = l.find(" flow=");
        if (l.rfind("OnRtnOrder ", 0) == 0 && at != std::string::npos) {
            v.push_back(std::strtoull(l.c_str() + at + 6, nullptr, 10));
        }
    }
    return v;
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
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3}), flow_numbers(out)) << out;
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

TEST(KestrelE2E, PrivateFlowReplayMeetsLiveNotices) {
    const std::string work = make_temp_dir("korva_kestrel_meet_");
    ASSERT_FALSE(work.empty());
    std::string out;
    // Live 4 and 5 come while the replay of 1 to 3 has not started: they wait for it, and
    // the replay carried on into them stops where it meets the live flow.
    const auto reqs = flow_run(work, 2, 3, "20261215", out, 2);
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3, 4, 5}), flow_numbers(out)) << out;
    ASSERT_EQ(2u, reqs.size()) << out;
    EXPECT_EQ(1u, static_cast<uint8_t>(reqs[0][30]));
    EXPECT_EQ(2u, static_cast<uint8_t>(reqs[1][30])) << "the stop";
    const uint64_t at = get_le(reqs[1].data(), 31, 8);
    EXPECT_TRUE(at == 4 || at == 5) << at;
    EXPECT_EQ("5\r\n", read_file(work + "/private_flow_ACC001.dat"));
}

TEST(KestrelE2E, UdpInsertIsOneDatagramAndNothingOnTcp) {
    scripted_trade_front front;
    ASSERT_TRUE(front.ok());
    login_reply t = reply(55);
    t.socket_type = 2; // the server takes UDP orders
    front.script_answer(link_t::trade, k_op_login_req, [t](const std::string& p) {
        return login_rsp_pkg(t, static_cast<uint32_t>(get_le(p.data(), 44, 4))) + directory();
    });
    front.script_login(link_t::query, reply(66));
    udp_sink sink;
    const std::string work = make_temp_dir("korva_kestrel_udp_");
    ASSERT_FALSE(work.empty());
    const cross_result r =
        run_windows_program("tests/kestrel_client.exe",
                            {"udp", front.front(link_t::trade), front.front(link_t::query), sink.addr()}, work, 120s);
    const std::string& out = r.output;
    ASSERT_FALSE(r.timed_out) << out;
    if (refused_for_no_mac(out)) {
        GTEST_SKIP() << "no adapter with a hardware address under Wine";
    }
    EXPECT_EQ(0, r.exit_code) << out;
    EXPECT_TRUE(has_line(out, "first insert 0")) << out;
    const std::string d = sink.recv_one();
    trade_fixtures::insert_req v;
    v.request_id = 100;
    v.local_order_id = 0xff000000;
    v.exchange_id = 3;
    v.account_no = k_account_no;
    v.client_id = "C3X0";
    v.instrument = "cu2501";
    v.price = 70000.5;
    v.amount = 3;
    v.buy_sell = v.open_close = v.hedge = v.type_second = v.validity = v.instrument_type = v.type_first =
        v.insert_type = 1;
    v.seat = 2;
    EXPECT_EQ(112u + 4 + 6, d.size());
    EXPECT_EQ(k_op_udp_insert, d.size() >= 8 ? get_le(d.data(), 4, 4) : 0);
    EXPECT_EQ(trade_fixtures::as_string(trade_fixtures::udp_insert_image(v, 55)), d);
    EXPECT_EQ("", sink.recv_one()) << "one datagram";
    EXPECT_EQ(0u, front.count(link_t::trade, k_op_insert));
    EXPECT_EQ(0u, front.count(link_t::trade, k_op_udp_insert));
    EXPECT_EQ(std::string::npos, out.find("LATE")) << out;
}

TEST(KestrelE2E, TwoApisInOneProcessSeeOnlyTheirOwnFronts) {
    scripted_trade_front fa, fb;
    ASSERT_TRUE(fa.ok() && fb.ok());
    login_reply ra = reply(55);
    login_reply rb = reply(77);
    rb.account_id = "BCC002";
    rb.account_no = 2002;
    for (link_t l : {link_t::trade, link_t::query}) {
        fa.script_login(l, ra);
        fb.script_login(l, rb);
    }
    scripted_flow_store sa(fa), sb(fb);
    const std::string work = make_temp_dir("korva_kestrel_two_");
    ASSERT_FALSE(work.empty());
    cross_run client(
        "tests/kestrel_client.exe",
        {"two", fa.front(link_t::trade), fa.front(link_t::query), fb.front(link_t::trade), fb.front(link_t::query)},
        work, 120s);
    // Each Api asks for the trading day once logged in on both links: then its front sends.
    if (fa.wait_count(link_t::query, k_op_trading_day, 1, k_wine_start) &&
        fb.wait_count(link_t::query, k_op_trading_day, 1, 30s)) {
        sa.issue(1);
        sb.issue(1);
        sb.issue(1);
    }
    const cross_result& r = client.join();
    const std::string& out = r.output;
    ASSERT_FALSE(r.timed_out) << out;
    if (refused_for_no_mac(out, "A trade login rc=6")) {
        GTEST_SKIP() << "no adapter with a hardware address under Wine";
    }
    EXPECT_EQ(0, r.exit_code) << out;
    for (auto [f, account] : {std::pair<scripted_trade_front*, std::string>{&fa, "ACC001"}, {&fb, "BCC002"}}) {
        for (link_t l : {link_t::trade, link_t::query}) {
            const auto logins = f->of(l, k_op_login_req);
            ASSERT_EQ(1u, logins.size()) << account;
            EXPECT_EQ(account, text_at(body_of(logins[0]), 4, 13));
        }
    }
    for (const std::string tag : {"A ", "B "}) {
        const std::string account = tag == "A " ? "ACC001" : "BCC002";
        EXPECT_EQ(2u, with_prefix(out, tag + "OnFrontConnected ").size()) << out;
        EXPECT_EQ(2u, with_prefix(out, tag + "OnRspUserLogin ").size()) << out;
        for (const char* type : {"1", "2"}) {
            EXPECT_TRUE(has_line(out, tag + "OnRspUserLogin type=" + type + " account=" + account + " result=0 err=0"))
                << out;
        }
        const auto rel = with_prefix(out, tag + "released ");
        ASSERT_EQ(1u, rel.size()) << out;
        EXPECT_EQ("2", value_of(rel[0], "disconnects")) << rel[0];
    }
    EXPECT_EQ(1u, with_prefix(out, "A OnRtnOrder ").size()) << out;
    EXPECT_EQ(2u, with_prefix(out, "B OnRtnOrder ").size()) << out;
    EXPECT_EQ(std::string::npos, out.find("LATE")) << out;
}

#else

TEST(KestrelSoak, FrontRestartsEachWithOneDisconnectAndAnAnsweredLogin) {
    scripted_trade_front front;
    ASSERT_TRUE(front.ok());
    front.script_login(link_t::trade, reply(55));
    front.script_login(link_t::query, reply(66));
    const std::string work = make_temp_dir("korva_kestrel_soak_");
    ASSERT_FALSE(work.empty());
    cross_run client("tests/kestrel_client.exe",
                     {"soak", front.front(link_t::trade), front.front(link_t::query), std::to_string(K_RESTARTS)}, work,
                     360s);
    for (int i = 1; i <= K_RESTARTS; ++i) {
        // The client asks for the trading day once both logins of round i are answered.
        if (!front.wait_count(link_t::query, k_op_trading_day, static_cast<size_t>(i), i == 1 ? k_wine_start : 20s)) {
            ADD_FAILURE() << "round " << i;
            break;
        }
        front.peer(link_t::trade).drop_connection();
        front.peer(link_t::query).drop_connection();
    }
    const cross_result& r = client.join();
    const std::string& out = r.output;
    ASSERT_FALSE(r.timed_out) << out;
    if (refused_for_no_mac(out, "ReqUserLogin 1 6")) {
        GTEST_SKIP() << "no adapter with a hardware address under Wine";
    }
    EXPECT_EQ(0, r.exit_code) << out;
    const size_t n = static_cast<size_t>(K_RESTARTS) + 1;
    for (link_t l : {link_t::trade, link_t::query}) {
        const std::string type = std::to_string(l + 1);
        EXPECT_EQ(n, front.peer(l).accept_count()) << type;
        EXPECT_EQ(n, front.count(l, k_op_login_req)) << type;
        // Each connect followed by one disconnect (the last in Release), each login answered.
        std::string seen, want;
        size_t answered = 0;
        for (const auto& line : korva_test::output_lines(out)) {
            if (line == "OnFrontConnected " + type) {
                seen += 'C';
            } else if (line == "OnFrontDisconnected " + type) {
                seen += 'D';
            } else if (line.rfind("OnRspUserLogin type=" + type + " account=ACC001 result=0 err=0", 0) == 0) {
                ++answered;
            }
        }
        for (size_t i = 0; i < n; ++i) {
            want += "CD";
        }
        EXPECT_EQ(want, seen) << type;
        EXPECT_EQ(n, answered) << type;
    }
    EXPECT_EQ(std::string::npos, out.find("LATE")) << out;
    // Memory stays flat: the working set after the last logins against the one after the fifth restart.
    expect_flat_working_set(out, "working_set ");
}

#endif

} // namespace
