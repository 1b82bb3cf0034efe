// The native quote layer without a front: address syntax, the refusals of
// init and of the slot calls, the code texts, the wire images, and every
// answer tid fed straight into the endpoint's handler map.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "pkg_quot_catalogue.h"
#include "q5_merlin_imp.h"
#include "quot_recording_spi.h"
#include "quote_front.h"

using korva_test::log_capture;
using q5_api::q5_merlin_imp;
namespace qw = korva_test::quot_wire;

namespace {

// Tests that look for refusal lines in the captured log start here, since they need the debug
// level. The level outlives the object: parse_table drops the returned pointer at once and still
// finds its lines.
std::shared_ptr<q5_merlin_imp> make_imp() {
    auto imp = std::make_shared<q5_merlin_imp>();
    imp->set_log_level(nm_tarn_api::LOG_LEVEL_DEBUG, nm_tarn_api::LOG_LEVEL_CHECK);
    return imp;
}

struct addr_case {
    const char* addr;
    int ret;
    const char* line; // expected log text, or the host on success
    uint16_t port;
};

// In these rows code 6 is kept for wrong brackets around an IPv6 host, and 61 covers the other
// refusals. Port text fails in different ways: -1 and 1.5 are reported as a bad addr, while +80,
// 80x and a leading blank end in the stoi message. 70000 and 0 convert, but lie outside 1 to
// 65535.
TEST(quot_addr, parse_table) {
    const addr_case cases[] = {
        {"tcp://127.0.0.1:8000", 0, "127.0.0.1", 8000},
        {"tcp://:8000", 0, "", 8000},
        {"tcp6://[::1]:9000", 0, "[::1]", 9000},
        {"tcp://1.2.3.4:1", 0, "1.2.3.4", 1},
        {"tcp://1.2.3.4:65535", 0, "1.2.3.4", 65535},
        {"tcp://127.0.0.1", 61, "parse addr protocol err!\n", 0},
        {"tcp6://[1:2:3:4:5:6:7:8:9]:80", 61, "parse addr protocol err!\n", 0},
        {"udp://1.2.3.4:80", 61, "addr<udp://1.2.3.4:80> err\n", 0},
        {"tcp:1.2.3.4:80", 61, "IPV4 parse addr err, ip<1.2.3.4>!\n", 0},
        {"tcp://123.123.123.123.1:80", 61, "IPV4 parse addr err, ip<//123.123.123.123.1>!\n", 0},
        {"tcp://1.2.3.4:", 61, "port null!\n", 0},
        {"tcp://1.2.3.4:-1", 61, "addr<-1> err\n", 0},
        {"tcp://1.2.3.4:1.5", 61, "addr<1.5> err\n", 0},
        {"tcp://1.2.3.4:70000", 61, "port out of range\n", 0},
        {"tcp://1.2.3.4:0", 61, "port out of range\n", 0},
        {"tcp://1.2.3.4: 80", 61, "stoi(port) throw exception<", 0},
        {"tcp://1.2.3.4:+80", 61, "stoi(port) throw exception<", 0},
        {"tcp://1.2.3.4:80x", 61, "stoi(port) throw exception<", 0},
        {"tcp://1.2.3.4:99999999999", 61, "stoi(port) throw exception<", 0},
        {"tcp6://::1:9000", 6, "\"[\" and \"]\" only one!\n", 0},
        {"tcp6://]::1[:9000", 6, "\"[\" must before \"]\"!\n", 0},
        {"tcp6:[::1]:80", 61, "IPV6 parse addr protocol err,addr<tcp6:[::1]:80>!\n", 0},
    };
    make_imp(); // sets the log level
    for (const auto& c : cases) {
        // Several rows expect the same text, such as the range message for both 70000 and 0, so a
        // line left by one row would satisfy the next.
        log_capture().clear();
        std::string host = "unset";
        uint16_t port = 0;
        EXPECT_EQ(q5_merlin_imp::parse_addr(c.addr, host, port), c.ret) << c.addr;
        if (c.ret == 0) {
            EXPECT_EQ(host, c.line) << c.addr;
            EXPECT_EQ(port, c.port) << c.addr;
        } else {
            EXPECT_TRUE(log_capture().contains(c.line)) << c.addr;
            EXPECT_EQ(port, 0) << c.addr;
            EXPECT_EQ(host, "unset") << c.addr;
        }
    }
}

// The refused init calls share one object, and the checks after them depend on none having
// succeeded, because they show what the other calls do without an endpoint.
TEST(quot_init, refusals_create_nothing) {
    auto imp = make_imp();
    quot_test::recording_quot_spi spi;
    log_capture().clear();
    EXPECT_EQ(imp->init(nullptr, &spi, -1, -1), 61);
    EXPECT_TRUE(log_capture().contains("p_addr is null!\n"));
    EXPECT_EQ(imp->init("tcp://127.0.0.1:1", nullptr, -1, -1), 61);
    EXPECT_TRUE(log_capture().contains("p_spi is null!\n"));
    EXPECT_EQ(imp->init("tcp://127.0.0.1", &spi, -1, -1), 61);
    EXPECT_TRUE(log_capture().contains("q5_merlin_imp::init parse_addr pszFrontAddr fail \n"));
    EXPECT_EQ(imp->init("tcp6://::1:80", &spi, -1, -1), 6);
    EXPECT_EQ(imp->quot_ep(), nullptr);
    EXPECT_EQ(imp->set_busypolling(5, 10), 0); // no engine yet
    log_capture().clear();
    // 2052 is a request opcode, so this call gets as far as the missing endpoint; 2053 is an
    // answer and is turned away for its opcode. Both give 6, so the log alone tells the causes
    // apart.
    EXPECT_EQ(imp->get_rb_field(2052, 6).first, 6);
    EXPECT_TRUE(log_capture().contains("param err endep_ptr_\n"));
    EXPECT_EQ(imp->get_rb_field(2053, 6).first, 6);
    EXPECT_TRUE(log_capture().contains("get_rb_field opcode<2053> is wrong!\n"));
    EXPECT_EQ(imp->post_quot_message(), 6);
    EXPECT_TRUE(log_capture().contains("get_output_chan_api ptr is nullptr !\n"));
}

TEST(quot_codes, error_messages) {
    auto imp = make_imp();
    EXPECT_STREQ(imp->get_error_message(0), "Success");
    EXPECT_STREQ(imp->get_error_message(62), "Param error");
    // Code 174 has an empty text, while 14145 and -1 give undefined error, so an empty string does
    // not mean an unknown code.
    EXPECT_STREQ(imp->get_error_message(174), "");
    EXPECT_STREQ(imp->get_error_message(14145), "undefined error");
    EXPECT_STREQ(imp->get_error_message(-1), "undefined error");
}

// Each struct filled field by field equals the front's image written from offsets.
TEST(quot_wire, images_match_offsets) {
    // Whole structs are compared as bytes, so value-initialisation is needed to zero the reserved
    // bytes and the tails of the text fields.
    ns_quarlo::pkg_quot_login_rsp l{};
    l.error_id_ = 515;
    l.request_id_ = 0x01020304;
    std::memcpy(l.account_id_, "q01", 3);
    l.account_no_ = 77;
    l.customer_no_ = 5;
    l.session_id_ = 9;
    l.trade_version_ = 3;
    // Only error_id is set, so q01, 77, 5, 9 and 3 above have to equal the defaults of
    // login_answer; changing those breaks this test with the layout intact.
    qw::login_answer a;
    a.error_id = 515;
    const std::string img = qw::login_rsp(a, 0x01020304);
    // The image is a whole package whose body starts at byte 44.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&l), sizeof l), img.substr(44));

    ns_quarlo::pkg_quot_unsubscribe_req u{};
    u.request_id_ = -2;
    u.account_no_ = 77;
    u.body_len_ = 833;
    u.contract_num_ = 1;
    std::memcpy(u.contracts_[0].contract_id_, "ag2612", 6);
    const std::string ui =
        qw::body(833).u32(0, 0xFFFFFFFEu).u32(4, 77).u32(8, 833).u32(12, 1).u8(16, 0).text(17, "ag2612").str();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&u), sizeof u), ui);

    ns_quarlo::pkg_tradingday_req t{};
    t.account_no_ = 0x0A0B0C0D;
    t.request_id_ = 3;
    t.exchange_id_ = 4;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&t), sizeof t),
              qw::body(11).u32(0, 0x0A0B0C0D).u32(4, 3).u8(8, 4).str());

    // qw::record is given the name, last price and volume; the other values set here, such as
    // 4999.0 and the trading day, must match what it writes by itself.
    ns_quarlo::mkt_quot_data_rtn r{};
    std::memcpy(r.instrument_id_, "ag2612", 6);
    r.last_price_ = 5000.0;
    r.exchange_id_ = 3;
    std::memcpy(r.trading_day_, "20261215", 8);
    std::memcpy(r.update_millisec_, "500", 3);
    r.bid_price1_ = 4999.0;
    r.ask_volume1_ = 42;
    r.average_price_ = 5000.5;
    std::memcpy(r.torvik_time_, "09:30:00", 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r), sizeof r), qw::record("ag2612", 5000.0, 42));
}

TEST(quot_wire, catalogue_minimums_match_tables) {
    for (const auto& m : qw::k_answers) {
        const auto* d = ns_quarlo::find_quot_pkg(m.tid);
        ASSERT_NE(d, nullptr) << m.tid;
        EXPECT_FALSE(d->request) << m.tid;
        EXPECT_EQ(d->body, m.body) << m.tid;
    }
    // A slot is 44 bytes ahead of the body, the fixed head and n units. For 2089 a unit is a
    // character, NUL included: 44 + 18 + 834 = 896. For 2052 it is a contract: 44 + 17 + 8 * 136 =
    // 1149.
    EXPECT_EQ(ns_quarlo::quot_request_slot(2089, 834).slot, 896u);
    EXPECT_EQ(ns_quarlo::quot_request_slot(2052, 8).slot, 1149u);
    // No n wraps a slot into a small one.
    EXPECT_GT(ns_quarlo::quot_request_slot(2052, 0xFFFFFFFFu).slot, 0xFFFFFFFFu);
}

// One package through the endpoint's map, as the channel would hand it over.
void feed(q5_api::base_ep& ep, uint32_t tid, std::string& body, int len) {
    auto it = ep.handlers().find(tid);
    // This must come before the dereference, since find gives end for an unknown tid. A failure
    // returns from feed alone, and the calling test carries on.
    ASSERT_NE(it, ep.handlers().end()) << tid;
    nm_tarn_api::package_info rec{tid, body.data(), reinterpret_cast<uint8_t*>(body.data()), len, {}};
    it->second(nullptr, rec);
}

struct dispatch_case {
    uint32_t tid;
    const char* op;
};

TEST(quot_dispatch, minimum_bodies_table) {
    const dispatch_case cases[] = {
        {2053, "on_rsp_subscribe_market_data"},
        {2056, "on_rsp_login"},
        {2058, "on_rsp_logout"},
        {2062, "on_rsp_unsubscribe_market_data"},
        {2071, "on_rsp_tradingday_data"},
        {2082, nullptr},
        {2085, "on_rsp_qry_quot_snapshot"},
        {2086, "on_rtn_qry_quot_snapshot"},
        {2091, "on_rsp_sub_quot_data"},
        {2092, "on_rsp_unsub_quot_data"},
    };
    auto imp = make_imp();
    quot_test::recording_quot_spi spi;
    imp->set_spi(&spi);
    auto ep = imp->make_ep();
    EXPECT_EQ(ep->handlers().size(), 12u); // ten answers and the two link notices
    for (const auto& c : cases) {
        const auto* d = ns_quarlo::find_quot_pkg(c.tid);
        ASSERT_NE(d, nullptr);
        // Zero bytes make the record counts and text lengths 0, so a bare head is a complete body.
        // The 8 spare bytes let one buffer serve the short, exact and longer feeds.
        std::string body(d->body + 8, '\x00');
        spi.clear();
        log_capture().clear();
        feed(*ep, c.tid, body, static_cast<int>(d->body) - 1);
        EXPECT_TRUE(spi.calls().empty()) << c.tid;
        EXPECT_TRUE(log_capture().contains("check err,type = 3,addr=")) << c.tid;
        feed(*ep, c.tid, body, static_cast<int>(d->body));
        // 2082 calls back once per record, so an empty push is silent, while 2086 is handed over
        // as a whole batch and is reported even when empty.
        if (c.op == nullptr) {
            EXPECT_TRUE(spi.calls().empty()) << c.tid; // a push with data_cnt_ 0
            continue;
        }
        ASSERT_EQ(spi.calls().size(), 1u) << c.tid;
        EXPECT_EQ(spi.calls()[0].name, c.op);
        EXPECT_EQ(spi.calls()[0].ptr, body.data());
        EXPECT_EQ(spi.calls()[0].len, d->body);
        // Longer bodies are taken whole.
        spi.clear();
        feed(*ep, c.tid, body, static_cast<int>(d->body) + 8);
        ASSERT_EQ(spi.calls().size(), 1u) << c.tid;
        EXPECT_EQ(spi.calls()[0].len, d->body + 8);
    }
}

TEST(quot_dispatch, push_walk_stays_in_body) {
    auto imp = make_imp();
    quot_test::recording_quot_spi spi;
    imp->set_spi(&spi);
    auto ep = imp->make_ep();
    std::string pkg = qw::push_of(3);
    std::string body = pkg.substr(44);
    feed(*ep, 2082, body, static_cast<int>(body.size()));
    auto recs = spi.of("on_rtn_market_data");
    ASSERT_EQ(recs.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(static_cast<const char*>(recs[i].ptr) - body.data(), static_cast<long>(4 + 448 * i));
        EXPECT_EQ(recs[i].len, 448u);
        // push_of numbers its records in the 4 bytes at 323, ask_volume1_, so this proves they
        // arrive in order.
        EXPECT_EQ(korva_test::get_le(recs[i].bytes.data(), 323, 4), i);
    }
    struct over_case {
        uint16_t promised;
        uint32_t present;
        const char* line;
    };
    // A count beyond the body is cut to what fits, and the records present are still delivered. In
    // the first row len is 4 + 2 * 448 = 900, so fit is (900 - 4) / 448 = 2 against 5 promised.
    // The second puts the largest 16-bit count over a bare head.
    const over_case overs[] = {{5, 2, "count beyond body,op=2082,count=5,fit=2,len=900\n"},
                               {65535, 0, "count beyond body,op=2082,count=65535,fit=0,len=4\n"}};
    for (const auto& o : overs) {
        spi.clear();
        log_capture().clear();
        std::vector<std::string> rs(o.present, qw::record("cu2601", 1.0));
        std::string b = qw::batch_2082(rs, o.promised).substr(44);
        // Bytes after the body must never be read: a copy cut to the length.
        std::string exact = b;
        feed(*ep, 2082, exact, static_cast<int>(exact.size()));
        EXPECT_EQ(spi.count("on_rtn_market_data"), o.present);
        EXPECT_TRUE(log_capture().contains(o.line)) << o.line;
    }
}

TEST(quot_dispatch, login_and_logout_answers_switch_heartbeats) {
    auto imp = make_imp();
    quot_test::recording_quot_spi spi;
    imp->set_spi(&spi);
    auto ep = imp->make_ep();
    // The heartbeat state is seen here through its log line, so the log is emptied before a check
    // that the line is absent.
    log_capture().clear();
    std::string body = qw::login_rsp({}, 1, 40).substr(44); // a 40-byte answer is taken
    feed(*ep, 2056, body, 40);
    EXPECT_EQ(spi.count("on_rsp_login"), 1u);
    EXPECT_TRUE(log_capture().contains("set_login_state state=1 \n"));
    // A refused login never turns heartbeats on.
    log_capture().clear();
    qw::login_answer bad;
    bad.error_id = 2;
    body = qw::login_rsp(bad, 2).substr(44);
    feed(*ep, 2056, body, 32);
    EXPECT_FALSE(log_capture().contains("set_login_state state=1"));
    // A logout with error 0 turns them off.
    body = qw::logout_rsp(0, 3, 99).substr(44);
    feed(*ep, 2058, body, 23);
    EXPECT_TRUE(log_capture().contains("set_login_state state=0 \n"));
}

TEST(quot_dispatch, no_spi_logs_the_package) {
    auto imp = make_imp();
    auto ep = imp->make_ep();
    log_capture().clear();
    // 22 bytes are the bare head of 2091, enough to pass the length check and reach the missing
    // spi.
    std::string body(22, '\0');
    feed(*ep, 2091, body, 22);
    EXPECT_TRUE(log_capture().contains("pkg_sub_mkt_rsp: spi is nullptr\n"));
    body = qw::push_of(1).substr(44);
    feed(*ep, 2082, body, static_cast<int>(body.size()));
    EXPECT_TRUE(log_capture().contains("pkg_mkt_quot_data_rtn: spi is nullptr\n"));
}

} // namespace
