// merlin.dll end to end: merlin_client.exe under Wine against scripted quote fronts on
// 127.0.0.1 in this process. The client logs in from OnFrontConnected; the test checks
// the packages the front received and the lines the client printed. With K_RESTARTS > 0
// only the soak runs: that many front restarts.
#include <gtest/gtest.h>
#include <linux/if_packet.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_lines.h"
#include "cross_runner.h"
#include "quote_front.h"
#include "temp_dir.h"

using namespace std::chrono_literals;
using namespace korva_test;
namespace qw = korva_test::quot_wire;
namespace qr = korva_test::quot_req;

namespace {

constexpr auto k_wine_start = 60s; // the first package after Wine has started the program

cross_run start_client(const std::vector<std::string>& args, std::chrono::seconds deadline) {
    return cross_run("tests/merlin_client.exe", args, make_temp_dir("korva_merlin_e2e_"), deadline);
}

#if K_RESTARTS == 0

// 2053: request id u32 @0, count u32 @12, results of 149 from @16: error @0,
// exchange @4 (8), contract @12 (136). Every instrument is accepted.
std::string subscribe_rsp(const std::string& req) {
    const qr::contracts c = qr::decode_contracts(req);
    qw::body b(16 + 149 * c.ids.size());
    b.u32(0, static_cast<uint32_t>(c.request_id)).u32(12, c.ids.size());
    for (size_t i = 0; i < c.ids.size(); ++i) {
        b.text(16 + 149 * i + 4, "SHFE").text(16 + 149 * i + 12, c.ids[i]);
    }
    return b.pkg(2053);
}

// The MAC of a host interface, from /sys, lower-case without colons.
std::string sys_mac(const std::string& ifname) {
    std::ifstream in("/sys/class/net/" + ifname + "/address");
    std::string text, out;
    std::getline(in, text);
    for (char c : text) {
        if (c != ':') {
            out += c;
        }
    }
    return out;
}

// The MAC of a host interface from its getifaddrs link entry, in the same form.
std::string packet_mac(const std::string& ifname) {
    std::string out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return out;
    }
    for (ifaddrs* i = list; i != nullptr && out.empty(); i = i->ifa_next) {
        if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_PACKET && ifname == i->ifa_name) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
            char hex[3];
            for (int k = 0; k < ll->sll_halen && k < 8; ++k) {
                std::snprintf(hex, sizeof hex, "%02x", ll->sll_addr[k]);
                out += hex;
            }
        }
    }
    ::freeifaddrs(list);
    return out;
}

// The host interfaces' addresses other than loopback, IPv4 and IPv6: name and address.
std::vector<std::pair<std::string, std::string>> host_addresses() {
    std::vector<std::pair<std::string, std::string>> v;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return v;
    }
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        const bool v4 = i->ifa_addr->sa_family == AF_INET;
        const void* at = v4 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr);
        ::inet_ntop(i->ifa_addr->sa_family, at, text, sizeof text);
        if ((i->ifa_flags & IFF_LOOPBACK) == 0) {
            v.emplace_back(i->ifa_name, text);
        }
    }
    ::freeifaddrs(list);
    return v;
}

TEST(MerlinE2E, LoginHeartbeatSubscribePushRestartPinningRelease) {
    quote_front front;
    ASSERT_TRUE(front.ok());
    qw::login_answer la;
    la.account_id = "q01";
    front.auto_login(la);
    front.script(2052, subscribe_rsp);
    cross_run client = start_client({"session", front.front(), "q01"}, 150s);

    // The login package, as the first adapter gives it.
    ASSERT_TRUE(front.wait_count(2055, 1, k_wine_start)) << client.join().output;
    const auto login_seen = std::chrono::steady_clock::now();
    const size_t hb_at_login = front.count(qw::k_hb);
    const quot_received login = front.of(2055).at(0);
    EXPECT_EQ(217u, login.bytes.size());
    EXPECT_EQ("", login.fault);
    const qr::login l = qr::decode_login(login.bytes);
    EXPECT_EQ("q01", l.account);
    EXPECT_EQ("Bwmbu1X44tm238+piqO5EG8a9mwmTOYcvirM6r0Nzbk=", l.password);
    EXPECT_EQ("1.2.10.0", l.protocol_version);
    const auto hosts = host_addresses();
    if (hosts.empty()) {
        EXPECT_EQ("", l.local_ip);
        EXPECT_EQ("", l.mac);
    } else {
        bool found = false;
        for (const auto& [name, ip] : hosts) {
            if (ip == l.local_ip) {
                found = true;
                EXPECT_EQ(sys_mac(name), l.mac) << name;
                EXPECT_EQ(packet_mac(name), l.mac) << name;
            }
        }
        EXPECT_TRUE(found) << "login address " << l.local_ip;
        EXPECT_EQ(12u, l.mac.size());
        EXPECT_EQ(std::string::npos, l.mac.find_first_not_of("0123456789abcdef")) << l.mac;
    }

    // 13 subscriptions in packages of 6, 6 and 1; then a push of three records.
    ASSERT_TRUE(front.wait_count(2052, 3, 20s)) << client.join().output;
    std::vector<size_t> per_pkg;
    for (const auto& s : front.of(2052)) {
        per_pkg.push_back(qr::decode_contracts(s.bytes).ids.size());
    }
    EXPECT_EQ((std::vector<size_t>{6, 6, 1}), per_pkg);
    ASSERT_TRUE(front.peer().send_bytes(qw::push_of(3, 70)));
    ASSERT_TRUE(front.wait_count(2070, 1, 20s)) << client.join().output;

    // Heartbeats once logged in: the first within 10 s, the next some seconds after it. The
    // first comes sooner than 5 s when the engine thread was held up: the timer queue posts
    // the ticks it missed, and the heartbeat counter runs on ticks.
    ASSERT_TRUE(front.wait_count(qw::k_hb, hb_at_login + 1, 20s));
    const auto first_hb = std::chrono::steady_clock::now();
    EXPECT_LE(first_hb - login_seen, 10s);
    ASSERT_TRUE(front.wait_count(qw::k_hb, hb_at_login + 2, 20s));
    const auto gap = std::chrono::steady_clock::now() - first_hb;
    EXPECT_GE(gap, 2s);
    EXPECT_LE(gap, 10s);
    for (const auto& h : front.of(qw::k_hb)) {
        EXPECT_EQ(48u, h.bytes.size());
        EXPECT_EQ("", h.fault);
    }

    // The front restarts: a reconnect and a new login.
    front.peer().drop_connection();
    EXPECT_TRUE(front.wait_count(2055, 2, 30s));

    const cross_result& r = client.join();
    const std::string& out = r.output;
    ASSERT_FALSE(r.timed_out) << out;
    EXPECT_EQ(0, r.exit_code) << out;
    EXPECT_EQ(2u, front.peer().accept_count());
    EXPECT_EQ(2u, with_prefix(out, "A OnFrontConnected").size()) << out;
    EXPECT_EQ(2u, with_prefix(out, "A OnRspUserLogin account=q01 result=0 err=0").size()) << out;
    EXPECT_EQ(13u, with_prefix(out, "A OnRspSubMarketData i").size()) << out;
    const auto md = with_prefix(out, "A OnMarketData ");
    ASSERT_EQ(3u, md.size()) << out;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ("ag2612", md[i].substr(15, 6));
        EXPECT_EQ(std::to_string(5000 + i) + ".0", value_of(md[i], "last"));
        EXPECT_EQ(std::to_string(70 + i), value_of(md[i], "ask_volume"));
    }
    // Pinning to a core the process may use: the caller keeps its mask; the engine
    // thread runs on that core and core 0 (the Windows mask), or keeps the
    // process's mask when that pair is not all allowed (the pin refused).
    const auto init = with_prefix(out, "A Init 0 ");
    ASSERT_EQ(1u, init.size()) << out;
    EXPECT_EQ(value_of(init[0], "before"), value_of(init[0], "after"));
    const unsigned long long proc = std::stoull(value_of(init[0], "process_mask"), nullptr, 16);
    const unsigned long long pin = 1ULL | (1ULL << (std::stoi(value_of(init[0], "core")) % 32));
    char want[32];
    std::snprintf(want, sizeof want, "0x%llx", (pin & ~proc) == 0 ? pin : proc);
    for (const auto& c : with_prefix(out, "A OnFrontConnected")) {
        EXPECT_EQ(want, value_of(c, "engine_mask")) << c;
    }
    // Release: within 2 s, with the disconnect before it, nothing after it.
    const auto rel = with_prefix(out, "A released ");
    ASSERT_EQ(1u, rel.size()) << out;
    EXPECT_LE(std::atoi(value_of(rel[0], "ms").c_str()), 2000) << rel[0];
    EXPECT_EQ("2", value_of(rel[0], "connects"));
    EXPECT_EQ("2", value_of(rel[0], "disconnects"));
    EXPECT_EQ(std::string::npos, out.find("LATE")) << out;
    EXPECT_EQ(1u, with_prefix(out, "A end").size()) << out;
}

TEST(MerlinE2E, TwoApisInOneProcessSeeOnlyTheirOwnFronts) {
    quote_front fa, fb;
    ASSERT_TRUE(fa.ok() && fb.ok());
    qw::login_answer la, lb;
    la.account_id = "qa";
    lb.account_id = "qb";
    fa.auto_login(la);
    fb.auto_login(lb);
    cross_run client = start_client({"two", fa.front(), "qa", fb.front(), "qb"}, 120s);
    ASSERT_TRUE(fa.wait_count(2070, 1, k_wine_start)) << client.join().output;
    ASSERT_TRUE(fb.wait_count(2070, 1, 20s)) << client.join().output;
    ASSERT_TRUE(fa.peer().send_bytes(qw::push_of(1, 100)));
    ASSERT_TRUE(fb.peer().send_bytes(qw::push_of(2, 200)));
    const cross_result& r = client.join();
    const std::string& out = r.output;
    ASSERT_FALSE(r.timed_out) << out;
    EXPECT_EQ(0, r.exit_code) << out;
    EXPECT_EQ("qa", qr::decode_login(fa.of(2055).at(0).bytes).account);
    EXPECT_EQ("qb", qr::decode_login(fb.of(2055).at(0).bytes).account);
    EXPECT_EQ(1u, fa.count(2055));
    EXPECT_EQ(1u, fb.count(2055));
    EXPECT_EQ(1u, with_prefix(out, "A OnRspUserLogin account=qa ").size()) << out;
    EXPECT_EQ(1u, with_prefix(out, "B OnRspUserLogin account=qb ").size()) << out;
    const auto ma = with_prefix(out, "A OnMarketData ");
    const auto mb = with_prefix(out, "B OnMarketData ");
    ASSERT_EQ(1u, ma.size()) << out;
    ASSERT_EQ(2u, mb.size()) << out;
    EXPECT_EQ("100", value_of(ma[0], "ask_volume"));
    EXPECT_EQ("200", value_of(mb[0], "ask_volume"));
    EXPECT_EQ("201", value_of(mb[1], "ask_volume"));
    EXPECT_EQ(1u, with_prefix(out, "A OnFrontConnected").size()) << out;
    EXPECT_EQ(1u, with_prefix(out, "B OnFrontConnected").size()) << out;
    EXPECT_EQ(std::string::npos, out.find("LATE")) << out;
}

#else

TEST(MerlinSoak, FrontRestartsEachWithOneDisconnectAndAnAnsweredLogin) {
    quote_front front;
    ASSERT_TRUE(front.ok());
    front.auto_login(qw::login_answer{});
    cross_run client = start_client({"soak", front.front(), "q01", std::to_string(K_RESTARTS)}, 360s);
    for (int i = 1; i <= K_RESTARTS; ++i) {
        // The client asks for the trading day once its i-th login is answered.
        ASSERT_TRUE(front.wait_count(2070, static_cast<size_t>(i), i == 1 ? k_wine_start : 20s))
            << i << "\n"
            << client.join().output;
        front.peer().drop_connection();
    }
    const cross_result& r = client.join();
    const std::string& out = r.output;
    ASSERT_FALSE(r.timed_out) << out;
    EXPECT_EQ(0, r.exit_code) << out;
    const size_t n = static_cast<size_t>(K_RESTARTS) + 1;
    EXPECT_EQ(n, front.peer().accept_count());
    EXPECT_EQ(n, front.count(2055));
    EXPECT_EQ(n, with_prefix(out, "A OnFrontConnected").size());
    EXPECT_EQ(n, with_prefix(out, "A OnRspUserLogin").size());
    EXPECT_EQ(n, with_prefix(out, "A OnFrontDisconnected").size()) << out; // the last in Release
    const auto rel = with_prefix(out, "A released ");
    ASSERT_EQ(1u, rel.size()) << out;
    EXPECT_EQ(std::to_string(n), value_of(rel[0], "connects"));
    EXPECT_EQ(std::to_string(n), value_of(rel[0], "disconnects"));
    // Memory stays flat: the working set after the last login against the one after the fifth.
    expect_flat_working_set(out, "A working_set ");
}

#endif

} // namespace
