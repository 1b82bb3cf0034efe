// The receive path fed from memory: cutting, header checks, decoding,
// reassembly and dispatch, without a socket.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alloc_counter.h"
#include "csp_channel_api/pkg_recv_core.h"
#include "log_capture.h"
#include "pkg_frame.h"
#include "pkg_lz4.h"

using namespace nm_tarn_api;
using namespace korva_test;

namespace {

// Hands byte strings to a pkg_recv_core as if a socket had read them, then checks what reached the
// handlers, how many bytes were used and what was logged. A test fills input, calls feed() and
// reads seen, where the recorder handlers add an entry for each package they get. The core lives
// as long as one test, so half-joined batches carry over between calls; input is not advanced, and
// the test must set it anew.
struct seen_pkg {
    uint32_t opcode;
    std::string body;
    int body_len;
    uint32_t hdr_len;
};

struct core_fixture : ::testing::Test {
    pkg_recv_core core;
    std::vector<seen_pkg> seen;
    std::string input;

    // ret is what the core gets back from the handler. The entry is stored first, so a package
    // refused with 1 still shows in seen, and its body is a copy that outlives input.
    csp_pkg_handler_t recorder(int ret = 0) {
        return [this, ret](const std::shared_ptr<csp_channel_api>&, package_info& r) {
            const auto* body = std::get<2>(r);
            seen.push_back({std::get<0>(r), std::string(reinterpret_cast<const char*>(body), std::get<3>(r)),
                            std::get<3>(r), decode_hdr(std::get<1>(r)).len});
            return ret;
        };
    }
    void SetUp() override {
        log_capture().clear();
        core.handlers()[100] = recorder();
        core.handlers()[200] = recorder();
    }
    uint32_t feed(bool& invalid) {
        return core.handle_data_for_biz(reinterpret_cast<uint8_t*>(&input[0]), static_cast<uint32_t>(input.size()),
                                        nullptr, invalid);
    }
    uint32_t feed() {
        bool invalid = false;
        return feed(invalid);
    }
};

} // namespace

TEST_F(core_fixture, cuts_whole_packages_and_leaves_the_rest) {
    const std::string a = make_pkg(100, "first"), b = make_pkg(200, pattern_body(300, 1));
    const std::string c = make_pkg(100, pattern_body(100, 2));
    // A package is a 44-byte header and its body, so c takes 144 bytes. The cuts end inside the
    // header, right after it and 16 bytes into the body; only a and b count as used, 49 + 344 =
    // 393 bytes.
    for (size_t half : {size_t{10}, size_t{44}, size_t{60}}) {
        SCOPED_TRACE(half);
        seen.clear();
        input = a + b + c.substr(0, half);
        EXPECT_EQ(feed(), a.size() + b.size());
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].body, "first");
        EXPECT_EQ(seen[1].body, pattern_body(300, 1));
        EXPECT_EQ(seen[1].opcode, 200u);
    }
    input = c.substr(0, 43);
    EXPECT_EQ(feed(), 0u);
    input = make_pkg(100, "");
    EXPECT_EQ(feed(), 44u);
    EXPECT_EQ(seen.back().body_len, 0);
}

TEST_F(core_fixture, bad_headers_drop_the_whole_input) {
    struct bad_case {
        const char* name;
        pkg_fields f;
    };
    // Starts from a valid header whose lengths fit the 16 filler bytes put behind it, 44 + 16 =
    // 60, so that the one field a case changes is the sole reason for refusal.
    auto fields = [](auto change) {
        pkg_fields f;
        f.opcode = 100;
        f.len = f.pkg_len = 60;
        change(f);
        return f;
    };
    const bad_case cases[] = {
        {"ver 2", fields([](pkg_fields& f) { f.ver = 2; })},
        {"proto 1", fields([](pkg_fields& f) { f.proto = 1; })},
        {"len 43", fields([](pkg_fields& f) { f.len = 43; })},
        {"pkg_len 43", fields([](pkg_fields& f) { f.pkg_len = 43; })},
        {"len above the input buffer", fields([](pkg_fields& f) { f.len = 32769; })},
    };
    core.set_max_pkg_len(32768);
    const std::string good = make_pkg(100, "ok");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool after_good : {false, true}) {
            seen.clear();
            log_capture().clear();
            // The core does not look for another boundary after a bad header but uses up all the
            // input, so the good package at the end is lost. One in front was already dispatched
            // and stays delivered.
            input = (after_good ? good : std::string()) + encode_hdr(c.f) + std::string(16, 'x') + good;
            bool invalid = false;
            EXPECT_EQ(feed(invalid), input.size());
            EXPECT_TRUE(invalid);
            EXPECT_EQ(seen.size(), after_good ? 1u : 0u);
            EXPECT_TRUE(log_capture().contains("invalid package,ver=" + std::to_string(c.f.ver) + ",proto=" +
                                               std::to_string(c.f.proto) + ",len=" + std::to_string(c.f.len)));
        }
    }
}

TEST_F(core_fixture, unknown_opcodes_go_to_catch_all_or_are_dropped) {
    input = make_pkg(300, "x") + make_pkg(100, "y");
    EXPECT_EQ(feed(), input.size());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(log_capture().contains("no handler for tid=0x12c,len=45"));

    seen.clear();
    core.handlers()[k_op_catch_all] = recorder();
    // input still holds both packages, so the same bytes now meet a catch-all handler. It sees the
    // package's own opcode 300, not the key it was registered under.
    EXPECT_EQ(feed(), input.size());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].opcode, 300u);
}

TEST_F(core_fixture, recv_pkg_max_bounds_one_call) {
    input = make_pkg(100, "a") + make_pkg(100, "b") + make_pkg(100, "c");
    core.set_recv_pkg_max(1);
    // A limit of 1 still lets two packages through: 90 of the 135 bytes are used and the third
    // package is left for a later call.
    EXPECT_EQ(feed(), 2 * 45u);
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(core_fixture, transfer_loop_keeps_a_refused_package) {
    core.handlers()[200] = recorder(1);
    input = make_pkg(100, "a") + make_pkg(300, "no handler") + make_pkg(200, "refused") + make_pkg(100, "later");
    bool invalid = false;
    const uint32_t used = core.handle_data_for_trans(reinterpret_cast<uint8_t*>(&input[0]),
                                                     static_cast<uint32_t>(input.size()), nullptr, invalid);
    // The first package uses 45 bytes and the one without a handler 44 + 10 = 54, skipped without
    // a log line. The handler for 200 returns 1, so the loop stops in front of its package and
    // leaves the rest unused.
    EXPECT_EQ(used, 45u + 54u);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].body, "refused");
    EXPECT_FALSE(log_capture().contains("no handler"));
}

TEST_F(core_fixture, decodes_enveloped_bodies) {
    const std::string plain = pattern_body(3000, 7);
    struct env_case {
        const char* name;
        std::string env;
        uint8_t flags;
    };
    const env_case cases[] = {
        {"compressed", lz4_envelope(std::string(2000, 'a') + plain.substr(0, 1000)), 0x04},
        {"stored", stored_envelope(plain), 0x04},
        {"encode type 1", lz4_envelope(plain), 0x05},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        const std::string expect = c.name[0] == 'c' ? std::string(2000, 'a') + plain.substr(0, 1000) : plain;
        pkg_fields f;
        f.opcode = 100;
        f.flags = c.flags;
        // pkg_len states the decoded size, 44 + 3000 = 3044, however many bytes the envelope
        // itself takes.
        f.pkg_len = static_cast<uint32_t>(44 + expect.size());
        input = make_pkg(f, c.env);
        // Starts as true so that the check below proves that the call writes false on success.
        bool invalid = true;
        EXPECT_EQ(feed(invalid), input.size());
        EXPECT_FALSE(invalid);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].body_len, static_cast<int>(expect.size()));
        EXPECT_EQ(seen[0].body, expect);
        EXPECT_EQ(seen[0].hdr_len, 44 + expect.size());
    }
}

TEST_F(core_fixture, undecodable_bodies_are_never_delivered) {
    struct bad_case {
        const char* name;
        std::string env;
        uint32_t pkg_len;
    };
    const std::string big = std::string(5000, 'z');
    // 44 + 4053 is 4097, one past 4096, and a pkg_len for 101 or 99 bytes misses the decoded 100
    // by one either way. The garbage block needs its explicit length because a zero byte would end
    // the literal early.
    const bad_case cases[] = {
        {"plain form beyond the decode buffer", lz4_envelope(big), 44 + 5000},
        {"stored body beyond the decode buffer", stored_envelope(pattern_body(4053, 1)), 44 + 4053},
        {"pkg_len above the decoded length", lz4_envelope(std::string(100, 'q')), 44 + 101},
        {"pkg_len below the decoded length", lz4_envelope(std::string(100, 'q')), 44 + 99},
        {"garbage block", std::string("1\0\0\x10", 4) + std::string(16, '\xff'), 44 + 100},
        {"empty body", "", 44},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        log_capture().clear();
        pkg_fields f;
        f.opcode = 100;
        f.flags = 0x04;
        f.pkg_len = c.pkg_len;
        // A decode failure ends the call like a bad header: what came before is delivered, the
        // rest of the input is used up and "after" is lost.
        input = make_pkg(100, "before") + make_pkg(f, c.env) + make_pkg(100, "after");
        bool invalid = false;
        EXPECT_EQ(feed(invalid), input.size());
        EXPECT_TRUE(invalid);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].body, "before");
        EXPECT_TRUE(log_capture().contains("package decode error"));
    }
}

TEST_F(core_fixture, joins_segments_and_refuses_lengths_beyond_the_bytes) {
    const std::string body = pattern_body(4500, 3);
    std::vector<std::string> segs = make_segments(100, body, 1000, 1, 1); // 5 segments
    // The segments go in last first, one call each, and the handler runs once, when segment 0
    // completes the batch. Testing i before decreasing it keeps the unsigned index from wrapping
    // below zero.
    for (size_t i = segs.size(); i-- > 0;) {
        input = segs[i];
        EXPECT_EQ(feed(), input.size());
    }
    EXPECT_TRUE(log_capture().contains("will remalloc large memory OVER ZUB_MAX_PACK_SIZE len=5120"));
    EXPECT_GE(core.reassembly_capacity(), 5u * 1024);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, body);
    EXPECT_EQ(seen[0].body_len, 4500);

    // A segment whose pkg_len_ claims more than the bytes received is refused
    // and nothing past its end is read.
    seen.clear();
    log_capture().clear();
    pkg_fields f = decode_hdr(make_segments(100, body.substr(0, 2000), 1000, 2, 1)[0].data());
    // The true value would be 44 + 1000 = 1044.
    f.pkg_len = 2000;
    input = make_pkg(f, body.substr(0, 1000));
    EXPECT_EQ(feed(), input.size());
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(log_capture().contains("pack big packages tid=100,pkg_len=2000, error ret=2,exception=6"));
    EXPECT_EQ(core.pack_tool().src_count(), 1u); // only the earlier, completed source's entry
}

// Memory for joining grows with the segments that came, not with the count a
// segment announces: from each of four sources a first and a last segment of a
// batch said to hold 65,535 segments of 1,000 bytes take a few kilobytes, where
// buffers sized by that count took 64 MiB for each batch and 64 MiB more.
TEST_F(core_fixture, segments_take_memory_by_what_they_bring_not_what_they_announce) {
    const long long before = allocated_bytes();
    for (uint64_t src = 1; src <= 4; ++src) {
        const std::string body = pattern_body(1000, static_cast<uint32_t>(src));
        pkg_fields f;
        f.opcode = 100;
        f.src_id = src;
        f.src_seq = 1;
        // Segment numbers start at 0, so 65534 is the last of 65,535. With the 65,533 between them
        // absent no batch can complete, and each source keeps its entry.
        f.segment_cnt = 65535;
        f.pkg_len = 44 + 1000;
        input = make_pkg(f, body);
        f.segment_seq = 65534;
        f.pkg_len = 44 + 500;
        input += make_pkg(f, body.substr(0, 500));
        EXPECT_EQ(feed(), input.size());
    }
    const long long took = allocated_bytes() - before;
    EXPECT_LT(took, 1 << 20);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(core.pack_tool().src_count(), 4u);
    for (uint64_t src = 1; src <= 4; ++src) {
        EXPECT_TRUE(core.pack_tool().has_batch(src, 1)) << src;
    }
    // The limit on a joined package still follows the count.
    EXPECT_GE(core.reassembly_capacity(), 65535u * 1024);
}

TEST_F(core_fixture, compressed_segments_are_decoded_then_joined) {
    const std::string body = std::string(1500, 'k') + pattern_body(500, 4);
    auto segs = make_segments(200, body, 1000, 5, 9);
    for (auto& s : segs) {
        pkg_fields f = decode_hdr(s.data());
        f.flags = 0x04;
        // s.substr(44) cuts off the old header, and the envelope replaces the plain bytes. pkg_len
        // stays as the plain segment had it, since it must match the length after decoding.
        s = make_pkg(f, lz4_envelope(s.substr(44)));
    }
    input = segs[1] + segs[0];
    EXPECT_EQ(feed(), input.size());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, body);
}

TEST_F(core_fixture, clear_all_forgets_partial_batches) {
    const auto segs = make_segments(100, pattern_body(1500, 5), 1000, 1, 1);
    input = segs[0];
    feed();
    // Without the reset, segs[1] would complete the batch begun by segs[0]. The batch is not
    // marked as done either: segs[1] opens it anew and the repeated segs[0] completes it.
    core.clear_all();
    input = segs[1];
    feed();
    EXPECT_TRUE(seen.empty());
    input = segs[0];
    feed();
    EXPECT_EQ(seen.size(), 1u);
}
