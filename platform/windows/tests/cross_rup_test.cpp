// Both builds speak one protocol: a Linux rup listener here and the Windows rup
// connector of cross_rup.exe under Wine exchange 100,000 checksummed packages
// each way on 127.0.0.1, each once and in order, without loss and with both
// processes' loss shims dropping 5% of what each socket sends and receives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cross_runner.h"
#include "event_engine/events_engine.h"
#include "lossy_udp.h"
#include "rxp_e2e_fixture.h"
#include "temp_dir.h"

namespace rxp_test {
namespace {

constexpr uint64_t k_n = 100000;
constexpr int k_max_s = 150;

long field(const std::string& out, const std::string& name) {
    const size_t at = out.find(" " + name + "=");
    return at == std::string::npos ? -1 : std::atol(out.c_str() + at + name.size() + 2);
}

void exchange(int loss_percent, uint64_t seed) {
    quiet_log();
    const lossy_udp_rates rates{loss_percent / 100.0, 0, 0};
    lossy_udp_configure(seed, &rates, &rates);
    single_engine eng;
    ASSERT_TRUE(eng.start(-1, 1));
    // The engine sleeps between its events: busy polling would spin one of a
    // two-core machine's cores beside Wine.
    eng.get_engine()->set_busypolling_para(~0ULL, ~0ULL, 0);
    order_check got;
    csp_handler_map_t h{{k_opcode, got.handler()}};
    auto l = eng.create_rup_listener_csp("127.0.0.1:0", h);
    ASSERT_NE(l, nullptr);
    const std::string work = korva_test::make_temp_dir("korva_cross_rup_");
    ASSERT_FALSE(work.empty());
    const auto t0 = std::chrono::steady_clock::now();
    korva_test::cross_run win("tests/cross_rup.exe",
                              {"127.0.0.1:" + std::to_string(bound_port(l)), std::to_string(k_n),
                               std::to_string(loss_percent), std::to_string(seed + 1), std::to_string(k_max_s)},
                              work, std::chrono::seconds(k_max_s + 30));
    const bool joined =
        korva_test::wait_until([&] { return l->get_rmp()->get_connected_member_count() == 1 || win.done(); }, 60000ms);
    EXPECT_TRUE(joined && !win.done()) << l->get_rmp()->dump();
    if (joined && !win.done()) {
        // Every wait within the program's own budget: a stalled exchange ends in both
        // summaries, not in a kill at the deadline.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(k_max_s);
        EXPECT_TRUE(post_counted_stream(*l, k_n, 7919, until)) << l->get_rmp()->dump();
        EXPECT_TRUE(korva_test::wait_until(
            [&] { return got.next.load() == k_n || win.done(); },
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())))
            << got.next.load() << "\n"
            << l->get_rmp()->dump();
        // After everything from the connector: it may end once this has come too.
        while (!post_stop(*l) && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
    }
    const korva_test::cross_result& r = win.join();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(got.next.load(), k_n);
    EXPECT_EQ(got.faults.load(), 0u) << got.first_fault;
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out) << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(field(r.output, "in"), static_cast<long>(k_n)) << r.output;
    EXPECT_EQ(field(r.output, "faults"), 0) << r.output;
    lossy_udp_counts sent{}, recv{};
    lossy_udp_get_counts(LOSSY_UDP_SEND, &sent);
    lossy_udp_get_counts(LOSSY_UDP_RECV, &recv);
    if (loss_percent > 0) {
        EXPECT_GT(sent.dropped, 0u);
        EXPECT_GT(recv.dropped, 0u);
        EXPECT_GT(field(r.output, "dropped_out"), 0) << r.output;
        EXPECT_GT(field(r.output, "dropped_in"), 0) << r.output;
    }
    std::printf("rup cross at %d%%: %ju packages each way in %.1f s (Linux dropped %ju sent, %ju received)\n%s",
                loss_percent, static_cast<uintmax_t>(k_n), s, static_cast<uintmax_t>(sent.dropped),
                static_cast<uintmax_t>(recv.dropped), r.output.c_str());
    teardown({l}, {&eng});
    korva_test::remove_tree(work);
}

TEST(CrossRup, WindowsAndLinuxNodesWithoutLoss) { exchange(0, 6101); }

TEST(CrossRup, WindowsAndLinuxNodesAtFivePercent) { exchange(5, 6203); }

} // namespace
} // namespace rxp_test
