/*
 * Runs a long transfer over loopback multicast: run_soak forks one process per receiver, plays the
 * sender itself in the parent and gathers the results. Packages are a pure function of their
 * number, plus a send time, so a receiver can verify each one without a copy of what was sent. A
 * child sends its report back as text through a pipe, and parse_receiver reads what
 * receiver_report::text wrote, so the two must change together. A second pipe per child tells it
 * to stop, which it does before its report is read.
 */
#include "rmp_soak.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <sstream>

#include "child_leaks.h"
#include "event_engine/events_engine.h"
#include "log/smart_log.h"
#include "rmp/rmp_events.h"
#include "rmp/rmp_node.h"
#include "rmp/rmp_rx_topic.h"
#include "rmp/rxp_dual_channel.h"
#include "rmp/rxp_recver_face.h"
#include "rmp_frames.h"
#include "rmp_soak_node.h"

namespace korva_test {

using namespace nm_tarn_api;

namespace {

constexpr char k_group[] = "239.9.0.1";
constexpr uint16_t k_group_port = 9100;

// A fixed scramble of z, so every process derives the same value for the same number; mix(0) is 0.
uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// The 32-bit FNV-1a hash. Passing an earlier result as h continues it, so two separate blocks hash
// as if they lay side by side.
uint32_t fnv(const uint8_t* p, size_t n, uint32_t h = 2166136261U) {
    for (size_t i = 0; i < n; ++i) {
        h = (h ^ p[i]) * 16777619U;
    }
    return h;
}

// Copies through memcpy because p need not be aligned for T: the 64-bit fields of a package start
// at 4 and 12. Bytes stay in host order, as both ends run on one machine.
template <typename T>
void put(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof(v));
}
// The same unaligned access for reading; the caller checks that sizeof(T) bytes are there.
template <typename T>
T get(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

} // namespace

// This clock is common to all processes of the machine and does not jump with the wall clock, so a
// receiver can subtract the send time stamped by the parent.
uint64_t monotonic_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ULL + static_cast<uint64_t>(t.tv_nsec);
}

namespace soak_package {

// The + 1 makes k_max_len itself possible. Sender and receiver both call this, so a length never
// has to be agreed on separately.
uint32_t length_of(uint64_t n) { return k_min_len + static_cast<uint32_t>(mix(n) % (k_max_len - k_min_len + 1)); }

// Layout: length at 0, number at 4, send time at 12, checksum at 20, body from 24. len must be at
// least 24, or len - 24 would wrap. Body byte i is the low byte of n * 31 + i: for n = 2 the first
// one is 62 + 24 = 86.
void fill_len(uint8_t* msg, uint64_t n, uint32_t len, uint64_t send_ns) {
    put<uint32_t>(msg, len);
    put<uint64_t>(msg + 4, n);
    put<uint64_t>(msg + 12, send_ns);
    for (uint32_t i = 24; i < len; ++i) {
        msg[i] = static_cast<uint8_t>(n * 31 + i);
    }
    // Comes last because it hashes what was written above: first the 16 bytes of number and time,
    // then the body. The length is left out, as check_len compares it directly.
    put<uint32_t>(msg + 20, fnv(msg + 24, len - 24, fnv(msg + 4, 16)));
}

void fill(uint8_t* msg, uint64_t n, uint64_t send_ns) { fill_len(msg, n, length_of(n), send_ns); }

bool check_len(const uint8_t* msg, uint32_t len, uint32_t want_len, uint64_t n, uint64_t& send_ns) {
    // The size tests stand before the reads, so a message under 24 bytes is refused without being
    // touched. send_ns is left unchanged on this path.
    if (len != want_len || len < 24 || get<uint32_t>(msg) != len || get<uint64_t>(msg + 4) != n) {
        return false;
    }
    send_ns = get<uint64_t>(msg + 12);
    for (uint32_t i = 24; i < len; ++i) {
        if (msg[i] != static_cast<uint8_t>(n * 31 + i)) {
            return false;
        }
    }
    // The body was already compared byte by byte; the checksum adds the send time, which no
    // pattern can predict.
    return get<uint32_t>(msg + 20) == fnv(msg + 24, len - 24, fnv(msg + 4, 16));
}

bool check(const uint8_t* msg, uint32_t len, uint64_t n, uint64_t& send_ns) {
    return check_len(msg, len, length_of(n), n, send_ns);
}

} // namespace soak_package

std::string latency_stats::text() const {
    char t[128];
    std::snprintf(t, sizeof(t), "p50=%ju p99=%ju p999=%ju max=%ju", static_cast<uintmax_t>(p50_us),
                  static_cast<uintmax_t>(p99_us), static_cast<uintmax_t>(p999_us), static_cast<uintmax_t>(max_us));
    return t;
}

std::string receiver_report::text() const {
    // The first line is positional: parse_receiver scans the same labels in the same order and
    // takes the numbers only if all 21 match.
    char t[640];
    std::snprintf(
        t, sizeof(t),
        "finished=%d delivered=%ju wrong=%ju first_wrong=%ju/%ju lost=%ju redundant=%ju %s rss_kb=%ju fds=%ju "
        "timeouts=%ju first_timeout_ns=%ju disconnects=%ju skipped=%ju first_got=%ju max_gap_us=%ju lines=%ju/%ju",
        finished ? 1 : 0, static_cast<uintmax_t>(delivered), static_cast<uintmax_t>(wrong),
        static_cast<uintmax_t>(first_wrong_expected), static_cast<uintmax_t>(first_wrong_got),
        static_cast<uintmax_t>(lost_count), static_cast<uintmax_t>(redundant_count), latency.text().c_str(),
        static_cast<uintmax_t>(rss_peak_kb), static_cast<uintmax_t>(fds), static_cast<uintmax_t>(sender_timeouts),
        static_cast<uintmax_t>(first_sender_timeout_ns), static_cast<uintmax_t>(disconnects),
        static_cast<uintmax_t>(skipped), static_cast<uintmax_t>(first_got), static_cast<uintmax_t>(max_gap_us),
        static_cast<uintmax_t>(timeout_lines), static_cast<uintmax_t>(catch_up_lines));
    // Each of these goes on a line of its own, found by its key. A line break inside dump or shim
    // would cut the value there.
    return std::string(t) + "\ndump=" + dump + "\nshim=" + shim +
           "\ntimeouts_ns=" + soak_detail::join_list(sender_timeout_ns) +
           "\nmarks_ns=" + soak_detail::join_list(marks_ns) + "\nfds_at_done=" + std::to_string(fds_at_done) +
           "\nsenders=" + std::to_string(senders) + "\nfds_seen=" + soak_detail::join_list(fds_seen) +
           "\nfds_seen_ns=" + soak_detail::join_list(fds_seen_ns) + "\n";
}

std::string sender_report::text() const {
    char t[240];
    std::snprintf(t, sizeof(t), "sent=%ju datagrams=%ju repaired=%ju naks=%ju acks=%ju",
                  static_cast<uintmax_t>(sent_packages), static_cast<uintmax_t>(datagrams),
                  static_cast<uintmax_t>(repaired), static_cast<uintmax_t>(naks), static_cast<uintmax_t>(acks));
    return std::string(t) + (dump.empty() ? "" : "\ndump=" + dump) + "\nshim=" + shim + "\n";
}

std::string soak_result::text() const {
    std::ostringstream o;
    o << "soak: " << seconds << " s" << (error.empty() ? "" : ", error: " + error) << "\n";
    o << "sender: " << sender.text();
    for (size_t i = 0; i < receivers.size(); ++i) {
        o << "receiver " << i << ": " << receivers[i].text();
    }
    o << "kernel UdpRcvbufErrors " << before.rcvbuf_errors << " -> " << after.rcvbuf_errors << ", UdpSndbufErrors "
      << before.sndbuf_errors << " -> " << after.sndbuf_errors << "\n";
    return o.str();
}

bool read_kernel_drops(kernel_drops& out) {
    // -a asks for absolute values, -s leaves the tool's history alone and -z also lists counters
    // at zero, without which a machine with no drops would look like a failed read. The counters
    // are not limited to the soak's own sockets.
    FILE* p = ::popen("nstat -saz UdpRcvbufErrors UdpSndbufErrors 2>/dev/null", "r");
    if (p == nullptr) {
        return false;
    }
    char line[256];
    int found = 0;
    while (std::fgets(line, sizeof(line), p) != nullptr) {
        char name[64];
        unsigned long long v = 0;
        // Skips lines that are not a name and a number, such as the heading.
        if (std::sscanf(line, "%63s %llu", name, &v) != 2) {
            continue;
        }
        if (std::strcmp(name, "UdpRcvbufErrors") == 0) {
            out.rcvbuf_errors = v;
            ++found;
        } else if (std::strcmp(name, "UdpSndbufErrors") == 0) {
            out.sndbuf_errors = v;
            ++found;
        }
    }
    // pclose stands first so that the stream is closed even when a counter is absent. A missing
    // nstat shows up as a nonzero exit status.
    return ::pclose(p) == 0 && found == 2;
}

namespace soak_detail {

// Returns the number after key, so a line "VmHWM: 5120 kB" gives 5120. An unreadable file or an
// absent key gives 0.
uint64_t status_kb(const char* key) {
    FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    unsigned long long v = 0;
    const size_t n = std::strlen(key);
    while (f != nullptr && std::fgets(line, sizeof(line), f) != nullptr) {
        if (std::strncmp(line, key, n) == 0) {
            std::sscanf(line + n, "%llu", &v);
        }
    }
    if (f != nullptr) {
        std::fclose(f);
    }
    return v;
}

// The count includes the descriptor that the iteration itself holds open. An error ends it with
// what was counted so far.
uint64_t open_fds() {
    std::error_code ec;
    uint64_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++n;
    }
    return n;
}

// Returns at once, and leaves the byte in the pipe, so the answer stays true. A hang-up of the
// other end counts as a request too.
bool stop_asked(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

} // namespace soak_detail

namespace {

using namespace soak_detail;

// Runs in the forked child, from opening the engine to unloading it. A failed set-up comes back as
// text in dump, so the parent still has a report to read.
receiver_report run_receiver(const soak_config& cfg, uint32_t index, int stop_fd) {
    receiver_report rep;
    // Gives each process its own seed: with seed 3 the sender uses 3000 and the receivers 3001,
    // 3002 and so on.
    lossy_udp_configure(cfg.seed * 1000 + index + 1, &cfg.loss, &cfg.loss);
    auto ee = std::make_shared<events_engine>();
    soak_recv_node node;
    node.set_roles(rmp_node::k_proto_rmp, 2);
    if (ee->open(10) != E_OK || node.open(ee, nullptr) != E_OK) {
        rep.dump = "open failed";
        return rep;
    }
    node.set_clock_us(monotonic_ns() / 1000);
    std::vector<uint32_t> lat;
    lat.reserve(cfg.packages);
    uint64_t expect = 0;
    // The last ones are nonblocked: of 4 receivers with 1 nonblocked, only index 3 satisfies 3 + 1
    // >= 4.
    const bool nonblocked = index + cfg.nonblocked_receivers >= cfg.receivers;
    node.deliver = [&](uint8_t* msg, uint32_t len, const rmp_recv_ctx&) {
        uint64_t sent = 0;
        // A message too short to hold a number gets ~0, which the test below keeps from being
        // taken as a jump ahead.
        const uint64_t got = len >= 12 ? get<uint64_t>(msg + 4) : ~0ULL;
        // A nonblocked receiver may go past what it missed, never back.
        if (nonblocked && got > expect && got != ~0ULL && soak_package::check(msg, len, got, sent)) {
            // Expecting 100 and getting a valid 130 adds 30 skipped packages, and 130 then passes
            // as the expected one.
            rep.skipped += got - expect;
            expect = got;
        }
        // Pauses 30 ms when the count of deliveries stands at 1999, 3999 and so on, so that this
        // receiver falls behind.
        if (nonblocked && rep.delivered % 2000 == 1999) {
            ::usleep(30000);
        }
        if (!soak_package::check(msg, len, expect, sent)) {
            // One gap counts once: if 5 is expected and 7 comes, that is one wrong package and 8
            // is expected next. Only the first such pair is kept.
            if (rep.wrong++ == 0) {
                rep.first_wrong_expected = expect;
                rep.first_wrong_got = got;
            }
            expect = got + 1; // go on from what came
            return len;
        }
        // Microseconds since the first sending. A repaired package keeps its old stamp, so the
        // time its repair took is included.
        lat.push_back(static_cast<uint32_t>(std::min<uint64_t>((monotonic_ns() - sent) / 1000, ~0U)));
        ++expect;
        ++rep.delivered;
        return len;
    };
    auto rx = std::make_shared<rxp_dual_channel>();
    const std::string text = std::string(k_group) + ":" + std::to_string(k_group_port) + ", ,127.0.0.1";
    node.topic.reset(new rmp_rx_topic(node));
    error_code_t r = rx->open(&node, ee, 5, text, node.get_config(), 0, "");
    // Each step runs only if the one before succeeded, so r keeps the first error for the report.
    if (r == E_OK) {
        node.add_recv_channel(rx);
        r = node.topic->init(ee, 0, cfg.topic, 0, cfg.cache_len, nonblocked, false);
    }
    if (r == E_OK) {
        r = node.start_timer(ee);
    }
    if (r != E_OK) {
        rep.dump = "set-up failed: " + std::to_string(r);
        return rep;
    }
    const uint64_t end = monotonic_ns() + static_cast<uint64_t>(cfg.deadline_s) * 1000000000ULL;
    uint64_t turns = 0;
    // Having every package does not end the loop: the receiver stays up to go on answering, and to
    // notice a silent sender, until it is told to stop or its deadline passes.
    while (monotonic_ns() < end) {
        ee->check_once(std::getenv("SOAK_SPIN") ? 0 : 1);
        // Asking once in 64 turns spares a system call on the others.
        if (++turns % 64 == 0 && stop_asked(stop_fd)) {
            break;
        }
    }
    // A nonblocked receiver that skipped packages stays below the full count, so it does not
    // finish even with nothing wrong.
    rep.finished = rep.delivered == cfg.packages && rep.wrong == 0;
    rep.lost_count = node.topic->wnd().lost_count();
    rep.redundant_count = node.topic->wnd().redundant_count();
    std::stringstream ss;
    node.topic->dump(ss);
    ss << ",dual:[" << rx->get_recv_datagrams() << "," << rx->get_recv_hits() << "," << rx->get_recv_calls() << "]";
    rep.dump = ss.str();
    rep.latency = latency_stats::of(lat);
    rep.sender_timeouts = node.sender_timeouts;
    rep.first_sender_timeout_ns = node.first_sender_timeout_ns;
    rep.sender_timeout_ns = node.sender_timeout_ns;
    rep.disconnects = node.disconnects;
    rep.rss_peak_kb = status_kb("VmHWM:");
    rep.fds = open_fds();
    char line[512];
    lossy_udp_summary(line, sizeof(line));
    rep.shim = line;
    // All figures have been read by now. Topic and node are closed first, then the engine gets a
    // few turns before they are unloaded, and the engine itself goes last because both were set up
    // on it.
    node.topic->close();
    node.close();
    for (int i = 0; i < 5; ++i) {
        ee->check_once(0);
    }
    node.topic->sync_unload();
    node.sync_unload();
    ee->close();
    ee->check_once(0);
    ee->sync_unload();
    return rep;
}

// The scripted sender: handshake, heartbeats, data inside every receiver's
// window, repairs from its record of send times.
class soak_sender {
public:
    // The three vectors have one slot per package number, so every number used must be below
    // cfg.packages. A 0 means never sent, never repeated or not queued.
    explicit soak_sender(const soak_config& cfg)
        : cfg_(cfg), send_ns_(cfg.packages, 0), resent_ns_(cfg.packages, 0), queued_(cfg.packages, 0) {}
    ~soak_sender() { close(); }
    // May be called twice: run_soak closes early for kill_sender and the destructor calls it
    // again.
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    // Returns an empty string on success and a short reason otherwise. IP_MULTICAST_IF ties the
    // group to loopback; without it the routing table would choose the interface.
    std::string open() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        in_addr iface{};
        iface.s_addr = htonl(INADDR_LOOPBACK);
        // 16 MiB, only a request: the system may grant less, so the results of the two calls are
        // not checked.
        const int big = 16 << 20;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
            ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof(iface)) != 0) {
            return "sender socket";
        }
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
        group_.sin_family = AF_INET;
        group_.sin_port = htons(k_group_port);
        inet_pton(AF_INET, k_group, &group_.sin_addr);
        return {};
    }

    // Until every receiver acknowledged every package, or the deadline.
    bool run(uint64_t end_ns) {
        uint64_t last_hb = 0;
        while (monotonic_ns() < end_ns) {
            // Answers come first in each turn, so the checks and the send below work with the
            // newest acknowledgements.
            const size_t got = read_answers();
            const uint64_t now = monotonic_ns();
            // last_hb starts at 0, so the first handshake goes out at once. A receiver joins in
            // steps: it answers the identity, gets an id in the next one, and then acknowledges
            // with that id.
            if (now - last_hb >= k_heart_beat_ns) {
                last_hb = now;
                send_handshake();
            }
            if (all_acked()) {
                return true;
            }
            // No data leaves before every receiver has joined, so none begins in the middle of the
            // stream.
            const bool sent = all_joined() && send_data();
            // With nothing sent or read, waits up to 1 ms for an answer instead of spinning; the
            // limit lets the send budget refill.
            if (!sent && got == 0) {
                pollfd p{fd_, POLLIN, 0};
                ::poll(&p, 1, 1);
            }
        }
        return false;
    }

    sender_report report() const {
        sender_report r = rep_;
        // Numbers start at 0, so the next unsent number is also the count of packages sent.
        r.sent_packages = next_;
        char line[512];
        lossy_udp_summary(line, sizeof(line));
        r.shim = line;
        return r;
    }

private:
    // What the sender knows of one receiver. The peer with id n is at index n - 1. free starts at
    // 0, which holds back new data until a blocking receiver has announced room.
    struct peer {
        uint64_t uuid = 0;
        uint8_t id = 0;
        uint64_t ack = 0;
        uint64_t free = 0;
        bool joined = false;
        bool nonblocked = false; // does not hold the sender back
    };

    rmp_frames::bitmap members() const {
        // Peers are included as soon as they have an id, before they have joined.
        rmp_frames::bitmap m;
        for (const peer& p : peers_) {
            (p.id < 64 ? m.w0 : m.w1) |= 1ULL << (p.id % 64);
        }
        return m;
    }
    bool all_joined() const {
        // The size test matters: with no peers yet, all_of alone would be true.
        return peers_.size() == cfg_.receivers &&
               std::all_of(peers_.begin(), peers_.end(), [](const peer& p) { return p.joined; });
    }
    bool all_acked() const {
        return all_joined() && next_ == cfg_.packages && std::all_of(peers_.begin(), peers_.end(), [&](const peer& p) {
                   return p.nonblocked || p.ack >= cfg_.packages;
               });
    }
    // The gating position: what the blocking receivers acknowledged. Below it
    // the record is released, as a ring would be.
    uint64_t min_ack() const {
        uint64_t m = ~0ULL;
        for (const peer& p : peers_) {
            // A nonblocked peer is passed over and one that has not joined counts as 0. Blocking
            // peers at 50 and 70 with a nonblocked one at 10 give 50.
            m = p.nonblocked ? m : std::min(m, p.joined ? p.ack : 0);
        }
        // Without a blocking peer m is never lowered, and 0 means that nothing is released.
        return m == ~0ULL ? 0 : m;
    }

    void send(const rmp_frames::bytes& b) {
        ::sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&group_), sizeof(group_));
        // Counts attempts: the result of sendto is not looked at, since lost data comes back as a
        // NAK.
        ++rep_.datagrams;
        rep_.last_send_ns = monotonic_ns();
    }

    // The identity goes ahead of the heartbeat so that ids are announced before the bitmaps use
    // them. Peers found since the last call are included.
    void send_handshake() {
        rmp_frames::identity id;
        id.h.topic = cfg_.topic;
        for (const peer& p : peers_) {
            id.entries.push_back({p.uuid, p.id});
        }
        id.peer_count = static_cast<uint32_t>(id.entries.size());
        send(rmp_frames::encode(id));
        rmp_frames::heart_beat hb;
        hb.h.topic = cfg_.topic;
        hb.members = hb.conns = members();
        hb.max_ack_seq = min_ack();
        // Tells receivers how far the stream has gone, so a loss at the very end is noticed
        // although no later data reveals it.
        hb.max_send_seq = next_;
        send(rmp_frames::encode(hb));
    }

    size_t read_answers() {
        uint8_t buf[2048];
        size_t n = 0;
        for (;;) {
            sockaddr_in from{};
            socklen_t fl = sizeof(from);
            const ssize_t r = ::recvfrom(fd_, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
            // Covers the empty socket (-1) as well as a datagram too short to hold a head and a
            // body.
            if (r < 8) {
                return n;
            }
            ++n;
            const rmp_frames::bytes b(buf, buf + r);
            // Undoes peer_byte: both 10 and 11 give id 5.
            const uint8_t id = buf[2] >> 1;
            if (buf[1] == 8 && r >= 24) {
                const uint64_t uuid = rmp_frames::get(b, 7, 8);
                const bool known =
                    std::any_of(peers_.begin(), peers_.end(), [&](const peer& p) { return p.uuid == uuid; });
                // Receivers repeat this answer, so a known uuid is ignored; otherwise one receiver
                // would take several ids. Ids start at 1.
                if (!known && peers_.size() < cfg_.receivers) {
                    peer p;
                    p.uuid = uuid;
                    p.id = static_cast<uint8_t>(peers_.size() + 1);
                    peers_.push_back(p);
                }
            } else if (buf[1] == 3 && r == 36 && id >= 1 && id <= peers_.size()) {
                ++rep_.acks;
                peer& p = peers_[id - 1];
                const uint64_t ack = rmp_frames::get(b, 7, 8), free = rmp_frames::get(b, 15, 8);
                // The upper half of the state byte must be nonzero for the peer to count as
                // joined, and the lower half marks it as nonblocked: 0x10 joins as blocking, 0x11
                // as nonblocked. The two highest ack values are not taken as positions.
                if ((buf[35] >> 4) != 0 && ack < (~0ULL - 1)) {
                    p.joined = true;
                    p.nonblocked = (buf[35] & 0xF) != 0;
                    // max keeps a late, older ACK from moving the position back.
                    p.ack = std::max(p.ack, ack);
                    // ~0 is not a position here either; max would keep it for good and lift the
                    // window limit.
                    if (free != ~0ULL) {
                        p.free = std::max(p.free, free);
                    }
                }
            } else if (buf[1] == 2) {
                rmp_frames::nak nk;
                if (rmp_frames::decode(b, nk)) {
                    ++rep_.naks;
                    for (const auto& range : nk.ranges) {
                        // Clips the request to what is still held and already sent: {40, 90} with
                        // min_ack() at 50 and next_ at 80 becomes 50 to 80. An empty result makes
                        // repair do nothing.
                        repair(std::max(range.first, min_ack()), std::min(range.second, next_));
                    }
                }
            }
        }
    }

    // Datagrams of packages [b, e), each as full as the limits allow.
    uint64_t send_range(uint64_t b, uint64_t e, uint32_t max_datagrams) {
        // Returns the first number not sent, which is below e when max_datagrams ran out.
        // max_per_datagram must be at least 1 for b to advance.
        uint8_t msg[soak_package::k_max_len];
        uint32_t datagrams = 0;
        while (b < e && datagrams < max_datagrams) {
            rmp_frames::odata f;
            f.h.topic = cfg_.topic;
            f.members = members();
            f.seq = b;
            uint32_t count = 0;
            // The first package always goes in, whatever its length. After that the whole datagram
            // must stay within 1470 bytes: with 1200 bytes in, one of 300 would make 1533 and
            // opens the next datagram.
            while (b < e && count < cfg_.max_per_datagram &&
                   (count == 0 || 33 + f.payload.size() + soak_package::length_of(b) <= 1470)) {
                // The stamp is set once and reused, so a repair has the same bytes as the first
                // sending.
                if (send_ns_[b] == 0) {
                    send_ns_[b] = monotonic_ns();
                }
                soak_package::fill(msg, b, send_ns_[b]);
                f.payload.insert(f.payload.end(), msg, msg + soak_package::length_of(b));
                ++b;
                ++count;
            }
            f.data_len = static_cast<uint16_t>(33 + f.payload.size());
            send(rmp_frames::encode(f));
            ++datagrams;
        }
        return b;
    }

    // Every receiver asks for what it misses, so one loss brings several NAKs of
    // one range, and a receiver behind the heartbeat asks for what is still on
    // its way: a package is queued once per hold, and repairs share the rate.
    void repair(uint64_t b, uint64_t e) {
        const uint64_t now = monotonic_ns();
        for (; b < e; ++b) {
            // If three receivers ask for package 7, it is queued once. After it is resent at time
            // T, further requests are dropped until T + 20 ms. A package never resent has 0 here
            // and passes.
            if (!queued_[b] && resent_ns_[b] + k_repair_hold_ns <= now) {
                queued_[b] = 1;
                repairs_.push_back(b);
            }
        }
    }

    // Repairs first, then new data, at a steady rate the receivers' socket
    // buffers can take.
    bool send_data() {
        const uint64_t now = monotonic_ns();
        // One token pays for one datagram: at 10000 per second, 2 ms add 20. The cap bounds the
        // burst after a pause.
        tokens_ = std::min<double>(k_burst, tokens_ + (now - last_token_ns_) * cfg_.datagrams_per_s / 1e9);
        last_token_ns_ = now;
        const uint64_t before = rep_.datagrams;
        while (!repairs_.empty() && tokens_ >= 1) {
            uint64_t b = repairs_.front();
            uint64_t e = b;
            // Gathers consecutive numbers into one run so that they can share datagrams: a queue
            // of 5, 6, 7, 12 gives [5, 8) and then [12, 13).
            while (!repairs_.empty() && repairs_.front() == e) {
                repairs_.pop_front();
                queued_[e] = 0;
                resent_ns_[e++] = now;
            }
            rep_.repaired += e - b;
            while (b < e) {
                b = send_range(b, e, 1);
                // A run is sent whole even when the tokens run out, so the balance can go
                // negative; later sends wait until it is back at 1.
                tokens_ -= 1;
            }
        }
        // The slowest blocking receiver sets the limit, which is the first number that may not be
        // sent. With none, only the end of the stream limits it.
        uint64_t limit = cfg_.packages;
        for (const peer& p : peers_) {
            limit = p.nonblocked ? limit : std::min(limit, p.free);
        }
        if (next_ < limit && tokens_ >= 1) {
            const uint32_t n = static_cast<uint32_t>(tokens_);
            const uint64_t at = rep_.datagrams;
            next_ = send_range(next_, limit, n);
            // Charges for what really went out: of 3.7 tokens up to 3 may be used, and if the
            // window allowed 2 datagrams, 1.7 remain.
            tokens_ -= static_cast<double>(rep_.datagrams - at);
        }
        return rep_.datagrams != before;
    }

    static constexpr uint64_t k_heart_beat_ns = 500000000;
    static constexpr uint64_t k_repair_hold_ns = 20000000;
    static constexpr double k_burst = 64;

    soak_config cfg_;
    int fd_ = -1;
    sockaddr_in group_{};
    std::vector<uint64_t> send_ns_;
    std::vector<peer> peers_;
    std::vector<uint64_t> resent_ns_;
    std::vector<uint8_t> queued_;
    // Package numbers waiting to be resent, in the order asked for; queued_ marks the same numbers
    // to keep duplicates out.
    std::deque<uint64_t> repairs_;
    uint64_t next_ = 0;
    double tokens_ = 0;
    uint64_t last_token_ns_ = 0;
    sender_report rep_;
};

} // namespace

namespace soak_detail {

receiver_report parse_receiver(const std::string& text) {
    receiver_report r;
    int fin = 0;
    unsigned long long v[6] = {};
    unsigned long long l[4] = {};
    unsigned long long x[10] = {};
    // One flag, 6 counters, 4 latencies and 10 more make 21. If a child died and its text is
    // short, none of these numbers is taken over, while the fields below are still looked up.
    if (std::sscanf(text.c_str(),
                    "finished=%d delivered=%llu wrong=%llu first_wrong=%llu/%llu lost=%llu redundant=%llu p50=%llu "
                    "p99=%llu p999=%llu max=%llu rss_kb=%llu fds=%llu timeouts=%llu first_timeout_ns=%llu "
                    "disconnects=%llu skipped=%llu first_got=%llu max_gap_us=%llu lines=%llu/%llu",
                    &fin, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &l[0], &l[1], &l[2], &l[3], &x[0], &x[1], &x[2],
                    &x[3], &x[4], &x[5], &x[6], &x[7], &x[8], &x[9]) == 21) {
        r.timeout_lines = x[8];
        r.catch_up_lines = x[9];
        r.first_got = x[6];
        r.max_gap_us = x[7];
        r.skipped = x[5];
        r.rss_peak_kb = x[0];
        r.fds = x[1];
        r.sender_timeouts = x[2];
        r.first_sender_timeout_ns = x[3];
        r.disconnects = x[4];
        r.finished = fin != 0;
        r.delivered = v[0];
        r.wrong = v[1];
        r.first_wrong_expected = v[2];
        r.first_wrong_got = v[3];
        r.lost_count = v[4];
        r.redundant_count = v[5];
        r.latency = {l[0], l[1], l[2], l[3]};
    }
    // The keys begin with a line break, so they match only at the start of a line. An absent key
    // gives an empty string; a last line without a break is taken to the end of the text.
    auto field = [&](const char* key) {
        const size_t at = text.find(key);
        if (at == std::string::npos) {
            return std::string();
        }
        const size_t from = at + std::strlen(key);
        return text.substr(from, text.find('\n', from) - from);
    };
    r.dump = field("\ndump=");
    r.shim = field("\nshim=");
    r.sender_timeout_ns = split_list(field("\ntimeouts_ns="));
    r.marks_ns = split_list(field("\nmarks_ns="));
    r.fds_at_done = std::strtoull(field("\nfds_at_done=").c_str(), nullptr, 10);
    r.senders = std::strtoull(field("\nsenders=").c_str(), nullptr, 10);
    r.fds_seen = split_list(field("\nfds_seen="));
    r.fds_seen_ns = split_list(field("\nfds_seen_ns="));
    return r;
}

std::string join_list(const std::vector<uint64_t>& v) {
    std::string s;
    for (const uint64_t x : v) {
        s += (s.empty() ? "" : ",") + std::to_string(x);
    }
    return s;
}

// Reverses join_list: "3,7" gives 3 and 7, and an empty string gives no element. The + 1 steps
// over the comma and also guarantees progress where no digit is found.
std::vector<uint64_t> split_list(const std::string& s) {
    std::vector<uint64_t> v;
    for (size_t at = 0; at < s.size();) {
        char* end = nullptr;
        v.push_back(std::strtoull(s.c_str() + at, &end, 10));
        at = static_cast<size_t>(end - s.c_str()) + 1;
    }
    return v;
}

// Lines of process pid that contain text, in the log files of the working folder.
uint64_t count_log_lines(int pid, const char* text) {
    // The bars on both sides keep process 12 from matching lines of process 123.
    const std::string tag = "|" + std::to_string(pid) + "|";
    uint64_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(".", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        if (it->path().extension() != ".log") {
            continue;
        }
        FILE* f = std::fopen(it->path().c_str(), "r");
        char line[2048];
        while (f != nullptr && std::fgets(line, sizeof(line), f) != nullptr) {
            n += std::strstr(line, tag.c_str()) != nullptr && std::strstr(line, text) != nullptr ? 1 : 0;
        }
        if (f != nullptr) {
            std::fclose(f);
        }
    }
    return n;
}

// Collects until the writer closes its end or the time is up, and returns what came so far in
// either case. The 100 ms wait lets the deadline be noticed when nothing arrives.
std::string read_all(int fd, uint64_t end_ns) {
    std::string out;
    char buf[4096];
    while (monotonic_ns() < end_ns) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n <= 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

} // namespace soak_detail

// Problems are gathered in error rather than ending the run: after the forks, the children are
// always stopped, read and waited for.
soak_result run_soak(const soak_config& cfg) {
    using namespace soak_detail;
    soak_result res;
    read_kernel_drops(res.before);
    // Quiet logs: the soak's own counters tell what happened.
    singleton<smart_log_handler, 0>::inst()->set_log_level(cfg.kill_sender ? LOG_LEVEL_INFO : LOG_LEVEL_WARN,
                                                           LOG_LEVEL_CHECK);
    const uint64_t t0 = monotonic_ns();
    struct child {
        pid_t pid = -1;
        int report = -1, stop = -1;
    };
    std::vector<child> kids(cfg.receivers);
    for (uint32_t i = 0; i < cfg.receivers; ++i) {
        // rp carries the report from child to parent and sp the request to stop the other way.
        int rp[2], sp[2];
        if (::pipe(rp) != 0 || ::pipe(sp) != 0) {
            res.error = "pipe";
            return res;
        }
        // All forks happen before the sender opens its socket, so no child inherits it.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(rp[0]);
            ::close(sp[1]);
            const std::string t = run_receiver(cfg, i, sp[0]).text();
            // _exit runs no destructors or exit handlers, so buffered log lines have to be written
            // out here; the parent counts them later.
            singleton<smart_log_handler, 0>::inst()->flush();
            ssize_t w = ::write(rp[1], t.data(), t.size());
            (void)w;
            ::_exit(child_leaked() ? 1 : 0);
        }
        ::close(rp[1]);
        ::close(sp[0]);
        // The parent has closed its copy of the report's write end by now. Otherwise read_all
        // would never see the end of the text, and later children would inherit that end.
        kids[i] = {pid, rp[0], sp[1]};
    }
    lossy_udp_configure(cfg.seed * 1000, nullptr, nullptr);
    // Counted from before the forks, while each child counts the same number of seconds from its
    // own start, so a child does not give up ahead of the sender.
    const uint64_t end = t0 + static_cast<uint64_t>(cfg.deadline_s) * 1000000000ULL;
    soak_sender s(cfg);
    res.error = s.open();
    if (res.error.empty() && !s.run(end)) {
        res.error = "the sender did not see every package acknowledged by the deadline";
    }
    res.sender = s.report();
    if (cfg.kill_sender) {
        s.close(); // silent from here, as if killed
        ::usleep(static_cast<useconds_t>(cfg.linger_s) * 1000000U);
    }
    // All are told to stop before any report is read, so they wind down side by side.
    for (const child& k : kids) {
        ssize_t w = ::write(k.stop, "x", 1);
        (void)w;
    }
    for (const child& k : kids) {
        // Reading comes before waitpid, because a child whose text does not fit in the pipe cannot
        // exit until someone reads it. Each report has 20 s.
        res.receivers.push_back(parse_receiver(read_all(k.report, monotonic_ns() + 20000000000ULL)));
        int st = 0;
        // A crash ends up here, as does the exit status 1 that a child returns when child_leaked()
        // is true. The text is appended, so an earlier error stays.
        if (::waitpid(k.pid, &st, 0) != k.pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            res.error += " a receiver ended with status " + std::to_string(st);
        }
        ::close(k.report);
        ::close(k.stop);
        // Counted only now that the child has exited and its log is flushed; this replaces the
        // figures parsed from its report.
        res.receivers.back().timeout_lines = count_log_lines(k.pid, "all sender timeout");
        res.receivers.back().catch_up_lines = count_log_lines(k.pid, "cannot catch up the sender");
    }
    // Includes the linger time and the shutdown of the receivers.
    res.seconds = static_cast<double>(monotonic_ns() - t0) / 1e9;
    read_kernel_drops(res.after);
    return res;
}

} // namespace korva_test
