/*
 * Keeps the table of senders a topic hears from: an entry appears on first contact, is refreshed
 * by later packets and goes away by timeout or on request. A new address gets a channel and a
 * local uuid, which the identity handshake looks for. The timeout check sorts the table by silence
 * and leaves removal to remove_sender, which also clears the status entries of that address. A new
 * sender can pause the topic until its join sequence is known.
 */
#include "rmp/rmp_rx_topic.h"

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "common/smart_utils.h"
#include "common/sys_posix.h"
#include "log/smart_log.h"
#include "rmp/rmp_configure.h"
#include "rmp/rmp_events.h"
#include "rmp/rmp_node.h"
#include "rmp/rxp_dual_channel.h"
#include "rmp/rxp_send_channel.h"
#include "source/rmp/rmp_rx_topic_detail.h"
#include "utils/addr_utils.h"

namespace nm_tarn_api {

using detail::recv_wnd;
using rmp_rx_topic_detail::once_a_second;
using rmp_rx_topic_detail::same_addr;

// Null means a null address, a full table or a channel that couldn't be opened, so a caller that
// uses the entry has to test for it.
rmp_rx_topic::sender_info* rmp_rx_topic::update_sender_info(const sockaddr_in* from, int sock) {
    if (from == nullptr) {
        return nullptr;
    }
    const uint64_t now = node_.now_us();
    auto it = senders_.find(*from);
    if (it != senders_.end()) {
        it->second.last_active_ = now;
        return &it->second;
    }
    const std::string addr = convert_addr_to_string(from);
    // Tested before a channel is opened, so a refused address costs no socket. Known senders were
    // served above and aren't affected by a full table.
    if (senders_.size() >= k_max_senders) {
        if (once_a_second(now, last_full_warn_, full_warned_)) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] sender table full (%u), new sender refused: addr=%s\n", topic_id_,
                      k_max_senders, addr.c_str());
        }
        return nullptr;
    }
    sender_info s;
    if (!open_sender_channel(s, *from, sock)) {
        return nullptr;
    }
    sockaddr_in local{};
    socklen_t n = sizeof(local);
    // A socket bound to the wildcard address has no specific IP to hash, so the local address
    // found for this peer takes its place, while the port stays the bound one. If that lookup
    // fails, the wildcard is hashed.
    if (::getsockname(s.channel_->get_sock_fd(), reinterpret_cast<sockaddr*>(&local), &n) == 0 &&
        local.sin_addr.s_addr == htonl(INADDR_ANY)) {
        sockaddr_in routed{};
        const error_code_t r = get_udp_local_addr_by_peer(*from, routed);
        if (r == E_OK) {
            local.sin_addr = routed.sin_addr;
        } else {
            SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] get_udp_local_addr_by_peer err=%d\n", topic_id_, r);
        }
    }
    s.local_uuid_ = sockaddr_hash(&local);
    SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] new sender comes: addr=%s, sender local uuid=%jx\n", topic_id_,
              addr.c_str(), static_cast<uintmax_t>(s.local_uuid_));
    s.last_active_ = now;
    // A topic that already has a peer id passes it on to later senders. Otherwise this is 0 until
    // the handshake fills it in.
    s.peer_id_ = my_id_;
    it = senders_.emplace(*from, std::move(s)).first;
    // Has to follow the emplace, because set_wait_join_seq looks the address up in senders_ and
    // ignores one it can't find.
    if (recv_wnd::is_sentinel(wnd_->sync_no())) {
        SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] receiver side wait for seq peer id = %d, address = %s\n", topic_id_,
                  ack_pack_.head_.peer_ >> 1, addr.c_str());
        set_wait_join_seq(*from, true);
    }
    return &it->second;
}

// With k_proto_rup the replies leave through the sock passed in. Otherwise a dual channel makes
// its own socket, and channel_ and dual_ then share that one object; dual_ tells remove_sender
// that there is something to close.
bool rmp_rx_topic::open_sender_channel(sender_info& s, const sockaddr_in& from, int sock) {
    const rmp_configure& cfg = node_.config();
    if (node_.proto() == rmp_node::k_proto_rup) {
        auto ch = std::shared_ptr<rxp_send_channel>(new (std::nothrow) rxp_send_channel(sock));
        if (!ch || sock < 0 || ch->open(rxp_send_channel::k_proto_unicast, from, cfg) != E_OK) {
            return false;
        }
        s.channel_ = std::move(ch);
        return true;
    }
    rmp_node* node = node_.node();
    // The object needs a shared_ptr owner before open, which calls shared_from_this to register
    // with the engine.
    auto dual = std::shared_ptr<rxp_dual_channel>(new (std::nothrow) rxp_dual_channel());
    // Port 0 lets the system choose a free port. The first open sets up the receiving half alone,
    // the second points the sending half at this sender.
    if (!dual || node == nullptr ||
        dual->open(node, node_.engine(), rxp_send_channel::k_proto_unicast, ":0", cfg, rxp_send_channel::k_proto_none,
                   "") != E_OK ||
        dual->rxp_send_channel::open(rxp_send_channel::k_proto_unicast, from, cfg) != E_OK) {
        // The receiving half may already be registered with the engine when the sending half
        // fails, so it is closed and not just dropped.
        if (dual) {
            dual->close();
        }
        return false;
    }
    s.channel_ = dual;
    s.dual_ = std::move(dual);
    return true;
}

// With a peer timeout of 5 s and a sender timeout of 30 s, 3 s of silence counts as alive. After
// 10 s a sender without a peer id is removed, while one with an id stays but isn't counted. After
// 40 s either is reported as timed out.
void rmp_rx_topic::check_sender_channel_time_out(uint64_t now) {
    const rmp_configure& cfg = node_.config();
    uint32_t alive = 0;
    std::vector<sockaddr_in> timed_out;
    std::vector<sockaddr_in> stale;
    // Addresses are copied out first, because remove_sender erases from the map walked here.
    for (const auto& e : senders_) {
        const uint64_t last = e.second.last_active_;
        // The first test keeps the subtraction from wrapping while the clock is still smaller than
        // the timeout.
        if (now < cfg.peer_timeout_us_ || last >= now - cfg.peer_timeout_us_) {
            ++alive;
            all_timeout_reported_ = false;
        } else if (last < now && now - last > cfg.sender_timeout_us_) {
            timed_out.push_back(e.first);
        } else if (e.second.peer_id_ == 0) {
            stale.push_back(e.first);
        }
    }
    for (const auto& a : stale) {
        const std::string addr = convert_addr_to_string(&a);
        remove_sender(a);
        SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] silent sender without peer id removed: addr=%s\n", topic_id_,
                  addr.c_str());
    }
    for (const auto& a : timed_out) {
        const std::string addr = convert_addr_to_string(&a);
        SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] sender timeout: addr=%s\n", topic_id_, addr.c_str());
        rmp_sender_timeout_evt ev;
        ev.peer_id_ = my_id_;
        ev.topic_id_ = topic_id_;
        ev.addr_ = addr;
        ev.one_sender_ = true;
        // A non-zero return keeps the sender, and the next check that finds it silent reports it
        // again.
        if (node_.raise_event(RMP_EVT_SENDER_TIMEOUT, &ev, sizeof(ev)) != 0) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u]sender_time_out_evt_handler return error\n", topic_id_);
            continue;
        }
        if (remove_sender(a) == E_OK) {
            SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] sender removed due to timeout: addr=%s\n", topic_id_,
                      addr.c_str());
        }
    }
    // Raised once per silent spell, since the flag stays set until some sender is alive again. An
    // empty table counts as silent too.
    if (alive == 0 && !all_timeout_reported_) {
        all_timeout_reported_ = true;
        rmp_sender_timeout_evt ev;
        ev.peer_id_ = my_id_;
        ev.topic_id_ = topic_id_;
        ev.one_sender_ = false;
        if (node_.raise_event(RMP_EVT_SENDER_TIMEOUT, &ev, sizeof(ev)) != 0) {
            SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u]sender_time_out_evt_handler return error\n", topic_id_);
        }
        SMART_LOG(LOG_LEVEL_INFO, 0, "topic[%u] all sender timeout\n", topic_id_);
    }
}

// addr is read again after the erase, so it must not refer to the key stored in senders_.
error_code_t rmp_rx_topic::remove_sender(const sockaddr_in& addr) {
    const auto it = senders_.find(addr);
    if (it == senders_.end()) {
        return E_NOT_OPEN;
    }
    if (it->second.dual_) {
        it->second.dual_->close();
    }
    senders_.erase(it);
    // It may point at one of the statuses erased below.
    cur_status_ = nullptr;
    for (auto i = status_by_key_.begin(); i != status_by_key_.end();) {
        if (same_addr(i->second.addr_, addr)) {
            i = status_by_key_.erase(i);
        } else {
            ++i;
        }
    }
    return E_OK;
}

error_code_t rmp_rx_topic::remove_sender(const std::string& text) {
    std::vector<std::string> parts;
    smart_split(text.c_str(), ':', parts);
    if (parts.size() != 2) {
        return E_BAD_ARG;
    }
    std::string ip = parts[0];
    ip = smart_string_trim(ip);
    const std::string& port_text = parts[1];
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (port_text.empty() || ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) {
        return E_BAD_ARG;
    }
    errno = 0;
    char* end = nullptr;
    // Base 0 also takes hex and octal: 0x1F90 is 8080 and 010 is 8. Overflow, missing digits,
    // trailing characters and a leading minus, which strtoul would accept and negate, are refused
    // below.
    const unsigned long port = std::strtoul(port_text.c_str(), &end, 0);
    if (errno != 0 || end == port_text.c_str() || *end != '\0' || port > 65535 || port_text[0] == '-') {
        return E_BAD_ARG;
    }
    a.sin_port = htons(static_cast<uint16_t>(port));
    const error_code_t r = remove_sender(a);
    if (r == E_OK) {
        SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] sender removed due to call: addr=%s\n", topic_id_, text.c_str());
    }
    return r;
}

} // namespace nm_tarn_api
