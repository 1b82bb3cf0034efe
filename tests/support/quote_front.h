#pragma once
// A scripted quote front grown from scripted_peer: it records every package
// with its header checked, answers heartbeats (switchable) and, when told,
// every login and logout, and sends pushes and faults. Every body is encoded
// from the byte offsets of the quote tables, never from the library's structs.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pkg_frame.h"
#include "pkg_lz4.h"
#include "quote_requests.h"
#include "scripted_peer.h"
#include "wait_until.h"

namespace korva_test {

namespace quot_wire {

constexpr uint32_t k_hb = 0xF0054322u;
constexpr uint32_t k_hb_rsp = 0xF0054323u;
constexpr uint32_t k_record = 448;

// A body of n zero bytes with little-endian writers at body offsets.
class body {
public:
    explicit body(size_t n) : s_(n, '\0') {}
    body& u8(size_t off, uint64_t v) { return put(off, v, 1); }
    body& u16(size_t off, uint64_t v) { return put(off, v, 2); }
    body& u32(size_t off, uint64_t v) { return put(off, v, 4); }
    body& f64(size_t off, double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return put(off, bits, 8);
    }
    body& text(size_t off, const std::string& t) {
        s_.replace(off, t.size(), t);
        return *this;
    }
    body& raw(size_t off, const std::string& b) { return text(off, b); }
    const std::string& str() const { return s_; }
    std::string pkg(uint32_t tid) const { return make_pkg(tid, s_); }

private:
    body& put(size_t off, uint64_t v, int width) {
        put_le(s_, off, v, width);
        return *this;
    }
    std::string s_;
};

struct login_answer {
    uint16_t error_id = 0;
    std::string account_id = "q01";
    uint32_t account_no = 77, customer_no = 5, session_id = 9;
    uint8_t trade_version = 3;
};

// 2056, 32: error u16 @0, request id u32 @2, account @6 (13), account number
// u32 @19, customer u32 @23, session u32 @27, version u8 @31.
inline std::string login_rsp(const login_answer& a, uint32_t request_id, size_t len = 32) {
    body b(len);
    b.u16(0, a.error_id)
        .u32(2, request_id)
        .text(6, a.account_id.substr(0, 12))
        .u32(19, a.account_no)
        .u32(23, a.customer_no)
        .u32(27, a.session_id)
        .u8(31, a.trade_version);
    return b.pkg(2056);
}

// 2058, 23: request id u32 @0, error u16 @4, account @6 (13), account number u32 @19.
inline std::string logout_rsp(uint16_t error_id, uint32_t request_id, uint32_t account_no) {
    return body(23).u32(0, request_id).u16(4, error_id).text(6, "q01").u32(19, account_no).pkg(2058);
}

// One 448-byte record: instrument @0, last price @137, exchange @145, trading
// day @147, update millisec @285, bid @303, ask volume @323, average @423, torvik time @431.
inline std::string record(const std::string& instrument, double last_price, uint32_t tag = 0) {
    body b(k_record);
    b.text(0, instrument.substr(0, 135))
        .f64(137, last_price)
        .u8(145, 3)
        .text(147, "20261215")
        .text(285, "500")
        .f64(303, last_price - 1)
        .u32(323, tag)
        .f64(423, last_price + 0.5)
        .text(431, "09:30:00");
    return b.str();
}

// 2082: end flag u8 @0, count u16 @1, records from @4. count may promise more than given.
inline std::string batch_2082(const std::vector<std::string>& recs, uint16_t count, uint8_t end_flag = 0) {
    body b(4);
    b.u8(0, end_flag).u16(1, count);
    std::string s = b.str();
    for (const auto& r : recs) {
        s += r;
    }
    return make_pkg(2082, s);
}

// 2086: end flag u8 @0, count u16 @1, records from @6.
inline std::string batch_2086(const std::vector<std::string>& recs, uint8_t end_flag) {
    body b(6);
    b.u8(0, end_flag).u16(1, recs.size());
    std::string s = b.str();
    for (const auto& r : recs) {
        s += r;
    }
    return make_pkg(2086, s);
}

// A push of k records whose ask volume @323 counts from first_tag.
inline std::string push_of(uint32_t k, uint32_t first_tag = 0) {
    std::vector<std::string> recs;
    for (uint32_t i = 0; i < k; ++i) {
        recs.push_back(record("ag2612", 5000.0 + i, first_tag + i));
    }
    return batch_2082(recs, static_cast<uint16_t>(k));
}

// A push of k records as an LZ4 envelope (flags 0x04, pkg_len_ the decoded size).
inline std::string lz4_push_of(uint32_t k, uint32_t first_tag = 0) {
    return lz4_pkg(2082, push_of(k, first_tag).substr(k_pkg_hdr_len));
}

// The smallest body of each answer tid, from the tables.
struct answer_min {
    uint32_t tid;
    size_t body;
};
constexpr answer_min k_answers[] = {{2053, 16}, {2056, 32}, {2058, 23}, {2062, 16}, {2071, 24},
                                    {2082, 4},  {2085, 17}, {2086, 6},  {2091, 22}, {2092, 22}};

} // namespace quot_wire

// One received package with the header faults found in it (empty when sound).
struct quot_received {
    pkg_fields hdr;
    std::string bytes;
    std::string fault;
};

class quote_front {
public:
    explicit quote_front(bool ipv6 = false) : peer_(make_opts(ipv6)) {
        peer_.set_responder([this](const std::string& p) { return answer(p); });
    }
    ~quote_front() { peer_.set_responder(nullptr); }

    bool ok() const { return peer_.ok(); }
    scripted_peer& peer() { return peer_; }
    std::string front() const {
        const std::string a = peer_.address();
        return (a[0] == '[' ? "tcp6://" : "tcp://") + a;
    }

    void answer_heartbeats(bool on) { hb_.store(on, std::memory_order_release); }
    void silent(bool on) { silent_.store(on, std::memory_order_release); }
    // An answer for every package of a request tid: what fn returns goes back
    // at once (nothing when empty). Holds over the automatic login and logout.
    void script(uint32_t tid, std::function<std::string(const std::string&)> fn) {
        std::lock_guard<std::mutex> lk(mu_);
        scripts_.emplace_back(tid, std::move(fn));
    }
    void auto_login(const quot_wire::login_answer& a) {
        std::lock_guard<std::mutex> lk(mu_);
        login_ = a;
        login_on_ = true;
    }

    // Every package so far, checked; src_seq_ must rise per connection (0 for heartbeats).
    std::vector<quot_received> received() {
        std::vector<quot_received> out;
        uint64_t last_seq = 0;
        size_t conn = peer_.accept_count();
        (void)conn;
        for (auto& p : peer_.packages()) {
            quot_received r;
            r.hdr = decode_hdr(p.data());
            r.bytes = p;
            std::string& f = r.fault;
            if (r.hdr.len != p.size() || r.hdr.pkg_len != p.size()) {
                f += "length;";
            }
            if (r.hdr.proto != 2 || r.hdr.ver != 3 || r.hdr.flags != 0 || r.hdr.src_id != 0 || r.hdr.segment_cnt != 1 ||
                r.hdr.segment_seq != 0) {
                f += "header;";
            }
            if (r.hdr.opcode == quot_wire::k_hb) {
                if (r.hdr.src_seq != 0) {
                    f += "hb seq;";
                }
            } else {
                // A new connection starts again at 1.
                if (r.hdr.src_seq != last_seq + 1 && r.hdr.src_seq != 1) {
                    f += "seq;";
                }
                last_seq = r.hdr.src_seq;
            }
            out.push_back(std::move(r));
        }
        return out;
    }
    std::vector<quot_received> of(uint32_t tid) {
        std::vector<quot_received> out;
        for (auto& r : received()) {
            if (r.hdr.opcode == tid) {
                out.push_back(std::move(r));
            }
        }
        return out;
    }
    size_t count(uint32_t tid) { return of(tid).size(); }
    bool wait_count(uint32_t tid, size_t n, std::chrono::milliseconds d) {
        const auto end = std::chrono::steady_clock::now() + d;
        while (count(tid) < n) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    static scripted_peer::options make_opts(bool ipv6) {
        scripted_peer::options o;
        o.ipv6 = ipv6;
        return o;
    }
    std::string answer(const std::string& p) {
        if (silent_.load(std::memory_order_acquire)) {
            return {};
        }
        const pkg_fields f = decode_hdr(p.data());
        if (f.opcode == quot_wire::k_hb) {
            return hb_.load(std::memory_order_acquire) ? make_pkg(quot_wire::k_hb_rsp, std::string(4, '\0'))
                                                       : std::string();
        }
        std::lock_guard<std::mutex> lk(mu_);
        for (const auto& [tid, fn] : scripts_) {
            if (tid == f.opcode) {
                return fn(p);
            }
        }
        if (f.opcode == 2055 && login_on_ && p.size() >= 48) {
            return quot_wire::login_rsp(login_, static_cast<uint32_t>(get_le(p.data(), 44, 4)));
        }
        if (f.opcode == 2057 && login_on_ && p.size() >= 48) {
            return quot_wire::logout_rsp(0, static_cast<uint32_t>(get_le(p.data(), 44, 4)), login_.account_no);
        }
        return {};
    }

    scripted_peer peer_;
    std::atomic<bool> hb_{true};
    std::atomic<bool> silent_{false};
    std::mutex mu_;
    quot_wire::login_answer login_;
    bool login_on_ = false;
    std::vector<std::pair<uint32_t, std::function<std::string(const std::string&)>>> scripts_;
};

// ---- Automatic front for the test programs ------------------------------
// Serves any number of connections at once (all instances of a test program
// share one address) and answers on its own: login, logout, subscriptions by
// instrument (one result per instrument, then one market-data push of the
// accepted ones), unsubscriptions, list subscriptions and the trading day.
// Requests go through the decoders of quote_requests.h.
class auto_quote_front {
public:
    struct login_seen {
        int conn;
        std::string account;
        uint32_t request_id;
        std::string password; // the digest text as sent
    };

    auto_quote_front() {
        listen_fd_ = bind_loopback(0, true);
        if (listen_fd_ < 0) {
            return;
        }
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    ~auto_quote_front() {
        stop_.store(true, std::memory_order_release);
        if (thread_.joinable()) {
            thread_.join();
        }
        std::lock_guard<std::mutex> lk(mu_);
        for (auto& c : conns_) {
            if (c.fd >= 0) {
                ::close(c.fd);
            }
        }
        if (listen_fd_ >= 0) {
            ::close(listen_fd_);
        }
        if (hold_fd_ >= 0) {
            ::close(hold_fd_);
        }
    }
    auto_quote_front(const auto_quote_front&) = delete;
    auto_quote_front& operator=(const auto_quote_front&) = delete;

    bool ok() const { return port_ != 0; }
    std::string front() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

    // A subscription of this instrument is refused with the given code.
    void refuse_instrument(const std::string& instrument, int32_t code) {
        std::lock_guard<std::mutex> lk(mu_);
        refused_.emplace_back(instrument, code);
    }
    // A login whose password text (the digest as sent) is not this one is answered with the code.
    void require_password(const std::string& digest, uint16_t code) {
        std::lock_guard<std::mutex> lk(mu_);
        required_password_ = digest;
        password_code_ = code;
    }
    // Ends every open connection (the clients see the front drop).
    void drop_all() {
        std::lock_guard<std::mutex> lk(mu_);
        for (auto& c : conns_) {
            if (c.fd >= 0) {
                ::shutdown(c.fd, SHUT_RDWR);
                ::close(c.fd);
                c.fd = -1;
            }
        }
    }

    // While on, connects are refused: the port stays bound but nothing listens on it.
    bool refuse(bool on) {
        std::lock_guard<std::mutex> lk(mu_);
        if (on == (listen_fd_ < 0)) {
            return true;
        }
        if (on) {
            // Shut first: the loop's poll keeps the socket alive, still accepting into its backlog.
            ::shutdown(listen_fd_, SHUT_RDWR);
            ::close(listen_fd_);
            listen_fd_ = -1;
            hold_fd_ = bind_loopback(port_, false);
            return hold_fd_ >= 0;
        }
        ::close(hold_fd_);
        hold_fd_ = -1;
        listen_fd_ = bind_loopback(port_, true);
        return listen_fd_ >= 0;
    }

    size_t accepted() {
        std::lock_guard<std::mutex> lk(mu_);
        return conns_.size();
    }
    size_t open_connections() {
        std::lock_guard<std::mutex> lk(mu_);
        size_t n = 0;
        for (const auto& c : conns_) {
            n += c.fd >= 0 ? 1 : 0;
        }
        return n;
    }
    std::vector<login_seen> logins() {
        std::lock_guard<std::mutex> lk(mu_);
        return logins_;
    }
    // Request tids received per connection, in order (heartbeats left out).
    std::vector<uint32_t> tids(int conn) {
        std::lock_guard<std::mutex> lk(mu_);
        return conn >= 0 && static_cast<size_t>(conn) < conns_.size() ? conns_[static_cast<size_t>(conn)].tids
                                                                      : std::vector<uint32_t>();
    }
    bool wait(const std::function<bool()>& pred, std::chrono::milliseconds d) { return wait_until(pred, d); }

    // After each subscription's answer and push, n more pushes of the accepted instruments.
    void extra_pushes(int n) {
        std::lock_guard<std::mutex> lk(mu_);
        extra_pushes_ = n;
    }
    // Packages per tid: how many were received (heartbeats too) and how many sent.
    struct counts {
        size_t received = 0, sent = 0;
    };
    std::map<uint32_t, counts> tally() {
        std::lock_guard<std::mutex> lk(mu_);
        return tally_;
    }

    static std::string trading_day() { return "20261216"; }

private:
    struct conn {
        int fd;
        std::string in;
        std::vector<uint32_t> tids;
        uint32_t account_no;
    };

    // A socket bound to the loopback port, listening or only holding the port; -1 on failure.
    static int bind_loopback(uint16_t port, bool listening) {
        // Non-blocking: a stale poll result never blocks the loop in accept.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            return -1;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (listening && ::listen(fd, 16) != 0)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // 2053 / 2062: request id u32 @0, count u32 @12, results of 149 from @16:
    // error i32 @0, exchange @4 (8), contract @12 (136).
    std::string contract_rsp(uint32_t tid, uint32_t request_id, const std::vector<std::string>& names,
                             std::vector<std::string>* accepted) {
        quot_wire::body b(16 + 149 * names.size());
        b.u32(0, request_id).u32(12, names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            int32_t code = 0;
            for (const auto& [n, c] : refused_) {
                if (n == names[i] && tid == 2053) {
                    code = c;
                }
            }
            const size_t at = 16 + 149 * i;
            b.u32(at, static_cast<uint32_t>(code)).text(at + 4, "SHFE").text(at + 12, names[i].substr(0, 135));
            if (code == 0 && accepted != nullptr) {
                accepted->push_back(names[i]);
            }
        }
        return b.pkg(tid);
    }

    // Caller holds mu_.
    std::string answer(conn& c, int index, const std::string& p) {
        const uint32_t tid = static_cast<uint32_t>(get_le(p.data(), 4, 4));
        ++tally_[tid].received;
        if (tid == quot_wire::k_hb) {
            return make_pkg(quot_wire::k_hb_rsp, std::string(4, '\0'));
        }
        c.tids.push_back(tid);
        switch (tid) {
            case 2055: {
                const quot_req::login l = quot_req::decode_login(p);
                logins_.push_back({index, l.account, l.request_id, l.password});
                quot_wire::login_answer a;
                a.account_id = l.account;
                a.account_no = c.account_no;
                if (!required_password_.empty() && l.password != required_password_) {
                    a.error_id = password_code_;
                }
                return quot_wire::login_rsp(a, l.request_id);
            }
            case 2057: {
                const quot_req::logout l = quot_req::decode_logout(p);
                return quot_wire::body(23).u32(0, l.request_id).text(6, l.account).u32(19, c.account_no).pkg(2058);
            }
            case 2052:
            case 2061: {
                const quot_req::contracts k = quot_req::decode_contracts(p);
                std::vector<std::string> accepted;
                std::string out = contract_rsp(tid + 1, static_cast<uint32_t>(k.request_id), k.ids,
                                               tid == 2052 ? &accepted : nullptr);
                if (!accepted.empty()) {
                    std::vector<std::string> recs;
                    for (const auto& a : accepted) {
                        recs.push_back(quot_wire::record(a, 5000.0));
                    }
                    out += quot_wire::batch_2082(recs, static_cast<uint16_t>(recs.size()), 1);
                    for (int i = 1; i <= extra_pushes_; ++i) {
                        recs.clear();
                        for (const auto& a : accepted) {
                            recs.push_back(quot_wire::record(a, 5000.0 + i, static_cast<uint32_t>(i)));
                        }
                        out += quot_wire::batch_2082(recs, static_cast<uint16_t>(recs.size()), 1);
                    }
                }
                return out;
            }
            case 2070:
                return quot_wire::body(24)
                    .u32(4, quot_req::decode_trading_day(p).request_id)
                    .text(8, trading_day())
                    .pkg(2071);
            case 2089:
            case 2090: {
                const quot_req::sub_list l = quot_req::decode_sub_list(p);
                return quot_wire::body(22).u32(0, l.request_id).u8(8, l.exchange_id).u8(9, l.sub_type).pkg(tid + 2);
            }
            default:
                return {};
        }
    }

    void loop() {
        while (!stop_.load(std::memory_order_acquire)) {
            std::vector<pollfd> fds;
            {
                std::lock_guard<std::mutex> lk(mu_);
                fds.push_back({listen_fd_, POLLIN, 0});
                for (const auto& c : conns_) {
                    fds.push_back({c.fd, static_cast<short>(c.fd >= 0 ? POLLIN : 0), 0});
                }
            }
            if (::poll(fds.data(), fds.size(), 20) <= 0) {
                continue;
            }
            std::lock_guard<std::mutex> lk(mu_);
            // The listener may have been closed (refuse) while the poll ran.
            if ((fds[0].revents & POLLIN) != 0 && listen_fd_ >= 0 && fds[0].fd == listen_fd_) {
                const int fd = ::accept(listen_fd_, nullptr, nullptr);
                if (fd >= 0) {
                    conns_.push_back({fd, {}, {}, static_cast<uint32_t>(100 + conns_.size())});
                }
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                conn& c = conns_[i - 1];
                if (c.fd < 0 || c.fd != fds[i].fd || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                    continue;
                }
                char buf[65536];
                const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    ::close(c.fd);
                    c.fd = -1;
                    continue;
                }
                c.in.append(buf, static_cast<size_t>(n));
                while (c.in.size() >= k_pkg_hdr_len) {
                    const uint32_t len = static_cast<uint32_t>(get_le(c.in.data(), 0, 4));
                    if (len < k_pkg_hdr_len) {
                        ::close(c.fd); // framing broken
                        c.fd = -1;
                        break;
                    }
                    if (c.in.size() < len) {
                        break;
                    }
                    const std::string p = c.in.substr(0, len);
                    c.in.erase(0, len);
                    const std::string out = answer(c, static_cast<int>(i - 1), p);
                    for (size_t at = 0; at + k_pkg_hdr_len <= out.size();) {
                        ++tally_[static_cast<uint32_t>(get_le(out.data(), at + 4, 4))].sent;
                        at += static_cast<size_t>(get_le(out.data(), at, 4));
                    }
                    for (size_t off = 0; off < out.size();) {
                        const ssize_t w = ::send(c.fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
                        if (w <= 0) {
                            break;
                        }
                        off += static_cast<size_t>(w);
                    }
                }
            }
        }
    }

    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;      // guards everything below
    int listen_fd_ = -1; // -1 while connects are refused
    int hold_fd_ = -1;   // the port held meanwhile
    std::vector<conn> conns_;
    std::vector<login_seen> logins_;
    std::vector<std::pair<std::string, int32_t>> refused_;
    std::string required_password_;
    uint16_t password_code_ = 0;
    int extra_pushes_ = 0;
    std::map<uint32_t, counts> tally_;
};

// The first non-loopback IPv4 interface with its address and MAC (12 lower-case
// hex digits), for login tests; false when the machine has none.
inline bool first_ipv4_interface(std::string& ip, std::string& mac) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return false;
    }
    bool found = false;
    for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) {
            continue;
        }
        ifreq req{};
        std::strncpy(req.ifr_name, i->ifa_name, IFNAMSIZ - 1);
        if (::ioctl(fd, SIOCGIFHWADDR, &req) == 0) {
            const auto* m = reinterpret_cast<const unsigned char*>(req.ifr_hwaddr.sa_data);
            char hex[13];
            std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x%02x%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
            ip = text;
            mac = hex;
            found = true;
        }
        ::close(fd);
    }
    ::freeifaddrs(list);
    return found;
}

} // namespace korva_test
