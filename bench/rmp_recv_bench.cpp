// The reliable transport's receiving side from memory: the receive window
// placing and publishing 100-byte messages, 14 to a datagram, and a receiver
// topic delivering them to a counting handler, each beside a memcpy of the same
// messages into 4,096-byte blocks. The topic's answers are closed, so that the
// figure is the delivery path and not the kernel's send of its ACKs.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_console.h"

#include "event_engine/events_engine.h"
#include "log/smart_log.h"
#include "rmp/recv_wnd.h"
#include "rmp/rmp_configure.h"
#include "rmp/rmp_decode.h"
#include "rmp/rmp_encode.h"
#include "rmp/rmp_rx_topic.h"

using namespace nm_tarn_api;

namespace {

constexpr uint32_t k_msgs = 14;
constexpr uint32_t k_msg_len = 100;
// Must stay a power of two, because the baseline finds a block with seq & (k_blocks - 1).
constexpr uint64_t k_blocks = 4096;

// One data datagram of 14 messages of 100 bytes from sequence seq, for peer 1.
std::vector<uint8_t> datagram(uint64_t seq) {
    std::vector<std::vector<uint8_t>> msgs;
    std::vector<iovec> parts;
    for (uint32_t i = 0; i < k_msgs; ++i) {
        std::vector<uint8_t> m(k_msg_len, static_cast<uint8_t>(i));
        // The length prefix includes its own four bytes; the baseline below relies on that to step
        // from message to message.
        std::memcpy(m.data(), &k_msg_len, 4);
        msgs.push_back(std::move(m));
    }
    for (auto& m : msgs) {
        parts.push_back({m.data(), m.size()});
    }
    rmp_odata_head h;
    // Topic 1 and member bit 1 have to agree with the identity and heartbeat that
    // BM_rx_topic_deliver feeds its topic.
    h.head_.topic_id_ = 1;
    h.member_status_.set(1);
    h.seq_ = seq;
    std::vector<uint8_t> out(2048);
    out.resize(rmp_put_odata(out.data(), out.size(), h, parts.data(), parts.size()));
    return out;
}

// The traffic lines are DEBUG; a running receiver logs at WARN.
void quiet_log() { singleton<smart_log_handler, 0>::inst()->set_log_level(LOG_LEVEL_WARN, LOG_LEVEL_ERR); }

// Patches the sequence number in place, in host byte order, so that one datagram serves a whole
// run without being rebuilt. The buffer must hold at least a full head.
void set_seq(std::vector<uint8_t>& d, uint64_t seq) { std::memcpy(d.data() + offsetof(rmp_odata_head, seq_), &seq, 8); }

// The baseline: the same messages copied into consecutive 4,096-byte blocks.
void BM_memcpy_into_blocks(benchmark::State& state) {
    const std::vector<uint8_t> d = datagram(0);
    std::unique_ptr<uint8_t[]> ring(new uint8_t[k_blocks * 4096]);
    uint64_t seq = 0;
    for (auto _ : state) {
        // Every iteration reads the same source, while the destination moves on through 16 MiB of
        // blocks.
        const uint8_t* p = d.data() + sizeof(rmp_odata_head);
        for (uint32_t i = 0; i < k_msgs; ++i) {
            uint32_t len = 0;
            // Copied rather than read through a cast pointer, as nothing guarantees that a message
            // is aligned for a 4-byte load.
            std::memcpy(&len, p, 4);
            // Message 4,097 lands in block 1, at byte 4,096. Only its 100 bytes are written; the
            // rest of the block is left alone.
            std::memcpy(ring.get() + (seq & (k_blocks - 1)) * 4096, p, len);
            p += len;
            ++seq;
        }
        benchmark::DoNotOptimize(ring.get());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(seq));
}

void BM_recv_wnd_push_and_parse(benchmark::State& state) {
    quiet_log();
    auto ring = std::make_shared<detail::recv_wnd::ring_t>(k_blocks, true);
    detail::recv_wnd w;
    w.init(ring, 1, 1, false);
    // The window has to begin at the number of the first datagram, or that datagram would not be
    // next in order.
    w.set_begin_seq(0);
    std::vector<uint8_t> d = datagram(0);
    sockaddr_in from{};
    uint64_t seq = 0;
    for (auto _ : state) {
        set_seq(d, seq);
        rmp_odata_view v;
        rmp_view_odata(d.data(), d.size(), v);
        w.push_package(v, &from);
        w.parse_cache_package();
        // One lap has room for 292 whole datagrams (4,088 of 4,096 blocks), so a longer run
        // depends on blocks being given back here.
        ring->set_data_head_idx(ring->get_free_head_idx()); // the reader keeps up
        seq += k_msgs;
    }
    // The loop ignores the results of its calls, so this is where a lost or refused datagram
    // shows: after 3 iterations both numbers must be 42.
    if (w.sync_no() != seq) {
        state.SkipWithError("not in order");
    }
    state.SetItemsProcessed(static_cast<int64_t>(seq));
}

// The least a receiver topic needs from its owner: a default configuration, an engine, and
// callbacks that accept the data and count it.
class bench_node : public rxp_recver_face {
public:
    rmp_configure cfg;
    std::shared_ptr<events_engine> ee;
    // Nothing here advances this clock, so a topic that asks for the time sees none pass during
    // the run.
    uint64_t now = 1000000;
    uint64_t count = 0;

    uint64_t now_us() const override { return now; }
    const rmp_configure& config() const override { return cfg; }
    const std::shared_ptr<events_engine>& engine() const override { return ee; }
    int raise_event(uint16_t, void*, uint32_t) override { return 0; }
    uint32_t on_data(uint8_t*, uint32_t len, const rmp_recv_ctx&) override {
        ++count;
        return len;
    }
    uint32_t on_oob_data(const uint8_t*, uint32_t len, uint32_t, uint64_t) override { return len; }
    const uint8_t* user_data(uint64_t& len) const override {
        len = 0;
        return nullptr;
    }
    uint32_t proto() const override { return 3; }
    rmp_node* node() override { return nullptr; }
};

int bound_socket(sockaddr_in& a) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Port zero lets bind choose; getsockname then writes the real address back into a, which the
    // callers need.
    a = sockaddr_in{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t n = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return fd;
}

// The 64-bit key of an address as it lies on the wire.
uint64_t key_of(const sockaddr_in& a) {
    uint64_t k = 0;
    std::memcpy(&k, &a.sin_addr.s_addr, 4);
    std::memcpy(reinterpret_cast<uint8_t*>(&k) + 4, &a.sin_port, 2);
    return k;
}

void BM_rx_topic_deliver(benchmark::State& state) {
    quiet_log();
    bench_node node;
    node.ee = std::make_shared<events_engine>();
    node.ee->open(10);
    sockaddr_in local{}, sender{};
    const int sock = bound_socket(local);
    // This function sends nothing through the second socket; it supplies a real, bound address to
    // name as the sender.
    const int sender_fd = bound_socket(sender);
    {
        // The topic refers to node, and this inner scope destroys it before the engine is closed
        // below.
        rmp_rx_topic topic(node);
        if (topic.init(node.ee, 0, 1, 0, k_blocks, false, false) != E_OK) {
            state.SkipWithError("init failed");
            return;
        }
        // The handshake gives peer id 1, the heartbeat joins at 0.
        std::vector<uint8_t> id(64);
        rmp_sender_identity_pack ih;
        ih.head_.topic_id_ = 1;
        ih.peer_count_ = 1;
        // Pairs the key of this receiver's own socket address with peer id 1, the same id whose
        // bit the heartbeat and the data carry.
        uuid_to_peerid e{key_of(local), 1};
        id.resize(rmp_put_identity(id.data(), id.size(), ih, &e, 1, nullptr, 0, nullptr, 0, nullptr, 0));
        // Packets are handed straight to the topic, so receiving them costs no system call. The
        // identity goes first, as the heartbeat already uses the id it assigns.
        topic.on_recvdata(id.data(), static_cast<uint32_t>(id.size()), &sender, sock);
        rmp_heart_beat_pack hb;
        hb.head_.topic_id_ = 1;
        hb.member_status_.set(1);
        hb.conn_status_.set(1);
        hb.max_ack_seq_ = 0;
        topic.on_recvdata(reinterpret_cast<const uint8_t*>(&hb), sizeof(hb), &sender, sock);
        // The results of both calls are ignored above, so this check catches a refused identity or
        // heartbeat.
        if (!topic.is_connected()) {
            state.SkipWithError("not joined");
            return;
        }
        // Comes after the join, so the handshake itself still runs with answers open.
        topic.close_response();
        std::vector<uint8_t> d = datagram(0);
        uint64_t seq = 0;
        for (auto _ : state) {
            set_seq(d, seq);
            topic.on_recvdata(d.data(), static_cast<uint32_t>(d.size()), &sender, sock);
            seq += k_msgs;
        }
        // Compared right after the loop without waiting: each message must have reached on_data
        // exactly once by then, 14,000 for 1,000 datagrams.
        if (node.count != seq) {
            state.SkipWithError("not all delivered");
        }
        state.SetItemsProcessed(static_cast<int64_t>(seq));
        // The topic is closed, the engine gets a turn, and the topic is unloaded while engine and
        // node still exist.
        topic.close();
        node.ee->check_once(0);
        topic.sync_unload();
    }
    node.ee->close();
    node.ee->check_once(0);
    node.ee->sync_unload();
    ::close(sock);
    ::close(sender_fd);
}

} // namespace

BENCHMARK(BM_memcpy_into_blocks);
BENCHMARK(BM_recv_wnd_push_and_parse);
BENCHMARK(BM_rx_topic_deliver);

KORVA_BENCH_MAIN();
