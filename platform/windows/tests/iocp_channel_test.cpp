// The socket channel on the completion port under Wine, in the cases where its
// records outlive a close: a connect time-out, many channels closed with a read
// pending beside one that carries traffic, and engines closed under a
// connected channel.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "csp_test_util.h"
#include "event_engine/epoll.h"
#include "event_engine/timer_event.h"
#include "log_capture.h"
#include "utils/sys_utils.h"

using namespace csp_test;

// The slow build runs the counts in full; the quick one a tenth of them.
#ifndef IOCP_FULL_COUNTS
#define IOCP_FULL_COUNTS 0
#endif
constexpr int k_scale = IOCP_FULL_COUNTS ? 1 : 10;

namespace {

struct iocp_channel : engine_test {};

int accept_one(int lfd) {
    const SOCKET s = ::accept(static_cast<SOCKET>(lfd), nullptr, nullptr);
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

bool send_all(int fd, const std::string& b) {
    size_t off = 0;
    while (off < b.size()) {
        const int n = ::send(static_cast<SOCKET>(fd), b.data() + off, static_cast<int>(b.size() - off), 0);
        if (n <= 0) {
            return false;
        }
        off += static_cast<size_t>(n);
    }
    return true;
}

// Records of the connector test: u32 length, u32 sequence, then bytes derived from both.
std::string record(uint32_t seq, uint32_t& lcg) {
    lcg = lcg * 1664525u + 1013904223u;
    const uint32_t len = 9 + (lcg >> 8) % 292;
    std::string r(len, '\0');
    std::memcpy(&r[0], &len, 4);
    std::memcpy(&r[4], &seq, 4);
    for (uint32_t i = 8; i < len; ++i) {
        r[i] = static_cast<char>(seq * 13u + i);
    }
    return r;
}

// Takes a stream of records in pieces: counts those whole and in order, and
// stops at the first fault.
struct record_checker {
    std::string pending;
    uint32_t seq = 0;
    bool bad = false;
    void feed(const char* p, size_t n) {
        pending.append(p, n);
        size_t used = 0;
        while (!bad && pending.size() - used >= 8) {
            uint32_t len = 0;
            uint32_t got = 0;
            std::memcpy(&len, pending.data() + used, 4);
            std::memcpy(&got, pending.data() + used + 4, 4);
            if (len < 9 || len > 300 || got != seq) {
                bad = true;
                break;
            }
            if (pending.size() - used < len) {
                break;
            }
            for (uint32_t i = 8; i < len; ++i) {
                bad = bad || pending[used + i] != static_cast<char>(seq * 13u + i);
            }
            used += len;
            ++seq;
        }
        pending.erase(0, used);
    }
};

} // namespace

// 100,000 records (10,000 in the quick build) of random sizes each way through a connected channel, then
// the peer's orderly close: its WARN line and one close.
TEST_F(iocp_channel, ConnectorCarriesRecordsEachWayThenSeesThePeerClose) {
    const uint32_t k_records = 100000 / k_scale;
    korva_test::log_capture().clear();
    uint16_t port = 0;
    fd_guard lfd(listen_loopback(AF_INET, 8, port));
    ASSERT_GE(lfd.fd, 0);
    auto ring = make_ring(1024, 1024, 0);
    auto ch = make_channel();
    ch->on_up = [ring](test_channel& c) { EXPECT_EQ(c.set_output_mgr(ring, "csp_channel_reader"), 0); };
    ASSERT_EQ(ch->open(ee_, tcp, conn_type::connector, tcp_addr(AF_INET, port), 32768), 0);
    fd_guard peer(accept_within(lfd.fd, 5000));
    ASSERT_GE(peer.fd, 0);
    ASSERT_TRUE(wait_until([&] { return ch->connects.load() == 1; }, 5000));
    EXPECT_EQ(ch->events(), "C0");
    // The channel's local address as the peer sees it.
    sockaddr_in seen{};
    socklen_t seen_len = sizeof(seen);
    ASSERT_EQ(0, ::getpeername(peer.fd, reinterpret_cast<sockaddr*>(&seen), &seen_len));
    EXPECT_EQ(local_port(ch->get_fd()), ntohs(seen.sin_port));

    const auto deadline = clock_type::now() + std::chrono::seconds(120);
    std::atomic<bool> ring_ok{true};
    std::thread to_peer([&] {
        uint32_t lcg = 5;
        for (uint32_t k = 0; k < k_records; ++k) {
            const std::string r = record(k, lcg);
            if (!write_block(*ring, reinterpret_cast<const uint8_t*>(r.data()), r.size(), deadline)) {
                ring_ok = false;
                return;
            }
        }
    });
    std::atomic<bool> send_ok{true};
    std::thread from_peer([&] {
        uint32_t lcg = 7;
        std::string batch;
        for (uint32_t k = 0; k < k_records; ++k) {
            batch += record(k, lcg);
            if (batch.size() > 16384 || k + 1 == k_records) {
                if (!send_all(peer.fd, batch)) {
                    send_ok = false;
                    return;
                }
                batch.clear();
            }
        }
    });
    record_checker heard;
    char buf[65536];
    while (heard.seq < k_records && !heard.bad && clock_type::now() < deadline) {
        const ssize_t n = recv_within(peer.fd, buf, sizeof(buf), 1000);
        if (n < 0) {
            break;
        }
        heard.feed(buf, static_cast<size_t>(n));
    }
    to_peer.join();
    from_peer.join();
    EXPECT_TRUE(ring_ok.load());
    EXPECT_TRUE(send_ok.load());
    EXPECT_FALSE(heard.bad) << "after " << heard.seq << " records";
    EXPECT_EQ(heard.seq, k_records);
    size_t total = 0;
    uint32_t lcg = 7;
    for (uint32_t k = 0; k < k_records; ++k) {
        total += record(k, lcg).size();
    }
    const auto by = clock_type::now() + std::chrono::seconds(60);
    while (ch->received().size() < total && clock_type::now() < by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string r = ch->received();
    EXPECT_EQ(r.size(), total);
    record_checker got;
    got.feed(r.data(), r.size());
    EXPECT_FALSE(got.bad) << "after " << got.seq << " records";
    EXPECT_EQ(got.seq, k_records);

    ::shutdown(static_cast<SOCKET>(peer.fd), SD_SEND);
    ASSERT_TRUE(wait_until([&] { return ch->closes.load() == 1; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ch->closes.load(), 1);
    EXPECT_TRUE(korva_test::log_capture().contains("the peer has performed an orderly shutdown"));
}

// A 3 s time-out against a listener whose backlog is full gives 12 after 3 s;
// once the backlog is drained the same channel reconnects: one connect, no close.
TEST_F(iocp_channel, ConnectTimeoutThenReopenOnALiveListener) {
    uint16_t port = 0;
    fd_guard lfd(listen_loopback(AF_INET, 0, port));
    ASSERT_GE(lfd.fd, 0);
    auto fillers = fill_backlog(port);

    auto ch = make_channel();
    ch->set_connecting_timeout(3);
    const auto t0 = clock_type::now();
    EXPECT_EQ(ch->open(ee_, tcp, conn_type::connector, tcp_addr(AF_INET, port), 32768), 12);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0).count();
    EXPECT_GE(ms, 2500);
    EXPECT_LE(ms, 3500);
    EXPECT_EQ(ch->get_state(), CSP_STATE_CLOSED);
    EXPECT_EQ(ch->connects.load(), 0);

    // The backlog drained, the listener is live again.
    fillers.clear();
    std::vector<std::unique_ptr<fd_guard>> taken;
    nm_tarn_api::set_block_flag(lfd.fd, false);
    for (int i = 0; i < 8; ++i) {
        const int s = accept_one(lfd.fd);
        if (s >= 0) {
            taken.push_back(std::make_unique<fd_guard>(s));
        }
    }
    nm_tarn_api::set_block_flag(lfd.fd, true);
    EXPECT_EQ(ch->open(ee_, tcp, conn_type::connector, tcp_addr(AF_INET, port), 32768), 0);
    ASSERT_TRUE(wait_until([&] { return ch->connects.load() == 1; }, 5000));
    fd_guard server(accept_one(lfd.fd));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ch->events(), "C0");
    EXPECT_EQ(ch->closes.load(), 0);
}

// A read post that fails (made to through the reactor's test hook) ends the read
// pass with a failure that closes the channel, instead of leaving it deaf with
// its notice marked pending; reopened, it reads again.
TEST_F(iocp_channel, FailedReadPostClosesAndTheReopenedChannelReads) {
    uint16_t port = 0;
    fd_guard lfd(listen_loopback(AF_INET, 8, port));
    ASSERT_GE(lfd.fd, 0);
    auto ch = make_channel();
    ASSERT_EQ(ch->open(ee_, tcp, conn_type::connector, tcp_addr(AF_INET, port), 32768), 0);
    fd_guard first(accept_within(lfd.fd, 10000));
    ASSERT_GE(first.fd, 0);
    // The first read notice is posted right after on_connected.
    ASSERT_TRUE(wait_until([&] { return ch->connects.load() == 1 && ch->iocp_ctx().io_pending.load(); }, 10000));
    // The post after the pass that reads this fails.
    nm_tarn_api::epoll::fail_next_post(WSAENETDOWN);
    ASSERT_TRUE(send_all(first.fd, "one"));
    ASSERT_TRUE(wait_until([&] { return ch->closes.load() == 1; }, 10000)) << ch->events();
    EXPECT_EQ(ch->received(), "one");
    EXPECT_TRUE(peer_ended(first.fd, 10000));

    ASSERT_EQ(ch->reopen(ee_), 0);
    fd_guard second(accept_within(lfd.fd, 10000));
    ASSERT_GE(second.fd, 0);
    ASSERT_TRUE(wait_until([&] { return ch->connects.load() == 2; }, 10000));
    ASSERT_TRUE(send_all(second.fd, "two"));
    ASSERT_TRUE(send_all(second.fd, "three"));
    EXPECT_TRUE(wait_until([&] { return ch->received() == "onetwothree"; }, 10000)) << ch->received();
    EXPECT_EQ(ch->closes.load(), 1);
}

// 1,000 channels (100 in the quick build), a few open at a time, each closed with its read notice
// pending and sent more after its close; one more channel carries a numbered
// stream throughout. Nothing reaches the wrong channel, and the stream channel
// keeps its socket.
TEST_F(iocp_channel, ChannelsClosedWithAReadPendingBesideOneCarryingTraffic) {
    uint16_t port = 0;
    fd_guard lfd(listen_loopback(AF_INET, 0, port));
    ASSERT_GE(lfd.fd, 0);

    auto stream = make_channel();
    ASSERT_EQ(stream->open(ee_, tcp, conn_type::connector, tcp_addr(AF_INET, port), 32768), 0);
    ASSERT_TRUE(wait_until([&] { return stream->connects.load() == 1; }, 5000));
    fd_guard ss(accept_one(lfd.fd));
    ASSERT_GE(ss.fd, 0);
    std::atomic<bool> go{true};
    uint32_t written = 0;
    std::thread writer([&] {
        while (go.load()) {
            std::string chunk;
            for (int k = 0; k < 256; ++k, ++written) {
                chunk.append(reinterpret_cast<const char*>(&written), 4);
            }
            if (!send_all(ss.fd, chunk)) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    struct open_one {
        std::shared_ptr<test_channel> ch;
        std::string tag;
        int server;
    };
    std::deque<open_one> live;
    const int k_total = 1000 / k_scale;
    for (int i = 0; i < k_total || !live.empty();) {
        if (i < k_total && live.size() < 8) {
            open_one o{make_channel(), "tag" + std::to_string(i) + ";", -1};
            ASSERT_EQ(o.ch->open(ee_, tcp, conn_type::connector, tcp_addr(AF_INET, port), 32768), 0) << i;
            ASSERT_TRUE(wait_until([&] { return o.ch->connects.load() == 1; }, 5000))
                << i << " " << o.ch->events() << " state " << int{o.ch->get_state()};
            o.server = accept_one(lfd.fd);
            ASSERT_GE(o.server, 0) << i;
            ASSERT_TRUE(send_all(o.server, o.tag));
            live.push_back(std::move(o));
            ++i;
            continue;
        }
        open_one o = std::move(live.front());
        live.pop_front();
        ASSERT_TRUE(wait_until([&] { return o.ch->received() == o.tag; }, 5000))
            << o.tag << " got " << o.ch->received();
        o.ch->close(); // its next read notice is outstanding
        ASSERT_TRUE(wait_until([&] { return o.ch->get_state() == CSP_STATE_CLOSED; }, 5000)) << o.tag;
        send_all(o.server, "late");
        ::closesocket(static_cast<SOCKET>(o.server));
        EXPECT_EQ(o.ch->received(), o.tag);
        EXPECT_EQ(o.ch->connects.load(), 1);
    }
    go.store(false);
    writer.join();
    const std::string want_len(4 * static_cast<size_t>(written), '\0');
    ASSERT_TRUE(wait_until([&] { return stream->received().size() == want_len.size(); }, 10000))
        << stream->received().size() << " of " << want_len.size();
    const std::string got = stream->received();
    for (uint32_t k = 0; k < written; ++k) {
        uint32_t v = 0;
        std::memcpy(&v, got.data() + 4 * k, 4);
        ASSERT_EQ(v, k);
    }
    EXPECT_EQ(stream->events().find('X'), std::string::npos) << "the stream channel lost its socket";
}

// Engines carrying a connected channel and a 1 ms timer, opened and closed
// 1,000 times (100 in the quick build):
// nothing is called after the close.
TEST(IocpChannelTeardown, EnginesClosedUnderAConnectedChannelAndATimer) {
    uint16_t port = 0;
    fd_guard lfd(listen_loopback(AF_INET, 0, port));
    ASSERT_GE(lfd.fd, 0);
    for (int i = 0; i < 1000 / k_scale; ++i) {
        auto ee = std::make_shared<events_engine>();
        ASSERT_EQ(ee->open(10), 0);
        auto ch = std::make_shared<test_channel>();
        ASSERT_EQ(ch->open(ee, tcp, conn_type::connector, tcp_addr(AF_INET, port), 32768), 0);
        const auto until = clock_type::now() + std::chrono::seconds(5);
        while (ch->connects.load() == 0 && clock_type::now() < until) {
            ee->check_once(1);
        }
        ASSERT_EQ(ch->connects.load(), 1) << i;
        fd_guard server(accept_one(lfd.fd));
        std::atomic<int> ticks{0};
        auto t = std::make_shared<timer_event>();
        t->set_timeout_cb([&ticks](uint32_t) {
            ticks.fetch_add(1);
            return 0;
        });
        ASSERT_EQ(E_OK, t->open(ee, timer_event::MONOTONIC, 0, 1000000, 0));
        send_all(server.fd, "x");
        for (int k = 0; k < 3; ++k) {
            ee->check_once(1);
        }
        ASSERT_EQ(E_OK, ee->close());
        const std::string seen = ch->events();
        const int n = ticks.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 10 == 0 ? 5 : 0));
        send_all(server.fd, "y");
        EXPECT_EQ(seen, ch->events()) << "no channel call after the close, cycle " << i;
        EXPECT_EQ(n, ticks.load()) << "no timer call after the close, cycle " << i;
        t->sync_unload();
        ch->sync_unload();
        ee->sync_unload();
    }
}
