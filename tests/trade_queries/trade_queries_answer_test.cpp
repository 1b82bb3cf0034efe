// Query answers from a scripted query front to the application's Spi: every family's mapping,
// the error path of each callback, arrays, compressed answers, and two Api objects side by side.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "query_spi.h"
#include "trade_fixtures/query_answers.h"

namespace trade_queries_test {
namespace {

namespace ao = trade_fixtures::answer_offsets;
using trade_fixtures::answer_record;
using trade_fixtures::list_package;
using trade_fixtures::make_record;
using trade_fixtures::single_package;

// The request id put into most records below. It differs from the 999999 of the end mark in
// deliver(), so an answer under test is not taken for the mark.
constexpr std::uint32_t k_req = 4242;
using calls = std::vector<answer_call>;

// strnlen stops at the field's size, so a field filled to its last byte, with no NUL, can be read
// without running past it.
std::string text_of(const char* s, size_t n) { return std::string(s, ::strnlen(s, n)); }
template <std::size_t N>
std::string text_of(const char (&s)[N]) {
    return text_of(s, N);
}

// The front sends the packages; then a trading-day answer marks the end, so that what came before
// it (or did not) is all there is.
std::vector<answer_call> deliver(logged_in& s, const std::vector<std::string>& pkgs) {
    // Answers of an earlier delivery are dropped first, so the result holds only what these
    // packages caused.
    s.a.spi.clear_answers();
    for (const auto& p : pkgs) {
        EXPECT_TRUE(s.a.front.send(scripted_trade_front::query, p));
    }
    // The mark is an ordinary trading-day answer with a request id of its own. A fixed sleep could
    // not prove that nothing more was coming; an answer sent after the packages on the same link
    // can.
    answer_record mark = make_record(1547, 999999, 0, true);
    mark.text(ao::trade_day_rsp::trade_date_, "MARK");
    EXPECT_TRUE(s.a.front.send(scripted_trade_front::query, single_package(1547, mark)));
    EXPECT_TRUE(trade_api_test::wait_until(
        [&] {
            for (const auto& c : s.a.spi.answers()) {
                // Both name and request id must match, because the packages under test may hold a
                // trading-day answer too. The one in the statuses test has id 4242 and so does not
                // end the wait early.
                if (c.name == "OnRspTradingDay" && c.as<CQ5FtdcTradingDayRtnField>().RequestID == 999999) {
                    return true;
                }
            }
            return false;
        },
        10s));
    auto all = s.a.spi.answers();
    // The mark was sent last and so is the last entry. Removing it leaves just the answers to the
    // given packages.
    all.pop_back();
    return all;
}

// One delivery and what it must cause. The callback name is compared for each answer, so with
// calls at 0 it is never looked at and may be empty. A null check means that count and names are
// enough.
struct row {
    const char* name;
    std::vector<std::string> pkgs;
    const char* callback;
    size_t calls;
    std::function<void(const std::vector<answer_call>&)> check;
};

void run(logged_in& s, const std::vector<row>& rows) {
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto got = deliver(s, r.pkgs);
        // The count is asserted before check runs, so a check may index up to calls - 1 freely. A
        // wrong count returns from run(), which skips the rows that follow.
        ASSERT_EQ(got.size(), r.calls);
        for (const auto& c : got) {
            EXPECT_EQ(c.name, r.callback);
        }
        if (r.check) {
            r.check(got);
        }
    }
}

// Each test gets its own front, Api and recorded list, since the fixture object is built anew for
// every test. A failed login fails in SetUp, and the test body is then not run.
class answers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(s.ok); }
    logged_in s;
};

// ---- Families ----

TEST_F(answers, orders_and_matches) {
    namespace o = ao::order_info_rsp;
    const std::string long_id(136, 'I');
    answer_record ord = make_record(1504, k_req, -3, true); // -3 passes the "> 0" test
    // The wire codes here differ on purpose from the public values expected below, so a field
    // copied without its mapping shows up. Examples are contract type 2 to 1, speculator 2 to 1,
    // exchange 3 to SHFE and order property 3 to the character '1'. Price type 1 with order type 7
    // must come out as OrderType 8.
    ord.u8(o::end_flag, 2)
        .i64(o::q5_order_id_, 77)
        .text(o::contract_id_, long_id)
        .u8(o::exchange_id_, 3)
        .u8(o::contract_type_, 2)
        .u8(o::speculator_, 2)
        .u8(o::price_type_, 1)
        .u8(o::order_type_, 7)
        .u8(o::order_property_, 3)
        .u32(o::error_no_, 14145)
        .text(o::order_sys_id_, "SYS20")
        .f64(o::insert_price_, 12.5)
        .u32(o::order_amount_, 9);
    // Shared by the rows for 1504 and 1545, which send the same record, so both opcodes are held
    // to one mapping and differ only in the callback they reach.
    const auto order_check = [&](const std::vector<answer_call>& c) {
        ASSERT_TRUE(c[0].has_record);
        EXPECT_FALSE(c[0].has_error);
        EXPECT_TRUE(c[0].last) << "2 counts as true";
        const auto r = c[0].as<CQ5FtdcRspOrderField>();
        EXPECT_EQ(r.RequestID, k_req);
        EXPECT_EQ(r.Q5OrderID, 77);
        // The text is exactly as long as the field, so the comparison gives the length itself.
        // Reading it as a C string would run on into the next field.
        EXPECT_EQ(std::string(r.InstrumentID, 136), long_id) << "no NUL in a full field";
        EXPECT_STREQ(r.ExchangeID, "SHFE");
        EXPECT_EQ(r.InstrumentType, 1);
        EXPECT_EQ(r.Speculator, 1);
        EXPECT_EQ(r.OrderType, 8);
        EXPECT_EQ(r.OrderProperty, '1');
        EXPECT_STREQ(r.StatusMsg, "undefined error");
        // The test puts no account into this record, yet one is expected in the answer. The funds
        // case further down does set one, and there the record's own value must survive.
        EXPECT_STREQ(r.AccountID, "ACC001");
        EXPECT_STREQ(r.OrderSysID, "SYS20");
        EXPECT_EQ(r.InsertPrice, 12.5);
        EXPECT_EQ(r.OrderAmount, 9);
    };
    namespace m = ao::match_info_close_profit_rsp;
    answer_record match = make_record(1506, k_req, 0, true);
    // The same price type 1 as in the order above, now with order type 2, must give OrderType 4
    // and MatchType 0.
    match.u8(m::order_type_, 2)
        .u8(m::price_type_, 1)
        .u8(m::exchange_id_, 4)
        .f64(m::close_profit_, -2.5)
        .text(m::match_id_, "M21");
    run(s, {
               {"order", {list_package(1504, {ord})}, "OnRspQryOrderInfo", 1, order_check},
               {"order for torvik", {list_package(1545, {ord})}, "OnRspQryOrderInfo_for_torvik", 1, order_check},
               {"match",
                {list_package(1506, {match})},
                "OnRspQryMatchInfo",
                1,
                [](const calls& c) {
                    const auto r = c[0].as<CQ5FtdcRspMatchField>();
                    EXPECT_EQ(r.MatchType, 0);
                    EXPECT_EQ(r.OrderType, 4);
                    EXPECT_STREQ(r.ExchangeID, "CFFEX");
                    EXPECT_EQ(r.CloseProfit, -2.5);
                    EXPECT_STREQ(r.MatchedID, "M21");
                    EXPECT_STREQ(r.AccountID, "ACC001");
                }},
           });
}

// Only the exchange and the four amounts vary between the position cases. Speculator 3 and
// contract type 1 are fixed and must arrive as 2 and 0.
answer_record position(uint8_t exchange, int64_t pos, int64_t last, int64_t trading, int64_t yesterday) {
    namespace p = ao::customer_position_rsp;
    answer_record r = make_record(1508, k_req, 0, true);
    r.u8(p::exchange_id_, exchange)
        .i64(p::position_amount_, pos)
        .i64(p::last_amount_, last)
        .i64(p::trading_amount_, trading)
        .i64(p::yesterday_trading_amount_, yesterday)
        .u8(p::speculator_, 3)
        .u8(p::contract_type_, 1);
    return r;
}

TEST_F(answers, positions_details_and_funds) {
    namespace f = ao::customer_fund_rsp;
    std::vector<row> rows;
    // Code 3 stands for a currency with no text: CurrencyID must then be empty, and the record is
    // still delivered.
    for (auto [cur, text] : {std::pair{1, "CNY"}, std::pair{2, "USD"}, std::pair{3, ""}}) {
        answer_record fund = make_record(1502, k_req, 0, false);
        // FrozenMargin must be 10, which is 1 + 2 + 3 + 4. The first of the five parts is not in
        // the sum; its value of 100 would make the result 110 if it were added by mistake.
        fund.f64(f::frozen_parts_, 100)
            .f64(f::frozen_parts_ + 8, 1)
            .f64(f::frozen_parts_ + 16, 2)
            .f64(f::frozen_parts_ + 24, 3)
            .f64(f::frozen_parts_ + 32, 4)
            .u8(f::currency_, static_cast<uint8_t>(cur))
            .text(f::account_id_, "WIRE01")
            .f64(f::yesterday_margin_, 6.5);
        // The expected text is copied into a named variable because, before C++20, a lambda cannot
        // capture a structured binding. The copy also lets the check run after the loop has ended.
        const std::string want = text;
        rows.push_back({"funds", {single_package(1502, fund)}, "OnRspCustomerCapital", 1, [want](const calls& c) {
                            const auto r = c[0].as<CQ5FtdcRspCapitalField>();
                            EXPECT_EQ(r.FrozenMargin, 10.0);
                            EXPECT_EQ(text_of(r.CurrencyID), want);
                            EXPECT_STREQ(r.AccountID, "WIRE01");
                            EXPECT_EQ(r.YesterdayMargin, 6.5);
                            // The record was made with its flag false, so this true does not come
                            // from the wire: a funds answer counts as the last one whatever its
                            // flag.
                            EXPECT_TRUE(c[0].last);
                        }});
    }
    for (uint8_t ex : {3, 5}) {
        rows.push_back({"position, today and yesterday apart",
                        {list_package(1508, {position(ex, 10, 4, 1, 2)})},
                        "OnRspQryPosition",
                        1,
                        [](const calls& c) {
                            const auto r = c[0].as<CQ5FtdcRspPositionField>();
                            // Traced for position 10, last 4, trading 1 and yesterday's trading 2:
                            // today is 10 - 4 = 6, of which 6 - 1 = 5 are available. Of the last
                            // amount 4 - 2 = 2 are available, and the total is 5 + 2 = 7.
                            EXPECT_EQ(r.TodayAmount, 6);
                            EXPECT_EQ(r.TodayAvaiAmount, 5);
                            EXPECT_EQ(r.LastAvaiAmount, 2);
                            EXPECT_EQ(r.TotalAvaiAmount, 7);
                            EXPECT_EQ(r.LastAmount, 4);
                            EXPECT_EQ(r.TradingAmount, 1);
                            EXPECT_EQ(r.YesterdayTradingAmount, 2);
                            EXPECT_EQ(r.Speculator, 2);
                            EXPECT_EQ(r.InstrumentType, 0);
                            EXPECT_STREQ(r.AccountID, "ACC001");
                        }});
    }
    rows.push_back({"position on DCE",
                    {list_package(1508, {position(1, 10, 4, 1, 2)})},
                    "OnRspQryPosition",
                    1,
                    [](const calls& c) {
                        const auto r = c[0].as<CQ5FtdcRspPositionField>();
                        // The same four numbers on exchange 1 are not split by day. The whole
                        // position of 10 counts as today's, both trading amounts are added to 3,
                        // and 10 - 3 = 7 are available. The fields for the last amount and
                        // yesterday's trading must be 0.
                        EXPECT_EQ(r.TodayAmount, 10);
                        EXPECT_EQ(r.TodayAvaiAmount, 7);
                        EXPECT_EQ(r.LastAmount, 0);
                        EXPECT_EQ(r.LastAvaiAmount, 0);
                        EXPECT_EQ(r.TradingAmount, 3);
                        EXPECT_EQ(r.YesterdayTradingAmount, 0);
                    }});
    {
        namespace p = ao::customer_position_rsp;
        answer_record avg = position(1, 10, 0, 0, 0);
        // The average divides the cost by the multiplier and then by the position without its TAS
        // part: 300 / 10 / (10 - 4) = 5, and 600 / 10 / 6 = 10. The expected values below divide
        // in the same order, so exact comparison of doubles holds.
        avg.u64(p::contract_multiplier_, 10).u64(p::tas_amount_, 4).f64(p::open_cost_, 300).f64(p::position_cost_, 600);
        // Without a multiplier the divisor would be zero, and the average must then be 0 rather
        // than infinity.
        answer_record no_mult = position(1, 10, 0, 0, 0);
        no_mult.f64(p::open_cost_, 300);
        answer_record all_tas = position(1, 10, 0, 0, 0);
        // Here the TAS amount equals the position, so 10 - 10 leaves nothing to divide by. This is
        // the second zero divisor, and it too must give 0.
        all_tas.u64(p::contract_multiplier_, 10).u64(p::tas_amount_, 10).f64(p::open_cost_, 300);
        // The smallest 64-bit amount minus the trading amount of 1 wraps round to the largest one.
        // The conversion must therefore subtract with wrap-around, since signed overflow is
        // undefined in C++.
        answer_record wraps = position(3, std::numeric_limits<int64_t>::min(), 0, 1, 0);
        rows.push_back({"average prices and wrapping amounts",
                        {list_package(1508, {avg, no_mult, all_tas, wraps})},
                        "OnRspQryPosition",
                        4,
                        [](const calls& c) {
                            const auto a = c[0].as<CQ5FtdcRspPositionField>();
                            EXPECT_EQ(a.OpenAvgPrice, 300.0 / 10 / 6);
                            EXPECT_EQ(a.PositionAvgPrice, 600.0 / 10 / 6);
                            EXPECT_EQ(a.TasAmount, 4);
                            EXPECT_EQ(c[1].as<CQ5FtdcRspPositionField>().OpenAvgPrice, 0.0);
                            EXPECT_EQ(c[2].as<CQ5FtdcRspPositionField>().OpenAvgPrice, 0.0);
                            const auto w = c[3].as<CQ5FtdcRspPositionField>();
                            EXPECT_EQ(w.TotalAvaiAmount, std::numeric_limits<int64_t>::max());
                            EXPECT_EQ(w.TodayAvaiAmount, std::numeric_limits<int64_t>::max());
                        }});
    }
    {
        namespace d = ao::customer_position_detail_rsp;
        answer_record today = make_record(1510, k_req, 0, false);
        // The closing order volume is the pending and the matched part together, 3 + 4 = 7, while
        // the matched part of 4 is also reported alone. The date flag of 5 shows that a value
        // other than 1 also gives type 1; the second record leaves the flag unset and must give
        // type 2.
        today.i64(d::close_pending_volume_, 3)
            .i64(d::close_match_volume_, 4)
            .i64(d::position_date_flag_, 5)
            .u8(d::speculator_, 1);
        answer_record old = make_record(1510, k_req, 0, true);
        rows.push_back(
            {"position detail", {list_package(1510, {today, old})}, "OnRspQryPositionDetail", 2, [](const calls& c) {
                 const auto t = c[0].as<CQ5FtdcRspPositionDetailField>();
                 EXPECT_EQ(t.CloseOrderVol, 7);
                 EXPECT_EQ(t.CloseMatchVol, 4);
                 EXPECT_EQ(t.PositionDateType, 1);
                 EXPECT_EQ(t.Speculator, 0);
                 EXPECT_EQ(c[1].as<CQ5FtdcRspPositionDetailField>().PositionDateType, 2);
                 EXPECT_FALSE(c[0].last);
                 EXPECT_TRUE(c[1].last);
             }});
    }
    {
        namespace a = ao::arbi_position_detail_rsp;
        answer_record yest = make_record(1524, k_req, 0, false);
        yest.i64(a::volume_, 9);
        answer_record tod = make_record(1524, k_req, 0, true);
        // Both records have volume 9, and only the date flag differs. Without the flag the volume
        // is reported as yesterday's; with flag 1 YesterdayVolume must be 0.
        tod.i64(a::volume_, 9).i64(a::position_date_flag_, 1);
        rows.push_back({"arbitrage detail",
                        {list_package(1524, {yest, tod})},
                        "OnRspQryArbitrageCombineDetail",
                        2,
                        [](const calls& c) {
                            EXPECT_EQ(c[0].as<CQ5FtdcArbitrageCombineDetailRtnField>().YesterdayVolume, 9);
                            EXPECT_EQ(c[1].as<CQ5FtdcArbitrageCombineDetailRtnField>().YesterdayVolume, 0);
                        }});
        namespace cp = ao::comb_position_qry_rsp;
        answer_record comb = make_record(1528, k_req, 0, true);
        // The speculator code stays 3 here, whereas in a plain position the same 3 becomes 2. The
        // two families must not share that mapping.
        comb.u8(cp::com_speculator_, 3).u32(cp::com_amount_, 12);
        rows.push_back(
            {"combination position", {list_package(1528, {comb})}, "OnRspQryCombPosition", 1, [](const calls& c) {
                 const auto r = c[0].as<CQ5FtdcRspCombPositionField>();
                 EXPECT_EQ(r.ComSpeculator, 3);
                 EXPECT_EQ(r.ComAmount, 12);
             }});
    }
    run(s, rows);
}

TEST_F(answers, instruments) {
    namespace e = ao::exchange_contract_rsp;
    answer_record inst = make_record(1512, k_req, 0, true);
    inst.u64(e::contract_multiplier_, 10)
        .i64(e::option_type_, (1ll << 32) + 7)
        .text(e::contract_maturity_, "20261231")
        .text(e::contract_prefix_, "cu")
        .u8(e::contract_type_, 3)
        .u8(e::exchange_id_, 6);
    namespace cc = ao::comb_contract_rsp;
    answer_record comb = make_record(1530, k_req, 0, true);
    // Priority is cut to its low 32 bits, so (1 << 32) + 5 arrives as 5. The speculator code 2
    // passes unchanged, as in the combination position.
    comb.i64(cc::priority_, (1ll << 32) + 5).u8(cc::com_speculator_, 2).i32(cc::strategy_type_, 4);
    namespace ac = ao::arbitrage_contract_rsp;
    answer_record arb = make_record(1514, k_req, 0, true);
    arb.text(ac::contract_name_, "SP m1-m2").f64(ac::price_tick_, 0.5);
    namespace sc = ao::specify_contract_rsp;
    answer_record contract = make_record(1518, k_req, 0, true);
    // The multiplier is an integer on the wire and a double in the public struct, hence the check
    // against 300.0. Contract type 1 becomes 0.
    contract.u64(sc::contract_multiplier_, 300).u8(sc::contract_type_, 1).f64(sc::reference_price_, 1.25);
    run(s, {
               {"exchange instrument",
                {list_package(1512, {inst})},
                "OnRspQryExchangeInstrument",
                1,
                [](const calls& c) {
                    const auto r = c[0].as<CQ5FtdcRspExchangeInstrumentField>();
                    EXPECT_EQ(r.ContractMultiplier, 10.0);
                    EXPECT_EQ(r.OptionType, 7);
                    EXPECT_EQ(text_of(r.InstrumentMaturity), "20261231");
                    EXPECT_EQ(text_of(r.InstrumentExpiration), "20261231");
                    EXPECT_STREQ(r.InstrumentPrefix, "cu");
                    EXPECT_EQ(r.InstrumentType, 2);
                    EXPECT_STREQ(r.ExchangeID, "GFEX");
                }},
               {"combination instrument",
                {list_package(1530, {comb})},
                "OnRspQryCombInstrument",
                1,
                [](const calls& c) {
                    const auto r = c[0].as<CQ5FtdcRspCombInstrumentField>();
                    EXPECT_EQ(r.Priority, 5);
                    EXPECT_EQ(r.ComSpeculator, 2);
                    EXPECT_EQ(r.StrategyType, 4);
                    EXPECT_STREQ(r.AccountID, "ACC001");
                }},
               {"arbitrage instrument (8-byte head)",
                {list_package(1514, {arb})},
                "OnRspArbitrageInstrument",
                1,
                [](const calls& c) {
                    const auto r = c[0].as<CQ5FtdcAbiInstrumentRtnField>();
                    EXPECT_STREQ(r.InstrumentName, "SP m1-m2");
                    EXPECT_EQ(r.PriceTick, 0.5);
                }},
               {"specified instrument",
                {single_package(1518, contract)},
                "OnRspQrySpecifyInstrument",
                1,
                [](const calls& c) {
                    const auto r = c[0].as<CQ5FtdcRspSpecificInstrumentField>();
                    EXPECT_EQ(r.ContractMultiplier, 300.0);
                    EXPECT_EQ(r.InstrumentType, 0);
                    EXPECT_EQ(r.ReferencePrice, 1.25);
                    EXPECT_TRUE(c[0].last);
                }},
           });
}

answer_record variety(const std::string& id, uint8_t type, uint8_t status, bool last = false) {
    namespace v = ao::variety_status_rsp_data;
    answer_record r = make_record(1555, k_req, 0, last);
    // The exchange is a 32-bit field here, but only its low byte counts: 0x0301 must give DCE for
    // 1. The 3 in the next byte would be SHFE, so reading the wrong byte shows.
    r.u32(v::exchange_id_, 0x0301).text(v::variety_id_, id).u8(v::variety_type_, type).u8(v::variety_status_, status);
    return r;
}

TEST_F(answers, statuses_server_time_and_trading_day) {
    std::vector<row> rows;
    // Pairs of wire status and expected public status. 1 and 2 are renumbered to 6 and 7, while 3
    // stays 3.
    for (auto [wire, pub] : {std::pair{1, 6}, std::pair{2, 7}, std::pair{3, 3}}) {
        namespace x = ao::exchange_info_rsp;
        answer_record r = make_record(1516, k_req, 0, true);
        // As with varieties, the low byte decides: 0x0104 is exchange 4, CFFEX, and the byte above
        // it must not disturb the lookup.
        r.u32(x::exchange_id_, 0x0104).u8(x::exchange_status_, static_cast<uint8_t>(wire));
        const int want = pub;
        rows.push_back(
            {"exchange status", {single_package(1516, r)}, "OnRspQryExchangeStatus", 1, [want](const calls& c) {
                 const auto e = c[0].as<CQ5FtdcRspExchangeStatusField>();
                 EXPECT_EQ(e.ExchangeStatus, want);
                 EXPECT_STREQ(e.ExchangeID, "CFFEX");
             }});
    }
    {
        std::vector<answer_record> recs;
        // The statuses 1 to 7 each have a public number of their own, listed in the same order in
        // want below. 9 lies outside that range and must pass unchanged.
        for (uint8_t st : {1, 2, 3, 4, 5, 6, 7, 9}) {
            recs.push_back(variety("m", 1, st));
        }
        rows.push_back({"variety statuses", {list_package(1555, recs)}, "OnRspQryVarietyStatus", 8, [](const calls& c) {
                            const int want[] = {0, 3, 4, 5, 2, 1, 6, 9};
                            for (size_t i = 0; i < 8; ++i) {
                                const auto v = c[i].as<CQ5FtdcRspVarietyStatusField>();
                                EXPECT_EQ(v.VarietyStatus, want[i]) << i;
                                EXPECT_STREQ(v.ExchangeID, "DCE");
                            }
                        }});
    }
    {
        // VarietyID holds 8 characters and a NUL. Type 2 adds \"-O\" and type 3 \"-TAS\", cut to
        // whatever room is left: \"abcdefg\" has space for the dash alone, \"abcde\" for \"-TA\",
        // and a name of 8 characters gets no suffix at all. Type 1 never adds one.
        const std::vector<std::pair<answer_record, std::string>> names = {{variety("ab", 2, 5), "ab-O"},
                                                                          {variety("cu", 3, 1), "cu-TAS"},
                                                                          {variety("cu", 1, 1), "cu"},
                                                                          {variety("abcdefg", 2, 1), "abcdefg-"},
                                                                          {variety("abcde", 3, 1), "abcde-TA"},
                                                                          {variety("abcdefgh", 2, 1), "abcdefgh"},
                                                                          {variety("abcdefgh", 3, 1), "abcdefgh"}};
        std::vector<answer_record> recs;
        std::vector<std::string> want;
        for (const auto& n : names) {
            recs.push_back(n.first);
            want.push_back(n.second);
        }
        rows.push_back({"variety names and suffixes within the field",
                        {list_package(1555, recs)},
                        "OnRspQryVarietyStatus",
                        names.size(),
                        [want](const calls& c) {
                            for (size_t i = 0; i < want.size(); ++i) {
                                const auto v = c[i].as<CQ5FtdcRspVarietyStatusField>();
                                EXPECT_EQ(std::string(v.VarietyID), want[i]) << "NUL kept in the 9th byte";
                            }
                        }});
    }
    {
        namespace t = ao::server_time_rsp;
        answer_record ok = make_record(1543, k_req, 0, false);
        ok.i64(t::server_date_time_, 1765843200).text(t::server_local_time_, "09:30:00.123");
        // Both records carry a false flag, and both answers must still be flagged as last. Code 5
        // turns the second into an error without a record.
        answer_record err = make_record(1543, k_req, 5, false);
        rows.push_back({"server time, flag true also on an error",
                        {single_package(1543, ok), single_package(1543, err)},
                        "OnRspQryServerTime",
                        2,
                        [](const calls& c) {
                            const auto r = c[0].as<CQ5FtdcRspServerTimeField>();
                            EXPECT_EQ(r.ServerDateTime, 1765843200);
                            EXPECT_STREQ(r.ServerLocalTime, "09:30:00.123");
                            EXPECT_TRUE(c[0].last);
                            EXPECT_TRUE(c[1].has_error);
                            EXPECT_FALSE(c[1].has_record);
                            EXPECT_TRUE(c[1].last);
                        }});
        // This delivery holds two trading-day answers, this one and the end mark. deliver() tells
        // them apart by request id and removes just the mark, so one call is left.
        answer_record day = make_record(1547, k_req, 0, true);
        day.text(ao::trade_day_rsp::trade_date_, "20261216");
        rows.push_back({"trading day", {single_package(1547, day)}, "OnRspTradingDay", 1, [](const calls& c) {
                            const auto r = c[0].as<CQ5FtdcTradingDayRtnField>();
                            EXPECT_EQ(r.RequestID, k_req);
                            EXPECT_STREQ(r.date, "20261216");
                        }});
    }
    run(s, rows);
}

TEST_F(answers, risk_and_rules) {
    namespace r = ao::max_risk_info_rsp;
    answer_record risk = make_record(1540, k_req, 0, true);
    risk.text(r::contract_id_, "m2601").u8(r::contract_type_, 2).u8(r::exchange_id_, 1).f64(r::per_max_fee_, 3.5);
    namespace md = ao::rule_var_margin_detail_qry_rsp;
    answer_record margin = make_record(1563, k_req, 0, true);
    margin.text(md::account_id_, "WIRE02").text(md::variety_id_, "m").u8(md::exchange_id_, 1);
    for (size_t k = 0; k < 52; ++k) {
        // Each of the 52 doubles from offset 31 on holds 1000 plus its own index, so a field read
        // from a neighbour's place gives a wrong number. A field at offset x must hold 1000 + (x -
        // 31) / 8; the last one has index 51 and so 1051.
        margin.f64(31 + 8 * k, 1000.0 + static_cast<double>(k));
    }
    namespace ie = ao::rule_inter_var_info_rsp;
    answer_record inter = make_record(1557, k_req, 0, true);
    // This date has 13 characters, one more than the answer keeps, so the final 5 must be cut off.
    inter.text(ie::trading_day_, "2026121612345")
        .i64(ie::priority_, (1ll << 33) + 1)
        .text(ie::variety_id_leg1_, "m")
        .u32(ie::ratio_leg1_, 2);
    namespace ia = ao::rule_intra_var_info_rsp;
    answer_record intra = make_record(1559, k_req, 0, true);
    // Eight characters must still be followed by a NUL in the public struct, because the check
    // below reads the field as a C string.
    intra.text(ia::variety_id_, "abcdefgh").f64(ia::delivery_rate_, 0.25);
    run(s, {
               {"max risk",
                {list_package(1540, {risk})},
                "OnRspQryMaxRiskInfo",
                1,
                [](const calls& c) {
                    const auto x = c[0].as<CQ5FtdcRspMaxRiskInfoField>();
                    EXPECT_STREQ(x.InstrumentID, "m2601");
                    EXPECT_EQ(x.InstrumentType, 1);
                    EXPECT_STREQ(x.ExchangeID, "DCE");
                    EXPECT_EQ(x.PerMaxFee, 3.5);
                    EXPECT_STREQ(x.AccountID, "ACC001");
                }},
               {"margin detail, by name",
                {list_package(1563, {margin})},
                "OnRspQryRuLeVarietyMarginDetail",
                1,
                [](const calls& c) {
                    const auto x = c[0].as<CQ5FtdcRspRuLeVarietyMarginDetailField>();
                    EXPECT_STREQ(x.AccountID, "WIRE02");
                    EXPECT_EQ(x.ClientMargin, 1000.0);
                    EXPECT_EQ(x.IntraBuySinglePosiVolume,
                              1000.0 + static_cast<double>((md::intra_buy_single_posi_volume_ - 31) / 8));
                    EXPECT_EQ(x.IntraSellSinglePosiVolume,
                              1000.0 + static_cast<double>((md::intra_sell_single_posi_volume_ - 31) / 8));
                    EXPECT_EQ(x.NoCombInsertOpenClientFreezeMargin, 1051.0);
                }},
               {"inter-variety rules",
                {list_package(1557, {inter})},
                "OnRspQryRuLeInterVarInfo",
                1,
                [](const calls& c) {
                    const auto x = c[0].as<CQ5FtdcRspRuLeInterVarInfoField>();
                    EXPECT_EQ(text_of(x.TradingDay), "202612161234") << "12 characters";
                    EXPECT_EQ(x.Priority, (1ll << 33) + 1);
                    EXPECT_STREQ(x.VarietyIDLeg1, "m");
                    EXPECT_EQ(x.RatioLeg1, 2);
                }},
               {"intra-variety rules",
                {list_package(1559, {intra})},
                "OnRspQryRuLeIntraVarInfo",
                1,
                [](const calls& c) {
                    const auto x = c[0].as<CQ5FtdcRspRuLeIntraVarInfoField>();
                    EXPECT_STREQ(x.VarietyID, "abcdefgh");
                    EXPECT_EQ(x.DeliveryRate, 0.25);
                }},
           });
}

TEST_F(answers, exercise_and_quotes) {
    auto& log = korva_test::log_capture();
    namespace x = ao::opt_exec_aband_qry_rsp;
    answer_record opt = make_record(1551, k_req, 0, false);
    // The codes are mapped here as well: exercise flag 3 to 2, close flag 2 to 0 and speculator 1
    // to 0.
    opt.u8(x::exec_aband_flag_, 3).u8(x::close_flag_, 2).u8(x::speculator_, 1).text(x::order_sys_id_, "OS1");
    answer_record bad_close = make_record(1551, k_req, 0, true);
    // Close flag 4 has no public counterpart. The record must be delivered all the same, with
    // IfOffset 0 and a line in the log, and its exercise flag of 1 must still be filled in.
    bad_close.u8(x::exec_aband_flag_, 1).u8(x::close_flag_, 4).u8(x::speculator_, 1);
    namespace a = ao::auto_exec_aband_qry_rsp;
    answer_record aut = make_record(1549, k_req, 0, true);
    // The first time is 16 characters long and the second 13. Both are compared over exactly 13
    // bytes, with the length given, since such a full field need not contain a NUL.
    aut.text(a::comm_time_, "ABCDEFGHIJKLMNOP").text(a::canceled_time_, "0123456789abc").u8(a::exec_aband_flag_, 2);
    namespace qo = ao::for_quote_order_gis_rsp;
    answer_record qord = make_record(1536, k_req, 0, true);
    // The largest unsigned 64-bit id must be printed as unsigned decimal. Treated as signed it
    // would come out as -1.
    qord.u64(qo::quote_id_, std::numeric_limits<uint64_t>::max())
        .text(qo::account_id_, "WIRE03")
        .u8(qo::order_property_, 2);
    namespace qn = ao::for_quote_nty_rsp;
    answer_record qnty = make_record(1534, k_req, 0, true);
    // An id of zero has to become the text \"0\", not an empty string.
    qnty.u32(qn::quote_id_, 0).u8(qn::source_, 2);
    namespace qr = ao::for_quote_rtn_rsp;
    answer_record qrtn = make_record(1532, k_req, 0, true);
    qrtn.i64(qr::q5_order_id_, 555).u8(qr::order_status_, 4);
    // Cleared after the records are built and before any is sent, so a log line found in the
    // checks was written while these answers were handled.
    log.clear();
    run(s, {
               {"option exercise",
                {list_package(1551, {opt, bad_close})},
                "OnRspQryOptExecAband",
                2,
                [&](const calls& c) {
                    const auto r = c[0].as<CQ5FtdcRspOptExecAbandField>();
                    EXPECT_EQ(r.OptExecAbandType, 2);
                    EXPECT_EQ(r.IfOffset, 0);
                    EXPECT_EQ(r.Speculator, 0);
                    EXPECT_STREQ(r.OrderSysID, "OS1");
                    EXPECT_STREQ(r.AccountID, "ACC001");
                    const auto b = c[1].as<CQ5FtdcRspOptExecAbandField>();
                    EXPECT_EQ(b.IfOffset, 0);
                    EXPECT_EQ(b.OptExecAbandType, 1);
                    EXPECT_TRUE(log.contains("[convert_req_close_flag_to_n_close_flag] convert_ret:"));
                }},
               {"automatic exercise",
                {list_package(1549, {aut})},
                "OnRspQryAutoExecAband",
                1,
                [](const calls& c) {
                    const auto r = c[0].as<CQ5FtdcRspAutoExecAbandField>();
                    EXPECT_EQ(std::string(r.CommTime, 13), "ABCDEFGHIJKLM");
                    EXPECT_EQ(std::string(r.CanceledTime, 13), "0123456789abc");
                    EXPECT_EQ(r.OptExecAbandType, 2);
                }},
               {"quote order",
                {list_package(1536, {qord})},
                "OnRspQryQuoteOrderInfo",
                1,
                [](const calls& c) {
                    const auto r = c[0].as<CQ5FtdcQuoteOrderRtnField>();
                    EXPECT_STREQ(r.QuoteID, "18446744073709551615");
                    EXPECT_STREQ(r.AccountID, "WIRE03");
                    EXPECT_EQ(r.OrderProperty, '2');
                }},
               {"quote notice",
                {list_package(1534, {qnty})},
                "OnRspQryQuoteNotice",
                1,
                [](const calls& c) {
                    const auto r = c[0].as<CQ5FtdcQryQuoteNoticeRtnField>();
                    EXPECT_STREQ(r.QuoteID, "0");
                    EXPECT_EQ(r.Source, 2);
                }},
               {"request for quote",
                {list_package(1532, {qrtn})},
                "OnRspQryForQuote",
                1,
                [](const calls& c) {
                    const auto r = c[0].as<CQ5FtdcQryForQuoteRtnField>();
                    EXPECT_EQ(r.Q5OrderID, 555);
                    EXPECT_EQ(r.OrderStatus, 4);
                    EXPECT_STREQ(r.AccountID, "ACC001");
                }},
           });
}

// ---- The error path ----

enum class test_kind { positive, nonzero, u16 };
// What an error answer of one opcode must look like. test says which codes are errors: positive
// takes only codes above 0, nonzero takes -1 too, and u16 does the same but reports the code
// through 16 bits, so -1 becomes 65535.
struct error_row {
    uint32_t opcode;
    const char* callback;
    test_kind test;
    // account, session and instrument tell which identifying fields of the error are filled; the
    // others must be empty or 0. no_message marks callbacks whose error has no text and is logged
    // instead, and always_last those that report true even though the record's flag is false.
    bool account, session, instrument, no_message, always_last;
};

std::vector<std::string> packages_of(uint32_t opcode, const answer_record& r) {
    const auto& l = trade_fixtures::layout_of(opcode);
    // These two opcodes are sent only in compressed form. For the others the layout decides:
    // without a list head the record travels alone, otherwise as a list of one.
    if (opcode == 1561 || opcode == 1565) {
        return trade_fixtures::compressed_packages(opcode, r.bytes(), k_req);
    }
    return {l.head == 0 ? single_package(opcode, r) : list_package(opcode, {r})};
}

TEST_F(answers, error_path_of_every_callback) {
    using T = test_kind;
    const std::vector<error_row> rows = {
        {1502, "OnRspCustomerCapital", T::positive, true, true, false, false, true},
        {1504, "OnRspQryOrderInfo", T::positive, true, true, false, false, false},
        {1545, "OnRspQryOrderInfo_for_torvik", T::positive, true, true, false, false, false},
        {1506, "OnRspQryMatchInfo", T::nonzero, true, false, false, false, false},
        {1508, "OnRspQryPosition", T::positive, true, false, false, false, false},
        {1510, "OnRspQryPositionDetail", T::positive, true, false, false, false, false},
        {1524, "OnRspQryArbitrageCombineDetail", T::nonzero, true, false, false, false, false},
        {1528, "OnRspQryCombPosition", T::nonzero, true, false, false, false, false},
        {1512, "OnRspQryExchangeInstrument", T::nonzero, true, false, false, false, false},
        {1514, "OnRspArbitrageInstrument", T::nonzero, true, false, false, false, false},
        {1530, "OnRspQryCombInstrument", T::nonzero, true, false, false, false, false},
        {1518, "OnRspQrySpecifyInstrument", T::nonzero, true, false, true, false, false},
        {1516, "OnRspQryExchangeStatus", T::nonzero, false, false, false, true, false},
        {1555, "OnRspQryVarietyStatus", T::nonzero, false, false, false, true, false},
        {1543, "OnRspQryServerTime", T::positive, false, false, false, false, true},
        {1540, "OnRspQryMaxRiskInfo", T::nonzero, true, false, false, false, false},
        {1565, "OnRspQryRuLeInfo", T::nonzero, true, false, false, false, false},
        {1557, "OnRspQryRuLeInterVarInfo", T::nonzero, true, false, false, false, false},
        {1559, "OnRspQryRuLeIntraVarInfo", T::nonzero, true, false, false, false, false},
        {1561, "OnRspQryClientRatioInfo", T::nonzero, true, false, false, false, false},
        {1563, "OnRspQryRuLeVarietyMarginDetail", T::nonzero, true, false, false, false, false},
        {1551, "OnRspQryOptExecAband", T::positive, true, true, false, false, false},
        {1549, "OnRspQryAutoExecAband", T::positive, true, true, false, false, false},
        {1532, "OnRspQryForQuote", T::u16, true, false, false, false, false},
        {1536, "OnRspQryQuoteOrderInfo", T::u16, true, false, false, false, false},
        {1534, "OnRspQryQuoteNotice", T::u16, true, false, false, false, false},
    };
    auto& log = korva_test::log_capture();
    for (const auto& r : rows) {
        // Two codes are enough to separate the kinds: 5 is an error for all of them, while -1 is a
        // normal answer for the positive kind and an error for the other two.
        for (int code : {-1, 5}) {
            SCOPED_TRACE(std::string(r.callback) + " code " + std::to_string(code));
            // The last record of a compressed answer must carry its flag, or nothing is delivered.
            const bool flag = r.opcode == 1561 || r.opcode == 1565;
            answer_record rec = make_record(r.opcode, k_req, code, flag);
            if (r.instrument) {
                // The instrument in the error is expected to come from the record itself, so it
                // has to be set even though no record is delivered.
                rec.text(ao::specify_contract_rsp::contract_id_, "cu2601");
            }
            // Cleared for each case, so the message looked for below cannot be left over from an
            // earlier opcode or code.
            log.clear();
            const auto got = deliver(s, packages_of(r.opcode, rec));
            ASSERT_EQ(got.size(), 1u);
            const auto& c = got[0];
            EXPECT_EQ(c.name, r.callback);
            const bool error = r.test == T::positive ? code > 0 : true;
            EXPECT_EQ(c.has_error, error);
            // An answer carries either a record or an error: whenever the error is there, the
            // record pointer must be null.
            EXPECT_EQ(c.has_record, !error);
            EXPECT_EQ(c.last, r.always_last || flag);
            if (!error) {
                // The public records begin with a 64-bit RequestID, so the first 8 bytes can be
                // checked for any opcode without naming its type. With no error there is nothing
                // left to compare, hence the continue.
                EXPECT_EQ(reinterpret_cast<const int64_t*>(c.record.data())[0], k_req) << "RequestID first";
                continue;
            }
            const int want_code = r.test == T::u16 ? static_cast<uint16_t>(code) : code;
            EXPECT_EQ(c.error.ErrorID, want_code);
            EXPECT_EQ(c.error.RequestID, k_req);
            EXPECT_EQ(text_of(c.error.AccountID), r.account ? "ACC001" : "");
            // 66 is the session expected for the logged_in fixture. Where a callback does not fill
            // the session in, the value must be 0, not left over from some other answer.
            EXPECT_EQ(c.error.SessionID, r.session ? 66 : 0);
            EXPECT_EQ(text_of(c.error.InstrumentID), r.instrument ? "cu2601" : "");
            if (r.no_message) {
                EXPECT_EQ(text_of(c.error.ErrorMsg), "");
                EXPECT_TRUE(log.contains(std::string("get_error_message error")));
            } else {
                // Only the presence of a text is required, so the wording of messages can change
                // without touching this table.
                EXPECT_NE(text_of(c.error.ErrorMsg), "");
            }
        }
    }
}

// ---- Arrays ----

TEST_F(answers, arrays_deliver_whole_records_in_order_and_nothing_for_empty_or_bad_counts) {
    auto& log = korva_test::log_capture();
    namespace o = ao::order_info_rsp;
    std::vector<answer_record> three;
    for (int i = 0; i < 3; ++i) {
        three.push_back(make_record(1504, k_req, 0, false));
        // The flag sits on the middle record on purpose. A plain list must go on to the third
        // record after a flagged one, and each call must show its own record's flag. The value 2
        // checks again that anything other than 0 counts as true.
        three.back().i64(o::q5_order_id_, 100 + i).u8(o::end_flag, i == 1 ? 2 : 0);
    }
    std::vector<answer_record> tail{make_record(1504, k_req, 0, true)};
    // The id continues the sequence 100 to 102 of the first package, so the check can tell that
    // the fourth call comes from the second package.
    tail[0].i64(o::q5_order_id_, 103);
    log.clear();
    std::string cut = list_package(1504, three, true, 5); // says 5, holds 3
    // The two rows that expect 0 calls rely on the end mark: it still arrives after the empty or
    // negative count, which also shows that the link survived. Only the callback field is left
    // empty there, as no name is compared.
    run(s, {
               {"three records, each its own flag",
                {list_package(1504, three)},
                "OnRspQryOrderInfo",
                3,
                [](const calls& c) {
                    for (int i = 0; i < 3; ++i) {
                        EXPECT_EQ(c[i].as<CQ5FtdcRspOrderField>().Q5OrderID, 100 + i);
                        EXPECT_EQ(c[i].last, i == 1);
                    }
                }},
               {"one answer over two packages",
                {list_package(1504, three, false), list_package(1504, tail)},
                "OnRspQryOrderInfo",
                4,
                [](const calls& c) {
                    EXPECT_EQ(c[3].as<CQ5FtdcRspOrderField>().Q5OrderID, 103);
                    EXPECT_TRUE(c[3].last);
                }},
               {"count 0", {list_package(1504, {}, true, 0)}, "", 0, nullptr},
               {"1555 with a negative count",
                {trade_fixtures::variety_status_package({variety("m", 1, 1, true)}, -1)},
                "",
                0,
                nullptr},
               {"a count above what the body holds", {cut}, "OnRspQryOrderInfo", 3, nullptr},
           });
    // The log was cleared once before run() and not between rows, so this line may come from any
    // row; the count of 5 ties it to the package that claims more than it holds. The three whole
    // records must still have been delivered.
    EXPECT_TRUE(log.contains("cnt<5> above the 3 whole records"));
}

// ---- Compressed answers ----

// Records of an inner opcode with distinct contents; the last one flagged when asked.
std::vector<answer_record> records_of(uint32_t opcode, size_t n, size_t flagged) {
    std::vector<answer_record> out;
    const auto& l = trade_fixtures::layout_of(opcode);
    // Seeding with the opcode gives the same letters on every run, as the sequence of mt19937 is
    // fixed by the standard. A failure can therefore be repeated, and the opcodes still get
    // different contents.
    std::mt19937 rng(opcode);
    for (size_t i = 0; i < n; ++i) {
        // Each record has its own request id, starting at 500. The compressed test needs that to
        // show that its answers take the id from the segment and not from the record.
        answer_record r = make_record(opcode, 500 + i, 0, i == flagged);
        // 16 random letters mid-record, so the block does not shrink to nothing.
        std::string t(16, 'a');
        for (auto& ch : t) {
            ch = static_cast<char>('a' + rng() % 26);
        }
        r.text(l.size / 2, t);
        // A last_off at or beyond the record's size means that the layout has no flag inside the
        // record. The flag is written after the letters, so it holds its proper value even where
        // they ran over its byte.
        if (l.last_off < l.size) {
            r.u8(l.last_off, i == flagged ? 1 : 0);
        }
        out.push_back(std::move(r));
    }
    return out;
}

TEST_F(answers, compressed_answers_give_the_records_of_the_list_form) {
    for (uint32_t inner : {1512u, 1514u, 1530u, 1540u, 1561u, 1565u, 1557u, 1559u}) {
        SCOPED_TRACE(inner);
        const auto recs = records_of(inner, 12, 8); // flagged 9th: the three after it never come
        const auto pkgs = trade_fixtures::compressed_packages(inner, trade_fixtures::concat(recs), 7000, 2, 40);
        // The answer must be spread over at least two packages, otherwise joining the parts would
        // not be tested.
        ASSERT_GE(pkgs.size(), 2u);
        const auto got = deliver(s, pkgs);
        ASSERT_EQ(got.size(), 9u);
        // The request id of the first segment of the completing package.
        const uint32_t want_id = static_cast<uint32_t>(korva_test::get_le(pkgs.back().data(), 44 + 12, 4));
        for (const auto& c : got) {
            // All nine calls carry the one id from the package, although the records inside were
            // made with 500 to 508.
            EXPECT_EQ(reinterpret_cast<const int64_t*>(c.record.data())[0], want_id);
        }
        EXPECT_TRUE(got.back().last);
        if (inner == 1561 || inner == 1565) {
            continue; // no list form
        }
        const auto plain =
            deliver(s, {list_package(inner, std::vector<answer_record>(recs.begin(), recs.begin() + 9))});
        // The list is cut to nine records by hand, because a plain list does not stop at a flagged
        // record while the compressed form does. Otherwise this delivery would give twelve calls.
        ASSERT_EQ(plain.size(), 9u);
        for (size_t i = 0; i < 9; ++i) {
            EXPECT_EQ(plain[i].name, got[i].name);
            EXPECT_EQ(plain[i].last, got[i].last);
            // The first 8 bytes are left out because RequestID is bound to differ: the list form
            // gives the record's own id, the compressed form the segment's. Everything after it
            // has to be equal byte for byte.
            EXPECT_EQ(plain[i].record.substr(8), got[i].record.substr(8)) << "record " << i << " past RequestID";
        }
    }
}

TEST_F(answers, compressed_error_segments_and_bad_data_give_one_error_call) {
    // The segment itself reports the failure, so there is no record to decompress. Opcode 1540
    // still selects the callback, and the id 321 and code 1039 must arrive unchanged in a single
    // call flagged as last.
    const auto got = deliver(s, {trade_fixtures::compressed_error_package(1540, 321, 1039)});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "OnRspQryMaxRiskInfo");
    EXPECT_FALSE(got[0].has_record);
    EXPECT_EQ(got[0].error.ErrorID, 1039);
    EXPECT_EQ(got[0].error.RequestID, 321);
    EXPECT_STREQ(got[0].error.AccountID, "ACC001");
    EXPECT_TRUE(got[0].last);

    auto pkgs = trade_fixtures::compressed_packages(1512, trade_fixtures::concat(records_of(1512, 3, 2)), 10);
    std::string& last = pkgs.back();
    // Bytes before offset 44 + 12 + 17 = 73 are kept, so only the data is spoilt and the headers
    // still describe a proper package. In LZ4 a length goes on for as long as the bytes are 255,
    // so this filling never forms a complete one.
    for (size_t i = 44 + 12 + 17; i < last.size(); ++i) {
        last[i] = static_cast<char>(0xFF); // not an LZ4 block
    }
    const auto bad = deliver(s, pkgs);
    // Three records were packed, but none may be delivered: the failure has to give one call with
    // error 14 on the callback of the inner opcode.
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].name, "OnRspQryExchangeInstrument");
    EXPECT_EQ(bad[0].error.ErrorID, 14);
}

// ---- Two Api objects ----

TEST(trade_queries_answers, two_apis_each_get_only_their_own_answers) {
    logged_in one;
    ASSERT_TRUE(one.ok);
    // The second Api has its own front and Spi and logs in on the query link alone, so the trade
    // login of the first plays no part in its answers.
    query_api two;
    // The reply is built in a lambda that is called on the spot, so session 77 and the other
    // account are in place before the front is told about it, and that must happen before
    // connecting.
    two.front.script_login(scripted_trade_front::query, [] {
        auto r = reply(77);
        r.account_id = "BCC002";
        return r;
    }());
    ASSERT_TRUE(two.init_connected());
    auto f = login_field(2, "BCC002");
    ASSERT_EQ(two.api->ReqUserLogin(&f), 0);
    // The login has to be complete before any answer is sent, since the account and session
    // checked below belong to it.
    ASSERT_TRUE(two.spi.wait("login", 1, 2));
    namespace o = ao::order_info_rsp;
    // Both Api objects receive copies of this same record. The account and session in their errors
    // can therefore differ only through each object's own login.
    answer_record err = make_record(1504, 1, 5, true);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(one.a.front.send(scripted_trade_front::query, list_package(1504, {err})));
        // One Api gets one record per round and the other two, giving 3 and 6 in the end. An
        // answer delivered to the wrong object would change these totals.
        ASSERT_TRUE(two.front.send(scripted_trade_front::query, list_package(1504, {err, err})));
    }
    ASSERT_TRUE(one.a.spi.wait_answers(3));
    ASSERT_TRUE(two.spi.wait_answers(6));
    // wait_answers() returns once there are enough answers, so the short pause gives a surplus one
    // time to arrive before the exact counts are checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(one.a.spi.answer_count(), 3u);
    EXPECT_EQ(two.spi.answer_count(), 6u);
    // Counts alone would miss two answers that changed places, so each error is also checked for
    // the account and session of the Api that received it.
    for (const auto& c : one.a.spi.answers()) {
        EXPECT_STREQ(c.error.AccountID, "ACC001");
        EXPECT_EQ(c.error.SessionID, 66);
    }
    for (const auto& c : two.spi.answers()) {
        EXPECT_STREQ(c.error.AccountID, "BCC002");
        EXPECT_EQ(c.error.SessionID, 77);
    }
}

} // namespace
} // namespace trade_queries_test
