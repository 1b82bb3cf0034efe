// rmp and ump under Wine on loopback multicast: rmp_group.exe inside a private network
// namespace (224.0.0.0/4 routed to lo, lo the only interface), with a Wine
// server started there, since Wine makes every socket in its server. A server
// outside would give the program the host's sockets.
#include <gtest/gtest.h>

#include <string>

#include "cross_runner.h"
#include "netns_fixture.h"
#include "temp_dir.h"

namespace {

constexpr int k_packages = 20000;
constexpr int k_max_s = 60;

std::string group_run() {
    korva_test::netns_checks chk;
    korva_test::private_wine_server server;
    const std::string why = server.start();
    chk.check(why.empty(), "no Wine server in the namespace: " + why);
    if (!why.empty()) {
        return chk.fails();
    }
    const std::string work = korva_test::make_temp_dir("korva_rmp_group_");
    const korva_test::cross_result r = korva_test::run_windows_program(
        "tests/rmp_group.exe", {"239.7.7.9", "31001", std::to_string(k_packages), std::to_string(k_max_s)}, work,
        std::chrono::seconds(k_max_s * 2 + 20));
    korva_test::remove_tree(work);
    chk.check(r.started && !r.timed_out && r.exit_code == 0, "rmp_group.exe failed:\n" + r.output);
    const std::string want = "bound=0.0.0.0:31001 ump=0.0.0.0:31006 joined=1 in=" + std::to_string(k_packages) + "," +
                             std::to_string(k_packages) + "," + std::to_string(k_packages) + " faults=0";
    chk.check(r.output.find(want) != std::string::npos, "want \"" + want + "\" in:\n" + r.output);
    std::printf("%s", r.output.c_str());
    return chk.fails();
}

TEST(RmpGroupUnderWine, OpenCloseAndThreeReceiversInAPrivateNamespace) {
    const korva_test::netns_result r = korva_test::run_in_netns(group_run, k_max_s * 2 + 120);
    if (r.kind == korva_test::netns_result::skipped) {
        GTEST_SKIP() << r.text;
    }
    EXPECT_EQ(r.kind, korva_test::netns_result::passed) << r.text;
}

} // namespace
