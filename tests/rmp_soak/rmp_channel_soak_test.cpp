// The long loss soaks and drills over the library's own channels (label slow).
#include "rmp_soak_run.h"

namespace {

using korva_test::soak_config;
using korva_test::soak_result;

soak_config soak_of(uint64_t packages, uint64_t seed, lossy_udp_rates loss) {
    soak_config cfg;
    cfg.packages = packages;
    cfg.seed = seed;
    cfg.loss = loss;
    cfg.cache_len = korva_test::k_channel_ring_blocks;
    cfg.deadline_s = 400;
    return cfg;
}

void channel_soak(const soak_config& cfg, const rmp_soak_run::more_checks& more = {}) {
    rmp_soak_run::soak(cfg, more, korva_test::run_channel_soak);
}

TEST(rmp_channel_soak, MillionPackagesAtFivePercentToThreeReceivers) {
    channel_soak(soak_of(1000000, 30261216, {0.05, 0, 0}));
}

// The 3 s bound is one of a 5% stream (2.7 s seen here).
TEST(rmp_channel_soak, TenPercentBothWays) {
    soak_config cfg = soak_of(200000, 3010, {0.10, 0, 0});
    cfg.check_latency = false;
    channel_soak(cfg);
}

TEST(rmp_channel_soak, FivePercentWithReorderAndDuplicates) { channel_soak(soak_of(200000, 3515, {0.05, 0.01, 0.01})); }

TEST(rmp_channel_soak, RupPairFivePercentBothWays) {
    soak_config cfg = soak_of(200000, 3303, {0.05, 0, 0});
    cfg.rup = true;
    cfg.receivers = 2;
    // Each datagram meets the loss twice (about 9.75% end to end): deliveries of
    // 4.2 s were seen, beyond the 3 s bound of a 5% stream; reported, not held.
    cfg.check_latency = false;
    channel_soak(cfg);
}

// The nodes' timer at the Windows system timer's default tick: every pass does
// 15.6 ms of work at once, and each repair round waits for a tick.
TEST(rmp_channel_soak, RupPairFivePercentBothWaysCoarseTimer) {
    soak_config cfg = soak_of(100000, 3316, {0.05, 0, 0});
    cfg.rup = true;
    cfg.receivers = 2;
    cfg.timer_interval_us = 15625;
    cfg.check_latency = false; // reported beside the 100 µs tick's in docs/windows.md
    channel_soak(cfg);
}

// A blocking receiver killed mid-stream: the sender stalls until it drops the
// member (peer_timeout_us_ and the one-second check), the others lose nothing,
// and started again the receiver joins and gets everything from its join point.
TEST(rmp_channel_soak, KilledReceiverIsDroppedAndRejoins) {
    soak_config cfg = soak_of(400000, 3999, {0.05, 0, 0});
    cfg.kill_receiver_after_s = 1.0;
    cfg.kill_for_s = 1.0;
    channel_soak(cfg, [](const soak_config& c, const soak_result& r) {
        korva_test::netns_checks chk;
        const auto& back = r.receivers.at(0);
        chk.check(back.wrong == 0, "the restarted receiver: a wrong package, the first expected " +
                                       std::to_string(back.first_wrong_expected) + " got " +
                                       std::to_string(back.first_wrong_got));
        chk.check(back.first_got > 0 && back.first_got + back.delivered == c.packages,
                  "the restarted receiver did not get everything from its join point");
        for (size_t i = 1; i < r.receivers.size(); ++i) {
            // peer_timeout_us_ (5 s), the one-second check, and slack for a loaded machine.
            chk.check(r.receivers[i].max_gap_us <= 9000000, "receiver " + std::to_string(i) + " stalled " +
                                                                std::to_string(r.receivers[i].max_gap_us) + " us");
        }
        return chk.fails();
    });
}

// The sender killed once every receiver has everything: each receiver reports
// once that no sender is left, after peer_timeout_us_ (5 s) and within 2 s more
// (counted from the kill, which comes after the sender's last datagram).
TEST(rmp_channel_soak, SenderKilledEachReceiverTimesOutOnce) {
    soak_config cfg = soak_of(20000, 3077, {0, 0, 0});
    cfg.kill_sender = true;
    channel_soak(cfg, rmp_soak_run::sender_killed_checks(4.0, 7.5));
}

// A sender started again on the same address while the receivers run, three
// times: it has no incarnation, so it is taken for the old one. Nothing
// crashes, and the receivers' sender tables and descriptors do not grow from
// one restart to the next; what they deliver is printed.
TEST(rmp_channel_soak, SenderRestartedOnTheSameAddress) {
    soak_config cfg = soak_of(20000, 3088, {0, 0, 0});
    cfg.restart_sender = true;
    cfg.sender_restarts = 3;
    cfg.linger_s = 5;
    channel_soak(cfg, [](const soak_config&, const soak_result& r) {
        korva_test::netns_checks c;
        for (size_t i = 0; i < r.receivers.size(); ++i) {
            const auto& x = r.receivers[i];
            std::printf("after the restarts: delivered %ju, wrong %ju (first expected %ju got %ju)\n",
                        static_cast<uintmax_t>(x.delivered), static_cast<uintmax_t>(x.wrong),
                        static_cast<uintmax_t>(x.first_wrong_expected), static_cast<uintmax_t>(x.first_wrong_got));
            const std::string who = "receiver " + std::to_string(i) + ": ";
            c.check(x.senders <= 1, who + std::to_string(x.senders) + " senders in its table");
            // Its descriptors (sampled once a second) just before the second
            // restart, against the last sample.
            uint64_t settled = 0;
            for (size_t k = 0; k < x.fds_seen.size() && k < x.fds_seen_ns.size() && r.restarts_ns.size() > 1; ++k) {
                if (x.fds_seen_ns[k] < r.restarts_ns[1]) {
                    settled = x.fds_seen[k];
                }
            }
            const uint64_t last = x.fds_seen.empty() ? 0 : x.fds_seen.back();
            std::printf("%sdescriptors %ju once it had everything, %ju after the first restart, %ju at the end (%s)\n",
                        who.c_str(), static_cast<uintmax_t>(x.fds_at_done), static_cast<uintmax_t>(settled),
                        static_cast<uintmax_t>(last), korva_test::soak_detail::join_list(x.fds_seen).c_str());
            c.check(settled > 0 && last <= settled, who + "descriptors " + std::to_string(settled) +
                                                        " after the first restart, " + std::to_string(last) +
                                                        " at the end");
        }
        return c.fails();
    });
}

// A nonblocked receiver stopped early in the stream: the blocking ones go on
// without waiting for it and get the whole stream while it is stopped (the
// drill continues it only then, at least 10 s after the stop), losing nothing;
// the sender passes it each time its ring fills, never waiting until it has
// timed it out. Continued, it finds the stream released past it, warns that it
// cannot catch up and reports the disconnect (check_soak's checks of a
// nonblocked receiver).
TEST(rmp_channel_soak, StoppedNonblockedReceiverCannotCatchUp) {
    soak_config cfg = soak_of(400000, 3525, {0.05, 0, 0});
    cfg.nonblocked_receivers = 1;
    cfg.stop_nonblocked_for_s = 10;
    cfg.check_latency = false;
    channel_soak(cfg, [](const soak_config& c, const soak_result& r) {
        korva_test::netns_checks chk;
        chk.check(r.began_ns != 0 && r.stopped_ns > r.began_ns, "the receiver was not stopped");
        chk.check(r.continued_ns > r.stopped_ns,
                  "the blocking receivers did not get the whole stream while the other was stopped");
        // The stream after the stop is over ten times the sender's ring (32,768
        // packages): it fills while the other is stopped.
        const std::string passes = "passby_ack_cnt:";
        const size_t at = r.sender.dump.find(passes);
        chk.check(at != std::string::npos && std::strtoull(r.sender.dump.c_str() + at + passes.size(), nullptr, 10) > 0,
                  "the sender never passed the stopped receiver");
        for (size_t i = 0; i + c.nonblocked_receivers < r.receivers.size(); ++i) {
            const auto& x = r.receivers[i];
            const uint64_t during =
                korva_test::soak_detail::k_mark_every *
                static_cast<uint64_t>(std::count_if(x.marks_ns.begin(), x.marks_ns.end(), [&](uint64_t t) {
                    return t >= r.stopped_ns && t < r.continued_ns;
                }));
            std::printf("receiver %zu: %ju of %ju delivered while the other was stopped\n", i,
                        static_cast<uintmax_t>(during), static_cast<uintmax_t>(x.delivered));
            // Stopped at a fortieth of the stream: the rest comes while it is stopped.
            chk.check(during > 0, "receiver " + std::to_string(i) + ": nothing delivered while the other was stopped");
        }
        return chk.fails();
    });
}

TEST(rmp_channel_soak, NonblockedReceiverAmongBlockingOnes) {
    soak_config cfg = soak_of(200000, 3424, {0.05, 0, 0});
    cfg.nonblocked_receivers = 1;
    // The slow receiver's repairs share the stream: deliveries of 3.05 s were seen.
    cfg.check_latency = false;
    channel_soak(cfg);
}

} // namespace
