// What a node parses from the network, fed from memory to both roles: a rup
// listener with a joined member, and a rup connector whose topic has joined the
// listener's stream. The scripted peer goes through the whole handshake (peer
// id, confirmation, join item, login, first position) before the first input.
// The first byte picks the node and the source (the joined peer's address, a
// stranger, or the listener as seen by the connector); the rest is the
// datagram, truncated and oversized ones included. Between inputs the engine
// turns once. Aborts: a released position past the writer, a message delivered
// twice or out of order, a datagram refused at dispatch without its log line
// (or one ignored silently that logs), or a framework assertion.
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture_target.h"
#include "common/singleton.h"
#include "data_struct/itc_channel.h"
#include "data_struct/itc_mgr.h"
#include "data_struct/itc_reader.h"
#include "event_engine/events_engine.h"
#include "log/smart_log.h"
#include "log/smart_log_sync.h"
#include "rmp/rmp_configure.h"
#include "rmp/rmp_events.h"
#include "rmp/rxp_dual_channel.h"
#include "rmp/rxp_node.h"
#include "rmp_scripted_receiver.h"

using namespace nm_tarn_api;

namespace {

constexpr uint64_t k_all = ~0ULL;
constexpr uint8_t k_joined = 0x10;

sockaddr_in bound(const rxp_node& n) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    ::getsockname(n.get_recv_channels().at(0)->get_sock_fd(), reinterpret_cast<sockaddr*>(&a), &len);
    return a;
}

constexpr const char* k_silent = "";

// The line the dispatch rules give a datagram they refuse before any record is
// read, k_silent for one they ignore without a word, null when deeper rules decide.
const char* refusal_line(const std::vector<uint8_t>& d, uint32_t topic) {
    if (d.size() <= 6 || d[0] != 4) {
        return "wrong version!addr=";
    }
    switch (d[1]) {
        case 0:
            return k_silent;
        case 2:  // NAK
        case 3:  // ACK
        case 10: // connection-test acknowledgement
            if (rmp_frames::get(d, 3, 4) != topic) {
                return "wrong topicid!addr=";
            }
            return d[2] / 2 == 0 ? "wrong ack or nak, zero peerid!addr=" : nullptr;
        case 1:
        case 4:
        case 6:
        case 7:
        case 8:
        case 9:
            return nullptr;
        default:
            return "unsupported package type=";
    }
}

struct rig {
    std::shared_ptr<events_engine> ee = std::make_shared<events_engine>();
    std::unique_ptr<rxp_node> tx;
    std::unique_ptr<rxp_node> rx;
    std::shared_ptr<itc_channel> ring = std::make_shared<itc_channel>();
    std::shared_ptr<itc_mgr> mgr;
    std::shared_ptr<itc_reader> reader;
    std::unique_ptr<korva_test::rmp_scripted_receiver> peer;
    sockaddr_in tx_addr{};
    sockaddr_in stranger{};
    uint64_t released = 0;

    void turn(int n) {
        for (int i = 0; i < n; ++i) {
            ee->check_once(0);
        }
    }
    bool until(bool (rig::*pred)() const) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(this->*pred)()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            turn(1);
            peer->poll(0);
        }
        return true;
    }
    bool listed() const { return tx->get_identity_entries() >= 1; }
    bool join_item() const { return tx->get_join_items() >= 1; }
    bool peer_connected() const { return peer_logged_in; }
    bool peer_positioned() const { return tx->get_join_items() == 0; }
    bool joined_two() const { return tx->get_connected_member_count() >= 2; }
    static bool failed(const char* step) {
        std::fprintf(stderr, "rxp_node_fuzz: the scripted peer's handshake stopped at: %s\n", step);
        return false;
    }
    // The scripted peer's handshake, each step once the listener has taken the one before.
    bool handshake() {
        if (!peer->identity_ack(0, 0) || !until(&rig::listed)) {
            return failed("peer id");
        }
        peer->identity_ack(0, 1);
        if (!peer->ack(0, 1, k_all, k_all, k_all, 0) || !until(&rig::join_item)) {
            return failed("join item");
        }
        if (!peer->ack(0, 1, k_all, k_all, k_all, k_joined) || !until(&rig::peer_connected)) {
            return failed("login");
        }
        if (!peer->ack(0, 1, 0, k_all, 0, k_joined) || !until(&rig::peer_positioned)) {
            return failed("first position");
        }
        return true;
    }
    // Delivery in order: each node's message sequences only ever grow.
    static rmp_node::data_output_t in_order(uint64_t& last) {
        return [&last](uint8_t*, uint32_t length, const void* ctx) {
            const uint64_t seq = static_cast<const rmp_recv_ctx*>(ctx)->seq_;
            if (last != k_all && seq <= last) {
                std::abort(); // delivered twice or out of order
            }
            last = seq;
            return length;
        };
    }
    bool peer_logged_in = false;
    uint64_t tx_last = k_all;
    uint64_t rx_last = k_all;

    // Every log text written while one datagram is taken.
    std::shared_ptr<korva_test::capture_target> lines = std::make_shared<korva_test::capture_target>();

    bool open() {
        // The refusal lines are WARN and ERR; none is flushed to disk on its own.
        auto* log = singleton<smart_log_handler, 0>::inst();
        log->set_log_level(LOG_LEVEL_WARN, LOG_LEVEL_CHECK + 1);
        log->logger()->add_target(lines);
        rmp_configure cfg;
        cfg.peer_timeout_us_ = 3600ULL * 1000000; // members stay for the whole run
        cfg.sender_timeout_us_ = cfg.peer_timeout_us_;
        if (ee->open(64) != E_OK) {
            return false;
        }
        tx.reset(new rxp_node(nullptr));
        if (tx->open(ee, 3, 1, "127.0.0.1:0", 1024, &cfg) != E_OK || ring->writer_open(1024, 256, false, 64) != E_OK) {
            return false;
        }
        tx->set_data_output(in_order(tx_last));
        tx->reg_event_handler(RMP_EVT_CONNECT_STATUS, [this](IRMP*, uint16_t, void* rec, uint32_t) {
            const auto* e = static_cast<rmp_member_evt*>(rec);
            peer_logged_in = peer_logged_in || (e->peer_id_ == 1 && e->connected_ == 1 && e->oob_ == 0);
            return 0;
        });
        mgr = std::make_shared<itc_mgr>(ring);
        reader = mgr->add_reader(0, "send", false);
        if (!reader || tx->init_send_wnd(mgr, reader) != E_OK) {
            return false;
        }
        tx->set_ack_output([this](uint64_t seq) {
            if (seq > reader->writer_get_idx()) {
                std::abort(); // released past what was written
            }
            released = seq;
            reader->reader_blk_done_to(seq);
        });
        tx_addr = bound(*tx);
        peer.reset(new korva_test::rmp_scripted_receiver(1, tx_addr, 0));
        if (!handshake()) {
            return false;
        }
        rx.reset(new rxp_node(nullptr));
        const std::string to = "127.0.0.1:" + std::to_string(ntohs(tx_addr.sin_port));
        if (rx->open(ee, 3, 2, to, 1024, &cfg) != E_OK) {
            return false;
        }
        rx->set_data_output(in_order(rx_last));
        // The connector's own sender part needs a ring before it says hello.
        static std::shared_ptr<itc_channel> rx_ring = std::make_shared<itc_channel>();
        static std::shared_ptr<itc_mgr> rx_mgr;
        if (rx_ring->writer_open(1024, 256, false, 64) != E_OK) {
            return false;
        }
        rx_mgr = std::make_shared<itc_mgr>(rx_ring);
        if (rx->init_send_wnd(rx_mgr, rx_mgr->add_reader(0, "send", false)) != E_OK) {
            return false;
        }
        if (!until(&rig::joined_two)) {
            std::fprintf(stderr, "rxp_node_fuzz: joined members %u of 2\n", unsigned{tx->get_connected_member_count()});
            return false;
        }
        // Something in flight, so that ACKs, NAKs and repairs have data to act on.
        uint8_t msg[64] = {64, 0, 0, 0};
        for (int i = 0; i < 16; ++i) {
            uint64_t w = 0;
            if (mgr->safe_write(msg, sizeof(msg), false, w) != E_OK) {
                return false;
            }
        }
        tx->handle_new_package(k_all);
        turn(5);
        stranger.sin_family = AF_INET;
        stranger.sin_port = htons(9);
        stranger.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return true;
    }
};

rig* the_rig() {
    static rig* r = [] {
        auto* p = new rig();
        if (!p->open()) {
            std::abort(); // the setup itself must work
        }
        return p;
    }();
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rig& r = *the_rig();
    if (size == 0) {
        return 0;
    }
    const uint8_t sel = data[0];
    // A receive slot's size, and a little past it: the sockets never hand over more.
    std::vector<uint8_t> buf(data + 1, data + std::min<size_t>(size, 4096 + 64));
    rxp_node& n = (sel & 1) != 0 ? *r.rx : *r.tx;
    const sockaddr_in* from = &r.stranger;
    switch ((sel >> 1) % 3) {
        case 0:
            from = (sel & 1) != 0 ? &r.tx_addr : &r.peer->addr(0);
            break;
        case 1:
            from = &r.stranger;
            break;
        default:
            from = (sel & 1) != 0 ? &r.peer->addr(0) : &r.tx_addr;
            break;
    }
    r.lines->clear();
    n.on_recvdata(buf.data(), static_cast<uint32_t>(buf.size()), from, n.get_recv_channels().at(0)->get_sock_fd());
    const char* want = refusal_line(buf, n.topic_id());
    if (want == k_silent ? r.lines->size() != 0 : want != nullptr && !r.lines->contains(want)) {
        std::fprintf(stderr, "rxp_node_fuzz: type %u, %zu bytes: expected the line \"%s\"\n",
                     buf.size() > 1 ? unsigned{buf[1]} : 0u, buf.size(), want);
        std::abort();
    }
    r.turn(1);
    r.peer->poll(0);
    r.peer->clear();
    return 0;
}
