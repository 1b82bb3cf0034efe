#pragma once
// The checks and the run of a loss soak, shared by the quick and the slow set.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "netns_fixture.h"
#include "rmp_soak.h"

namespace rmp_soak_run {

using korva_test::soak_config;
using korva_test::soak_result;

// A shared machine stretches latency with its run queue: the bound grows with
// the load per core (never below the plain bound).
inline double load_per_core() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    return std::max(1.0, load / static_cast<double>(std::max(1L, cores)));
}

// The checks every loss soak makes; its failures, one a line.
inline std::string check_soak(const soak_config& cfg, const soak_result& r) {
    korva_test::netns_checks c;
    c.check(r.error.empty(), "run: " + r.error);
    c.check(r.receivers.size() == cfg.receivers, "every receiver reported");
    if (cfg.restart_sender) {
        return c.fails(); // no crash; what they deliver then is the drill's to print
    }
    const uint64_t kernel = r.after.rcvbuf_errors - r.before.rcvbuf_errors;
    // A rup datagram meets the loss on its sender's side and its receiver's.
    const double drop = cfg.rup ? 1 - (1 - cfg.loss.drop) * (1 - cfg.loss.drop) : cfg.loss.drop;
    for (size_t i = 0; i < r.receivers.size(); ++i) {
        const auto& x = r.receivers[i];
        const std::string who = "receiver " + std::to_string(i) + ": ";
        if (i == 0 && cfg.kill_receiver_after_s > 0) {
            continue; // killed and started again: its own checks
        }
        if (i + cfg.nonblocked_receivers >= cfg.receivers) {
            // Falls behind: says so, and never hands up a wrong or repeated package.
            c.check(x.wrong == 0, who + "a wrong package, the first expected " +
                                      std::to_string(x.first_wrong_expected) + " got " +
                                      std::to_string(x.first_wrong_got));
            c.check(x.catch_up_lines >= 1 && x.disconnects >= 1, who + "missed data without saying so");
            continue;
        }
        c.check(x.finished && x.delivered == cfg.packages, who + "delivered " + std::to_string(x.delivered));
        c.check(x.wrong == 0, who + "wrong packages, the first expected " + std::to_string(x.first_wrong_expected) +
                                  " got " + std::to_string(x.first_wrong_got));
        // Without loss a receiver behind its socket still asks for what is on its way: no bound then.
        c.check(drop == 0 || x.lost_count >= (drop - 0.02) * cfg.packages, who + "lost_count below the loss");
        c.check(drop == 0 || x.lost_count <= (drop + 0.02) * cfg.packages + kernel,
                who + "lost_count above the loss and kernel");
        c.check(cfg.loss.dup == 0 || x.redundant_count > 0, who + "no redundant package under duplication");
// Under ASan a clean run is what counts: its shadow memory, quarantine and
// slowness come on top of the bounds.
#ifndef __SANITIZE_ADDRESS__
        const double latency_bound_us = 3e6 * load_per_core();
        c.check(!cfg.check_latency || static_cast<double>(x.latency.max_us) <= latency_bound_us,
                who + "a delivery took over " + std::to_string(latency_bound_us / 1e6) + " s");
        // Its rings, the staging of its two sockets, and 16 MiB.
        const uint64_t bound = (cfg.cache_len + 1024ULL) * 4096 + 2 * (4ULL << 20) + (16ULL << 20);
        c.check(x.rss_peak_kb * 1024 <= bound, who + "resident peak " + std::to_string(x.rss_peak_kb) + " kB");
#endif
    }
    c.check(cfg.loss.drop == 0 || r.sender.repaired > 0, "no repair ran");
    return c.fails();
}

// RMP_SOAK_TUNE="packages,drop,rate,cache" changes a soak for a run by hand.
// more: the checks of one soak of its own.
using more_checks = std::function<std::string(const soak_config&, const soak_result&)>;

// The sender-killed drill: from the kill (r.sender.last_send_ns) on, each
// receiver raises event 15 with flag 0 once, lo to hi s after it, and logs
// "all sender timeout" each time it raises it. A stall of the whole machine
// before the kill may time the sender out once more: not counted, and may
// leave the last heartbeat it saw before the kill. hi grows with the load per
// core, lo shrinks with it.
inline more_checks sender_killed_checks(double lo, double hi) {
    return [lo, hi](const soak_config&, const soak_result& r) {
        korva_test::netns_checks c;
        const double load = load_per_core();
        const double low = lo / load, bound = hi * load;
        for (size_t i = 0; i < r.receivers.size(); ++i) {
            const auto& x = r.receivers[i];
            const std::string who = "receiver " + std::to_string(i) + ": ";
            uint64_t after_kill = 0;
            double first = 0;
            for (const uint64_t ns : x.sender_timeout_ns) {
                if (ns >= r.sender.last_send_ns && after_kill++ == 0) {
                    first = static_cast<double>(ns - r.sender.last_send_ns) / 1e9;
                }
            }
            c.check(after_kill == 1, who + "event 15 raised " + std::to_string(after_kill) + " times after the kill (" +
                                         std::to_string(x.sender_timeouts) + " in all)");
            c.check(after_kill == 0 || (first >= low && first <= bound),
                    who + "event 15 " + std::to_string(first) + " s after the kill, not within " + std::to_string(low) +
                        " to " + std::to_string(bound));
            c.check(x.timeout_lines == x.sender_timeouts, who + "\"all sender timeout\" logged " +
                                                              std::to_string(x.timeout_lines) + " times for " +
                                                              std::to_string(x.sender_timeouts) + " events");
        }
        return c.fails();
    };
}

// run: the scripted sender's soak, or run_channel_soak.
inline void soak(soak_config cfg, const more_checks& more = {},
                 soak_result (*run)(const soak_config&) = korva_test::run_soak) {
    if (const char* t = std::getenv("RMP_SOAK_TUNE")) {
        unsigned long long n = cfg.packages;
        std::sscanf(t, "%llu,%lf,%lf,%u", &n, &cfg.loss.drop, &cfg.datagrams_per_s, &cfg.cache_len);
        cfg.packages = n;
    }
    std::printf("soak seed %ju\n", static_cast<uintmax_t>(cfg.seed));
    std::fflush(stdout); // not again from the forked child
    const korva_test::netns_result r = korva_test::run_in_netns(
        [&] {
            const soak_result res = run(cfg);
            std::printf("%s", res.text().c_str());
            std::fflush(stdout);
            const std::string fails = check_soak(cfg, res) + (more ? more(cfg, res) : std::string());
            std::fflush(stdout); // what the checks printed
            return fails;
        },
        cfg.deadline_s + 60);
    if (r.kind == korva_test::netns_result::skipped) {
        GTEST_SKIP() << r.text;
    }
    EXPECT_EQ(r.kind, korva_test::netns_result::passed) << r.text;
}

} // namespace rmp_soak_run
