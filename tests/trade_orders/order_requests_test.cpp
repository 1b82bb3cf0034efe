// Order-entry requests on a logged-in Api: the packages they send, byte for byte, and the
// checks that refuse them.
#include <cmath>
#include <functional>

#include "orders_fixture.h"

namespace trade_orders_test {
namespace {

using korva_test::log_capture;
using link_t = scripted_trade_front::link;

// Fixture for the tests that start from a logged-in Api. It adds two ways of reading what the
// scripted front received on the trade link: a total for proving that nothing extra went out, and
// the newest package of one opcode for comparing bytes.
class Requests : public ready_api_test {
protected:
    // Every package on the trade link but heartbeats and the login.
    size_t sent() {
        size_t n = 0;
        for (auto& p : a.front.peer(link_t::trade).packages()) {
            const uint32_t op = korva_test::decode_hdr(p.data()).opcode;
            // && binds tighter than ?:, so a package adds 1 only if it is neither a heartbeat nor
            // a login. Heartbeats must stay out because they would shift the exact totals the
            // tests compare.
            n += op != korva_test::k_op_hb && op != korva_test::k_op_login_req ? 1 : 0;
        }
        return n;
    }
    // An opcode not yet received gives an empty string rather than back() on an empty vector, so a
    // caller's size or content check fails cleanly.
    std::string last_of(uint32_t opcode) {
        const auto v = a.front.of(link_t::trade, opcode);
        return v.empty() ? std::string() : v.back();
    }
};

// One accepted request: send fills a field struct and calls the Api, expected is the package that
// call must produce. The two are written independently, so a wrong conversion in the Api shows as
// a byte difference.
struct bytes_case {
    std::string name;
    std::function<int(CQ5FtdcTraderApiImp&)> send;
    package_image expected;
};

// Builds the table shared by the two byte-comparing tests. Each insert case starts from the same
// defaults on both sides, insert_values() for the image and insert_field() for the request, and
// then changes matching members. A change made on one side only makes the case fail.
std::vector<bytes_case> bytes_cases() {
    std::vector<bytes_case> c;
    {
        auto v = insert_values();
        c.push_back({"plain insert",
                     [](CQ5FtdcTraderApiImp& api) {
                         auto f = insert_field();
                         return api.ReqInsertOrder(&f);
                     },
                     trade_fixtures::insert_image(v)});
    }
    {
        auto v = insert_values();
        v.type_second = 1; // OrderType 8: (7, 1)
        v.type_first = 7;
        v.validity = 3;        // OrderProperty '1'
        v.instrument_type = 2; // InstrumentType 1
        v.amount = 5;          // 2^32 + 5
        c.push_back({"order type 8, property 1, type 1, wide amount",
                     [](CQ5FtdcTraderApiImp& api) {
                         auto f = insert_field();
                         f.OrderType = 8;
                         f.OrderProperty = '1';
                         f.InstrumentType = 1;
                         // The request's amount is 64 bits wide and the package carries the low
                         // 32: 4294967301 - 4294967296 = 5, which is why the image above has 5.
                         f.OrderAmount = (int64_t{1} << 32) + 5;
                         return api.ReqInsertOrder(&f);
                     },
                     trade_fixtures::insert_image(v)});
    }
    {
        // The hedge byte depends on the exchange as well as on Speculator: 2 goes out as hedge 3
        // here on exchange 4, but as hedge 1 in the next case on exchange 3. The client id is
        // looked up under the same pair, (4, 2) here and (3, 2) there.
        auto v = insert_values();
        v.type_second = 2; // OrderType 2: (1, 2)
        v.type_first = 1;
        v.exchange_id = 4;
        v.instrument = "IF2501";
        v.client_id = directory_spec::client_id(4, 2);
        v.hedge = 3;
        c.push_back({"order type 2, speculator 2 on CFFEX",
                     [](CQ5FtdcTraderApiImp& api) {
                         auto f = insert_field("IF2501");
                         f.OrderType = 2;
                         f.Speculator = 2;
                         return api.ReqInsertOrder(&f);
                     },
                     trade_fixtures::insert_image(v)});
    }
    {
        auto v = insert_values();
        v.client_id = directory_spec::client_id(3, 2);
        v.hedge = 1;
        c.push_back({"speculator 2 on SHFE",
                     [](CQ5FtdcTraderApiImp& api) {
                         auto f = insert_field();
                         f.Speculator = 2;
                         return api.ReqInsertOrder(&f);
                     },
                     trade_fixtures::insert_image(v)});
    }
    // Each row is instrument, exchange id and the minimum the package must carry when the caller
    // asks for 5. Exchanges 1 and 6 drop the request's value and send 0; exchanges 2, 4 and 5 pass
    // the 5 through.
    for (const auto& [instrument, ex, min] : std::vector<std::tuple<const char*, uint8_t, uint32_t>>{
             {"m2501", 1, 0}, {"lc2501", 6, 0}, {"SR501", 2, 5}, {"IF2501", 4, 5}, {"sc2501", 5, 5}}) {
        auto v = insert_values();
        v.exchange_id = ex;
        v.instrument = instrument;
        v.client_id = directory_spec::client_id(ex, 0);
        v.min_match = min;
        const std::string name = std::string("min match 5 on ") + instrument;
        // A structured binding cannot be captured by a lambda in C++17, so the name is copied into
        // an ordinary variable. The lambda then owns its string, which matters because it runs
        // after the loop has ended.
        const std::string inst = instrument;
        c.push_back({name,
                     [inst](CQ5FtdcTraderApiImp& api) {
                         auto f = insert_field(inst.c_str());
                         f.MinMatchAmount = 5;
                         // The amount has to be at least the minimum match of 5. The default
                         // amount is below 4, as the refusal row for a minimum above the amount
                         // shows, so it is raised here and in the image.
                         f.OrderAmount = 6;
                         return api.ReqInsertOrder(&f);
                     },
                     [&] {
                         // This lambda is called on the spot, so the image is built with amount 6
                         // while v still belongs to this iteration.
                         v.amount = 6;
                         return trade_fixtures::insert_image(v);
                     }()});
    }
    {
        trade_fixtures::cancel_req v = cancel_values();
        // Twenty characters is the longest OrderSysID a cancel accepts; the refusal table has the
        // 21-character counterpart, which returns 132.
        v.order_sys_id = "ABCDEFGHIJ0123456789";
        c.push_back({"cancel with a 20-character OrderSysID",
                     [](CQ5FtdcTraderApiImp& api) {
                         auto f = cancel_field();
                         std::strcpy(f.OrderSysID, "ABCDEFGHIJ0123456789");
                         return api.ReqCancelOrder(&f);
                     },
                     trade_fixtures::cancel_image(1008, v)});
        // The same values are reused for the quote cancel, which shares the cancel layout and
        // differs in opcode, 1017 instead of 1008. The first case already holds its finished
        // image, so changing v here does not affect it.
        v.exchange_id = 1;
        v.instrument = "m2501";
        v.order_sys_id = "SYS1";
        c.push_back({"quote cancel",
                     [](CQ5FtdcTraderApiImp& api) {
                         auto f = cancel_field("m2501");
                         return api.ReqQuoteCancel(&f);
                     },
                     trade_fixtures::cancel_image(1017, v)});
    }
    c.push_back({"exec cancel cuts OrderSysID to 20",
                 [](CQ5FtdcTraderApiImp& api) {
                     CQ5FtdcCancelOptExecAbandField f;
                     std::memset(&f, 0, sizeof(f));
                     f.RequestID = 105;
                     std::strcpy(f.AccountID, k_account);
                     f.Q5OrderID = 9002;
                     // This id has 25 characters. Unlike the order cancel and the quote cancel,
                     // which refuse anything over 20, this request succeeds and sends the first
                     // 20, dropping "XYZUV".
                     std::strcpy(f.OrderSysID, "ABCDEFGHIJ0123456789XYZUV");
                     std::strcpy(f.InstrumentID, "m2501");
                     return api.ReqCancelOptExecOrAband(&f);
                 },
                 trade_fixtures::exec_cancel_image(105, k_account_no, 1, 9002, "ABCDEFGHIJ0123456789", "m2501")});
    {
        // With a buy amount of 0 the quote has only a sell side, and it then needs a QuoteID that
        // reads as a nonzero number: "123" goes out as 123. The client id comes from index 3 of
        // exchange 1, where the plain orders in this table use index 0.
        trade_fixtures::quote_req v;
        v.local_order_id = 78;
        v.request_id = 102;
        v.account_no = k_account_no;
        v.sell_amount = 3;
        v.client_id = directory_spec::client_id(1, 3);
        v.quote_id = 123;
        v.sell_price = 10.5;
        v.exchange_id = 1;
        v.buy_hedge = 1;
        v.sell_hedge = 1;
        v.buy_open_close = 1;
        v.sell_open_close = 2;
        v.instrument = "m2501";
        v.instrument_type = 1;
        v.seat = 4;
        v.validity = 1;
        v.session_id = k_trade_session;
        c.push_back({"one-sided quote",
                     [](CQ5FtdcTraderApiImp& api) {
                         auto f = quote_field();
                         f.BuyOrderAmount = 0;
                         std::strcpy(f.QuoteID, "123");
                         return api.ReqQuoteInsert(&f);
                     },
                     trade_fixtures::quote_image(v)});
    }
    c.push_back({"for quote",
                 [](CQ5FtdcTraderApiImp& api) {
                     CQ5FtdcForQuoteField f;
                     // Only three members are filled in after the memset. The exchange id 2 and
                     // the client id in the expected image are not in the request, so the Api has
                     // to derive them from the instrument.
                     std::memset(&f, 0, sizeof(f));
                     f.RequestID = 106;
                     std::strcpy(f.AccountID, k_account);
                     std::strcpy(f.InstrumentID, "SR501");
                     return api.ReqForQuote(&f);
                 },
                 trade_fixtures::for_quote_image(106, k_account_no, "SR501", 2, directory_spec::client_id(2, 0))});
    c.push_back({"cancel all",
                 [](CQ5FtdcTraderApiImp& api) {
                     CQ5FtdcCancelAllOrderField f;
                     std::memset(&f, 0, sizeof(f));
                     // The package has 32 bits for the request id, so 4294967296 + 107 arrives as
                     // 107.
                     f.RequestID = (int64_t{1} << 32) + 107;
                     std::strcpy(f.AccountID, k_account);
                     return api.ReqCancelAllOrder(&f);
                 },
                 trade_fixtures::cancel_all_image(107, k_trade_session, k_account_no)});
    {
        // OptExecAbandType 2 on exchange 6 must go out as flag 3 with offset_flag 1. The caller's
        // value is translated, not copied, so the two numbers are meant to differ.
        trade_fixtures::exec_req v;
        v.request_id = 103;
        v.local_order_id = 79;
        v.account_no = k_account_no;
        v.amount = 4;
        v.client_id = directory_spec::client_id(6, 0);
        v.instrument = "lc2501";
        v.exchange_id = 6;
        v.flag = 3;
        v.offset_flag = 1;
        v.hedge = 1;
        v.open_close = 2;
        v.seat = 5;
        c.push_back({"abandonment on GFEX",
                     [](CQ5FtdcTraderApiImp& api) {
                         auto f = exec_field("lc2501");
                         f.OptExecAbandType = 2;
                         return api.ReqOptExecOrAband(&f);
                     },
                     trade_fixtures::exec_image(v)});
    }
    {
        // A combination carries the account both as text and as its number, along with the trade
        // session. Its exchange is taken from the request's ExchangeID text, as the combination
        // refusals show, not from the two-legged instrument name.
        trade_fixtures::comb_req v;
        v.request_id = 104;
        v.local_order_id = 80;
        v.account_id = k_account;
        v.account_no = k_account_no;
        v.exchange_id = 1;
        v.speculator = 1;
        v.status = 1;
        v.amount = 6;
        v.client_id = directory_spec::client_id(1, 0);
        v.instrument = "SP m2501&m2505";
        v.session_id = k_trade_session;
        c.push_back({"combination",
                     [](CQ5FtdcTraderApiImp& api) {
                         auto f = comb_field();
                         return api.ReqCombPosi(&f);
                     },
                     trade_fixtures::comb_image(v)});
    }
    return c;
}

// Runs every case against one session. Several cases share an opcode, so the count is read before
// the send and the wait is for one more than that, never for a fixed number.
TEST_F(Requests, EachPackageIsTheImageBuiltFromItsOffsets) {
    for (auto& c : bytes_cases()) {
        SCOPED_TRACE(c.name);
        // The opcode is read from the expected image's own header, which spares the table a
        // separate column that could disagree with it.
        const uint32_t op = korva_test::decode_hdr(reinterpret_cast<const char*>(c.expected.bytes().data())).opcode;
        const size_t before = a.front.count(link_t::trade, op);
        ASSERT_EQ(c.send(*a.api), 0);
        ASSERT_TRUE(a.front.wait_count(link_t::trade, op, before + 1, 5s));
        const std::string got = last_of(op);
        // This must be an ASSERT: the reads at offsets 0 and 8 below would run past the end of an
        // empty or short package.
        ASSERT_EQ(got.size(), c.expected.bytes().size());
        EXPECT_EQ(korva_test::get_le(got.data(), 0, 4), got.size()); // len_
        EXPECT_EQ(korva_test::get_le(got.data(), 8, 4), got.size()); // pkg_len_
        const std::string want(c.expected.bytes().begin(), c.expected.bytes().end());
        // Only the bodies are compared as a whole. Of the header, this test checks the opcode
        // through the wait and the two length members above.
        EXPECT_EQ(body_of(got), body_of(want));
    }
}

// The insert takes its slot without zeroing it and sets every byte itself: a slot left full of
// another writer's bytes (taken, written, never posted) shows through none of them.
TEST_F(Requests, AnInsertSetsEveryByteOfASlotLeftWritten) {
    // The native object under the Api gives direct access to the trade lock and to the ring's
    // slots, which the public requests do not expose.
    q5_api::q5_trader_api_imp& native = *a.api->native();
    for (auto& c : bytes_cases()) {
        const uint32_t op = korva_test::decode_hdr(reinterpret_cast<const char*>(c.expected.bytes().data())).opcode;
        // The table also holds cancels, quotes and the like. They are passed over because the rule
        // under test concerns the insert alone.
        if (op != ns_quarlo::pkg_order_insert_req::pkg_opcode) {
            continue;
        }
        SCOPED_TRACE(c.name);
        // The slot is taken under the trade lock, so no other sender can use the ring while its
        // bytes are overwritten.
        native.lock_trade();
        const q5_api::rb_field_t left = native.get_rb_field(static_cast<int>(op), 1, 0);
        // The whole slot: any byte of it past the body the insert sets would go out as well.
        const size_t body = ns_quarlo::request_slot_size(op) - ns_quarlo::pkg_hdr_size;
        EXPECT_EQ(body, sizeof(ns_quarlo::pkg_order_insert_req));
        if (left.first != nullptr) {
            // The filler is nonzero on purpose. Many expected bytes are 0, so a byte the insert
            // failed to write would go unnoticed in a zeroed slot, but shows up here as 0xA5.
            std::memset(left.first, 0xA5, body);
        }
        // The lock is released before the ASSERT below. A failing ASSERT returns from the test at
        // once and would otherwise leave the lock held; the size check above is an EXPECT for the
        // same reason.
        native.unlock_trade();
        ASSERT_NE(left.first, nullptr);
        const size_t before = a.front.count(link_t::trade, op);
        ASSERT_EQ(c.send(*a.api), 0);
        ASSERT_TRUE(a.front.wait_count(link_t::trade, op, before + 1, 5s));
        const std::string want(c.expected.bytes().begin(), c.expected.bytes().end());
        EXPECT_EQ(body_of(last_of(op)), body_of(want));
    }
}

// One call that is expected to be turned down, with its return code and, where given, the log
// line. The line matters where several checks share a code, since it tells which of them refused.
struct refusal {
    const char* name;
    std::function<int(CQ5FtdcTraderApiImp&)> send;
    int code;
    const char* line; // "" when the row checks no line
};

// Returns a call that builds a fresh default insert each time, lets mutate spoil it and sends it.
// Nothing carries over from one row to the next, so a refusal is due to the row's own change.
template <class F, class M>
std::function<int(CQ5FtdcTraderApiImp&)> insert_with(M mutate) {
    return [mutate](CQ5FtdcTraderApiImp& api) {
        auto f = insert_field();
        mutate(f);
        return api.ReqInsertOrder(&f);
    };
}

// Builds the rows in groups: inserts, cancels, option exercises, combinations, quotes, then quote
// cancels and two odd ones. Each starts from a request that would be accepted and alters just
// enough to trip one check.
std::vector<refusal> refusals() {
    using I = CQ5FtdcInsertOrderField;
    std::vector<refusal> r;
    r.push_back({"null insert", [](CQ5FtdcTraderApiImp& api) { return api.ReqInsertOrder(nullptr); }, 62,
                 "check_input_param failed,tde_ret<62>\n"});
    r.push_back({"account", insert_with<I>([](I& f) { std::strcpy(f.AccountID, "OTHER"); }), 1,
                 "check_input_param failed,tde_ret<1>\n"});
    r.push_back({"insert type 3", insert_with<I>([](I& f) { f.InsertType = 3; }), 124,
                 "[ReqInsertOrder] ns_quarlo::TS_RET_TRADE_INVALID_INSERT_TYPE,InsertType<3>\n"});
    // Code 76 comes from two checks. OpenCloseType 3 is refused with a line that quotes the value,
    // while 4 on DCE, further down, is refused with a line that names the exchange.
    r.push_back({"open close 3", insert_with<I>([](I& f) { f.OpenCloseType = 3; }), 76,
                 "[ReqInsertOrder] ns_quarlo::TS_RET_TRADE_OPENCLOSETYPE_INVALID,OpenCloseType<3>\n"});
    r.push_back({"order property x", insert_with<I>([](I& f) { f.OrderProperty = 'x'; }), 78, ""});
    r.push_back({"amount 0", insert_with<I>([](I& f) { f.OrderAmount = 0; }), 45,
                 "[ReqInsertOrder] ns_quarlo::TS_RET_TRADE_INVALID_ORDER_AMOUNT\n"});
    r.push_back({"order type 52", insert_with<I>([](I& f) { f.OrderType = 52; }), 52, ""});
    r.push_back({"unknown instrument", insert_with<I>([](I& f) { std::strcpy(f.InstrumentID, "zz2501"); }), 65,
                 "[ReqInsertOrder] ns_quarlo::TS_RET_NOT_FIND_EXCHANGE_ID:0\n"});
    r.push_back({"speculator 5", insert_with<I>([](I& f) { f.Speculator = 5; }), 75,
                 "[convert_req_speculator_to_hedge] convert_ret:75\n"});
    r.push_back({"open close 4 on DCE", insert_with<I>([](I& f) {
                     std::strcpy(f.InstrumentID, "m2501");
                     f.OpenCloseType = 4;
                 }),
                 76, "EXCHANGE_ID_DCE ns_quarlo::TS_RET_TRADE_OPENCLOSETYPE_INVALID\n"});
    r.push_back({"arbitrage on GFEX", insert_with<I>([](I& f) {
                     std::strcpy(f.InstrumentID, "lc2501");
                     f.OrderType = 4;
                     f.InstrumentType = 1;
                 }),
                 53, "ORDER_TYPE_ARBITRAGE TS_RET_TRADE_INVALID_CONTRACT_TYPE\n"});
    // Code 79 also has two sources. A minimum of 4 is more than the default amount and gives the
    // general line; -1 is not above the amount and is caught by the SHFE check with its own line.
    r.push_back({"min match above amount on SHFE", insert_with<I>([](I& f) { f.MinMatchAmount = 4; }), 79,
                 "ns_quarlo::TS_RET_TRADE_MINMATCHAMOUNT_INVALID\n"});
    r.push_back({"min match -1 on SHFE", insert_with<I>([](I& f) { f.MinMatchAmount = -1; }), 79,
                 "EXCHANGE_ID_SHFE ns_quarlo::TS_RET_TRADE_MINMATCHAMOUNT_INVALID\n"});
    // Speculator 1 is a valid value and passes the conversion that stops 5 with code 75. It fails
    // later, with 13, because account 1001 has no client id for that speculator on exchange 3.
    r.push_back({"no client id for speculator 1", insert_with<I>([](I& f) { f.Speculator = 1; }), 13,
                 "[ReqInsertOrder] get_client_id fail,account_no<1001>,exchange_id<3>,Speculator<1>\n"});
    r.push_back({"cancel null", [](CQ5FtdcTraderApiImp& api) { return api.ReqCancelOrder(nullptr); }, 62, ""});
    r.push_back({"cancel 21-character OrderSysID",
                 [](CQ5FtdcTraderApiImp& api) {
                     auto f = cancel_field();
                     std::strcpy(f.OrderSysID, "ABCDEFGHIJ0123456789X");
                     return api.ReqCancelOrder(&f);
                 },
                 132, "cancel OrderSysID invalid. \n"});
    r.push_back({"cancel unknown instrument",
                 [](CQ5FtdcTraderApiImp& api) {
                     auto f = cancel_field("zz1");
                     return api.ReqCancelOrder(&f);
                 },
                 65, "[ReqCancelOrder] ns_quarlo::TS_RET_NOT_FIND_EXCHANGE_ID:0\n"});
    // The std::function parameter fixes the type that auto& stands for in the rows' lambdas. The
    // inner lambda copies m, so the row stays usable after this function returns.
    auto exec_with = [](std::function<void(CQ5FtdcOptExecOrAbandField&)> m) {
        return [m](CQ5FtdcTraderApiImp& api) {
            auto f = exec_field();
            m(f);
            return api.ReqOptExecOrAband(&f);
        };
    };
    // IF2501 is a known instrument, and the line shows it resolved to exchange 4. Code 65 here
    // means the exchange does not take exercises, not that the lookup failed.
    r.push_back({"exercise on CFFEX", exec_with([](auto& f) { std::strcpy(f.InstrumentID, "IF2501"); }), 65,
                 "[ReqOptExecOrAband] invalid exchange_id:4.\n"});
    r.push_back({"exec speculator 9", exec_with([](auto& f) { f.Speculator = 9; }), 75, ""});
    r.push_back({"exec flag 3", exec_with([](auto& f) { f.OptExecAbandType = 3; }), 169,
                 "[ReqOptExecOrAband] trade_server not support this func.\n"});
    r.push_back({"exec amount -1", exec_with([](auto& f) { f.OrderAmount = -1; }), 45,
                 "[ReqOptExecOrAband] Invalid order volume\n"});
    r.push_back({"exec open close 4 on DCE", exec_with([](auto& f) { f.OpenCloseType = 4; }), 76,
                 "[ReqOptExecOrAband] Invalid open_close_flag.exchange_id<1>\n"});
    auto comb_with = [](std::function<void(CQ5FtdcCombPosiField&)> m) {
        return [m](CQ5FtdcTraderApiImp& api) {
            auto f = comb_field();
            m(f);
            return api.ReqCombPosi(&f);
        };
    };
    // SHFE resolves to 3 and is refused for combinations; the unknown "XX" below resolves to 0.
    // Both return 65, so only the number in the log line separates them.
    r.push_back({"combination on SHFE", comb_with([](auto& f) { std::strcpy(f.ExchangeID, "SHFE"); }), 65,
                 "[ReqCombPosi] ns_quarlo::TS_RET_NOT_FIND_EXCHANGE_ID: 3\n"});
    r.push_back({"combination unknown exchange", comb_with([](auto& f) { std::strcpy(f.ExchangeID, "XX"); }), 65,
                 "[ReqCombPosi] ns_quarlo::TS_RET_NOT_FIND_EXCHANGE_ID. ex_id=0\n"});
    r.push_back({"combination speculator 5", comb_with([](auto& f) { f.ComSpeculator = 5; }), 75, ""});
    r.push_back({"combination status 3", comb_with([](auto& f) { f.ComStatus = 3; }), 137, ""});
    r.push_back({"combination amount 0", comb_with([](auto& f) { f.ComAmount = 0; }), 45, ""});
    auto quote_with = [](std::function<void(CQ5FtdcQuoteInsertField&)> m) {
        return [m](CQ5FtdcTraderApiImp& api) {
            auto f = quote_field();
            m(f);
            return api.ReqQuoteInsert(&f);
        };
    };
    r.push_back({"quote insert type 2", quote_with([](auto& f) { f.InsertType = 2; }), 124, ""});
    r.push_back({"quote local id -1", quote_with([](auto& f) { f.LocalOrderID = -1; }), 12,
                 "[ReqQuoteInsertOrder] LocalOrderID<-1> invalid."});
    // Quotes, quote cancels and quote requests return 64 for an unknown instrument, where the
    // insert and the order cancel return 65.
    r.push_back({"quote unknown instrument", quote_with([](auto& f) { std::strcpy(f.InstrumentID, "zz1"); }), 64, ""});
    // The two sides are not treated alike: a sell amount of 0 is refused, while a buy amount of 0
    // is allowed and makes the quote one-sided. Negative amounts are refused on either side.
    r.push_back({"quote sell 0", quote_with([](auto& f) { f.SellOrderAmount = 0; }), 45, ""});
    r.push_back({"quote sell -1", quote_with([](auto& f) { f.SellOrderAmount = -1; }), 45, ""});
    r.push_back({"quote buy -1", quote_with([](auto& f) { f.BuyOrderAmount = -1; }), 45, ""});
    // A one-sided quote has to name the quote it answers, so a QuoteID that reads as 0 is refused
    // with 62.
    r.push_back({"one-sided quote id 0", quote_with([](auto& f) {
                     f.BuyOrderAmount = 0;
                     std::strcpy(f.QuoteID, "0");
                 }),
                 62, "[ReqQuoteInsertOrder] QuoteID = 0\n"});
    r.push_back({"quote instrument type 2", quote_with([](auto& f) { f.InstrumentType = 2; }), 1082,
                 "[ReqQuoteInsert] InstrumentType<2> invalid.\n"});
    r.push_back({"quote sell open close 3", quote_with([](auto& f) { f.SellOpenCloseType = 3; }), 76,
                 "[ReqQuoteInsertOrder] ns_quarlo::TS_RET_TRADE_OPENCLOSETYPE_INVALID,OpenCloseType<3>\n"});
    r.push_back({"quote property 1", quote_with([](auto& f) { f.OrderProperty = '1'; }), 78, ""});
    r.push_back({"quote speculator 7", quote_with([](auto& f) { f.SellSpeculator = 7; }), 75, ""});
    r.push_back({"quote equal prices", quote_with([](auto& f) { f.SellInsertPrice = f.BuyInsertPrice; }), 93, ""});
    // Every ordered comparison with NaN is false, so a check written as "refuse if sell <= buy"
    // would let this price through. The row requires the same 93 as for equal prices.
    r.push_back({"quote NaN price", quote_with([](auto& f) { f.SellInsertPrice = std::nan(""); }), 93, ""});
    r.push_back({"quote 33-character id", quote_with([](auto& f) {
                     // The memset fills the whole array and leaves no terminating null. This is
                     // the one row with code 0, and the test below therefore counts an extra
                     // package for it.
                     std::memset(f.QuoteID, '7', sizeof(f.QuoteID));
                     f.BuyOrderAmount = 0;
                 }),
                 0, ""}); // read within the field: a number, so a one-sided quote goes out
    r.push_back({"quote cancel 21-character OrderSysID",
                 [](CQ5FtdcTraderApiImp& api) {
                     auto f = cancel_field("m2501");
                     std::strcpy(f.OrderSysID, "ABCDEFGHIJ0123456789X");
                     return api.ReqQuoteCancel(&f);
                 },
                 132, "quote cancel OrderSysID invalid. \n"});
    r.push_back({"quote cancel unknown instrument",
                 [](CQ5FtdcTraderApiImp& api) {
                     auto f = cancel_field("zz1");
                     return api.ReqQuoteCancel(&f);
                 },
                 64, ""});
    r.push_back({"for quote unknown instrument",
                 [](CQ5FtdcTraderApiImp& api) {
                     CQ5FtdcForQuoteField f;
                     std::memset(&f, 0, sizeof(f));
                     std::strcpy(f.AccountID, k_account);
                     std::strcpy(f.InstrumentID, "zz1");
                     return api.ReqForQuote(&f);
                 },
                 64, ""});
    // Again the array is filled to its last byte with no terminator. The name must be read within
    // its bounds and then be refused like any other unknown instrument.
    r.push_back({"136-character instrument",
                 insert_with<I>([](I& f) { std::memset(f.InstrumentID, 'c', sizeof(f.InstrumentID)); }), 65, ""});
    return r;
}

// After each refused call a default insert is sent. It has to succeed, be the only new package and
// match its image exactly, which would fail if the refusal had kept a lock, posted a slot or left
// its own values behind.
TEST_F(Requests, RefusalsReturnTheirCodeAndLeaveNothingBehind) {
    for (auto& row : refusals()) {
        SCOPED_TRACE(row.name);
        // Cleared for each row, so that a line logged by an earlier row cannot satisfy this one.
        log_capture().clear();
        const size_t before = sent();
        EXPECT_EQ(row.send(*a.api), row.code);
        if (row.line[0] != '\0') {
            EXPECT_TRUE(log_capture().contains(row.line));
        }
        // The final 1 is the follow-up insert. With 10 packages before, a refused row must end at
        // 11, and the accepted one-sided quote at 12.
        const size_t expected = before + (row.code == 0 ? 1 : 0) + 1;
        auto f = insert_field();
        ASSERT_EQ(a.api->ReqInsertOrder(&f), 0); // no lock, no block left behind
        ASSERT_TRUE(wait_until([&] { return sent() >= expected; }, 5s));
        // The wait above ends as soon as the count is reached. The short pause gives a surplus
        // package time to arrive before the exact comparison.
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(sent(), expected);
        EXPECT_EQ(body_of(last_of(1005)), body_of(bytes_of(trade_fixtures::insert_image(insert_values()))));
    }
}

// Covers the content of a warm order, the spacing between it and any earlier order, and the
// handling of its answers, in that sequence within one session.
TEST_F(Requests, WarmOrderGoesOutAtMostEvery100Ms) {
    ASSERT_EQ(a.api->ReqWarmInsertOrder(), 0);
    ASSERT_TRUE(a.front.wait_count(link_t::trade, 1005, 1, 5s));
    trade_fixtures::insert_req v;
    v.buy_sell = 2;
    v.exchange_id = 1;
    v.hedge = 1;
    v.open_close = 1;
    v.account_no = k_account_no;
    v.type_first = 1;
    v.type_second = 1;
    v.amount = 1;
    v.validity = 1;
    v.instrument_type = 1;
    // The package names the bare variety "m" on exchange 1, with that exchange's client id. In the
    // last test of the file both are zero.
    v.instrument = "m";
    v.client_id = directory_spec::client_id(1, 0);
    v.insert_type = 3;
    EXPECT_EQ(body_of(last_of(1005)), body_of(bytes_of(trade_fixtures::insert_image(v))));

    // A warm order asked for 50 ms after an order (warm, or over TCP) is held back. Only a try
    // whose two calls came within 90 ms shows it (an order's stamp may be a clock tick early), so
    // a thread that overslept under load tries again. A TCP order after the pair marks where the
    // front has them all: the ring keeps their order.
    const auto is_warm = [](const std::string& pkg) {
        return pkg.size() > trade_fixtures::hdr_size + 223 && pkg[trade_fixtures::hdr_size + 223] == 3;
    };
    // Sends first, then a warm order 50 ms later, then an ordinary insert as a marker. If the warm
    // order is held back the count grows by 2, otherwise by 3.
    const auto held_back_after = [&](const char* what, const std::function<int()>& first) {
        for (int tries = 0; tries < 10; ++tries) {
            std::this_thread::sleep_for(110ms); // the last order is over 100 ms old
            const size_t before = a.front.count(link_t::trade, 1005);
            const auto t0 = std::chrono::steady_clock::now();
            EXPECT_EQ(first(), 0) << what;
            std::this_thread::sleep_for(50ms);
            // A warm order that is held back still returns 0, so the caller cannot tell from the
            // result; only the front's count shows it.
            EXPECT_EQ(a.api->ReqWarmInsertOrder(), 0) << what;
            const auto span = std::chrono::steady_clock::now() - t0;
            auto mark = insert_field();
            EXPECT_EQ(a.api->ReqInsertOrder(&mark), 0) << what;
            // Both conditions are needed. Had the warm order gone out, the count would reach
            // before + 2 with it as the newest package, and the wait would go on until the marker
            // arrives.
            EXPECT_TRUE(wait_until(
                [&] { return a.front.count(link_t::trade, 1005) >= before + 2 && !is_warm(last_of(1005)); }, 5s))
                << what;
            // A pair that took longer proves nothing, since the second call may rightly have been
            // sent after 100 ms. Such a try is dropped and the loop starts over, up to ten times.
            if (span <= 90ms) {
                EXPECT_EQ(a.front.count(link_t::trade, 1005), before + 2) << what;
                return;
            }
        }
        ADD_FAILURE() << what << ": no try came within 90 ms";
    };
    held_back_after("after a warm order", [&] { return a.api->ReqWarmInsertOrder(); });
    held_back_after("after a TCP order", [&] {
        auto f = insert_field();
        return a.api->ReqInsertOrder(&f);
    });

    // A caller's 100 ms cadence is never held back by the clock's grain.
    const size_t sent_before = a.front.count(link_t::trade, 1005);
    // Each call follows a 100 ms sleep and must add one package of its own, so a limiter that
    // rounds the elapsed time down to just under 100 ms fails here.
    for (size_t n = 1; n <= 6; ++n) {
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(a.api->ReqWarmInsertOrder(), 0);
        EXPECT_TRUE(a.front.wait_count(link_t::trade, 1005, sent_before + n, 5s)) << n;
    }

    // Its answer makes no callback, error or not.
    for (uint32_t err : {0u, 31u}) {
        auto p = trade_fixtures::answer(1006);
        // An answer holds the error at offset 0 and the insert type at 218. Type 3 marks it as
        // belonging to a warm order, tried once with error 0 and once with 31.
        p.u32(0, err).u8(218, 3);
        a.front.send(link_t::trade, bytes_of(p));
    }
    auto p = trade_fixtures::answer(1006);
    // An ordinary answer follows on the same link as an end marker. Exactly one event, carrying
    // request id 4242, shows that the two before it were swallowed.
    p.u8(218, 1).i64(4, 4242);
    a.front.send(link_t::trade, bytes_of(p));
    ASSERT_TRUE(a.spi.wait_events(1));
    const auto ev = a.spi.events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(order_spi::record_of<CQ5FtdcRspOperOrderField>(ev[0]).RequestID, 4242);
}

// These requests check their argument and then report success without sending a package. Null
// returns 62 and logs the method's own line; a zeroed field returns 0.
TEST_F(Requests, TheNineThatSendNothing) {
    CQ5FtdcPerformOffsetField po{};
    CQ5FtdcQryPerformOffsetField qpo{};
    CQ5FtdcOptOffsetField oo{};
    CQ5FtdcQryOptOffsetField qoo{};
    CQ5FtdcQryExtOrderField qeo{};
    CQ5FtdcPricesTriggerField pt{};
    CQ5FtdcCancelExtOrderField ceo{};
    struct row {
        const char* line;
        // The flag selects the argument: true passes null, false passes the zeroed field declared
        // above.
        std::function<int(bool)> call;
    };
    CQ5FtdcTraderApiImp& api = *a.api;
    const std::vector<row> rows{
        {"[ReqPerformOffset] input para is nullptr.\n",
         [&](bool n) { return api.ReqPerformOffset(n ? nullptr : &po); }},
        {"[ReqCancelPerformOffset] input para is nullptr.\n",
         [&](bool n) { return api.ReqCancelPerformOffset(n ? nullptr : &po); }},
        {"[ReqQryPerformOffset] input para is nullptr.\n",
         [&](bool n) { return api.ReqQryPerformOffset(n ? nullptr : &qpo); }},
        {"[ReqOptOffset] input para is nullptr.\n", [&](bool n) { return api.ReqOptOffset(n ? nullptr : &oo); }},
        {"[ReqCancelOptOffset] input para is nullptr.\n",
         [&](bool n) { return api.ReqCancelOptOffset(n ? nullptr : &oo); }},
        {"[ReqQryOptOffset] input para is nullptr.\n", [&](bool n) { return api.ReqQryOptOffset(n ? nullptr : &qoo); }},
        {"[ReqQryExtOrder] input para is nullptr.\n", [&](bool n) { return api.ReqQryExtOrder(n ? nullptr : &qeo); }},
        {"[ReqPricesTrigger] input para is nullptr.\n",
         [&](bool n) { return api.ReqPricesTrigger(n ? nullptr : &pt); }},
        {"[ReqCancelExtOrder] input para is nullptr.\n",
         [&](bool n) { return api.ReqCancelExtOrder(n ? nullptr : &ceo); }},
    };
    const size_t before = sent();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        log_capture().clear();
        EXPECT_EQ(r.call(true), 62);
        EXPECT_TRUE(log_capture().contains(r.line));
        EXPECT_EQ(r.call(false), 0);
    }
    // No marker package follows here, so the only way to see that nothing was sent is to allow
    // time for it and compare the totals.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sent(), before);
}

TEST(RequestsLoggedOut, PerformOffsetWantsTheTradeLogin) {
    // start() is not called, so there is no trade login, and the refusals here come back as 33.
    order_api a;
    CQ5FtdcPerformOffsetField po{};
    log_capture().clear();
    EXPECT_EQ(a.api->ReqPerformOffset(&po), 33);
    EXPECT_TRUE(log_capture().contains("[ReqPerformOffset] user is not logined in.\n"));
    EXPECT_EQ(a.api->ReqCancelPerformOffset(&po), 33);
    CQ5FtdcOptOffsetField oo{};
    // Not every request that sends nothing asks for the login: this one returns 0 even now, while
    // the two perform-offset calls and the warm order return 33.
    EXPECT_EQ(a.api->ReqOptOffset(&oo), 0);
    EXPECT_EQ(a.api->ReqWarmInsertOrder(), 33);
}

} // namespace
} // namespace trade_orders_test

namespace trade_orders_test {
namespace {

// Logs in through order_api directly instead of the ready fixture. A warm order must still go out
// then, with the parts it cannot yet fill left as zeros.
TEST(WarmOrder, BeforeAnyVarietyNoticeItCarriesNoInstrumentAndNoClientId) {
    // The login needs the MAC of a network interface, so a machine without a usable one skips the
    // test rather than failing it.
    if (first_named_interface().empty()) {
        GTEST_SKIP() << "no interface for the login's MAC";
    }
    order_api a;
    ASSERT_TRUE(a.start());
    ASSERT_EQ(a.api->ReqWarmInsertOrder(), 0);
    ASSERT_TRUE(a.front.wait_count(scripted_trade_front::trade, 1005, 1, 5s));
    const std::string body = body_of(a.front.of(scripted_trade_front::trade, 1005)[0]);
    EXPECT_TRUE(zeros(body, 29, 29 + 24));  // client id
    EXPECT_TRUE(zeros(body, 54, 54 + 136)); // instrument
    // The insert type is set even when the instrument and client id are empty, so the package can
    // still be recognised as a warm order.
    EXPECT_EQ(static_cast<uint8_t>(body[223]), 3);
}

} // namespace
} // namespace trade_orders_test
