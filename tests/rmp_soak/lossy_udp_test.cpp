// The lossy shim, linked: over a million datagrams its rates hold, what it says
// it did is what the receiver sees, and a seed gives the same pattern again.
#include "lossy_udp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "wait_until.h"

extern char** environ;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint64_t k_million = 200000; // the rates' check scales; sanitizers are slow
#else
constexpr uint64_t k_million = 1000000;
#endif

// Owns both descriptors and closes them, so a copy would close them twice; pass it by reference.
// The bind asks for port 0, and getsockname writes the port the kernel chose back into to.
struct udp_pair {
    int a = -1; // sends
    int b = -1; // receives
    sockaddr_in to{};
    udp_pair() {
        a = ::socket(AF_INET, SOCK_DGRAM, 0);
        b = ::socket(AF_INET, SOCK_DGRAM, 0);
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(b, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        socklen_t n = sizeof(to);
        ::getsockname(b, reinterpret_cast<sockaddr*>(&to), &n);
        // Asks for 4 MiB of receive buffer. A datagram the kernel discarded for lack of room would
        // be missing without being in the shim's counts, and the exact comparisons would fail.
        const int big = 4 << 20;
        ::setsockopt(b, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    }
    ~udp_pair() {
        ::close(a);
        ::close(b);
    }
};

// What the receiver saw.
struct seen {
    std::vector<uint64_t> order;
    uint64_t distinct = 0, repeated = 0, late = 0;
    // Each number is xored in before the multiply, so the digest depends on the order of arrival
    // as well as on the values, repeats included.
    uint64_t digest = 1469598103934665603ULL;
};

constexpr unsigned k_batch = 64;
// Longer than any pause between two sends of the loops below.
constexpr uint64_t k_long_hold = 100000;
// The first 8 bytes carry the datagram's number and the rest stay zero.
constexpr size_t k_len = 24;

// v indexes got, so it must be below the run's total. highest is one past the greatest number
// seen, with 0 for none. Arrivals 0, 2, 1 move it to 1, then 3, and the last is late because 1 + 1
// < 3. A repeat goes into the digest but never counts as late.
void take(seen& s, std::vector<uint8_t>& got, uint64_t& highest, uint64_t v) {
    s.digest = (s.digest ^ v) * 1099511628211ULL;
    if (got[v] != 0) {
        ++s.repeated;
        return;
    }
    got[v] = 1;
    ++s.distinct;
    if (v + 1 < highest) {
        ++s.late;
    }
    highest = std::max(highest, v + 1);
}

// Receives until the socket is empty; batched or one at a time.
void drain(const udp_pair& p, seen& s, std::vector<uint8_t>& got, uint64_t& highest, bool batched) {
    uint8_t bufs[k_batch][k_len];
    for (;;) {
        if (!batched) {
            sockaddr_in from{};
            socklen_t n = sizeof(from);
            const ssize_t r = ::recvfrom(p.b, bufs[0], k_len, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &n);
            // Any error ends the drain, the usual one being EAGAIN from an empty socket.
            if (r < 0) {
                return;
            }
            uint64_t v = 0;
            std::memcpy(&v, bufs[0], 8);
            take(s, got, highest, v);
            continue;
        }
        // Built afresh for each call because recvmmsg writes lengths and flags back into the
        // headers.
        mmsghdr m[k_batch]{};
        iovec v[k_batch];
        sockaddr_in from[k_batch];
        for (unsigned i = 0; i < k_batch; ++i) {
            v[i] = {bufs[i], k_len};
            m[i].msg_hdr.msg_iov = &v[i];
            m[i].msg_hdr.msg_iovlen = 1;
            m[i].msg_hdr.msg_name = &from[i];
            m[i].msg_hdr.msg_namelen = sizeof(from[i]);
        }
        const int r = ::recvmmsg(p.b, m, k_batch, MSG_DONTWAIT, nullptr);
        if (r <= 0) {
            return;
        }
        for (int i = 0; i < r; ++i) {
            EXPECT_EQ(m[i].msg_len, k_len);
            // The sender's address has to be filled in for every datagram, whichever way the shim
            // delivered it.
            EXPECT_EQ(from[i].sin_addr.s_addr, htonl(INADDR_LOOPBACK));
            uint64_t x = 0;
            std::memcpy(&x, bufs[i], 8);
            take(s, got, highest, x);
        }
    }
}

// total datagrams from p.a to p.b, in batches, or singly through sendto.
seen run(udp_pair& p, uint64_t total, bool batched) {
    seen s;
    std::vector<uint8_t> got(total, 0);
    uint64_t highest = 0;
    uint8_t bufs[k_batch][k_len] = {};
    for (uint64_t next = 0; next < total;) {
        // The last batch may be short: 20000 datagrams make 312 full batches and one of 32.
        const unsigned n = static_cast<unsigned>(std::min<uint64_t>(k_batch, total - next));
        mmsghdr m[k_batch]{};
        iovec v[k_batch];
        for (unsigned i = 0; i < n; ++i) {
            const uint64_t x = next + i;
            std::memcpy(bufs[i], &x, 8);
            v[i] = {bufs[i], k_len};
            m[i].msg_hdr.msg_iov = &v[i];
            m[i].msg_hdr.msg_iovlen = 1;
            m[i].msg_hdr.msg_name = &p.to;
            m[i].msg_hdr.msg_namelen = sizeof(p.to);
        }
        if (batched) {
            const int r = ::sendmmsg(p.a, m, n, 0);
            EXPECT_EQ(r, static_cast<int>(n));
            // Leaves the loop instead of retrying forever, since next would not advance.
            if (r <= 0) {
                break;
            }
            for (int i = 0; i < r; ++i) {
                EXPECT_EQ(m[i].msg_len, k_len); // dropped ones too
            }
            next += static_cast<uint64_t>(r);
        } else {
            for (unsigned i = 0; i < n; ++i) {
                EXPECT_EQ(::sendto(p.a, bufs[i], k_len, 0, reinterpret_cast<sockaddr*>(&p.to), sizeof(p.to)),
                          static_cast<ssize_t>(k_len));
            }
            next += n;
        }
        // Emptying the socket after each batch keeps the backlog small, so the receive buffer does
        // not fill up over a long run.
        drain(p, s, got, highest, batched);
    }
    // A held send leaves after the hold bound when nothing follows it.
    korva_test::wait_until(
        [&] {
            drain(p, s, got, highest, batched);
            lossy_udp_counts c{}, d{};
            lossy_udp_get_counts(LOSSY_UDP_SEND, &c);
            lossy_udp_get_counts(LOSSY_UDP_RECV, &d);
            // Done once every number has either arrived or been counted as dropped in one of the
            // directions. The wait is bounded at 300 ms, three times the long hold, and its result
            // is not checked here: the callers judge the totals.
            return s.distinct == total - c.dropped - d.dropped;
        },
        std::chrono::milliseconds(3 * k_long_hold / 1000));
    return s;
}

// Allows five standard deviations of a binomial count, plus one. For 1000000 datagrams at 0.05 the
// deviation is about 218, so 48910 to 51090 pass. The margin follows the total, which is why the
// shorter sanitizer run can use the same check.
void expect_rate(uint64_t n, uint64_t total, double p, const char* what) {
    const double sd = std::sqrt(total * p * (1 - p));
    EXPECT_LE(std::fabs(static_cast<double>(n) - total * p), 5 * sd + 1) << what << " " << n << " of " << total;
}

lossy_udp_counts counts(int dir) {
    lossy_udp_counts c{};
    lossy_udp_get_counts(dir, &c);
    return c;
}

// What the shim counted is exactly what the receiver saw.
void expect_matches(const seen& s, const lossy_udp_counts& c, uint64_t total) {
    // Holds only if the counts started from zero at lossy_udp_configure and just one direction has
    // rates; otherwise the other direction's drops would be missing from the sum.
    EXPECT_EQ(c.seen, total);
    EXPECT_EQ(s.distinct, total - c.dropped);
    EXPECT_EQ(s.repeated, c.duplicated);
    // A held one that waited past the bound (a stalled loop) went alone, in order.
    EXPECT_LE(s.late, c.held);
    // Nearly every held datagram must have been overtaken. With 10000 held the slack is 2 + 50, so
    // at least 9948 must have arrived late.
    EXPECT_GE(s.late + 2 + c.held / 200, c.held);
}

// The order is drop, duplicate, hold.
const lossy_udp_rates k_rates{0.05, 0.01, 0.01};

// Each direction alone: the other one must stay untouched.
TEST(lossy_udp, MillionDatagramsKeepTheRatesEachWay) {
    for (const int dir : {LOSSY_UDP_SEND, LOSSY_UDP_RECV}) {
        SCOPED_TRACE(dir == LOSSY_UDP_SEND ? "send" : "recv");
        udp_pair p;
        // A null pointer gives that direction no rates, and adding dir gives the two rounds
        // different seeds.
        lossy_udp_configure(20261216 + dir, dir == LOSSY_UDP_SEND ? &k_rates : nullptr,
                            dir == LOSSY_UDP_RECV ? &k_rates : nullptr);
        lossy_udp_set_hold_us(k_long_hold); // every hold ends behind its follower
        const seen s = run(p, k_million, true);
        // The hold time is not tied to a socket and would outlast this pair, so it is put back for
        // the tests that follow.
        lossy_udp_set_hold_us(2000);
        const lossy_udp_counts c = counts(dir);
        expect_rate(c.dropped, k_million, 0.05, "dropped");
        expect_rate(c.duplicated, k_million, 0.01, "duplicated");
        expect_rate(c.held, k_million, 0.01, "held");
        if (dir == LOSSY_UDP_SEND) {
            expect_matches(s, c, k_million);
        } else {
            // The subtraction is unsigned: if more arrived than the counts allow, it wraps to a
            // huge value and the check still fails.
            EXPECT_LE(c.seen - s.distinct - c.dropped, 1U); // the last one may still be held
            EXPECT_EQ(s.repeated, c.duplicated);
        }
        // Picks the other direction, which relies on the two direction constants being 0 and 1.
        EXPECT_EQ(counts(1 - dir).dropped, 0U);
    }
}

// Drops alone (the soaks' and the anchors' setting): the shim closes the gaps
// in the caller's own batch. The survivors are the very ones a receiver taking
// one datagram a call gets from the same seed, in the same order.
TEST(lossy_udp, ADropOnlyBatchKeepsTheSurvivorsInOrder) {
    const lossy_udp_rates drops{0.3, 0, 0};
    std::vector<uint64_t> digests;
    for (const bool batched : {true, false}) {
        udp_pair p;
        lossy_udp_configure(12, nullptr, &drops);
        // Every round opens new sockets; seeding the receiving one directly makes both rounds draw
        // the same pattern.
        lossy_udp_set_socket_seed(p.b, 13);
        const seen s = run(p, 20000, batched);
        const lossy_udp_counts c = counts(LOSSY_UDP_RECV);
        expect_rate(c.dropped, 20000, 0.3, "dropped");
        expect_matches(s, c, 20000);
        EXPECT_EQ(s.late, 0U);
        digests.push_back(s.digest);
    }
    EXPECT_EQ(digests[0], digests[1]);
    lossy_udp_configure(1, nullptr, nullptr);
}

TEST(lossy_udp, ASeedRepeatsExactlyAndAnotherDiffers) {
    const lossy_udp_rates both{0.05, 0.02, 0.02};
    struct one {
        uint64_t seed;
        bool batched;
    };
    // Cases 0 and 1 must agree, case 2 changes only the seed, and cases 3 and 4 repeat the
    // single-call form. Batched and single digests are not compared with each other here.
    const one cases[] = {{5, true}, {5, true}, {6, true}, {5, false}, {5, false}};
    std::vector<uint64_t> digests;
    for (const one& c : cases) {
        udp_pair p;
        lossy_udp_configure(c.seed, &both, &both);
        lossy_udp_set_socket_seed(p.a, c.seed);
        lossy_udp_set_socket_seed(p.b, c.seed + 1);
        // A hold that ended by the clock would make the order depend on scheduling, and the digest
        // with it. The long bound lets the following datagram end it instead.
        lossy_udp_set_hold_us(k_long_hold);
        digests.push_back(run(p, 50000, c.batched).digest);
        lossy_udp_set_hold_us(2000);
    }
    EXPECT_EQ(digests[0], digests[1]);
    EXPECT_NE(digests[0], digests[2]);
    EXPECT_EQ(digests[3], digests[4]);
}

TEST(lossy_udp, SingleCallsKeepTheRatesToo) {
    udp_pair p;
    lossy_udp_configure(9, &k_rates, nullptr);
    lossy_udp_set_hold_us(k_long_hold);
    const seen s = run(p, 100000, false);
    lossy_udp_set_hold_us(2000);
    const lossy_udp_counts c = counts(LOSSY_UDP_SEND);
    expect_rate(c.dropped, 100000, 0.05, "dropped");
    expect_matches(s, c, 100000);
}

TEST(lossy_udp, OnlyUdpOnLoopbackIsTouched) {
    // With every touched datagram dropped, one that arrives proves that the shim left it alone.
    const lossy_udp_rates all{1.0, 0, 0};
    lossy_udp_configure(1, &all, &all);
    int sp[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, sp), 0);
    const char msg[] = "unix";
    EXPECT_EQ(::sendto(sp[0], msg, sizeof(msg), 0, nullptr, 0), static_cast<ssize_t>(sizeof(msg)));
    char in[16] = {};
    EXPECT_EQ(::recvfrom(sp[1], in, sizeof(in), MSG_DONTWAIT, nullptr, nullptr), static_cast<ssize_t>(sizeof(msg)));
    ::close(sp[0]);
    ::close(sp[1]);
    // The Unix datagram was not even counted, which is more than not being dropped.
    EXPECT_EQ(counts(LOSSY_UDP_SEND).seen, 0U);

    udp_pair p;
    EXPECT_EQ(::sendto(p.a, msg, sizeof(msg), 0, reinterpret_cast<sockaddr*>(&p.to), sizeof(p.to)),
              static_cast<ssize_t>(sizeof(msg))); // reported sent
    EXPECT_EQ(::recvfrom(p.b, in, sizeof(in), MSG_DONTWAIT, nullptr, nullptr), -1);
    EXPECT_EQ(counts(LOSSY_UDP_SEND).dropped, 1U);
    lossy_udp_configure(1, nullptr, nullptr);
}

TEST(lossy_udp, AHeldSendLeavesAloneAfterTheBound) {
    const lossy_udp_rates hold{0, 0, 1.0};
    udp_pair p;
    lossy_udp_configure(3, &hold, nullptr);
    lossy_udp_set_hold_us(5000);
    const char msg[] = "late";
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(::sendto(p.a, msg, sizeof(msg), 0, reinterpret_cast<sockaddr*>(&p.to), sizeof(p.to)),
              static_cast<ssize_t>(sizeof(msg)));
    // Nothing more is sent, so the datagram can become readable only because the hold ran out.
    pollfd f{p.b, POLLIN, 0};
    ASSERT_EQ(::poll(&f, 1, 2000), 1);
    const auto waited = std::chrono::steady_clock::now() - t0;
    // The bound is 5 ms; one millisecond is left as slack.
    EXPECT_GE(waited, std::chrono::milliseconds(4));
    EXPECT_EQ(counts(LOSSY_UDP_SEND).held, 1U);
    lossy_udp_set_hold_us(2000);
    lossy_udp_configure(1, nullptr, nullptr);
}

TEST(lossy_udp, AHeldReceiveComesUpAtTheFirstCallPastTheBound) {
    const lossy_udp_rates hold{0, 0, 1.0};
    udp_pair p;
    lossy_udp_configure(4, nullptr, &hold);
    lossy_udp_set_hold_us(20000);
    const char msg[] = "held";
    EXPECT_EQ(::sendto(p.a, msg, sizeof(msg), 0, reinterpret_cast<sockaddr*>(&p.to), sizeof(p.to)),
              static_cast<ssize_t>(sizeof(msg)));
    char in[16] = {};
    // This call takes the datagram from the kernel and holds it, so the caller sees an empty
    // socket. It has to come before the 20 ms bound can pass.
    EXPECT_EQ(::recvfrom(p.b, in, sizeof(in), MSG_DONTWAIT, nullptr, nullptr), -1); // held, nothing behind it
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_TRUE(korva_test::wait_until(
        [&] { return ::recvfrom(p.b, in, sizeof(in), MSG_DONTWAIT, nullptr, nullptr) == sizeof(msg); },
        std::chrono::milliseconds(2000)));
    EXPECT_STREQ(in, msg);
    EXPECT_EQ(counts(LOSSY_UDP_RECV).held, 1U);
    lossy_udp_set_hold_us(2000);
    lossy_udp_configure(1, nullptr, nullptr);
}

// A datagram the shim hands up from its own copy (here every one, duplicated)
// keeps its ancillary data, as the kernel's would: a receiver that reads the
// destination from IP_PKTINFO (OpenPGM does) must not find it gone. A control
// room too small for it is cut and flagged.
TEST(lossy_udp, CopiesKeepTheirAncillaryData) {
    const lossy_udp_rates dup{0, 1.0, 0};
    udp_pair p;
    const int on = 1;
    ASSERT_EQ(::setsockopt(p.b, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)), 0);
    lossy_udp_configure(5, nullptr, &dup);
    const char msg[] = "info";
    ASSERT_EQ(::sendto(p.a, msg, sizeof(msg), 0, reinterpret_cast<sockaddr*>(&p.to), sizeof(p.to)),
              static_cast<ssize_t>(sizeof(msg)));
    // One send yields two receives: the first has room for the whole control message, the second
    // only 4 bytes, less than a cmsghdr.
    for (const size_t room : {size_t{CMSG_SPACE(sizeof(in_pktinfo))}, size_t{4}}) {
        char in[16] = {};
        // CMSG_FIRSTHDR reads this buffer as a cmsghdr, so it needs that type's alignment.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        iovec v{in, sizeof(in)};
        msghdr h{};
        h.msg_iov = &v;
        h.msg_iovlen = 1;
        h.msg_control = control;
        h.msg_controllen = room;
        ASSERT_EQ(::recvmsg(p.b, &h, MSG_DONTWAIT), static_cast<ssize_t>(sizeof(msg)));
        if (room == 4) {
            EXPECT_EQ(h.msg_controllen, 4U);
            EXPECT_NE(h.msg_flags & MSG_CTRUNC, 0);
            continue;
        }
        const cmsghdr* c = CMSG_FIRSTHDR(&h);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->cmsg_type, IP_PKTINFO);
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(c), sizeof(info));
        EXPECT_EQ(info.ipi_addr.s_addr, htonl(INADDR_LOOPBACK));
        EXPECT_EQ(h.msg_flags & MSG_CTRUNC, 0);
    }
    // One datagram delivered twice counts as one duplication.
    EXPECT_EQ(counts(LOSSY_UDP_RECV).duplicated, 1U);
    lossy_udp_configure(1, nullptr, nullptr);
}

#ifdef LOSSY_UDP_PRELOAD_PATH
// The preload form under a program that does not link the shim: its summary
// line agrees with what the program received.
TEST(lossy_udp, PreloadFormActsOnAProgramThatDoesNotLinkIt) {
    const std::string out = "probe.out", err = "probe.err";
    const std::string preload = std::string("LD_PRELOAD=") + LOSSY_UDP_PRELOAD_PATH;
    // This is the child's whole environment, so no settings from the test's own environment reach
    // it.
    std::vector<std::string> env = {preload, "LOSSY_UDP_SEED=11", "LOSSY_UDP_SEND=0.1,0,0"};
    std::vector<char*> envp;
    // envp points into the strings of env, so env must not change until the spawn is done.
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The probe's two numbers go to one file and the shim's summary on stderr to the other, so
    // each can be parsed alone.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string prog = LOSSY_UDP_PROBE_PATH;
    char* argv[] = {prog.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    // The files are read only after the child has ended, when both outputs are complete.
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    std::ifstream o(out), e(err);
    uint64_t sent = 0, received = 0;
    o >> sent >> received;
    std::stringstream es;
    es << e.rdbuf();
    const std::string line = es.str();
    ASSERT_NE(line.find("lossy_udp: "), std::string::npos) << line;
    const size_t at = line.find("send seen=");
    ASSERT_NE(at, std::string::npos);
    unsigned long long seen_n = 0, dropped = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + at, "send seen=%llu dropped=%llu", &seen_n, &dropped), 2);
    EXPECT_EQ(seen_n, sent);
    // Exact because the duplicate and hold rates are zero: a datagram either arrives once or was
    // dropped.
    EXPECT_EQ(received, sent - dropped);
    // For the probe's 20000 datagrams this accepts 1787 to 2213 drops.
    expect_rate(dropped, sent, 0.1, "dropped");
    EXPECT_NE(line.find("seed=11 "), std::string::npos);
}
#endif

} // namespace
