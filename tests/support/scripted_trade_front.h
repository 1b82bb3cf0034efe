#pragma once
// A scripted trade front: a trade and a query listener (scripted peers), each
// answering heartbeats (switchable), answering every login request 1001 with
// a scripted 1002, or staying silent. Packages are encoded from byte offsets,
// never from the library's records.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pkg_frame.h"
#include "scripted_peer.h"
#include "trade_fixtures/wire_image.h"

namespace korva_test {

constexpr uint32_t k_op_hb = 0xF0054322u;
constexpr uint32_t k_op_hb_rsp = 0xF0054323u;
constexpr uint32_t k_op_login_req = 1001;
constexpr uint32_t k_op_login_rsp = 1002;

struct login_reply {
    uint16_t error_id = 0;
    std::string account_id = "acct01";
    uint32_t account_no = 7, session_id = 11;
    uint8_t server_version = 3;
    std::string trading_date = "20261215";
    uint8_t socket_type = 1;
};

// 1002, body 46: error u16 @0, request id u32 @2, account text @6 (13),
// account number u32 @19, customer u32 @23, session u32 @27, server version
// u8 @31, trading date text @32 (13), socket type u8 @45.
inline std::string login_rsp_pkg(const login_reply& r, uint32_t request_id) {
    trade_fixtures::package_image p(k_op_login_rsp, 46);
    p.u16(0, r.error_id)
        .u32(2, request_id)
        .text(6, r.account_id.substr(0, 13))
        .u32(19, r.account_no)
        .u32(27, r.session_id)
        .u8(31, r.server_version)
        .text(32, r.trading_date.substr(0, 13))
        .u8(45, r.socket_type);
    return std::string(p.bytes().begin(), p.bytes().end());
}

// A package of opcode with a zeroed body of n bytes.
inline std::string zero_pkg(uint32_t opcode, size_t n) { return make_pkg(opcode, std::string(n, '\0')); }

class scripted_trade_front {
public:
    enum link { trade = 0, query = 1 };

    // keep_all: each listener keeps every connection (several Apis on one address);
    // answers go back on the connection the request came on.
    explicit scripted_trade_front(bool ipv6 = false, bool keep_all = false) {
        for (int i = 0; i < 2; ++i) {
            scripted_peer::options o;
            o.ipv6 = ipv6;
            o.keep_all = keep_all;
            links_[i] = std::make_unique<link_state>(o);
            link_state* ls = links_[i].get();
            ls->peer.set_responder([ls](const std::string& pkg) { return ls->answer(pkg); });
        }
    }

    bool ok() const { return links_[0]->peer.ok() && links_[1]->peer.ok(); }
    scripted_peer& peer(link l) { return links_[l]->peer; }
    // "tcp://127.0.0.1:port" or "tcp6://[::1]:port".
    std::string front(link l) const {
        const std::string a = links_[l]->peer.address();
        return (a[0] == '[' ? "tcp6://" : "tcp://") + a;
    }

    void answer_heartbeats(link l, bool on) { links_[l]->hb.store(on, std::memory_order_release); }
    void silent(link l, bool on) { links_[l]->silent.store(on, std::memory_order_release); }
    void script_login(link l, const login_reply& r) {
        std::lock_guard<std::mutex> lk(links_[l]->mu);
        links_[l]->login = r;
        links_[l]->login_on = true;
    }

    // Answers every other package of the link (peer thread); what it returns is sent back.
    void set_handler(link l, std::function<std::string(const std::string&)> fn) {
        std::lock_guard<std::mutex> lk(links_[l]->mu);
        links_[l]->handler = std::move(fn);
    }
    // On the current connection of the link; false without one.
    bool send(link l, const std::string& bytes) { return links_[l]->peer.send_bytes(bytes); }
    // Answers every package of opcode on the link with what fn returns (nothing when empty);
    // a null fn stops answering it. Runs on the peer's thread.
    using answer_fn = std::function<std::string(const std::string& pkg)>;
    void script_answer(link l, uint32_t opcode, answer_fn fn) {
        std::lock_guard<std::mutex> lk(links_[l]->mu);
        if (fn) {
            links_[l]->answers[opcode] = std::move(fn);
        } else {
            links_[l]->answers.erase(opcode);
        }
    }

    // Received packages of one opcode on a link.
    std::vector<std::string> of(link l, uint32_t opcode) {
        std::vector<std::string> out;
        for (auto& p : links_[l]->peer.packages()) {
            if (decode_hdr(p.data()).opcode == opcode) {
                out.push_back(p);
            }
        }
        return out;
    }
    // Received packages of one opcode on a link, each with the accept number of its connection.
    std::vector<std::pair<size_t, std::string>> of_by_connection(link l, uint32_t opcode) {
        std::vector<std::pair<size_t, std::string>> out;
        // The two lists are copied apart: a package may land between the copies, never before.
        const std::vector<std::string> pkgs = links_[l]->peer.packages();
        const std::vector<size_t> conns = links_[l]->peer.package_connections();
        for (size_t i = 0; i < pkgs.size() && i < conns.size(); ++i) {
            if (decode_hdr(pkgs[i].data()).opcode == opcode) {
                out.emplace_back(conns[i], pkgs[i]);
            }
        }
        return out;
    }
    size_t count(link l, uint32_t opcode) { return of(l, opcode).size(); }
    bool wait_count(link l, uint32_t opcode, size_t n, std::chrono::milliseconds d) {
        const auto end = std::chrono::steady_clock::now() + d;
        while (count(l, opcode) < n) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    struct link_state {
        explicit link_state(scripted_peer::options o) : peer(o) {}
        // The peer calls its responder under its own lock: once this returns, none runs.
        ~link_state() { peer.set_responder(nullptr); }
        std::string answer(const std::string& pkg) {
            if (silent.load(std::memory_order_acquire)) {
                return {};
            }
            const pkg_fields f = decode_hdr(pkg.data());
            if (f.opcode == k_op_hb) {
                return hb.load(std::memory_order_acquire) ? make_pkg(k_op_hb_rsp, std::string(4, '\0')) : std::string();
            }
            std::lock_guard<std::mutex> lk(mu);
            const auto scripted = answers.find(f.opcode);
            if (scripted != answers.end()) {
                return scripted->second(pkg);
            }
            if (f.opcode == k_op_login_req && login_on) {
                const uint32_t req_id = pkg.size() >= 48 ? static_cast<uint32_t>(get_le(pkg.data(), 44, 4)) : 0;
                return login_rsp_pkg(login, req_id);
            }
            return handler ? handler(pkg) : std::string();
        }
        scripted_peer peer;
        std::atomic<bool> hb{true};
        std::atomic<bool> silent{false};
        std::mutex mu;
        login_reply login;
        bool login_on = false;
        std::function<std::string(const std::string&)> handler;
        std::map<uint32_t, answer_fn> answers;
    };
    std::unique_ptr<link_state> links_[2];
};

} // namespace korva_test
