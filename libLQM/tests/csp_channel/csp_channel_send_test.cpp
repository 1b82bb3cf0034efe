// The send pass seen call by call: this binary interposes sendmsg to record
// what the channel hands the kernel and to cut one call short on demand.

#include <dlfcn.h>

#include "csp_test_util.h"
#include "log_capture.h"

using namespace csp_test;

namespace {

// The one socket whose calls are recorded. With -1 nothing is watched, and other sockets in the
// process pass straight through.
std::atomic<int> g_watch_fd{-1};
std::atomic<long> g_cut_next{-1}; // >= 0: the next call sends at most this many bytes
// Guards g_calls, which the sending thread fills while the test thread reads or clears it.
std::mutex g_mu;
// One entry per call: the first byte (the tag) of every block handed over.
std::vector<std::vector<uint8_t>> g_calls;

// Returns a copy, so the caller can compare it while sending goes on.
std::vector<std::vector<uint8_t>> calls() {
    std::lock_guard<std::mutex> lk(g_mu);
    return g_calls;
}

} // namespace

// A definition in the program is found before the one in the C library, so the channel's calls
// land here. The C linkage is needed for the names to match.
extern "C" ssize_t sendmsg(int fd, const struct msghdr* msg, int flags) {
    using fn_t = ssize_t (*)(int, const struct msghdr*, int);
    // RTLD_NEXT skips this definition and finds the library's own; a plain lookup by name could
    // return this function and recurse. The static makes the lookup happen once.
    static const fn_t real = reinterpret_cast<fn_t>(dlsym(RTLD_NEXT, "sendmsg"));
    if (fd != g_watch_fd.load(std::memory_order_acquire)) {
        return real(fd, msg, flags);
    }
    {
        std::vector<uint8_t> tags;
        for (size_t i = 0; i < msg->msg_iovlen; ++i) {
            // An empty block has no first byte to read, so it gets tag 0.
            tags.push_back(msg->msg_iov[i].iov_len ? *static_cast<uint8_t*>(msg->msg_iov[i].iov_base) : 0);
        }
        // The lock covers just the append and is released before the real send.
        std::lock_guard<std::mutex> lk(g_mu);
        g_calls.push_back(std::move(tags));
    }
    // Reading and resetting in one step makes a cut apply to a single call.
    const long cut = g_cut_next.exchange(-1);
    if (cut < 0) {
        return real(fd, msg, flags);
    }
    std::vector<iovec> iov;
    size_t left = static_cast<size_t>(cut);
    for (size_t i = 0; i < msg->msg_iovlen && left > 0; ++i) {
        // Whole blocks are kept until the limit falls inside one: a cut of 500 over blocks of 200
        // keeps 200, 200 and 100.
        const size_t n = std::min(left, msg->msg_iov[i].iov_len);
        iov.push_back({msg->msg_iov[i].iov_base, n});
        left -= n;
    }
    // The caller's header is const, so a copy carries the shortened list and keeps the other
    // fields.
    msghdr m = *msg;
    m.msg_iov = iov.data();
    m.msg_iovlen = iov.size();
    return real(fd, &m, flags);
}

namespace {

class csp_send : public engine_test {
protected:
    void TearDown() override {
        // Watching stops first, so that nothing sent during teardown is recorded; the list is
        // cleared last, for the next test.
        g_watch_fd = -1;
        engine_test::TearDown();
        std::lock_guard<std::mutex> lk(g_mu);
        g_calls.clear();
    }
    // Queues blocks tagged tag0, tag0+1, ... in the ring before anything reads it.
    static void queue(itc_mgr& ring, uint8_t tag0, int count, size_t len) {
        std::vector<uint8_t> blk(len);
        for (int i = 0; i < count; ++i) {
            // The tag fills the whole block, so it can be read from any byte, also where sending
            // resumes in the middle.
            std::memset(blk.data(), tag0 + i, len);
            ASSERT_TRUE(write_block(ring, blk.data(), len, clock_type::now() + std::chrono::seconds(3)));
        }
    }
    // Connects to a plain peer; on_up runs on the engine thread once connected.
    std::shared_ptr<test_channel> connect(std::function<void(test_channel&)> on_up, fd_guard& lfd, int& peer) {
        uint16_t port = 0;
        lfd.fd = listen_loopback(AF_INET, 8, port);
        auto ch = make_channel();
        // Set before open, because the connection may come up at once and the hook must already be
        // there.
        ch->on_up = std::move(on_up);
        // The fatal ASSERT forms need a function that returns void, so this one uses EXPECT and
        // goes on.
        EXPECT_EQ(ch->open(ee_, tcp, conn_type::connector, tcp_addr(AF_INET, port), 32768), 0);
        g_watch_fd = ch->get_fd();
        peer = accept_within(lfd.fd, 3000);
        EXPECT_TRUE(wait_until([&] { return ch->connects.load() == 1; }, 3000));
        return ch;
    }
    // Runs fn through an engine event and waits for it, so the caller can read what fn wrote as
    // soon as this returns. The done flag is set after fn for that reason.
    void run_on_engine(const std::function<void()>& fn) {
        auto ev = std::make_shared<ntf_event>();
        std::atomic<bool> done{false};
        ev->set_ntf_cb([&](unsigned long) {
            fn();
            done = true;
            return 0;
        });
        ASSERT_EQ(ev->open(ee_, true), 0);
        ev->notify(1);
        ASSERT_TRUE(wait_until([&] { return done.load(); }, 3000));
        ev->close();
    }
};

using tags_t = std::vector<std::vector<uint8_t>>;

TEST_F(csp_send, one_pass_hands_at_most_iov_max_blocks_per_call) {
    auto ring = make_ring(64, 256);
    // All twenty blocks are queued before the channel gets the ring, so the split into calls does
    // not depend on timing.
    queue(*ring, 1, 20, 64);
    fd_guard lfd;
    int pfd = -1;
    auto ch = connect([&](test_channel& c) { c.set_output_mgr(ring, "csp_channel_reader"); }, lfd, pfd);
    fd_guard peer(pfd);
    EXPECT_EQ(read_some(peer.fd, 20 * 64, 3000).size(), 20u * 64);
    // At most eight blocks go into one call, so 20 become 8, 8 and 4.
    const tags_t want = {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14, 15, 16}, {17, 18, 19, 20}};
    EXPECT_EQ(calls(), want);
}

TEST_F(csp_send, output_channels_are_visited_in_turn) {
    auto r0 = make_ring(64, 256);
    auto r1 = make_ring(64, 256);
    queue(*r0, 10, 10, 32);
    queue(*r1, 100, 10, 32);
    fd_guard lfd;
    int pfd = -1;
    auto ch = connect(
        [&](test_channel& c) {
            c.set_output_mgr(r0, "csp_channel_reader");
            c.set_output_mgr(r1, "csp_channel_reader");
        },
        lfd, pfd);
    fd_guard peer(pfd);
    EXPECT_EQ(read_some(peer.fd, 20 * 32, 3000).size(), 20u * 32);
    // Each ring gives up to eight blocks and then the other has its turn; the remaining two of
    // each follow in a second round.
    const tags_t want = {
        {10, 11, 12, 13, 14, 15, 16, 17}, {100, 101, 102, 103, 104, 105, 106, 107}, {18, 19}, {108, 109}};
    EXPECT_EQ(calls(), want);
}

TEST_F(csp_send, a_partly_sent_block_finishes_alone_first) {
    auto ring = make_ring(64, 256);
    queue(*ring, 1, 5, 200);
    // Set before connecting, since sending begins as soon as the hook attaches the ring.
    g_cut_next = 2 * 200 + 100; // 100 bytes into the third block
    fd_guard lfd;
    int pfd = -1;
    auto ch = connect([&](test_channel& c) { c.set_output_mgr(ring, "csp_channel_reader"); }, lfd, pfd);
    fd_guard peer(pfd);
    const std::string got = read_some(peer.fd, 5 * 200, 3000);
    ASSERT_EQ(got.size(), 1000u);
    for (size_t i = 0; i < got.size(); ++i) {
        // Byte 450 belongs to block 1 + 450 / 200 = 3. A lost or repeated piece would shift the
        // later bytes and fail here.
        ASSERT_EQ(static_cast<uint8_t>(got[i]), 1 + i / 200) << "byte " << i;
    }
    // The rest of block 3 starts 100 bytes in, so its first byte is still tag 3.
    const tags_t want = {{1, 2, 3, 4, 5}, {3}, {4, 5}};
    EXPECT_EQ(calls(), want);
    uint64_t sent = 0;
    run_on_engine([&] { sent = ch->get_output_chan_sent_idx(0); });
    // The index counts finished blocks, not calls, so block 3 counts once although it took two.
    EXPECT_EQ(sent, 5u);
}

TEST_F(csp_send, a_limit_holds_blocks_back_until_raised) {
    auto ring = make_ring(64, 256);
    fd_guard lfd;
    int pfd = -1;
    auto ch = connect(
        [&](test_channel& c) {
            c.set_output_mgr(ring, "csp_channel_reader");
            // The limit is in place before anything is queued, so not even the first block can
            // slip out.
            EXPECT_EQ(c.set_output_chan_max_can_send(0, 0, false), 0);
            EXPECT_EQ(c.set_output_chan_max_can_send(1, 0, false), 2) << "no such output channel";
        },
        lfd, pfd);
    fd_guard peer(pfd);
    queue(*ring, 1, 5, 50);
    // An empty read after 200 ms means that nothing was sent.
    EXPECT_EQ(read_some(peer.fd, 1, 200), "");
    // The limit counts blocks from the start of the channel, not further ones: 3 lets through
    // blocks 1 to 3, and the sent index then stands at 3.
    run_on_engine([&] { ch->set_output_chan_max_can_send(0, 3, true); });
    EXPECT_EQ(read_some(peer.fd, 3 * 50, 3000).size(), 150u);
    EXPECT_EQ(read_some(peer.fd, 1, 200), "");
    uint64_t sent = 0;
    run_on_engine([&] { sent = ch->get_output_chan_sent_idx(0); });
    EXPECT_EQ(sent, 3u);
    run_on_engine([&] { ch->set_output_chan_max_can_send(0, csp_channel::k_no_limit, true); });
    // Blocks 4 and 5 were held back, not dropped, and follow once the limit is gone.
    EXPECT_EQ(read_some(peer.fd, 2 * 50, 3000).size(), 100u);
}

} // namespace
