#include <gtest/gtest.h>
#ifndef _WIN32
#include <dirent.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "chan_test_util.h"
#include "csp_channel/engine_call.h"
#include "csp_channel/rmp_channel.h"
#include "event_engine/events_engine.h"
#include "event_engine/ntf_event.h"
#include "log_capture.h"
#include "scripted_peer.h"

using namespace zub_test;
using nm_tarn_api::single_engine;

TEST(single_engine, change_out_chan_clamps) {
    struct geo_case {
        uint32_t size, count, want_size, want_count;
    };
    const geo_case cases[] = {
        {100, 100, 512, 1024},  {20000, 500000, 10240, 409600}, {1024, 10240, 1024, 10240},
        {512, 1024, 512, 1024}, {10240, 409600, 10240, 409600},
    };
    single_engine eng;
    EXPECT_EQ(eng.get_block_size(), 1024u);
    EXPECT_EQ(eng.get_block_count(), 4096u);
    for (const auto& c : cases) {
        eng.change_out_chan(c.size, c.count);
        EXPECT_EQ(eng.get_block_size(), c.want_size);
        EXPECT_EQ(eng.get_block_count(), c.want_count);
    }
}

TEST(single_engine, start_stop_join) {
    single_engine eng;
    EXPECT_FALSE(eng.try_join(0));
    ASSERT_TRUE(eng.start(-1, 1));
    EXPECT_FALSE(eng.start(-1, 1));
    EXPECT_FALSE(eng.try_join(0));
    eng.stop();
    EXPECT_TRUE(eng.try_join(2000000));
    eng.join();
    eng.join();
    eng.sync_unload();
}

// A reliable channel's steps (its node's member table, its dump, its close) on
// an engine whose thread has stopped run on the caller at once, not after the
// bound (30 s here).
TEST(single_engine, reliable_steps_after_the_stop_run_at_once) {
    nm_tarn_api::set_engine_call_bound(30s);
    single_engine eng;
    ASSERT_TRUE(eng.start(-1, 1));
    std::shared_ptr<csp_channel_api> ch = eng.create_rup_listener_csp("127.0.0.1:0", {});
    ASSERT_TRUE(ch);
    eng.stop();
    ASSERT_TRUE(eng.try_join(5000000));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ch->get_rmp()->add_member(3, false), nm_tarn_api::E_OK);
    EXPECT_FALSE(ch->get_rmp()->dump().empty());
    EXPECT_EQ(ch->close(), nm_tarn_api::E_OK);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count(),
              5000);
    nm_tarn_api::set_engine_call_bound(0ms);
    eng.join();
    ch->sync_unload();
    eng.sync_unload();
}

TEST(single_engine, timer_gets_its_id_and_may_stop_the_loop) {
    single_engine eng;
    std::atomic<uint32_t> got{0};
    std::atomic<int> ticks{0};
    auto t = eng.create_timer(7, 20000, [&](uint32_t id) {
        got.store(id);
        if (ticks.fetch_add(1) + 1 == 3) {
            eng.stop(); // from the engine thread itself
        }
        return 0;
    });
    ASSERT_TRUE(t);
    EXPECT_EQ(t->get_sec(), 0);
    EXPECT_EQ(t->get_nsec(), 20000000);
    auto t2 = eng.create_timer(8, 1500000, [](uint32_t) { return 0; });
    ASSERT_TRUE(t2);
    EXPECT_EQ(t2->get_sec(), 1);
    EXPECT_EQ(t2->get_nsec(), 500000000);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(eng.start(-1, 1));
    ASSERT_TRUE(eng.try_join(5000000));
    EXPECT_EQ(got.load(), 7u);
    EXPECT_EQ(ticks.load(), 3);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
    eng.join();
    t->sync_unload();
    t2->sync_unload();
    eng.sync_unload();
}

TEST(single_engine, event_runs_on_the_engine_thread) {
    single_engine eng;
    std::atomic<unsigned long> sum{0};
    std::atomic<uint32_t> tid{0};
    auto e = eng.create_event([&](unsigned long v) {
        sum.fetch_add(v);
        tid.store(nm_tarn_api::get_cur_thread_id());
        return 0;
    });
    ASSERT_TRUE(e);
    ASSERT_TRUE(eng.start(-1, 1));
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (sum.load() == 0 && std::chrono::steady_clock::now() < end) {
        e->notify(3);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_GE(sum.load(), 3u);
    EXPECT_EQ(tid.load(), eng.get_engine()->get_thread_id());
    eng.stop();
    eng.join();
    e->sync_unload();
    eng.sync_unload();
}

TEST(single_engine, sync_connector) {
    korva_test::scripted_peer peer;
    single_engine eng;
    ASSERT_TRUE(eng.start(-1, 1));
    recorder rec;
    csp_handler_map_t m;
    m[100] = rec.handler();

    // Refused: null within the bound.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(eng.create_tcp_connector_csp_sync("127.0.0.1:" + std::to_string(refused_port()), m, 1));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 11s);

    // Up: ring attached and handlers in place when it returns.
    auto ch = eng.create_tcp_connector_csp_sync(peer.address(), m, 1);
    ASSERT_TRUE(ch);
    EXPECT_TRUE(post(*ch, 5, "ping", 4));
    ASSERT_TRUE(peer.wait_packages(1, 5s));
    ASSERT_TRUE(peer.send_bytes(korva_test::make_pkg(100, "pong")));
    ASSERT_TRUE(rec.wait_count(1, 5s));
    EXPECT_EQ(rec.take()[0].body, "pong");
    EXPECT_EQ(ch->get_handler_map().count(nm_tarn_api::ZUB_OPCODE_CONNECTED), 0u);

    // IPv6 loopback too.
    korva_test::scripted_peer peer6(korva_test::scripted_peer::options{false, true});
    if (peer6.ok()) {
        auto ch6 = eng.create_tcp_connector_csp_sync(peer6.address(), m, 1);
        ASSERT_TRUE(ch6);
        EXPECT_TRUE(post(*ch6, 6, "v6", 2));
        EXPECT_TRUE(peer6.wait_packages(1, 5s));
        ch6->close();
        eng.stop();
        eng.join();
        ch6->sync_unload();
    }
    ch->close();
    eng.stop();
    eng.join();
    ch->sync_unload();
    eng.sync_unload();
}

TEST(single_engine, udp_creators_and_the_listeners_last_source) {
    single_engine eng;
    ASSERT_TRUE(eng.start(-1, 1));
    recorder at_listener, at_connector;
    csp_handler_map_t lm;
    lm[100] = at_listener.handler();
    auto l = eng.create_udp_listener_csp("127.0.0.1:0", lm);
    ASSERT_TRUE(l);
    sockaddr_storage la{};
    ASSERT_EQ(l->get_local_addr(la), 0);
    const uint16_t port = ntohs(reinterpret_cast<sockaddr_in*>(&la)->sin_port);
    csp_handler_map_t cm;
    cm[101] = at_connector.handler();
    auto a = eng.create_udp_connector_csp("127.0.0.1:" + std::to_string(port), cm);
    ASSERT_TRUE(a);
    EXPECT_FALSE(eng.create_udp_listener_csp("[::1]:0", lm)) << "binds with an IPv4 length";

    // The output ring attaches on the engine thread once the engine watches the channel.
    const auto up_by = std::chrono::steady_clock::now() + 5s;
    while (!post(*a, 100, "from-a", 6)) {
        ASSERT_LT(std::chrono::steady_clock::now(), up_by);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(at_listener.wait_count(1, 5s));
    // B: a plain socket on its own port.
    const int b = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string pkg = korva_test::make_pkg(100, "from-b");
    ASSERT_EQ(::sendto(b, pkg.data(), pkg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
              static_cast<ssize_t>(pkg.size()));
    ASSERT_TRUE(at_listener.wait_count(2, 5s));
    EXPECT_EQ(at_listener.take()[1].body, "from-b");

    while (!post(*l, 101, "answer", 6)) {
        ASSERT_LT(std::chrono::steady_clock::now(), up_by);
        std::this_thread::sleep_for(1ms);
    }
    pollfd p{};
    p.fd = b;
    p.events = POLLIN;
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the answer goes to the last source";
    char buf[256];
    const ssize_t n = ::recv(b, buf, sizeof(buf), 0);
    ASSERT_GT(n, 44);
    EXPECT_EQ(std::string(buf + 44, static_cast<size_t>(n) - 44), "answer");
    EXPECT_FALSE(at_connector.wait_count(1, 100ms));
    nm_tarn_api::close_socket(b);

    l->close();
    a->close();
    eng.stop();
    eng.join();
    l->sync_unload();
    a->sync_unload();
}

#ifndef _WIN32

// A refused allocation gives null (and ENOMEM) instead of ending the program.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
    return "allocator_may_return_null=1";
}

namespace {

// The data limit of this process lowered to what it maps now and a little more; raised again after.
class data_limit {
public:
    data_limit() {
        getrlimit(RLIMIT_DATA, &old_);
        std::ifstream in("/proc/self/status");
        std::string key;
        unsigned long long kb = 0;
        while (in >> key && key != "VmData:") {
            in.ignore(4096, '\n');
        }
        in >> kb;
        rlimit r = old_;
        r.rlim_cur = static_cast<rlim_t>((kb << 10) + (256ull << 20));
        ok_ = kb != 0 && setrlimit(RLIMIT_DATA, &r) == 0;
    }
    ~data_limit() { setrlimit(RLIMIT_DATA, &old_); }
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    bool ok_ = false;
};

// Every free descriptor number but `left` taken, under a lowered limit; all given back after.
class fds_but {
public:
    explicit fds_but(int left) {
        getrlimit(RLIMIT_NOFILE, &old_);
        int top = 2;
        if (DIR* d = opendir("/proc/self/fd")) {
            while (const dirent* e = readdir(d)) {
                top = std::max(top, std::atoi(e->d_name));
            }
            closedir(d);
        }
        rlimit r = old_;
        r.rlim_cur = static_cast<rlim_t>(top + 32);
        if (setrlimit(RLIMIT_NOFILE, &r) != 0) {
            return;
        }
        for (int fd = ::dup(2); fd >= 0; fd = ::dup(2)) {
            held_.push_back(fd);
        }
        for (int i = 0; i < left && !held_.empty(); ++i) {
            ::close(held_.back());
            held_.pop_back();
        }
    }
    ~fds_but() {
        for (int fd : held_) {
            ::close(fd);
        }
        setrlimit(RLIMIT_NOFILE, &old_);
    }
    bool ok() const { return !held_.empty(); }

private:
    rlimit old_{};
    std::vector<int> held_;
};

// close_code (body offset 4) of the one close notice seen; -2 without exactly one.
int close_code_of(recorder& rec) {
    const auto closes = rec.of(korva_test::k_op_close);
    if (closes.size() != 1 || closes[0].body.size() < 8) {
        return -2;
    }
    int32_t code = 0;
    std::memcpy(&code, closes[0].body.data() + 4, sizeof(code));
    return code;
}

// A loopback listener that never accepts: a connect completes in its backlog.
struct backlog_listener {
    backlog_listener() {
        uint16_t port = 0;
        fd = bound_loopback_tcp(true, port);
        address = "127.0.0.1:" + std::to_string(port);
    }
    ~backlog_listener() { nm_tarn_api::close_socket(fd); }
    int fd = -1;
    std::string address;
};

} // namespace

// A ring the memory manager refuses leaves nothing open; one the engine thread cannot attach closes
// its channel, which never reports a connection.
TEST(single_engine, output_ring_refused) {
    backlog_listener front;
    single_engine eng;
    ASSERT_TRUE(eng.start(-1, 1));
    recorder rec;
    csp_handler_map_t m;
    m[korva_test::k_op_connect] = rec.handler();
    m[korva_test::k_op_close] = rec.handler();

    // A first line opens the log file before the descriptors are counted.
    SMART_LOG(nm_tarn_api::LOG_LEVEL_CHECK, 0, "output_ring_refused\n");
    const size_t fds = open_fd_count();
    eng.change_out_chan(10240, 409600); // more than 5 GiB
    {
        data_limit lim;
        ASSERT_TRUE(lim.ok());
        EXPECT_FALSE(eng.create_tcp_connector_csp(front.address, m));
    }
    EXPECT_EQ(open_fd_count(), fds);

    eng.change_out_chan(1024, 1024);
    korva_test::log_capture().clear();
    std::shared_ptr<csp_channel_api> ch;
    {
        fds_but lim(1);
        ASSERT_TRUE(lim.ok());
        ch = eng.create_tcp_connector_csp(front.address, m); // its socket takes the last descriptor
        ASSERT_TRUE(ch);
        ASSERT_TRUE(rec.wait_opcode(korva_test::k_op_close, 5s)) << "the ring's wake-up has no descriptor left";
    }
    EXPECT_TRUE(rec.of(korva_test::k_op_connect).empty());
    EXPECT_EQ(close_code_of(rec), nm_tarn_api::E_EVENT_NOT_OPEN) << "the close says why, not an owner's 0";
    EXPECT_TRUE(korva_test::log_capture().contains("set_output_mgr failed ret="));
    EXPECT_FALSE(post(*ch, 5, "x", 1));
    EXPECT_FALSE(rec.wait_count(2, 100ms));
    EXPECT_EQ(open_fd_count(), fds) << "the channel's socket is closed";
    eng.stop();
    eng.join();
    ch->sync_unload();
    eng.sync_unload();
}

// The creators of channels that are up at their open (udp, ump, and the
// reliable ones, whose node runs from the open) attach their ring before they
// return: one that cannot be attached gives null, its channel closed with one
// close notice saying why. An open that fails, there or earlier for want of
// descriptors, leaves none behind.
TEST(single_engine, creators_up_at_open_give_null_when_the_ring_is_refused) {
    using creator_t = std::function<std::shared_ptr<csp_channel_api>(single_engine&, const csp_handler_map_t&)>;
    struct creator_case {
        const char* what;
        creator_t make;
    };
    const creator_case cases[] = {
        {"udp listener",
         [](single_engine& e, const csp_handler_map_t& h) { return e.create_udp_listener_csp("127.0.0.1:0", h); }},
        {"udp connector",
         [](single_engine& e, const csp_handler_map_t& h) { return e.create_udp_connector_csp("127.0.0.1:9", h); }},
        {"ump sender",
         [](single_engine& e, const csp_handler_map_t& h) {
             return e.create_ump_listener_csp("239.8.8.8:7300,127.0.0.1", h);
         }},
        {"ump receiver",
         [](single_engine& e, const csp_handler_map_t& h) {
             return e.create_ump_connector_csp("239.8.8.8:7300,127.0.0.1", h);
         }},
        {"rup listener",
         [](single_engine& e, const csp_handler_map_t& h) { return e.create_rup_listener_csp("127.0.0.1:0", h); }},
        {"rup connector",
         [](single_engine& e, const csp_handler_map_t& h) { return e.create_rup_connector_csp("127.0.0.1:9", h); }},
        {"rmp sender",
         [](single_engine& e, const csp_handler_map_t& h) {
             return e.create_rmp_listener_csp("239.8.8.9:7310,127.0.0.1:0", h, nullptr);
         }},
        {"rmp receiver",
         [](single_engine& e, const csp_handler_map_t& h) {
             return e.create_rmp_connector_csp("239.8.8.9:7310,127.0.0.1:9,127.0.0.1", h, 1, nullptr);
         }},
    };
    single_engine eng;
    ASSERT_TRUE(eng.start(-1, 1));
    eng.change_out_chan(1024, 1024);
    SMART_LOG(nm_tarn_api::LOG_LEVEL_CHECK, 0, "creators_up_at_open\n");
    for (const auto& c : cases) {
        recorder rec;
        csp_handler_map_t m;
        m[korva_test::k_op_connect] = rec.handler();
        m[korva_test::k_op_close] = rec.handler();
        // The undefined-behaviour checker opens a pipe at its first look at an
        // object's dynamic type: a channel of the kind opened and closed first
        // keeps those looks away from the descriptor limit.
        if (std::shared_ptr<csp_channel_api> warm = c.make(eng, {})) {
            warm->close();
            ASSERT_TRUE(nm_tarn_api::wait_close_step(eng.get_engine(), *warm)) << c.what;
            nm_tarn_api::run_on_engine(eng.get_engine(), [&] { warm->sync_unload(); });
        }
        // Fewer free descriptors than the open needs fail it before the ring;
        // the first count that lets the open through leaves none for the ring.
        bool refused = false;
        for (int left = 1; left <= 32 && !refused; ++left) {
            korva_test::log_capture().clear();
            const size_t fds = open_fd_count();
            std::shared_ptr<csp_channel_api> ch;
            {
                fds_but lim(left);
                ASSERT_TRUE(lim.ok());
                ch = c.make(eng, m);
            }
            ASSERT_FALSE(ch) << c.what << ": opened with " << left << " free descriptors";
            refused = korva_test::log_capture().contains("set_output_mgr failed ret=");
            EXPECT_EQ(open_fd_count(), fds) << c.what << " with " << left << " free descriptors";
            EXPECT_FALSE(korva_test::log_capture().contains("removed from ee failed")) << c.what << " with " << left;
        }
        ASSERT_TRUE(refused) << c.what;
        EXPECT_TRUE(rec.wait_opcode(korva_test::k_op_close, 5s)) << c.what;
        EXPECT_FALSE(rec.wait_count(2, 100ms)) << c.what << ": one notice only";
        EXPECT_TRUE(rec.of(korva_test::k_op_connect).empty()) << c.what;
        EXPECT_EQ(close_code_of(rec), nm_tarn_api::E_EVENT_NOT_OPEN) << c.what;
    }
    eng.stop();
    eng.join();
    eng.sync_unload();
}

#endif
