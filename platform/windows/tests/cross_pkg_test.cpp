// The package channel of the Windows tree (cross_pkg.exe under Wine) against
// the Linux scripted peer on 127.0.0.1: numbered packages both ways, plain,
// segmented and LZ4-enveloped from the peer, while the peer drops the link
// again and again. K_DROPS links are dropped over about K_SECONDS seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "cross_runner.h"
#include "pkg_frame.h"
#include "pkg_lz4.h"
#include "scripted_peer.h"
#include "temp_dir.h"

using namespace std::chrono_literals;
using namespace korva_test;

namespace {

// These opcodes and the body layouts must match those in cross_pkg.cpp, which defines its own
// copies.
constexpr uint32_t k_op_data = 100;
constexpr uint32_t k_op_tick = 200;
constexpr uint32_t k_op_stop = 900;
// Six consecutive numbers send each of the three package forms twice on every connect.
constexpr int k_batch = 6;

// n counts only the pattern bytes; the body is n + 8 long with the sequence in front.
std::string numbered(uint64_t seq, size_t n) {
    std::string body(8, '\0');
    put_le(body, 0, seq, 8);
    return body + pattern_body(n, static_cast<uint32_t>(seq));
}

// Package seq of the peer's stream: plain, segmented or enveloped in turn.
std::string data_pkg(uint64_t seq) {
    // The pattern length runs from 30 to 2929 and varies with the number: seq 1 gives 127, seq 30
    // gives 30 + 2910 % 2900 = 40.
    const std::string body = numbered(seq, 30 + (seq * 97) % 2900);
    switch (seq % 3) {
        case 0:
            return make_pkg(k_op_data, body);
        case 1: {
            std::string out;
            for (const auto& s : make_segments(k_op_data, body, 700, 7, seq + 1)) {
                out += s;
            }
            return out;
        }
        default: {
            pkg_fields f;
            f.opcode = k_op_data;
            f.flags = 0x04;
            // The length field counts the header and the body before it is enveloped, not the
            // bytes that follow on the wire.
            f.pkg_len = static_cast<uint32_t>(k_pkg_hdr_len + body.size());
            return make_pkg(f, lz4_envelope(body));
        }
    }
}

// One decoded package 200. heard is the program's own count of packages 100 received; whole is
// this side's verdict on the pattern.
struct tick {
    uint32_t conn;
    uint32_t seq;
    uint64_t heard;
    bool whole;
};

// Decodes everything the peer has recorded on each call, across all connects, and skips other
// opcodes and bodies too short for the 16 fixed bytes.
std::vector<tick> ticks(scripted_peer& peer) {
    std::vector<tick> out;
    for (const auto& p : peer.packages()) {
        const pkg_fields f = decode_hdr(p.data());
        if (f.opcode != k_op_tick || p.size() < k_pkg_hdr_len + 16) {
            continue;
        }
        const char* b = p.data() + k_pkg_hdr_len;
        tick t{static_cast<uint32_t>(get_le(b, 0, 4)), static_cast<uint32_t>(get_le(b, 4, 4)), get_le(b, 8, 8), false};
        const size_t rest = p.size() - k_pkg_hdr_len - 16;
        // The sender derives the pattern length from its sequence, so a cut body shows even if its
        // bytes are right: seq 205 must carry 25.
        t.whole = rest == 20 + t.seq % 200 && std::string(b + 16, rest) == pattern_body(rest, t.seq);
        out.push_back(t);
    }
    return out;
}

// The leading space and the "=" keep a short name such as "in" from matching inside another word.
// A missing field gives -1, which fails the equality checks below.
long field(const std::string& out, const std::string& name) {
    const size_t at = out.find(" " + name + "=");
    return at == std::string::npos ? -1 : std::atol(out.c_str() + at + name.size() + 2);
}

TEST(CrossPackages, WindowsChannelAgainstLinuxPeerWithDrops) {
    scripted_peer peer;
    ASSERT_TRUE(peer.ok());
    const std::string work = make_temp_dir("korva_cross_pkg_");
    ASSERT_FALSE(work.empty());
    // This connect gives the baseline for handles and memory. Runs under 40 drops sample too, but
    // their figures are not compared.
    const int warm_at = K_DROPS >= 40 ? 20 : 2;
    cross_result r;
    // r belongs to this thread until prog.join(); nothing may read it earlier.
    std::thread prog([&] {
        r = run_windows_program("tests/cross_pkg.exe",
                                {peer.address(), std::to_string(K_SECONDS + 60), std::to_string(warm_at)}, work,
                                std::chrono::seconds(K_SECONDS + 90));
    });

    const auto period = std::chrono::milliseconds(K_SECONDS * 1000 / K_DROPS);
    uint64_t sent = 0;
    bool driven = true;
    // K_DROPS + 1 connects are served: the last one carries the stop package, and its drop is not
    // followed by a reopen.
    for (int cycle = 0; cycle <= K_DROPS && driven; ++cycle) {
        const auto start = std::chrono::steady_clock::now();
        // The first wait also covers the start of the program, hence the longer limit.
        const auto until = start + (cycle == 0 ? 60s : 10s);
        // The accept count must have grown as well, so the previous link cannot pass for the new
        // one.
        while (!(peer.accept_count() >= static_cast<size_t>(cycle + 1) && peer.wait_connected(10ms)) &&
               std::chrono::steady_clock::now() < until) {
        }
        if (peer.accept_count() < static_cast<size_t>(cycle + 1)) {
            ADD_FAILURE() << "no connect " << cycle + 1;
            driven = false;
            break;
        }
        std::string stream;
        for (int i = 0; i < k_batch; ++i) {
            // Numbering runs on across connects: the second batch starts at 6.
            stream += data_pkg(sent++);
        }
        if (!peer.send_fragmented(stream, static_cast<uint32_t>(cycle), 1500)) {
            ADD_FAILURE() << "send on connect " << cycle + 1;
            driven = false;
            break;
        }
        // The program has taken the batch, and says so from its timer on this connect.
        bool heard = false;
        const auto heard_by = std::chrono::steady_clock::now() + 10s;
        while (!heard && std::chrono::steady_clock::now() < heard_by) {
            for (const tick& t : ticks(peer)) {
                // Both must match: after the first batch, a tick from connect 1 reporting 6.
                // Dropping the link before that could lose packages in flight and break the exact
                // count.
                heard = heard || (t.conn == static_cast<uint32_t>(cycle + 1) && t.heard == sent);
            }
            std::this_thread::sleep_for(5ms);
        }
        if (!heard) {
            ADD_FAILURE() << "the program did not report packages " << sent << " on connect " << cycle + 1;
            driven = false;
            break;
        }
        if (cycle == K_DROPS) {
            std::string stop(8, '\0');
            put_le(stop, 0, sent, 8);
            peer.send_bytes(make_pkg(k_op_stop, stop));
            // Gives the program time to take the stop package before the link goes.
            std::this_thread::sleep_for(200ms);
        }
        std::this_thread::sleep_until(start + period);
        peer.drop_connection();
        EXPECT_TRUE(peer.wait_disconnected(10s)) << cycle;
    }
    // After an early break no stop was sent, so the program runs to its own limit and this join
    // waits for that.
    prog.join();
    remove_tree(work);

    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out) << r.output;
    EXPECT_EQ(0, r.exit_code) << r.output;
    EXPECT_EQ(field(r.output, "connects"), K_DROPS + 1) << r.output;
    EXPECT_EQ(field(r.output, "closes"), K_DROPS + 1) << r.output;
    EXPECT_EQ(field(r.output, "in"), static_cast<long>(sent)) << r.output;
    EXPECT_EQ(field(r.output, "errors"), 0) << r.output;
    EXPECT_FALSE(peer.framing_error());

    // The program's packages: whole, and numbered without a gap on each connect
    // (the last of a connect may be lost to the drop).
    std::map<uint32_t, uint32_t> next;
    // A new map entry starts at 0, so the first tick of each connect must be number 0. The size
    // check afterwards demands a tick from every connect.
    for (const tick& t : ticks(peer)) {
        EXPECT_TRUE(t.whole) << "connect " << t.conn << " package " << t.seq;
        EXPECT_EQ(t.seq, next[t.conn]) << "connect " << t.conn;
        next[t.conn] = t.seq + 1;
    }
    EXPECT_EQ(next.size(), static_cast<size_t>(K_DROPS + 1));

    if (K_DROPS >= 40) {
        const long h0 = field(r.output, "handles_warm"), h1 = field(r.output, "handles_end");
        const long m0 = field(r.output, "rss_kb_warm"), m1 = field(r.output, "rss_kb_end");
        std::printf("handles %ld -> %ld, working set %ld -> %ld kB over %d drops\n", h0, h1, m0, m1, K_DROPS);
        if (h0 <= 0) {
            std::printf("Wine reports no process handle count: the handle check is left out\n");
        } else {
            EXPECT_LE(h1, h0 + 4) << r.output;
        }
        EXPECT_LE(m1, m0 + 4 * 1024) << r.output;
    }
}

} // namespace
