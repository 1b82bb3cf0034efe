// The native quote layer on a scripted quote front over loopback: the link,
// request slots as the front receives them, heartbeats in step with the login,
// reopen after drops, pushes in fragments, and join.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "allowed_cores.h"
#include "log_capture.h"
#include "pkg_quot_catalogue.h"
#include "proc_stats.h"
#include "quot_fixture.h"
#include "quote_requests.h"

using namespace std::chrono_literals;
using korva_test::log_capture;
using quot_test::quot_on_front;
using quot_test::wait_until;
namespace qw = korva_test::quot_wire;
namespace qr = korva_test::quot_req;

namespace {

// Each case takes a slot twice, dirties it in between, posts it, and then compares what the front
// received byte for byte. The second half probes the size limits, the sequence numbering after a
// refusal, and a take after join.
TEST(quot_link, connects_once_sends_nothing_then_slots_go_out_whole) {
    quot_on_front q;
    ASSERT_TRUE(q.front.ok());
    ASSERT_EQ(q.start(), 0);
    ASSERT_TRUE(q.up());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(q.spi.count("on_front_connected"), 1u);
    EXPECT_EQ(q.spi.of("on_front_connected")[0].code, 0);
    EXPECT_EQ(q.front.peer().package_count(), 0u);

    // slot is the whole package including its 44-byte header. at is the body offset of a
    // little-endian length field, and 0 means the body has none. Where there is one, body_len
    // equals slot - 44, as in 877 - 44 = 833.
    struct slot_case {
        uint32_t tid, n, slot, body_len, at;
    };
    // For 2089 and 2090 the total is 44 + 18 + n, so n = 834 gives 896, the largest size posted
    // here. One more byte is refused further down.
    const slot_case cases[] = {{2052, 6, 877, 833, 9},   {2084, 6, 877, 833, 9}, {2061, 6, 877, 833, 8},
                               {2055, 0, 217, 0, 0},     {2057, 0, 61, 0, 0},    {2070, 0, 55, 0, 0},
                               {2089, 1, 63, 19, 10},    {2090, 1, 63, 19, 10},  {2089, 834, 896, 852, 10},
                               {2090, 834, 896, 852, 10}};
    for (const auto& c : cases) {
        // A second take before posting gives the same block, zeroed again.
        q.imp->lock_request();
        // The lock spans take and post because the taken block belongs to the layer, not to the
        // caller: another take before the post returns the same block and clears what was written.
        auto a = q.imp->get_rb_field(c.tid, c.n);
        ASSERT_EQ(a.first, 0) << c.tid;
        // The fill covers the body only, for 2057 that is 61 - 44 = 17 bytes. Any 0xAB that the
        // second take left behind would fail the all-zero comparison of the received body.
        std::memset(a.second, 0xAB, c.slot - 44);
        auto b = q.imp->get_rb_field(c.tid, c.n);
        EXPECT_EQ(a.second, b.second);
        EXPECT_EQ(q.imp->post_quot_message(), 0);
        q.imp->unlock_request();
    }
    ASSERT_TRUE(q.front.peer().wait_packages(std::size(cases), 5s));
    const auto got = q.front.received();
    // Must stop the test on a mismatch, since the loop indexes cases by the position of the
    // received package.
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(got[i].fault, "") << c.tid;
        EXPECT_EQ(got[i].hdr.opcode, c.tid);
        EXPECT_EQ(got[i].bytes.size(), c.slot) << c.tid;
        // Numbers start at 1 and follow the posts, not the takes: twenty takes for ten cases still
        // give 1 to 10.
        EXPECT_EQ(got[i].hdr.src_seq, i + 1);
        std::string body = got[i].bytes.substr(44);
        if (c.at != 0) {
            EXPECT_EQ(korva_test::get_le(body.data(), c.at, 4), c.body_len) << c.tid;
            // The length has been checked, so it is blanked to let one comparison cover the rest
            // of the body.
            std::memset(&body[c.at], 0, 4);
        }
        EXPECT_EQ(body, std::string(c.slot - 44, '\0')) << c.tid;
    }

    log_capture().clear();
    q.imp->lock_request();
    // The 2052 slot grows by 136 bytes per unit: 61 + 6 * 136 = 877, and 61 + 8 * 136 = 1,149.
    // This size already fails at the take, whereas the 897-byte one below is handed out and fails
    // only at the post.
    EXPECT_EQ(q.imp->get_rb_field(2052, 8).first, 6); // 1,149 bytes: no block holds it
    EXPECT_TRUE(log_capture().contains("alloc_output_message_slot buf is null!ep_type=3"));
    EXPECT_EQ(q.imp->get_rb_field(2089, 835).first, 0); // 897 bytes leave under 128 free
    EXPECT_EQ(q.imp->post_quot_message(), 6);
    q.imp->unlock_request();
    EXPECT_TRUE(log_capture().contains("package too big  len=897"));
    EXPECT_TRUE(log_capture().contains("native_merlin_imp::post_trade_message fail \n"));
    // A refused post uses up a sequence number.
    EXPECT_EQ(q.send(2057, 0), 0);
    // The first 2057 came from the table, so this waits for the second. It was sent after the
    // refused 2089, so once it is here the count of 2089 on the next line is final.
    ASSERT_TRUE(q.front.wait_count(2057, 2, 5s));
    EXPECT_EQ(q.front.count(2089), 2u);
    // Ten posted cases, one refused post and this one make 12. The failed take of 2052 used no
    // number.
    EXPECT_EQ(q.front.of(2057).back().hdr.src_seq, std::size(cases) + 2);

    // The fixture's destructor calls join again, so join has to tolerate being repeated. After it
    // a take finds no endpoint and returns 6.
    q.imp->join();
    log_capture().clear();
    EXPECT_EQ(q.imp->get_rb_field(2052, 6).first, 6);
    EXPECT_TRUE(log_capture().contains("param err endep_ptr_\n"));
}

// With the fixture's 40 ms tick a heartbeat is due every 200 ms, so each 300 ms sleep is long
// enough for one to show up if it were wrongly sent.
TEST(quot_link, heartbeats_follow_the_login) {
    quot_on_front q;
    ASSERT_EQ(q.start(), 0);
    ASSERT_TRUE(q.up());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(q.front.count(qw::k_hb), 0u); // none before a login answer
    // login returns true for a refused answer as well: it waits for one more on_rsp_login and does
    // not look at the error.
    ASSERT_TRUE(q.login(2));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(q.front.count(qw::k_hb), 0u); // none after a refused one
    ASSERT_TRUE(q.login(0));
    ASSERT_TRUE(q.front.wait_count(qw::k_hb, 3, 5s));
    for (const auto& h : q.front.of(qw::k_hb)) {
        EXPECT_TRUE(qr::is_heartbeat(h.bytes));
        EXPECT_EQ(h.fault, "");
    }
    // A logout answer with error 0 stops them.
    ASSERT_EQ(q.send(2057, 0), 0);
    ASSERT_TRUE(q.spi.wait_count("on_rsp_logout", 1, 5s));
    // Gives a heartbeat already on its way time to arrive before the count is taken. The 400 ms
    // that follow span two heartbeat periods.
    std::this_thread::sleep_for(50ms);
    const size_t after = q.front.count(qw::k_hb);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(q.front.count(qw::k_hb), after);
}

TEST(quot_link, drop_reconnects_and_new_link_waits_for_its_login) {
    quot_on_front q;
    ASSERT_EQ(q.start(), 0);
    ASSERT_TRUE(q.up());
    ASSERT_TRUE(q.login(0));
    ASSERT_TRUE(q.front.wait_count(qw::k_hb, 1, 5s));
    // Heartbeats of the first link are discarded here, so that the zero count after the reconnect
    // speaks for the new link: being logged in must not carry over from the old one.
    q.front.peer().clear_packages();
    q.front.peer().drop_connection();
    ASSERT_TRUE(q.spi.wait_count("on_front_disconnected", 1, 5s));
    // Spi counts are cumulative since start, so the second connect is awaited as 2 and the third
    // as 3.
    ASSERT_TRUE(q.up(2));
    EXPECT_EQ(q.spi.count("on_front_disconnected"), 1u);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(q.front.count(qw::k_hb), 0u);
    // An abortive close: the close notice's first u32, the errno, reaches the callback.
    q.front.peer().reset_connection();
    ASSERT_TRUE(q.spi.wait_count("on_front_disconnected", 2, 5s));
    EXPECT_EQ(q.spi.of("on_front_disconnected")[1].code, ECONNRESET);
    ASSERT_TRUE(q.up(3));
    // Every callback ran on one thread, not this one.
    const auto calls = q.spi.calls();
    for (const auto& c : calls) {
        EXPECT_EQ(c.tid, calls[0].tid);
        // The recorded tid is a kernel thread id, hence the raw gettid call to compare with.
        EXPECT_NE(c.tid, static_cast<long>(::syscall(SYS_gettid)));
    }
}

// The front refuses before start, so the very first connect fails. start still returns 0, and
// failed attempts are not reported to the Spi.
TEST(quot_link, no_front_no_callback_then_up_on_a_later_tick) {
    quot_on_front q;
    ASSERT_TRUE(q.front.peer().refuse(true));
    ASSERT_EQ(q.start(), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(q.spi.calls().size(), 0u);
    ASSERT_TRUE(q.front.peer().refuse(false));
    // The next one-second tick reconnects.
    EXPECT_TRUE(q.spi.wait_count("on_front_connected", 1, 2s));
}

TEST(quot_link, reopen_waits_for_a_writer) {
    quot_on_front q;
    ASSERT_EQ(q.start(), 0);
    ASSERT_TRUE(q.up());
    // This thread plays a writer holding the lock when the link drops. The disconnect callback
    // still arrives, so reporting the drop does not wait for the lock; only the reopen does, and
    // it goes ahead after the unlock.
    q.imp->lock_request();
    q.front.peer().drop_connection();
    ASSERT_TRUE(q.spi.wait_count("on_front_disconnected", 1, 5s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(q.spi.count("on_front_connected"), 1u);
    q.imp->unlock_request();
    EXPECT_TRUE(q.up(2));
}

TEST(quot_push, big_and_fragmented_pushes_arrive_whole_in_order) {
    // At 200 ms a tick, the 60 silent ticks allowed before a cut last 12 s instead of 2.4 s.
    quot_on_front q(200000); // slow fragments must not look like a silent front

    ASSERT_EQ(q.start(), 0);
    ASSERT_TRUE(q.up());
    const std::string big = qw::push_of(73, 0); // 44 + 4 + 73 * 448 = 32,752 bytes
    ASSERT_EQ(big.size(), 32752u);
    ASSERT_TRUE(q.front.peer().send_bytes(big));
    ASSERT_TRUE(q.front.peer().send_fragmented(qw::push_of(8, 73), 7, 300));
    ASSERT_TRUE(q.front.peer().send_bytes(qw::lz4_push_of(8, 81)));
    ASSERT_TRUE(q.front.peer().send_fragmented(qw::lz4_push_of(8, 89), 11, 64));
    ASSERT_TRUE(q.front.peer().send_fragmented(big, 13, 4000));
    // Sent last as a marker: packages are handled in order, so once its callback is seen all the
    // market data before it has been delivered. Its own two records arrive in that one callback
    // and are not among recs.
    ASSERT_TRUE(q.front.peer().send_bytes(qw::batch_2086({qw::record("a", 1), qw::record("b", 2)}, 1)));
    ASSERT_TRUE(q.spi.wait_count("on_rtn_qry_quot_snapshot", 1, 5s));
    const auto recs = q.spi.of("on_rtn_market_data");
    // 73 + 8 + 8 + 8 = 97 records with tags 0 to 96, then the big push again with tags 0 to 72.
    // Record 97 therefore carries tag 0, which is why the loop expects i % 97.
    ASSERT_EQ(recs.size(), 97u + 73u);
    for (size_t i = 0; i < recs.size(); ++i) {
        EXPECT_EQ(korva_test::get_le(recs[i].bytes.data(), 323, 4), i % 97) << i;
    }
    EXPECT_EQ(q.spi.of("on_rtn_qry_quot_snapshot")[0].len, 6u + 2 * 448);
    // An unknown tid and a short body leave the link up.
    log_capture().clear();
    ASSERT_TRUE(q.front.peer().send_bytes(korva_test::make_pkg(0x4321, std::string(8, '\0'))));
    ASSERT_TRUE(q.front.peer().send_bytes(korva_test::make_pkg(2091, std::string(21, '\0'))));
    // 22 bytes are enough for 2092, while the 21 of the 2091 before it are one too few. Its
    // callback also marks that both bad packages have been handled.
    ASSERT_TRUE(q.front.peer().send_bytes(korva_test::make_pkg(2092, std::string(22, '\0'))));
    ASSERT_TRUE(q.spi.wait_count("on_rsp_unsub_quot_data", 1, 5s));
    EXPECT_TRUE(log_capture().contains("no handler for tid=0x4321,len=52"));
    EXPECT_TRUE(log_capture().contains("check err,type = 3,addr="));
    EXPECT_EQ(q.spi.count("on_rsp_sub_quot_data"), 0u);
    EXPECT_EQ(q.spi.count("on_front_disconnected"), 0u);
    // A header of another version closes the link, and it comes back.
    korva_test::pkg_fields f;
    f.opcode = 2092;
    f.ver = 2;
    // The length agrees with the bytes sent, so the version is the only thing wrong with this
    // header.
    f.pkg_len = 44 + 22;
    ASSERT_TRUE(q.front.peer().send_bytes(korva_test::make_pkg(f, std::string(22, '\0'))));
    ASSERT_TRUE(q.spi.wait_count("on_front_disconnected", 1, 5s));
    EXPECT_TRUE(q.up(2));
}

TEST(quot_join, ordered_lines_within_a_second_and_refused_in_a_callback) {
    quot_on_front q;
    // Taken after the fixture is built but before start, so that threads of the fixture itself are
    // in the baseline and a surplus after join can only come from the layer.
    const size_t threads = korva_test::thread_count();
    ASSERT_EQ(q.start(), 0);
    ASSERT_TRUE(q.up());
    std::atomic<int> in_cb{-1};
    // The hook calls join from within a callback, on the engine thread, which cannot wait for its
    // own end. The call must return 6 and leave the link up.
    q.spi.set_hook("on_rsp_tradingday_data", [&] { in_cb.store(q.imp->join()); });
    ASSERT_TRUE(q.front.peer().send_bytes(korva_test::make_pkg(2071, std::string(24, '\0'))));
    ASSERT_TRUE(q.spi.wait_count("on_rsp_tradingday_data", 1, 5s));
    // The callback being counted does not prove that the hook has stored its result yet; -1 means
    // it has not.
    ASSERT_TRUE(wait_until([&] { return in_cb != -1; }, 2s));
    EXPECT_EQ(in_cb.load(), 6);
    EXPECT_TRUE(log_capture().contains("call ep release in cb thread! \n"));
    EXPECT_EQ(q.spi.count("on_front_disconnected"), 0u);

    log_capture().clear();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(q.imp->join(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    // Joining with the link up reports one last disconnect before it returns.
    EXPECT_EQ(q.spi.count("on_front_disconnected"), 1u);
    EXPECT_EQ(korva_test::thread_count(), threads); // no engine thread is left
    const char* order[] = {"join Start\n", "release begin,type=3\n", "release end,type=3\n", "stop_engine succ\n",
                           "join End\n"};
    // Walks the log once and moves on only when the next expected line turns up. Other lines may
    // lie between, but a line out of order leaves at short of five.
    size_t at = 0;
    for (const auto& l : log_capture().lines()) {
        if (at < std::size(order) && l.find(order[at]) != std::string::npos) {
            ++at;
        }
    }
    EXPECT_EQ(at, std::size(order));
}

TEST(quot_two, two_layers_two_fronts_are_apart) {
    auto a = std::make_unique<quot_on_front>();
    auto b = std::make_unique<quot_on_front>();
    ASSERT_EQ(a->start(), 0);
    ASSERT_EQ(b->start(), 0);
    ASSERT_TRUE(a->up());
    ASSERT_TRUE(b->up());
    ASSERT_TRUE(a->login(0));
    ASSERT_TRUE(a->front.wait_count(qw::k_hb, 1, 5s));
    // Only a has logged in, so a heartbeat here would mean that login state is shared between the
    // layers.
    EXPECT_EQ(b->front.count(qw::k_hb), 0u);
    EXPECT_NE(a->spi.calls()[0].tid, b->spi.calls()[0].tid);
    // Stopping a must leave b's engine and link working, which the request after it shows.
    a->imp->join();
    EXPECT_EQ(b->send(2070, 0), 0);
    EXPECT_TRUE(b->front.wait_count(2070, 1, 5s));
}

TEST(quot_threads, writers_under_the_lock_survive_drops) {
    quot_on_front q;
    ASSERT_EQ(q.start(), 0);
    ASSERT_TRUE(q.up());
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            while (!stop.load(std::memory_order_acquire)) {
                // The result is ignored because a post may fail while the link is down. send holds
                // the lock across take, fill and post, so four writers cannot mix their bytes in
                // one block.
                q.send(2052, 6, [w](uint8_t* b) { b[0] = static_cast<uint8_t>(w); });
                std::this_thread::sleep_for(200us);
            }
        });
    }
    for (int i = 0; i < 20; ++i) {
        // Read before the drop: taken later, it could already include the reconnect, and the wait
        // would then ask for one too many.
        const size_t ups = q.spi.count("on_front_connected");
        q.front.peer().drop_connection();
        ASSERT_TRUE(q.spi.wait_count("on_front_connected", ups + 1, 5s)) << i;
        std::this_thread::sleep_for(20ms);
        // Read while the engine thread writes it at each connect.
        q.imp->lock_request();
        EXPECT_EQ(q.imp->get_ip(), "127.0.0.1");
        q.imp->unlock_request();
    }
    stop.store(true, std::memory_order_release);
    for (auto& t : writers) {
        t.join();
    }
    // Whatever the drops cut off, the front must never have met a package with broken framing, and
    // each 2052 it did receive must be whole.
    EXPECT_FALSE(q.front.peer().framing_error());
    for (const auto& r : q.front.of(2052)) {
        EXPECT_EQ(r.bytes.size(), 877u);
        EXPECT_EQ(qr::decode_contracts(r.bytes).body_len, 833u);
    }
    // Without this the loop above would pass on an empty list.
    EXPECT_GT(q.front.count(2052), 0u);
}

} // namespace

namespace {

// A tid of 0 means the calling thread. If the call fails the set stays empty, so callers that
// expect exactly one core fail instead of reading garbage.
cpu_set_t affinity_of(pid_t tid) {
    cpu_set_t set;
    CPU_ZERO(&set);
    (void)sched_getaffinity(tid, sizeof(set), &set);
    return set;
}

TEST(quot_init, cores_pin_the_caller_and_the_engine_thread) {
    quot_on_front q;
    // One of the cores this process may use, whichever they are.
    const std::vector<int> cores = korva_test::allowed_cores();
    ASSERT_FALSE(cores.empty());
    const int core = cores.back();
    int rc = -1;
    bool caller_on_core = false;
    // The caller's pin is checked on a side thread, so this thread stays free.
    std::thread side([&] {
        rc = q.imp->init(q.front.front().c_str(), &q.spi, core, core);
        const cpu_set_t s = affinity_of(0);
        caller_on_core = CPU_COUNT(&s) == 1 && CPU_ISSET(core, &s);
    });
    // rc and caller_on_core are plain variables written by the side thread; the join makes them
    // readable here.
    side.join();
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(caller_on_core) << "core " << core;
    ASSERT_TRUE(q.up());
    // Callbacks run on the engine thread, so the tid recorded with the first one identifies the
    // thread to inspect.
    const cpu_set_t e = affinity_of(static_cast<pid_t>(q.spi.calls()[0].tid));
    EXPECT_EQ(CPU_COUNT(&e), 1);
    EXPECT_TRUE(CPU_ISSET(core, &e)) << "core " << core;
    EXPECT_EQ(q.imp->set_busypolling(10, 5), 0);
    EXPECT_EQ(q.imp->set_busypolling(5, 10), 1);
}

TEST(quot_link, scripted_answers_reach_their_operations) {
    quot_on_front q;
    // 2052 -> 2053 with one refused result; 2070 -> 2071 with the trading day.
    q.front.script(2052, [](const std::string& pkg) {
        const auto req = static_cast<uint32_t>(qr::decode_contracts(pkg).request_id);
        // 16 leading bytes and one 149-byte result make 165. The request id is echoed at offset 0,
        // and the result starts at 16 with its error code 1001.
        return qw::body(16 + 149).u32(0, req).u32(12, 1).u32(16, 1001).text(20, "SHFE").text(28, "ag2612").pkg(2053);
    });
    q.front.script(2070, [](const std::string& pkg) {
        const auto req = qr::decode_trading_day(pkg).request_id;
        return qw::body(24).u32(4, req).text(8, "20261216").pkg(2071);
    });
    ASSERT_EQ(q.start(), 0);
    ASSERT_TRUE(q.up());
    // Ids are little-endian and the slot comes zeroed, so writing the lowest byte alone makes the
    // id 42. For 2070 the id sits at body offset 4.
    ASSERT_EQ(q.send(2052, 6, [](uint8_t* b) { b[0] = 42; }), 0);
    ASSERT_EQ(q.send(2070, 0, [](uint8_t* b) { b[4] = 43; }), 0);
    ASSERT_TRUE(q.spi.wait_count("on_rsp_tradingday_data", 1, 5s));
    ASSERT_TRUE(q.spi.wait_count("on_rsp_subscribe_market_data", 1, 5s));
    const auto sub = q.spi.of("on_rsp_subscribe_market_data")[0];
    ASSERT_EQ(sub.len, 165u);
    EXPECT_EQ(korva_test::get_le(sub.bytes.data(), 0, 4), 42u);
    EXPECT_EQ(korva_test::get_le(sub.bytes.data(), 16, 4), 1001u);
    const auto day = q.spi.of("on_rsp_tradingday_data")[0];
    EXPECT_EQ(korva_test::get_le(day.bytes.data(), 4, 4), 43u);
    // Nine characters are compared so that the zero after the eight digits is checked too.
    EXPECT_EQ(day.bytes.substr(8, 9), std::string("20261216\0", 9));
}

TEST(quot_threads, local_address_read_while_50_reconnects_write_it) {
    quot_on_front q;
    ASSERT_EQ(q.start(), 0);
    ASSERT_TRUE(q.up());
    std::atomic<bool> stop{false};
    std::atomic<size_t> reads{0};
    std::thread reader([&] {
        while (!stop.load(std::memory_order_acquire)) {
            // The address is copied under the lock, since the engine thread rewrites it at each
            // connect; the check runs on the copy after the unlock, so the reconnect is not held
            // up by it.
            q.imp->lock_request();
            const std::string ip = q.imp->get_ip();
            q.imp->unlock_request();
            EXPECT_TRUE(ip.empty() || ip == "127.0.0.1") << ip;
            reads.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (size_t i = 0; i < 50; ++i) {
        q.front.peer().drop_connection();
        // up already saw the first connect, so drop i is answered by connect i + 2.
        ASSERT_TRUE(q.spi.wait_count("on_front_connected", i + 2, 5s)) << i;
    }
    stop.store(true, std::memory_order_release);
    reader.join();
    EXPECT_GT(reads.load(), 50u);
}

TEST(quote_front_iface, first_ipv4_interface_has_a_mac) {
    std::string ip;
    std::string mac;
    if (!korva_test::first_ipv4_interface(ip, mac)) {
        GTEST_SKIP() << "no non-loopback IPv4 interface";
    }
    EXPECT_FALSE(ip.empty());
    // Six bytes as two lowercase hex digits each, without separators.
    ASSERT_EQ(mac.size(), 12u);
    EXPECT_EQ(mac.find_first_not_of("0123456789abcdef"), std::string::npos);
}

} // namespace
