// Reliable multicast beside its anchors, in one run: rmp through the creators
// (blocking receivers, repair timers for loopback: rmp_settings()), NORM
// (every receiver in its acking list, so a receiver holds the sender back as a
// blocking rmp receiver does), OpenPGM (over UDP encapsulation, no raw
// sockets) and the bare sendmmsg/recvmmsg loop,
// the lossless ceiling. 1 -> 1 and 1 -> 3, messages of 100 and 896 bytes, 0%
// and 5% loss. Every node is a process of its own (this program again, in a
// role), all in one private network namespace on lo, each under the lossy
// shim's LD_PRELOAD form (at 0% too, so that all pay its cost): 5% drop each
// way on every receiver, independently; the sender lossless, as its loss would
// be every receiver's at once, as in the soaks.
//
// Figures, after a warm-up (warmup() below): messages/s and MB/s from the send
// of the first measured message to the last delivery at the slowest receiver;
// CPU seconds per million messages sent, from the rusage of every process of
// the run; the delivery delay (send stamp to handler, monotonic clock) at the
// worst receiver: p50, p99, p99.9, max; the namespace's UDP buffer drops, and
// of them those on the receivers' and on the sender's own sockets, to tell the
// kernel's losses from the shim's. Flat out, the sender goes as fast as its
// flow control (NORM, PGM: its rate limit) lets it and the delays are mostly
// queueing; the paced runs (20,000 messages a second, 1 -> 3) give the delays
// proper. The ratios rmp/NORM, rmp/PGM and rmp/bare close the run.
//
// NORM: a fixed rate or its congestion control (anchor_settings()), segments
// of 1,400 bytes, no FEC, the stream written with at most two watermark spans
// unacknowledged. PGM: a rate limit on all the sender sends (anchor_settings()),
// messages packed whole into APDUs of at most 1,400 bytes flat out, one each
// paced; its timers in pgm_settings. KORVA_ANCHOR_ROUNDS (default 1) repeats
// the whole interleaved set; the ratios use each configuration's best round.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#if KORVA_ANCHOR_NORM
#include <normApi.h>
#endif
#if KORVA_ANCHOR_PGM
#include <pgm/pgm.h>
#endif

#include "bare_udp_loop.h"
#include "bench_console.h"
#include "event_engine/events_engine.h"
#include "lossy_udp.h"
#include "netns_fixture.h"
#include "rmp/rmp_configure.h"
#include "rmp_soak.h"
#include "rxp_e2e_fixture.h"

using namespace nm_tarn_api;

namespace {

using korva_bench::bare_now_ns;

const char* const k_rmp_sender_addr = "239.9.3.1:31101,127.0.0.1:31102";
const char* const k_rmp_receiver_addr = "239.9.3.1:31101,127.0.0.1:31102,127.0.0.1";
const char* const k_norm_group = "239.9.3.2";
constexpr uint16_t k_norm_port = 31201;
constexpr uint16_t k_bare_port = 31301;
constexpr int k_deadline_s = 45;

// ---- the message ----------------------------------------------------------------
// rmp's 44-byte package head, or as many leading bytes for the others, then
// u64 counter, u64 send time (monotonic ns), u32 check of both; the rest filler.
constexpr uint32_t k_head = 44;
constexpr uint32_t k_body = 20;

uint32_t check_of(uint64_t n, uint64_t at) {
    uint64_t x = (n ^ (at * 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL;
    return static_cast<uint32_t>(x ^ (x >> 31));
}

void stamp_body(uint8_t* b, uint64_t n) {
    const uint64_t at = bare_now_ns();
    const uint32_t c = check_of(n, at);
    std::memcpy(b, &n, 8);
    std::memcpy(b + 8, &at, 8);
    std::memcpy(b + 16, &c, 4);
}

// The messages each run sends before its figures start (KORVA_ANCHOR_WARMUP,
// default 40,000; checked like the rest): every node touches its buffers once
// (rmp's receive ring is 32,768 blocks of 4 KB, whose first pass otherwise
// costs its receiver page faults), as in a node that has run a while.
uint64_t warmup() {
    const char* e = std::getenv("KORVA_ANCHOR_WARMUP");
    return e != nullptr ? std::strtoull(e, nullptr, 10) : 40000;
}

// Checks each message for order, repeats and its check; keeps the delays.
struct delivery_check {
    uint64_t next = 0;
    uint64_t faults = 0;
    uint64_t first_fault_want = 0, first_fault_got = 0;
    uint64_t last_ns = 0;
    uint64_t warm = warmup(), first_at = 0; // the figures start at message warm, sent at first_at
    std::vector<uint32_t> delay_us;

    void on_body(const uint8_t* b, uint32_t len) {
        uint64_t n = 0, at = 0;
        uint32_t c = 0;
        if (len < k_body) {
            fault(next, ~0ULL);
            return;
        }
        std::memcpy(&n, b, 8);
        std::memcpy(&at, b + 8, 8);
        std::memcpy(&c, b + 16, 4);
        const uint64_t now = bare_now_ns();
        if (n != next || c != check_of(n, at)) {
            fault(next, n);
        }
        next = n + 1;
        last_ns = now;
        if (n == warm) {
            first_at = at;
        }
        if (n >= warm) {
            delay_us.push_back(static_cast<uint32_t>(std::min<uint64_t>((now - at) / 1000, ~0U)));
        }
    }
    void fault(uint64_t want, uint64_t got) {
        if (faults++ == 0) {
            first_fault_want = want;
            first_fault_got = got;
        }
    }
};

// ---- a node's side: its words to the run on stdout, one a line ----------------------

void say(const std::string& line) {
    const std::string l = line + "\n";
    const ssize_t w = ::write(STDOUT_FILENO, l.data(), l.size());
    (void)w;
}

// The shim's drops in this process, when it is preloaded.
std::string shim_words() {
    using fn = void (*)(int, lossy_udp_counts*);
    auto* get = reinterpret_cast<fn>(dlsym(RTLD_DEFAULT, "lossy_udp_get_counts"));
    if (get == nullptr) {
        return " shim=none";
    }
    lossy_udp_counts s{}, r{};
    get(LOSSY_UDP_SEND, &s);
    get(LOSSY_UDP_RECV, &r);
    return " send_seen=" + std::to_string(s.seen) + " shim_seen=" + std::to_string(s.seen + r.seen) +
           " shim_dropped=" + std::to_string(s.dropped + r.dropped);
}

// The kernel's drops on this process's own UDP sockets (buffer full), from
// /proc/net/udp: a receiver's tell that its sender went faster than it reads;
// a sender's are mostly its own multicast looped back to it.
uint64_t own_udp_drops() {
    std::vector<std::string> inodes;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d)) {
            char link[64] = {0};
            const std::string path = std::string("/proc/self/fd/") + e->d_name;
            if (::readlink(path.c_str(), link, sizeof(link) - 1) > 8 && std::strncmp(link, "socket:[", 8) == 0) {
                inodes.emplace_back(link + 8, std::strlen(link + 8) - 1);
            }
        }
        ::closedir(d);
    }
    uint64_t sum = 0;
    FILE* f = std::fopen("/proc/net/udp", "r");
    char line[512];
    while (f != nullptr && std::fgets(line, sizeof(line), f) != nullptr) {
        std::istringstream in(line);
        std::vector<std::string> w{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
        if (w.size() >= 13 && std::find(inodes.begin(), inodes.end(), w[9]) != inodes.end()) {
            sum += std::strtoull(w[12].c_str(), nullptr, 10);
        }
    }
    if (f != nullptr) {
        std::fclose(f);
    }
    return sum;
}

// A sender's last line, once the run has closed its stdin.
void say_stopped() {
    say("stopped sock_drops=" + std::to_string(own_udp_drops()) + shim_words());
    std::fflush(nullptr);
}

void say_done(delivery_check& chk, uint64_t count, const std::string& extra = "") {
    const korva_test::latency_stats p = korva_test::latency_stats::of(chk.delay_us);
    std::ostringstream o;
    o << "done got=" << chk.next << " want=" << count << " faults=" << chk.faults
      << " fault_want=" << chk.first_fault_want << " fault_got=" << chk.first_fault_got << " last_ns=" << chk.last_ns
      << " first_at=" << chk.first_at << " p50=" << p.p50_us << " p99=" << p.p99_us << " p999=" << p.p999_us
      << " max=" << p.max_us << " sock_drops=" << own_udp_drops() << shim_words() << extra;
    say(o.str());
}

// Cuts a byte stream of whole messages (NORM's stream, PGM's APDUs) back
// into them; only a message split across two pieces is copied.
struct message_cutter {
    std::vector<uint8_t> part;
    uint32_t size, have = 0;
    explicit message_cutter(uint32_t s) : part(s), size(s) {}
    void feed(const uint8_t* p, size_t n, delivery_check& chk) {
        while (n > 0) {
            if (have == 0 && n >= size) {
                chk.on_body(p + k_head, size - k_head);
                p += size;
                n -= size;
                continue;
            }
            const size_t take = std::min<size_t>(size - have, n);
            std::memcpy(part.data() + have, p, take);
            have += static_cast<uint32_t>(take);
            p += take;
            n -= take;
            if (have == size) {
                chk.on_body(part.data() + k_head, size - k_head);
                have = 0;
            }
        }
    }
};

// A receiver whose stream broke (data lost for good) has a fault at the break.
[[noreturn]] void end_receiver(delivery_check& chk, bool broken, uint64_t count) {
    if (broken) {
        chk.fault(chk.next, ~0ULL);
    }
    say_done(chk, count);
    std::fflush(nullptr);
    ::_exit(0); // the run has its figures; a teardown would only add to the CPU time
}

// True once the run closes this node's stdin (or writes to it).
bool stop_asked(int timeout_ms) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
}

struct role_args {
    std::string role;
    uint32_t index = 0, receivers = 1, size = 100;
    uint64_t count = 0;
    uint64_t rate = 0; // the pace, messages a second (receivers too); 0: as fast as the flow control lets it
    std::string mbps;  // an anchor sender's rate limit, Mbit/s; NORM: "cc" for its congestion control
};

// Paced sending: message n leaves at t0 + n / rate. It spins: at 50 us a
// message, sleeping held NORM's sender to a third of the rate. So a paced run's
// CPU figure holds one spinning core (at 20,000 a second, 50 s a million).
struct pacer {
    uint64_t t0 = bare_now_ns(), step_ns;
    explicit pacer(uint64_t rate) : step_ns(rate != 0 ? 1000000000ULL / rate : 0) {}
    void wait(uint64_t n) const {
        const uint64_t at = t0 + n * step_ns;
        while (step_ns != 0 && bare_now_ns() < at) {
        }
    }
};

// A full output ring: spin a little, then sleep, so that a writer held back
// by a slow receiver costs no core of its own.
void back_off(unsigned& tries) {
    if (++tries < 64) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// Paced, rmp's engines wait in epoll, as NORM's and PGM's threads wait in
// poll. By default an engine busy-polls from 10,000 events a second, which a
// paced run's 11,000-20,000 datagrams and messages pass: with the pacer, five
// spinning threads on the shared cores, each losing its core for whole
// scheduler slices (receivers delivered in bursts 8 ms apart; p50 0.6-4 ms).
// Flat out the engines keep busy-polling, which spares the writer a wake-up
// per message.
void paced_engine_waits(single_engine& e, const role_args& a) {
    if (a.rate != 0) {
        e.get_engine()->set_busypolling_para(~0ULL, ~0ULL, 0);
    }
}

// rmp's repair timers for loopback, as the anchors' are (NORM's round-trip
// bound, PGM's NAK timers): a receiver looks for gaps at every tick of its
// node's timer (a look interval under the 100 us tick) and the sender's
// repair pass runs every 100 us. With the library's defaults (a look 1 ms
// after the last, a pass every 1 ms) a repair waits about 1 ms for the two,
// as long as a receiver goes between losses at 20,000 messages a second and
// 5%, so most messages wait behind one (docs/performance.md).
// KORVA_ANCHOR_RMP_TIMERS="tick,look,pass" (us) sets the three
// ("100,1000,1000": the library's defaults).
rmp_configure rmp_settings() {
    rmp_configure c;
    c.nak_interval_us_ = c.timer_interval_us_ / 2;
    c.repair_interval_us_ = c.timer_interval_us_;
    if (const char* e = std::getenv("KORVA_ANCHOR_RMP_TIMERS")) {
        unsigned long long t = 0, n = 0, r = 0;
        if (std::sscanf(e, "%llu,%llu,%llu", &t, &n, &r) == 3 && t != 0 && n != 0 && r != 0) {
            c.timer_interval_us_ = t;
            c.nak_interval_us_ = n;
            c.repair_interval_us_ = r;
        }
    }
    return c;
}

int rmp_receiver(const role_args& a) {
    rxp_test::quiet_log();
    delivery_check chk;
    chk.delay_us.reserve(a.count);
    std::atomic<uint64_t> got{0};
    single_engine e;
    paced_engine_waits(e, a);
    if (!e.start(-1, 1)) {
        say("fail engine");
        return 1;
    }
    csp_handler_map_t h;
    h[rxp_test::k_opcode] = [&](const std::shared_ptr<csp_channel_api>&, package_info& p) {
        const auto* b = static_cast<const uint8_t*>(std::get<2>(p));
        chk.on_body(b, static_cast<uint32_t>(std::get<3>(p)));
        got.store(chk.next, std::memory_order_release);
        return 0;
    };
    const rmp_configure cfg = rmp_settings();
    auto ch = e.create_rmp_connector_csp(k_rmp_receiver_addr, h, 0, &cfg);
    if (!ch) {
        say("fail channel");
        return 1;
    }
    say("ready");
    const uint64_t end = bare_now_ns() + k_deadline_s * 1000000000ULL;
    while (got.load(std::memory_order_acquire) < a.count && bare_now_ns() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // How full its batch receives came back: calls, calls that got any, datagrams.
    uint64_t calls = 0, hits = 0, dgrams = 0;
    for (const auto& rc : ch->get_rmp()->node()->get_recv_channels()) {
        calls += rc->get_recv_calls();
        hits += rc->get_recv_hits();
        dgrams += rc->get_recv_datagrams();
    }
    say_done(chk, a.count,
             " recv_calls=" + std::to_string(calls) + " recv_hits=" + std::to_string(hits) +
                 " recv_dgrams=" + std::to_string(dgrams));
    std::fflush(nullptr);
    ::_exit(0); // the run has its figures; a teardown would only add to the CPU time
}

int rmp_sender(const role_args& a) {
    rxp_test::quiet_log();
    single_engine e;
    paced_engine_waits(e, a);
    if (!e.start(-1, 1)) {
        say("fail engine");
        return 1;
    }
    const rmp_configure cfg = rmp_settings();
    auto ch = e.create_rmp_listener_csp(k_rmp_sender_addr, {}, &cfg);
    if (!ch || !korva_test::wait_until([&] { return ch->get_rmp()->get_connected_member_count() == a.receivers; },
                                       std::chrono::milliseconds(15000))) {
        say("fail join");
        return 1;
    }
    say("first " + std::to_string(bare_now_ns()));
    const pacer pace(a.rate);
    for (uint64_t n = 0; n < a.count; ++n) {
        pace.wait(n);
        uint8_t* p = nullptr;
        for (unsigned tries = 0; (p = ch->alloc_output_message_slot(a.size, 0)) == nullptr;) {
            back_off(tries);
        }
        smart_pkg_archive arc(p, a.size, rxp_test::k_opcode);
        auto* hd = reinterpret_cast<smart_api_pkg_hdr*>(p);
        hd->len_ = a.size;
        hd->pkg_len_ = a.size;
        stamp_body(p + k_head, n);
        ch->inc_output_message_slot(0);
    }
    say("sent" + shim_words());
    while (!stop_asked(100)) {
    }
    say_stopped();
    ::_exit(0);
}

// Every receiver and the sender in one process: the loop shares its counters.
int bare_node(const role_args& a) {
    const sockaddr_in group = korva_bench::bare_addr("239.9.3.3", k_bare_port);
    const uint64_t dsize = std::max<uint64_t>(a.index, a.size);
    korva_bench::bare_udp_loop loop(&group, a.receivers, dsize, true);
    const uint64_t dgrams = (a.count * a.size + dsize - 1) / dsize;
    say("first " + std::to_string(bare_now_ns()));
    const bool ok = loop.send(dgrams);
    const uint64_t last = bare_now_ns();
    korva_test::latency_stats wp;
    for (size_t i = 0; i < loop.receivers(); ++i) {
        std::vector<uint32_t> us;
        for (uint64_t d : loop.delays(i)) {
            us.push_back(static_cast<uint32_t>(d / 1000));
        }
        const korva_test::latency_stats p = korva_test::latency_stats::of(us);
        if (p.p99_us >= wp.p99_us) {
            wp = p;
        }
    }
    std::ostringstream o;
    o << "done got=" << (ok ? a.count : 0) << " want=" << a.count
      << " faults=0 fault_want=0 fault_got=0 last_ns=" << last << " p50=" << wp.p50_us << " p99=" << wp.p99_us
      << " p999=" << wp.p999_us << " max=" << wp.max_us << " dgram_bytes=" << loop.dgram_size() << shim_words();
    say(o.str());
    std::fflush(nullptr);
    ::_exit(0);
}

#if KORVA_ANCHOR_NORM
NormSessionHandle norm_session(NormInstanceHandle inst, NormNodeId id) {
    NormSessionHandle s = NormCreateSession(inst, k_norm_group, k_norm_port, id);
    if (s == NORM_SESSION_INVALID) {
        return s;
    }
    NormSetRxPortReuse(s, true);
    NormSetMulticastInterface(s, "lo");
    NormSetMulticastLoopback(s, true);
    // Loopback's round trip is tens of microseconds: NACKs at once (no
    // back-off: at most three receivers) and the round-trip estimate, which
    // NORM's repair timers scale with, bounded to 2 ms (its default bound is
    // 10 s); with back-off 4 and no bound NORM ran 4-17x slower at 5% loss.
    NormSetGrttEstimate(s, 0.001);
    NormSetGrttMax(s, 0.002);
    NormSetBackoffFactor(s, 0);
    return s;
}

// Once its sockets are open (before, the sizes are not kept): as large as the
// kernel allows, as the bare loop and rmp ask for.
void norm_socket_buffers(NormSessionHandle s) {
    NormSetRxSocketBuffer(s, 64u << 20);
    NormSetTxSocketBuffer(s, 64u << 20);
}

// Waits for the next NORM event at most timeout_ms; false when none came.
bool norm_event(NormInstanceHandle inst, NormEvent& ev, int timeout_ms) {
    pollfd p{NormGetDescriptor(inst), POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) {
        return false;
    }
    return NormGetNextEvent(inst, &ev, false);
}

int norm_receiver(const role_args& a) {
    delivery_check chk;
    chk.delay_us.reserve(a.count);
    NormInstanceHandle inst = NormCreateInstance(false);
    NormSessionHandle s = norm_session(inst, a.index + 1);
    NormSetDefaultSyncPolicy(s, NORM_SYNC_STREAM);
    if (s == NORM_SESSION_INVALID || !NormStartReceiver(s, 64u << 20)) {
        say("fail session");
        return 1;
    }
    norm_socket_buffers(s);
    say("ready");
    // Large reads: each takes the instance's lock, which its protocol thread
    // needs to empty the socket.
    std::vector<uint8_t> chunk(64u << 10);
    message_cutter cut(a.size);
    bool broken = false;
    const uint64_t end = bare_now_ns() + k_deadline_s * 1000000000ULL;
    while (chk.next < a.count && !broken && bare_now_ns() < end) {
        NormEvent ev{};
        if (!norm_event(inst, ev, 100) || ev.type != NORM_RX_OBJECT_UPDATED ||
            NormObjectGetType(ev.object) != NORM_OBJECT_STREAM) {
            continue;
        }
        for (;;) {
            unsigned int n = static_cast<unsigned>(chunk.size());
            if (!NormStreamRead(ev.object, reinterpret_cast<char*>(chunk.data()), &n)) {
                broken = true; // a break in the stream: data lost for good
                break;
            }
            if (n == 0) {
                break;
            }
            cut.feed(chunk.data(), n, chk);
        }
    }
    end_receiver(chk, broken, a.count);
}

// Writes the stream, holding at most two watermark spans unacknowledged: what
// every acking receiver has not confirmed stays in the stream buffer.
int norm_sender(const role_args& a) {
    NormInstanceHandle inst = NormCreateInstance(false);
    NormSessionHandle s = norm_session(inst, 1000);
    if (s == NORM_SESSION_INVALID) {
        say("fail session");
        return 1;
    }
    if (a.mbps == "cc") {
        // Rate-based, from the receivers' loss and round trips; bounded so it starts near the fixed rates.
        NormSetCongestionControl(s, true);
        NormSetTxRateBounds(s, 10e6, 10e9);
        NormSetTxRate(s, 500e6);
    } else {
        NormSetCongestionControl(s, false);
        NormSetTxRate(s, std::atof(a.mbps.c_str()) * 1e6);
    }
    for (uint32_t i = 0; i < a.receivers; ++i) {
        NormAddAckingNode(s, i + 1);
    }
    constexpr uint32_t k_stream_bytes = 32u << 20;
    constexpr uint16_t k_segment = 1400;
    // A quarter of the stream buffer, which counts segments: paced, every message is one.
    // Flat out, 2 MB: at most twice that unconfirmed, half a receiver's socket
    // buffer (8 MB); with 4 MB spans the receivers' sockets overflowed at every
    // rate, with 256 KB the sender mostly waited for the watermarks.
    const uint64_t span = a.rate != 0 ? k_stream_bytes / k_segment / 4 * a.size : uint64_t{2} << 20;
    if (!NormStartSender(s, NormGetRandomSessionId(), 64u << 20, k_segment, 64, 0)) {
        say("fail sender");
        return 1;
    }
    norm_socket_buffers(s);
    NormObjectHandle st = NormStreamOpen(s, k_stream_bytes);
    if (st == NORM_OBJECT_INVALID) {
        say("fail stream");
        return 1;
    }
    uint64_t written = 0, acked = 0, mark = 0;
    bool pending = false;
    auto on_event = [&](const NormEvent& ev) {
        if (ev.type == NORM_TX_WATERMARK_COMPLETED) {
            if (NormGetAckingStatus(s) == NORM_ACK_SUCCESS) {
                acked = mark;
                pending = false;
            } else {
                NormResetWatermark(s);
            }
        }
    };
    auto pump = [&](int timeout_ms) {
        NormEvent ev{};
        if (norm_event(inst, ev, timeout_ms)) {
            on_event(ev);
        }
    };
    std::vector<uint8_t> msg(a.size, 0x5A);
    const uint64_t total = a.count * a.size;
    const uint64_t end = bare_now_ns() + k_deadline_s * 1000000000ULL;
    if (a.rate != 0) {
        // Paced: each message goes out at once, as rmp's does, not once a segment fills.
        NormStreamSetAutoFlush(st, NORM_FLUSH_PASSIVE);
    }
    say("first " + std::to_string(bare_now_ns()));
    const pacer pace(a.rate);
    for (uint64_t n = 0; n < a.count && bare_now_ns() < end;) {
        if (!pending && written - acked >= span) {
            NormSetWatermark(s, st, true);
            mark = written;
            pending = true;
        }
        if (written - acked >= 2 * span) {
            pump(10);
            continue;
        }
        pace.wait(n);
        stamp_body(msg.data() + k_head, n);
        uint32_t off = 0;
        while (off < a.size) {
            const unsigned w = NormStreamWrite(st, reinterpret_cast<const char*>(msg.data() + off), a.size - off);
            off += w;
            if (w == 0) {
                pump(10); // the stream buffer is full: wait for vacancy
            }
        }
        written += a.size;
        ++n;
    }
    NormStreamFlush(st, true, NORM_FLUSH_ACTIVE);
    while (pending && bare_now_ns() < end) {
        pump(10);
    }
    NormSetWatermark(s, st, true);
    mark = written;
    pending = true;
    while (pending && bare_now_ns() < end && !stop_asked(0)) {
        pump(10);
    }
    say(std::string(acked == total ? "sent" : "sent unacked") + shim_words());
    while (!stop_asked(100)) {
        pump(0);
    }
    say_stopped();
    ::_exit(0);
}
#endif

#if KORVA_ANCHOR_PGM
// OpenPGM over UDP encapsulation (no raw sockets): every node binds the one
// UDP port, which carries the group's datagrams and the unicast NAKs alike;
// the data port is PGM's own, in its header.
const char* const k_pgm_network = "127.0.0.1;239.9.3.4";
constexpr uint16_t k_pgm_encap_port = 31401;
constexpr uint16_t k_pgm_data_port = 31402;

// The timers are for loopback, whose round trip is tens of microseconds (the
// library's defaults, 50 ms and 2 s, are for wide networks); shorter NAK
// timers than these made receivers give up on repairs under the machine's load.
struct pgm_settings {
    int rate_bytes = 0;          // the sender's limit on all it sends (data, repairs, SPMs), bytes/s
    int window_sqns = 65536;     // transmit and receive windows, packets: ~92 MB, half a second at the top rate
    int nak_bo_us = 100;         // a receiver's random back-off before its first NAK
    int nak_rpt_us = 2000;       // its wait for the NCF before the NAK goes again
    int nak_rdata_us = 2000;     // its wait for the repair once the NCF came
    int ambient_spm_us = 10000;  // the sender's SPMs while it sends
    int heartbeat_spm_us = 1000; // its first SPM after the data stops, doubling from there: tail loss shows soon
};

// Counts the options the library refused.
struct pgm_options {
    pgm_sock_t* s;
    int refused = 0;
    template <typename T>
    void set(int opt, const T& v) {
        refused += pgm_setsockopt(s, IPPROTO_PGM, opt, &v, sizeof(v)) ? 0 : 1;
    }
};

// Every node's receive socket binds the one port with SO_REUSEPORT, so on one
// host the kernel would spread the receivers' unicast NAKs over all of them
// (the group's multicast reaches each alike). Hosts of their own would each
// have an address; here the sender's socket, the last to join the port's
// group (its index), takes every unicast datagram.
bool pgm_take_unicast(pgm_sock_t* s, uint32_t index) {
    int fd = -1;
    socklen_t len = sizeof(fd);
    if (!pgm_getsockopt(s, IPPROTO_PGM, PGM_RECV_SOCK, &fd, &len) || fd < 0) {
        return false;
    }
    sock_filter code[] = {{BPF_RET | BPF_K, 0, 0, index}};
    const sock_fprog prog{1, code};
    return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &prog, sizeof(prog)) == 0;
}

// One socket of the session, bound and connected; null with the reason in why.
pgm_sock_t* pgm_open(bool sender, uint16_t sport, uint32_t reuseport_index, const pgm_settings& st, std::string& why) {
    pgm_error_t* err = nullptr;
    auto fail = [&](const char* what) -> pgm_sock_t* {
        why = std::string(what) + (err != nullptr && err->message != nullptr ? std::string(": ") + err->message : "");
        if (err != nullptr) {
            pgm_error_free(err);
        }
        return nullptr;
    };
    if (!pgm_init(&err)) {
        return fail("pgm_init");
    }
    pgm_addrinfo_t* res = nullptr;
    if (!pgm_getaddrinfo(k_pgm_network, nullptr, &res, &err)) {
        return fail("pgm_getaddrinfo");
    }
    pgm_sock_t* s = nullptr;
    if (!pgm_socket(&s, AF_INET, SOCK_SEQPACKET, IPPROTO_UDP, &err)) {
        pgm_freeaddrinfo(res);
        return fail("pgm_socket");
    }
    const int encap = k_pgm_encap_port, on = 1, off = 0, mtu = 1500;
    pgm_options o{s};
    o.set(PGM_UDP_ENCAP_UCAST_PORT, encap);
    o.set(PGM_UDP_ENCAP_MCAST_PORT, encap);
    o.set(PGM_IP_ROUTER_ALERT, off);
    o.set(PGM_MTU, mtu);
    if (sender) {
        const int hb[] = {st.heartbeat_spm_us,
                          st.heartbeat_spm_us * 2,
                          st.heartbeat_spm_us * 4,
                          st.heartbeat_spm_us * 8,
                          st.heartbeat_spm_us * 16,
                          st.heartbeat_spm_us * 32,
                          100000,
                          1000000};
        o.set(PGM_SEND_ONLY, on);
        o.set(PGM_TXW_SQNS, st.window_sqns);
        o.set(PGM_TXW_MAX_RTE, st.rate_bytes);
        o.set(PGM_AMBIENT_SPM, st.ambient_spm_us);
        o.set(PGM_HEARTBEAT_SPM, hb);
    } else {
        // Retries for half a second (the most the library takes, 255): the
        // machine's load can hold a sender thread off for tens of ms.
        const int peer_expiry = 300000000, spmr_expiry = 5000, retries = 255;
        o.set(PGM_RECV_ONLY, on);
        o.set(PGM_PASSIVE, off);
        o.set(PGM_RXW_SQNS, st.window_sqns);
        o.set(PGM_PEER_EXPIRY, peer_expiry);
        o.set(PGM_SPMR_EXPIRY, spmr_expiry);
        o.set(PGM_NAK_BO_IVL, st.nak_bo_us);
        o.set(PGM_NAK_RPT_IVL, st.nak_rpt_us);
        o.set(PGM_NAK_RDATA_IVL, st.nak_rdata_us);
        o.set(PGM_NAK_DATA_RETRIES, retries);
        o.set(PGM_NAK_NCF_RETRIES, retries);
    }
    pgm_sockaddr_t addr{};
    addr.sa_port = k_pgm_data_port;
    addr.sa_addr.sport = sport;
    const uint8_t id[2] = {static_cast<uint8_t>(sport >> 8), static_cast<uint8_t>(sport)};
    pgm_gsi_create_from_data(&addr.sa_addr.gsi, id, sizeof(id));
    pgm_interface_req_t ifr{};
    ifr.ir_interface = res->ai_recv_addrs[0].gsr_interface;
    if (!pgm_bind3(s, &addr, sizeof(addr), &ifr, sizeof(ifr), &ifr, sizeof(ifr), &err)) {
        pgm_freeaddrinfo(res);
        pgm_close(s, false);
        return fail("pgm_bind3");
    }
    for (uint32_t i = 0; i < res->ai_recv_addrs_len; ++i) {
        pgm_setsockopt(s, IPPROTO_PGM, PGM_JOIN_GROUP, &res->ai_recv_addrs[i], sizeof(group_req));
    }
    pgm_setsockopt(s, IPPROTO_PGM, PGM_SEND_GROUP, &res->ai_send_addrs[0], sizeof(group_req));
    pgm_freeaddrinfo(res);
    const int hops = 1;
    o.set(PGM_MULTICAST_LOOP, on);
    o.set(PGM_MULTICAST_HOPS, hops);
    o.set(PGM_NOBLOCK, on);
    if (o.refused != 0) {
        why = std::to_string(o.refused) + " options refused";
        pgm_close(s, false);
        return nullptr;
    }
    if (!pgm_connect(s, &err)) {
        pgm_close(s, false);
        return fail("pgm_connect");
    }
    // As large as the kernel allows, as for the others.
    for (int which : {PGM_RECV_SOCK, PGM_SEND_SOCK}) {
        int fd = -1;
        socklen_t len = sizeof(fd);
        if (pgm_getsockopt(s, IPPROTO_PGM, which, &fd, &len) && fd >= 0) {
            const int buf = 64 << 20;
            ::setsockopt(fd, SOL_SOCKET, which == PGM_RECV_SOCK ? SO_RCVBUF : SO_SNDBUF, &buf, sizeof(buf));
        }
    }
    if (sender && !pgm_take_unicast(s, reuseport_index)) {
        why = "SO_ATTACH_REUSEPORT_CBPF";
        pgm_close(s, false);
        return nullptr;
    }
    return s;
}

// Waits for the socket's next event, or what its timers or rate limit ask,
// at most max_us; true when a descriptor became ready.
bool pgm_wait(pgm_sock_t* s, int status, short events, uint64_t max_us) {
    uint64_t us = max_us;
    if (status == PGM_IO_STATUS_TIMER_PENDING || status == PGM_IO_STATUS_RATE_LIMITED) {
        timeval tv{};
        socklen_t len = sizeof(tv);
        if (pgm_getsockopt(s, IPPROTO_PGM, status == PGM_IO_STATUS_TIMER_PENDING ? PGM_TIME_REMAIN : PGM_RATE_REMAIN,
                           &tv, &len)) {
            us = std::min<uint64_t>(us, static_cast<uint64_t>(tv.tv_sec) * 1000000 + tv.tv_usec);
        }
    }
    pollfd fds[8];
    int n = 8;
    pgm_poll_info(s, fds, &n, events);
    const timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000 * 1000)};
    return ::ppoll(fds, static_cast<nfds_t>(n), &ts, nullptr) > 0;
}

pgm_settings pgm_settings_of(const role_args& a) {
    pgm_settings st;
    st.rate_bytes = static_cast<int>(std::min(std::atof(a.mbps.c_str()) * 1e6 / 8, 2e9));
    return st;
}

int pgm_receiver(const role_args& a) {
    delivery_check chk;
    chk.delay_us.reserve(a.count);
    std::string why;
    pgm_sock_t* s = pgm_open(false, static_cast<uint16_t>(2000 + a.index), a.index, pgm_settings_of(a), why);
    if (s == nullptr) {
        say("fail " + why);
        return 1;
    }
    say("ready");
    message_cutter cut(a.size);
    bool broken = false;
    std::vector<pgm_msgv_t> msgv(64);
    const uint64_t end = bare_now_ns() + k_deadline_s * 1000000000ULL;
    while (chk.next < a.count && !broken && bare_now_ns() < end) {
        size_t bytes = 0;
        pgm_error_t* err = nullptr;
        const int status = pgm_recvmsgv(s, msgv.data(), msgv.size(), 0, &bytes, &err);
        if (err != nullptr) {
            say(std::string("pgm error ") + std::to_string(status) + " " + (err->message ? err->message : ""));
            pgm_error_free(err);
        }
        if (status == PGM_IO_STATUS_NORMAL) {
            for (size_t off = 0, i = 0; off < bytes; ++i) {
                for (uint32_t k = 0; k < msgv[i].msgv_len; ++k) {
                    const pgm_sk_buff_t* skb = msgv[i].msgv_skb[k];
                    cut.feed(static_cast<const uint8_t*>(skb->data), skb->len, chk);
                    off += skb->len;
                }
            }
        } else if (status == PGM_IO_STATUS_RESET || status == PGM_IO_STATUS_ERROR || status == PGM_IO_STATUS_EOF) {
            broken = true; // data lost for good (or the socket gone)
        } else {
            pgm_wait(s, status, POLLIN, 100000);
        }
    }
    end_receiver(chk, broken, a.count);
}

// Flat out, messages go whole into APDUs of at most 1,400 bytes (NORM's
// segment), one packet each; paced, each message leaves alone at once. A
// second thread serves the NAKs, the SPMs and the repairs, as OpenPGM's
// senders do.
int pgm_sender(const role_args& a) {
    std::string why;
    const pgm_settings st = pgm_settings_of(a);
    pgm_sock_t* s = pgm_open(true, 1000, a.receivers, st, why);
    if (s == nullptr) {
        say("fail " + why);
        return 1;
    }
    std::atomic<bool> stop{false};
    std::thread naks([&] {
        char buf[1500];
        unsigned spins = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            size_t bytes = 0;
            pgm_error_t* err = nullptr;
            const int status = pgm_recv(s, buf, sizeof(buf), 0, &bytes, &err);
            if (err != nullptr) {
                pgm_error_free(err);
            }
            // Each call sends at most one queued repair, and queuing one wakes
            // no poller: after a wake-up, call again a while before waiting.
            if (spins > 0 && status != PGM_IO_STATUS_RATE_LIMITED) {
                --spins;
                continue;
            }
            spins = pgm_wait(s, status, POLLIN, 10000) ? 64 : 0;
        }
    });
    // SPMs before the data, so that every receiver knows the window's start
    // and takes the loss of the first packets for loss.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint32_t per = a.rate != 0 ? 1 : std::max<uint32_t>(1, 1400 / a.size);
    std::vector<uint8_t> apdu(static_cast<size_t>(per) * a.size, 0x5A);
    const uint64_t end = bare_now_ns() + k_deadline_s * 1000000000ULL;
    say("first " + std::to_string(bare_now_ns()));
    const pacer pace(a.rate);
    uint64_t n = 0, rate_waits = 0, block_waits = 0;
    while (n < a.count && bare_now_ns() < end) {
        pace.wait(n);
        const uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(per, a.count - n));
        for (uint32_t i = 0; i < k; ++i) {
            stamp_body(apdu.data() + static_cast<size_t>(i) * a.size + k_head, n + i);
        }
        for (;;) {
            size_t sent = 0;
            const int status = pgm_send(s, apdu.data(), static_cast<size_t>(k) * a.size, &sent);
            if (status == PGM_IO_STATUS_NORMAL) {
                break;
            }
            if (status == PGM_IO_STATUS_RATE_LIMITED) {
                ++rate_waits;
                pgm_wait(s, status, POLLOUT, 1000);
            } else if (status == PGM_IO_STATUS_WOULD_BLOCK) {
                ++block_waits;
                pgm_wait(s, status, POLLOUT, 1000);
            } else {
                say("fail send status " + std::to_string(status));
                return 1;
            }
        }
        n += k;
    }
    say("sent rate_waits=" + std::to_string(rate_waits) + " block_waits=" + std::to_string(block_waits) + shim_words());
    while (!stop_asked(100)) {
    }
    say_stopped();
    ::_exit(0);
}
#endif

int run_role(const role_args& a) {
    if (a.role == "rmp-recv") {
        return rmp_receiver(a);
    }
    if (a.role == "rmp-send") {
        return rmp_sender(a);
    }
    if (a.role == "bare") {
        return bare_node(a);
    }
#if KORVA_ANCHOR_NORM
    if (a.role == "norm-recv") {
        return norm_receiver(a);
    }
    if (a.role == "norm-send") {
        return norm_sender(a);
    }
#endif
#if KORVA_ANCHOR_PGM
    if (a.role == "pgm-recv") {
        return pgm_receiver(a);
    }
    if (a.role == "pgm-send") {
        return pgm_sender(a);
    }
#endif
    say("fail role " + a.role);
    return 2;
}

// ---- the run's side ----------------------------------------------------------------

struct node_proc {
    pid_t pid = -1;
    int out = -1, in = -1;
    std::string buf;
    std::vector<std::string> lines;
    rusage ru{};
    bool eof = false, reaped = false;
};

// Starts this program again in a role under the shim, at loss both ways (0 too:
// every process of every run pays the shim's cost alike).
std::unique_ptr<node_proc> spawn(const role_args& a, double loss, uint64_t seed) {
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) {
        return nullptr;
    }
    const std::vector<std::string> args = {"rmp_anchor_bench",
                                           "--role",
                                           a.role,
                                           std::to_string(a.index),
                                           std::to_string(a.receivers),
                                           std::to_string(a.size),
                                           std::to_string(a.count),
                                           std::to_string(a.rate),
                                           a.mbps.empty() ? "-" : a.mbps};
    const std::string rates = std::to_string(loss) + ",0,0";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(in[0], STDIN_FILENO);
        ::setenv("LD_PRELOAD", LOSSY_UDP_PRELOAD_PATH, 1);
        ::setenv("LOSSY_UDP_SEED", std::to_string(seed).c_str(), 1);
        ::setenv("LOSSY_UDP_SEND", rates.c_str(), 1);
        ::setenv("LOSSY_UDP_RECV", rates.c_str(), 1);
        ::setenv("LOSSY_UDP_ANY_ADDR", "1", 1);
        std::vector<char*> argv;
        for (const auto& s : args) {
            argv.push_back(const_cast<char*>(s.c_str()));
        }
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    auto p = std::make_unique<node_proc>();
    p->pid = pid;
    p->out = out[0];
    p->in = in[1];
    return p;
}

// Reads the nodes' lines until each of them has said a line starting with word, or the deadline.
bool wait_word(std::vector<node_proc*> nodes, const std::string& word, int timeout_s) {
    const uint64_t end = bare_now_ns() + static_cast<uint64_t>(timeout_s) * 1000000000ULL;
    auto said = [&](node_proc* n) {
        return std::any_of(n->lines.begin(), n->lines.end(),
                           [&](const std::string& l) { return l.compare(0, word.size(), word) == 0; });
    };
    auto failed = [](node_proc* n) {
        return std::any_of(n->lines.begin(), n->lines.end(),
                           [](const std::string& l) { return l.compare(0, 4, "fail") == 0; });
    };
    for (;;) {
        bool all = true;
        for (node_proc* n : nodes) {
            if (failed(n)) {
                return false;
            }
            all = all && said(n);
        }
        if (all) {
            return true;
        }
        const uint64_t now = bare_now_ns();
        if (now >= end) {
            return false;
        }
        std::vector<pollfd> ps;
        for (node_proc* n : nodes) {
            ps.push_back({n->eof ? -1 : n->out, POLLIN, 0});
        }
        if (::poll(ps.data(), ps.size(), static_cast<int>(std::min<uint64_t>((end - now) / 1000000 + 1, 100))) <= 0) {
            continue;
        }
        for (size_t i = 0; i < ps.size(); ++i) {
            if ((ps[i].revents & (POLLIN | POLLHUP)) == 0) {
                continue;
            }
            char b[4096];
            const ssize_t r = ::read(nodes[i]->out, b, sizeof(b));
            if (r <= 0) {
                nodes[i]->eof = true;
                if (!said(nodes[i])) {
                    nodes[i]->lines.push_back("fail: ended before " + word);
                }
                continue;
            }
            nodes[i]->buf.append(b, static_cast<size_t>(r));
            for (size_t at; (at = nodes[i]->buf.find('\n')) != std::string::npos;) {
                nodes[i]->lines.push_back(nodes[i]->buf.substr(0, at));
                nodes[i]->buf.erase(0, at + 1);
            }
        }
    }
}

void ask_stop(node_proc& n) {
    if (n.in >= 0) {
        ::close(n.in);
        n.in = -1;
    }
}

// Stops the node (closes its stdin), reaps it within 10 s or kills it.
void reap(node_proc& n) {
    if (n.reaped) {
        return;
    }
    ask_stop(n);
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
        if (::wait4(n.pid, &status, WNOHANG, &n.ru) == n.pid) {
            n.reaped = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!n.reaped) {
        ::kill(n.pid, SIGKILL);
        ::wait4(n.pid, &status, 0, &n.ru);
        n.reaped = true;
    }
    ::close(n.out);
}

uint64_t word_of(const std::string& line, const char* key) {
    const std::string k = std::string(" ") + key + "=";
    const size_t at = line.find(k);
    return at == std::string::npos ? 0 : std::strtoull(line.c_str() + at + k.size(), nullptr, 10);
}

std::string line_of(const node_proc& n, const char* word) {
    for (const auto& l : n.lines) {
        if (l.compare(0, std::strlen(word), word) == 0) {
            return l;
        }
    }
    return "";
}

enum transport_t { k_rmp = 0, k_norm = 1, k_pgm = 2, k_bare = 3 };
const char* const k_names[] = {"rmp", "norm", "pgm", "bare"};

struct run_figures {
    std::string error;
    double secs = 0, cpu_s = 0;
    uint64_t messages = 0, dropped = 0, seen = 0, dgram_bytes = 0, kernel_drops = 0;
    uint64_t rx_drops = 0, tx_drops = 0; // of the kernel's drops, those on the receivers' and the sender's sockets
    uint64_t sent = 0;                   // the measured messages and the warm-up
    korva_test::latency_stats worst;
};

// One configuration: rate 0 for throughput, else a paced run for the delays.
struct case_spec {
    int transport = k_rmp;
    uint32_t receivers = 1, size = 100;
    int loss_pct = 0;
    uint64_t rate = 0;
    std::string mbps; // NORM's and PGM's: their rate limit (Mbit/s) or NORM's "cc"
    uint64_t count() const { return rate != 0 ? 2 * rate : size <= 100 ? 400000 : 150000; }
    std::string key() const {
        return std::string(rate != 0 ? "paced" + std::to_string(rate / 1000) + "k/" : "") + "1to" +
               std::to_string(receivers) + "/" + std::to_string(size) + "/loss" + std::to_string(loss_pct);
    }
};

// The mean payload per datagram rmp's sender had in each configuration, for the bare loop.
std::map<std::string, uint64_t>& rmp_dgram_bytes() {
    static std::map<std::string, uint64_t> m;
    return m;
}

// The namespace's UDP buffer drops (RcvbufErrors + SndbufErrors), so the kernel's
// drops can be told apart from the shim's.
uint64_t udp_buffer_errors() {
    FILE* f = std::fopen("/proc/net/snmp", "r");
    if (f == nullptr) {
        return 0;
    }
    char names[1024] = {0}, values[1024] = {0};
    uint64_t sum = 0;
    while (std::fgets(names, sizeof(names), f) != nullptr) {
        if (std::strncmp(names, "Udp:", 4) != 0 || std::fgets(values, sizeof(values), f) == nullptr) {
            continue;
        }
        std::istringstream n(names + 4), v(values + 4);
        std::string name;
        uint64_t value = 0;
        while (n >> name && v >> value) {
            sum += name == "RcvbufErrors" || name == "SndbufErrors" ? value : 0;
        }
        break;
    }
    std::fclose(f);
    return sum;
}

// User and system time of a finished node.
double cpu_seconds(const rusage& ru) {
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

run_figures run_once(const case_spec& c, uint64_t seed) {
    run_figures f;
    // The bare loop keeps no state worth warming: it sends the measured messages only.
    const uint64_t warm = c.transport == k_bare ? 0 : warmup();
    const uint64_t count = c.count() + warm;
    const double loss = c.loss_pct / 100.0;
    const uint64_t drops0 = udp_buffer_errors();
    std::vector<std::unique_ptr<node_proc>> procs;
    std::vector<node_proc*> rx;
    node_proc* tx = nullptr;
    auto cleanup = [&] {
        for (auto& p : procs) {
            reap(*p);
        }
    };
    if (c.transport == k_bare) {
        role_args a{"bare", 0, c.receivers, c.size, count, 0, ""};
        const auto it = rmp_dgram_bytes().find(c.key());
        a.index = it != rmp_dgram_bytes().end() ? static_cast<uint32_t>(it->second) : c.size;
        procs.push_back(spawn(a, 0, seed));
        tx = procs.back().get();
        rx.push_back(tx);
    } else {
        const std::string base = k_names[c.transport];
        for (uint32_t i = 0; i < c.receivers; ++i) {
            procs.push_back(
                spawn({base + "-recv", i, c.receivers, c.size, count, c.rate, c.mbps}, loss, seed * 100 + i + 1));
            if (!procs.back()) {
                f.error = "spawn";
                cleanup();
                return f;
            }
            rx.push_back(procs.back().get());
        }
        if (!wait_word(rx, "ready", 20)) {
            f.error = "receivers not ready";
            for (node_proc* r : rx) {
                f.error += r->lines.empty() ? "" : ": " + r->lines.back();
            }
            cleanup();
            return f;
        }
        // The sender lossless: its loss would hit every receiver at once.
        procs.push_back(spawn({base + "-send", 0, c.receivers, c.size, count, c.rate, c.mbps}, 0, seed * 100));
        tx = procs.back().get();
    }
    if (tx == nullptr || !wait_word({tx}, "first", 20)) {
        f.error = "sender did not start: " + (tx != nullptr && !tx->lines.empty() ? tx->lines.back() : "");
        cleanup();
        return f;
    }
    uint64_t first = std::strtoull(line_of(*tx, "first").c_str() + 6, nullptr, 10);
    const bool done = wait_word(rx, "done", k_deadline_s + 20);
    if (c.transport != k_bare) {
        wait_word({tx}, "sent", 5);
        ask_stop(*tx);
        wait_word({tx}, "stopped", 5);
        f.tx_drops = word_of(line_of(*tx, "stopped"), "sock_drops");
    }
    cleanup();
    f.kernel_drops = udp_buffer_errors() - drops0;
    if (std::getenv("KORVA_ANCHOR_VERBOSE") != nullptr) {
        for (auto& p : procs) {
            for (const auto& l : p->lines) {
                std::fprintf(stderr, "  %s %s\n", k_names[c.transport], l.c_str());
            }
            std::fprintf(stderr, "  %s pid %d cpu_s=%.3f\n", k_names[c.transport], static_cast<int>(p->pid),
                         cpu_seconds(p->ru));
        }
    }
    uint64_t last = 0;
    for (node_proc* r : rx) {
        const std::string d = line_of(*r, "done");
        if (d.empty()) {
            f.error = "a receiver did not finish";
            break;
        }
        if (word_of(d, "got") != count || word_of(d, "faults") != 0) {
            f.error = "a receiver got " + std::to_string(word_of(d, "got")) + " of " + std::to_string(count) +
                      " with " + std::to_string(word_of(d, "faults")) + " faults (first: want " +
                      std::to_string(word_of(d, "fault_want")) + " got " + std::to_string(word_of(d, "fault_got")) +
                      ")";
            break;
        }
        last = std::max(last, word_of(d, "last_ns"));
        if (warm != 0) {
            first = word_of(d, "first_at");
        }
        f.dropped += word_of(d, "shim_dropped");
        f.seen += word_of(d, "shim_seen");
        f.rx_drops += word_of(d, "sock_drops");
        if (word_of(d, "p99") >= f.worst.p99_us) {
            f.worst = {word_of(d, "p50"), word_of(d, "p99"), word_of(d, "p999"), word_of(d, "max")};
        }
        f.dgram_bytes = word_of(d, "dgram_bytes");
    }
    if (f.error.empty() && !done) {
        f.error = "deadline";
    }
    for (auto& p : procs) {
        f.cpu_s += cpu_seconds(p->ru);
    }
    if (c.transport == k_rmp) {
        const uint64_t dgrams = word_of(line_of(*tx, "sent"), "send_seen");
        if (dgrams != 0) {
            rmp_dgram_bytes()[c.key()] = count * c.size / dgrams;
        }
    }
    f.messages = count - warm;
    f.sent = count;
    f.secs = last > first ? static_cast<double>(last - first) / 1e9 : 0;
    return f;
}

struct figure_row {
    double msgs_s = 0, mb_s = 0, cpu_per_m = 0;
    korva_test::latency_stats lat;
    uint64_t rx_drops = 0;
    std::string mbps;
    bool set = false;
};
std::map<std::string, figure_row>& best() {
    static std::map<std::string, figure_row> m;
    return m;
}

void BM_transport(benchmark::State& state, case_spec c, uint64_t round) {
    run_figures f;
    for (auto _ : state) {
        f = run_once(c, 1 + round * 1000 + c.receivers * 10 + c.size + static_cast<uint64_t>(c.transport));
        if (!f.error.empty() || f.secs <= 0) {
            state.SkipWithError((f.error.empty() ? std::string("no time") : f.error).c_str());
            return;
        }
        state.SetIterationTime(f.secs);
    }
    figure_row r;
    r.msgs_s = static_cast<double>(f.messages) / f.secs;
    r.mb_s = r.msgs_s * c.size / 1e6;
    r.cpu_per_m = f.cpu_s / static_cast<double>(f.sent) * 1e6; // the warm-up's CPU is in the rusage too
    r.lat = f.worst;
    r.rx_drops = f.rx_drops;
    r.mbps = c.mbps;
    r.set = true;
    state.counters["msg/s"] = r.msgs_s;
    state.counters["MB/s"] = r.mb_s;
    state.counters["cpu_s/Mmsg"] = r.cpu_per_m;
    state.counters["p50_us"] = static_cast<double>(f.worst.p50_us);
    state.counters["p99_us"] = static_cast<double>(f.worst.p99_us);
    state.counters["p999_us"] = static_cast<double>(f.worst.p999_us);
    state.counters["max_us"] = static_cast<double>(f.worst.max_us);
    state.counters["kernel_drops"] = static_cast<double>(f.kernel_drops);
    state.counters["rx_drops"] = static_cast<double>(f.rx_drops);
    state.counters["tx_drops"] = static_cast<double>(f.tx_drops);
    if (c.loss_pct > 0) {
        state.counters["shim_drop%"] = f.seen != 0 ? 100.0 * static_cast<double>(f.dropped) / f.seen : 0;
    }
    if (c.transport == k_bare) {
        state.counters["dgram_bytes"] = static_cast<double>(f.dgram_bytes);
    }
    // A round without kernel drops at the receivers beats one with them: a
    // rate limit the receivers cannot take is a setting too high. Then the
    // most messages a second, or, paced, the lowest median delay.
    figure_row& b = best()[std::string(k_names[c.transport]) + " " + c.key()];
    const bool clean = r.rx_drops == 0, b_clean = b.rx_drops == 0;
    if (!b.set || (clean && !b_clean) ||
        (clean == b_clean && (c.rate != 0 ? r.lat.p50_us < b.lat.p50_us : r.msgs_s > b.msgs_s))) {
        b = r;
    }
}

// KORVA_ANCHOR_SWEEP=<Mbit/s>,...,cc runs each NORM and PGM configuration at
// every setting listed (cc: NORM's congestion control, lossless only, as it
// takes the shim's drops for congestion; PGM takes only the rates). The
// default, 200,500,1000,2000,cc: each of them gave some configuration its
// best round in the sweeps (PGM at 1 -> 3 with 896 bytes and 5% loss ran
// clean only at 200; 4,000 won none). The ratios take each anchor's best
// round, whichever setting it ran at.
std::vector<std::string> anchor_settings(const case_spec& c) {
    if (c.transport != k_norm && c.transport != k_pgm) {
        return {""};
    }
    std::vector<std::string> v;
    const char* e = std::getenv("KORVA_ANCHOR_SWEEP");
    std::istringstream list(e != nullptr && *e != 0 ? e : "200,500,1000,2000,cc");
    for (std::string m; std::getline(list, m, ',');) {
        if (!m.empty() && (m != "cc" || (c.transport == k_norm && c.loss_pct == 0))) {
            v.push_back(m);
        }
    }
    return v;
}

int rounds() {
    const char* e = std::getenv("KORVA_ANCHOR_ROUNDS");
    return e != nullptr ? std::max(1, std::atoi(e)) : 1;
}

// The configurations of one round, interleaved: rmp first in each (its sender's
// datagrams give the size the bare loop carries); the bare loop lossless and
// flat out only, as it has no repair and no pacing.
std::vector<case_spec> cases() {
    std::vector<case_spec> v;
    std::vector<int> anchors = {k_rmp};
#if KORVA_ANCHOR_NORM
    anchors.push_back(k_norm);
#endif
#if KORVA_ANCHOR_PGM
    anchors.push_back(k_pgm);
#endif
    for (uint64_t rate : {uint64_t{0}, uint64_t{20000}}) {
        for (uint32_t receivers : {1u, 3u}) {
            if (rate != 0 && receivers == 1) {
                continue; // the delays: 1 -> 3 is enough
            }
            for (uint32_t size : {100u, 896u}) {
                for (int loss : {0, 5}) {
                    for (int t : anchors) {
                        case_spec c{t, receivers, size, loss, rate, ""};
                        for (const std::string& m : anchor_settings(c)) {
                            c.mbps = m;
                            v.push_back(c);
                        }
                    }
                    if (loss == 0 && rate == 0) {
                        v.push_back({k_bare, receivers, size, loss, rate, ""});
                    }
                }
            }
        }
    }
    return v;
}

void register_all() {
    for (int round = 0; round < rounds(); ++round) {
        for (const case_spec& c : cases()) {
            const std::string name = std::string(k_names[c.transport]) + "/" + c.key() +
                                     (c.mbps.empty() ? "" : "/" + c.mbps) +
                                     (rounds() > 1 ? "/round" + std::to_string(round) : "");
            benchmark::RegisterBenchmark(name.c_str(), BM_transport, c, static_cast<uint64_t>(round))
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

// The machine the figures come from: the delays paced and at loss are mostly
// wake-ups and timer ticks, whose cost moves with that of a system call (a
// virtual machine's can be several times a bare one's).
void print_machine() {
    std::string model = "unknown CPU";
    if (FILE* f = std::fopen("/proc/cpuinfo", "r")) {
        char line[256];
        while (std::fgets(line, sizeof(line), f) != nullptr) {
            const char* colon = std::strchr(line, ':');
            if (std::strncmp(line, "model name", 10) == 0 && colon != nullptr) {
                model.assign(colon + 2, std::strcspn(colon + 2, "\n"));
                break;
            }
        }
        std::fclose(f);
    }
    // The least of several batches: the machine's other load only adds.
    constexpr int k_calls = 10000;
    double syscall_ns = 1e9, clock_ns = 1e9;
    uint64_t sink = 0;
    for (int batch = 0; batch < 20; ++batch) {
        uint64_t t0 = bare_now_ns();
        for (int i = 0; i < k_calls; ++i) {
            (void)::getppid();
        }
        uint64_t t1 = bare_now_ns();
        syscall_ns = std::min(syscall_ns, static_cast<double>(t1 - t0) / k_calls);
        for (int i = 0; i < k_calls; ++i) {
            sink += bare_now_ns();
        }
        clock_ns = std::min(clock_ns, static_cast<double>(bare_now_ns() - t1) / k_calls);
    }
    benchmark::DoNotOptimize(sink);
    std::printf("\nmachine: %u cores, %s; a system call (getppid) %.0f ns, a clock read %.0f ns\n",
                std::thread::hardware_concurrency(), model.c_str(), syscall_ns, clock_ns);
}

void print_ratios() {
    auto& b = best();
    std::printf(
        "\nratios rmp/other, best round of each (msg/s; CPU s per message; p50 and p99 delay),"
        " with the anchor's setting (Mbit/s or cc; ! when its best round had drops at a receiver):\n");
    auto delay = [](uint64_t a, uint64_t o) {
        return static_cast<double>(a) / static_cast<double>(std::max<uint64_t>(1, o));
    };
    for (const case_spec& c : cases()) {
        if (c.transport != k_rmp || b.count("rmp " + c.key()) == 0) {
            continue;
        }
        const figure_row& r = b["rmp " + c.key()];
        std::printf("%-22s", c.key().c_str());
        for (const char* other : {"norm", "pgm", "bare"}) {
            const auto it = b.find(std::string(other) + " " + c.key());
            if (it != b.end() && it->second.msgs_s > 0) {
                const figure_row& o = it->second;
                std::printf("  rmp/%s %.2fx (cpu %.2fx, p50 %.2fx, p99 %.2fx%s%s%s)", other, r.msgs_s / o.msgs_s,
                            r.cpu_per_m / o.cpu_per_m, delay(r.lat.p50_us, o.lat.p50_us),
                            delay(r.lat.p99_us, o.lat.p99_us), o.mbps.empty() ? "" : ", ", o.mbps.c_str(),
                            o.rx_drops != 0 ? "!" : "");
            }
        }
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 9 && std::strcmp(argv[1], "--role") == 0) {
        role_args a;
        a.role = argv[2];
        a.index = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
        a.receivers = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
        a.size = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));
        a.count = std::strtoull(argv[6], nullptr, 10);
        a.rate = std::strtoull(argv[7], nullptr, 10);
        a.mbps = argv[8];
        return run_role(a);
    }
    const std::string why = korva_test::enter_private_netns();
    if (!why.empty()) {
        std::printf("rmp_anchor_bench skipped: %s\n", why.c_str());
        return 0;
    }
#if !KORVA_ANCHOR_NORM
    std::printf("rmp_anchor_bench: built without its NORM anchor (libnorm-dev not found; scripts/setup installs it)\n");
#endif
    if (korva_bench::run_registered(&argc, argv, register_all) != 0) {
        return 1;
    }
    print_machine();
    print_ratios();
    return 0;
}
