// The callback agent fed wire bodies directly: conversions, session transitions, error routing
// and the walks that must stay inside the body.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "csp_channel_api/pkg_recv_core.h"
#include "quot_api_fixture.h"

namespace quot_api_test {
namespace {

using korva_test::log_capture;
using KORVATORVIKMDAPI::KORVAMdSpiAgent;

// Binds an agent to a fresh Api and a recording Spi, so a test can hand over wire bodies without a
// connection and then inspect both the callbacks made and the state left in the Api.
struct agent_fixture : ::testing::Test {
    agent_fixture() { agent.bind(&imp, &spi); }
    // The body of an encoded package and its length, as the native layer hands them on.
    template <class T>
    void feed(void (KORVAMdSpiAgent::*op)(T*, uint32_t), const std::string& pkg) {
        // The handlers take the body without its package header. The length passed on leaves out
        // the eight filler bytes added next, so a walk that trusts a count over the length picks
        // up 0x7f bytes and shows itself.
        buf.assign(pkg.begin() + korva_test::k_pkg_hdr_len, pkg.end());
        buf.resize(buf.size() + 8, '\x7f'); // bytes past the body that must never be read
        (agent.*op)(reinterpret_cast<T*>(buf.data()), static_cast<uint32_t>(pkg.size() - korva_test::k_pkg_hdr_len));
    }
    KORVAMdApiImp imp;
    KORVAMdSpiAgent agent;
    recording_md_spi spi;
    std::string buf;
};

// Takes one Api through an accepted login, a refusal while already logged in, and a refusal of a
// pending login. State carries over from step to step, so their order matters.
TEST_F(agent_fixture, login_answers_set_the_session_and_route_errors) {
    imp.login_state_ = KORVAMdApiImp::login_state::logging_in;
    qw::login_answer ok;
    ok.session_id = 0xFFFFFFFFu;
    ok.account_no = 41;
    ok.trade_version = 3;
    feed(&KORVAMdSpiAgent::on_rsp_login, qw::login_rsp(ok, 0xFFFFFFF0u));
    ASSERT_EQ(1u, spi.count("OnRspUserLogin"));
    const md_event e = spi.of("OnRspUserLogin")[0];
    EXPECT_FALSE(e.has_err);
    // Session and request numbers are unsigned 32-bit on the wire and signed 64-bit in the record:
    // 0xFFFFFFFF has to arrive as 4294967295, not as -1.
    EXPECT_EQ(4294967295LL, e.login.sessionID);
    EXPECT_EQ(0xFFFFFFF0LL, e.login.lRequestID);
    EXPECT_STREQ("Success", e.login.errorMsg);
    EXPECT_EQ(KORVA_LOGIN_SUCCESS, e.login.loginResult);
    EXPECT_TRUE(imp.logged_in());
    EXPECT_EQ(4294967295u, imp.session_id_.load());

    // A refusal: own callback, then OnRspError with the same record; the number and version change.
    spi.clear();
    qw::login_answer no;
    no.error_id = 1012;
    no.account_no = 42;
    no.trade_version = 2;
    no.session_id = 5;
    feed(&KORVAMdSpiAgent::on_rsp_login, qw::login_rsp(no, 9));
    EXPECT_EQ((std::vector<std::string>{"OnRspUserLogin", "OnRspError"}), spi.names());
    const md_event r = spi.of("OnRspUserLogin")[0];
    ASSERT_TRUE(r.has_err);
    EXPECT_EQ(KORVA_LOGIN_FAILED, r.login.loginResult);
    EXPECT_EQ(1012, r.err.nErrorID);
    // The error record carries the refusal's own session number, 5, while the Api keeps 4294967295
    // from the accepted login, as checked below.
    EXPECT_EQ(5, r.err.sessionID);
    EXPECT_EQ(63u, std::strlen(r.login.errorMsg)); // the text is longer: 63 and a NUL
    EXPECT_EQ(0, std::memcmp(&r.err, &spi.of("OnRspError")[0].err, sizeof r.err));
    EXPECT_TRUE(imp.logged_in()); // unchanged by a refusal
    EXPECT_EQ(42u, imp.account_no_.load());
    EXPECT_EQ(2, imp.trade_version_.load());
    EXPECT_EQ(4294967295u, imp.session_id_.load());
    // A refusal of the login on its way ends it, so the next one may go.
    imp.login_state_ = KORVAMdApiImp::login_state::logging_in;
    feed(&KORVAMdSpiAgent::on_rsp_login, qw::login_rsp(no, 10));
    EXPECT_EQ(imp.login_state_.load(), KORVAMdApiImp::login_state::unlogged);
}

// A session ends only when the return code is 0 and the answer names the Api's own account number.
// The answers below break one condition, then the other, then meet both, and last meet both with
// no session open.
TEST_F(agent_fixture, logout_answers_by_account_number) {
    imp.login_state_ = KORVAMdApiImp::login_state::logged_in;
    imp.account_no_ = 77;
    // None of the arguments given to logout_rsp is 12, so the 12 expected in the error record
    // below can come only from the Api's stored session.
    imp.session_id_ = 12;
    // Another account number: both callbacks, still logged in, even with error 0.
    feed(&KORVAMdSpiAgent::on_rsp_logout, qw::logout_rsp(0, 3, 78));
    EXPECT_EQ((std::vector<std::string>{"OnRspUserLogout", "OnRspError"}), spi.names());
    // logoutResult follows the return code alone, so it says success here, although the foreign
    // account number still causes an OnRspError.
    EXPECT_EQ(KORVA_LOGOUT_SUCCESS, spi.of("OnRspUserLogout")[0].logout.logoutResult);
    EXPECT_EQ(12, spi.of("OnRspError")[0].err.sessionID);
    EXPECT_TRUE(imp.logged_in());
    // The same number with an error.
    spi.clear();
    log_capture().clear();
    feed(&KORVAMdSpiAgent::on_rsp_logout, qw::logout_rsp(6, 3, 77));
    EXPECT_EQ((std::vector<std::string>{"OnRspUserLogout", "OnRspError"}), spi.names());
    EXPECT_EQ(KORVA_LOGOUT_FAILED, spi.of("OnRspUserLogout")[0].logout.logoutResult);
    EXPECT_TRUE(spi.of("OnRspUserLogout")[0].has_err);
    EXPECT_TRUE(log_capture().contains("[on_rsp_logout] fail, error:6"));
    EXPECT_TRUE(imp.logged_in());
    // Success.
    spi.clear();
    feed(&KORVAMdSpiAgent::on_rsp_logout, qw::logout_rsp(0, 4, 77));
    EXPECT_EQ((std::vector<std::string>{"OnRspUserLogout"}), spi.names());
    EXPECT_FALSE(spi.of("OnRspUserLogout")[0].has_err);
    EXPECT_FALSE(imp.logged_in());
    // Only a session ends: a login on its way stays on its way.
    imp.login_state_ = KORVAMdApiImp::login_state::logging_in;
    feed(&KORVAMdSpiAgent::on_rsp_logout, qw::logout_rsp(0, 5, 77));
    EXPECT_EQ(imp.login_state_.load(), KORVAMdApiImp::login_state::logging_in);
}

TEST_F(agent_fixture, link_events_move_the_flags) {
    agent.on_front_connected(0);
    EXPECT_TRUE(imp.net_status_.load());
    imp.login_state_ = KORVAMdApiImp::login_state::logging_in;
    // Losing the link also ends a login in flight. Its answer can no longer come over that link,
    // and a state stuck at logging_in would hold up the next login.
    agent.on_front_disconnected(0x1004);
    EXPECT_FALSE(imp.net_status_.load());
    EXPECT_EQ(imp.login_state_.load(), KORVAMdApiImp::login_state::unlogged);
    ASSERT_EQ(1u, spi.count("OnFrontDisconnected"));
    EXPECT_EQ(0x1004, spi.of("OnFrontDisconnected")[0].reason);
}

TEST_F(agent_fixture, per_contract_answers_order_names_and_bounds) {
    // One character more than KORVAInstrumentIDType can hold beside its NUL, so the answer has to
    // cut it to 135.
    const std::string long_id(136, 'I');
    const std::vector<contract_result> rs = {
        {0, "m2501", "XX"}, {1012, "m2501", "DCEX1234"}, {0, long_id}, {6, "SHFE", "DCE"}};
    feed(&KORVAMdSpiAgent::on_rsp_subscribe_market_data, contracts_rsp(2053, 21, rs));
    // Here OnRspError comes before the refused contract's own callback, the reverse of the login
    // and logout order. Rows two and four are refused, which makes six callbacks from four rows.
    EXPECT_EQ((std::vector<std::string>{"OnRspSubMarketData", "OnRspError", "OnRspSubMarketData", "OnRspSubMarketData",
                                        "OnRspError", "OnRspSubMarketData"}),
              spi.names());
    const std::vector<md_event> sub = spi.of("OnRspSubMarketData");
    EXPECT_FALSE(sub[0].has_err);
    EXPECT_STREQ("", sub[0].instr.exchangeID);
    EXPECT_EQ(21, sub[0].instr.lRequestID);
    EXPECT_STREQ("DCEX123", sub[1].instr.exchangeID); // exchange_name_, 7 and a NUL
    EXPECT_EQ(1012, sub[1].err.nErrorID);
    EXPECT_STREQ("m2501", sub[1].err.instrumentID);
    EXPECT_EQ(135u, std::strlen(sub[2].instr.InstrumentID));
    // The fourth row's id is itself an exchange name, and the answer reports that one, SHFE,
    // instead of the DCE sent beside it.
    EXPECT_STREQ("SHFE", sub[3].instr.exchangeID);

    // Unsubscribe answers the same way; snapshots say "DCE" for every contract.
    spi.clear();
    feed(&KORVAMdSpiAgent::on_rsp_unsubscribe_market_data, contracts_rsp(2062, 22, rs));
    EXPECT_EQ(6u, spi.events().size());
    EXPECT_EQ(4u, spi.count("OnRspUnSubMarketData"));
    spi.clear();
    feed(&KORVAMdSpiAgent::on_rsp_qry_quot_snapshot, contracts_rsp(2085, 23, rs));
    // This loop would also pass with no events at all; the count after it rules that out.
    for (const md_event& e : spi.of("OnRspMarketSnapShotData")) {
        EXPECT_STREQ("DCE", e.instr.exchangeID);
    }
    EXPECT_EQ(4u, spi.count("OnRspMarketSnapShotData"));

    // Three promised, one present.
    spi.clear();
    log_capture().clear();
    feed(&KORVAMdSpiAgent::on_rsp_subscribe_market_data, contracts_rsp(2053, 24, {{0, "a"}}, 3));
    EXPECT_EQ(1u, spi.count("OnRspSubMarketData"));
    // fit is the number of whole entries that len has room for. The walk handles the smaller of
    // count and fit, here 1 of 3, and logs the mismatch instead of dropping the whole answer.
    EXPECT_TRUE(log_capture().contains("count beyond body,op=2053,count=3,fit=1,len=165\n"));
}

TEST_F(agent_fixture, list_answers_texts_and_codes) {
    struct row {
        std::string list, err;
        uint32_t num;
        std::string sub;
        int code;
        std::string msg; // empty: the text is taken from the table below
    };
    // The separator at the end of a list or code is dropped, so "a;b;" gives "a;b" and "1234;"
    // gives 1234. A count of 0 yields no items and code 0 whatever the texts hold, and a code that
    // is missing or not a number, such as "abc", also gives 0.
    const row rows[] = {
        {"a;b;", "1234;", 2, "a;b", 1234, ""}, {"a;b;", "1234;", 0, "", 0, "Success"}, {"m", "", 1, "m", 0, "Success"},
        {"", "abc", 1, "", 0, "Success"},      {"x;", "1012", 1, "x", 1012, "*"},
    };
    for (const row& r : rows) {
        spi.clear();
        feed(&KORVAMdSpiAgent::on_rsp_sub_quot_data, sub_list_rsp(2091, 8, 4, 3, r.list, r.err, r.num));
        ASSERT_EQ(1u, spi.count("OnRspSubQuotData"));
        const md_event e = spi.of("OnRspSubQuotData")[0];
        EXPECT_EQ(8, e.q_request);
        EXPECT_EQ("CFFEX", e.q_exchange);
        // The kind is translated, not cast: the 3 on the wire comes out as KORVA_Variety_Tas,
        // which is 2.
        EXPECT_EQ(KORVA_Variety_Tas, e.q_subtype);
        EXPECT_EQ(r.sub, e.q_sub);
        EXPECT_EQ(r.code, e.q_err);
        // The star marks the row whose message must equal the library's own text for 1012. This
        // record holds a std::string, so the text arrives uncut, where the login answer's fixed
        // array stops at 63 characters.
        if (r.msg == "*") {
            EXPECT_EQ(imp.native()->get_error_message(1012), e.q_msg);
            EXPECT_GT(e.q_msg.size(), 63u); // the whole text
        } else if (!r.msg.empty()) {
            EXPECT_EQ(r.msg, e.q_msg);
        } else {
            EXPECT_EQ("", e.q_msg); // 1234 has no row
        }
        // A nonzero code in a list answer stays in its KORVAQuotErrField; unlike the per-contract
        // answers, it raises no OnRspError.
        EXPECT_EQ(0u, spi.count("OnRspError"));
    }
    // A length far beyond the body: the text stops at its end.
    spi.clear();
    log_capture().clear();
    std::string p = sub_list_rsp(2092, 1, 9, 7, "abcdefgh", "", 1);
    // Overwrites the four-byte list length at body offset 10, behind the 44-byte header, with
    // 1000, although the list has just eight characters.
    korva_test::put_le(p, 44 + 10, 1000, 4);
    feed(&KORVAMdSpiAgent::on_rsp_unsub_quot_data, p);
    ASSERT_EQ(1u, spi.count("OnRspUnSubQuotData"));
    EXPECT_EQ("abcdefgh", spi.of("OnRspUnSubQuotData")[0].q_sub);
    // Exchange number 9 has no name and gives an empty text, while kind 7, outside the four known
    // ones, passes through unchanged.
    EXPECT_EQ("", spi.of("OnRspUnSubQuotData")[0].q_exchange);
    EXPECT_EQ(7, spi.of("OnRspUnSubQuotData")[0].q_subtype);
    EXPECT_TRUE(log_capture().contains("count beyond body,op=2092"));
}

// Compares doubles by representation, because == finds a NaN unequal to itself and -0.0 equal to
// 0.0, so it could neither confirm a NaN nor notice a lost sign.
uint64_t bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

TEST_F(agent_fixture, market_data_by_the_offset_table) {
    // Distinct values in every wire field.
    qw::body b(qw::k_record);
    b.text(0, std::string(136, 'Z'))
        .u8(145, 5)
        .text(147, "2026121520261") // 13 characters, no NUL
        .text(268, "09:31:02.123456")
        .text(285, "123abc")
        .text(431, "T0123456789ABCDEF");
    // These offsets stand in the same order as the fields of got below, and entry i carries 1000 +
    // i. Offset 168, at index 2, must therefore arrive as preClosePrice 1002. Keep both lists in
    // step when adding a field.
    const size_t f64s[] = {137, 160, 168, 180, 188, 196, 208, 220, 228, 236, 244, 252, 260, 303, 315, 423};
    for (size_t i = 0; i < sizeof f64s / sizeof f64s[0]; ++i) {
        b.f64(f64s[i], 1000.0 + static_cast<double>(i));
    }
    // The amounts widen to 64 bits and keep their unsigned value, so 0x80000001 becomes
    // 2147483649. The level-1 volumes go into signed 32-bit fields instead, where 0xFFFFFFFE reads
    // as -2.
    b.u32(176, 0xFFFFFFFFu).u32(204, 0x80000001u).u32(216, 7).u32(311, 0xFFFFFFFEu).u32(323, 11);
    std::string rec = b.str();
    // Level 1 takes 24 bytes from offset 303: two 8-byte prices and two 4-byte volumes. Four more
    // such levels fill the 96 bytes from 327 up to the average price at 423, and the pattern makes
    // a stray read of them show as nonzero.
    for (size_t i = 327; i < 423; ++i) {
        rec[i] = '\x55'; // not read: levels 2-5 stay 0
    }
    // Left uninitialised, so the empty exchangeInstID and the zero levels expected below depend on
    // fill_depth writing them itself.
    KORVADepthMarketDataField md;
    KORVAMdSpiAgent::fill_depth(reinterpret_cast<const ns_quarlo::mkt_quot_data_rtn*>(rec.data()), md);
    EXPECT_EQ(135u, std::strlen(md.instrumentID));
    EXPECT_STREQ("INE", md.exchangeID);
    EXPECT_STREQ("202612152026", md.tradingDay);
    EXPECT_STREQ("", md.exchangeInstID);
    EXPECT_STREQ("09:31:02.123", md.UpdateTime); // 13 bytes on the wire, 12 kept
    // The wire text is "123abc": the leading digits count and the rest is ignored.
    EXPECT_EQ(123, md.UpdateMillisec);
    EXPECT_STREQ("T0123456789A", md.TorvikTime);
    const double got[] = {md.lastPrice,       md.preSettlementPrice, md.preClosePrice,   md.openPrice,
                          md.highestPrice,    md.lowestPrice,        md.turnover,        md.closePrice,
                          md.settlementPrice, md.upperLimitPrice,    md.lowerLimitPrice, md.preDelta,
                          md.currDelta,       md.BidPrice1,          md.AskPrice1,       md.AveragePrice};
    for (size_t i = 0; i < sizeof got / sizeof got[0]; ++i) {
        EXPECT_EQ(1000.0 + static_cast<double>(i), got[i]) << f64s[i];
    }
    EXPECT_EQ(4294967295LL, md.preOpenInterest);
    EXPECT_EQ(2147483649LL, md.Volume);
    EXPECT_EQ(7, md.openInterest);
    EXPECT_EQ(-2, md.BidVolume1); // the bits kept
    EXPECT_EQ(11, md.AskVolume1);
    const double zeros[] = {md.BidPrice2, md.AskPrice2, md.BidPrice3, md.AskPrice3,
                            md.BidPrice4, md.AskPrice4, md.BidPrice5, md.AskPrice5};
    for (double z : zeros) {
        EXPECT_EQ(0u, bits(z));
    }
    EXPECT_EQ(0, md.BidVolume2 | md.AskVolume2 | md.BidVolume5 | md.AskVolume5);

    // Doubles pass bit for bit; names by id; milliseconds that are not a number give 0.
    double nan_payload;
    // A quiet NaN whose low bits hold a payload, which shows whether the value was copied as it
    // stood or replaced by another NaN.
    const uint64_t nan_bits = 0x7FF8000000ABCDEFull;
    std::memcpy(&nan_payload, &nan_bits, sizeof nan_payload);
    const double specials[] = {nan_payload, DBL_MAX, -0.0, -12.5};
    const char* names[] = {"*", "DCE", "CZCE", "SHFE", "CFFEX", "INE", "GFEX", "", ""};
    // Numbers 0 to 6 have names. 7 is the first without one, and the last round sends 255, the
    // largest value of the byte, to check that the lookup stays within its table. The four special
    // prices repeat in turn alongside.
    for (int id = 0; id < 9; ++id) {
        const double v = specials[id % 4];
        const std::string r = qw::body(qw::k_record).f64(137, v).u8(145, id == 8 ? 255 : id).text(285, "abc").str();
        KORVADepthMarketDataField m;
        KORVAMdSpiAgent::fill_depth(reinterpret_cast<const ns_quarlo::mkt_quot_data_rtn*>(r.data()), m);
        EXPECT_EQ(bits(v), bits(m.lastPrice));
        EXPECT_STREQ(names[id], m.exchangeID);
        EXPECT_EQ(0, m.UpdateMillisec);
    }
}

TEST_F(agent_fixture, snapshot_batches_mark_their_last_record) {
    const std::string r1 = qw::record("a1", 1), r2 = qw::record("a2", 2);
    feed(&KORVAMdSpiAgent::on_rtn_qry_quot_snapshot, qw::batch_2086({r1, r2}, 0));
    feed(&KORVAMdSpiAgent::on_rtn_qry_quot_snapshot, qw::batch_2086({r1, r2}, 1));
    // An end flag on an empty batch makes no callback: 2 + 2 + 0 records give the four events
    // counted below, and nothing reports this flag to the application.
    feed(&KORVAMdSpiAgent::on_rtn_qry_quot_snapshot, qw::batch_2086({}, 1));
    const std::vector<md_event> s = spi.of("OnMarketSnapShotData");
    ASSERT_EQ(4u, s.size());
    // Only the final record of the flagged batch is marked; its first record, and both records of
    // the unflagged batch, are not.
    EXPECT_EQ((std::vector<bool>{false, false, false, true}),
              (std::vector<bool>{s[0].last, s[1].last, s[2].last, s[3].last}));
    EXPECT_STREQ("a2", s[3].md.instrumentID);
    // Two promised, one present.
    spi.clear();
    log_capture().clear();
    std::string p = qw::batch_2086({r1}, 1);
    korva_test::put_le(p, 44 + 1, 2, 2);
    feed(&KORVAMdSpiAgent::on_rtn_qry_quot_snapshot, p);
    EXPECT_EQ(1u, spi.count("OnMarketSnapShotData"));
    // The 454 bytes are one record of 448 and 6 bytes besides, so only one of the two promised
    // records fits.
    EXPECT_TRUE(log_capture().contains("count beyond body,op=2086,count=2,fit=1,len=454\n"));
}

TEST_F(agent_fixture, trading_day_keeps_twelve_characters) {
    // Thirteen characters would fill KORVADateType and leave no room for its NUL, so the last one
    // is dropped.
    feed(&KORVAMdSpiAgent::on_rsp_tradingday_data, tradingday_rsp(0xFFFFFFFFu, "2026121520261"));
    ASSERT_EQ(1u, spi.count("OnRspTradingDay"));
    EXPECT_EQ(4294967295LL, spi.of("OnRspTradingDay")[0].td.lRequestID);
    EXPECT_STREQ("202612152026", spi.of("OnRspTradingDay")[0].td.date);
}

// Application callbacks that throw stay inside the agent.
struct throwing_spi : KORVAMdSpi {
    // An int here and a std::string below: neither derives from std::exception, so a handler
    // catching only that type would let both escape.
    void OnMarketData(KORVADepthMarketDataField*) override { throw 1; }
    void OnRspSubQuotData(KORVAQuotRspField&, KORVAQuotErrField&) override { throw std::string("x"); }
};

TEST(quot_api_agent, exceptions_from_callbacks_do_not_escape) {
    KORVAMdApiImp imp;
    throwing_spi spi;
    KORVAMdSpiAgent agent;
    agent.bind(&imp, &spi);
    std::string r = qw::record("a", 1);
    // These calls bypass feed: r is a bare record with no header to strip, and q has already lost
    // its 44 bytes, so each length is given by hand.
    EXPECT_NO_THROW(agent.on_rtn_market_data(reinterpret_cast<ns_quarlo::mkt_quot_data_rtn*>(r.data()), 448));
    std::string q = sub_list_rsp(2091, 1, 1, 1, "a", "", 1).substr(44);
    EXPECT_NO_THROW(agent.on_rsp_sub_quot_data(reinterpret_cast<ns_quarlo::pkg_sub_mkt_rsp*>(q.data()), 23));
}

// 10,000 records through the receive core, the native walk and the agent, at WARN: after the
// first batch nothing is allocated, in batches of 1 and of 64.
TEST(quot_api_alloc, market_data_dispatch_allocates_nothing_after_the_first_batch) {
    for (const uint32_t k : {1u, 64u}) {
        KORVAMdApiImp imp;
        imp.SetLogLevel(LOG_LEVEL_WARN, LOG_LEVEL_WARN);
        struct count_spi : KORVAMdSpi {
            void OnMarketData(KORVADepthMarketDataField* md) override {
                // The callback runs inside the measured stretch, so it must not allocate either;
                // it only adds to two members.
                sum += md->lastPrice;
                ++n;
            }
            double sum = 0;
            uint32_t n = 0;
        } spi;
        KORVAMdSpiAgent agent;
        agent.bind(&imp, &spi);
        // Joins the path by hand: the agent is set on the native layer, and the handlers of an
        // endpoint made there go to the receive core, so bytes given to the core end in spi. ep is
        // held until the round is over.
        imp.native_layer()->set_spi(&agent);
        std::shared_ptr<q5_api::base_ep> ep = imp.native_layer()->make_ep();
        nm_tarn_api::pkg_recv_core core;
        core.handlers() = ep->handlers();
        std::string one = qw::push_of(k);
        std::string rest;
        // Starts at k because one already holds the first batch. With k = 1 this adds 9999
        // packages for 10000 records in all; with k = 64 it adds 156, and 157 batches make 10048,
        // which is why the final check is for at least 10000.
        for (uint32_t sent = k; sent < 10000; sent += k) {
            rest += one;
        }
        bool invalid = false;
        core.handle_data_for_biz(reinterpret_cast<uint8_t*>(one.data()), static_cast<uint32_t>(one.size()), nullptr,
                                 invalid);
        // Taken after the first batch, so that storage set up on first use is not counted, and
        // after rest was built, so that its growth is not counted either.
        const long before = thread_allocation_count();
        // The remaining packages arrive as one block, so the core also has to find each package
        // boundary without allocating.
        core.handle_data_for_biz(reinterpret_cast<uint8_t*>(rest.data()), static_cast<uint32_t>(rest.size()), nullptr,
                                 invalid);
        EXPECT_EQ(0, thread_allocation_count() - before) << k;
        EXPECT_GE(spi.n, 10000u) << k;
        // The levels hold for every Api in the process, so without this the next round and later
        // tests would inherit WARN.
        imp.SetLogLevel(LOG_LEVEL_DEBUG, LOG_LEVEL_CHECK);
    }
}

} // namespace
} // namespace quot_api_test
