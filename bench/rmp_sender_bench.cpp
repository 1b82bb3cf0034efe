// The reliable sender's parts beside their baselines, in one run:
// - the send window batching 100-byte messages of a 4,096-block ring to a
//   loopback socket, beside a bare loop that builds the same vectors and calls
//   sendmmsg (goal: at least 0.9x the messages per second);
// - an ACK of a member that holds no minimum among 127 joined members, beside
//   the same ACK followed by a full rescan (goal: at most 0.3x the time);
// - the default repairer resending from the send ring (goal: at least 0.8x the
//   send window's messages per second).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_console.h"
#include "fake_sender_node.h"
#include "log/smart_log.h"
#include "rmp/member_manager.h"
#include "rmp/rmp_repairer.h"
#include "rmp/rxp_send_channel.h"
#include "rmp/send_wnd.h"

using namespace nm_tarn_api;
using namespace rmp_test;

namespace {

constexpr uint64_t k_blocks = 4096;
constexpr uint32_t k_msg = 100;

// A loopback socket nobody reads: the kernel drops what overflows it.
struct sink_socket {
    sink_socket() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = loopback(0);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t n = sizeof(addr);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &n);
    }
    ~sink_socket() { ::close(fd); }
    int fd = -1;
    sockaddr_in addr{};
};

struct send_setup {
    send_setup() : ring(k_blocks, 128) {
        ring.publish(k_blocks, k_msg);
        ch = std::make_shared<rxp_send_channel>();
        ch->open(rxp_send_channel::k_proto_unicast, sink.addr, node.cfg);
        node.channels.push_back(ch);
        node.members.set(1);
    }
    fake_sender_node node;
    sink_socket sink;
    send_ring ring;
    std::shared_ptr<rxp_send_channel> ch;
};

void BM_send_window(benchmark::State& state) {
    send_setup s;
    detail::send_wnd wnd(s.node);
    wnd.init(s.ring.reader, 0, 7, false);
    uint64_t total = 0;
    for (auto _ : state) {
        wnd.set_send_seq(0);
        while (wnd.get_send_seq() < k_blocks) {
            const uint32_t n = wnd.pop_rb_data(k_blocks - wnd.get_send_seq(), s.node.members, 32, 1470, 1);
            uint32_t sent = 0;
            s.ch->send_to_group(wnd.iovecs(), wnd.iov_counts(), n, sent);
            total += wnd.advance(sent);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(total));
}

void BM_send_bare_sendmmsg(benchmark::State& state) {
    send_setup s;
    const int fd = s.ch->get_sock_fd();
    std::vector<rmp_odata_head> heads(1024);
    std::vector<iovec> iov(32768);
    std::vector<mmsghdr> msgs(1024);
    uint64_t total = 0;
    for (auto _ : state) {
        uint64_t seq = 0;
        while (seq < k_blocks) {
            uint64_t avail = 0;
            const iovec* d = s.ring.reader->itc_get_the_data(seq, avail);
            uint32_t i = 0;
            uint32_t vi = 0;
            uint64_t k = 0;
            while (k < avail && i < 1024) {
                heads[i].seq_ = seq + k;
                msgs[i].msg_hdr = {};
                msgs[i].msg_hdr.msg_name = &s.sink.addr;
                msgs[i].msg_hdr.msg_namelen = sizeof(s.sink.addr);
                msgs[i].msg_hdr.msg_iov = &iov[vi];
                iov[vi++] = {&heads[i], sizeof(rmp_odata_head)};
                uint64_t len = sizeof(rmp_odata_head);
                uint32_t m = 0;
                while (k < avail && m < 31 && len + d[k].iov_len < 1470) {
                    len += d[k].iov_len;
                    iov[vi++] = d[k++];
                    ++m;
                }
                heads[i].data_len_ = static_cast<uint16_t>(len);
                msgs[i].msg_hdr.msg_iovlen = m + 1;
                ++i;
            }
            const int r = ::sendmmsg(fd, msgs.data(), i, MSG_DONTWAIT);
            uint64_t done = 0;
            for (int j = 0; j < r; ++j) {
                done += msgs[static_cast<size_t>(j)].msg_hdr.msg_iovlen - 1;
            }
            seq += done;
            total += done;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(total));
}

struct ack_setup {
    ack_setup() : ring(k_blocks), table(node) {
        node.send = 1ULL << 40; // the bound never bites
        table.init(ring.reader, 0, 0);
        const sockaddr_in a = loopback(9000);
        for (uint8_t p = 1; p <= 127; ++p) {
            table.add_member(p, false);
            table.handle_ack(make_ack(p, 0, 1000, ~0ULL, rmp_ack_state(false, true)), &a);
        }
        for (uint8_t p = 0; p < 127; ++p) {
            acks[p] = make_ack(static_cast<uint8_t>(p + 1), 0, ~0ULL, ~0ULL, rmp_ack_state(false, true));
        }
    }
    fake_sender_node node;
    send_ring ring;
    detail::member_manager table;
    rmp_ack_pack acks[127];
};

// Peers 2..127 move; peer 1 holds the minimum.
template <bool k_rescan>
void ack_loop(benchmark::State& state) {
    ack_setup s;
    const sockaddr_in a = loopback(9000);
    uint64_t seq = 1;
    uint32_t p = 1;
    for (auto _ : state) {
        rmp_ack_pack& ack = s.acks[p];
        ack.ack_seq_ = seq;
        ack.max_free_seq_ = seq + 1000; // a receiver's window moves with its ACKs
        benchmark::DoNotOptimize(s.table.handle_ack(ack, &a));
        if (k_rescan) {
            benchmark::DoNotOptimize(s.table.update_ack_seq());
        }
        if (++p == 127) {
            p = 1;
            ++seq;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_handle_ack(benchmark::State& state) { ack_loop<false>(state); }
void BM_handle_ack_full_rescan(benchmark::State& state) { ack_loop<true>(state); }

void BM_repair_default(benchmark::State& state) {
    send_setup s;
    std::mutex m;
    detail::rmp_repairer r(s.node, m);
    r.open(nullptr);
    r.init(s.ring.mgr, 0, 7, false);
    const uint64_t table = r.get_table_size();
    uint64_t total = 0;
    uint64_t base = 0;
    for (auto _ : state) {
        s.node.clock += 1000; // past the 100 us rule
        for (uint64_t q = 0; q < table; ++q) {
            r.push_rdata(base + q, s.node.members, s.node.clock);
        }
        while (r.queued() != 0) {
            r.on_ntf();
        }
        total += table;
        base = (base + table) % (k_blocks - table);
    }
    state.SetItemsProcessed(static_cast<int64_t>(total));
}

} // namespace

BENCHMARK(BM_send_bare_sendmmsg)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_send_window)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_repair_default)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_handle_ack_full_rescan)->MinTime(0.5);
BENCHMARK(BM_handle_ack)->MinTime(0.5);

// As in production: traffic lines (DEBUG) off.
const bool g_quiet = [] {
    singleton<smart_log_handler, 0>::inst()->set_log_level(LOG_LEVEL_WARN, LOG_LEVEL_CHECK);
    return true;
}();

KORVA_BENCH_MAIN();
