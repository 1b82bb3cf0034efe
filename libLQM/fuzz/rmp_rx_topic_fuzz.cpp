// A receiver topic fed arbitrary datagrams from a few sources on 127.0.0.1, in
// both states, between timer steps and engine turns, with handlers that may
// refuse. Every delivered message must be whole (its length field equal to the
// length passed, 4..4,096) and the delivered sequences must rise strictly;
// each datagram lies in a buffer of its exact size, so ASan sees any over-read.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "event_engine/events_engine.h"
#include "fuzz_logging.h"
#include "log/smart_log.h"
#include "rmp/rmp_configure.h"
#include "rmp/rmp_events.h"
#include "rmp/rmp_rx_topic.h"
#include "rmp_frames.h"

using namespace nm_tarn_api;

namespace {

constexpr int k_sources = 4;

// Engine and sockets built once and shared by every run. Datagrams are handed to the topic from
// memory; the sockets supply real descriptors and addresses and take whatever it sends back.
struct world {
    std::shared_ptr<events_engine> ee = std::make_shared<events_engine>();
    int recv_fd = -1;
    uint16_t recv_port = 0;
    int src_fd[k_sources] = {};
    sockaddr_in src[k_sources] = {};

    static int bound(sockaddr_in& a) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port, so the real number is known only after
        // getsockname below.
        a.sin_port = 0;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            std::abort();
        }
        socklen_t n = sizeof(a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        return fd;
    }
    world() {
        korva_test::fuzz_logging_off();
        if (ee->open(10) != E_OK) {
            std::abort();
        }
        sockaddr_in a{};
        recv_fd = bound(a);
        recv_port = ntohs(a.sin_port);
        for (int i = 0; i < k_sources; ++i) {
            src_fd[i] = bound(src[i]);
        }
    }
    // Answers pile up on the sources' sockets; drop them.
    void drain() {
        uint8_t buf[2048];
        for (int i = 0; i < k_sources; ++i) {
            while (::recv(src_fd[i], buf, sizeof(buf), MSG_DONTWAIT) > 0) {
            }
        }
    }
};

world& the_world() {
    // Built on the first call and never deleted, so the engine and sockets outlast every run and
    // no destructor runs at exit.
    static world* w = new world();
    return *w;
}

class fuzz_node : public rxp_recver_face {
public:
    // Simulated time in microseconds, moved only by the timer operations and not by the wall
    // clock.
    uint64_t now = 5000000;
    rmp_configure cfg;
    std::shared_ptr<events_engine> ee;
    bool refuse_data = false;
    bool refuse_oob = false;
    // One more than the last delivered sequence, meaningful for the order check once any is set.
    // It is also the base for the mock ACK positions.
    uint64_t next_seq = 0;
    bool any = false;

    uint64_t now_us() const override { return now; }
    const rmp_configure& config() const override { return cfg; }
    const std::shared_ptr<events_engine>& engine() const override { return ee; }
    int raise_event(uint16_t id, void* rec, uint32_t) override {
        if (id == RMP_EVT_JOIN) {
            auto* e = static_cast<rmp_join_seq_evt*>(rec);
            if (e->user_data_len_ != 0 && e->user_data_ == nullptr) {
                std::abort();
            }
        }
        // One flag refuses both events and messages: nonzero refuses here, while on_data refuses
        // by returning 0.
        return refuse_data ? 1 : 0;
    }
    uint32_t on_data(uint8_t* msg, uint32_t len, const rmp_recv_ctx& ctx) override {
        uint32_t field = 0;
        std::memcpy(&field, msg, 4);
        // After sequence 7 next_seq is 8, so another 7 or anything lower aborts, while 8 passes
        // and so does a jump to 12. The first delivery is exempt because a stream may start
        // anywhere.
        if (len < 4 || len > 4096 || field != len || (any && ctx.seq_ <= next_seq - 1)) {
            std::abort();
        }
        if (refuse_data) {
            // Returns before any and next_seq change, so the refused message may be offered again
            // under the same sequence without tripping the order check.
            return 0;
        }
        volatile uint8_t last = msg[len - 1];
        (void)last;
        any = true;
        next_seq = ctx.seq_ + 1;
        return len;
    }
    uint32_t on_oob_data(const uint8_t* data, uint32_t len, uint32_t, uint64_t) override {
        if (len > 4096 - 16) {
            std::abort();
        }
        if (len != 0) {
            volatile uint8_t last = data[len - 1];
            (void)last;
        }
        return refuse_oob ? 0 : len;
    }
    const uint8_t* user_data(uint64_t& len) const override {
        len = 0;
        return nullptr;
    }
    uint32_t proto() const override { return 3; }
    rmp_node* node() override { return nullptr; }
};

struct reader {
    const uint8_t* p;
    size_t n;
    // Reads width bytes, at most 8, lowest byte first: 0x34 0x12 gives 0x1234. When too few are
    // left it returns false, consumes nothing and leaves v as it was.
    bool get(uint64_t& v, int width) {
        if (n < static_cast<size_t>(width)) {
            return false;
        }
        v = 0;
        for (int i = 0; i < width; ++i) {
            v |= static_cast<uint64_t>(p[i]) << (8 * i);
        }
        p += width;
        n -= width;
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    world& w = the_world();
    fuzz_node node;
    node.ee = w.ee;
    node.cfg.oob_ring_blocks_ = 8;
    node.cfg.max_recv_per_pass_ = 5;
    node.cfg.max_oob_per_pass_ = 3;
    // The default operation moves the clock by 1,000,000, so three in a row span this timeout.
    node.cfg.sender_timeout_us_ = 3000000;
    reader in{data, size};
    // One byte serves three ends: its remainder by 3 picks the start position, bit 3 sets a flag
    // for init, and the handshake operation uses it as a sequence. 9 gives ~0, 10 gives ~0 - 1 and
    // 11 stays 11, all three with bit 3 set.
    uint64_t start = 0;
    if (!in.get(start, 1)) {
        return 0;
    }
    // A real start, or one of the two join sentinels.
    const uint64_t begin = start % 3 == 0 ? ~0ULL : start % 3 == 1 ? ~0ULL - 1 : start;
    // The topic is built on node, which is declared earlier and so outlives it on every path out
    // of this function.
    auto topic = std::make_unique<rmp_rx_topic>(node);
    if (topic->init(w.ee, 0, 7, begin, 16, (start & 8) != 0, false) != E_OK) {
        std::abort();
    }
    const uint64_t key = rmp_frames::address_key("127.0.0.1", w.recv_port);
    uint64_t op = 0;
    while (in.get(op, 1)) {
        // The low two bits choose the source and the high four the operation: 0x32 is the
        // handshake from source 2. The timer, refusal and mock operations reuse the low bits as
        // their own argument.
        const int src = static_cast<int>(op % k_sources);
        switch (op >> 4) {
            case 0:
            case 1:
            case 2: { // a datagram of arbitrary bytes
                uint64_t len = 0;
                // The break leaves only the switch. A single leftover byte is not consumed by the
                // failed read and becomes the next operation.
                if (!in.get(len, 2)) {
                    break;
                }
                len = len % 1600;
                // Cut to the bytes that remain: a raw 1700 becomes 100, and 60 if only 60 are
                // left.
                len = len > in.n ? in.n : len;
                std::unique_ptr<uint8_t[]> copy(new uint8_t[len == 0 ? 1 : len]);
                std::memcpy(copy.get(), in.p, len);
                in.p += len;
                in.n -= len;
                topic->on_recvdata(copy.get(), static_cast<uint32_t>(len), &w.src[src], w.recv_fd);
                break;
            }
            case 3: { // the handshake and a join, so that the connected state is reached
                rmp_frames::identity id;
                id.h.topic = 7;
                id.peer_count = 1;
                // Each source is given its own peer id, 1 to 4, under the receive socket's address
                // key. The heartbeat's masks below must use the same id.
                id.entries = {{key, static_cast<uint8_t>(1 + src)}};
                const rmp_frames::bytes b = rmp_frames::encode(id);
                topic->on_recvdata(b.data(), static_cast<uint32_t>(b.size()), &w.src[src], w.recv_fd);
                // Set before the heartbeat, which announces the same position as its highest ACK
                // and five more as its highest send. The raw byte is used even when the topic
                // began from a sentinel.
                topic->set_recver_ack_seq(start);
                rmp_frames::heart_beat hb;
                hb.h.topic = 7;
                // The bit number is the peer id: source 2 is peer 3, so the mask is 8.
                hb.members.w0 = hb.conns.w0 = 1ULL << (1 + src);
                hb.max_ack_seq = start;
                hb.max_send_seq = start + 5;
                hb.oob_ack_seq = 0;
                const rmp_frames::bytes h = rmp_frames::encode(hb);
                topic->on_recvdata(h.data(), static_cast<uint32_t>(h.size()), &w.src[src], w.recv_fd);
                break;
            }
            case 4:
                // Steps grow with the square of the low four bits, from 1,000 for 0 to 256,000 for
                // 15, so both fine and coarse timing can be reached.
                node.now += 1000 * (1 + (op & 15)) * (1 + (op & 15));
                topic->handle_timer(node.now);
                break;
            case 5:
                node.refuse_data = (op & 1) != 0;
                node.refuse_oob = (op & 2) != 0;
                break;
            case 6:
                w.ee->check_once(0);
                break;
            case 7:
                topic->set_mock_mode((op & 1) != 0);
                // Places the mock ACK 0 to 7 past the next expected sequence. Bit 0 also sets the
                // mode above, so 0x73 turns it on and adds 3.
                topic->set_mock_ack(node.next_seq + (op & 7));
                break;
            // High values 8 to 15, half of all operation bytes, move the clock a full second.
            default:
                node.now += 1000000;
                topic->handle_timer(node.now);
                break;
        }
    }
    // The engine gets one more turn between close and sync_unload. The sockets are drained last,
    // once the topic is gone and can send no more, so that its answers do not pile up over the
    // runs.
    topic->close();
    w.ee->check_once(0);
    topic->sync_unload();
    topic.reset();
    w.drain();
    return 0;
}
