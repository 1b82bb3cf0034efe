// The native trade layer end to end against a scripted trade front on loopback:
// links, request slots and posting, heartbeats, silence, reconnects, typed
// receive over the wire, teardown, and two layers side by side.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "native_fixture.h"

using namespace native_test;
using korva_test::decode_hdr;
using korva_test::get_le;
using korva_test::log_capture;
using korva_test::scripted_trade_front;
using korva_test::zero_pkg;

namespace {

constexpr scripted_trade_front::link k_trade = scripted_trade_front::trade;
constexpr scripted_trade_front::link k_query = scripted_trade_front::query;

class native_e2e : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(n.front.ok());
        ASSERT_EQ(n.start(), 0);
        ASSERT_TRUE(n.wait_up(1));
        ASSERT_TRUE(n.wait_up(2));
    }
    q5_api::q5_trader_api_imp& imp() { return *n.imp; }
    native_on_front n;
};

TEST_F(native_e2e, links_come_up_once_each_with_their_local_ip) {
    std::this_thread::sleep_for(10 * k_tick);
    EXPECT_EQ(n.spi.count("on_front_connected", 1), 1u);
    EXPECT_EQ(n.spi.count("on_front_connected", 2), 1u);
    EXPECT_EQ(imp().get_ip(1), "127.0.0.1");
    EXPECT_EQ(imp().get_ip(2), "127.0.0.1");
    EXPECT_EQ(imp().get_ip(3), "");
    EXPECT_FALSE(imp().set_busypolling(10, 5));
    EXPECT_TRUE(imp().set_busypolling(5, 10));
}

TEST(native_e2e_v6, tcp6_front) {
    native_on_front n(true);
    ASSERT_TRUE(n.front.ok());
    ASSERT_EQ(n.start(), 0);
    ASSERT_TRUE(n.wait_up(1));
    ASSERT_TRUE(n.wait_up(2));
    EXPECT_EQ(n.imp->get_ip(1), "::1");
}

// Every request opcode: one whole package on its link, header as written by
// the slot, a zero body, and per-link numbers one above the previous.
TEST_F(native_e2e, slots_for_every_request_opcode) {
    struct want {
        uint32_t opcode;
        uint8_t ep_arg;
        scripted_trade_front::link link;
    };
    std::vector<want> table;
    for (const ns_quarlo::pkg_desc& d : ns_quarlo::pkg_catalogue) {
        if (d.kind != ns_quarlo::pkg_kind::request) {
            continue;
        }
        if (d.ep == ns_quarlo::pkg_ep::trade_or_query) {
            table.push_back({d.opcode, 1, k_trade});
            table.push_back({d.opcode, 2, k_query});
            table.push_back({d.opcode, 0, k_query});
        } else {
            const auto link = d.ep == ns_quarlo::pkg_ep::trade ? k_trade : k_query;
            table.push_back({d.opcode, static_cast<uint8_t>(link == k_trade ? 2 : 1), link});
        }
    }
    ASSERT_EQ(table.size(), 44u + 4u);
    uint64_t last_seq[2] = {0, 0};
    size_t seen[2] = {0, 0};
    for (const want& w : table) {
        const uint32_t size = ns_quarlo::request_slot_size(w.opcode);
        const bool trade = w.link == k_trade;
        trade ? imp().lock_trade() : imp().lock_query();
        // An unposted slot with junk in it is handed out again zeroed.
        q5_api::rb_field_t junk = imp().get_rb_field(static_cast<int>(w.opcode), w.ep_arg, 0);
        ASSERT_NE(junk.first, nullptr) << w.opcode;
        std::memset(junk.first, 0xAB, size - 44);
        q5_api::rb_field_t f = imp().get_rb_field(static_cast<int>(w.opcode), w.ep_arg, 0);
        ASSERT_EQ(f.second, 0) << w.opcode;
        ASSERT_NE(f.first, nullptr) << w.opcode;
        const int posted = trade ? imp().post_trade_message() : imp().post_query_message();
        trade ? imp().unlock_trade() : imp().unlock_query();
        ASSERT_EQ(posted, 0) << w.opcode;
        ++seen[w.link];
        ASSERT_TRUE(n.front.peer(w.link).wait_packages(seen[w.link], 5s)) << w.opcode;
        const std::string pkg = n.front.peer(w.link).packages().back();
        const auto h = decode_hdr(pkg.data());
        EXPECT_EQ(h.opcode, w.opcode);
        EXPECT_EQ(h.len, size) << w.opcode;
        EXPECT_EQ(h.pkg_len, size) << w.opcode;
        EXPECT_EQ(pkg.size(), size) << w.opcode;
        EXPECT_EQ(h.proto, 2);
        EXPECT_EQ(h.ver, 3);
        EXPECT_EQ(h.flags, 0);
        EXPECT_EQ(h.src_id, 0u);
        EXPECT_EQ(h.segment_cnt, 1);
        EXPECT_EQ(h.segment_seq, 0);
        EXPECT_EQ(h.reserved0, 0);
        EXPECT_EQ(h.src_seq, last_seq[w.link] + 1) << w.opcode;
        last_seq[w.link] = h.src_seq;
        EXPECT_EQ(pkg.substr(44), std::string(size - 44, '\0')) << w.opcode;
    }
    EXPECT_EQ(n.front.peer(k_trade).package_count(), seen[k_trade]);
    EXPECT_EQ(n.front.peer(k_query).package_count(), seen[k_query]);

    for (int bad : {1074, 1002, 1006, 0, -1, 99999}) {
        log_capture().clear();
        const q5_api::rb_field_t f = imp().get_rb_field(bad, 1, 0);
        EXPECT_EQ(f.first, nullptr);
        EXPECT_EQ(f.second, 6);
        EXPECT_TRUE(log_capture().contains("get_rb_field opcode<" + std::to_string(bad) + "> is wrong!\n")) << bad;
    }
}

TEST_F(native_e2e, closed_link_and_joined_layer_refuse_slots_and_posts) {
    EXPECT_EQ(imp().send_pkg(1005, nullptr, 0, 0), 62);
    EXPECT_EQ(imp().send_pkg(1005, nullptr, 0, 3), 62);
    std::string big(300, '\0');
    EXPECT_EQ(imp().send_pkg(1005, big.data(), 228, 1), 62); // longer than the body
    EXPECT_EQ(n.front.peer(k_trade).package_count(), 0u);

    imp().trade_ep()->set_reconnect_state(false);
    n.front.peer(k_trade).drop_connection();
    ASSERT_TRUE(n.wait_down(1));
    log_capture().clear();
    imp().lock_trade();
    const q5_api::rb_field_t f = imp().get_rb_field(1005, 1, 0);
    imp().unlock_trade();
    EXPECT_EQ(f.first, nullptr);
    EXPECT_EQ(f.second, 6);
    EXPECT_TRUE(log_capture().contains("alloc_output_message_slot buf is null!ep_type=1,csp_chan_state="));
    EXPECT_EQ(imp().send_pkg(1005, big.data(), 227, 1), 6);
    EXPECT_EQ(imp().post_trade_message(), 6);

    ASSERT_EQ(imp().join(), 0);
    log_capture().clear();
    EXPECT_EQ(imp().get_rb_field(1501, 2, 0).first, nullptr);
    EXPECT_TRUE(log_capture().contains("param err endep_ptr_\n"));
    EXPECT_EQ(imp().send_pkg(1501, big.data(), 21, 2), 6);
    EXPECT_EQ(imp().post_query_message(), 6);
    EXPECT_TRUE(log_capture().contains("[post_query_message] get_output_chan_api ptr is nullptr !\n"));
}

// At the real tick: a slow run (sanitizers) must not see the silent link cut meanwhile.
TEST(native_e2e_post, four_threads_post_whole_packages_under_the_trade_lock) {
    native_on_front n(false, q5_api::base_ep::k_tick_us);
    ASSERT_EQ(n.start(), 0);
    ASSERT_TRUE(n.wait_up(1));
    q5_api::q5_trader_api_imp& imp = *n.imp;
    constexpr int k_threads = 4;
    constexpr int k_each = 10000;
    std::vector<std::thread> ts;
    std::atomic<int> failed{0};
    for (int t = 0; t < k_threads; ++t) {
        ts.emplace_back([&, t] {
            for (int i = 0; i < k_each; ++i) {
                imp.lock_trade();
                q5_api::rb_field_t f = imp.get_rb_field(1005, 1, 0);
                int r = 6;
                if (f.first != nullptr) {
                    auto* b = static_cast<uint8_t*>(f.first);
                    std::memset(b, t + 1, 227);
                    std::memcpy(b, &i, sizeof(i));
                    r = imp.post_trade_message();
                }
                imp.unlock_trade();
                failed.fetch_add(r != 0 ? 1 : 0, std::memory_order_relaxed);
            }
        });
    }
    for (auto& t : ts) {
        t.join();
    }
    EXPECT_EQ(failed.load(), 0);
    ASSERT_TRUE(n.front.peer(k_trade).wait_packages(k_threads * k_each, 30s));
    EXPECT_FALSE(n.front.peer(k_trade).framing_error());
    const auto pkgs = n.front.peer(k_trade).packages();
    ASSERT_EQ(pkgs.size(), size_t{k_threads * k_each});
    int next[k_threads] = {};
    for (size_t i = 0; i < pkgs.size(); ++i) {
        const auto h = decode_hdr(pkgs[i].data());
        ASSERT_EQ(h.len, 271u);
        ASSERT_EQ(h.src_seq, i + 1);
        const uint8_t t = static_cast<uint8_t>(pkgs[i][44 + 226]);
        ASSERT_GE(t, 1);
        ASSERT_LE(t, k_threads);
        ASSERT_EQ(static_cast<int>(get_le(pkgs[i].data(), 44, 4)), next[t - 1]++); // each thread's order kept
        ASSERT_EQ(pkgs[i].substr(48), std::string(223, static_cast<char>(t)));
    }
}

// The reopen of a link waits for the writer holding that link's lock, and
// only for that one.
TEST_F(native_e2e, held_trade_lock_holds_off_only_the_trade_reopen) {
    imp().lock_trade();
    n.front.peer(k_query).drop_connection();
    ASSERT_TRUE(n.wait_down(2));
    EXPECT_TRUE(n.wait_up(2, 2, 5s));

    n.front.peer(k_trade).drop_connection();
    ASSERT_TRUE(n.wait_down(1));
    const size_t accepts = n.front.peer(k_trade).accept_count();
    std::this_thread::sleep_for(10 * k_tick);
    EXPECT_EQ(n.spi.count("on_front_connected", 1), 1u);
    EXPECT_EQ(n.front.peer(k_trade).accept_count(), accepts);
    imp().unlock_trade();
    EXPECT_TRUE(n.wait_up(1, 2, 5s));
}

// 1004, body 23: request id u32 @0, error u16 @4, account text @6, account number u32 @19.
std::string logout_rsp(uint16_t error) {
    trade_fixtures::package_image p(1004, 23);
    p.u16(4, error).text(6, "acct01").u32(19, 7);
    return std::string(p.bytes().begin(), p.bytes().end());
}

// The trade endpoint's ticks, each with the number of heartbeats the endpoint
// had sent before it: its send line is logged on the engine thread as it sends.
class hb_ticks {
public:
    static size_t sent() { return log_capture().count("base_ep.send_heartbeat type:1\n"); }
    // Engine thread, from inside a package handler, so no tick runs meanwhile: the
    // layer's own tick callback goes on, and every tick is counted.
    static void install(const std::shared_ptr<hb_ticks>& t, q5_api::q5_trader_api_imp* layer) {
        const auto ep = layer->trade_ep();
        ep->set_tick_cb([own = ep->tick_cb(), t](uint8_t type) {
            if (own) {
                own(type);
            }
            const size_t s = sent();
            std::lock_guard<std::mutex> lk(t->mu_);
            t->sent_before_.push_back(s);
        });
    }
    // Engine thread: the index of the next tick.
    void mark() {
        std::lock_guard<std::mutex> lk(mu_);
        mark_ = sent_before_.size();
    }
    // The heartbeats sent before each tick from the mark on, once n ticks have run from it.
    bool wait_from_mark(size_t n, std::vector<size_t>& out) {
        const bool ok = wait_until(
            [&] {
                std::lock_guard<std::mutex> lk(mu_);
                return sent_before_.size() >= mark_ + n;
            },
            5s);
        std::lock_guard<std::mutex> lk(mu_);
        out.assign(sent_before_.begin() + static_cast<std::ptrdiff_t>(std::min(mark_, sent_before_.size())),
                   sent_before_.end());
        return ok;
    }

private:
    std::mutex mu_;
    std::vector<size_t> sent_before_;
    size_t mark_ = 0;
};

// Counted in the endpoint's ticks, not in time: a tick that expired while the
// engine was busy with the login answer runs after it and is the first of the
// five, however little time is left to the fifth.
class native_e2e_hb : public native_e2e, public ::testing::WithParamInterface<bool> {};

TEST_P(native_e2e_hb, heartbeats_only_while_logged_in) {
    constexpr size_t k_every = q5_api::base_ep::k_hb_every;
    const bool stall = GetParam();
    q5_api::q5_trader_api_imp* layer = n.imp.get();
    const auto ticks = std::make_shared<hb_ticks>();
    log_capture().clear();
    n.spi.set_hook("on_rsp_login", [ticks, layer] { hb_ticks::install(ticks, layer); });
    korva_test::login_reply refused;
    refused.error_id = 5;
    ASSERT_TRUE(n.login(2, refused));
    std::vector<size_t> sent;
    EXPECT_TRUE(ticks->wait_from_mark(3 * k_every, sent));
    EXPECT_EQ(sent, std::vector<size_t>(sent.size(), 0)) << "a heartbeat before the login";
    EXPECT_EQ(n.front.count(k_trade, korva_test::k_op_hb), 0u);

    n.spi.set_hook("on_rsp_login", [ticks, stall] {
        ticks->mark();
        if (stall) {
            std::this_thread::sleep_for(3 * k_tick / 2); // a tick expires now and runs after the answer
        }
    });
    ASSERT_TRUE(n.login(1));
    ASSERT_TRUE(ticks->wait_from_mark(k_every + 1, sent));
    std::vector<size_t> want(k_every, 0);
    want.push_back(1);
    EXPECT_EQ(std::vector<size_t>(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(k_every + 1)), want)
        << "heartbeats sent before each tick from the login answer on";

    ASSERT_TRUE(n.front.wait_count(k_trade, korva_test::k_op_hb, 4, 5s));
    const auto hb = n.front.of(k_trade, korva_test::k_op_hb).front();
    ASSERT_EQ(hb.size(), 48u);
    const auto h = decode_hdr(hb.data());
    EXPECT_EQ(h.len, 48u);
    EXPECT_EQ(h.pkg_len, 48u);
    EXPECT_EQ(h.proto, 2);
    EXPECT_EQ(h.ver, 3);
    EXPECT_EQ(h.src_seq, 0u);
    EXPECT_EQ(h.segment_cnt, 1);
    EXPECT_EQ(h.segment_seq, 0);
    EXPECT_EQ(get_le(hb.data(), 44, 4), 0u);
    EXPECT_EQ(n.front.count(k_query, korva_test::k_op_hb), 0u); // its login was refused

    n.spi.set_hook("on_rsp_logout", [ticks] { ticks->mark(); });
    ASSERT_TRUE(n.front.peer(k_trade).send_bytes(logout_rsp(9)));
    ASSERT_TRUE(n.spi.wait_count("on_rsp_logout", 1, 5s, 1));
    ASSERT_TRUE(ticks->wait_from_mark(3 * k_every + 1, sent));
    EXPECT_EQ(sent, std::vector<size_t>(sent.size(), sent.front())) << "a heartbeat after the logout";
    EXPECT_TRUE(n.front.wait_count(k_trade, korva_test::k_op_hb, sent.front(), 5s));
    EXPECT_EQ(n.front.count(k_trade, korva_test::k_op_hb), sent.front());
}

INSTANTIATE_TEST_SUITE_P(stall, native_e2e_hb, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "stalled" : "prompt"; });

TEST_F(native_e2e, silent_front_is_cut_at_the_60th_tick) {
    // Trade: logged in and answering heartbeats. Query: silent. Both sent a login.
    ASSERT_TRUE(n.login(1));
    n.front.answer_heartbeats(k_trade, true);
    n.front.silent(k_query, true);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(n.wait_down(2, 1, 10s));
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, 55 * k_tick);
    EXPECT_TRUE(log_capture().contains("disconnect for heartbeat timeout this=[0X"));
    EXPECT_EQ(n.spi.count("on_front_disconnected", 1), 0u);
    std::this_thread::sleep_for(2 * 60 * k_tick);
    EXPECT_EQ(n.spi.count("on_front_disconnected", 1), 0u);
    // Logged in and sending heartbeats, but nobody answers: cut all the same.
    n.front.answer_heartbeats(k_trade, false);
    EXPECT_TRUE(n.wait_down(1, 1, 10s));
    EXPECT_GT(n.front.count(k_trade, korva_test::k_op_hb), 10u);
}

TEST_F(native_e2e, too_short_packages_count_as_signs_of_life) {
    n.front.answer_heartbeats(k_trade, false);
    const auto end = std::chrono::steady_clock::now() + 3 * 60 * k_tick;
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(n.front.peer(k_trade).send_bytes(zero_pkg(1007, 10)));
        std::this_thread::sleep_for(20 * k_tick);
    }
    EXPECT_EQ(n.spi.count("on_front_disconnected", 1), 0u);
    EXPECT_TRUE(n.wait_down(2, 1, 10s)); // the query front sent nothing
}

TEST_F(native_e2e, typed_receive_over_both_links) {
    for (auto link : {k_trade, k_query}) {
        const std::string type = std::to_string(link == k_trade ? 1 : 2);
        log_capture().clear();
        ASSERT_TRUE(n.front.peer(link).send_bytes(zero_pkg(1007, 346)));
        ASSERT_TRUE(wait_until([&] { return log_capture().contains("check err,type = " + type + ",addr="); }, 5s));
        ASSERT_TRUE(n.front.peer(link).send_bytes(zero_pkg(1007, 347) + zero_pkg(1007, 400)));
        EXPECT_TRUE(wait_until([&] { return log_capture().contains("ep=" + type + ",op=1007,len=400\n"); }, 5s));
        EXPECT_TRUE(log_capture().contains("ep=" + type + ",op=1007,len=347\n"));
        EXPECT_FALSE(log_capture().contains("op=1007,len=346"));
        ASSERT_TRUE(n.front.peer(link).send_bytes(zero_pkg(1006, 293)));
        EXPECT_TRUE(n.spi.wait_count("on_rsp_insert_order", link == k_trade ? 1 : 2, 5s));
    }
    // An unknown opcode and a bad header do not reach any callback; the bad header ends the link.
    const size_t calls = n.spi.calls().size();
    ASSERT_TRUE(n.front.peer(k_query).send_bytes(zero_pkg(1561, 20)));
    korva_test::pkg_fields bad;
    bad.opcode = 1006;
    bad.proto = 7;
    ASSERT_TRUE(n.front.peer(k_query).send_bytes(korva_test::make_pkg(bad, std::string(293, '\0'))));
    std::this_thread::sleep_for(10 * k_tick);
    EXPECT_EQ(n.spi.count("on_rsp_insert_order"), 2u);
    EXPECT_LE(n.spi.calls().size(), calls + 2); // at most the close and the reconnect of the query link
}

TEST_F(native_e2e, reconnects_after_drops_and_refusals) {
    ASSERT_TRUE(n.login(1));
    log_capture().clear();
    n.front.peer(k_trade).refuse(true);
    n.front.peer(k_trade).drop_connection();
    ASSERT_TRUE(n.wait_down(1));
    EXPECT_TRUE(log_capture().contains("base_ep.on_net_closed type:1, addr:127.0.0.1:" +
                                       std::to_string(n.front.peer(k_trade).port())));
    EXPECT_TRUE(log_capture().contains("set_login_state type=1,state=0 \n"));
    // Attempt after attempt while refused (each failed connect ends in a close notice); counted,
    // not timed, so that a loaded machine's slower ticks do not matter.
    const auto closes = [] { return log_capture().count("base_ep.on_net_closed type:1, addr:"); };
    EXPECT_TRUE(wait_until([&] { return closes() >= 5; }, 10s)) << closes();
    EXPECT_EQ(n.spi.count("on_front_connected", 1), 1u); // a failed connect calls nothing
    EXPECT_EQ(n.spi.count("on_front_disconnected", 1), 1u);
    ASSERT_TRUE(n.front.peer(k_trade).refuse(false));
    // One attempt at a time: at most the one under way may still fail; the next one connects.
    const size_t closes_refused = closes();
    ASSERT_TRUE(n.wait_up(1, 2, 10s));
    EXPECT_LE(closes(), closes_refused + 1);
    // Logged out by the drop: no heartbeats on the new connection.
    const size_t hb = n.front.count(k_trade, korva_test::k_op_hb);
    std::this_thread::sleep_for(15 * k_tick);
    EXPECT_EQ(n.front.count(k_trade, korva_test::k_op_hb), hb);

    constexpr int k_drops = 50;
    const size_t query_accepts = n.front.peer(k_query).accept_count();
    for (int i = 0; i < k_drops; ++i) {
        const auto link = (i % 2 == 0) ? k_trade : k_query;
        const uint16_t type = link == k_trade ? 1 : 2;
        const size_t ups = n.spi.count("on_front_connected", type);
        n.front.peer(link).drop_connection();
        ASSERT_TRUE(n.wait_up(type, ups + 1, 10s)) << i;
    }
    for (uint16_t type : {uint16_t{1}, uint16_t{2}}) {
        const auto ev = n.spi.link_events(type);
        for (size_t i = 0; i < ev.size(); ++i) {
            ASSERT_EQ(ev[i], i % 2 == 0 ? "on_front_connected" : "on_front_disconnected") << type << " " << i;
        }
    }

    // The client sees its connect before the front's accept is counted.
    ASSERT_TRUE(n.front.peer(k_query).wait_accepts(query_accepts + k_drops / 2, 5s));
    imp().query_ep()->set_reconnect_state(false);
    const size_t accepts = n.front.peer(k_query).accept_count();
    n.front.peer(k_query).drop_connection();
    ASSERT_TRUE(n.wait_down(2, n.spi.count("on_front_connected", 2)));
    std::this_thread::sleep_for(20 * k_tick);
    EXPECT_EQ(n.front.peer(k_query).accept_count(), accepts);
}

// What the rings still held at a drop never goes out on the next connection.
// At the real tick, so that a slow run never sees the paused link cut for silence.
TEST(native_e2e_drop, packages_unsent_at_a_drop_are_dropped) {
    native_on_front n(false, q5_api::base_ep::k_tick_us);
    ASSERT_EQ(n.start(), 0);
    ASSERT_TRUE(n.wait_up(1));
    q5_api::q5_trader_api_imp& imp = *n.imp;
    auto& peer = n.front.peer(k_trade);
    peer.pause_reading(true);
    std::string body(227, '\x33');
    int posted = 0;
    for (int i = 0; i < 40000; ++i) {
        imp.lock_trade();
        posted += imp.send_pkg(1005, body.data(), 227, 1) == 0 ? 1 : 0;
        imp.unlock_trade();
    }
    ASSERT_GT(posted, 30000); // about 10 MB: more than the socket buffers hold
    peer.drop_connection();
    ASSERT_TRUE(n.wait_down(1));
    ASSERT_TRUE(n.wait_up(1, 2, 10s));
    peer.clear_packages();
    peer.pause_reading(false);
    std::string cancel(191, '\x44');
    imp.lock_trade();
    ASSERT_EQ(imp.send_pkg(1008, cancel.data(), 191, 1), 0);
    imp.unlock_trade();
    ASSERT_TRUE(n.front.wait_count(k_trade, 1008, 1, 5s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(n.front.count(k_trade, 1005), 0u);
    EXPECT_FALSE(peer.framing_error());
}

TEST_F(native_e2e, join_is_quick_and_ends_all_callbacks) {
    log_capture().clear();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(imp().join(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_EQ(n.spi.count("on_front_disconnected", 1), 1u);
    EXPECT_EQ(n.spi.count("on_front_disconnected", 2), 1u);
    const size_t calls = n.spi.calls().size();
    for (const char* line : {"release begin,type=1\n", "release end,type=1\n", "release begin,type=2\n",
                             "release end,type=2\n", "join end\n", "base_ep del type:1 ", "base_ep del type:2 "}) {
        EXPECT_EQ(log_capture().count(line), 1u) << line;
    }
    EXPECT_FALSE(log_capture().contains("check err,type"));
    std::this_thread::sleep_for(10 * k_tick);
    EXPECT_EQ(n.spi.calls().size(), calls);
    EXPECT_EQ(imp().join(), 0); // a second join finds nothing left
}

TEST(native_e2e_cb, release_and_join_inside_a_callback_are_refused) {
    native_on_front n;
    std::atomic<int> refused{0};
    std::atomic<int64_t> took_us{0};
    n.spi.set_hook("on_front_connected", [&] {
        const auto t0 = std::chrono::steady_clock::now();
        if (n.imp->join() != 0) {
            refused.fetch_add(1);
        }
        n.imp->trade_ep()->release();
        took_us.fetch_add(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
    });
    log_capture().clear();
    ASSERT_EQ(n.start(), 0);
    ASSERT_TRUE(n.wait_up(1));
    ASSERT_TRUE(n.wait_up(2));
    n.spi.set_hook("", nullptr);
    EXPECT_EQ(refused.load(), 2);
    EXPECT_LT(took_us.load(), 200000);
    EXPECT_EQ(log_capture().count("call ep release in cb thread! \n"), 4u);
    EXPECT_TRUE(n.imp->trade_ep()->is_reconnect_allowed()); // the refused release changed nothing
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(n.imp->join(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_EQ(n.spi.count("on_front_disconnected", 1), 1u);
    EXPECT_EQ(n.spi.count("on_front_disconnected", 2), 1u);
}

// Two layers, each with its own front and engine thread: callbacks, endpoint
// types and heartbeats stay with their own object.
TEST(native_e2e_two, layers_side_by_side) {
    // A longer tick: the links that stay logged out must outlive a slow run.
    native_on_front a(false, 5 * k_tick_us);
    native_on_front b(false, 5 * k_tick_us);
    ASSERT_EQ(a.start(), 0);
    ASSERT_EQ(b.start(), 0);
    for (auto* x : {&a, &b}) {
        ASSERT_TRUE(x->wait_up(1));
        ASSERT_TRUE(x->wait_up(2));
    }
    ASSERT_TRUE(a.login(1));
    ASSERT_TRUE(b.login(2));
    std::atomic<bool> stop{false};
    // The links left logged out get a heartbeat answer now and then, so a slow run never cuts them for silence.
    std::thread keepalive([&] {
        const std::string hb_rsp = korva_test::make_pkg(korva_test::k_op_hb_rsp, std::string(4, '\0'));
        while (!stop.load(std::memory_order_acquire)) {
            a.front.peer(k_query).send_bytes(hb_rsp);
            b.front.peer(k_trade).send_bytes(hb_rsp);
            std::this_thread::sleep_for(10 * k_tick);
        }
    });
    auto poster = [&](native_on_front& x) {
        std::string body(227, '\x11');
        while (!stop.load(std::memory_order_acquire)) {
            x.imp->lock_trade();
            x.imp->send_pkg(1005, body.data(), 227, 1);
            x.imp->unlock_trade();
            std::this_thread::sleep_for(1ms);
        }
    };
    std::thread pa(poster, std::ref(a));
    std::thread pb(poster, std::ref(b));
    ASSERT_TRUE(a.front.peer(k_query).send_bytes(zero_pkg(1502, 206)));
    ASSERT_TRUE(b.front.peer(k_trade).send_bytes(zero_pkg(1006, 293)));
    EXPECT_TRUE(a.spi.wait_count("on_rsp_customer_fund_query", 1, 5s));
    EXPECT_TRUE(b.spi.wait_count("on_rsp_insert_order", 1, 5s));
    ASSERT_TRUE(a.front.wait_count(k_trade, korva_test::k_op_hb, 3, 5s));
    ASSERT_TRUE(b.front.wait_count(k_query, korva_test::k_op_hb, 3, 5s));
    stop.store(true);
    pa.join();
    pb.join();
    keepalive.join();
    EXPECT_EQ(a.front.count(k_query, korva_test::k_op_hb), 0u);
    EXPECT_EQ(b.front.count(k_trade, korva_test::k_op_hb), 0u);
    EXPECT_EQ(a.spi.count("on_rsp_login", 1), 1u);
    EXPECT_EQ(a.spi.count("on_rsp_login", 2), 0u);
    EXPECT_EQ(b.spi.count("on_rsp_login", 2), 1u);
    EXPECT_EQ(b.spi.count("on_rsp_login", 1), 0u);
    EXPECT_EQ(a.spi.count("on_rsp_insert_order"), 0u);
    EXPECT_EQ(b.spi.count("on_rsp_customer_fund_query"), 0u);
    EXPECT_GT(a.front.count(k_trade, 1005), 0u);
    EXPECT_GT(b.front.count(k_trade, 1005), 0u);
    a.front.peer(k_trade).drop_connection();
    ASSERT_TRUE(a.wait_down(1));
    EXPECT_EQ(b.spi.count("on_front_disconnected"), 0u);
    EXPECT_EQ(a.spi.count("on_front_disconnected", 2), 0u);
}

} // namespace

namespace {
TEST_F(native_e2e, posts_reach_the_front_when_busy_polled) {
    ASSERT_TRUE(imp().set_busypolling(0, 0));
    std::string body(227, '\x22');
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 500; ++i) {
            imp().lock_trade();
            ASSERT_EQ(imp().send_pkg(1005, body.data(), 227, 1), 0);
            imp().unlock_trade();
        }
        ASSERT_TRUE(n.front.peer(k_trade).wait_packages((round + 1) * 500, 20s)) << round;
    }
}
} // namespace

namespace {
// The order path over UDP: header written by the layer, the datagram sent whole.
TEST(native_e2e_udp, udp_field_and_post) {
    const int rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(rx, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&a), len), 0);
    ASSERT_EQ(::getsockname(rx, reinterpret_cast<sockaddr*>(&a), &len), 0);
    timeval tv{5, 0};
    ::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

    native_on_front n;
    n.imp->reg_udp_addr(("udp://127.0.0.1:" + std::to_string(ntohs(a.sin_port))).c_str());
    ASSERT_EQ(n.start(), 0);
    EXPECT_EQ(n.imp->get_udp_field(1021, 0), nullptr);
    n.imp->lock_trade();
    auto* body = static_cast<uint8_t*>(n.imp->get_udp_field(1074, 4));
    ASSERT_NE(body, nullptr);
    body[57] = 2;
    body[58] = 2;
    std::memcpy(body + 67, "c1\0i1", 5);
    EXPECT_EQ(n.imp->post_udp_message(), 0);
    n.imp->unlock_trade();
    char buf[512];
    const ssize_t got = ::recv(rx, buf, sizeof(buf), 0);
    ASSERT_EQ(got, 116);
    const auto h = decode_hdr(buf);
    EXPECT_EQ(h.opcode, 1074u);
    EXPECT_EQ(h.len, 116u);
    EXPECT_EQ(h.pkg_len, 116u);
    EXPECT_EQ(h.proto, 2);
    EXPECT_EQ(h.ver, 3);
    EXPECT_EQ(h.src_seq, 0u);
    EXPECT_EQ(h.segment_cnt, 1);
    EXPECT_EQ(std::string(buf + 44 + 67, 5), std::string("c1\0i1", 5));
    ::close(rx);
}
} // namespace
