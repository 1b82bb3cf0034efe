// The loss soak over the library's own channels: every node is a process that
// builds its channel with the engine's creators, posts soak packages into the
// output ring and checks what its package handler is given.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

#include "ZUB_common/pkg_archive.h"
#include "child_leaks.h"
#include "common/singleton.h"
#include "csp_channel/engine_call.h"
#include "csp_channel/rmp_channel.h"
#include "csp_channel_api/csp_channel_api.h"
#include "log/smart_log.h"
#include "rmp/recv_wnd.h"
#include "rmp/rmp_configure.h"
#include "rmp/rmp_events.h"
#include "rmp/rmp_rx_topic.h"
#include "rmp/rxp_node.h"
#include "rmp_soak.h"
#include "single_engine/single_engine.h"

namespace korva_test {

using namespace nm_tarn_api;
using namespace soak_detail;

namespace {

constexpr uint32_t k_opcode = 0x00C0FFEEu;
constexpr uint32_t k_head = 44; // the package header before the body
const char* const k_sender_addr = "239.9.1.1:31001,127.0.0.1:31002";
const char* const k_receiver_addr = "239.9.1.1:31001,127.0.0.1:31002,127.0.0.1";
const char* const k_rup_addr = "127.0.0.1:31003";

enum class role { rmp_sender, rmp_receiver, rup_listener, rup_connector };

// The body of package n: the soak layout; the whole package is 64 to 896 bytes.
uint32_t body_len(uint64_t n) { return std::max<uint32_t>(soak_package::length_of(n), k_head + 24) - k_head; }

// What the package handler checks, on the engine thread; read by the main
// thread through the atomics, and wholly by a step on the engine thread at the end.
struct checker {
    bool nonblocked = false;
    bool slow = false;
    bool from_anywhere = false; // a receiver started again: from its join point on
    bool started = false;
    uint64_t expect = 0;
    uint64_t last_ns = 0;
    std::vector<uint32_t> lat;
    std::vector<uint64_t> marks; // when every k_mark_every-th delivery came
    receiver_report rep;
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint64_t> first{0};

    void on_package(const uint8_t* b, uint32_t n) {
        const uint64_t now = monotonic_ns();
        uint64_t got = ~0ULL;
        if (n >= 12) {
            std::memcpy(&got, b + 4, 8);
        }
        uint64_t sent = 0;
        const bool whole = got != ~0ULL && soak_package::check_len(b, n, body_len(got), got, sent);
        if (!started && whole) {
            started = true;
            rep.first_got = got;
            first.store(got, std::memory_order_relaxed);
            expect = from_anywhere ? got : expect;
        }
        // A nonblocked receiver may go past what it missed, never back.
        if (nonblocked && whole && got > expect) {
            rep.skipped += got - expect;
            expect = got;
        }
        if (!whole || got != expect) {
            if (rep.wrong++ == 0) {
                rep.first_wrong_expected = expect;
                rep.first_wrong_got = got;
            }
            expect = got + 1;
            return;
        }
        if (last_ns != 0) {
            rep.max_gap_us = std::max(rep.max_gap_us, (now - last_ns) / 1000);
        }
        last_ns = now;
        lat.push_back(static_cast<uint32_t>(std::min<uint64_t>((now - sent) / 1000, ~0U)));
        ++expect;
        ++rep.delivered;
        if (rep.delivered % k_mark_every == 0) {
            marks.push_back(now);
        }
        if (slow && rep.delivered % 2000 == 0) {
            ::usleep(30000); // slow: the ring passes it
        }
        delivered.store(rep.delivered, std::memory_order_release);
    }
};

bool post(csp_channel_api& ch, uint64_t n) {
    const uint32_t len = body_len(n);
    uint8_t* p = ch.alloc_output_message_slot(k_head + len, 0);
    if (p == nullptr) {
        return false;
    }
    smart_pkg_archive a(p, k_head + len, k_opcode);
    auto* h = reinterpret_cast<smart_api_pkg_hdr*>(p);
    h->len_ = k_head + len;
    h->pkg_len_ = k_head + len;
    soak_package::fill_len(p + k_head, n, len, monotonic_ns());
    return ch.inc_output_message_slot(0);
}

void say(int fd, char c) {
    const ssize_t w = ::write(fd, &c, 1);
    (void)w;
}

uint64_t count_after(const std::string& text, const char* key) {
    const size_t at = text.find(key);
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + std::strlen(key), nullptr, 10);
}

// The rup creators take no node settings: with some, the channel is built from
// a csp_info that carries them.
std::shared_ptr<csp_channel_api> rup_channel(single_engine& e, bool listener, const csp_handler_map_t& h,
                                             const rmp_configure* c) {
    if (c == nullptr) {
        return listener ? e.create_rup_listener_csp(k_rup_addr, h) : e.create_rup_connector_csp(k_rup_addr, h);
    }
    csp_info info;
    info.proto_type = rup;
    info.conn_type = static_cast<uint32_t>(listener ? conn_type::listener : conn_type::connector);
    info.address = k_rup_addr;
    info.buffer_size = single_engine::k_buffer_size;
    info.options = c;
    return e.create_csp(info, h);
}

// One node. Says 'J' once its sender has every receiver joined (or its rup peer),
// 'M' once it has delivered a fortieth of the stream, 'D' once it has posted
// all and, receiving, delivered all, 'T' on each time-out
// of all its senders; on a byte from
// stop_fd stops its engine and gives its report.
std::string run_node(const soak_config& cfg, role r, uint32_t index, bool from_anywhere, int stop_fd, int say_fd) {
    const bool sends = r != role::rmp_receiver;
    const bool receives = r != role::rmp_sender;
    const bool nonblocked = r == role::rmp_receiver && index + cfg.nonblocked_receivers >= cfg.receivers;
    // The sender of a multicast stream goes lossless: its loss would be everyone's.
    const bool lossy = r != role::rmp_sender;
    lossy_udp_configure(cfg.seed * 1000 + index + (r == role::rmp_sender ? 0 : 1) + (from_anywhere ? 100 : 0),
                        lossy ? &cfg.loss : nullptr, lossy ? &cfg.loss : nullptr);
    checker chk;
    chk.nonblocked = nonblocked;
    chk.slow = nonblocked && cfg.stop_nonblocked_for_s == 0;
    chk.from_anywhere = from_anywhere;
    chk.lat.reserve(receives ? cfg.packages : 0);
    chk.marks.reserve(receives ? cfg.packages / k_mark_every : 0);
    uint64_t fds_at_done = 0, next_fds_ns = 0;
    std::atomic<uint64_t> sender_timeouts{0}, first_timeout_ns{0}, disconnects{0};
    std::atomic<uint64_t> timeout_ns[k_timeouts_kept]{};
    std::atomic<int> engine_tid{0}; // its log lines carry the engine thread's id
    receiver_report rep;
    single_engine e;
    rmp_configure c;
    c.is_nonblocked_ = nonblocked ? 1 : 0;
    if (cfg.peer_timeout_us != 0) {
        c.peer_timeout_us_ = cfg.peer_timeout_us;
    }
    if (cfg.timer_interval_us != 0) {
        c.timer_interval_us_ = cfg.timer_interval_us;
    }
    csp_handler_map_t h;
    if (receives) {
        h[k_opcode] = [&chk](const std::shared_ptr<csp_channel_api>&, package_info& p) {
            chk.on_package(static_cast<const uint8_t*>(std::get<2>(p)), static_cast<uint32_t>(std::get<3>(p)));
            return 0;
        };
    }
    std::shared_ptr<csp_channel_api> ch;
    switch (r) {
        case role::rmp_sender:
            ch = e.create_rmp_listener_csp(k_sender_addr, h, &c);
            break;
        case role::rmp_receiver:
            ch = e.create_rmp_connector_csp(k_receiver_addr, h, 0, &c);
            break;
        case role::rup_listener:
        case role::rup_connector:
            ch = rup_channel(e, r == role::rup_listener, h, cfg.timer_interval_us != 0 ? &c : nullptr);
            break;
    }
    if (!ch || !ch->get_rmp()) {
        rep.dump = "channel not created";
        return rep.text();
    }
    // Read before the engine turns. A creator that dropped the settings would run the default tick unseen.
    if (cfg.timer_interval_us != 0 && ch->get_rmp()->node()->get_config().timer_interval_us_ != cfg.timer_interval_us) {
        rep.dump = "the node's timer is not the soak's";
        return rep.text();
    }
    // Registered before the engine turns: the handlers are the engine thread's after.
    ch->get_rmp()->reg_event_handler(RMP_EVT_SENDER_TIMEOUT, [&](IRMP*, uint16_t, void* rec, uint32_t) {
        engine_tid.store(static_cast<int>(::gettid()), std::memory_order_relaxed);
        if (!static_cast<rmp_sender_timeout_evt*>(rec)->one_sender_) {
            const uint64_t now = monotonic_ns();
            const uint64_t n = sender_timeouts.fetch_add(1, std::memory_order_relaxed);
            if (n == 0) {
                first_timeout_ns.store(now, std::memory_order_relaxed);
            }
            if (n < k_timeouts_kept) {
                timeout_ns[n].store(now, std::memory_order_relaxed);
            }
            say(say_fd, 'T');
        }
        return 0;
    });
    ch->get_rmp()->reg_event_handler(RMP_EVT_CONNECT_STATUS, [&](IRMP*, uint16_t, void* rec, uint32_t) {
        engine_tid.store(static_cast<int>(::gettid()), std::memory_order_relaxed);
        if (static_cast<rmp_member_evt*>(rec)->connected_ == 0) {
            disconnects.fetch_add(1, std::memory_order_relaxed);
        }
        return 0;
    });
    if (!e.start(-1, 1)) {
        rep.dump = "engine not started";
        return rep.text();
    }
    const uint64_t end = monotonic_ns() + static_cast<uint64_t>(cfg.deadline_s) * 1000000000ULL;
    const uint32_t peers = r == role::rmp_sender ? cfg.receivers : 1;
    bool joined = r == role::rmp_receiver;
    bool done = false, moving = false;
    uint64_t next = 0;
    while (monotonic_ns() < end && !stop_asked(stop_fd)) {
        if (!joined) {
            // Read off the engine thread: a count that settles, polled.
            joined = ch->get_rmp()->get_connected_member_count() >= peers;
            if (!joined) {
                ::usleep(1000);
                continue;
            }
            // A nonblocked receiver's join point is released as soon as the blocking
            // ones acknowledge it: if that comes before its first connected
            // heartbeat it is refused on every heartbeat from then on. Two
            // heartbeats' time lets it join before the stream moves.
            if (r == role::rmp_sender && cfg.nonblocked_receivers > 0) {
                ::usleep(1000000);
            }
            say(say_fd, 'J');
        }
        bool posted = false;
        for (int i = 0; sends && i < 256 && next < cfg.packages && post(*ch, next); ++i) {
            ++next;
            posted = true;
        }
        if (!done && (!sends || next == cfg.packages) &&
            (!receives || nonblocked ||
             chk.delivered.load(std::memory_order_acquire) + chk.first.load(std::memory_order_relaxed) >=
                 cfg.packages)) {
            done = true;
            fds_at_done = open_fds();
            say(say_fd, 'D');
        }
        if (!moving && receives && chk.delivered.load(std::memory_order_acquire) >= cfg.packages / 40) {
            moving = true;
            say(say_fd, 'M');
        }
        if (done && receives && rep.fds_seen.size() < 64 && monotonic_ns() >= next_fds_ns) {
            rep.fds_seen.push_back(open_fds());
            rep.fds_seen_ns.push_back(monotonic_ns());
            next_fds_ns = monotonic_ns() + 1000000000ULL;
        }
        if (!posted) {
            ::usleep(sends && next < cfg.packages ? 50 : 2000);
        }
    }
    // Read on the engine thread while it still turns: the checker and the node are its.
    run_on_engine(e.get_engine(), [&] {
        const std::vector<uint64_t> fds_seen = rep.fds_seen, fds_seen_ns = rep.fds_seen_ns;
        rep = chk.rep;
        rep.fds_seen = fds_seen;
        rep.fds_seen_ns = fds_seen_ns;
        rep.finished = receives && rep.wrong == 0 && rep.first_got + rep.delivered == cfg.packages;
        rep.latency = latency_stats::of(chk.lat);
        rep.marks_ns = chk.marks;
        if (rmp_rx_topic* t = ch->get_rmp()->get_topic(c.topic_id_)) {
            rep.lost_count = t->wnd().lost_count();
            rep.redundant_count = t->wnd().redundant_count();
            rep.senders = t->senders().size();
        }
        rep.dump = ch->get_rmp()->dump();
    });
    rep.fds_at_done = fds_at_done;
    rep.sender_timeouts = sender_timeouts.load();
    rep.first_sender_timeout_ns = first_timeout_ns.load();
    for (uint64_t i = 0; i < std::min<uint64_t>(rep.sender_timeouts, k_timeouts_kept); ++i) {
        rep.sender_timeout_ns.push_back(timeout_ns[i].load(std::memory_order_relaxed));
    }
    rep.disconnects = disconnects.load();
    rep.rss_peak_kb = status_kb("VmHWM:");
    rep.fds = open_fds();
    ch->close();
    e.stop();
    e.join();
    singleton<smart_log_handler, 0>::inst()->flush();
    for (const int id : {static_cast<int>(::getpid()), engine_tid.load()}) {
        if (id != 0) {
            rep.timeout_lines += count_log_lines(id, "all sender timeout");
            rep.catch_up_lines += count_log_lines(id, "cannot catch up the sender");
        }
    }
    char line[512];
    lossy_udp_summary(line, sizeof(line));
    rep.shim = line;
    ch->sync_unload();
    e.sync_unload();
    return rep.text();
}

struct child {
    pid_t pid = -1;
    int said = -1, stop = -1;
    std::string heard; // what it said before its report
};

child start_node(const soak_config& cfg, role r, uint32_t index, bool from_anywhere) {
    int rp[2], sp[2];
    if (::pipe(rp) != 0 || ::pipe(sp) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(rp[0]);
        ::close(sp[1]);
        const std::string t = run_node(cfg, r, index, from_anywhere, sp[0], rp[1]);
        singleton<smart_log_handler, 0>::inst()->flush();
        say(rp[1], '\n');
        const ssize_t w = ::write(rp[1], t.data(), t.size());
        (void)w;
        ::_exit(child_leaked() ? 1 : 0);
    }
    ::close(rp[1]);
    ::close(sp[0]);
    child k;
    k.pid = pid;
    k.said = rp[0];
    k.stop = sp[1];
    return k;
}

// Reads what k said so far, without waiting.
void listen(child& k) {
    char buf[64];
    for (;;) {
        pollfd p{k.said, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) {
            return;
        }
        const ssize_t n = ::read(k.said, buf, sizeof(buf));
        if (n <= 0) {
            return;
        }
        k.heard.append(buf, static_cast<size_t>(n));
    }
}

bool said(child& k, char c) {
    listen(k);
    return k.heard.find(c) != std::string::npos;
}

std::string finish(child& k, receiver_report& out, std::string& error) {
    say(k.stop, 'x');
    const std::string text = k.heard + read_all(k.said, monotonic_ns() + 30000000000ULL);
    const size_t nl = text.find('\n');
    out = parse_receiver(nl == std::string::npos ? std::string() : text.substr(nl + 1));
    int st = 0;
    if (::waitpid(k.pid, &st, 0) != k.pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        error += " a node ended with status " + std::to_string(st);
    }
    ::close(k.said);
    ::close(k.stop);
    return text;
}

} // namespace

soak_result run_channel_soak(const soak_config& cfg) {
    soak_result res;
    // A node that ended early still has its stop byte written to it.
    ::signal(SIGPIPE, SIG_IGN);
    read_kernel_drops(res.before);
    singleton<smart_log_handler, 0>::inst()->set_log_level(cfg.kill_sender ? LOG_LEVEL_INFO : LOG_LEVEL_WARN,
                                                           LOG_LEVEL_CHECK);
    const uint64_t t0 = monotonic_ns();
    const uint64_t end = t0 + static_cast<uint64_t>(cfg.deadline_s) * 1000000000ULL;
    std::vector<child> kids;
    child sender;
    if (cfg.rup) {
        kids.push_back(start_node(cfg, role::rup_listener, 0, false));
        kids.push_back(start_node(cfg, role::rup_connector, 1, false));
    } else {
        for (uint32_t i = 0; i < cfg.receivers; ++i) {
            kids.push_back(start_node(cfg, role::rmp_receiver, i, false));
        }
        sender = start_node(cfg, role::rmp_sender, 0, false);
    }
    for (const child& k : kids) {
        if (k.pid < 0) {
            res.error = "fork";
        }
    }
    const uint32_t blocking = cfg.rup ? 2 : cfg.receivers - cfg.nonblocked_receivers;
    uint64_t began = 0, killed = 0;
    bool restarted = false;
    uint64_t stopped = 0;
    bool continued = false;
    uint64_t continued_at = 0;
    while (res.error.empty() && monotonic_ns() < end) {
        if (began == 0 && (cfg.rup ? said(kids[0], 'J') && said(kids[1], 'J') : said(sender, 'J'))) {
            began = monotonic_ns();
        }
        // Its report follows the newline: one that could not set up ends at once.
        bool ended = began == 0 && !cfg.rup && said(sender, '\n');
        for (child& k : kids) {
            ended = ended || (began == 0 && said(k, '\n'));
        }
        if (ended) {
            res.error = "a node ended before the stream began";
        }
        if (cfg.kill_receiver_after_s > 0 && began != 0 && killed == 0 &&
            monotonic_ns() - began >= static_cast<uint64_t>(cfg.kill_receiver_after_s * 1e9)) {
            ::kill(kids[0].pid, SIGKILL);
            ::waitpid(kids[0].pid, nullptr, 0);
            ::close(kids[0].said);
            ::close(kids[0].stop);
            killed = monotonic_ns();
        }
        if (killed != 0 && !restarted && monotonic_ns() - killed >= static_cast<uint64_t>(cfg.kill_for_s * 1e9)) {
            kids[0] = start_node(cfg, role::rmp_receiver, 0, true);
            restarted = true;
        }
        const uint64_t now = monotonic_ns();
        // Stopped once the stream moves: every blocking receiver has a fortieth of it.
        uint32_t moving = 0;
        for (uint32_t i = 0; cfg.stop_nonblocked_for_s > 0 && i < blocking; ++i) {
            moving += said(kids[i], 'M') ? 1 : 0;
        }
        if (cfg.stop_nonblocked_for_s > 0 && began != 0 && stopped == 0 && moving == blocking) {
            ::kill(kids.back().pid, SIGSTOP);
            stopped = now;
        }
        uint32_t done = 0;
        for (uint32_t i = 0; i < blocking; ++i) {
            done += (killed == 0 || restarted) && said(kids[i], 'D') ? 1 : 0;
        }
        // Continued once every blocking receiver has the whole stream: had they
        // waited for the stopped one, that would never come and the deadline ends the run.
        if (stopped != 0 && !continued && done == blocking &&
            now - stopped >= static_cast<uint64_t>(cfg.stop_nonblocked_for_s * 1e9)) {
            ::kill(kids.back().pid, SIGCONT);
            continued = true;
            continued_at = now;
        }
        if (done == blocking && (cfg.rup || said(sender, 'D')) && (cfg.stop_nonblocked_for_s == 0 || continued)) {
            break;
        }
        ::usleep(10000);
    }
    if (continued) {
        ::usleep(3000000); // heartbeats for the one that was stopped to see
    } else if (stopped != 0) {
        ::kill(kids.back().pid, SIGCONT); // a stopped node could not give its report
    }
    if (res.error.empty() && monotonic_ns() >= end) {
        res.error = "not every package was delivered by the deadline";
    }
    for (uint32_t n = 0; cfg.restart_sender && !cfg.rup && n < cfg.sender_restarts; ++n) {
        ::kill(sender.pid, SIGKILL);
        ::waitpid(sender.pid, nullptr, 0);
        ::close(sender.said);
        ::close(sender.stop);
        soak_config again = cfg;
        again.packages = 2 * cfg.packages;
        again.restart_sender = false;
        sender = start_node(again, role::rmp_sender, 1 + n, false);
        res.restarts_ns.push_back(monotonic_ns());
        ::usleep(static_cast<useconds_t>(cfg.linger_s) * 1000000U);
    }
    if (cfg.kill_sender && !cfg.rup) {
        // What each receiver says from the kill on; a time-out it raised before
        // (a stall of the whole machine) is not the drill's.
        std::vector<size_t> mark;
        for (child& k : kids) {
            listen(k);
            mark.push_back(k.heard.size());
        }
        ::kill(sender.pid, SIGKILL);
        ::waitpid(sender.pid, nullptr, 0);
        ::close(sender.said);
        ::close(sender.stop);
        const uint64_t killed_at = monotonic_ns();
        res.sender.last_send_ns = killed_at;
        // Until each has timed out (bounded), then a while for a second one.
        const uint64_t wait_end = killed_at + 3ULL * static_cast<uint64_t>(cfg.linger_s) * 1000000000ULL;
        for (;;) {
            size_t told = 0;
            for (size_t i = 0; i < kids.size(); ++i) {
                listen(kids[i]);
                told += kids[i].heard.find('T', mark[i]) != std::string::npos ? 1 : 0;
            }
            if (told == kids.size() || monotonic_ns() >= wait_end) {
                break;
            }
            ::usleep(10000);
        }
        ::usleep(2000000);
    }
    // The receivers go first: the sender keeps answering until they have stopped.
    for (child& k : kids) {
        res.receivers.emplace_back();
        finish(k, res.receivers.back(), res.error);
    }
    if (!cfg.rup && !cfg.kill_sender) {
        receiver_report s;
        finish(sender, s, res.error);
        res.sender.dump = s.dump;
        res.sender.shim = s.shim;
        res.sender.sent_packages = cfg.packages;
        res.sender.last_send_ns = 0;
    } else {
        res.sender.dump = res.receivers[0].dump + "\n" + res.receivers[1].dump;
    }
    // A rup pair: each side repaired.
    res.sender.repaired =
        cfg.rup ? std::min(count_after(res.receivers[0].dump, "def="), count_after(res.receivers[1].dump, "def="))
                : count_after(res.sender.dump, "def=");
    res.began_ns = began;
    res.stopped_ns = stopped;
    res.continued_ns = continued_at;
    res.seconds = static_cast<double>(monotonic_ns() - t0) / 1e9;
    read_kernel_drops(res.after);
    return res;
}

} // namespace korva_test
