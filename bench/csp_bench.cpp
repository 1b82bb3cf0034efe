// Loopback TCP throughput: the socket channel's send pass draining one output
// ring, beside a plain loop of send() calls of the same block sizes. Both
// count a run as done only when the peer has read every byte.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench_console.h"

#include "csp_channel/csp_channel.h"
#include "data_struct/itc_channel_de.h"
#include "data_struct/itc_mgr.h"
#include "event_engine/events_engine.h"

using namespace nm_tarn_api;

namespace {

using steady = std::chrono::steady_clock;

// Binding to port 0 lets the kernel pick a free port, which getsockname then reads back for the
// caller in host byte order. On a bind or listen failure it returns -1 and leaves port as it was.
int listen_loopback(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    // getsockname reads this as the room available and overwrites it with the size used, so it
    // must be set before the call.
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// The poll bounds the wait, since a bare accept would block for good if the peer had not
// connected. A timeout and a failed accept both give -1.
int accept_within(int lfd, int ms) {
    pollfd p{lfd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1 ? ::accept(lfd, nullptr, nullptr) : -1;
}

// Drains a socket on its own thread and counts the bytes.
class drain {
public:
    explicit drain(int fd) : fd_(fd), th_([this] { run(); }) {}
    // The order matters: run() uses fd_ until the join, so closing earlier would pull the
    // descriptor from under it. An idle thread notices stop_ within about one 10 ms poll.
    ~drain() {
        stop_ = true;
        th_.join();
        ::close(fd_);
    }
    // Spins without yielding until the reader has counted total bytes, and the deadline also ends
    // the wait when run() has already left its loop. A total of 0 succeeds at once.
    bool wait_for(uint64_t total, int ms) const {
        const auto end = steady::now() + std::chrono::milliseconds(ms);
        while (got_.load(std::memory_order_acquire) < total) {
            if (steady::now() > end) {
                return false;
            }
        }
        return true;
    }
    uint64_t got() const { return got_.load(std::memory_order_acquire); }

private:
    void run() {
        std::vector<char> buf(1 << 18);
        while (!stop_.load(std::memory_order_relaxed)) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) != 1) {
                continue;
            }
            const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
            // 0 means the peer closed its end and a negative value is an error. Either ends the
            // thread, and got_ keeps its last count.
            if (n <= 0) {
                break;
            }
            got_.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
        }
    }
    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> got_{0};
    // Declared last because the constructor starts the thread here: run() reads fd_, stop_ and
    // got_, which must be initialised by then.
    std::thread th_;
};

void set_nodelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

void BM_plain_send(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    uint16_t port = 0;
    const int lfd = listen_loopback(port);
    const int cfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(cfd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        state.SkipWithError("connect failed");
        return;
    }
    set_nodelay(cfd);
    // One thread can connect first and accept afterwards, because the kernel completes the
    // handshake into the listen backlog.
    auto sink = std::make_unique<drain>(accept_within(lfd, 3000));
    std::vector<char> blk(size, 'x');
    uint64_t sent = 0;
    for (auto _ : state) {
        std::memset(blk.data(), 'x', size); // the channel's writer fills its block too
        const ssize_t n = ::send(cfd, blk.data(), size, MSG_NOSIGNAL);
        // A short count would leave sent out of step with what the peer can receive, so the run
        // stops instead of resending the rest.
        if (n != static_cast<ssize_t>(size)) {
            state.SkipWithError("send failed");
            break;
        }
        sent += size;
    }
    // This comes after the timed loop, so it checks delivery without adding to the measured time.
    if (!sink->wait_for(sent, 10000)) {
        state.SkipWithError("peer did not get everything");
    }
    state.SetBytesProcessed(static_cast<int64_t>(sent));
    ::close(cfd);
    sink.reset();
    ::close(lfd);
}

// ring must be set before open(), because on_connected hands it over as soon as the connection is
// up. attached turns true when both the connect and set_output_mgr succeed, and its release store
// pairs with the acquire load in BM_channel_send_pass.
class bench_channel : public csp_channel {
public:
    std::shared_ptr<itc_mgr> ring;
    std::atomic<bool> attached{false};

protected:
    void on_connected(int code) override {
        if (code == 0 && set_output_mgr(ring, "csp_channel_reader") == 0) {
            attached.store(true, std::memory_order_release);
        }
    }
};

void BM_channel_send_pass(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    auto ee = std::make_shared<events_engine>();
    if (ee->open(10) != 0) {
        state.SkipWithError("engine open failed");
        return;
    }
    // Created after the early return above, which therefore has no thread to join.
    std::atomic<bool> run{true};
    std::thread engine_thread([&] {
        while (run.load(std::memory_order_relaxed)) {
            ee->check_once(1);
        }
    });

    uint16_t port = 0;
    const int lfd = listen_loopback(port);
    auto de = std::make_shared<itc_channel_de>();
    de->writer_open(4096, size, 0, false, 64);
    auto ch = std::make_shared<bench_channel>();
    ch->ring = std::make_shared<itc_mgr>(de);
    // Stays empty if open() fails. attached then stays false too, so the branch that dereferences
    // sink is not taken.
    std::unique_ptr<drain> sink;
    if (ch->open(ee, tcp, conn_type::connector, "127.0.0.1:" + std::to_string(port), 32768) == 0) {
        sink = std::make_unique<drain>(accept_within(lfd, 3000));
    }
    const auto up_by = steady::now() + std::chrono::seconds(3);
    while (!ch->attached.load(std::memory_order_acquire) && steady::now() < up_by) {
        std::this_thread::yield();
    }

    uint64_t sent = 0;
    if (!ch->attached.load()) {
        state.SkipWithError("channel did not connect");
    } else {
        itc_mgr& mgr = *ch->ring;
        for (auto _ : state) {
            iovec* v;
            // A null result means there is no block to fill yet, so the writer spins here and the
            // loop runs at the pace at which the ring is emptied.
            while ((v = mgr.writer_get_one_blk()) == nullptr) {
            }
            std::memset(v->iov_base, 'x', size);
            v->iov_len = size;
            mgr.writer_blk_bytes_done(1, true);
            sent += size;
        }
        if (!sink->wait_for(sent, 10000)) {
            state.SkipWithError("peer did not get everything");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(sent));

    // The engine thread must still be turning while the channel works its way to CSP_STATE_CLOSED,
    // so it is stopped after that state is seen or 3 s have passed. The unloads follow the join,
    // when check_once is no longer running on the other thread.
    ch->close();
    const auto closed_by = steady::now() + std::chrono::seconds(3);
    while (ch->get_state() != CSP_STATE_CLOSED && steady::now() < closed_by) {
        std::this_thread::yield();
    }
    run = false;
    engine_thread.join();
    ch->sync_unload();
    ee->close();
    ee->sync_unload();
    sink.reset();
    ::close(lfd);
}

} // namespace

// Real time is used for the byte rate because part of the work runs on other threads, which the
// CPU time of the benchmark thread would leave out.
BENCHMARK(BM_plain_send)->Arg(256)->Arg(1024)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_channel_send_pass)->Arg(256)->Arg(1024)->MinTime(1.0)->UseRealTime();

KORVA_BENCH_MAIN();
