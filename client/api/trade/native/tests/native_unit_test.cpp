// The native trade layer without a front: address syntax, the refusals of
// init, registration, and the typed receive check of every package type fed
// straight into an endpoint's handler map.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "q5_trader_api_imp.h"
#include "recording_spi.h"
#include "single_engine/single_engine.h"

using q5_api::q5_trader_api_imp;

namespace {

// Linux lists one entry per thread under /proc/self/task, named by its id; the names that start
// with a dot are the directory links. Returns 0 if the directory can't be opened.
size_t thread_count() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            n += e->d_name[0] != '.' ? 1 : 0;
        }
        closedir(d);
    }
    return n;
}

// A refused address has a null host and port 0 in the tables, and the host is then not compared.
struct addr_case {
    const char* addr;
    int ret;
    const char* host; // expected on success
    uint16_t port;
};

TEST(native_addr, parse_table) {
    const addr_case cases[] = {
        {"tcp://127.0.0.1:5000", 0, "127.0.0.1", 5000},
        {"tcp6://[::1]:5000", 0, "[::1]", 5000},
        {"udp://10.0.0.1:7000", 61, nullptr, 0}, // the UDP order address's scheme
        {"tcp://127.0.0.1:1", 0, "127.0.0.1", 1},
        {"tcp://127.0.0.1:65535", 0, "127.0.0.1", 65535},
        {"tcp://a:b:c", 61, nullptr, 0},
        {"tcp://192.168.100.100.1:1", 61, nullptr, 0},
        {"tcp:192.168.1.1:80", 61, nullptr, 0},
        {"tcp://127.0.0.1:70000", 61, nullptr, 0},
        {"tcp://127.0.0.1:0", 61, nullptr, 0},
        {"tcp://127.0.0.1:80x", 61, nullptr, 0},
        {"tcp://127.0.0.1:+80", 61, nullptr, 0},
        {"tcp://127.0.0.1: 80", 61, nullptr, 0},
        {"tcp://127.0.0.1:-1", 61, nullptr, 0},
        {"tcp://127.0.0.1:1.5", 61, nullptr, 0},
        {"tcp://127.0.0.1:", 61, nullptr, 0},
        {"tcp6://[::1", 6, nullptr, 0},
        {"tcp6://]::1[:80", 6, nullptr, 0},
        {"tcp", 61, nullptr, 0},
    };
    for (const auto& c : cases) {
        // The placeholder shows that a successful parse really wrote the host. The port starts at
        // 0 so that a refused one can be seen to leave nothing behind: 70000 cut to 16 bits would
        // be 4464, and -1 would wrap to 65535.
        std::string host = "unset";
        uint16_t port = 0;
        EXPECT_EQ(q5_trader_api_imp::parse_addr(c.addr, host, port), c.ret) << c.addr;
        if (c.ret == 0) {
            EXPECT_EQ(host, c.host) << c.addr;
            EXPECT_EQ(port, c.port) << c.addr;
        } else {
            EXPECT_EQ(port, 0) << c.addr; // never a cut or wrapped port
        }
    }
    // The UDP order address: udp:// and IPv4 only.
    const addr_case udp_cases[] = {
        {"udp://10.0.0.1:7000", 0, "10.0.0.1", 7000}, {"tcp://10.0.0.1:7000", 61, nullptr, 0},
        {"tcp6://[::1]:7000", 61, nullptr, 0},        {"udp6://[::1]:7000", 61, nullptr, 0},
        {"udp://10.0.0.1:0", 61, nullptr, 0},
    };
    for (const auto& c : udp_cases) {
        std::string host = "unset";
        uint16_t port = 0;
        EXPECT_EQ(q5_trader_api_imp::parse_addr(c.addr, host, port, true), c.ret) << c.addr;
        if (c.ret == 0) {
            EXPECT_EQ(host, c.host) << c.addr;
        }
        EXPECT_EQ(port, c.port) << c.addr;
    }
    std::string host;
    uint16_t port = 0;
    // A null address shares code 6 with the unbalanced brackets above, not the 61 of other bad
    // syntax.
    EXPECT_EQ(q5_trader_api_imp::parse_addr(nullptr, host, port), 6);
    korva_test::log_capture().clear();
    EXPECT_EQ(q5_trader_api_imp::get_port("80x", port), 61);
    EXPECT_TRUE(korva_test::log_capture().contains("addr<80x> err\n"));
}

TEST(native_init, refusals) {
    korva_test::recording_spi spi;
    // Taken before any instance exists, so each later comparison shows whether a refused init left
    // a thread running.
    const size_t threads = thread_count();
    {
        q5_trader_api_imp imp;
        korva_test::log_capture().clear();
        // One instance serves all three calls because a null argument is refused before anything
        // is stored. The log line is checked as well as the code, since two of the refusals both
        // return 62.
        EXPECT_EQ(imp.init(nullptr, "tcp://127.0.0.1:1", &spi, -1, -1), 61);
        EXPECT_TRUE(korva_test::log_capture().contains("check[nullptr != trade_unit_addr_ptr] err \n"));
        EXPECT_EQ(imp.init("tcp://127.0.0.1:1", nullptr, &spi, -1, -1), 62);
        EXPECT_TRUE(korva_test::log_capture().contains("check[nullptr != query_unit_addr_ptr] err \n"));
        EXPECT_EQ(imp.init("tcp://127.0.0.1:1", "tcp://127.0.0.1:1", nullptr, -1, -1), 62);
        EXPECT_TRUE(korva_test::log_capture().contains("check[nullptr != spi_ptr] err \n"));
        EXPECT_FALSE(imp.set_busypolling(5, 10)); // no engine yet
    }
    {
        q5_trader_api_imp imp;
        EXPECT_EQ(imp.init("tcp://127.0.0.1:70000", "tcp://127.0.0.1:1", &spi, -1, -1), 14);
        EXPECT_EQ(thread_count(), threads);
        EXPECT_EQ(imp.trade_ep(), nullptr);
        korva_test::log_capture().clear();
        // The failed init above has already stored the Spi, so a second call with good addresses
        // is refused too: an instance can't be reused after a failure of this kind.
        EXPECT_EQ(imp.init("tcp://127.0.0.1:1", "tcp://127.0.0.1:1", &spi, -1, -1), 62);
        EXPECT_TRUE(korva_test::log_capture().contains("check[nullptr == spi_ptr_] err \n"));
    }
    {
        // The trade endpoint is made, then the query front fails: no thread, and no wait at teardown.
        const auto t0 = std::chrono::steady_clock::now();
        {
            // This inner scope ends before the clock is read, so the time taken by the destructor
            // is part of what is measured.
            q5_trader_api_imp imp;
            EXPECT_EQ(imp.init("tcp://127.0.0.1:1", "tcp://127.0.0.1:x", &spi, -1, -1), 14);
            EXPECT_NE(imp.trade_ep(), nullptr);
            EXPECT_EQ(imp.query_ep(), nullptr);
            EXPECT_EQ(thread_count(), threads);
        }
        // The fault was a close wait of about 20 s; a loaded machine can still take a second or two.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
    }
    {
        q5_trader_api_imp imp;
        // reg_udp_addr gives no result here; the bad port comes to light in init, which returns 61
        // before it makes either endpoint.
        imp.reg_udp_addr("udp://10.0.0.1:70000");
        EXPECT_EQ(imp.init("tcp://127.0.0.1:1", "tcp://127.0.0.1:1", &spi, -1, 2000), 61);
        EXPECT_EQ(thread_count(), threads);
        EXPECT_EQ(imp.trade_ep(), nullptr);
        EXPECT_EQ(imp.query_ep(), nullptr);
    }
    // Every instance has been destroyed by now, so this also covers threads that a destructor
    // might leave.
    EXPECT_EQ(thread_count(), threads);
}

TEST(native_init, inert_hooks_and_udp_field) {
    // init is never called on this instance, so these are the answers an application gets before
    // it has connected.
    q5_trader_api_imp imp;
    EXPECT_EQ(imp.get_req_quote_insert_order_field().first, nullptr);
    EXPECT_EQ(imp.send_req_for_quote(), 0);
    EXPECT_EQ(imp.get_conn_interval(), 0);
    EXPECT_EQ(imp.get_udp_field(1008, 0), nullptr); // no UDP address registered
    EXPECT_EQ(imp.post_udp_message(), 164);
    EXPECT_EQ(imp.get_ip(3), "");
    EXPECT_EQ(imp.get_ip(1), "");
}

TEST(native_registration, twice_or_after_open_trips_the_assertion) {
    q5_trader_api_imp imp;
    auto ep = imp.make_ep(1);
    // 57 answer types plus the connected and closed notices. make_ep has already registered them,
    // so the call below is the second registration.
    EXPECT_EQ(ep->handlers().size(), 59u);
    // The assertion prints on stdout; the death test reads stderr.
    EXPECT_DEATH(
        {
            ::dup2(2, 1);
            imp.reg_ep_handler(ep);
        },
        "smart assert fail .*base_ep.h");
    // Built directly rather than by make_ep, so it has no handlers and only the open state can
    // trip the assertion.
    auto fresh = std::make_shared<q5_api::base_ep>(2, q5ftdcapi::k_trade_log_module);
    auto engine = std::make_shared<nm_tarn_api::single_engine>();
    ASSERT_EQ(fresh->open(engine, "127.0.0.1:1"), 0u);
    EXPECT_DEATH(
        {
            ::dup2(2, 1);
            imp.reg_ep_handler(fresh);
        },
        "smart assert fail .*base_ep.h");
    // A death test runs its statement in a child process, so in this process the endpoint is still
    // open and must be unloaded. It goes before the engine it was opened on.
    fresh->sync_unload();
    engine->sync_unload();
}

// One package through the endpoint's map, as the channel would hand it over.
void feed(q5_api::base_ep& ep, uint32_t opcode, std::vector<uint8_t>& body, int len) {
    // len is passed apart from the body's size, so a test can state a length shorter than the
    // buffer without building a new one.
    auto it = ep.handlers().find(opcode);
    ASSERT_NE(it, ep.handlers().end()) << opcode;
    nm_tarn_api::package_info rec{opcode, body.data(), body.data(), len, {}};
    it->second(nullptr, rec);
}

TEST(native_typed_receive, minimum_bodies) {
    // Pairs of opcode and smallest body in bytes, written out by hand so that a change to the
    // catalogue's sizes fails here.
    const std::pair<uint32_t, uint32_t> mins[] = {{1007, 347}, {1002, 46}, {1004, 23}, {1504, 12}, {1555, 12},
                                                  {1514, 8},   {1524, 8},  {1032, 8},  {1541, 12}, {1031, 939}};
    for (const auto& [op, min] : mins) {
        ASSERT_NE(ns_quarlo::find_pkg(op), nullptr) << op;
        EXPECT_EQ(ns_quarlo::find_pkg(op)->body, min) << op;
    }
}

TEST(native_typed_receive, every_type_on_both_endpoints) {
    q5_trader_api_imp imp;
    imp.set_log_level(LOG_LEVEL_DEBUG, LOG_LEVEL_CHECK); // the dispatch line is DEBUG
    korva_test::recording_spi spi;
    imp.set_spi(&spi);
    size_t types = 0;
    for (uint8_t type : {uint8_t{1}, uint8_t{2}}) {
        auto ep = imp.make_ep(type);
        for (const ns_quarlo::pkg_desc& d : ns_quarlo::pkg_catalogue) {
            // Requests go from client to front, so no receive handler is looked up for them.
            if (ns_quarlo::is_request(d.kind)) {
                continue;
            }
            ++types;
            // The spare 64 bytes keep the longest stated length, the minimum plus 40, inside the
            // buffer.
            std::vector<uint8_t> body(d.body + 64, 0);
            const std::string warn = "check err,type = " + std::to_string(type) + ",addr= \n";
            // Stops right after len=, so the check below rules out a dispatch line with any length
            // at all.
            const std::string dbg_head = "ep=" + std::to_string(type) + ",op=" + std::to_string(d.opcode) + ",len=";
            // One byte short and empty: both must give the warning and go no further.
            for (int len : {static_cast<int>(d.body) - 1, 0}) {
                korva_test::log_capture().clear();
                feed(*ep, d.opcode, body, len);
                EXPECT_TRUE(korva_test::log_capture().contains(warn)) << d.opcode;
                EXPECT_FALSE(korva_test::log_capture().contains(dbg_head))
                    << "dispatched below the minimum " << d.opcode;
            }
            // The exact minimum and a longer body are both accepted, and the log shows the length
            // as stated, not cut to the minimum.
            for (int len : {static_cast<int>(d.body), static_cast<int>(d.body) + 40}) {
                korva_test::log_capture().clear();
                feed(*ep, d.opcode, body, len);
                EXPECT_TRUE(korva_test::log_capture().contains(dbg_head + std::to_string(len) + "\n")) << d.opcode;
                // The instance reports the endpoint whose package it handled last, so the value
                // must follow the switch from type 1 to type 2.
                EXPECT_EQ(imp.ep_type(), type) << d.opcode;
            }
        }
        // One zeroed buffer serves both notices; only the stated length changes, 264 bytes for
        // connected and 12 for closed, each tried first one byte short.
        std::vector<uint8_t> notice(264, 0);
        feed(*ep, nm_tarn_api::ZUB_OPCODE_CONNECTED, notice, 263);
        // Both endpoints report to the same Spi, so calls are counted by type; a plain count would
        // mix in those of the first round.
        EXPECT_EQ(spi.count("on_front_connected", type), 0u);
        feed(*ep, nm_tarn_api::ZUB_OPCODE_CONNECTED, notice, 264);
        EXPECT_EQ(spi.count("on_front_connected", type), 1u);
        feed(*ep, nm_tarn_api::ZUB_OPCODE_CLOSED, notice, 11);
        EXPECT_EQ(spi.count("on_front_disconnected", type), 0u);
        feed(*ep, nm_tarn_api::ZUB_OPCODE_CLOSED, notice, 12);
        EXPECT_EQ(spi.count("on_front_disconnected", type), 1u);
    }
    // Guards against a catalogue or filter that skips types, which would let the loop pass with
    // little checked.
    EXPECT_EQ(types, 2u * 57u);
}

} // namespace

namespace {

// Texts that fill their 13-byte fields have no NUL: the lines print them bounded.
TEST(native_dispatch, login_and_logout_lines_print_full_texts_bounded) {
    q5_trader_api_imp imp;
    korva_test::recording_spi spi;
    imp.set_spi(&spi);
    auto ep = imp.make_ep(2);
    std::vector<uint8_t> login(46, 0);
    // The account fills bytes 6 to 18 and the date bytes 32 to 44. A print that ran past the date
    // would show the Z at 45 before the closing bracket.
    std::memset(login.data() + 6, 'A', 13);
    std::memset(login.data() + 32, 'D', 13);
    login[45] = 'Z'; // the byte after the date
    korva_test::log_capture().clear();
    feed(*ep, 1002, login, 46);
    EXPECT_TRUE(korva_test::log_capture().contains("account_id_<AAAAAAAAAAAAA>,trade_date_<DDDDDDDDDDDDD>\n"));
    EXPECT_TRUE(korva_test::log_capture().contains("set_login_state type=2,state=1 \n"));
    EXPECT_EQ(spi.count("on_rsp_login", 2), 1u);

    std::vector<uint8_t> logout(23, 0);
    logout[4] = 9; // error id: the login state drops whatever it says
    std::memset(logout.data() + 6, 'B', 13);
    // This byte follows the account id directly and also starts account_no. Y is 89, which is the
    // number expected in the log line, and a print of the id without a bound would show it as a
    // letter.
    logout[19] = 'Y';
    korva_test::log_capture().clear();
    feed(*ep, 1004, logout, 23);
    EXPECT_TRUE(korva_test::log_capture().contains("error_id_<9>,account_no_<89>,account_id_<BBBBBBBBBBBBB>\n"));
    EXPECT_TRUE(korva_test::log_capture().contains("set_login_state type=2,state=0 \n"));
    EXPECT_EQ(spi.count("on_rsp_logout", 2), 1u);

    login[0] = 5; // a refused login leaves the state alone
    korva_test::log_capture().clear();
    feed(*ep, 1002, login, 46);
    // No state line at all is expected, neither state=1 nor state=0.
    EXPECT_FALSE(korva_test::log_capture().contains("set_login_state"));
}

} // namespace
