// A short loss soak of the reliable receiver, in the everyday run and under the
// sanitizers (which take the shim's linked form).
#include "rmp_soak_run.h"

namespace {

TEST(rmp_soak_quick, FivePercentBothWaysThreeReceivers) {
    korva_test::soak_config cfg;
    cfg.packages = 100000;
    cfg.seed = 20261217;
    // The everyday run shares the machine with the whole suite; the slow set
    // holds the latency bound.
    cfg.check_latency = false;
    rmp_soak_run::soak(cfg);
}

} // namespace
