#pragma once
// The reliable-transport soak: one sender and N receivers, each a process of its
// own inside one private network namespace, every datagram through the lossy
// shim. Each package carries its counter, its monotonic send time and a
// checksum; each receiver checks order, repeats and checksums, measures the
// delivery latency and reports with its topic's dump() counters.
//
// The receivers are the library's receiver topic on a node of the soak's own
// (a multicast group socket, answers from a socket per sender). The sender is a
// scripted one: the handshake, heartbeats, the free-sequence window of every
// receiver, and repairs of what the NAKs ask for, from its own record.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "lossy_udp.h"

namespace korva_test {

// A package of the soak, as the ring message the receiver hands up.
//   @0 u32 total length  @4 u64 counter  @12 u64 send time (monotonic ns)
//   @20 u32 checksum of bytes 4..19 and the fill  @24 fill bytes from the counter
namespace soak_package {
constexpr uint32_t k_min_len = 64;
constexpr uint32_t k_max_len = 896;
// The length of package n: 64 to 896, spread by n.
uint32_t length_of(uint64_t n);
void fill(uint8_t* msg, uint64_t n, uint64_t send_ns);
// True when msg is package n, whole and unchanged; send_ns out.
bool check(const uint8_t* msg, uint32_t len, uint64_t n, uint64_t& send_ns);
// The same layout at a length of the caller's (at least 24).
void fill_len(uint8_t* msg, uint64_t n, uint32_t len, uint64_t send_ns);
bool check_len(const uint8_t* msg, uint32_t len, uint32_t want_len, uint64_t n, uint64_t& send_ns);
} // namespace soak_package

uint64_t monotonic_ns();

struct soak_config {
    uint32_t receivers = 3;
    uint64_t packages = 100000;
    uint64_t seed = 1;
    lossy_udp_rates loss{0.05, 0, 0}; // each receiver, both directions, independently
    uint32_t topic = 9;
    // Receiver ring blocks (4,096 bytes each). The window it gives the sender is what
    // can be in flight; 65,536 blocks let a repair storm build on page faults.
    uint32_t cache_len = 8192;
    int deadline_s = 120; // the whole run
    uint32_t max_per_datagram = 31;
    // The sender-killed drill: after its last package the sender falls silent
    // and the receivers run on this long.
    bool kill_sender = false;
    // The last this many receivers are nonblocked and slow: they fall behind.
    uint32_t nonblocked_receivers = 0;
    // The 3 s bound on a delivery; off where the run shares a loaded machine.
    bool check_latency = true;
    int linger_s = 8;
    double datagrams_per_s = 60000; // repairs and new data together
    // Channel soaks (run_channel_soak): a rup pair instead of one sender and
    // its receivers; the drill that kills receiver 0 with SIGKILL this long
    // after the stream began and starts it again kill_for_s later (0: none).
    bool rup = false;
    double kill_receiver_after_s = 0;
    double kill_for_s = 2;
    // The channels' peer_timeout_us_ (0: the default, 5 s). A run that shares two
    // loaded cores under ASan sees silences of 15 s, and a blocking receiver
    // taken for dead is left behind for good.
    uint64_t peer_timeout_us = 0;
    // The nodes' timer_interval_us_ (0: the default, 100 µs): 15,625 is the Windows
    // system timer's default tick.
    uint64_t timer_interval_us = 0;
    // The drill that restarts the sender on the same address once every receiver
    // has everything, sender_restarts times: each new one sends 2 x packages
    // from 0, for linger_s.
    bool restart_sender = false;
    uint32_t sender_restarts = 1;
    // The drill that stops the last (nonblocked) receiver with SIGSTOP once every
    // blocking receiver has a fortieth of the stream, and continues it once they
    // have all of it, at least this long after the stop (0: none); it is not
    // slowed otherwise.
    double stop_nonblocked_for_s = 0;
};

struct latency_stats {
    uint64_t p50_us = 0, p99_us = 0, p999_us = 0, max_us = 0;
    // Sorts us.
    static latency_stats of(std::vector<uint32_t>& us) {
        latency_stats s;
        if (us.empty()) {
            return s;
        }
        std::sort(us.begin(), us.end());
        auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))]; };
        s.p50_us = at(0.5);
        s.p99_us = at(0.99);
        s.p999_us = at(0.999);
        s.max_us = us.back();
        return s;
    }
    std::string text() const;
};

struct receiver_report {
    bool finished = false;
    uint64_t delivered = 0;
    uint64_t wrong = 0; // out of order, repeated or bad checksum
    uint64_t first_wrong_expected = 0, first_wrong_got = 0;
    uint64_t lost_count = 0, redundant_count = 0;
    latency_stats latency;
    uint64_t rss_peak_kb = 0;                                  // VmHWM at the end
    uint64_t fds = 0;                                          // open descriptors at the end
    uint64_t sender_timeouts = 0, first_sender_timeout_ns = 0; // event 15 with flag 0
    std::vector<uint64_t> sender_timeout_ns;                   // when each came (monotonic), the first few
    uint64_t disconnects = 0;                                  // event 1 with connected 0
    uint64_t timeout_lines = 0;                                // "all sender timeout" lines it logged
    uint64_t catch_up_lines = 0;                               // "cannot catch up the sender" lines it logged
    uint64_t skipped = 0;                                      // packages a nonblocked receiver went past
    uint64_t first_got = 0;                                    // the first package it delivered
    uint64_t max_gap_us = 0;                                   // the longest pause between deliveries
    // Channel soaks: descriptors once it had everything (before any sender restart),
    // the senders in its table at the end, when every k_mark_every-th delivery came.
    uint64_t fds_at_done = 0, senders = 0;
    std::vector<uint64_t> marks_ns;
    std::vector<uint64_t> fds_seen, fds_seen_ns; // its descriptors once a second from then on
    std::string dump;
    std::string shim; // its summary line
    std::string text() const;
};

struct sender_report {
    uint64_t last_send_ns = 0;
    uint64_t sent_packages = 0;
    uint64_t datagrams = 0;
    uint64_t repaired = 0; // messages resent on NAKs
    uint64_t naks = 0, acks = 0;
    std::string dump; // a channel sender's dump()
    std::string shim;
    std::string text() const;
};

struct kernel_drops {
    uint64_t rcvbuf_errors = 0, sndbuf_errors = 0;
};
// nstat -az UdpRcvbufErrors UdpSndbufErrors of the namespace; false when nstat fails.
bool read_kernel_drops(kernel_drops& out);

struct soak_result {
    std::string error; // why the run itself failed (setup, a crash, the deadline)
    sender_report sender;
    std::vector<receiver_report> receivers;
    kernel_drops before, after;
    double seconds = 0;
    // Channel soaks: when the stream began, and when the stopped receiver was stopped and continued.
    uint64_t began_ns = 0, stopped_ns = 0, continued_ns = 0;
    std::vector<uint64_t> restarts_ns; // when each new sender was started
    std::string text() const;
};

// Runs inside a private namespace already (see netns_fixture.h): forks the
// receivers, runs the sender in this process, collects the reports.
soak_result run_soak(const soak_config& cfg);

// The same over the library's own channels, built by the engine's creators, each
// node a process of its own: one rmp sender and cfg.receivers receivers, or a
// rup pair sending both ways at once (receivers[i] is node i, which also sends).
// sender.repaired is the sender's def= count.
soak_result run_channel_soak(const soak_config& cfg);
// The receive ring (blocks) of a channel the creators build: their buffer size.
constexpr uint32_t k_channel_ring_blocks = 32768;

// Shared by both soaks.
namespace soak_detail {
constexpr size_t k_timeouts_kept = 8;
constexpr uint64_t k_mark_every = 100;
// Numbers "a,b,c" and back.
std::string join_list(const std::vector<uint64_t>& v);
std::vector<uint64_t> split_list(const std::string& s);
uint64_t status_kb(const char* key);
uint64_t open_fds();
bool stop_asked(int fd);
receiver_report parse_receiver(const std::string& text);
// Lines of process or thread id that contain text, in the log files of the working folder.
uint64_t count_log_lines(int pid, const char* text);
// What fd gives until its end or end_ns.
std::string read_all(int fd, uint64_t end_ns);
} // namespace soak_detail

} // namespace korva_test
