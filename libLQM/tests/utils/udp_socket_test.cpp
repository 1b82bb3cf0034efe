/*
 * Exercises the single and batch calls of the UDP and multicast sockets with real datagrams on
 * 127.0.0.1. make_receiver binds a port the kernel picks, bound_port reads it back, and the
 * sending socket takes it as its destination. Batch tests hand the receiver to a batch_reader,
 * which prepares its slots and then copies datagrams out until enough are in. The tests cover who
 * closes a descriptor, what a refused call leaves unchanged, the limits of a batch, and the order
 * of many datagrams.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "sock_test_util.h"
#include "utils/mudp_socket.h"
#include "utils/udp_socket.h"

using namespace nm_tarn_api;
using korva_test::log_capture;

namespace {

bool fd_open(int fd) { return korva_test::socket_open(fd); }

uint16_t bound_port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    EXPECT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len));
    return ntohs(a.sin_port);
}

// A non-blocking receiver bound to 127.0.0.1 on an ephemeral port.
std::unique_ptr<udp_socket> make_receiver() {
    auto r = std::make_unique<udp_socket>(-1, AF_INET);
    EXPECT_EQ(E_OK, r->init());
    // Without this a receive on an empty socket would hang the test; here it gives 0.
    EXPECT_EQ(E_OK, r->set_unblock());
    // Asks for 4 MiB because some tests send a whole burst before the first read, and UDP drops
    // what the buffer cannot hold.
    EXPECT_EQ(E_OK, r->set_recv_buf_size(4u << 20));
    EXPECT_EQ(E_OK, r->bind_addr(0, "127.0.0.1"));
    return r;
}

bool wait_readable(int fd, int ms) { return korva_test::wait_readable(fd, ms); }

// Receives until `want` datagrams are in or the deadline passes.
struct batch_reader {
    // The socket is held by reference and must outlive the reader.
    explicit batch_reader(udp_socket& s, uint32_t slots = udp_socket::k_max_batch, size_t buf_len = 2048)
        : sock(s), bufs(slots), iov(slots), src(slots), lens(slots) {
        for (uint32_t i = 0; i < slots; ++i) {
            bufs[i].resize(buf_len);
            // iov points into bufs, so neither bufs nor its entries may be resized after the
            // constructor.
            iov[i] = {bufs[i].data(), buf_len};
        }
        EXPECT_EQ(0, sock.init_multi_recv_buffer(iov.data(), slots, src.data()));
    }
    // May return more than want, as a call takes whatever is queued up to n_per_call. Tests that
    // compare the size thus also notice extra datagrams.
    std::vector<std::string> read(size_t want, uint32_t n_per_call = udp_socket::k_max_batch) {
        std::vector<std::string> got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
            const int r = sock.recv_multi_from(lens.data(), n_per_call);
            EXPECT_GE(r, 0);
            // Nothing queued: sleep until data comes, at most 50 ms, then look at the deadline
            // again.
            if (r <= 0) {
                wait_readable(sock.get_sock_fd(), 50);
                continue;
            }
            for (int i = 0; i < r; ++i) {
                // Copied at once, with the length the call reported, because the next call writes
                // into the same slots.
                got.emplace_back(bufs[i].data(), lens[i]);
            }
        }
        return got;
    }
    udp_socket& sock;
    std::vector<std::vector<char>> bufs;
    std::vector<iovec> iov;
    std::vector<sockaddr_in> src;
    std::vector<uint32_t> lens;
};

} // namespace

TEST(UdpSocket, DescriptorOwnership) {
    init_sock_service(); // the raw socket below comes before any of ours
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    {
        udp_socket s(fd, AF_INET);
        EXPECT_EQ(E_OK, s.init());
        // init keeps a descriptor it was given and opens no second one.
        EXPECT_EQ(s.get_sock_fd(), fd);
    }
    EXPECT_TRUE(fd_open(fd)); // given descriptors are never closed here
    close_socket(fd);

    int own = -1;
    {
        udp_socket s(-1, AF_INET);
        // With -1 the constructor opens nothing; init creates the socket, and the destructor then
        // closes it.
        EXPECT_EQ(s.get_sock_fd(), -1);
        ASSERT_EQ(E_OK, s.init());
        own = s.get_sock_fd();
        EXPECT_TRUE(fd_open(own));
    }
    // Checked right after the scope ends, before anything can open a new descriptor under the same
    // number.
    EXPECT_FALSE(fd_open(own));
}

TEST(UdpSocket, DestinationAndSingleDatagrams) {
    auto rx = make_receiver();
    const uint16_t port = bound_port(rx->get_sock_fd());
    udp_socket tx(-1, AF_INET);
    ASSERT_EQ(E_OK, tx.init());
    ASSERT_EQ(E_OK, tx.set_unblock());

    char buf[64];
    sockaddr_in from{};
    EXPECT_EQ(0, rx->recv_from(buf, sizeof(buf), reinterpret_cast<sockaddr*>(&from))); // EAGAIN

    // A send without a usable destination gives 0 and not -1, so callers cannot take 0 for a
    // system error.
    EXPECT_EQ(0, tx.send_to_dest("x", 1)); // no destination yet
    tx.set_dest_info("127.0.0.1", 0);
    EXPECT_EQ(0, tx.send_to_dest("x", 1)); // port 0
    tx.set_dest_info("127.0.0.1", port);
    EXPECT_EQ(5, tx.send_to_dest("hello", 5));
    ASSERT_TRUE(wait_readable(rx->get_sock_fd(), 5000));
    ASSERT_EQ(5, rx->recv_from(buf, sizeof(buf), reinterpret_cast<sockaddr*>(&from)));
    EXPECT_EQ(0, std::memcmp(buf, "hello", 5));
    EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    tx.flush_dest_info();
    EXPECT_EQ(tx.get_dest_ip(), "");
    EXPECT_EQ(tx.get_dest_port(), 0);
    EXPECT_EQ(0, tx.send_to_dest("x", 1));

    // From a socket address: text and port come back in host form.
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(port);
    dest.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    tx.set_dest_info(dest);
    EXPECT_EQ(tx.get_dest_ip(), "127.0.0.1");
    EXPECT_EQ(tx.get_dest_port(), port);
    // The two sends differ in length, 3 and 2, so the receives below also show that they arrived
    // in order.
    EXPECT_EQ(3, tx.send_to("abc", 3, "127.0.0.1", port));
    EXPECT_EQ(2, tx.send_to_dest("de", 2));
    ASSERT_TRUE(wait_readable(rx->get_sock_fd(), 5000));
    EXPECT_EQ(3, rx->recv_from(buf, sizeof(buf), reinterpret_cast<sockaddr*>(&from)));
    ASSERT_TRUE(wait_readable(rx->get_sock_fd(), 5000));
    EXPECT_EQ(2, rx->recv_from(buf, sizeof(buf), reinterpret_cast<sockaddr*>(&from)));

    sockaddr_in built{};
    // Filled with ones so that the zeros expected below, sin_zero included, must have been written
    // by fill_socket. A null address becomes 0.0.0.0.
    std::memset(&built, 0xFF, sizeof(built));
    tx.fill_socket(80, nullptr, reinterpret_cast<sockaddr*>(&built));
    EXPECT_EQ(built.sin_family, AF_INET);
    EXPECT_EQ(built.sin_port, htons(80));
    EXPECT_EQ(built.sin_addr.s_addr, 0u);
    EXPECT_EQ(0, std::memcmp(built.sin_zero, "\0\0\0\0\0\0\0\0", 8));

    log_capture().clear();
    // Error 13 is EACCES, the kernel's answer to a broadcast without the option.
    EXPECT_EQ(-1, tx.send_to("x", 1, "255.255.255.255", port)); // no SO_BROADCAST
    EXPECT_TRUE(log_capture().contains("UDPSocket send error=13\n"));
}

// A destination text that is no numeric IPv4 address is refused and changes nothing: read as
// 0.0.0.0 it would send to this host.
TEST(UdpSocket, DestinationTextThatIsNoIpv4AddressIsRefused) {
    auto rx = make_receiver();
    const uint16_t port = bound_port(rx->get_sock_fd());
    char buf[64];
    sockaddr_in from{};
    // A host name, empty text, null, a fifth part, an IPv6 address and an address with a port
    // attached.
    const char* const texts[] = {"fronthost", "", nullptr, "127.0.0.1.1", "::1", "127.0.0.1:80"};
    for (const char* text : texts) {
        const std::string shown = text != nullptr ? text : "null";
        // First half: a socket with no destination still has none after the refusal, and nothing
        // reaches the receiver.
        udp_socket fresh(-1, AF_INET);
        ASSERT_EQ(E_OK, fresh.init());
        EXPECT_EQ(E_BAD_ARG, fresh.set_dest_info(text, port)) << shown;
        EXPECT_EQ(fresh.get_dest_ip(), "") << shown;
        EXPECT_EQ(fresh.get_dest_port(), 0) << shown;
        EXPECT_EQ(0, fresh.send_to_dest("x", 1)) << shown;
        EXPECT_FALSE(wait_readable(rx->get_sock_fd(), 50)) << shown;

        udp_socket set(-1, AF_INET);
        ASSERT_EQ(E_OK, set.init());
        ASSERT_EQ(E_OK, set.set_dest_info("127.0.0.1", port));
        // Port 9 differs from the stored one, so a call that refused the text but still took the
        // port would fail the checks below.
        EXPECT_EQ(E_BAD_ARG, set.set_dest_info(text, 9)) << shown;
        EXPECT_EQ(set.get_dest_ip(), "127.0.0.1") << shown;
        EXPECT_EQ(set.get_dest_port(), port) << shown;
        EXPECT_EQ(1, set.send_to_dest("y", 1)) << shown;
        // Arrival at rx shows that the old destination is really used, beyond what the getters
        // report.
        ASSERT_TRUE(wait_readable(rx->get_sock_fd(), 5000)) << shown;
        EXPECT_EQ(1, rx->recv_from(buf, sizeof(buf), reinterpret_cast<sockaddr*>(&from))) << shown;
        EXPECT_EQ(buf[0], 'y') << shown;
    }
    EXPECT_EQ(E_OK, udp_socket(-1, AF_INET).set_dest_info("0.0.0.0", port)); // written out, it is taken
}

TEST(UdpSocket, BatchReceiveLimits) {
    auto rx = make_receiver();
    udp_socket tx(-1, AF_INET);
    ASSERT_EQ(E_OK, tx.init());
    tx.set_dest_info("127.0.0.1", bound_port(rx->get_sock_fd()));

    std::vector<iovec> iov(1025);
    std::vector<sockaddr_in> src(1025);
    // One slot over the limit of 1024 is refused. The reader below then prepares a valid table on
    // the same socket.
    EXPECT_EQ(-1, rx->init_multi_recv_buffer(iov.data(), 1025, src.data()));

    // Slots of 8 bytes leave room around the 4-byte "ping" but are filled by the longer datagrams
    // further down.
    batch_reader reader(*rx, udp_socket::k_max_batch, 8);
    uint32_t lens[udp_socket::k_max_batch];
    EXPECT_EQ(0, rx->recv_multi_from(lens, 16)); // EAGAIN

    // One call takes at most 1,024 datagrams whatever n asks for.
    for (int i = 0; i < 1100; ++i) {
        ASSERT_EQ(4, tx.send_to_dest("ping", 4));
    }
    ASSERT_TRUE(wait_readable(rx->get_sock_fd(), 5000));
    // Asked for 5000, the call stops at 1024 and leaves 1100 - 1024 = 76 queued for the next read.
    // All 1100 must be queued by now for this exact count.
    EXPECT_EQ(1024, rx->recv_multi_from(reader.lens.data(), 5000));
    EXPECT_EQ(76u, reader.read(76).size());

    // A datagram that fills its slot may have been cut; it is still delivered.
    log_capture().clear();
    ASSERT_EQ(8, tx.send_to_dest("12345678", 8));
    ASSERT_EQ(12, tx.send_to_dest("123456789abc", 12));
    const auto got = reader.read(2);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(got[0], "12345678");
    // The 12-byte datagram loses "9abc" and looks just like the 8-byte one, so the content alone
    // does not show the cut.
    EXPECT_EQ(got[1], "12345678");
    EXPECT_TRUE(log_capture().contains("recved overlength pkg\n"));
}

// A call never asks for more slots than were prepared: an unprepared slot has no buffer.
TEST(UdpSocket, BatchReceiveUsesOnlyPreparedSlots) {
    auto rx = make_receiver();
    udp_socket tx(-1, AF_INET);
    ASSERT_EQ(E_OK, tx.init());
    tx.set_dest_info("127.0.0.1", bound_port(rx->get_sock_fd()));
    batch_reader reader(*rx, 4);
    for (int i = 0; i < 10; ++i) {
        const std::string d = "d" + std::to_string(i);
        ASSERT_EQ(static_cast<int>(d.size()), tx.send_to_dest(d.data(), static_cast<int>(d.size())));
    }
    ASSERT_TRUE(wait_readable(rx->get_sock_fd(), 5000));
    // Four slots were prepared, so a request for 1024 gets d0 to d3.
    EXPECT_EQ(4, rx->recv_multi_from(reader.lens.data(), 1024));
    // The other six need at least two calls, 4 and then 2, and the reader's larger request is
    // again held to the four slots.
    const auto rest = reader.read(6);
    ASSERT_EQ(6u, rest.size());
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rest[i], "d" + std::to_string(i + 4));
    }
}

TEST(MudpSocket, BatchSendLaysPartsBackToBack) {
    auto rx = make_receiver();
    mudp_socket tx(-1);
    ASSERT_EQ(E_OK, tx.init());
    tx.set_dest_info("127.0.0.1", bound_port(rx->get_sock_fd()));

    char p[6][3] = {"a0", "a1", "b0", "c0", "c1", "c2"};
    iovec parts[6];
    for (int i = 0; i < 6; ++i) {
        // Two bytes of each three-byte entry; the closing zero is not sent.
        parts[i] = {p[i], 2};
    }
    // Parts 0-1, part 2 and parts 3-5 become datagrams of 4, 2 and 6 bytes, 12 in all.
    const uint32_t counts[3] = {2, 1, 3};
    // A start value no call here would produce, to show that an empty batch leaves sent alone.
    uint32_t sent = 99;
    EXPECT_EQ(0, tx.send_to_group(parts, counts, 0, sent));
    EXPECT_EQ(sent, 99u);
    EXPECT_EQ(12, tx.send_to_group(parts, counts, 3, sent));
    EXPECT_EQ(sent, 3u);
    // The arrays hold far fewer entries than 1025, so the count has to be refused before they are
    // read.
    EXPECT_EQ(-1, tx.send_to_group(parts, counts, 1025, sent)); // more than the table holds
    EXPECT_EQ(sent, 3u);

    iovec one[2] = {{p[0], 2}, {p[5], 2}};
    // This overload has no counts: both parts go into one datagram, "a0c2".
    EXPECT_EQ(4, tx.send_to_group(one, 2));
    EXPECT_EQ(3, tx.send_to_group("xyz", 3));

    batch_reader reader(*rx);
    const auto got = reader.read(5);
    ASSERT_EQ(5u, got.size());
    EXPECT_EQ(got[0], "a0a1");
    EXPECT_EQ(got[1], "b0");
    EXPECT_EQ(got[2], "c0c1c2");
    EXPECT_EQ(got[3], "a0c2");
    EXPECT_EQ(got[4], "xyz");

    // Without a batch table there is no batch send.
    mudp_socket bare(-1);
    // init was never called on this socket, so it has neither a descriptor nor a table.
    EXPECT_EQ(-1, bare.send_to_group(parts, counts, 3, sent));
}

// 10,000 datagrams in sendmmsg/recvmmsg batches: none lost, none reordered.
TEST(MudpSocket, TenThousandLoopbackDatagrams) {
    auto rx = make_receiver();
    mudp_socket tx(-1);
    ASSERT_EQ(E_OK, tx.init());
    ASSERT_EQ(E_OK, tx.set_unblock());
    ASSERT_EQ(E_OK, tx.set_send_buf_size(4u << 20));
    tx.set_dest_info("127.0.0.1", bound_port(rx->get_sock_fd()));
    batch_reader reader(*rx);

    constexpr uint32_t k_total = 10000;
    constexpr uint32_t k_batch = 200;
    static char payload[1500];
    for (size_t i = 0; i < sizeof(payload); ++i) {
        payload[i] = static_cast<char>(i * 7 + 1);
    }
    // The parts point at these numbers, so they are rewritten only once the whole batch has gone
    // out.
    std::vector<uint32_t> seqs(k_batch);
    std::vector<iovec> parts(2 * k_batch);
    // Each datagram has two parts, its number and a slice of payload. As all counts are equal, a
    // resumed batch moves parts by 2 * done and can pass counts from the start.
    std::vector<uint32_t> counts(k_batch, 2);

    uint32_t next = 0;
    uint32_t expect = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (expect < k_total && std::chrono::steady_clock::now() < deadline) {
        const uint32_t n = std::min(k_batch, k_total - next);
        for (uint32_t i = 0; i < n; ++i) {
            seqs[i] = next + i;
            parts[2 * i] = {&seqs[i], sizeof(uint32_t)};
            // Lengths run from 0 to 1399 and start over: datagram 1399 has 4 + 1399 = 1403 bytes,
            // datagram 1400 just 4. All fit the reader's 2048-byte slots.
            parts[2 * i + 1] = {payload, (next + i) % 1400};
        }
        uint32_t done = 0;
        while (done < n && std::chrono::steady_clock::now() < deadline) {
            uint32_t sent = 0;
            const int r = tx.send_to_group(parts.data() + 2 * done, counts.data(), n - done, sent);
            // Zero is allowed, as the non-blocking socket may have no room; the loop then tries
            // again until the deadline.
            ASSERT_GE(r, 0);
            done += sent; // a partial batch is sent again from where it stopped
        }
        next += n;
        // Each batch is read before the next is sent, so at most 200 datagrams wait in the receive
        // buffer.
        const auto got = reader.read(n);
        ASSERT_EQ(got.size(), n);
        for (const std::string& d : got) {
            ASSERT_GE(d.size(), sizeof(uint32_t));
            uint32_t seq;
            // Copied out because the string's bytes need not be aligned for a uint32_t.
            std::memcpy(&seq, d.data(), sizeof(seq));
            // expect runs on across batches, so a lost, repeated or swapped datagram fails at its
            // exact place.
            ASSERT_EQ(seq, expect);
            ASSERT_EQ(d.size(), sizeof(uint32_t) + seq % 1400);
            ASSERT_EQ(0, std::memcmp(d.data() + sizeof(uint32_t), payload, seq % 1400));
            ++expect;
        }
    }
    // Catches a run that ended on the deadline with batches still to go.
    EXPECT_EQ(expect, k_total);
}
