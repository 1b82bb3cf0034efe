// The local fronts of the demo run: a quote, a trade and a query listener on
// 127.0.0.1 with ephemeral ports, printed on standard output as
//   quote 127.0.0.1:<port>
//   trade 127.0.0.1:<port>
//   query 127.0.0.1:<port>
//   demo_front [--password <password>]
// They answer what tickprobe and orderprobe send in the demo: logins of both
// session types (the trade login followed by the reference notices that fill
// the client's directory), heartbeats, subscriptions with market-data pushes,
// the trading day, order and quote inserts and cancels (answer and notice),
// capital and position queries (one record, marked last) and logouts. Logins
// take any password, or with --password only that one (another is refused
// with code 2). Every package comes from the test encoders, never from the
// library's records. They run until SIGTERM or SIGINT (Ctrl-C), whatever the
// standard input does; then the tally per kind goes to standard output, one
// "front <link> <kind>: received <n>, answered <m>" line each.
// Test support, not a product feature.

#include <openssl/evp.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quote_front.h"
#include "scripted_trade_front.h"
#include "trade_fixtures/order_answers.h"
#include "trade_fixtures/query_answers.h"

namespace {

using korva_test::scripted_trade_front;
using trade_fixtures::package_image;
using counts = korva_test::auto_quote_front::counts;

constexpr uint32_t k_account_no = 7;
constexpr uint32_t k_trade_session = 11;
constexpr uint32_t k_query_session = 12;

constexpr uint16_t k_password_incorrect = 2;

std::string bytes_of(const package_image& p) { return trade_fixtures::as_string(p); }
uint64_t body_u(const std::string& pkg, size_t off, int width) {
    return pkg.size() >= korva_test::k_pkg_hdr_len + off + static_cast<size_t>(width)
               ? korva_test::get_le(pkg.data(), korva_test::k_pkg_hdr_len + off, width)
               : 0;
}
std::string body_text(const std::string& pkg, size_t off, size_t field) {
    return korva_test::quot_req::text_at(pkg, off, field);
}

// A login's password as both libraries send it: Base64 of the SM3 digest over the password and one NUL.
std::string password_digest(const std::string& password) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(password.c_str(), password.size() + 1, md, &len, EVP_sm3(), nullptr) != 1) {
        return {};
    }
    std::string b64(4 * ((len + 2) / 3) + 1, '\0');
    b64.resize(
        static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&b64[0]), md, static_cast<int>(len))));
    return b64;
}

// The trade and query side: answers built per request, counted per opcode sent.
class trade_side {
public:
    // digest: the only password digest a login may carry (@17 in a login request), or empty for any.
    explicit trade_side(std::string digest) : digest_(std::move(digest)) {
        for (auto l : {scripted_trade_front::trade, scripted_trade_front::query}) {
            front_.script_answer(l, korva_test::k_op_login_req,
                                 [this, l](const std::string& p) { return login(l, p); });
            front_.script_answer(l, 1003, [this, l](const std::string& p) { return logout(l, p); });
        }
        front_.script_answer(scripted_trade_front::trade, 1005, [this](const std::string& p) { return insert(p); });
        front_.script_answer(scripted_trade_front::trade, 1008,
                             [this](const std::string& p) { return cancel(p, false); });
        front_.script_answer(scripted_trade_front::trade, 1014, [this](const std::string& p) { return quote(p); });
        front_.script_answer(scripted_trade_front::trade, 1017,
                             [this](const std::string& p) { return cancel(p, true); });
        front_.script_answer(scripted_trade_front::query, 1501, [this](const std::string& p) {
            auto r = trade_fixtures::make_record(1502, body_u(p, 0, 4), 0, true);
            r.text(8, body_text(p, 4, 13).substr(0, 12)).f64(109, 1000000.0); // account, available funds
            return sent(trade_fixtures::single_package(1502, r));
        });
        front_.script_answer(scripted_trade_front::query, 1507, [this](const std::string& p) {
            auto r = trade_fixtures::make_record(1508, body_u(p, 0, 4), 0, true);
            return sent(trade_fixtures::list_package(1508, {r}));
        });
    }
    bool ok() const { return front_.ok(); }
    std::string address(scripted_trade_front::link l) const { return front_.front(l).substr(6); }

    std::map<uint32_t, counts> tally(scripted_trade_front::link l) {
        std::map<uint32_t, counts> t;
        for (const auto& p : front_.peer(l).packages()) {
            const uint32_t op = korva_test::decode_hdr(p.data()).opcode;
            ++t[op].received;
            if (op == korva_test::k_op_hb) {
                ++t[korva_test::k_op_hb_rsp].sent; // every heartbeat is answered
            }
        }
        std::lock_guard<std::mutex> lk(mu_);
        for (const auto& [op, n] : sent_[l]) {
            t[op].sent += n;
        }
        return t;
    }

    // Cancels of an order id cancelled before.
    size_t repeated_cancels() {
        std::lock_guard<std::mutex> lk(mu_);
        return repeats_;
    }

private:
    // Counts every package in bytes as sent on the link of the current answer.
    std::string sent(const std::string& bytes, scripted_trade_front::link l = scripted_trade_front::query) {
        std::lock_guard<std::mutex> lk(mu_);
        for (size_t at = 0; at + korva_test::k_pkg_hdr_len <= bytes.size();) {
            ++sent_[l][static_cast<uint32_t>(korva_test::get_le(bytes.data(), at + 4, 4))];
            at += static_cast<size_t>(korva_test::get_le(bytes.data(), at, 4));
        }
        return bytes;
    }
    std::string sent_trade(const std::string& bytes) { return sent(bytes, scripted_trade_front::trade); }

    std::string login(scripted_trade_front::link l, const std::string& p) {
        korva_test::login_reply r;
        r.account_id = body_text(p, 4, 13);
        r.account_no = k_account_no;
        r.session_id = l == scripted_trade_front::trade ? k_trade_session : k_query_session;
        if (!digest_.empty() && body_text(p, 17, 49) != digest_) {
            r.error_id = k_password_incorrect;
        }
        std::string out = korva_test::login_rsp_pkg(r, static_cast<uint32_t>(body_u(p, 0, 4)));
        if (l == scripted_trade_front::trade && r.error_id == 0) {
            // Exchanges of the demo's instruments and a client id per exchange and trading type.
            std::vector<trade_fixtures::client_entry> ids;
            for (uint8_t ex = 1; ex <= 6; ++ex) {
                for (uint8_t idx = 0; idx < 4; ++idx) {
                    ids.push_back({ex, idx, "D" + std::to_string(ex) + std::to_string(idx),
                                   trade_fixtures::client_key(k_account_no, ex, idx)});
                }
            }
            out += bytes_of(trade_fixtures::client_info_notice(ids));
            out += bytes_of(trade_fixtures::variety_notice({{"a", 1}, {"m", 1}, {"ag", 3}, {"cu", 3}, {"IF", 4}}));
        }
        return sent(out, l);
    }
    std::string logout(scripted_trade_front::link l, const std::string& p) {
        package_image a(1004, 23);
        a.u32(0, static_cast<uint32_t>(body_u(p, 0, 4)))
            .text(6, body_text(p, 4, 13).substr(0, 12))
            .u32(19, k_account_no);
        return sent(bytes_of(a), l);
    }

    // 1005: request id i64 @0, local id i64 @8, exchange u8 @24, contract @54 (136), price f64 @191.
    std::string insert(const std::string& p) {
        const uint64_t q5 = next_order();
        const std::string contract = body_text(p, 54, 136);
        const auto exchange = static_cast<uint8_t>(body_u(p, 24, 1));
        package_image a = trade_fixtures::answer(1006);
        a.i64(4, static_cast<int64_t>(body_u(p, 0, 8)))
            .i64(12, static_cast<int64_t>(body_u(p, 8, 8)))
            .i64(20, static_cast<int64_t>(q5))
            .u8(28, 1)
            .u32(46, k_trade_session)
            .text(75, contract.substr(0, 135))
            .u8(212, exchange);
        // The order's own fields back, laid out alike in the answer (from @213) and the notice (from @233):
        // contract type, buy/sell, open/close, price type, order type, insert type, property, hedge, price
        // f64, amount u32; in the request at @208, 203, 204, 221, 206, 223, 207, 205, 191 and 199.
        const auto order_fields = [&](package_image& to, size_t at) {
            size_t off = at;
            for (size_t from : {208, 203, 204, 221, 206, 223, 207, 205}) {
                to.u8(off++, static_cast<uint8_t>(body_u(p, from, 1)));
            }
            const uint64_t price_bits = body_u(p, 191, 8);
            double price = 0;
            std::memcpy(&price, &price_bits, sizeof price);
            to.f64(off, price).u32(off + 8, static_cast<uint32_t>(body_u(p, 199, 4)));
        };
        order_fields(a, 213);
        package_image r = trade_fixtures::answer(1007);
        r.i64(12, static_cast<int64_t>(q5))
            .i64(20, static_cast<int64_t>(body_u(p, 8, 8)))
            .text(28, "S" + std::to_string(q5))
            .u32(66, k_trade_session)
            .text(95, contract.substr(0, 135))
            .u8(232, exchange)
            .u8(253, 1)
            .u64(301, next_flow())
            .u64(309, q5);
        order_fields(r, 233);
        return sent_trade(bytes_of(a) + bytes_of(r));
    }
    // 1008 and 1017: request id i64 @0, exchange u8 @8, local id i64 @9, order id i64 @17, contract @50 (136).
    // Their answers share request id @4, local id @12, order id @20, session @49 and status @53, their notices
    // local id @12, order id @20 and contract @53; the rest sits apart.
    std::string cancel(const std::string& p, bool quote) {
        struct at {
            uint32_t answer, notice;
            size_t answer_contract, notice_hedge, notice_flow;
        };
        const at o = quote ? at{1018, 1019, 63, 196, 369} : at{1009, 1010, 92, 204, 385};
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (!cancelled_[quote ? 1 : 0].insert(body_u(p, 17, 8)).second) {
                ++repeats_;
            }
        }
        const std::string contract = body_text(p, 50, 136).substr(0, 135);
        const auto exchange = static_cast<uint8_t>(body_u(p, 8, 1));
        package_image a = trade_fixtures::answer(o.answer);
        a.i64(4, static_cast<int64_t>(body_u(p, 0, 8)))
            .i64(12, static_cast<int64_t>(body_u(p, 9, 8)))
            .i64(20, static_cast<int64_t>(body_u(p, 17, 8)))
            .u32(49, k_trade_session)
            .u8(53, 5)
            .text(o.answer_contract, contract);
        package_image r = trade_fixtures::answer(o.notice);
        r.i64(12, static_cast<int64_t>(body_u(p, 9, 8)))
            .i64(20, static_cast<int64_t>(body_u(p, 17, 8)))
            .text(53, contract)
            .u8(o.notice_hedge, 1)
            .u64(o.notice_flow, next_flow());
        if (!quote) {
            a.u8(72, exchange).u8(230, 1);
            r.u8(205, exchange).u32(206, k_trade_session).u8(210, 5);
        }
        return sent_trade(bytes_of(a) + bytes_of(r));
    }
    // 1014: local id i64 @0, request id i64 @8, quote id i64 @53, exchange u8 @77, contract @87 (136).
    std::string quote(const std::string& p) {
        const uint64_t q5 = next_order();
        const std::string contract = body_text(p, 87, 136);
        package_image a = trade_fixtures::answer(1015);
        a.u64(4, body_u(p, 53, 8))
            .i64(12, static_cast<int64_t>(body_u(p, 8, 8)))
            .i64(20, static_cast<int64_t>(body_u(p, 0, 8)))
            .i64(28, static_cast<int64_t>(q5))
            .u8(36, 1)
            .u32(54, k_trade_session)
            .text(83, contract.substr(0, 135));
        // quote id @8, order id @20, local id @28, contract @124 (136), flow number @335.
        package_image r = trade_fixtures::answer(1016);
        r.u64(8, body_u(p, 53, 8))
            .i64(20, static_cast<int64_t>(q5))
            .i64(28, static_cast<int64_t>(body_u(p, 0, 8)))
            .text(124, contract.substr(0, 135))
            .u8(261, static_cast<uint8_t>(body_u(p, 77, 1)))
            .u8(265, 1)
            .u64(335, next_flow());
        return sent_trade(bytes_of(a) + bytes_of(r));
    }
    uint64_t next_order() {
        std::lock_guard<std::mutex> lk(mu_);
        return ++order_no_;
    }
    uint64_t next_flow() {
        std::lock_guard<std::mutex> lk(mu_);
        return ++flow_no_;
    }

    const std::string digest_;
    scripted_trade_front front_;
    std::mutex mu_;
    std::map<uint32_t, size_t> sent_[2];
    std::set<uint64_t> cancelled_[2]; // order ids of the cancels and the quote cancels
    size_t repeats_ = 0;
    uint64_t order_no_ = 9000, flow_no_ = 0;
};

// A request and its answer, or (req 0) a push or notice the front sends unasked.
struct kind {
    const char* name;
    uint32_t req, answer;
};
constexpr uint32_t k_hb = korva_test::k_op_hb, k_hb_rsp = korva_test::k_op_hb_rsp;
const std::vector<kind> k_quote_kinds = {
    {"heartbeat", k_hb, k_hb_rsp},
    {"login", 2055, 2056},
    {"logout", 2057, 2058},
    {"subscription", 2052, 2053},
    {"unsubscription", 2061, 2062},
    {"trading day", 2070, 2071},
    {"list subscription", 2089, 2091},
    {"list unsubscription", 2090, 2092},
    {"market-data push", 0, 2082},
};
const std::vector<kind> k_trade_kinds = {
    {"heartbeat", k_hb, k_hb_rsp},    {"login", 1001, 1002},
    {"logout", 1003, 1004},           {"order insert", 1005, 1006},
    {"order cancel", 1008, 1009},     {"quote insert", 1014, 1015},
    {"quote cancel", 1017, 1018},     {"order notice", 0, 1007},
    {"cancel notice", 0, 1010},       {"quote notice", 0, 1016},
    {"quote cancel notice", 0, 1019}, {"client-id notice", 0, 1031},
    {"variety notice", 0, 1032},
};
const std::vector<kind> k_query_kinds = {
    {"heartbeat", k_hb, k_hb_rsp}, {"login", 1001, 1002},          {"logout", 1003, 1004},
    {"capital query", 1501, 1502}, {"position query", 1507, 1508},
};

void print_tally(const char* link, const std::vector<kind>& kinds, std::map<uint32_t, counts> t) {
    for (const kind& k : kinds) {
        if (k.req == 0) {
            if (t[k.answer].sent != 0) {
                std::printf("front %s %s: sent %zu\n", link, k.name, t[k.answer].sent);
            }
        } else if (t[k.req].received != 0 || t[k.answer].sent != 0) {
            std::printf("front %s %s: received %zu, answered %zu\n", link, k.name, t[k.req].received, t[k.answer].sent);
        }
        t.erase(k.req);
        t.erase(k.answer);
    }
    for (const auto& [op, c] : t) {
        if (c.received != 0) {
            std::printf("front %s unanswered kind %u: received %zu\n", link, op, c.received);
        }
    }
}

} // namespace

const char* const k_usage =
    "usage: demo_front [--password <password>]\n"
    "  runs a quote, a trade and a query front on 127.0.0.1 and prints their addresses; logins take any\n"
    "  password, or with --password only that one; it runs until Ctrl-C or SIGTERM, then prints its tally\n";

int main(int argc, char** argv) {
    std::string password;
    if (argc == 3 && std::strcmp(argv[1], "--password") == 0 && argv[2][0] != '\0') {
        password = argv[2];
    } else if (argc != 1) {
        std::fputs(k_usage, stderr);
        return 2;
    }
    const std::string digest = password.empty() ? std::string() : password_digest(password);
    if (!password.empty() && digest.empty()) {
        std::fprintf(stderr, "demo_front: no SM3 digest in this OpenSSL\n");
        return 1;
    }
    // Every thread the fronts start inherits the mask: the signals reach only the descriptor below.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    const int sig_fd = ::signalfd(-1, &set, SFD_CLOEXEC);

    korva_test::auto_quote_front quote;
    quote.extra_pushes(2);
    if (!digest.empty()) {
        quote.require_password(digest, k_password_incorrect);
    }
    trade_side trade(digest);
    if (sig_fd < 0 || !quote.ok() || !trade.ok()) {
        std::fprintf(stderr, "demo_front: cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("quote %s\ntrade %s\nquery %s\n", quote.front().substr(6).c_str(),
                trade.address(scripted_trade_front::trade).c_str(), trade.address(scripted_trade_front::query).c_str());
    std::fflush(stdout);
    // Standard output is the addresses and the tally: the note for a reader goes to standard error.
    std::fprintf(stderr, "demo_front: logins take %s; Ctrl-C or SIGTERM stops the fronts\n",
                 password.empty() ? "any password" : "only the --password one");

    // Started in the background from a script, its input is at its end at once: only a signal stops it.
    signalfd_siginfo si;
    while (::read(sig_fd, &si, sizeof si) < 0 && errno == EINTR) {
    }
    print_tally("quote", k_quote_kinds, quote.tally());
    print_tally("trade", k_trade_kinds, trade.tally(scripted_trade_front::trade));
    print_tally("query", k_query_kinds, trade.tally(scripted_trade_front::query));
    if (trade.repeated_cancels() != 0) {
        std::printf("front trade repeated cancel: received %zu\n", trade.repeated_cancels());
    }
    std::fflush(stdout);
    return 0;
}
