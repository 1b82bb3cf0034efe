// The long loss soaks of the reliable receiver (label slow): separate processes
// in a private namespace, every datagram through the shim.
#include "rmp_soak_run.h"

namespace {

using korva_test::soak_config;

soak_config soak_of(uint64_t packages, uint64_t seed, lossy_udp_rates loss) {
    soak_config cfg;
    cfg.packages = packages;
    cfg.seed = seed;
    cfg.loss = loss;
    cfg.deadline_s = 300;
    return cfg;
}

TEST(rmp_soak, MillionPackagesAtFivePercentToThreeReceivers) {
    rmp_soak_run::soak(soak_of(1000000, 20261216, {0.05, 0, 0}));
}

TEST(rmp_soak, TenPercentBothWays) { rmp_soak_run::soak(soak_of(200000, 1010, {0.10, 0, 0})); }

TEST(rmp_soak, FivePercentWithReorderAndDuplicates) { rmp_soak_run::soak(soak_of(200000, 515, {0.05, 0.01, 0.01})); }

} // namespace

// The sender falls silent after its last package: each receiver reports once
// that no sender is left, after peer_timeout_us_ (5 s) and within 2 s more.
// The node clock moves only on timer ticks: on a loaded machine a late tick
// stamps the last heartbeat early (seen: 0.23 s).
TEST(rmp_soak, SenderKilledEachReceiverTimesOutOnce) {
    korva_test::soak_config cfg = soak_of(20000, 77, {0, 0, 0});
    cfg.kill_sender = true;
    rmp_soak_run::soak(cfg, rmp_soak_run::sender_killed_checks(4.5, 7.0));
}

// A slow nonblocked receiver among blocking ones: they lose nothing; it falls
// behind the released data and reports it.
TEST(rmp_soak, NonblockedReceiverAmongBlockingOnes) {
    korva_test::soak_config cfg = soak_of(200000, 4242, {0.05, 0, 0});
    cfg.receivers = 3;
    cfg.nonblocked_receivers = 1;
    rmp_soak_run::soak(cfg);
}
