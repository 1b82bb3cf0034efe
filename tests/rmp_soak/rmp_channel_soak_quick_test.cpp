// A short loss soak over the library's own sender and receivers, built by the
// engine's creators, each a process: in the everyday run and under the sanitizers.
// The rup pair and the drills are in the slow set: they keep the default peer
// timeout, which two loaded cores under ASan outlast.
#include "rmp_soak_run.h"

namespace {

TEST(rmp_channel_soak_quick, FivePercentBothWaysThreeReceivers) {
    korva_test::soak_config cfg;
    cfg.packages = 20000;
    cfg.seed = 20261218;
    cfg.cache_len = korva_test::k_channel_ring_blocks;
    cfg.check_latency = false; // the slow set holds the 3 s bound
    cfg.deadline_s = 200;
    cfg.peer_timeout_us = 60000000;
    rmp_soak_run::soak(cfg, {}, korva_test::run_channel_soak);
}

} // namespace
