// The 27 query requests through the public Api to a scripted front: the bytes of each package,
// the refusals in their order, and the session states that gate them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "query_spi.h"
#include "trade_fixtures/query_requests.h"

namespace trade_queries_test {
namespace {

using trade_fixtures::query_image;
using trade_fixtures::query_values;

constexpr std::uint64_t k_rid = (1ull << 32) + 7;
const std::string k_nul_first("\0XYZ", 4); // an instrument whose first byte is NUL
constexpr const char* k_login_spelling = "ACC001";
constexpr const char* k_record_spelling = "acc001";

// ---- Bytes ----

struct bytes_row {
    const char* name;
    uint32_t opcode;
    std::function<int(CQ5FtdcTraderApiImp&)> call;
    query_values expect;
};

template <class F>
std::function<int(CQ5FtdcTraderApiImp&)> req(int (CQ5FtdcTraderApiImp::*fn)(F*), std::function<void(F&)> fill) {
    return [fn, fill](CQ5FtdcTraderApiImp& api) {
        F f;
        std::memset(&f, 0, sizeof(f));
        f.RequestID = static_cast<std::int64_t>(k_rid);
        fill(f);
        return (api.*fn)(&f);
    };
}

query_values values(std::uint64_t rid, const std::string& account) {
    query_values v;
    v.request_id = rid;
    v.account = account;
    return v;
}

std::vector<bytes_row> bytes_rows() {
    using A = CQ5FtdcTraderApiImp;
    std::vector<bytes_row> rows;
    const auto acc = [](auto& f) { set(f.AccountID, k_record_spelling); };
    auto v = [](const std::string& account = k_login_spelling, std::uint64_t rid = static_cast<uint32_t>(k_rid)) {
        return values(rid, account);
    };
    { rows.push_back({"capital", 1501, req<CQ5FtdcQryCapitalField>(&A::ReqQryCustomerCapital, acc), v()}); }
    {
        auto e = v();
        e.contract = "cu2601";
        e.contract_type = 2;
        rows.push_back({"position", 1507,
                        req<CQ5FtdcQryPositionField>(&A::ReqQryPosition,
                                                     [&](auto& f) {
                                                         acc(f);
                                                         set(f.InstrumentID, "cu2601");
                                                         f.InstrumentType = 1;
                                                     }),
                        e});
        auto z = v();
        z.contract_type = 1;
        rows.push_back({"position, NUL-first instrument", 1507,
                        req<CQ5FtdcQryPositionField>(&A::ReqQryPosition,
                                                     [&](auto& f) {
                                                         acc(f);
                                                         set(f.InstrumentID, k_nul_first);
                                                     }),
                        z});
        rows.push_back({"position detail", 1509,
                        req<CQ5FtdcQryPositionDetailField>(&A::ReqQryPositionDetail,
                                                           [&](auto& f) {
                                                               acc(f);
                                                               set(f.InstrumentID, k_nul_first);
                                                           }),
                        z});
        auto w = v();
        w.contract = k_nul_first;
        w.contract_type = 2;
        rows.push_back({"arbitrage detail copies the instrument whole", 1523,
                        req<CQ5FtdcArbitrageCombineDetailField>(&A::ReqQryArbitrageCombineDetail,
                                                                [&](auto& f) {
                                                                    acc(f);
                                                                    set(f.InstrumentID, k_nul_first);
                                                                    f.InstrumentType = 1;
                                                                }),
                        w});
    }
    {
        auto e = v();
        e.exchange = 4;
        e.contract = "IF-comb";
        e.com_speculator = 2;
        rows.push_back({"comb position", 1527,
                        req<CQ5FtdcQryCombPositionField>(&A::ReqQryCombPosition,
                                                         [&](auto& f) {
                                                             acc(f);
                                                             set(f.ExchangeID, "CFFEX");
                                                             set(f.ComInstrumentID, "IF-comb");
                                                             set(f.InstrumentID, "not sent");
                                                             f.ComSpeculator = 0x102;
                                                         }),
                        e});
    }
    {
        auto e = v();
        e.exchange = 1;
        e.contract_type = 3;
        e.contract = "m2601";
        rows.push_back({"max risk", 1539,
                        req<CQ5FtdcQryMaxRiskInfoField>(&A::ReqQryMaxRiskInfo,
                                                        [&](auto& f) {
                                                            acc(f);
                                                            set(f.ExchangeID, "DCE");
                                                            set(f.InstrumentID, "m2601");
                                                            f.InstrumentType = 2;
                                                        }),
                        e});
    }
    for (uint32_t op : {1503u, 1544u}) {
        auto e = v();
        e.contract_type = 3;
        e.order_status = 5;
        e.first = 7; // OrderType 8 converts to (7, 1); the order queries send 1 first
        e.second = 1;
        e.local_order_id = 11;
        e.q5_order_id = 22;
        e.contract = "cu2601";
        auto fill = [&](CQ5FtdcQryOrderField& f) {
            acc(f);
            f.InstrumentType = 2;
            f.OrderStatus = 0x105;
            f.OrderType = 8;
            f.LocalOrderID = 11;
            f.Q5OrderID = 22;
            set(f.InstrumentID, "cu2601");
            set(f.CustomCategory, "not sent");
        };
        rows.push_back(
            {op == 1503 ? "order info" : "order info for torvik", op,
             req<CQ5FtdcQryOrderField>(op == 1503 ? &A::ReqQryOrderInfo : &A::ReqQryOrderInfo_for_torvik, fill), e});
    }
    {
        auto e = v();
        e.contract_type = 1;
        rows.push_back(
            {"order info, OrderType 0 sends two zeros", 1503, req<CQ5FtdcQryOrderField>(&A::ReqQryOrderInfo, acc), e});
    }
    {
        auto e = v();
        e.contract_type = 2;
        e.first = 7;
        e.second = 1;
        e.q5_order_id = 33;
        e.contract = "ag2602";
        rows.push_back({"match info", 1505,
                        req<CQ5FtdcQryMatchField>(&A::ReqQryMatchInfo,
                                                  [&](auto& f) {
                                                      acc(f);
                                                      f.InstrumentType = 1;
                                                      f.OrderType = 8;
                                                      f.Q5OrderID = 33;
                                                      set(f.InstrumentID, "ag2602");
                                                  }),
                        e});
    }
    {
        auto e = v(k_login_spelling, k_rid);
        e.exchange = 4;
        e.contract = "IO2601";
        e.local_order_id = 5;
        e.q5_order_id = 6;
        e.order_status = 3;
        rows.push_back({"quote order info", 1535,
                        req<CQ5FtdcQuoteOrderField>(&A::ReqQryQuoteOrderInfo,
                                                    [&](auto& f) {
                                                        acc(f);
                                                        set(f.ExchangeID, "CFFEX");
                                                        set(f.InstrumentID, "IO2601");
                                                        f.LocalOrderID = 5;
                                                        f.Q5OrderID = 6;
                                                        f.OrderStatus = 3;
                                                    }),
                        e});
        auto n = v(k_login_spelling, k_rid);
        n.contract = "IO2601";
        rows.push_back({"quote notice, exchange optional", 1533,
                        req<CQ5FtdcQryQuoteNoticeField>(&A::ReqQryQuoteNotice,
                                                        [&](auto& f) {
                                                            acc(f);
                                                            set(f.InstrumentID, "IO2601");
                                                        }),
                        n});
        auto q = v(k_login_spelling, k_rid);
        q.exchange = 1;
        rows.push_back({"for quote", 1531,
                        req<CQ5FtdcQryForQuoteField>(&A::ReqQryForQuote,
                                                     [&](auto& f) {
                                                         acc(f);
                                                         set(f.ExchangeID, "DCE");
                                                         set(f.InstrumentID, k_nul_first);
                                                     }),
                        q});
    }
    {
        auto e = v();
        e.contract = "m2601-C-3000";
        e.local_order_id = 9;
        rows.push_back({"auto exec aband", 1548,
                        req<CQ5FtdcQryAutoExecAbandField>(&A::ReqQryAutoExecAband,
                                                          [&](auto& f) {
                                                              acc(f);
                                                              set(f.InstrumentID, "m2601-C-3000");
                                                              f.LocalOrderID = 9;
                                                          }),
                        e});
        auto o = v();
        o.local_order_id = 4;
        o.q5_order_id = 8;
        o.contract = "m2601-C-3000";
        o.exec_aband_flag = 3;
        rows.push_back({"opt exec aband: unknown exchange 0, open-close 3 as 0, flag 3 as given", 1550,
                        req<CQ5FtdcQryOptExecAbandField>(&A::ReqQryOptExecAband,
                                                         [&](auto& f) {
                                                             acc(f);
                                                             set(f.ExchangeID, "XXX");
                                                             set(f.InstrumentID, "m2601-C-3000");
                                                             f.LocalOrderID = 4;
                                                             f.Q5OrderID = 8;
                                                             f.OpenCloseType = 3;
                                                             f.OptExecAbandType = 3;
                                                         }),
                        o});
        auto s = v();
        s.exchange = 3;
        s.open_close = 4;
        s.exec_aband_flag = 1;
        rows.push_back({"opt exec aband on SHFE", 1550,
                        req<CQ5FtdcQryOptExecAbandField>(&A::ReqQryOptExecAband,
                                                         [&](auto& f) {
                                                             acc(f);
                                                             set(f.ExchangeID, "SHFE");
                                                             f.OpenCloseType = 4;
                                                             f.OptExecAbandType = 1;
                                                         }),
                        s});
    }
    {
        auto e = v("");
        e.exchange = 4;
        rows.push_back(
            {"exchange status", 1515,
             req<CQ5FtdcQryExchangeStatusField>(&A::ReqQryExchangeStatus, [&](auto& f) { set(f.ExchangeID, "CFFEX"); }),
             e});
        rows.push_back({"trading day", 1546, req<CQ5FtdcTradingDayField>(&A::ReqTradingDay, [](auto&) {}), v("")});
        rows.push_back({"server time", 1542, req<CQ5FtdcQryServerTimeField>(&A::ReqQryServerTime, acc), v()});
        auto x = v();
        x.contract_type = 3;
        rows.push_back({"exchange instrument, all exchanges", 1511,
                        req<CQ5FtdcQryExchangeInstrumentField>(&A::ReqQryExchangeInstrument,
                                                               [&](auto& f) {
                                                                   acc(f);
                                                                   f.InstrumentType = 2;
                                                               }),
                        x});
        auto s = v();
        s.exchange = 3;
        s.contract = "cu2601";
        s.contract_type = 1;
        rows.push_back({"specify instrument", 1517,
                        req<CQ5FtdcQrySpecificInstrumentField>(&A::ReqQrySpecifyInstrument,
                                                               [&](auto& f) {
                                                                   acc(f);
                                                                   set(f.ExchangeID, "SHFE");
                                                                   set(f.InstrumentID, "cu2601");
                                                               }),
                        s});
        rows.push_back(
            {"arbitrage instrument", 1513, req<CQ5FtdcAbiInstrumentField>(&A::ReqQryArbitrageInstrument, acc), v()});
        auto c = v();
        c.exchange = 4;
        c.contract = k_nul_first;
        rows.push_back({"comb instrument copies the instrument whole", 1529,
                        req<CQ5FtdcQryCombInstrumentField>(&A::ReqQryCombInstrument,
                                                           [&](auto& f) {
                                                               acc(f);
                                                               set(f.ExchangeID, "CFFEX");
                                                               set(f.InstrumentID, k_nul_first);
                                                           }),
                        c});
    }
    {
        auto e = v(k_record_spelling);
        e.exchange = 1;
        e.variety = "m";
        rows.push_back({"variety status sends the record's account", 1554,
                        req<CQ5FtdcQryVarietyStatusField>(&A::ReqQryVarietyStatus,
                                                          [&](auto& f) {
                                                              acc(f);
                                                              set(f.ExchangeID, "DCE");
                                                              set(f.VarietyID, "m");
                                                          }),
                        e});
        auto l = v(k_record_spelling);
        l.variety = "abcdefgh";
        rows.push_back({"variety status, 8 characters", 1554,
                        req<CQ5FtdcQryVarietyStatusField>(&A::ReqQryVarietyStatus,
                                                          [&](auto& f) {
                                                              acc(f);
                                                              set(f.VarietyID, "abcdefgh");
                                                          }),
                        l});
        auto r = v("");
        r.exchange = 1;
        r.contract = "m2601";
        rows.push_back({"rule info", 1564,
                        req<CQ5FtdcQryRuLeInfoField>(&A::ReqQryRuLeInfo,
                                                     [&](auto& f) {
                                                         acc(f);
                                                         set(f.ExchangeID, "DCE");
                                                         set(f.InstrumentID, "m2601");
                                                     }),
                        r});
        auto i = v("");
        i.exchange = 1;
        i.variety = "m";
        i.variety2 = "y";
        i.group_no = 77;
        rows.push_back({"inter-variety rules", 1556,
                        req<CQ5FtdcQryRuLeInterVarInfoField>(&A::ReqQryRuLeInterVarInfo,
                                                             [&](auto& f) {
                                                                 acc(f);
                                                                 set(f.ExchangeID, "DCE");
                                                                 set(f.VarietyIDLeg1, "m");
                                                                 set(f.VarietyIDLeg2, "y");
                                                                 f.GroupNo = 77;
                                                             }),
                        i});
        auto a = v("");
        a.exchange = 1;
        a.variety = "jm";
        rows.push_back({"intra-variety rules", 1558,
                        req<CQ5FtdcQryRuLeIntraVarInfoField>(&A::ReqQryRuLeIntraVarInfo,
                                                             [&](auto& f) {
                                                                 acc(f);
                                                                 set(f.ExchangeID, "DCE");
                                                                 set(f.VarietyID, "jm");
                                                             }),
                        a});
        auto cr = v(k_record_spelling);
        cr.exchange = 1;
        rows.push_back({"client ratio sends the record's account", 1560,
                        req<CQ5FtdcQryClientRatioInfoField>(&A::ReqQryClientRatioInfo,
                                                            [&](auto& f) {
                                                                acc(f);
                                                                set(f.ExchangeID, "DCE");
                                                            }),
                        cr});
        auto md = v(k_record_spelling, k_rid);
        md.exchange = 1;
        md.variety = "m";
        rows.push_back({"margin detail: whole request id, the record's account", 1562,
                        req<CQ5FtdcQryRuLeVarietyMarginDetailField>(&A::ReqQryRuLeVarietyMarginDetail,
                                                                    [&](auto& f) {
                                                                        acc(f);
                                                                        set(f.ExchangeID, "DCE");
                                                                        set(f.VarietyID, "m");
                                                                    }),
                        md});
    }
    return rows;
}

TEST(trade_queries_request, every_query_sends_its_package_byte_for_byte) {
    logged_in s;
    ASSERT_TRUE(s.ok);
    const auto rows = bytes_rows();
    std::vector<uint32_t> seen;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        s.a.front.peer(scripted_trade_front::query).clear_packages();
        ASSERT_EQ(row.call(*s.a.api), 0);
        const auto got = s.wait_packages(1);
        ASSERT_EQ(got.size(), 1u);
        const auto want = query_image(row.opcode, row.expect);
        const std::string& p = got[0];
        ASSERT_EQ(p.size(), want.bytes().size());
        EXPECT_EQ(korva_test::get_le(p.data(), 0, 4), want.bytes().size()) << "len_";
        EXPECT_EQ(korva_test::get_le(p.data(), 4, 4), row.opcode);
        const std::string want_body(reinterpret_cast<const char*>(want.body()), want.body_size());
        EXPECT_EQ(p.substr(trade_fixtures::hdr_size), want_body);
        seen.push_back(row.opcode);
    }
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen.size(), 27u) << "every query has a row";
}

TEST(trade_queries_request, logs_name_unknown_exchanges_within_their_field_and_unsupported_flags) {
    logged_in s;
    ASSERT_TRUE(s.ok);
    auto& log = korva_test::log_capture();
    log.clear();
    CQ5FtdcQryOptExecAbandField o;
    std::memset(&o, 0, sizeof(o));
    set(o.AccountID, k_login_spelling);
    std::memcpy(o.ExchangeID, "ABCDEFGH", 8); // no NUL in the field
    std::memset(o.InstrumentID, 'Z', sizeof(o.InstrumentID));
    o.OptExecAbandType = 3;
    EXPECT_EQ(s.a.api->ReqQryOptExecAband(&o), 0);
    CQ5FtdcQryExchangeInstrumentField x;
    std::memset(&x, 0, sizeof(x));
    set(x.AccountID, k_login_spelling);
    std::memcpy(x.ExchangeID, "ABCDEFGH", 8);
    EXPECT_EQ(s.a.api->ReqQryExchangeInstrument(&x), 1200);
    EXPECT_TRUE(trade_api_test::wait_until(
        [&] {
            return log.contains("[ReqQryOptExecAband] ns_quarlo::TS_RET_QRYFRONT_INVAL_EXCHG exchangeid:ABCDEFGH\n") &&
                   log.contains("[ReqQryOptExecAband] trade_server not support this func.") &&
                   log.contains(
                       "[ReqQryExchangeInstrument] ns_quarlo::TS_RET_QRYFRONT_INVAL_EXCHG exchangeid:ABCDEFGH\n");
        },
        3s));
}

// ---- Refusals ----

// A query with a valid record, and the changes that each refusal makes to it.
struct query_case {
    const char* name;
    uint32_t opcode;
    bool v3;
    bool account;
    // variant: -1 null record, 0 valid, 1 another account, 2 an account of 13 characters,
    // 3 + i the i-th own refusal
    std::function<int(CQ5FtdcTraderApiImp&, int)> call;
    std::vector<int> own_codes;
};

template <class F, class = void>
struct has_account : std::false_type {};
template <class F>
struct has_account<F, std::void_t<decltype(&F::AccountID)>> : std::true_type {};

template <class F>
query_case make_case(const char* name, uint32_t opcode, bool v3, bool account, int (CQ5FtdcTraderApiImp::*fn)(F*),
                     std::function<void(F&)> valid, std::vector<std::pair<std::function<void(F&)>, int>> own = {}) {
    query_case c{name, opcode, v3, account, nullptr, {}};
    for (auto& o : own) {
        c.own_codes.push_back(o.second);
    }
    c.call = [fn, valid, own](CQ5FtdcTraderApiImp& api, int variant) {
        if (variant < 0) {
            return (api.*fn)(nullptr);
        }
        F f;
        std::memset(&f, 0, sizeof(f));
        f.RequestID = 3;
        valid(f);
        if constexpr (has_account<F>::value) {
            if (variant == 1) {
                set(f.AccountID, "OTHER1");
            } else if (variant == 2) {
                std::memcpy(f.AccountID, "ACC001ACC0010", 13); // 13 characters, no NUL
            }
        }
        if (variant >= 3) {
            own[static_cast<size_t>(variant - 3)].first(f);
        }
        return (api.*fn)(&f);
    };
    return c;
}

template <class F>
std::function<void(F&)> with_account(std::function<void(F&)> more = nullptr) {
    return [more](F& f) {
        set(f.AccountID, k_record_spelling);
        if (more) {
            more(f);
        }
    };
}

template <class F>
std::function<void(F&)> exchange(const char* name) {
    return [name](F& f) { set(f.ExchangeID, name); };
}
template <class F>
std::function<void(F&)> type(int t) {
    return [t](F& f) { f.InstrumentType = t; };
}

std::vector<query_case> query_cases() {
    using A = CQ5FtdcTraderApiImp;
    using P = CQ5FtdcQryPositionField;
    using PD = CQ5FtdcQryPositionDetailField;
    using AD = CQ5FtdcArbitrageCombineDetailField;
    using O = CQ5FtdcQryOrderField;
    using M = CQ5FtdcQryMatchField;
    using CP = CQ5FtdcQryCombPositionField;
    using MR = CQ5FtdcQryMaxRiskInfoField;
    using QO = CQ5FtdcQuoteOrderField;
    using QN = CQ5FtdcQryQuoteNoticeField;
    using FQ = CQ5FtdcQryForQuoteField;
    using ES = CQ5FtdcQryExchangeStatusField;
    using EI = CQ5FtdcQryExchangeInstrumentField;
    using SI = CQ5FtdcQrySpecificInstrumentField;
    using AI = CQ5FtdcAbiInstrumentField;
    using CI = CQ5FtdcQryCombInstrumentField;
    using VS = CQ5FtdcQryVarietyStatusField;
    const auto bad_order_type = [](auto& f) { f.OrderType = 3; };
    std::vector<query_case> c;
    c.push_back(
        make_case<P>("Position", 1507, false, true, &A::ReqQryPosition, with_account<P>(), {{type<P>(2), 1082}}));
    c.push_back(make_case<PD>("PositionDetail", 1509, false, true, &A::ReqQryPositionDetail, with_account<PD>(),
                              {{type<PD>(-1), 1082}}));
    c.push_back(make_case<AD>("ArbitrageCombineDetail", 1523, true, true, &A::ReqQryArbitrageCombineDetail,
                              with_account<AD>(), {{type<AD>(2), 1082}}));
    for (auto [name, op, fn] : {std::tuple{"OrderInfo", 1503u, &A::ReqQryOrderInfo},
                                std::tuple{"OrderInfo_for_torvik", 1544u, &A::ReqQryOrderInfo_for_torvik}}) {
        c.push_back(
            make_case<O>(name, op, false, true, fn, with_account<O>(), {{type<O>(3), 1082}, {bad_order_type, 52}}));
    }
    c.push_back(make_case<M>("MatchInfo", 1505, false, true, &A::ReqQryMatchInfo, with_account<M>(),
                             {{type<M>(3), 1082}, {bad_order_type, 52}}));
    c.push_back(make_case<CP>("CombPosition", 1527, true, true, &A::ReqQryCombPosition,
                              with_account<CP>(exchange<CP>("CFFEX")), {{exchange<CP>(""), 65}}));
    c.push_back(make_case<MR>("MaxRiskInfo", 1539, true, true, &A::ReqQryMaxRiskInfo,
                              with_account<MR>(exchange<MR>("DCE")), {{exchange<MR>(""), 65}, {type<MR>(3), 53}}));
    c.push_back(make_case<QO>("QuoteOrderInfo", 1535, true, true, &A::ReqQryQuoteOrderInfo,
                              with_account<QO>(exchange<QO>("DCE")), {{exchange<QO>(""), 1200}}));
    c.push_back(make_case<QN>("QuoteNotice", 1533, true, true, &A::ReqQryQuoteNotice, with_account<QN>(),
                              {{exchange<QN>("dce"), 1200}}));
    c.push_back(make_case<FQ>("ForQuote", 1531, true, true, &A::ReqQryForQuote, with_account<FQ>(),
                              {{exchange<FQ>("NONE"), 65}}));
    c.push_back(make_case<ES>("ExchangeStatus", 1515, false, false, &A::ReqQryExchangeStatus, exchange<ES>("SHFE"),
                              {{exchange<ES>(""), 1200}}));
    c.push_back(make_case<EI>("ExchangeInstrument", 1511, false, true, &A::ReqQryExchangeInstrument, with_account<EI>(),
                              {{exchange<EI>("dce"), 1200}, {type<EI>(3), 1082}}));
    c.push_back(make_case<SI>(
        "SpecifyInstrument", 1517, false, true, &A::ReqQrySpecifyInstrument,
        with_account<SI>([](SI& f) { set(f.InstrumentID, "cu2601"); }),
        {{[](SI& f) { f.InstrumentID[0] = '\0'; }, 1039}, {exchange<SI>("NONE"), 1200}, {type<SI>(5), 1082}}));
    c.push_back(make_case<AI>("ArbitrageInstrument", 1513, true, true, &A::ReqQryArbitrageInstrument,
                              with_account<AI>(), {{exchange<AI>("NONE"), 1200}}));
    c.push_back(make_case<CI>("CombInstrument", 1529, true, true, &A::ReqQryCombInstrument, with_account<CI>(),
                              {{exchange<CI>("NONE"), 1200}}));
    c.push_back(make_case<VS>("VarietyStatus", 1554, false, true, &A::ReqQryVarietyStatus, with_account<VS>(),
                              {{exchange<VS>("NONE"), 62}}));
    const auto rule = [&](auto* tag, const char* name, uint32_t op, auto fn) {
        using F = std::remove_pointer_t<decltype(tag)>;
        c.push_back(make_case<F>(name, op, true, true, fn, with_account<F>(exchange<F>("DCE")),
                                 {{exchange<F>(""), 65}, {exchange<F>("SHFE"), 65}, {exchange<F>("dce"), 65}}));
    };
    rule(static_cast<CQ5FtdcQryRuLeInfoField*>(nullptr), "RuLeInfo", 1564, &A::ReqQryRuLeInfo);
    rule(static_cast<CQ5FtdcQryRuLeInterVarInfoField*>(nullptr), "RuLeInterVarInfo", 1556, &A::ReqQryRuLeInterVarInfo);
    rule(static_cast<CQ5FtdcQryRuLeIntraVarInfoField*>(nullptr), "RuLeIntraVarInfo", 1558, &A::ReqQryRuLeIntraVarInfo);
    rule(static_cast<CQ5FtdcQryClientRatioInfoField*>(nullptr), "ClientRatioInfo", 1560, &A::ReqQryClientRatioInfo);
    rule(static_cast<CQ5FtdcQryRuLeVarietyMarginDetailField*>(nullptr), "RuLeVarietyMarginDetail", 1562,
         &A::ReqQryRuLeVarietyMarginDetail);
    c.push_back(make_case<CQ5FtdcQryCapitalField>("CustomerCapital", 1501, false, true, &A::ReqQryCustomerCapital,
                                                  with_account<CQ5FtdcQryCapitalField>()));
    c.push_back(make_case<CQ5FtdcQryAutoExecAbandField>("AutoExecAband", 1548, false, true, &A::ReqQryAutoExecAband,
                                                        with_account<CQ5FtdcQryAutoExecAbandField>()));
    c.push_back(make_case<CQ5FtdcQryOptExecAbandField>("OptExecAband", 1550, false, true, &A::ReqQryOptExecAband,
                                                       with_account<CQ5FtdcQryOptExecAbandField>()));
    c.push_back(make_case<CQ5FtdcQryServerTimeField>("ServerTime", 1542, true, true, &A::ReqQryServerTime,
                                                     with_account<CQ5FtdcQryServerTimeField>()));
    c.push_back(make_case<CQ5FtdcTradingDayField>("TradingDay", 1546, false, false, &A::ReqTradingDay,
                                                  [](CQ5FtdcTradingDayField&) {}));
    return c;
}

TEST(trade_queries_request, refusals_in_their_order_and_the_next_valid_query_alone_is_sent) {
    logged_in s;
    ASSERT_TRUE(s.ok);
    const auto cases = query_cases();
    EXPECT_EQ(cases.size(), 27u);
    for (const auto& q : cases) {
        SCOPED_TRACE(q.name);
        std::vector<std::pair<int, int>> rows{{-1, 62}};
        if (q.account) {
            rows.push_back({1, 1});
            rows.push_back({2, 1});
        }
        for (size_t i = 0; i < q.own_codes.size(); ++i) {
            rows.push_back({static_cast<int>(3 + i), q.own_codes[i]});
        }
        for (auto [variant, code] : rows) {
            SCOPED_TRACE(variant);
            s.a.front.peer(scripted_trade_front::query).clear_packages();
            EXPECT_EQ(q.call(*s.a.api, variant), code);
            ASSERT_EQ(q.call(*s.a.api, 0), 0);
            const auto got = s.wait_packages(1);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(korva_test::decode_hdr(got[0].data()).opcode, q.opcode);
        }
    }
}

TEST(trade_queries_request, the_checks_come_in_order_null_login_account_version) {
    // Not logged in: a null record is 62, anything else 33 (a bad account or field too).
    {
        query_api a;
        ASSERT_TRUE(a.init_connected());
        for (const auto& q : query_cases()) {
            SCOPED_TRACE(q.name);
            EXPECT_EQ(q.call(*a.api, -1), 62);
            EXPECT_EQ(q.call(*a.api, 0), 33);
            EXPECT_EQ(q.call(*a.api, q.account ? 1 : 0), 33);
        }
        EXPECT_EQ(query_packages(a.front).size(), 0u);
    }
    // Server version 2: the account comes before the version, the version before the fields;
    // the other queries are sent.
    logged_in s(2);
    ASSERT_TRUE(s.ok);
    for (const auto& q : query_cases()) {
        SCOPED_TRACE(q.name);
        if (q.account) {
            EXPECT_EQ(q.call(*s.a.api, 1), 1);
        }
        s.a.front.peer(scripted_trade_front::query).clear_packages();
        if (q.v3) {
            EXPECT_EQ(q.call(*s.a.api, 0), 169);
            if (!q.own_codes.empty()) {
                EXPECT_EQ(q.call(*s.a.api, 3), 169);
            }
            std::this_thread::sleep_for(20ms);
            EXPECT_EQ(query_packages(s.a.front).size(), 0u);
        } else {
            EXPECT_EQ(q.call(*s.a.api, 0), 0);
            EXPECT_EQ(s.wait_packages(1).size(), 1u);
        }
    }
}

TEST(trade_queries_request, specify_instrument_refuses_an_empty_instrument_before_the_lock_and_slot) {
    logged_in s;
    ASSERT_TRUE(s.ok);
    CQ5FtdcQrySpecificInstrumentField f;
    std::memset(&f, 0, sizeof(f));
    set(f.AccountID, k_login_spelling);
    // The query lock held elsewhere: a query that took it would spin until it is free.
    s.a.api->native()->lock_query();
    std::atomic<int> r{-1};
    std::thread t([&] { r.store(s.a.api->ReqQrySpecifyInstrument(&f)); });
    const bool done = trade_api_test::wait_until([&] { return r.load() != -1; }, 2s);
    s.a.api->native()->unlock_query();
    t.join();
    EXPECT_TRUE(done) << "it waited for the lock";
    EXPECT_EQ(r.load(), 1039);
}

TEST(trade_queries_request, trading_day_before_the_login_is_33_without_a_line) {
    query_api a;
    ASSERT_TRUE(a.init_connected());
    auto& log = korva_test::log_capture();
    log.clear();
    CQ5FtdcTradingDayField f{};
    EXPECT_EQ(a.api->ReqTradingDay(&f), 33);
    CQ5FtdcQryExchangeStatusField e{};
    set(e.ExchangeID, "DCE");
    EXPECT_EQ(a.api->ReqQryExchangeStatus(&e), 33);
    EXPECT_TRUE(trade_api_test::wait_until(
        [&] { return log.contains("[ReqQryExchangeStatus] ns_quarlo::TS_RET_NOT_LOGIN"); }, 3s));
    EXPECT_FALSE(log.contains("ReqTradingDay"));
}

TEST(trade_queries_request, queries_need_the_query_login_only_and_stop_when_its_front_drops) {
    logged_in s(3, false); // the trade front connected, not logged in
    ASSERT_TRUE(s.ok);
    CQ5FtdcQryCapitalField f{};
    set(f.AccountID, k_login_spelling);
    EXPECT_EQ(s.a.api->ReqQryCustomerCapital(&f), 0);
    EXPECT_EQ(s.wait_packages(1).size(), 1u);

    s.a.front.peer(scripted_trade_front::query).drop_connection();
    ASSERT_TRUE(s.a.spi.wait("disconnected", 1, 2));
    EXPECT_EQ(s.a.api->ReqQryCustomerCapital(&f), 33);
    ASSERT_TRUE(s.a.spi.wait("connected", 2, 2));
    EXPECT_EQ(s.a.api->ReqQryCustomerCapital(&f), 33) << "connected again, not yet logged in";
    ASSERT_TRUE(s.a.login(2));
    s.a.front.peer(scripted_trade_front::query).clear_packages();
    EXPECT_EQ(s.a.api->ReqQryCustomerCapital(&f), 0);
    EXPECT_EQ(s.wait_packages(1).size(), 1u);
}

} // namespace
} // namespace trade_queries_test
