// orderprobe's performance mode end to end: the program on a pseudo-terminal
// against a scripted trade front that fills the client's directory at the
// login and answers each order or quote insert with one notice.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pty_driver.h"
#include "scripted_trade_front.h"
#include "trade_fixtures/order_answers.h"
#include "trade_fixtures/trade_packages.h"

namespace {

using namespace std::chrono_literals;
using korva_test::pty_driver;
using korva_test::scripted_trade_front;
using trade_fixtures::package_image;

constexpr std::uint32_t k_insert = 1005, k_order_rtn = 1007, k_cancel = 1008, k_quote = 1014, k_quote_rtn = 1016,
                        k_quote_cancel = 1017;
constexpr std::uint32_t k_account_no = 7;

const std::string k_stars(46, '*');
const std::string k_settings =
    "contract_per_order_volume: 2, max_contract_order_volume: 100, "
    "contract_per_interval_time_ms: 1\n";
const std::string k_contracts =
    "contract_id: a2501, high_price: 4101, low_price: 3900, exchange_id: 1\n"
    "contract_id: IF2501-C-4000, high_price: 50, low_price: 30, exchange_id: 4\n"
    "contract_id: m2501TAS, high_price: 3000, low_price: 2900, exchange_id: 1\n";

std::string main_menu() {
    return k_stars + "\n***********Choice Test Style****************\n" + k_stars +
           "\n******1 Normal Test\n******2 Performance Test\n******3 Quit\n" + k_stars + "\nchoice(cin>>int):";
}

std::string perf_menu() {
    return k_stars + "\n***********Do_PerformanceChoice Start****************\n" + k_stars +
           "\n******1 Performance All\n******2 Performance InsertOrder\n******3 Performance QuoteInsertOrder\n"
           "******4 Performance CancelOrder\n******5 Performance QuoteCancelOrder\n******6 Performance Quit\n" +
           k_stars + "\nchoice(cin>>int):";
}

const std::string k_test_start = k_stars + "\n***********Do_PerformanceTest Start****************\n" + k_stars + "\n";
const std::string k_test_end = k_stars + "\n***********Do_PerformanceTest End****************\n" + k_stars + "\n";

// Body fields of a received package.
template <class T>
T body_at(const std::string& pkg, std::size_t off) {
    T v{};
    if (trade_fixtures::hdr_size + off + sizeof v <= pkg.size()) {
        std::memcpy(&v, pkg.data() + trade_fixtures::hdr_size + off, sizeof v);
    }
    return v;
}
std::string text_at(const std::string& pkg, std::size_t off, std::size_t n) {
    const std::size_t at = trade_fixtures::hdr_size + off;
    if (at >= pkg.size()) {
        return {};
    }
    const std::string s = pkg.substr(at, n);
    return s.substr(0, s.find('\0'));
}

// The directory the inserts need: varieties a, IF and m; client ids of the
// account for trading types 0 (orders) and 3 (quotes) on DCE and CFFEX.
std::string directory() {
    std::vector<trade_fixtures::client_entry> ids;
    for (std::uint8_t ex : {1, 4}) {
        for (std::uint8_t idx : {0, 3}) {
            ids.push_back({ex, idx, "C" + std::to_string(ex) + "X" + std::to_string(idx),
                           trade_fixtures::client_key(k_account_no, ex, idx)});
        }
    }
    return trade_fixtures::as_string(trade_fixtures::client_info_notice(ids)) +
           trade_fixtures::as_string(trade_fixtures::variety_notice({{"a", 1}, {"IF", 4}, {"m", 1}}));
}

std::string order_notice(std::int64_t q5_order_id, std::int64_t local, const std::string& instrument,
                         std::uint8_t exchange) {
    trade_fixtures::order_notice_values v;
    v.q5_order_id = q5_order_id;
    v.local_order_id = local;
    v.contract_id = instrument;
    v.exchange_id = exchange;
    v.order_amount = 1;
    return trade_fixtures::as_string(trade_fixtures::order_insert_rtn(v));
}

// 1016: Q5OrderID i64 @20, LocalOrderID i64 @28, instrument @124, exchange u8 @261.
std::string quote_notice(std::int64_t q5_order_id, std::int64_t local, const std::string& instrument,
                         std::uint8_t exchange) {
    package_image p(k_quote_rtn, 375);
    p.i64(20, q5_order_id).i64(28, local).text(124, instrument.substr(0, 135)).u8(261, exchange);
    return trade_fixtures::as_string(p);
}

struct sent_notice {
    std::int64_t q5_order_id;
    std::string instrument;
};

class OrderprobePerfE2E : public ::testing::Test {
protected:
    std::string config(const std::string& accounts = "[\"acc0\"]", const std::string& trade_address = "") {
        const std::string trade = trade_address.empty() ? front.front(scripted_trade_front::trade) : trade_address;
        return R"({"base":{"Address":")" + trade + R"(","AddressQry":")" + front.front(scripted_trade_front::query) +
               R"(","AddressUdp":"udp://127.0.0.1:9","Account":)" + accounts +
               R"(,"Password":"pw-secret","AppID":"app","AuthCode":"auth-secret","InstrumentID":"ag","SocketType":2,
               "OutPutCore":-1,"IutPutCore":-1,"StartCount":20,"Timerval_us":1000,"SessionType":1,
               "RelayIP":"","RelayPort":0,"RelayLoginTime":"","IsLogOut":1},
               "insertOrder":{"InstrumentID":"ag2612","InsertPrice":5000,"ProfitLossPrice":0,"OrderAmount":2,
               "OpenCloseType":1,"Speculator":0,"InsertType":1,"OrderType":1,"OrderProperty":0,"InstrumentType":0,
               "MinMatchAmount":0,"BuySellType":1,"SeatID":0},
               "quoteInsertOrder":{"InstrumentID":"ag2612","BuyInsertPrice":1,"SellInsertPrice":2,"BuyOrderAmount":5,
               "SellOrderAmount":5,"BuyOpenCloseType":1,"SellOpenCloseType":1,"BuySpeculator":0,"SellSpeculator":0,
               "InsertType":1,"InstrumentType":0,"SeatID":0,"OrderProperty":0,"QuoteID":""},
               "cancleOrder":{"InstrumentID":"x","Q5OrderID":0,"LocalOrderID":0,"OrderSysID":"","SessionID":0},
               "quoteCancleOrder":{"InstrumentID":"x","Q5OrderID":0,"LocalOrderID":0,"OrderSysID":"","SessionID":0},
               "sub_private_flow":{"sub_type":"1","sub_pf_no":"0"}})";
    }

    void write_contracts(const std::string& text) {
        std::ofstream(d.bin() + "/contract_info.txt", std::ios::binary) << text;
    }

    // The front: logins answered (the trade one with the directory after it),
    // inserts and quotes with one notice each while notices_ is on.
    void script_front(std::uint16_t login_error = 0, std::uint8_t socket_type = 1) {
        ASSERT_TRUE(front.ok());
        korva_test::login_reply r;
        r.account_id = "acc0";
        r.account_no = k_account_no;
        r.error_id = login_error;
        r.socket_type = socket_type;
        front.script_login(scripted_trade_front::query, r);
        front.script_answer(scripted_trade_front::trade, korva_test::k_op_login_req, [this, r](const std::string& p) {
            const std::string rsp = korva_test::login_rsp_pkg(r, body_at<std::uint32_t>(p, 0));
            return r.error_id == 0 ? rsp + directory() : rsp;
        });
        front.script_answer(scripted_trade_front::trade, k_insert, [this](const std::string& p) {
            return notice(p, false, text_at(p, 54, 136), body_at<std::uint8_t>(p, 24));
        });
        front.script_answer(scripted_trade_front::trade, k_quote, [this](const std::string& p) {
            return notice(p, true, text_at(p, 87, 136), static_cast<std::uint8_t>(body_at<std::uint32_t>(p, 77)));
        });
    }
    std::string notice(const std::string& req, bool quote, const std::string& instrument, std::uint8_t exchange) {
        if (!notices_.load(std::memory_order_acquire)) {
            return {};
        }
        const std::int64_t local = body_at<std::int64_t>(req, quote ? 0 : 8);
        std::lock_guard<std::mutex> lk(mu_);
        std::string out;
        for (int n = 0; n < burst_; ++n) {
            const std::int64_t id = next_id_++;
            (quote ? quote_notices_ : order_notices_).push_back({id, instrument});
            out +=
                quote ? quote_notice(id, local, instrument, exchange) : order_notice(id, local, instrument, exchange);
        }
        return out;
    }
    std::vector<sent_notice> notices(bool quote) {
        std::lock_guard<std::mutex> lk(mu_);
        return quote ? quote_notices_ : order_notices_;
    }

    void start(const std::string& cfg, const std::string& contracts = k_settings + k_contracts) {
        d.write_config(cfg);
        write_contracts(contracts);
        pty_driver::options o;
        o.env = {"ORDERPROBE_START_PAUSE_MS=200", "ORDERPROBE_PERF_PAUSE_MS=1500"};
        ASSERT_TRUE(d.start(ORDERPROBE_PATH, o));
        ASSERT_TRUE(d.wait_for(main_menu())) << d.transcript();
    }
    // Top choice 2 with both fronts up: the performance menu once both sessions are connected.
    void enter() {
        d.send("2");
        ASSERT_TRUE(d.wait_all({"set_net_state type=1,state=1\n", "set_net_state type=2,state=1\n", perf_menu()}, 20s))
            << d.transcript();
    }
    // A performance choice; the text since it was sent, up to the menu shown after it.
    std::string choose(int choice) {
        const std::size_t from = d.transcript().size();
        d.send(std::to_string(choice));
        EXPECT_TRUE(d.wait_for(perf_menu(), 60s)) << d.transcript();
        return d.since(from);
    }
    // Until the program has taken n notices of a kind (its callback's last line comes after the append).
    bool wait_taken(bool quote, std::size_t n) {
        const std::string trailer = quote ? "++++++++++++++++OnRtnQuoteInsert++++" : "++++++++++++++++OnRtnOrder++++";
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (d.occurrences(trailer) < n) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    std::vector<std::string> trade_of(std::uint32_t opcode) { return front.of(scripted_trade_front::trade, opcode); }
    // The engine thread may still be sending when the menu is back: wait for n packages of opcode.
    bool wait_trade(std::uint32_t opcode, std::size_t n) {
        return front.wait_count(scripted_trade_front::trade, opcode, n, 20s);
    }

    void TearDown() override {
        if (HasFailure()) {
            std::printf("---- transcript ----\n%s\n---- end ----\n", d.transcript().c_str());
        }
    }

    scripted_trade_front front;
    pty_driver d;
    std::atomic<bool> notices_{true};
    int burst_ = 1; // notices per insert; set before the front starts answering
    std::mutex mu_;
    std::int64_t next_id_ = 9001;
    std::vector<sent_notice> order_notices_, quote_notices_;
};

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) {
        ++n;
    }
    return n;
}

TEST_F(OrderprobePerfE2E, MenuItemsRefusalsAndTearDown) {
    script_front();
    // No account: one line, nothing made, the top menu.
    start(config("[]"));
    d.send("2");
    ASSERT_TRUE(d.wait_all({"Performance Test needs an account: none is configured\n", main_menu()}, 20s));
    EXPECT_EQ(front.peer(scripted_trade_front::trade).accept_count(), 0u);
    EXPECT_EQ(d.transcript().find("base destory"), std::string::npos);
    // A failing Init: its code, the Spi deleted, the top menu.
    d.write_config(config("[\"acc0\"]", "tcp://127.0.0.1:70000"));
    d.send("2");
    ASSERT_TRUE(d.wait_all({"s_pApi->Init error : ", "base destory\n", main_menu()}, 20s));
    d.write_config(config());
    enter();
    for (int c : {1, 19}) {
        const std::string out = choose(c);
        EXPECT_EQ(out, k_test_start + k_test_end + perf_menu()) << c;
    }
    EXPECT_NE(choose(18).find("exec_cmd_sub_pf sub_type<1> sub_pf_no<0>!\nexec_cmd_sub_pf success!\n"),
              std::string::npos);
    EXPECT_NE(choose(7).find(perf_menu()), std::string::npos);
    const std::size_t before = d.occurrences("base destory\n");
    d.send("6");
    ASSERT_TRUE(d.wait_all({"pApi->Join!\n", "base destory\n", main_menu()}, 20s));
    EXPECT_EQ(d.occurrences("base destory\n"), before + 1);
    EXPECT_TRUE(front.peer(scripted_trade_front::trade).wait_disconnected(10s));
    EXPECT_EQ(trade_of(korva_test::k_op_login_req).size(), 0u); // no test ran, so no login
    // A fresh pair again; the end of input in its menu quits.
    enter();
    d.send_eof();
    EXPECT_EQ(d.wait_exit(20s), 0);
}

TEST_F(OrderprobePerfE2E, InsertAndQuoteInsertStreams) {
    // A front that takes datagram orders, and SocketType 2 configured: the orders still come over
    // TCP, as this mode registers no datagram address.
    script_front(0, 2);
    start(config());
    enter();
    const std::string out = choose(2);
    EXPECT_TRUE(wait_trade(k_insert, 16));
    const auto inserts = trade_of(k_insert);
    ASSERT_EQ(inserts.size(), 16u) << out;
    ASSERT_EQ(trade_of(korva_test::k_op_login_req).size(), 1u);
    EXPECT_EQ(body_at<std::uint32_t>(trade_of(korva_test::k_op_login_req)[0], 0), 21u); // StartCount + 1
    for (std::size_t n = 0; n < inserts.size(); ++n) {
        const std::string& p = inserts[n];
        const bool option = n >= 8;
        const std::size_t pass = (n % 8) / 2;
        const bool buy = pass == 0 || pass == 2;
        SCOPED_TRACE(n);
        EXPECT_EQ(body_at<std::int64_t>(p, 0), static_cast<std::int64_t>(22 + n)); // RequestID
        EXPECT_EQ(body_at<std::int64_t>(p, 8), static_cast<std::int64_t>(22 + n)); // LocalOrderID
        EXPECT_EQ(text_at(p, 54, 136), option ? "IF2501-C-4000" : "a2501");
        EXPECT_EQ(body_at<std::uint8_t>(p, 24), option ? 4 : 1);
        EXPECT_EQ(body_at<std::uint8_t>(p, 203), buy ? 1 : 2);
        EXPECT_EQ(body_at<std::uint8_t>(p, 204), pass < 2 ? 1 : 2);
        EXPECT_EQ(body_at<double>(p, 191), buy ? (option ? 50.0 : 4101.0) : (option ? 30.0 : 3900.0));
        EXPECT_EQ(body_at<std::uint32_t>(p, 199), 1u);
        EXPECT_EQ(body_at<std::uint8_t>(p, 208), option ? 2 : 1); // InstrumentType + 1
    }
    EXPECT_EQ(count_of(out, "pApi->ReqInsertOrder success!\n"), 16u);
    EXPECT_NE(out.find("\"doTest_PerformanceInsertOrder LocalOrderID : \"tmp.LocalOrderID:22\n"), std::string::npos);
    EXPECT_NE(out.find("\"doTest_PerformanceInsertOrder InstrumentID : \"tmp.InstrumentID:IF2501-C-4000\n"),
              std::string::npos);
    EXPECT_EQ(out.find("m2501TAS"), std::string::npos);
    const std::size_t trailer =
        out.find("+++++++++++++++++doTest_PerformanceInsertOrder+++++++++++++++++++++++++++++\n");
    ASSERT_NE(trailer, std::string::npos);
    for (const char* set : {"m_EmInsert_req", "m_EmInsert_rsp", "m_EmInsert_rtn"}) {
        const std::size_t at = out.find(std::string(set) + " \t-- cnt:0");
        EXPECT_NE(at, std::string::npos) << set;
        EXPECT_GT(at, trailer) << set;
    }
    EXPECT_LT(out.find(k_test_start), out.find("-----------------doTest_PerformanceInsertOrder"));
    EXPECT_GT(out.find(k_test_end), trailer);

    // Quotes: per iteration a quote at 4000 / 4050, a sell at 4000 and a buy at 4050.
    const std::string q = choose(3);
    EXPECT_TRUE(wait_trade(k_quote, 8) && wait_trade(k_insert, 32));
    const auto quotes = trade_of(k_quote);
    const auto all_inserts = trade_of(k_insert);
    ASSERT_EQ(quotes.size(), 8u) << q;
    ASSERT_EQ(all_inserts.size(), 16u + 16u);
    // The second login takes 38 whether the library sends it or not; the quotes run on in threes.
    const std::int64_t first = 39;
    for (std::size_t n = 0; n < quotes.size(); ++n) {
        SCOPED_TRACE(n);
        const bool option = n >= 4;
        const double bid = option ? 40 : 4000, ask = option ? 45 : 4050;
        const std::int64_t id = first + static_cast<std::int64_t>(3 * n);
        const std::string& qp = quotes[n];
        EXPECT_EQ(body_at<std::int64_t>(qp, 8), id);
        EXPECT_EQ(body_at<std::int64_t>(qp, 0), id);
        EXPECT_EQ(body_at<double>(qp, 61), bid);
        EXPECT_EQ(body_at<double>(qp, 69), ask);
        EXPECT_EQ(body_at<std::uint32_t>(qp, 20), 1u);
        EXPECT_EQ(body_at<std::uint32_t>(qp, 24), 1u);
        EXPECT_EQ(body_at<std::uint8_t>(qp, 83), n % 4 < 2 ? 1 : 2);
        EXPECT_EQ(body_at<std::uint8_t>(qp, 224), option ? 2 : 1); // InstrumentType + 1
        const std::string& sell = all_inserts[16 + 2 * n];
        const std::string& buy = all_inserts[16 + 2 * n + 1];
        EXPECT_EQ(body_at<std::int64_t>(sell, 0), id + 1);
        EXPECT_EQ(body_at<std::uint8_t>(sell, 203), 2);
        EXPECT_EQ(body_at<double>(sell, 191), bid);
        EXPECT_EQ(body_at<std::int64_t>(buy, 0), id + 2);
        EXPECT_EQ(body_at<std::uint8_t>(buy, 203), 1);
        EXPECT_EQ(body_at<double>(buy, 191), ask);
        EXPECT_EQ(body_at<std::uint8_t>(buy, 204), n % 4 < 2 ? 1 : 2);
    }
    EXPECT_EQ(count_of(q, "pApi->QuoteInsert success!\n"), 8u);
    EXPECT_NE(q.find("\"doTest_PerformanceQuoteInsertOrder BuyInsertPrice : \"tmp.BuyInsertPrice:4000"),
              std::string::npos);
    EXPECT_NE(q.find("+++++++++++++++++doTest_PerformanceQuoteInsertOrder+++++++++++++++++++++++++++++\n"),
              std::string::npos);
    d.send_eof();
    EXPECT_EQ(d.wait_exit(20s), 0);
}

// Cancels against the notices in the order the front sent them: each at most
// once, in that order, with the notice's number and instrument.
void expect_cancels_in_order(const std::vector<std::string>& cancels, const std::vector<sent_notice>& sent,
                             std::size_t id_off, std::size_t instrument_off) {
    ASSERT_LE(cancels.size(), sent.size());
    for (std::size_t n = 0; n < cancels.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(body_at<std::int64_t>(cancels[n], id_off), sent[n].q5_order_id);
        EXPECT_EQ(text_at(cancels[n], instrument_off, 136), sent[n].instrument);
    }
}

TEST_F(OrderprobePerfE2E, CancelTestsCancelEachNoticeOnce) {
    script_front();
    start(config());
    enter();
    const std::string first = choose(4);
    EXPECT_NE(first.find("+++++++++++++++++doTest_PerformanceCancelOrder+++++++++++++++++++++++++++++\n"),
              std::string::npos);
    EXPECT_TRUE(wait_trade(k_insert, 4));
    EXPECT_EQ(trade_of(k_insert).size(), 4u);
    const std::size_t sent_in_first = notices(false).size();
    ASSERT_TRUE(wait_taken(false, sent_in_first));
    choose(4);
    EXPECT_TRUE(wait_trade(k_insert, 8));
    EXPECT_TRUE(wait_trade(k_cancel, d.occurrences("pApi->ReqCancelOrder success!\n")));
    const auto cancels = trade_of(k_cancel);
    const auto sent = notices(false);
    ASSERT_EQ(trade_of(k_insert).size(), 8u);
    expect_cancels_in_order(cancels, sent, 17, 50);
    // The second run's first pass took every notice of the first run that came after its last pass.
    EXPECT_GE(cancels.size(), sent_in_first);
    // A cancel carries the number of the insert before it + 1, and the next insert takes that number
    // too: the runs' inserts are 22..25 and, after the second login's 26, 27..30.
    std::vector<std::int64_t> insert_ids;
    std::int64_t last_insert = -1;
    for (const auto& p : front.peer(scripted_trade_front::trade).packages()) {
        const std::uint32_t op = korva_test::decode_hdr(p.data()).opcode;
        if (op == k_insert) {
            last_insert = body_at<std::int64_t>(p, 0);
            insert_ids.push_back(last_insert);
        } else if (op == k_cancel) {
            EXPECT_EQ(body_at<std::int64_t>(p, 0), last_insert + 1);
            EXPECT_EQ(body_at<std::uint32_t>(p, 46), k_account_no);
        }
    }
    EXPECT_EQ(insert_ids, (std::vector<std::int64_t>{22, 23, 24, 25, 27, 28, 29, 30}));
    for (const auto& p : trade_of(k_insert)) {
        EXPECT_EQ(body_at<std::uint8_t>(p, 203), 1);
        EXPECT_EQ(body_at<std::uint8_t>(p, 204), 1);
        const bool option = text_at(p, 54, 136) == "IF2501-C-4000";
        EXPECT_EQ(body_at<double>(p, 191), option ? 30.0 : 3900.0);
    }
    EXPECT_NE(d.transcript().find("\"doTest_CancelOrder Q5OrderID : \"tmp_cancel.Q5OrderID:9001\n"), std::string::npos);
    EXPECT_EQ(d.occurrences("pApi->ReqCancelOrder success!\n"), cancels.size());
    EXPECT_NE(d.transcript().find("m_EmCancel_rtn \t-- cnt:0"), std::string::npos);

    // Quote cancels: 8 quotes per run, every quote notice once, the reader's RequestID (none: 0).
    choose(5);
    const std::size_t quotes_in_first = notices(true).size();
    ASSERT_TRUE(wait_taken(true, quotes_in_first));
    choose(5);
    EXPECT_TRUE(wait_trade(k_quote, 16));
    EXPECT_TRUE(wait_trade(k_quote_cancel, d.occurrences("pApi->ReqQuoteCancelOrder success!\n")));
    const auto quote_cancels = trade_of(k_quote_cancel);
    ASSERT_EQ(trade_of(k_quote).size(), 16u);
    expect_cancels_in_order(quote_cancels, notices(true), 17, 50);
    EXPECT_GE(quote_cancels.size(), quotes_in_first);
    for (const auto& p : quote_cancels) {
        EXPECT_EQ(body_at<std::int64_t>(p, 0), 0);
    }
    EXPECT_EQ(d.occurrences("pApi->ReqQuoteCancelOrder success!\n"), quote_cancels.size());
    EXPECT_EQ(trade_of(k_cancel).size(), cancels.size()); // the quote tests cancel no orders
    d.send_eof();
    EXPECT_EQ(d.wait_exit(20s), 0);
}

TEST_F(OrderprobePerfE2E, CancelTestWithoutNoticesSendsInsertsOnly) {
    notices_.store(false, std::memory_order_release);
    script_front();
    start(config());
    enter();
    const std::string out = choose(4);
    EXPECT_TRUE(wait_trade(k_insert, 4));
    EXPECT_EQ(trade_of(k_insert).size(), 4u);
    EXPECT_EQ(trade_of(k_cancel).size(), 0u);
    EXPECT_EQ(out.find("doTest_CancelOrder"), std::string::npos);
    EXPECT_EQ(count_of(out, "pApi->ReqInsertOrder success!\n"), 4u);
    d.send_eof();
    EXPECT_EQ(d.wait_exit(20s), 0);
}

TEST_F(OrderprobePerfE2E, LimitAndContractFiles) {
    script_front();
    start(config(), "contract_per_order_volume: 2, max_contract_order_volume: 1, contract_per_interval_time_ms: 1\n" +
                        k_contracts);
    enter();
    // 3: one quote and its two orders, then the limit in place of the result line.
    std::string out = choose(3);
    EXPECT_TRUE(wait_trade(k_quote, 1) && wait_trade(k_insert, 2));
    EXPECT_EQ(trade_of(k_quote).size(), 1u);
    EXPECT_EQ(trade_of(k_insert).size(), 2u);
    EXPECT_NE(out.find("exceeding the max insert order\n"), std::string::npos);
    EXPECT_EQ(out.find("pApi->QuoteInsert"), std::string::npos);
    EXPECT_EQ(out.find("+++++++++++++++++doTest_Performance"), std::string::npos);
    EXPECT_NE(out.find("m_EmInsert_rtn \t-- cnt:0"), std::string::npos);
    // 2: one insert, no result line, no trailer.
    out = choose(2);
    EXPECT_TRUE(wait_trade(k_insert, 3));
    EXPECT_EQ(trade_of(k_insert).size(), 3u);
    EXPECT_NE(out.find("exceeding the max insert order\n"), std::string::npos);
    EXPECT_EQ(out.find("pApi->ReqInsertOrder"), std::string::npos);
    EXPECT_EQ(out.find("+++++++++++++++++doTest_Performance"), std::string::npos);
    // 4: the notices of 3 and 2 are there, yet the limit comes before any cancel.
    out = choose(4);
    EXPECT_TRUE(wait_trade(k_insert, 4));
    EXPECT_EQ(trade_of(k_insert).size(), 4u);
    EXPECT_EQ(trade_of(k_cancel).size(), 0u);
    EXPECT_NE(out.find("exceeding the max insert order\n"), std::string::npos);
    // 5: one quote, then the cancels of the quote notices so far, then the limit.
    out = choose(5);
    EXPECT_TRUE(wait_trade(k_quote, 2) && wait_trade(k_quote_cancel, 1));
    EXPECT_EQ(trade_of(k_quote).size(), 2u);
    const std::size_t cancel_line = out.find("pApi->ReqQuoteCancelOrder success!\n");
    ASSERT_NE(cancel_line, std::string::npos);
    EXPECT_LT(cancel_line, out.find("exceeding the max insert order\n"));
    EXPECT_EQ(out.find("pApi->QuoteInsert"), std::string::npos);
    EXPECT_NE(out.find("m_EmCancel_req \t-- cnt:0"), std::string::npos);
    d.send("6");
    ASSERT_TRUE(d.wait_for(main_menu(), 20s));

    // Each fresh pair reads the file again: nothing to send, with the trailer, or a file without
    // contracts; a variety the directory lacks has every request refused by the Api.
    struct file_case {
        const char* name;
        std::string text;
        int choice;
        const char* line; // expected in the output, nullptr: none
        bool trailer;
    };
    const file_case cases[] = {
        {"no iterations",
         "contract_per_order_volume: 0, max_contract_order_volume: 100, contract_per_interval_time_ms: 1\n" +
             k_contracts,
         2, nullptr, true},
        {"only TAS", k_settings + "contract_id: m2501TAS, high_price: 3000, low_price: 2900, exchange_id: 1\n", 2,
         nullptr, true},
        {"empty", "", 2, "do Test Performance Contract info is NULL\nget_contract_info failed\n", false},
        // The quote's 64 and the orders' 65, OR-ed: 65 (a sum or the first code would differ).
        {"unknown variety", k_settings + "contract_id: cu2501, high_price: 70100, low_price: 69900, exchange_id: 3\n",
         3, "pApi->QuoteInsert error 65!\n", true},
    };
    for (const file_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_contracts(c.text);
        const std::size_t sent = trade_of(k_insert).size() + trade_of(k_quote).size();
        enter();
        out = choose(c.choice);
        EXPECT_EQ(trade_of(k_insert).size() + trade_of(k_quote).size(), sent);
        for (const char* result : {"pApi->ReqInsertOrder", "pApi->QuoteInsert success"}) {
            EXPECT_EQ(out.find(result), std::string::npos) << result;
        }
        EXPECT_EQ(out.find("+++++++++++++++++doTest_Performance") != std::string::npos, c.trailer);
        if (c.line != nullptr) {
            EXPECT_NE(out.find(c.line), std::string::npos);
        }
        d.send("6");
        ASSERT_TRUE(d.wait_for(main_menu(), 20s));
    }
    d.send("3");
    EXPECT_EQ(d.wait_exit(20s), 0);
}

TEST_F(OrderprobePerfE2E, RefusedWithoutConnectionOrLogin) {
    // Logins refused: the test refuses, nothing is sent.
    script_front(100);
    start(config());
    enter();
    std::string out = choose(2);
    EXPECT_NE(out.find("doTest_PerformanceInsertOrder not login!\n"), std::string::npos);
    EXPECT_EQ(out.find("do Test Performance Insert Order"), std::string::npos);
    EXPECT_NE(out.find("m_EmInsert_req \t-- cnt:0"), std::string::npos);
    d.send("6");
    ASSERT_TRUE(d.wait_for(main_menu(), 20s));
    // The trade front refuses connections: only the query session comes up.
    ASSERT_TRUE(front.peer(scripted_trade_front::trade).wait_disconnected(10s));
    ASSERT_TRUE(front.peer(scripted_trade_front::trade).refuse(true));
    d.send("2");
    ASSERT_TRUE(d.wait_all({"set_net_state type=2,state=1\n", perf_menu()}, 20s));
    out = choose(2);
    EXPECT_NE(out.find("doTest_PerformanceInsertOrder not connect!\n"), std::string::npos);
    EXPECT_EQ(trade_of(k_insert).size(), 0u);
    d.send_eof();
    EXPECT_EQ(d.wait_exit(20s), 0);
}

// The front answers each insert with a burst of notices, which the engine
// thread appends while the cancel test walks the list (the ThreadSanitizer
// case): every notice is still cancelled once, in order, late ones by the
// next run.
TEST_F(OrderprobePerfE2E, NoticesPushedDuringACancelWalk) {
    burst_ = 3;
    script_front();
    start(config(),
          "contract_per_order_volume: 40, max_contract_order_volume: 1000, contract_per_interval_time_ms: 1\n" +
              k_contracts);
    enter();
    const std::string out = choose(4);
    EXPECT_NE(out.find("+++++++++++++++++doTest_PerformanceCancelOrder++++"), std::string::npos);
    ASSERT_TRUE(wait_trade(k_insert, 80));
    const std::size_t first_run = notices(false).size();
    EXPECT_EQ(first_run, 240u);
    ASSERT_TRUE(wait_taken(false, first_run));
    // The second run's first walk takes whatever came after the first run's last one.
    choose(4);
    ASSERT_TRUE(wait_trade(k_insert, 160));
    ASSERT_TRUE(wait_trade(k_cancel, first_run));
    const auto cancels = trade_of(k_cancel);
    expect_cancels_in_order(cancels, notices(false), 17, 50);
    std::set<std::int64_t> ids;
    for (const auto& p : cancels) {
        EXPECT_TRUE(ids.insert(body_at<std::int64_t>(p, 17)).second);
    }
    d.send_eof();
    EXPECT_EQ(d.wait_exit(20s), 0);
}

} // namespace
