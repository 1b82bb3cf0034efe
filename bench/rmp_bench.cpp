// The reliable transport's receive side: checking and walking one data datagram
// beside a memcpy of it, and a receiving channel feeding a counting node beside
// a bare recvmmsg loop over the same 1,024 x 4,096-byte slots, both fed by a
// thread that blasts 64-byte datagrams on loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_console.h"

#include "event_engine/events_engine.h"
#include "rmp/rmp_decode.h"
#include "rmp/rmp_encode.h"
#include "rmp/rmp_node.h"
#include "rmp/rxp_dual_channel.h"

using namespace nm_tarn_api;

namespace {

// 33 + 13 x 103 + 98 = 1,470 bytes, 14 messages.
std::vector<uint8_t> odata_1470() {
    std::vector<std::vector<uint8_t>> msgs;
    std::vector<iovec> parts;
    for (int i = 0; i < 14; ++i) {
        // Thirteen messages of 103 bytes and one of 98 make 1,437 bytes of payload, which with the
        // 33 bytes of head gives 1,470.
        const uint32_t len = i < 13 ? 103 : 98;
        std::vector<uint8_t> m(len, static_cast<uint8_t>(i));
        // Each message opens with its own length in host byte order, and that length counts these
        // four bytes too.
        std::memcpy(m.data(), &len, 4);
        msgs.push_back(std::move(m));
    }
    // The vectors point into msgs, so msgs has to stay alive until rmp_put_odata has gathered
    // them.
    for (auto& m : msgs) {
        parts.push_back({m.data(), m.size()});
    }
    std::vector<uint8_t> out(2048);
    // The 2,048 bytes are only room to write in; the size returned by rmp_put_odata trims the
    // buffer to the datagram itself.
    out.resize(rmp_put_odata(out.data(), out.size(), rmp_odata_head{}, parts.data(), parts.size()));
    return out;
}

void BM_odata_memcpy(benchmark::State& state) {
    const std::vector<uint8_t> d = odata_1470();
    std::vector<uint8_t> to(d.size());
    for (auto _ : state) {
        std::memcpy(to.data(), d.data(), d.size());
        // Without these two barriers the compiler may drop a copy whose result nobody reads.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}

void BM_odata_check_and_walk(benchmark::State& state) {
    const std::vector<uint8_t> d = odata_1470();
    uint64_t sum = 0;
    for (auto _ : state) {
        const uint8_t* p = d.data();
        // Makes the pointer opaque to the compiler, so the checks cannot be folded or moved out of
        // the loop.
        benchmark::DoNotOptimize(p);
        rmp_common_head head;
        rmp_odata_view v;
        // The view is filled only if the head was taken, and v is used only once both calls have
        // succeeded.
        if (rmp_check_head(p, d.size(), head) != rmp_result::taken ||
            rmp_view_odata(p, d.size(), v) != rmp_result::taken) {
            state.SkipWithError("refused");
            break;
        }
        rmp_msg_walker w(v.payload_, v.payload_len_);
        const uint8_t* msg = nullptr;
        uint32_t len = 0;
        // Adding up the lengths gives the walk a result, which DoNotOptimize then keeps alive; the
        // message bodies are not read here.
        while (w.next(msg, len)) {
            sum += len;
        }
        benchmark::DoNotOptimize(sum);
    }
}

// ---- batch receive -------------------------------------------------------------

class blaster {
public:
    explicit blaster(uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        to_.sin_family = AF_INET;
        to_.sin_port = htons(port);
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The thread starts in the constructor's body, when the address is filled in and the
        // members, stop_ included, are initialised; run() reads both at once.
        th_ = std::thread([this] { run(); });
    }
    ~blaster() {
        // Relaxed order is enough, as the flag publishes no other data and join() does the
        // synchronising.
        stop_.store(true, std::memory_order_relaxed);
        // The join comes before the close, otherwise the thread could still send on a descriptor
        // that is closed or already reused.
        th_.join();
        ::close(fd_);
    }

private:
    void run() {
        static constexpr int k_batch = 64;
        char data[64] = {};
        // All 64 headers share this one vector and buffer, which works because sending only reads
        // them.
        iovec iov{data, sizeof(data)};
        mmsghdr msgs[k_batch] = {};
        for (auto& m : msgs) {
            m.msg_hdr.msg_name = &to_;
            m.msg_hdr.msg_namelen = sizeof(to_);
            m.msg_hdr.msg_iov = &iov;
            m.msg_hdr.msg_iovlen = 1;
        }
        // The flag is read once per batch, so up to 64 more datagrams can follow a stop.
        while (!stop_.load(std::memory_order_relaxed)) {
            ::sendmmsg(fd_, msgs, k_batch, 0);
        }
    }

    int fd_;
    sockaddr_in to_{};
    std::atomic<bool> stop_{false};
    std::thread th_;
};

// A lower bound per iteration: batches may overshoot it, so both receivers report what they really
// got.
constexpr uint64_t k_per_iteration = 100000;

uint16_t port_of(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // Host byte order, because the blaster applies htons itself.
    return ntohs(a.sin_port);
}

void BM_recv_bare_recvmmsg(benchmark::State& state) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays zero, so bind picks a free one and port_of reads it back for the blaster.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    // Asks for 67,108,864 bytes; the kernel silently caps the request at its configured maximum.
    const int big = 64 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    std::unique_ptr<uint8_t[]> staging(new uint8_t[1024 * 4096]);
    // The tables outlive a call but staging does not, so each run has to point every slot at the
    // new block.
    static iovec slots[1024];
    static sockaddr_in from[1024];
    static mmsghdr table[1024];
    for (int i = 0; i < 1024; ++i) {
        // Slot 3 starts at byte 12,288, and the last slot ends exactly at 4,194,304.
        slots[i] = {staging.get() + i * 4096, 4096};
        table[i].msg_hdr = {};
        table[i].msg_hdr.msg_name = &from[i];
        table[i].msg_hdr.msg_namelen = sizeof(from[i]);
        table[i].msg_hdr.msg_iov = &slots[i];
        table[i].msg_hdr.msg_iovlen = 1;
    }
    blaster b(port_of(fd));
    uint64_t total = 0, bytes = 0;
    for (auto _ : state) {
        uint64_t got = 0;
        while (got < k_per_iteration) {
            // Never sleeps: on an empty socket it returns -1, the inner loop is skipped and the
            // outer one polls again.
            const int n = ::recvmmsg(fd, table, 1024, MSG_DONTWAIT, nullptr);
            for (int i = 0; i < n; ++i) {
                bytes += table[i].msg_len;
                // The kernel overwrites this field with the size of the address it stored, so it
                // is reset before the header is used again.
                table[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
            }
            // A -1 must not reach the unsigned cast. With 99,900 received, a full batch ends the
            // iteration at 100,924, and all of them count.
            got += n > 0 ? static_cast<uint64_t>(n) : 0;
        }
        total += got;
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(static_cast<int64_t>(total));
    ::close(fd);
}

class counting_node : public rmp_node {
public:
    counting_node() : rmp_node(nullptr) {}
    void on_new_loop() override {}
    uint32_t on_recvdata(uint8_t*, uint32_t length, const sockaddr_in*, int) override {
        ++count;
        return length;
    }
    void on_timer() override {}
    // Not atomic, so on_recvdata has to run on the thread that reads the count.
    uint64_t count = 0;
};

void BM_recv_dual_channel(benchmark::State& state) {
    auto ee = std::make_shared<events_engine>();
    ee->open(10);
    counting_node node;
    node.open(ee, nullptr);
    auto ch = std::make_shared<rxp_dual_channel>();
    if (ch->open(&node, ee, rxp_send_channel::k_proto_unicast, "127.0.0.1", node.get_config(), 0, "") != E_OK) {
        state.SkipWithError("open failed");
        return;
    }
    node.add_recv_channel(ch);
    ee->check_once(0);
    // Declared last and so destroyed first: the sending thread is joined before the channel, node
    // and engine objects go away.
    blaster b(port_of(ch->get_sock_fd()));
    uint64_t total = 0;
    for (auto _ : state) {
        const uint64_t start = node.count;
        while (node.count - start < k_per_iteration) {
            // The channel is polled directly; the loop itself does not turn the engine.
            ch->check_once();
        }
        total += node.count - start;
    }
    state.SetItemsProcessed(static_cast<int64_t>(total));
    // The order matters: the node is closed, the engine gets two turns, the node is unloaded, and
    // only then is the engine closed.
    node.close();
    ee->check_once(0);
    ee->check_once(0);
    node.sync_unload();
    ee->close();
}

} // namespace

BENCHMARK(BM_odata_memcpy);
BENCHMARK(BM_odata_check_and_walk);
// Wall-clock time, since the datagrams come from another thread whose work the CPU time of this
// one would not show.
BENCHMARK(BM_recv_bare_recvmmsg)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_recv_dual_channel)->MinTime(1.0)->UseRealTime();

KORVA_BENCH_MAIN();
