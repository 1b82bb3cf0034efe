// The package channel over loopback TCP against the scripted peer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "chan_test_util.h"
#include "log_capture.h"
#include "pkg_lz4.h"
#include "scripted_peer.h"

using namespace zub_test;
using namespace korva_test;
using nm_tarn_api::single_engine;

// A view kept past its frame is reported, not read from a dead stack.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "detect_stack_use_after_return=1";
}

namespace {

// Gives a test a scripted peer, a running engine and a recorder for whatever the channel delivers.
// A test may open several channels; those it puts in others stay referenced until TearDown has
// stopped the engine.
struct chan_fixture : ::testing::Test {
    scripted_peer peer;
    single_engine eng;
    recorder rec;
    std::shared_ptr<csp_channel_api> ch;
    std::vector<std::shared_ptr<csp_channel_api>> others; // unloaded with ch

    // The captured log is shared by the tests, so a line left by an earlier one could satisfy a
    // contains() check.
    void SetUp() override {
        log_capture().clear();
        ASSERT_TRUE(peer.ok());
        ASSERT_TRUE(eng.start(-1, 1));
    }
    // The engine is stopped and joined first, then the channels are unloaded, then the engine
    // itself. ch is still null in a test that never called connect(), and the first connect()
    // pushes a null, so null entries are skipped.
    void TearDown() override {
        eng.stop();
        eng.join();
        others.push_back(ch);
        for (auto& c : others) {
            if (c) {
                c->sync_unload();
            }
        }
        eng.sync_unload();
    }
    csp_handler_map_t handlers(std::initializer_list<uint32_t> ops) {
        csp_handler_map_t m;
        for (uint32_t op : ops) {
            m[op] = rec.handler();
        }
        return m;
    }
    // The earlier channel goes to others before ch is overwritten, so a test can call this in a
    // loop and TearDown still unloads them all.
    void connect(std::initializer_list<uint32_t> ops) {
        others.push_back(ch);
        ch = eng.create_tcp_connector_csp_sync(peer.address(), handlers(ops), 5);
        ASSERT_TRUE(ch);
        ASSERT_TRUE(peer.wait_connected(5s));
    }
};

} // namespace

// Posts 40000 packages from four threads and checks on the wire that src_seq runs from 1 to 40000
// without a gap and that the packages of one writer keep their order. No gap also means that a
// post refused on a full ring uses up no number.
TEST_F(chan_fixture, four_writers_post_numbered_packages) {
    connect({});
    constexpr int k_threads = 4;
    constexpr uint32_t k_per_thread = 10000;
    spin_lock lock;
    // An ASSERT inside the writer's lambda would leave just that lambda, so a timeout is passed to
    // the test thread through this flag.
    std::atomic<bool> failed{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < k_threads; ++t) {
        writers.emplace_back([&, t] {
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            for (uint32_t i = 0; i < k_per_thread;) {
                char body[64];
                std::memset(body, 'a' + t, sizeof(body));
                // Body byte 0 names the writer and bytes 1 to 4 hold its counter; behind the
                // 44-byte header they are read back at 44 and 45.
                body[0] = static_cast<char>(t);
                std::memcpy(body + 1, &i, 4);
                // Lengths run from 16 to 63, inside the 64-byte body: i = 50 gives 16 + 2 = 18, so
                // 62 bytes on the wire.
                const uint32_t n = 16 + (i % 48);
                // One post() at a time: the numbers are expected in wire order, so the writers
                // must not overlap inside the channel.
                lock.lock();
                const bool ok = post(*ch, 1000 + t, body, n);
                lock.unlock();
                if (ok) {
                    ++i;
                } else if (std::chrono::steady_clock::now() > deadline) {
                    failed = true;
                    return;
                } else {
                    std::this_thread::yield(); // ring full: the engine catches up
                }
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    ASSERT_FALSE(failed);
    ASSERT_TRUE(peer.wait_packages(k_threads * k_per_thread, 20s));
    const auto pkgs = peer.packages();
    ASSERT_EQ(pkgs.size(), size_t{k_threads * k_per_thread});
    uint32_t next[k_threads] = {};
    for (size_t k = 0; k < pkgs.size(); ++k) {
        const pkg_fields f = decode_hdr(pkgs[k].data());
        ASSERT_EQ(f.src_seq, k + 1);
        ASSERT_EQ(f.proto, 2);
        ASSERT_EQ(f.ver, 3);
        ASSERT_EQ(f.flags, 0);
        ASSERT_EQ(f.src_id, 0u);
        ASSERT_EQ(f.segment_cnt, 1);
        ASSERT_EQ(f.segment_seq, 0);
        ASSERT_EQ(f.len, f.pkg_len);
        ASSERT_EQ(f.len, pkgs[k].size());
        const int t = pkgs[k][44];
        ASSERT_EQ(f.opcode, 1000u + t);
        uint32_t i;
        std::memcpy(&i, pkgs[k].data() + 45, 4);
        ASSERT_EQ(i, next[t]++);
        ASSERT_EQ(f.len, 44 + 16 + (i % 48));
    }
    EXPECT_FALSE(peer.framing_error());
}

// Allocation checks the size against the 1024-byte block, while the commit applies a tighter
// limit: 897 gets a slot and is then refused by inc_output_message_slot(), and 896 goes out.
TEST_F(chan_fixture, package_too_big_is_refused_and_uses_a_number) {
    connect({});
    EXPECT_EQ(ch->alloc_output_message_slot(1025, 0), nullptr);
    uint8_t* p = ch->alloc_output_message_slot(897, 0);
    ASSERT_NE(p, nullptr);
    nm_tarn_api::smart_pkg_archive a(p, 897, 7);
    reinterpret_cast<nm_tarn_api::smart_api_pkg_hdr*>(p)->len_ = 897;
    reinterpret_cast<nm_tarn_api::smart_api_pkg_hdr*>(p)->pkg_len_ = 897;
    EXPECT_FALSE(ch->inc_output_message_slot(0));
    EXPECT_TRUE(log_capture().contains("package too big  len=897,block_size=1024"));
    // A header claiming more than the block is refused too, not wrapped round.
    uint8_t* q = ch->alloc_output_message_slot(500, 0);
    ASSERT_EQ(q, p); // the refused block is offered again
    reinterpret_cast<nm_tarn_api::smart_api_pkg_hdr*>(q)->len_ = 5000;
    EXPECT_FALSE(ch->inc_output_message_slot(0));
    EXPECT_TRUE(log_capture().contains("package too big  len=5000,block_size=1024"));
    const std::string body(896 - 44, 'b');
    ASSERT_TRUE(post(*ch, 8, body.data(), static_cast<uint32_t>(body.size())));
    ASSERT_TRUE(peer.wait_packages(1, 5s));
    const auto pkgs = peer.packages();
    ASSERT_EQ(pkgs.size(), 1u);
    // The two refused commits took numbers 1 and 2. The failed allocation of 1025 bytes took none.
    EXPECT_EQ(decode_hdr(pkgs[0].data()).src_seq, 3u);
    EXPECT_EQ(decode_hdr(pkgs[0].data()).opcode, 8u);
    EXPECT_EQ(pkgs[0].size(), 896u);
}

// The plain connector hands back its channel without waiting for the connection, so the slot calls
// can be tried on one that has none. Both must fail by their return value.
TEST_F(chan_fixture, slots_need_a_connection) {
    auto c = eng.create_tcp_connector_csp("127.0.0.1:" + std::to_string(refused_port()), {});
    ASSERT_TRUE(c);
    others.push_back(c);
    EXPECT_EQ(c->alloc_output_message_slot(100, 0), nullptr);
    EXPECT_FALSE(c->inc_output_message_slot(0));
    c->close();
}

TEST_F(chan_fixture, fragmented_input_reaches_handlers_in_order) {
    // The catch-all round must come first: the log is not cleared between rounds, and the second
    // round leaves the "no handler" line that the first must not find.
    for (bool catch_all : {true, false}) {
        SCOPED_TRACE(catch_all ? "with catch-all" : "without catch-all");
        rec.clear();
        if (catch_all) {
            connect({100, 200, k_op_catch_all});
        } else {
            connect({100, 200});
        }
        std::mt19937 rng(catch_all ? 1 : 2);
        std::string stream;
        std::vector<std::pair<uint32_t, std::string>> expect;
        for (int i = 0; i < 300; ++i) {
            // i % 7 == 3 gives an opcode without a handler of its own, such as 303 for i = 3 or
            // 310 for i = 10; the others alternate between 200 for even and 100 for odd i.
            const uint32_t op = i % 7 == 3 ? 300 + i : (i % 2 ? 100 : 200);
            const std::string body = pattern_body(rng() % 1500, static_cast<uint32_t>(i));
            stream += make_pkg(op, body);
            if (catch_all || op < 300) {
                expect.emplace_back(op, body);
            }
        }
        stream += make_pkg(100, "end");
        expect.emplace_back(100, "end");
        // The first packages a byte at a time, the rest in random pieces.
        const size_t head = 3 * 44 + 200;
        // The head is 332 bytes, so at least the whole first 44-byte header is sent in single
        // bytes.
        ASSERT_TRUE(peer.send_fragmented(stream.substr(0, head), 3, 1));
        ASSERT_TRUE(peer.send_fragmented(stream.substr(head), 4, 700));
        ASSERT_TRUE(rec.wait_count(expect.size(), 10s));
        const auto got = rec.take();
        ASSERT_EQ(got.size(), expect.size());
        for (size_t k = 0; k < got.size(); ++k) {
            ASSERT_EQ(got[k].opcode, expect[k].first) << k;
            ASSERT_EQ(got[k].body, expect[k].second) << k;
            ASSERT_EQ(got[k].peer, "127.0.0.1:" + std::to_string(peer.port()));
        }
        EXPECT_EQ(log_capture().contains("no handler for tid=0x"), !catch_all);
        ch->close();
        ASSERT_TRUE(peer.wait_disconnected(5s));
    }
}

// Flag 0x04 marks a body sent in an envelope. pkg_len then gives the size after decoding, header
// included, and a mismatch closes the connection.
TEST_F(chan_fixture, enveloped_bodies_are_decoded_and_bad_ones_close) {
    connect({100, k_op_close});
    const std::string plain = std::string(2500, 'r') + pattern_body(800, 9);
    pkg_fields f;
    f.opcode = 100;
    f.flags = 0x04;
    f.pkg_len = static_cast<uint32_t>(44 + plain.size());
    const std::string good = make_pkg(f, lz4_envelope(plain));
    f.pkg_len = 44 + 3;
    const std::string stored = make_pkg(f, stored_envelope("abc"));
    f.pkg_len += 1; // disagrees with what the body decodes to
    const std::string wrong = make_pkg(f, stored_envelope("abc"));
    ASSERT_TRUE(peer.send_fragmented(good + stored + wrong + make_pkg(100, "after"), 5, 300));
    ASSERT_TRUE(rec.wait_opcode(k_op_close, 5s));
    // Two deliveries prove both halves: the compressed and the stored body are decoded, and
    // neither the mismatched package nor the good one behind it gets through.
    const auto got = rec.of(100);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].body, plain);
    EXPECT_EQ(decode_hdr(got[0].pkg.data()).len, 44 + plain.size());
    EXPECT_EQ(got[1].body, "abc");
    EXPECT_TRUE(log_capture().contains("package decode error"));
}

// Each case puts a good package in front of the bad header and another behind it. The first must
// be delivered and the second must not, since the connection is closed at the bad header.
TEST_F(chan_fixture, bad_header_closes_with_its_line) {
    struct bad_case {
        const char* name;
        uint8_t ver;
        uint32_t len;
        const char* line;
    };
    const bad_case cases[] = {
        {"ver 2", 2, 60, "invalid package,ver=2,proto=2,len=60"},
        {"len below 44", 3, 40, "invalid package,ver=3,proto=2,len=40"},
        {"len beyond the input buffer", 3, 40000, "invalid package,ver=3,proto=2,len=40000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rec.clear();
        log_capture().clear();
        connect({100, k_op_close});
        pkg_fields f;
        f.opcode = 100;
        f.ver = c.ver;
        // Both lengths get the same value. With the 16 bytes sent behind the header, a len of 60
        // is true, so in the first case the version alone is wrong.
        f.len = f.pkg_len = c.len;
        ASSERT_TRUE(
            peer.send_bytes(make_pkg(100, "good") + encode_hdr(f) + std::string(16, 'x') + make_pkg(100, "dropped")));
        ASSERT_TRUE(rec.wait_opcode(k_op_close, 5s));
        const auto got = rec.of(100);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].body, "good");
        EXPECT_TRUE(log_capture().contains(c.line));
        EXPECT_TRUE(peer.wait_disconnected(5s));
    }
}

TEST_F(chan_fixture, segmented_packages_are_joined) {
    connect({100, 200});
    const std::string b2 = pattern_body(1500, 1), b5 = pattern_body(4321, 2), bx = pattern_body(900, 3);
    // 1500 bytes cut at 1000 give segments of 1000 and 500; 4321 give four of 1000 and one of 321;
    // 900 cut at 400 give 400, 400 and 100.
    const auto two = make_segments(100, b2, 1000, 1, 10);
    const auto two_last_first = make_segments(100, b2, 1000, 1, 11);
    const auto five = make_segments(200, b5, 1000, 1, 12);
    const auto other_src = make_segments(200, bx, 400, 2, 12); // same src_seq, other source
    std::string stream = two[0] + two[1];
    stream += two_last_first[1] + two_last_first[1] + two_last_first[0]; // with a duplicate
    // Two batches with src_seq 12, from sources 1 and 2, are mixed, and five[0] is sent twice.
    // other_src[1] completes bx one step before five[3] completes b5, so bx is delivered first.
    stream += five[4] + other_src[0] + five[2] + five[0] + other_src[2] + five[0] + five[1] + other_src[1] + five[3];
    stream += make_pkg(100, "end");
    ASSERT_TRUE(peer.send_fragmented(stream, 6, 900));
    ASSERT_TRUE(rec.wait_count(5, 5s));
    const auto got = rec.take();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].body, b2);
    EXPECT_EQ(got[1].body, b2);
    EXPECT_EQ(got[2].body, bx);
    EXPECT_EQ(got[3].body, b5);
    EXPECT_EQ(got[3].opcode, 200u);
    EXPECT_EQ(decode_hdr(got[3].pkg.data()).len, 44 + b5.size());
    EXPECT_EQ(got[4].body, "end");
    EXPECT_TRUE(log_capture().contains("exception=3"));
}

TEST_F(chan_fixture, notices_carry_addresses_and_close_codes) {
    connect({k_op_connect, k_op_close});
    // The sync connector keeps the first connect notice to itself; a dropped
    // connection gives the close notice.
    peer.drop_connection();
    ASSERT_TRUE(rec.wait_opcode(k_op_close, 5s));
    const auto closes = rec.of(k_op_close);
    ASSERT_EQ(closes.size(), 1u);
    const std::string& n = closes[0].pkg;
    // 56 is the 44-byte header plus a 12-byte body; close_code is at byte 48, four bytes into that
    // body.
    ASSERT_EQ(n.size(), 56u);
    const pkg_fields f = decode_hdr(n.data());
    EXPECT_EQ(f.len, 56u);
    EXPECT_EQ(f.pkg_len, 56u);
    EXPECT_EQ(f.opcode, k_op_close);
    EXPECT_EQ(f.proto, 2);
    EXPECT_EQ(f.ver, 3);
    EXPECT_EQ(f.segment_cnt, 1);
    EXPECT_EQ(closes[0].body.size(), 12u);
    EXPECT_EQ(static_cast<int32_t>(get_le(n.data(), 48, 4)), 0); // close_code of an orderly shutdown
    EXPECT_TRUE(closes[0].peer.empty());
    EXPECT_TRUE(log_capture().contains("the peer has performed an orderly shutdown"));

    // A plain connector reports its connect with both addresses.
    rec.clear();
    auto c = eng.create_tcp_connector_csp(peer.address(), handlers({k_op_connect}));
    ASSERT_TRUE(c);
    others.push_back(c);
    ASSERT_TRUE(rec.wait_opcode(k_op_connect, 5s));
    const auto conn = rec.of(k_op_connect);
    ASSERT_EQ(conn.size(), 1u);
    const std::string& cn = conn[0].pkg;
    // 308 is 44 plus 264: 8 bytes that begin with the error code, then two 128-byte address slots,
    // the local one at 8 and the remote one at 136.
    ASSERT_EQ(cn.size(), 308u);
    EXPECT_EQ(decode_hdr(cn.data()).len, 308u);
    EXPECT_EQ(decode_hdr(cn.data()).opcode, k_op_connect);
    EXPECT_EQ(conn[0].body.size(), 264u);
    EXPECT_EQ(static_cast<int32_t>(get_le(cn.data(), 44, 4)), 0);
    sockaddr_in local{}, remote{};
    std::memcpy(&local, cn.data() + 44 + 8, sizeof(local));
    std::memcpy(&remote, cn.data() + 44 + 136, sizeof(remote));
    EXPECT_EQ(local.sin_family, AF_INET);
    EXPECT_EQ(ntohl(local.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_NE(local.sin_port, 0);
    EXPECT_EQ(remote.sin_family, AF_INET);
    EXPECT_EQ(ntohs(remote.sin_port), peer.port());
    EXPECT_EQ(conn[0].peer, peer.address());
    c->close();

    // A refused connect: code -1 and no addresses, then the close notice.
    rec.clear();
    auto r = eng.create_tcp_connector_csp("127.0.0.1:" + std::to_string(refused_port()),
                                          handlers({k_op_connect, k_op_close}));
    ASSERT_TRUE(r);
    others.push_back(r);
    // The close notice comes last, so once it is here the connect notice has been recorded too.
    ASSERT_TRUE(rec.wait_opcode(k_op_close, 5s));
    const auto failed = rec.of(k_op_connect);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(static_cast<int32_t>(get_le(failed[0].pkg.data(), 44, 4)), -1);
    EXPECT_EQ(get_le(failed[0].pkg.data(), 44 + 136, 2), 0u); // no peer family
    const auto rc = rec.of(k_op_close);
    ASSERT_EQ(rc.size(), 1u);
    // For a failed connect the errno is at byte 44 and close_code at byte 48 is -1, against 0 for
    // the orderly shutdown above.
    EXPECT_EQ(static_cast<int32_t>(get_le(rc[0].pkg.data(), 44, 4)), ECONNREFUSED);
    EXPECT_EQ(static_cast<int32_t>(get_le(rc[0].pkg.data(), 48, 4)), -1);
}

// The address text handed to the connect handler is a view. The test keeps it past the call and
// reads it when the next package arrives, so the text has to stay alive in between.
TEST_F(chan_fixture, connect_notice_text_outlives_its_call) {
    std::string_view kept;
    std::string read_later;
    csp_handler_map_t m = handlers({100});
    m[k_op_connect] = [&kept](const std::shared_ptr<csp_channel_api>&, package_info& r) {
        kept = std::get<4>(r);
        return 0;
    };
    // The recorder's handler is saved and captured by value before its map entry is replaced, so
    // the wrapper calls it and not itself.
    auto on_pkg = m[100];
    m[100] = [&, on_pkg](const std::shared_ptr<csp_channel_api>& c, package_info& r) {
        // Read before on_pkg records the package, so that once wait_count() returns, read_later
        // has been written.
        read_later.assign(kept.data(), kept.size());
        return on_pkg(c, r);
    };
    auto c = eng.create_tcp_connector_csp(peer.address(), m);
    ASSERT_TRUE(c);
    others.push_back(c);
    ASSERT_TRUE(peer.wait_connected(5s));
    ASSERT_TRUE(peer.send_bytes(make_pkg(100, "next")));
    ASSERT_TRUE(rec.wait_count(1, 5s));
    EXPECT_EQ(read_later, peer.address());
    EXPECT_EQ(rec.take()[0].peer, peer.address());
    c->close();
}

TEST_F(chan_fixture, no_connect_handler_logs_the_code) {
    auto c = eng.create_tcp_connector_csp(peer.address(), handlers({100}));
    ASSERT_TRUE(c);
    others.push_back(c);
    ASSERT_TRUE(peer.wait_connected(5s));
    ASSERT_TRUE(peer.send_bytes(make_pkg(100, "still works")));
    ASSERT_TRUE(rec.wait_count(1, 5s));
    EXPECT_TRUE(log_capture().contains("on_connected errcode=0"));
    c->close();
}

// Joining state must not outlive the connection. If the first segment were kept, segs[1] would
// complete the batch on the new connection and the joined body would arrive ahead of "after".
TEST_F(chan_fixture, a_close_forgets_half_joined_packages) {
    mini_ep ep(eng, handlers({100}));
    ASSERT_TRUE(ep.open(peer.address()));
    ASSERT_TRUE(ep.wait_connects(1, 5s));
    ASSERT_TRUE(peer.wait_connected(5s));
    const auto segs = make_segments(100, pattern_body(1500, 8), 1000, 3, 77);
    ASSERT_TRUE(peer.send_bytes(segs[0]));
    // Let the segment be read before the connection goes.
    ASSERT_TRUE(peer.send_bytes(make_pkg(100, "mark")));
    ASSERT_TRUE(rec.wait_count(1, 5s));
    peer.drop_connection();
    // Both sides must be on the second connection before anything is sent, or the bytes could go
    // to the one just dropped.
    ASSERT_TRUE(ep.wait_connects(2, 5s));
    ASSERT_TRUE(peer.wait_accepts(2, 5s));
    ASSERT_TRUE(peer.send_bytes(segs[1] + make_pkg(100, "after")));
    ASSERT_TRUE(rec.wait_count(2, 5s));
    ASSERT_TRUE(peer.send_bytes(segs[0]));
    ASSERT_TRUE(rec.wait_count(3, 5s));
    const auto got = rec.take();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].body, "after");
    EXPECT_EQ(got[2].body, pattern_body(1500, 8));
    // ep is a local and is gone before TearDown runs, so the engine is stopped here first.
    // TearDown then stops and joins it again.
    eng.stop();
    eng.join();
    ep.unload();
}

TEST_F(chan_fixture, input_left_by_recv_pkg_max_is_offered_again) {
    nm_tarn_api::csp_options opts;
    opts.recv_pkg_max = 1; // two packages per input call
    nm_tarn_api::csp_info info;
    info.address = peer.address();
    info.options = &opts;
    auto c = eng.create_csp(info, handlers({100}));
    ASSERT_TRUE(c);
    others.push_back(c);
    ASSERT_TRUE(peer.wait_connected(5s));
    std::string burst;
    // Seven packages at two per call take at least four calls, 2 + 2 + 2 + 1. If the burst arrives
    // at once, the data sets off the first and the other three must come from the channel being
    // notified again.
    for (int i = 0; i < 7; ++i) {
        burst += make_pkg(100, "p" + std::to_string(i));
    }
    // One write, no bytes after it: the rest must come from re-notification.
    ASSERT_TRUE(peer.send_bytes(burst));
    // Well inside the engine's one-second tick, which alone would take three ticks.
    ASSERT_TRUE(rec.wait_count(7, 1500ms));
    const auto got = rec.take();
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(got[i].body, "p" + std::to_string(i));
    }
    c->close();
}
