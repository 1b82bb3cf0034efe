// Order-side answers and notices from the front, each built at its byte offsets, to the
// application's callbacks and records.
#include <functional>
#include <memory>

#include "orders_fixture.h"

namespace trade_orders_test {
namespace {

using korva_test::log_capture;
using link_t = scripted_trade_front::link;
using trade_fixtures::answer;

// Tests built on this fixture push a hand-made package through the front and look at the single
// application event that comes out. The api, its front and its recording Spi come from the base as
// a.
class Answers : public ready_api_test {
protected:
    // Sends p and returns the one event it makes (name empty when none came).
    event one(const package_image& p) {
        // The result is picked by position, so events left from an earlier call must go first.
        a.spi.clear_events();
        a.front.send(link_t::trade, bytes_of(p));
        // A marker answer after it: once that is in, p's own event (if any) came first.
        auto marker = answer(1026);
        // The request id at offset 4 tells the marker from p even when p is itself a 1026 answer,
        // as in the row that uses request id 48. A package under test must not use 0xFEED there.
        marker.u32(4, 0xFEEDu);
        a.front.send(link_t::trade, bytes_of(marker));
        EXPECT_TRUE(wait_until([&] {
            for (const auto& e : a.spi.events()) {
                if (e.name == "OnRspCancelAllOrder" &&
                    order_spi::record_of<CQ5FtdcCancelAllOrderRspField>(e).RequestID == 0xFEED) {
                    return true;
                }
            }
            return false;
        }));
        auto ev = a.spi.events();
        // Two events mean p's and then the marker's. With the marker alone the result is an empty
        // event, whose empty name fails the callers' name checks. A third event means p was
        // delivered more than once or something else came in between.
        EXPECT_LE(ev.size(), 2u);
        return ev.size() == 2 ? ev[0] : event{};
    }
};

// Reads a field that may be full to its last byte with no NUL after it; strnlen stops at n, where
// EXPECT_STREQ would run on into the next field.
std::string text(const char* field, size_t n) { return std::string(field, ::strnlen(field, n)); }

// The ids differ from one another (100, 77, 9001, 55), so a value read from the wrong offset shows
// up as the wrong number. Only the error code at offset 0 varies between calls, which lets the
// success and error cases share the same expected ids.
package_image insert_rsp(uint32_t err = 0) {
    auto p = answer(1006);
    p.u32(0, err)
        .i64(4, 100)
        .i64(12, 77)
        .i64(20, 9001)
        .u8(28, 2)
        .u32(46, 55)
        .text(50, "CLI0001")
        .text(75, "cu2501")
        .u8(212, 3)
        .u8(213, 1)
        .u8(214, 1)
        .u8(215, 1)
        .u8(216, 1)
        .u8(217, 7)
        .u8(218, 1)
        .u8(219, 3)
        .u8(220, 1)
        .f64(221, 70000.5)
        .u32(229, 3)
        .text(258, "EXT0123456789");
    return p;
}

TEST_F(Answers, InsertAnswerAndItsErrorRecords) {
    // Code 0 is success: the record comes with no error record beside it.
    auto ev = one(insert_rsp());
    ASSERT_EQ(ev.name, "OnRspInsertOrder");
    EXPECT_FALSE(ev.has_error);
    auto r = order_spi::record_of<CQ5FtdcRspOperOrderField>(ev);
    EXPECT_EQ(r.RequestID, 100);
    EXPECT_EQ(r.Q5OrderID, 9001);
    EXPECT_EQ(r.LocalOrderID, 77);
    EXPECT_EQ(r.SessionID, 55);
    EXPECT_STREQ(r.AccountID, "ACC001");
    EXPECT_STREQ(r.ExchangeID, "SHFE");
    EXPECT_STREQ(r.InstrumentID, "cu2501");
    EXPECT_EQ(r.InstrumentType, 0);
    EXPECT_EQ(r.Speculator, 0);
    EXPECT_EQ(r.OrderType, 8);
    EXPECT_EQ(r.OrderProperty, '1');
    // The text is 13 characters and the field 13 bytes, so there is no room for a NUL and the
    // comparison goes through text().
    EXPECT_EQ(text(r.ExtText, 13), "EXT0123456789");
    EXPECT_STREQ(r.ClientID, "CLI0001");

    // Code 12 has a message of its own, while 20000 falls back to the general "undefined error".
    // In each case the code itself must still reach ErrorID unchanged.
    const std::vector<std::pair<uint32_t, const char*>> errors{
        {12, "Local number is invalid"}, {174, ""}, {20000, "undefined error"}};
    for (const auto& [code, msg] : errors) {
        SCOPED_TRACE(code);
        ev = one(insert_rsp(code));
        ASSERT_EQ(ev.name, "OnRspInsertOrder");
        ASSERT_TRUE(ev.has_error);
        EXPECT_EQ(ev.error.ErrorID, static_cast<int32_t>(code));
        EXPECT_STREQ(ev.error.ErrorMsg, msg);
        // The error record repeats the ids of the answer it belongs to: request 100 from offset 4,
        // session 55 from 46, local number 77 from 12 and order id 9001 from 20. The application
        // can then match a failure to its order from this record alone.
        EXPECT_EQ(ev.error.RequestID, 100);
        EXPECT_EQ(ev.error.SessionID, 55);
        EXPECT_EQ(ev.error.LocalOrderID, 77);
        EXPECT_EQ(ev.error.Q5OrderID, 9001);
        EXPECT_STREQ(ev.error.InstrumentID, "cu2501");
        EXPECT_STREQ(ev.error.AccountID, "ACC001");
    }

    // A cancel answer is turned into the same record type as an insert answer but from a different
    // layout, for example with the instrument at offset 92 instead of 75. Its ExtText must begin
    // with a NUL and not hold stray bytes.
    auto c = answer(1009);
    c.u32(0, 0).i64(4, 5).u8(72, 3).u8(230, 1).u8(231, 1).u8(229, 1).text(92, "cu2501");
    ev = one(c);
    ASSERT_EQ(ev.name, "OnRspCancelOrder");
    r = order_spi::record_of<CQ5FtdcRspOperOrderField>(ev);
    EXPECT_EQ(r.ExtText[0], '\0');
    EXPECT_EQ(r.OrderType, 1);
}

// One package and the check for the event it makes; the name goes into the failure trace. Checks
// run after the whole table is built, so those that use loop variables capture them by value.
struct notice_row {
    const char* name;
    package_image pkg;
    std::function<void(const event&)> check;
};

// Builds all rows first and sends them one at a time at the end. Each row sets just the bytes its
// check depends on, plus the flags its conversion reads, at the offsets of its own package type.
TEST_F(Answers, OrderNoticesTable) {
    // 4294967305 needs more than 32 bits: a flow number cut to 32 bits on the way would arrive as
    // 9 and fail the PriFlowNo checks.
    const uint64_t big_flow = (uint64_t{1} << 32) + 9;
    std::vector<notice_row> rows;
    // Each notice kind in this loop runs once as a success and once with code 31. The outcome is
    // read from the record's own StatusMsg, unlike the Rsp answers, which bring a separate error
    // record.
    for (uint32_t code : {0u, 31u}) {
        const std::string msg = code == 0 ? "Success" : "Vio put data error when order match";
        auto p = answer(1007);
        // The byte at 239 is the validity type, and 4 becomes OrderProperty '9', as in the
        // validity rows further down.
        p.u32(8, code).u8(232, 3).u8(240, 3).u8(239, 4).u8(236, 1).u8(237, 1).u64(309, big_flow);
        rows.push_back({"1007", p, [=](const event& e) {
                            ASSERT_EQ(e.name, "OnRtnOrder");
                            auto r = order_spi::record_of<CQ5FtdcRspPriOrderField>(e);
                            EXPECT_EQ(r.ErrorID, static_cast<int32_t>(code));
                            EXPECT_EQ(std::string(r.StatusMsg), msg);
                            EXPECT_EQ(r.PriFlowNo, static_cast<int64_t>(big_flow));
                            EXPECT_EQ(r.Speculator, 2);
                            EXPECT_EQ(r.OrderProperty, '9');
                        }});
        auto q = answer(1010);
        // The error code and flow number move from kind to kind: here they are at 0 and 393, in
        // the 1007 notice at 8 and 309. An offset copied from another kind would read unrelated
        // bytes.
        q.u32(0, code).u8(205, 3).u8(204, 1).u64(393, big_flow);
        rows.push_back({"1010", q, [=](const event& e) {
                            ASSERT_EQ(e.name, "OnRtnCancelOrder");
                            auto r = order_spi::record_of<CQ5FtdcRspPriCancelOrderField>(e);
                            EXPECT_EQ(r.ErrorID, static_cast<int32_t>(code));
                            EXPECT_EQ(std::string(r.StatusMsg), msg);
                            EXPECT_EQ(r.PriFlowNo, static_cast<int64_t>(big_flow));
                        }});
        auto x = answer(1068);
        x.u32(8, code).u8(232, 1).u8(235, 1).u8(236, 1).u8(237, 1).u64(268, big_flow);
        rows.push_back({"1068", x, [=](const event& e) {
                            ASSERT_EQ(e.name, "OnRtnOptExecAband");
                            auto r = order_spi::record_of<CQ5FtdcRtnOptExecOrAbandField>(e);
                            EXPECT_EQ(std::string(r.StatusMsg), msg);
                            EXPECT_EQ(r.PriFlowNo, static_cast<int64_t>(big_flow));
                        }});
        auto y = answer(1071);
        y.u32(0, code).u8(207, 1).u8(217, 2).u8(219, 1).u64(272, big_flow);
        rows.push_back({"1071", y, [=](const event& e) {
                            ASSERT_EQ(e.name, "OnRtnCancelOptExecAband");
                            auto r = order_spi::record_of<CQ5FtdcRtnCancelOptExecAbandField>(e);
                            EXPECT_EQ(std::string(r.StatusMsg), msg);
                            EXPECT_EQ(r.OptExecAbandType, 2);
                        }});
        auto z = answer(1060);
        // The 4 at offset 29 must come out unchanged as ComSpeculator; the 1059 row below does the
        // same with 9.
        z.u32(36, code).u8(28, 1).u8(29, 4).u64(404, big_flow).text(225, "SP m1&m2");
        rows.push_back({"1060", z, [=](const event& e) {
                            ASSERT_EQ(e.name, "OnRtnCombPosi");
                            auto r = order_spi::record_of<CQ5FtdcRtnCombPosiField>(e);
                            EXPECT_EQ(std::string(r.StatusMsg), msg);
                            EXPECT_EQ(r.ComSpeculator, 4);
                            EXPECT_EQ(r.PriFlowNo, static_cast<int64_t>(big_flow));
                        }});
        auto qi = answer(1016);
        // The quote id is a 64-bit number on the wire and decimal text in the record, so 12345 is
        // expected as "12345".
        qi.u32(16, code).u8(261, 1).u8(265, 1).u64(343, big_flow).u64(8, 12345);
        rows.push_back({"1016", qi, [=](const event& e) {
                            ASSERT_EQ(e.name, "OnRtnQuoteInsert");
                            auto r = order_spi::record_of<CQ5FtdcQuoteRtnField>(e);
                            EXPECT_EQ(std::string(r.StatusMsg), msg);
                            EXPECT_STREQ(r.QuoteID, "12345");
                        }});
        auto qc = answer(1019);
        // The byte at 190 picks the side that gets the open/close type at 191: 2 is the sell side,
        // 1 the buy side. Tying it to the code covers both sides in the two passes; the side not
        // picked must stay 0. The quote id is only 32 bits wide here, and the seat code a 16-bit
        // number; both become text.
        qc.u32(0, code).u8(197, 1).u8(196, 1).u8(190, code == 0 ? 2 : 1).u8(191, 4).u32(385, 4321).u16(389, 7);
        rows.push_back({"1019", qc, [=](const event& e) {
                            ASSERT_EQ(e.name, "OnRtnQuoteCancel");
                            auto r = order_spi::record_of<CQ5FtdcQuoteCanceledRtnField>(e);
                            EXPECT_EQ(std::string(r.StatusMsg), msg);
                            EXPECT_STREQ(r.QuoteID, "4321");
                            EXPECT_STREQ(r.SeatCode, "7");
                            EXPECT_EQ(code == 0 ? r.SellOpenCloseType : r.BuyOpenCloseType, 4);
                            EXPECT_EQ(code == 0 ? r.BuyOpenCloseType : r.SellOpenCloseType, 0);
                        }});
    }
    // Match texts: leading digits, none, and 37 bytes without a NUL at the very end of the body.
    const std::vector<std::tuple<std::string, std::string, int32_t>> matches{
        {"000123", "000123", 123}, {"x12", "x12", 0}, {std::string(37, '9'), std::string(32, '9'), 0}};
    for (const auto& [wire, id, no] : matches) {
        auto m = answer(1011);
        // The text starts at 478, so 37 bytes fill the package to its end at 515 and leave no NUL
        // to stop at.
        m.text(478, wire).u8(118, 3).u8(97, 1).u8(141, 1).u8(142, 1);
        // Thirty-seven nines are beyond 64 bits, so the parsed number stops at INT64_MAX. Its low
        // 32 bits are all ones, which makes MatchNo -1; the 0 in the tuple is not used for that
        // row. "000123" gives 123, since leading zeros do not matter, and "x12" gives 0 because no
        // digit comes first.
        const int32_t expect_no = wire.size() == 37 ? static_cast<int32_t>(static_cast<uint32_t>(INT64_MAX)) : no;
        rows.push_back({"1011", m, [=](const event& e) {
                            ASSERT_EQ(e.name, "OnRtnMatchedInfo");
                            auto r = order_spi::record_of<CQ5FtdcRspPriMatchInfoField>(e);
                            // MatchID holds 32 bytes, so the 37-byte text is cut to its first 32
                            // characters and has no NUL.
                            EXPECT_EQ(text(r.MatchID, 32), id);
                            EXPECT_EQ(r.MatchNo, expect_no);
                            // The record holds the wire match type less one; these rows leave
                            // offset 110 unset, and 0 gives -1.
                            EXPECT_EQ(r.MatchType, -1);
                            EXPECT_STREQ(r.ExchangeID, "SHFE");
                        }});
    }
    // The lowest wire match type wraps to the highest instead of overflowing.
    auto low = answer(1011);
    // INT64_MIN less one would be signed overflow, which is undefined in C++; the expected
    // INT64_MAX is what wrapping in unsigned arithmetic gives.
    low.u8(118, 3).u8(141, 1).u8(142, 1).i64(110, INT64_MIN);
    rows.push_back({"1011", low, [](const event& e) {
                        ASSERT_EQ(e.name, "OnRtnMatchedInfo");
                        EXPECT_EQ(order_spi::record_of<CQ5FtdcRspPriMatchInfoField>(e).MatchType, INT64_MAX);
                    }});
    auto qm = answer(1020);
    // The largest quote id must print as unsigned; passing through a signed 64-bit type would make
    // it "-1". FrozenCapita is expected to be 0.0 although the package carries 3.5 at offset 190.
    qm.text(345, "000042").u8(118, 1).u8(97, 1).f64(190, 3.5).u64(335, UINT64_MAX);
    rows.push_back({"1020", qm, [](const event& e) {
                        ASSERT_EQ(e.name, "OnRtnQuoteMatchedInfo");
                        auto r = order_spi::record_of<CQ5FtdcQuoteMatchRtnField>(e);
                        EXPECT_EQ(r.FrozenCapita, 0.0);
                        EXPECT_STREQ(r.MatchID, "000042");
                        EXPECT_STREQ(r.QuoteID, "18446744073709551615");
                    }});
    // Validity types and hedge flags; exchange ids without a name.
    const std::vector<std::pair<uint8_t, char>> validity{{3, '1'}, {4, '9'}, {2, '2'}, {1, '0'}, {0, '0'}, {5, '0'}};
    for (const auto& [wire, prop] : validity) {
        auto p = answer(1007);
        p.u8(239, wire).u8(232, 7).u8(240, 0);
        rows.push_back({"1007 validity", p, [=](const event& e) {
                            ASSERT_EQ(e.name, "OnRtnOrder");
                            auto r = order_spi::record_of<CQ5FtdcRspPriOrderField>(e);
                            EXPECT_EQ(r.OrderProperty, prop);
                            EXPECT_STREQ(r.ExchangeID, "");
                            EXPECT_EQ(r.Speculator, 0);
                            EXPECT_EQ(r.OrderType, 0);
                        }});
    }
    auto e0 = answer(1010);
    e0.u8(205, 0);
    rows.push_back({"1010 exchange 0", e0, [](const event& e) {
                        ASSERT_EQ(e.name, "OnRtnCancelOrder");
                        EXPECT_STREQ(order_spi::record_of<CQ5FtdcRspPriCancelOrderField>(e).ExchangeID, "");
                    }});
    // Exec/abandon answers.
    auto x1 = answer(1067);
    x1.u32(0, 0).u8(220, 3).u8(221, 2).u8(212, 1).u8(215, 1);
    rows.push_back({"1067", x1, [](const event& e) {
                        ASSERT_EQ(e.name, "OnRspOptExecAband");
                        auto r = order_spi::record_of<CQ5FtdcRspOptExecOrAbandField>(e);
                        EXPECT_EQ(r.OptExecAbandType, 2);
                        EXPECT_EQ(r.OffsetFlag, 0);
                        EXPECT_EQ(r.InstrumentType, 1);
                        EXPECT_FALSE(e.has_error);
                    }});
    auto x2 = answer(1067);
    x2.u8(220, 1).u8(221, 0);
    // A close flag without a conversion leaves OffsetFlag at 0 and writes a log line. The log is
    // cleared before each row, so the line found here comes from this package.
    rows.push_back({"1067 close flag 0", x2, [](const event& e) {
                        auto r = order_spi::record_of<CQ5FtdcRspOptExecOrAbandField>(e);
                        EXPECT_EQ(r.OffsetFlag, 0);
                        EXPECT_TRUE(
                            log_capture().contains("[convert_req_close_flag_to_n_close_flag] convert_ret:75\n"));
                    }});
    auto x3 = answer(1070);
    // A flag of 9 is handed on as it is, not rejected or mapped to a default.
    x3.u8(81, 9).u8(82, 1);
    rows.push_back({"1070 flag 9", x3, [](const event& e) {
                        ASSERT_EQ(e.name, "OnRspCancelOptExecAband");
                        auto r = order_spi::record_of<CQ5FtdcRspCancelOptExecAbandField>(e);
                        EXPECT_EQ(r.OptExecAbandType, 9);
                        EXPECT_EQ(r.InstrumentType, 1);
                    }});
    auto cp = answer(1059);
    // The numbers 44 to 47 are all different to show which id lands where. The 46 at offset 16
    // must not appear in the error record, whose Q5OrderID stays 0, and its InstrumentID takes the
    // combination's text.
    cp.u32(0, 31).u32(4, 44).i64(8, 45).i64(16, 46).u32(32, 47).u8(26, 9).text(62, "SP m1&m2").u8(24, 1);
    rows.push_back({"1059 error", cp, [](const event& e) {
                        ASSERT_EQ(e.name, "OnRspCombPosi");
                        ASSERT_TRUE(e.has_error);
                        EXPECT_EQ(e.error.ErrorID, 31);
                        EXPECT_EQ(e.error.RequestID, 44);
                        EXPECT_EQ(e.error.LocalOrderID, 45);
                        EXPECT_EQ(e.error.SessionID, 47);
                        EXPECT_EQ(e.error.Q5OrderID, 0);
                        EXPECT_STREQ(e.error.AccountID, "");
                        EXPECT_STREQ(e.error.InstrumentID, "SP m1&m2");
                        EXPECT_EQ(order_spi::record_of<CQ5FtdcRspCombPosiField>(e).ComSpeculator, 9);
                    }});
    auto ca = answer(1026);
    // This has the same type as the marker that one() sends; request id 48 keeps the two apart.
    ca.u32(0, 31).u32(4, 48);
    rows.push_back({"1026 error", ca, [](const event& e) {
                        ASSERT_EQ(e.name, "OnRspCancelAllOrder");
                        ASSERT_TRUE(e.has_error);
                        EXPECT_EQ(e.error.RequestID, 48);
                        EXPECT_STREQ(e.error.AccountID, "ACC001");
                        EXPECT_STREQ(e.error.ErrorMsg, "Vio put data error when order match");
                    }});
    auto qr = answer(1015);
    qr.u64(4, 12345).u8(269, 4);
    rows.push_back({"1015", qr, [](const event& e) {
                        ASSERT_EQ(e.name, "OnRspQuoteInsert");
                        auto r = order_spi::record_of<CQ5FtdcQuoteRspField>(e);
                        EXPECT_STREQ(r.QuoteID, "12345");
                        EXPECT_EQ(r.OrderProperty, '9');
                    }});
    auto qr2 = answer(1015);
    qr2.u64(4, UINT64_MAX);
    rows.push_back({"1015 largest id", qr2, [](const event& e) {
                        EXPECT_STREQ(order_spi::record_of<CQ5FtdcQuoteRspField>(e).QuoteID, "18446744073709551615");
                    }});
    // The callback comes in both cases with order id 50 in its record; the error record is there
    // only for the nonzero code. It carries request id 49, while its SessionID is expected to be
    // 0.
    for (uint32_t code : {0u, 31u}) {
        auto fq = answer(1022);
        fq.u32(0, code).u32(4, 49).i64(8, 50);
        rows.push_back({"1022", fq, [=](const event& e) {
                            ASSERT_EQ(e.name, "OnRspForQuote");
                            EXPECT_EQ(order_spi::record_of<CQ5FtdcForQuoteRspField>(e).Q5OrderID, 50);
                            EXPECT_EQ(e.has_error, code != 0);
                            if (code != 0) {
                                EXPECT_EQ(e.error.RequestID, 49);
                                EXPECT_STREQ(e.error.ErrorMsg, "Vio put data error when order match");
                                EXPECT_STREQ(e.error.AccountID, "");
                                EXPECT_EQ(e.error.SessionID, 0);
                            }
                        }});
    }
    auto ft = answer(1023);
    // Being a notice, this reports code 31 inside its own record. The exchange number 2 at offset
    // 20 becomes "CZCE".
    ft.u32(0, 31).u8(20, 2).text(80, "SR501");
    rows.push_back({"1023", ft, [](const event& e) {
                        ASSERT_EQ(e.name, "OnRtnForQuote");
                        auto r = order_spi::record_of<CQ5FtdcForQuoteRtnField>(e);
                        EXPECT_EQ(r.ErrorID, 31);
                        EXPECT_STREQ(r.ExchangeID, "CZCE");
                    }});
    auto fn = answer(1024);
    // The exchange number at 145 is 1, giving "DCE", and the 2 at 163 comes out as Source. The id
    // at offset 0 is again a number turned into text.
    fn.u64(0, 777).text(8, "m2501").u8(145, 1).text(146, "09:30:00").u8(163, 2);
    rows.push_back({"1024", fn, [](const event& e) {
                        ASSERT_EQ(e.name, "OnRtnForQuoteRsp");
                        auto r = order_spi::record_of<CQ5FtdcQuoteSubscribeRtnField>(e);
                        EXPECT_STREQ(r.QuoteID, "777");
                        EXPECT_EQ(r.Source, 2);
                        EXPECT_STREQ(r.QuoteTime, "09:30:00");
                        EXPECT_STREQ(r.ExchangeID, "DCE");
                    }});
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Some checks search the log, so lines written for earlier rows must not be able to
        // satisfy them.
        log_capture().clear();
        // A failed ASSERT inside a check returns from that lambda only, so the remaining rows
        // still run.
        row.check(one(row.pkg));
    }
}

} // namespace
} // namespace trade_orders_test

namespace trade_orders_test {
namespace {

// The same body goes out twice: live on the trade link of one api, then wrapped in a replay answer
// on the query link of another. Both paths must produce equal records, so an application cannot
// tell them apart by content.
TEST_F(Answers, AReplayedNoticeGivesTheRecordOfItsLiveCopy) {
    auto notice = trade_fixtures::answer(1007);
    notice.i64(0, 5)
        .u32(8, 31)
        .i64(12, 9001)
        .i64(20, 77)
        .text(28, "SYS42")
        .u32(66, 55)
        .text(70, "CLI0001")
        .text(95, "cu2501")
        .u8(232, 3)
        .u8(233, 1)
        .u8(236, 1)
        .u8(237, 7)
        .u8(239, 3)
        .u8(240, 1)
        .u32(249, 3)
        .u64(301, 5)
        .u64(309, (uint64_t{1} << 33) + 1);
    const event live = one(notice);
    // Without this check, two empty events would compare equal below and the test would pass with
    // nothing delivered.
    ASSERT_EQ(live.name, "OnRtnOrder");

    // A second api on its own front shares no flow position or recorded events with the first, so
    // the same notice is new to it.
    order_api b;
    b.subscribe_mode = 1; // restart: the flow is replayed from 0
    ASSERT_TRUE(b.start());
    // The answer may only go out once the front has seen b's 1038 on the query link; sent earlier,
    // it would answer nothing.
    ASSERT_TRUE(b.front.wait_count(link_t::query, 1038, 1, 5s));
    b.front.send(link_t::query, bytes_of(trade_fixtures::replay_answer(1, k_account_no, 5, notice)));
    ASSERT_TRUE(b.spi.wait_events(1));
    const event replayed = b.spi.events()[0];
    ASSERT_EQ(replayed.name, "OnRtnOrder");
    // Compares the whole record, so a field that only one of the two paths fills is caught too.
    EXPECT_EQ(replayed.record, live.record);
}

// Bodies of exactly their package's size, on the heap: a read past one is an ASan error.
TEST(AnswerBounds, MatchTextsAndFullFieldsAreReadWithinTheirPackage) {
    // Each callback copies its record, because the checks run after the callback has returned and
    // the pointer is good only during the call.
    struct spi_t : CQ5FtdcTraderSpi {
        CQ5FtdcRspPriMatchInfoField match{};
        CQ5FtdcQuoteMatchRtnField quote{};
        CQ5FtdcRspOperOrderField order{};
        void OnRtnMatchedInfo(CQ5FtdcRspPriMatchInfoField* r) override { match = *r; }
        void OnRtnQuoteMatchedInfo(CQ5FtdcQuoteMatchRtnField* r) override { quote = *r; }
        void OnRspInsertOrder(CQ5FtdcRspOperOrderField* r, CQ5FtdcRspErrorField*) override { order = *r; }
    } spi;
    // No front is started: the packages are handed straight to the agent, so the sanitizer sees
    // the exact heap block and not a larger receive buffer. The Spi has to be bound before the
    // first call.
    auto* api = static_cast<CQ5FtdcTraderApiImp*>(CQ5FtdcTraderApi::CreateCQ5FtdcTraderApi());
    api->spi_agent().bind(api, &spi);

    std::unique_ptr<uint8_t[]> m(new uint8_t[515]);
    // With no zero byte anywhere in the block, a copy that relies on a NUL runs past the end.
    std::memset(m.get(), '7', 515);
    api->spi_agent().on_rtn_match(reinterpret_cast<ns_quarlo::pkg_order_match_rtn*>(m.get()));
    EXPECT_EQ(std::string(spi.match.MatchID, sizeof(spi.match.MatchID)), std::string(32, '7'));
    // InstrumentID and ClientID are full to their last byte, 136 and 13 characters, so neither is
    // cut short to make room for a NUL.
    EXPECT_EQ(std::string(spi.match.InstrumentID, sizeof(spi.match.InstrumentID)), std::string(136, '7'));
    EXPECT_EQ(std::string(spi.match.ClientID, sizeof(spi.match.ClientID)), std::string(13, '7'));

    // The match text of this package starts at 345, which leaves 37 bytes up to the end at 382:
    // the same edge as in the order match above.
    std::unique_ptr<uint8_t[]> q(new uint8_t[382]);
    std::memset(q.get(), '8', 382);
    api->spi_agent().on_rtn_quote_match(reinterpret_cast<ns_quarlo::pkg_quote_match_rtn*>(q.get()));
    EXPECT_EQ(std::string(spi.quote.MatchID, sizeof(spi.quote.MatchID)), std::string(32, '8'));

    std::unique_ptr<uint8_t[]> o(new uint8_t[293]);
    std::memset(o.get(), 'x', 293);
    o[218] = 1; // not the warm order
    api->spi_agent().on_rsp_insert_order(reinterpret_cast<ns_quarlo::pkg_order_insert_rsp*>(o.get()));
    EXPECT_EQ(std::string(spi.order.ExtText, sizeof(spi.order.ExtText)), std::string(13, 'x'));
    // The api goes before spi leaves scope, so it does not outlive the object it was bound to.
    api->Release();
}

} // namespace
} // namespace trade_orders_test
