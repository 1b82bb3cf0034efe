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
