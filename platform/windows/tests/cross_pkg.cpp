// A Windows program for the package cross test: the package channel on
// single_engine connects to <address>, reopens after every close, checks the
// numbered packages 100 it receives, and sends a package 200 every 100 ms from
// an engine timer. Package 900 ends the run. Prints a line after each teardown
// step, then one summary line; exits 0 when every package came whole and in
// order and each connect had its close.
//
//   cross_pkg <address> <max seconds> <connect at which to sample handles>
//
// Package 100: u64 sequence | pattern_body(rest, sequence).
// Package 200: u32 connect number | u32 sequence in that connect |
//              u64 packages 100 received | pattern_body(rest, sequence).
// Package 900: u64 packages 100 sent.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "chan_test_util.h"
#include "exit_line.h"

using namespace zub_test;

namespace {

constexpr uint32_t k_op_data = 100;
constexpr uint32_t k_op_tick = 200;
constexpr uint32_t k_op_stop = 900;

struct run_state {
    // Engine thread only, but read by main after the engine has stopped.
    uint64_t in = 0;
    int errors = 0;
    int cur_conn = 0;
    uint32_t conn_seq = 0;
    uint64_t out = 0;
    size_t handles_warm = 0;
    size_t handles_end = 0;
    long rss_warm = 0;
    long rss_end = 0;
    uint64_t expected = 0;
    std::atomic<bool> stopped{false};
};

void complain(run_state& st, const char* what, uint64_t seq) {
    if (++st.errors <= 5) {
        std::printf("cross_pkg: %s at package %" PRIu64 "\n", what, seq);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::printf("usage: cross_pkg <address> <max seconds> <sample connect>\n");
        return 2;
    }
    const std::string addr = argv[1];
    const int max_s = std::atoi(argv[2]);
    const int warm_at = std::atoi(argv[3]);
    korva_test::say_at_exit("cross_pkg");
    run_state st;
    nm_tarn_api::single_engine eng;
    if (!eng.start(-1, 1)) {
        std::printf("cross_pkg: the engine did not start\n");
        return 1;
    }
    csp_handler_map_t m;
    m[k_op_data] = [&st](const std::shared_ptr<csp_channel_api>&, package_info& r) {
        const auto* body = reinterpret_cast<const char*>(std::get<2>(r));
        const size_t len = std::get<3>(r) < 0 ? 0 : static_cast<size_t>(std::get<3>(r));
        if (len < 8) {
            complain(st, "short body", st.in);
        } else {
            const uint64_t seq = korva_test::get_le(body, 0, 8);
            if (seq != st.in) {
                complain(st, "out of order", seq);
            } else if (std::string(body + 8, len - 8) !=
                       korva_test::pattern_body(len - 8, static_cast<uint32_t>(seq))) {
                complain(st, "damaged body", seq);
            }
        }
        ++st.in;
        return 0;
    };
    mini_ep* epp = nullptr;
    m[k_op_stop] = [&st, &epp](const std::shared_ptr<csp_channel_api>&, package_info& r) {
        if (std::get<3>(r) >= 8) {
            st.expected = korva_test::get_le(std::get<2>(r), 0, 8);
        }
        epp->stop_reopening();
        st.handles_end = open_fd_count();
        st.rss_end = rss_kb();
        st.stopped.store(true, std::memory_order_release);
        return 0;
    };
    mini_ep ep(eng, m);
    epp = &ep;
    auto tick = eng.create_timer(2, 100000, [&st, &ep, warm_at](uint32_t) {
        const int c = ep.connects();
        if (c <= ep.closes() || st.stopped.load(std::memory_order_relaxed)) {
            return 0;
        }
        if (c != st.cur_conn) {
            st.cur_conn = c;
            st.conn_seq = 0;
            if (c == warm_at) {
                st.handles_warm = open_fd_count();
                st.rss_warm = rss_kb();
            }
        }
        std::string body(16, '\0');
        korva_test::put_le(body, 0, static_cast<uint32_t>(c), 4);
        korva_test::put_le(body, 4, st.conn_seq, 4);
        korva_test::put_le(body, 8, st.in, 8);
        body += korva_test::pattern_body(20 + st.conn_seq % 200, st.conn_seq);
        ep.lock().lock();
        const bool ok = post(ep.ch(), k_op_tick, body.data(), static_cast<uint32_t>(body.size()));
        ep.lock().unlock();
        if (ok) {
            ++st.conn_seq;
            ++st.out;
        }
        return 0;
    });
    if (!tick || !ep.open(addr)) {
        std::printf("cross_pkg: the channel did not open\n");
        return 1;
    }
    // Ends once the peer has said stop and closed the last connection.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(max_s);
    while (std::chrono::steady_clock::now() < end &&
           !(st.stopped.load(std::memory_order_acquire) && ep.closes() == ep.connects())) {
        std::this_thread::sleep_for(10ms);
    }
    const auto done = [](const char* step) {
        std::printf("cross_pkg: teardown: %s\n", step);
        std::fflush(stdout);
    };
    ep.stop_reopening();
    eng.stop();
    done("engine stopped");
    eng.join();
    done("engine joined");
    tick->sync_unload();
    ep.unload();
    done("channel unloaded");
    eng.sync_unload();
    done("engine unloaded");
    const bool stopped = st.stopped.load(std::memory_order_acquire);
    std::printf("cross_pkg: connects=%d closes=%d in=%" PRIu64 " expected=%" PRIu64 " out=%" PRIu64
                " errors=%d stopped=%d handles_warm=%zu handles_end=%zu rss_kb_warm=%ld rss_kb_end=%ld\n",
                ep.connects(), ep.closes(), st.in, st.expected, st.out, st.errors, stopped ? 1 : 0, st.handles_warm,
                st.handles_end, st.rss_warm, st.rss_end);
    std::fflush(stdout);
    const bool good = stopped && st.errors == 0 && st.in == st.expected && ep.closes() == ep.connects();
    return good ? 0 : 1;
}
