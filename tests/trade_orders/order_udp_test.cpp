// The UDP order path, two Api objects side by side, and four threads sending at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "orders_fixture.h"
#include "proc_stats.h"
#include "udp_sink.h"

namespace trade_orders_test {
namespace {

using korva_test::log_capture;
using korva_test::udp_sink;
using link_t = scripted_trade_front::link;

// Two-character id for exchange 3, type 0, the pair a plain cu order uses, so the datagram sizes
// below can be counted by hand. Other pairs keep the fixture's ids, such as "C5X3" for exchange 5,
// type 3.
std::string udp_ids(uint8_t ex, uint8_t idx) { return ex == 3 && idx == 0 ? "C1" : directory_spec::client_id(ex, idx); }

// The tests that log in skip without an interface, since the login carries its MAC. The address
// table test stops at Init and runs without this check.
bool has_interface() { return !first_named_interface().empty(); }

// Sends the six requests that have a UDP form and matches each to the next datagram at the sink,
// then sends three that stay on the trade link. Refused orders, a failing send and an unterminated
// instrument follow on the same Api, so each step also shows that the one before left it usable.
TEST(UdpPath, SixRequestsGoAsDatagramsTheRestOnTcp) {
    if (!has_interface()) {
        GTEST_SKIP() << "no interface for the login's MAC";
    }
    udp_sink sink;
    order_api a;
    // Both this and the address must be in place before start(): the socket type travels in the
    // login answer, and an address registered after Init leaves orders on TCP.
    a.script_socket_type(2);
    a.api->RegUdpAddr(sink.addr().c_str());
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(a.fill_directory(directory_spec{}.varieties, &udp_ids));
    ASSERT_TRUE(a.api->udp_order_on());

    auto ins = insert_field("cu");
    ASSERT_EQ(a.api->ReqInsertOrder(&ins), 0);
    const std::string d = sink.recv_one();
    // 112 fixed bytes, two for the client id "C1" and two for the instrument "cu".
    ASSERT_EQ(d.size(), 116u);
    auto v = insert_values();
    v.client_id = "C1";
    v.instrument = "cu";
    EXPECT_EQ(d, bytes_of(trade_fixtures::udp_insert_image(v, k_trade_session)));

    auto c = cancel_field();
    ASSERT_EQ(a.api->ReqCancelOrder(&c), 0);
    EXPECT_EQ(sink.recv_one(), bytes_of(trade_fixtures::cancel_image(1008, cancel_values()))); // src_seq_ 0
    auto q = quote_field();
    ASSERT_EQ(a.api->ReqQuoteInsert(&q), 0);
    // The opcode is the four little-endian bytes at offset 4 of the header.
    EXPECT_EQ(korva_test::get_le(sink.recv_one().data(), 4, 4), 1014u);
    auto qc = cancel_field("m2501");
    ASSERT_EQ(a.api->ReqQuoteCancel(&qc), 0);
    EXPECT_EQ(korva_test::get_le(sink.recv_one().data(), 4, 4), 1017u);
    CQ5FtdcCancelAllOrderField all{};
    std::strcpy(all.AccountID, k_account);
    ASSERT_EQ(a.api->ReqCancelAllOrder(&all), 0);
    EXPECT_EQ(sink.recv_one(), bytes_of(trade_fixtures::cancel_all_image(0, k_trade_session, k_account_no)));
    auto cb = comb_field();
    ASSERT_EQ(a.api->ReqCombPosi(&cb), 0);
    EXPECT_EQ(sink.recv_one().size(), 664u);

    // The 1005 awaited on TCP below can come only from this call, because the ordinary insert
    // above left as a 1074 datagram.
    ASSERT_EQ(a.api->ReqWarmInsertOrder(), 0); // a UDP order leaves the warm clock alone
    auto ex = exec_field();
    ASSERT_EQ(a.api->ReqOptExecOrAband(&ex), 0);
    CQ5FtdcForQuoteField fq{};
    std::strcpy(fq.AccountID, k_account);
    std::strcpy(fq.InstrumentID, "m2501");
    ASSERT_EQ(a.api->ReqForQuote(&fq), 0);
    EXPECT_TRUE(a.front.wait_count(link_t::trade, 1005, 1, 5s));
    EXPECT_TRUE(a.front.wait_count(link_t::trade, 1066, 1, 5s));
    EXPECT_TRUE(a.front.wait_count(link_t::trade, 1021, 1, 5s));
    // Counted after the three waits on purpose. TCP keeps order, so a request wrongly put on the
    // trade link earlier would have arrived ahead of the packages just awaited.
    for (uint32_t op : {1008u, 1014u, 1017u, 1025u, 1058u, 1074u}) {
        EXPECT_EQ(a.front.count(link_t::trade, op), 0u) << op;
    }

    // UDP refusals: an empty amount and a negative one never leave; an id above 6 finds no client id.
    ins.OrderAmount = -1;
    // The amount and then the speculator are set wrong one at a time and put back, so each code
    // belongs to a single bad field.
    EXPECT_EQ(a.api->ReqInsertOrder(&ins), 45);
    ins.OrderAmount = 3;
    ins.Speculator = 255;
    EXPECT_EQ(a.api->ReqInsertOrder(&ins), 13);
    ins.Speculator = 0;
    // A datagram the socket does not send is not reported as sent, for all six.
    a.api->native()->set_udp_send([](const void*, int) { return 0; });
    // The hook's result stands for the bytes sent. Zero for a non-empty datagram must come back to
    // the caller as 164, not as 0.
    EXPECT_EQ(a.api->ReqInsertOrder(&ins), 164);
    EXPECT_EQ(a.api->ReqCancelOrder(&c), 164);
    EXPECT_EQ(a.api->ReqQuoteInsert(&q), 164);
    EXPECT_EQ(a.api->ReqQuoteCancel(&qc), 164);
    EXPECT_EQ(a.api->ReqCancelAllOrder(&all), 164);
    EXPECT_EQ(a.api->ReqCombPosi(&cb), 164);
    // A null hook puts the real socket back in use, which the next datagram at the sink confirms.
    a.api->native()->set_udp_send(nullptr);
    EXPECT_EQ(a.api->ReqInsertOrder(&ins), 0); // no lock left behind
    EXPECT_EQ(sink.recv_one().size(), 116u);

    // A 136-character instrument without a NUL: its whole field counted, nothing past it read.
    std::memset(ins.InstrumentID, '1', sizeof(ins.InstrumentID));
    // Overwrites two of the 136 '1' characters without adding a terminator. The "cu" prefix still
    // lets the directory find the variety, as it does for "cu2501".
    std::memcpy(ins.InstrumentID, "cu", 2);
    EXPECT_EQ(a.api->ReqInsertOrder(&ins), 0);
    const std::string wide = sink.recv_one();
    ASSERT_EQ(wide.size(), 112u + 2 + 136);
    // The length byte sits at body offset 58, after the 44-byte header. 136 does not fit a signed
    // char, so without the cast the comparison would see -120 where char is signed.
    EXPECT_EQ(static_cast<uint8_t>(wide[44 + 58]), 136);
    // The instrument is the tail of the datagram: it starts at 44 + 70 = 114, and 250 - 114 leaves
    // exactly its 136 bytes.
    EXPECT_EQ(wide.substr(44 + 70), std::string(ins.InstrumentID, sizeof(ins.InstrumentID)));
}

// The port of a "tcp://127.0.0.1:port" front.
std::string port_of(const std::string& front) { return front.substr(front.rfind(':') + 1); }

// Each path takes its own scheme only, and a numeric address: a host name is never resolved.
TEST(UdpPath, EachAddressPathTakesItsOwnSchemeAndNumericAddressesOnly) {
    udp_sink sink;
    const std::string udp_port = std::to_string(sink.port);
    struct addr_case {
        const char* trade; // each front's port is appended
        const char* query;
        const char* udp; // the sink's port is appended; null: none registered
        int code;
    };
    const addr_case cases[] = {
        {"tcp://127.0.0.1", "tcp://127.0.0.1", nullptr, 0},
        {"tcp6://[::1]", "tcp6://[::1]", nullptr, 0},
        {"tcp://127.0.0.1", "tcp://127.0.0.1", "udp://127.0.0.1", 0},
        {"udp://127.0.0.1", "tcp://127.0.0.1", nullptr, 14},
        {"tcp://127.0.0.1", "udp://127.0.0.1", nullptr, 14},
        {"tcp://fronthost", "tcp://127.0.0.1", nullptr, 14},
        {"tcp://127.0.0.1", "tcp://fronthost", nullptr, 14},
        {"tcp6://[fronthost]", "tcp://127.0.0.1", nullptr, 14},
        {"tcp://127.0.0.1", "tcp://127.0.0.1", "tcp://127.0.0.1", 61},
        {"tcp://127.0.0.1", "tcp://127.0.0.1", "tcp6://[::1]", 61},
        {"tcp://127.0.0.1", "tcp://127.0.0.1", "udp://fronthost", 61},
        {"tcp://127.0.0.1", "tcp://127.0.0.1", "udp://", 61},
        {"tcp://127.0.0.1", "tcp://127.0.0.1", "udp://127.0.0.1.1", 61},
    };
    for (const auto& c : cases) {
        order_api a;
        // The scripted front picks its own port, so a row supplies only scheme and host and the
        // port is cut from the front's real address.
        const std::string trade = std::string(c.trade) + ":" + port_of(a.front.front(link_t::trade));
        const std::string query = std::string(c.query) + ":" + port_of(a.front.front(link_t::query));
        const std::string udp = c.udp != nullptr ? std::string(c.udp) + ":" + udp_port : std::string();
        const std::string row = trade + " " + query + " " + udp;
        if (c.udp != nullptr) {
            // Must precede Init, which is where the UDP address is judged and 61 returned.
            a.api->RegUdpAddr(udp.c_str());
        }
        // Taken once the front exists, so that a difference after Init can only be threads started
        // since then.
        const size_t threads = korva_test::thread_count();
        // Without this, an address logged by an earlier row could satisfy the check for this one.
        log_capture().clear();
        EXPECT_EQ(a.api->Init(trade.c_str(), query.c_str(), &a.spi, -1, -1), c.code) << row;
        if (c.code == 61) {
            EXPECT_TRUE(log_capture().contains(udp)) << row << ": an ERR line names it";
        }
        if (c.code != 0) {
            EXPECT_EQ(korva_test::thread_count(), threads) << row << ": no engine thread";
        }
    }
}

// A UDP order address with a host name: Init refuses it, so no order can go to this host, where
// 0.0.0.0 in its place would deliver it.
TEST(UdpPath, AHostNameIsRefusedAndNoOrderReachesThisHost) {
    if (!has_interface()) {
        GTEST_SKIP() << "no interface for the login's MAC";
    }
    udp_sink sink;
    order_api a;
    a.script_socket_type(2);
    const std::string udp = "udp://fronthost:" + std::to_string(sink.port);
    a.api->RegUdpAddr(udp.c_str());
    log_capture().clear();
    const int r =
        a.api->Init(a.front.front(link_t::trade).c_str(), a.front.front(link_t::query).c_str(), &a.spi, -1, -1);
    // The trade and query addresses are good here, so the code can only be about the UDP one.
    EXPECT_EQ(r, 61);
    EXPECT_TRUE(
        log_capture().contains("[UDP_SOCKET] udp_addr<" + udp + "> host<fronthost> is not a numeric IPv4 address.\n"));
    // Entered only when the check above has already failed. It goes on to place an order so that
    // the failure also shows whether the order was reported as sent.
    if (r == 0) {
        // Taken, the address turns the UDP path on and the order goes out reported sent.
        ASSERT_TRUE(a.log_in());
        ASSERT_TRUE(a.fill_directory(directory_spec{}.varieties, &udp_ids));
        auto ins = insert_field("cu");
        EXPECT_NE(a.api->ReqInsertOrder(&ins), 0) << "reported sent";
    }
    EXPECT_EQ(sink.recv_one(), "");
    // The refusal has to come before the trade link is opened, not after a connection that is then
    // dropped.
    EXPECT_EQ(a.front.peer(link_t::trade).accept_count(), 0u);
}

// Covers two ways to end up on TCP although an address was registered: the login answer does not
// offer UDP, or the address came too late for Init to open a socket. In both the order must still
// succeed and arrive at the front as a 1005.
TEST(UdpPath, TcpWhenTheServerOrTheSocketSaysNo) {
    if (!has_interface()) {
        GTEST_SKIP() << "no interface for the login's MAC";
    }
    udp_sink sink;
    {
        order_api a; // server allows TCP only
        a.api->RegUdpAddr(sink.addr().c_str());
        log_capture().clear();
        ASSERT_TRUE(a.ready());
        EXPECT_TRUE(log_capture().contains("[SOCKET_TYPE] server only support tcp, use tcp order.\n"));
        auto ins = insert_field();
        EXPECT_EQ(a.api->ReqInsertOrder(&ins), 0);
        EXPECT_TRUE(a.front.wait_count(link_t::trade, 1005, 1, 5s));
    }
    {
        order_api a; // address registered after Init: no socket
        a.script_socket_type(2);
        ASSERT_TRUE(a.init());
        a.api->RegUdpAddr(sink.addr().c_str());
        // Cleared after the late registration, so the line looked for below must be written during
        // or after the login, not by RegUdpAddr itself.
        log_capture().clear();
        ASSERT_TRUE(a.log_in());
        ASSERT_TRUE(a.fill_directory());
        EXPECT_FALSE(a.api->udp_order_on());
        EXPECT_TRUE(log_capture().contains("udp_addr registered after Init, use tcp order"));
        auto ins = insert_field();
        EXPECT_EQ(a.api->ReqInsertOrder(&ins), 0);
        EXPECT_TRUE(a.front.wait_count(link_t::trade, 1005, 1, 5s));
    }
}

// Ids that cannot be mistaken for those of the default directory: exchange 5, type 0 gives "B5-0",
// where the first Api would have "C5X0".
std::string second_ids(uint8_t ex, uint8_t idx) { return "B" + std::to_string(ex) + "-" + std::to_string(idx); }

// Runs two Apis in one process with different accounts, sessions and directories. The same
// instrument must resolve differently in each, so state shared between them would show up as a
// wrong exchange, account number or client id in the recorded packages.
TEST(TwoApis, EachOrderReachesItsOwnFrontAndEachAnswerItsOwnSpi) {
    if (!has_interface()) {
        GTEST_SKIP() << "no interface for the login's MAC";
    }
    order_api a;
    order_api b(2002, 77, "BCC002");
    ASSERT_TRUE(a.ready());
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(b.fill_directory({{"cu", 5}, {"lc", 6}}, &second_ids)); // cu on INE for this one
    auto fa = insert_field();
    auto fb = insert_field();
    // insert_field() fills in the first Api's account, so the second order has to name its own.
    std::strcpy(fb.AccountID, "BCC002");
    fb.RequestID = 200;
    ASSERT_EQ(a.api->ReqInsertOrder(&fa), 0);
    ASSERT_EQ(b.api->ReqInsertOrder(&fb), 0);
    auto ca = cancel_field();
    ASSERT_EQ(a.api->ReqCancelOrder(&ca), 0);
    ASSERT_TRUE(a.front.wait_count(link_t::trade, 1008, 1, 5s));
    ASSERT_TRUE(b.front.wait_count(link_t::trade, 1005, 1, 5s));
    ASSERT_TRUE(a.front.wait_count(link_t::trade, 1005, 1, 5s));
    const std::string pa = body_of(a.front.of(link_t::trade, 1005)[0]);
    const std::string pb = body_of(b.front.of(link_t::trade, 1005)[0]);
    // Offsets are into the body after the header: exchange at 24, account number at 25 and client
    // id at 29. The second order carries 5 and "B5-0" because its directory puts cu on exchange 5.
    EXPECT_EQ(korva_test::get_le(pa.data(), 25, 4), k_account_no);
    EXPECT_EQ(korva_test::get_le(pb.data(), 25, 4), 2002u);
    EXPECT_EQ(text_at(pa, 29, 24), "CLI0001");
    EXPECT_EQ(text_at(pb, 29, 24), "B5-0");
    EXPECT_EQ(static_cast<uint8_t>(pb[24]), 5);
    // The cancel carries the trade session of the login, 55, at body offset 187.
    EXPECT_EQ(korva_test::get_le(body_of(a.front.of(link_t::trade, 1008)[0]).data(), 187, 4), k_trade_session);
    EXPECT_EQ(b.front.count(link_t::trade, 1008), 0u);

    auto ra = trade_fixtures::answer(1006);
    // The request id goes at offset 4. The two answers differ in nothing else, so ids 1 and 2 tell
    // which Spi got which.
    ra.i64(4, 1).u8(218, 1);
    auto rb = trade_fixtures::answer(1006);
    rb.i64(4, 2).u8(218, 1);
    a.front.send(link_t::trade, bytes_of(ra));
    b.front.send(link_t::trade, bytes_of(rb));
    ASSERT_TRUE(a.spi.wait_events(1));
    ASSERT_TRUE(b.spi.wait_events(1));
    // Gives a second, misdelivered event time to arrive, since wait_events() returns as soon as
    // one is there.
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(a.spi.event_count(), 1u);
    ASSERT_EQ(b.spi.event_count(), 1u);
    EXPECT_EQ(order_spi::record_of<CQ5FtdcRspOperOrderField>(a.spi.events()[0]).RequestID, 1);
    EXPECT_EQ(order_spi::record_of<CQ5FtdcRspOperOrderField>(b.spi.events()[0]).RequestID, 2);
    // The test writes no account into either answer, so the text has to come from the Api that
    // received it.
    EXPECT_STREQ(order_spi::record_of<CQ5FtdcRspOperOrderField>(b.spi.events()[0]).AccountID, "BCC002");
}

constexpr int k_threads = 4;
constexpr int k_per_thread = 10000;

// Four threads insert, every tenth order followed by a cancel; every package is checked whole.
void run_threads(order_api& a, bool udp, std::vector<std::string>& datagrams, std::mutex& mu) {
    if (udp) {
        // The hook runs on the sending threads, hence the lock. It keeps references to the
        // caller's vector and mutex, so the caller must remove it before those go out of scope.
        a.api->native()->set_udp_send([&](const void* p, int n) {
            std::lock_guard<std::mutex> lk(mu);
            datagrams.emplace_back(static_cast<const char*>(p), static_cast<size_t>(n));
            // Reporting the full length makes the request count as sent and return 0.
            return n;
        });
    }
    std::vector<std::thread> ts;
    std::atomic<int> failures{0};
    for (int t = 0; t < k_threads; ++t) {
        ts.emplace_back([&, t] {
            for (int i = 0; i < k_per_thread; ++i) {
                auto f = insert_field();
                // Ids are unique across threads and run from 1 to 40000: thread 2 at i = 9 gives 2
                // * 10000 + 9 + 1 = 20010.
                f.RequestID = t * k_per_thread + i + 1;
                f.LocalOrderID = f.RequestID;
                if (a.api->ReqInsertOrder(&f) != 0) {
                    failures.fetch_add(1);
                }
                if (i % 10 == 0) {
                    auto c = cancel_field();
                    // The negated id ties the cancel to its order yet cannot equal an insert's id,
                    // so one set can hold both kinds.
                    c.RequestID = -f.RequestID;
                    if (a.api->ReqCancelOrder(&c) != 0) {
                        failures.fetch_add(1);
                    }
                }
            }
        });
    }
    for (auto& t : ts) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

// Rebuilds the expected package from the request id found in each one and compares whole bodies.
// The other fields are the same for each order, so bytes mixed from two threads fail the
// comparison, and the set catches a package sent twice. Other opcodes, such as the login on the
// trade link, are passed over.
void check_packages(const std::vector<std::string>& pkgs, bool udp) {
    std::set<int64_t> seen;
    size_t inserts = 0;
    for (const auto& p : pkgs) {
        const uint32_t op = static_cast<uint32_t>(korva_test::get_le(p.data(), 4, 4));
        const std::string body = p.substr(44);
        if (op == 1005 || op == 1074) {
            auto v = insert_values();
            // The UDP insert holds the request id in four bytes and the TCP one in eight. The
            // largest id used, 40000, fits both.
            const int64_t id = static_cast<int64_t>(korva_test::get_le(body.data(), 0, udp ? 4 : 8));
            v.request_id = id;
            v.local_order_id = id;
            const std::string want = body_of(
                bytes_of(udp ? trade_fixtures::udp_insert_image(v, k_trade_session) : trade_fixtures::insert_image(v)));
            ASSERT_EQ(body, want) << id;
            ASSERT_TRUE(seen.insert(id).second) << id;
            ++inserts;
        } else if (op == 1008) {
            // Eight bytes on both paths, and the signed cast brings a negative id back as it was
            // sent.
            const int64_t id = static_cast<int64_t>(korva_test::get_le(body.data(), 0, 8));
            ASSERT_EQ(body, body_of(bytes_of(trade_fixtures::cancel_image(1008, cancel_values(id))))) << id;
            ASSERT_TRUE(seen.insert(id).second) << id;
        }
    }
    EXPECT_EQ(inserts, static_cast<size_t>(k_threads * k_per_thread));
    // 40000 inserts and 4000 cancels make 44000 distinct ids, so a lost package shows here even if
    // the rest are exact.
    EXPECT_EQ(seen.size(), static_cast<size_t>(k_threads * k_per_thread + k_threads * k_per_thread / 10));
}

TEST(Threads, FourThreadsOverTcpAndUdp) {
    if (!has_interface()) {
        GTEST_SKIP() << "no interface for the login's MAC";
    }
    {
        order_api a;
        ASSERT_TRUE(a.ready());
        std::vector<std::string> none;
        std::mutex mu;
        run_threads(a, false, none, mu);
        // Multiplying before dividing keeps the integer result exact: 40000 * 11 / 10 = 44000.
        const size_t total = k_threads * k_per_thread * 11 / 10;
        ASSERT_TRUE(wait_until(
            [&] { return a.front.count(link_t::trade, 1005) + a.front.count(link_t::trade, 1008) >= total; }, 120s));
        std::vector<std::string> pkgs;
        for (auto& p : a.front.peer(link_t::trade).packages()) {
            pkgs.push_back(p);
        }
        check_packages(pkgs, false);
    }
    {
        udp_sink sink;
        order_api a;
        a.script_socket_type(2);
        a.api->RegUdpAddr(sink.addr().c_str());
        ASSERT_TRUE(a.ready());
        std::vector<std::string> datagrams;
        std::mutex mu;
        run_threads(a, true, datagrams, mu);
        // The hook refers to the vector and mutex above, which are destroyed before the Api
        // because they were declared after it.
        a.api->native()->set_udp_send(nullptr);
        check_packages(datagrams, true);
    }
}

} // namespace
} // namespace trade_orders_test
