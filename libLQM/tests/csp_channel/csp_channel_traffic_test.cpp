/*
 * Pushes large amounts of patterned data through a TCP channel to a plain loopback socket and
 * checks that the bytes arrive complete, in order and unrepeated. The fixture opens the channel as
 * a connector, and its on_up hook attaches the rings on the engine thread. Writer threads then
 * fill the rings, the engine drains them into the socket, and the test thread reads the peer end.
 * Writers and reader compute the same expected bytes independently, so they share no data but the
 * stream itself. A common deadline bounds the writing and reading loops.
 */
#include "csp_test_util.h"
#include "log_capture.h"

using namespace csp_test;

namespace {

constexpr int k_deadline_ms = 60000;

class csp_traffic : public engine_test {
protected:
    // Connects a channel to a plain loopback peer and attaches the rings once up.
    std::shared_ptr<test_channel> connect_with_rings(int lfd, uint16_t port,
                                                     const std::vector<std::shared_ptr<itc_mgr>>& rings, int& peer_fd) {
        auto ch = make_channel();
        // The hook must be set before open(), because the engine thread may call it as soon as the
        // connection is up. It holds the rings by value, so they stay alive with the channel.
        ch->on_up = [rings](test_channel& c) {
            for (const auto& r : rings) {
                EXPECT_EQ(c.set_output_mgr(r, "csp_channel_reader"), 0);
            }
            // Offering a ring that is already attached must give 16 and not a second reader. This
            // reads rings[0], so callers must pass at least one ring.
            EXPECT_EQ(c.set_output_mgr(rings[0], "csp_channel_reader"), 16) << "attached twice";
        };
        EXPECT_EQ(ch->open(ee_, tcp, conn_type::connector, tcp_addr(AF_INET, port), 32768), 0);
        peer_fd = accept_within(lfd, 3000);
        // test_channel raises connects after on_up has returned, so a count of 1 also means that
        // the rings are attached and callers may write at once.
        EXPECT_TRUE(wait_until([&] { return ch->connects.load() == 1; }, 3000));
        return ch;
    }
};

// Block layout of the ordering test: u16 length, u8 ring, u32 sequence, then
// payload bytes derived from all three.
uint8_t pattern(uint32_t seq, uint8_t ring, size_t i) { return static_cast<uint8_t>(seq * 31u + ring * 7u + i); }

// Steps the generator in place and derives a length from 44 to 1024. From 12345 the state becomes
// 87628868; shifted right by 8 that is 342300, whose remainder by 981 is 912, so the first block
// of ring 0 has 956 bytes.
size_t block_len(uint32_t& lcg) {
    lcg = lcg * 1664525u + 1013904223u;
    return 44 + (lcg >> 8) % (1024 - 44 + 1);
}

TEST_F(csp_traffic, two_rings_from_two_writers_arrive_complete_and_in_order) {
    constexpr uint32_t k_blocks = 100000;
    uint16_t port = 0;
    fd_guard lfd(listen_loopback(AF_INET, 8, port));
    ASSERT_GE(lfd.fd, 0);
    // Small rings without growth: writers meet back-pressure all the time.
    std::vector<std::shared_ptr<itc_mgr>> rings = {make_ring(256, 1024, 0), make_ring(256, 1024, 0)};
    int pfd = -1;
    auto ch = connect_with_rings(lfd.fd, port, rings, pfd);
    fd_guard peer(pfd);
    ASSERT_GE(peer.fd, 0);
    EXPECT_EQ(int_opt(ch->get_fd(), IPPROTO_TCP, TCP_NODELAY), 1);

    const auto deadline = clock_type::now() + std::chrono::milliseconds(k_deadline_ms);
    std::atomic<bool> writers_ok{true};
    std::vector<std::thread> writers;
    for (uint8_t r = 0; r < 2; ++r) {
        writers.emplace_back([&, r] {
            // The seed must match the reader's lcg entry for this ring, since the reader
            // recomputes each length instead of trusting the header.
            uint32_t lcg = 12345u + r;
            uint8_t blk[1024];
            for (uint32_t seq = 0; seq < k_blocks; ++seq) {
                const size_t len = block_len(lcg);
                // The length goes low byte first: 956 is 0x3BC, stored as 0xBC, 0x03.
                blk[0] = static_cast<uint8_t>(len);
                blk[1] = static_cast<uint8_t>(len >> 8);
                blk[2] = r;
                std::memcpy(blk + 3, &seq, 4);
                for (size_t i = 7; i < len; ++i) {
                    blk[i] = pattern(seq, r, i);
                }
                if (!write_block(*rings[r], blk, len, deadline)) {
                    writers_ok = false;
                    return;
                }
            }
        });
    }

    // The peer parses the stream as it comes.
    uint32_t next_seq[2] = {0, 0};
    uint32_t lcg[2] = {12345u, 12346u};
    std::string buf;
    size_t off = 0;
    uint64_t bad = 0;
    char chunk[65536];
    while ((next_seq[0] < k_blocks || next_seq[1] < k_blocks) && clock_type::now() < deadline && bad == 0) {
        const ssize_t n = recv_within(peer.fd, chunk, sizeof(chunk), 1000);
        if (n == 0) {
            continue;
        }
        if (n < 0) {
            break;
        }
        buf.append(chunk, static_cast<size_t>(n));
        for (;;) {
            // Seven bytes are the whole header (2 + 1 + 4). With fewer, the length and sequence
            // can't be read yet, so the parser waits for more data.
            if (buf.size() - off < 7) {
                break;
            }
            const auto* b = reinterpret_cast<const uint8_t*>(buf.data() + off);
            const size_t len = b[0] | (b[1] << 8);
            // TCP keeps no block boundaries, so a block may be split over several reads; off stays
            // at its start until the rest has come.
            if (buf.size() - off < len) {
                break;
            }
            const uint8_t r = b[2];
            uint32_t seq = 0;
            std::memcpy(&seq, b + 3, 4);
            // The order of the tests matters. The ring check guards both array accesses, and
            // block_len() must advance the generator just once per accepted block, or later
            // lengths would no longer match.
            if (r > 1 || seq != next_seq[r] || len != block_len(lcg[r])) {
                ADD_FAILURE() << "ring " << static_cast<int>(r) << " seq " << seq << " expected "
                              << (r > 1 ? 0 : next_seq[r]);
                ++bad;
                break;
            }
            for (size_t i = 7; i < len; ++i) {
                bad += b[i] != pattern(seq, r, i);
            }
            ++next_seq[r];
            off += len;
        }
        // Dropping consumed bytes only after more than 1 MiB keeps buf bounded without moving its
        // tail for each block.
        if (off > (1u << 20)) {
            buf.erase(0, off);
            off = 0;
        }
    }
    // If the reader stopped early, a writer facing a full ring gives up at the deadline, so the
    // join still ends.
    for (auto& w : writers) {
        w.join();
    }
    EXPECT_TRUE(writers_ok.load());
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(next_seq[0], k_blocks);
    EXPECT_EQ(next_seq[1], k_blocks);
    EXPECT_EQ(buf.size(), off) << "trailing bytes";
}

// A peer with a 4 KiB receive buffer that reads slowly: the channel meets
// would-block and partial sends all the time and must lose or repeat nothing.
TEST_F(csp_traffic, slow_reader_receives_50mb_intact) {
    constexpr uint64_t k_total = 50ull * 1000 * 1000;
    uint16_t port = 0;
    fd_guard lfd(listen_loopback(AF_INET, 8, port, 4096));
    ASSERT_GE(lfd.fd, 0);
    std::vector<std::shared_ptr<itc_mgr>> rings = {make_ring(1024, 1024, 0)};
    int pfd = -1;
    auto ch = connect_with_rings(lfd.fd, port, rings, pfd);
    fd_guard peer(pfd);
    ASSERT_GE(peer.fd, 0);
    const int small = 4096;
    ::setsockopt(peer.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));

    // One byte stream, byte i = (i * 7 + i / 251) & 0xff, cut into blocks of 1..1024 bytes.
    auto byte_at = [](uint64_t i) { return static_cast<uint8_t>(i * 7 + i / 251); };
    const auto deadline = clock_type::now() + std::chrono::milliseconds(k_deadline_ms);
    std::atomic<bool> writer_ok{true};
    std::thread writer([&] {
        uint8_t blk[1024];
        uint32_t lcg = 99;
        for (uint64_t pos = 0; pos < k_total;) {
            lcg = lcg * 1664525u + 1013904223u;
            // The last block is cut to what is left, so the stream ends at exactly k_total.
            const size_t len = std::min<uint64_t>(1 + (lcg >> 8) % 1024, k_total - pos);
            for (size_t i = 0; i < len; ++i) {
                blk[i] = byte_at(pos + i);
            }
            if (!write_block(*rings[0], blk, len, deadline)) {
                writer_ok = false;
                return;
            }
            pos += len;
        }
    });

    uint64_t got = 0;
    uint64_t first_bad = UINT64_MAX;
    char chunk[4096];
    uint32_t reads = 0;
    while (got < k_total && clock_type::now() < deadline) {
        const ssize_t n = recv_within(peer.fd, chunk, sizeof(chunk), 1000);
        if (n == 0) {
            continue;
        }
        if (n < 0) {
            break;
        }
        // Comparing stops at the first wrong byte, but reading goes on so that the writer isn't
        // left facing a full ring.
        for (ssize_t i = 0; i < n && first_bad == UINT64_MAX; ++i) {
            if (static_cast<uint8_t>(chunk[i]) != byte_at(got + i)) {
                first_bad = got + i;
            }
        }
        got += static_cast<uint64_t>(n);
        // At most 64 reads of 4096 bytes, 256 KiB, pass between two pauses.
        if (++reads % 64 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    writer.join();
    EXPECT_TRUE(writer_ok.load());
    EXPECT_EQ(first_bad, UINT64_MAX) << "first wrong byte";
    EXPECT_EQ(got, k_total);
    // Nothing more than the stream.
    char extra;
    // Zero means silence for 50 ms; surplus bytes would give 1 and an ended stream -1.
    EXPECT_EQ(recv_within(peer.fd, &extra, 1, 50), 0);
    EXPECT_EQ(ch->get_state(), CSP_STATE_CONNECTED);
}

// Output channels attach only while opening or connected; the sent index follows the ring.
TEST_F(csp_traffic, attach_rules_and_sent_index) {
    auto idle = make_channel();
    auto ring = make_ring(64, 256);
    EXPECT_EQ(idle->set_output_mgr(ring, "csp_channel_reader"), 20) << "closed";
    EXPECT_EQ(idle->set_mock_mode(true), 19) << "tcp has no mock mode";

    uint16_t port = 0;
    fd_guard lfd(listen_loopback(AF_INET, 8, port));
    int pfd = -1;
    auto ch = connect_with_rings(lfd.fd, port, {ring}, pfd);
    fd_guard peer(pfd);
    EXPECT_EQ(ch->get_output_mgr(0), ring);
    EXPECT_FALSE(ch->get_output_mgr(1));
    EXPECT_TRUE(ch->get_output_reader(0));
    const uint8_t msg[100] = {1};
    const auto deadline = clock_type::now() + std::chrono::seconds(5);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(write_block(*ring, msg, sizeof(msg), deadline));
    }
    EXPECT_EQ(read_some(peer.fd, 1000, 3000).size(), 1000u);
    EXPECT_EQ(ring->get_readers_count(), 1u);

    ASSERT_EQ(ch->close(), 0);
    ASSERT_TRUE(wait_until([&] { return ch->closes.load() == 1; }, 3000));
    // Ten blocks of 100 bytes were sent, so the index counts blocks and not bytes, and it can
    // still be read after the close.
    EXPECT_EQ(ch->get_output_chan_sent_idx(0), 10u);
    EXPECT_EQ(ring->get_readers_count(), 0u) << "the close step detaches the reader";
}

} // namespace
