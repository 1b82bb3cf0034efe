/*
 * Keeps the sender's member list in step with the identity table, the join table, the repairers
 * and the destinations, and turns what the member manager reports into events. Removal runs
 * through all of these tables, with the member's own record cleared last. The sequence queries
 * hand over to the member manager or the send window and fall back to 0 where that part is absent.
 * A member that misses too many connection tests is offered to the event handler first and removed
 * only if the handler agrees.
 */
#include "rmp/rxp_node.h"

#include <algorithm>
#include <mutex>

#include "log/smart_log.h"
#include "rmp/member_manager.h"
#include "rmp/repairer_manager.h"
#include "rmp/send_wnd.h"
#include "source/rmp/rxp_node_detail.h"
#include "utils/addr_utils.h"

namespace nm_tarn_api {

using rxp_node_detail::k_none;

// ---- members ----------------------------------------------------------------

error_code_t rxp_node::add_member(member_t peer, bool nonblocked) {
    // Without a member manager there is nothing to add to, which is reported apart from a peer
    // number outside 1 to k_rmp_max_peers - 1: that one returns E_OK and changes nothing.
    if (!members_) {
        return E_WRONG_MODE;
    }
    if (peer < 1 || peer >= k_rmp_max_peers) {
        return E_OK;
    }
    {
        // The bitmap test, the bitmap change and the manager's update share one lock, so two
        // threads adding the same peer cannot both get past the test.
        std::lock_guard<std::mutex> lk(mtx_);
        if (allocated_.test(peer)) {
            SMART_LOG(LOG_LEVEL_ERR, 0, "topic[%u] add memmber[%u] again\n", topic_id_, unsigned{peer});
            return E_OK;
        }
        allocated_.set(peer);
        members_->add_member(peer, nonblocked);
    }
    return E_OK;
}

error_code_t rxp_node::remove_member(member_t peer) {
    if (!members_) {
        return E_WRONG_MODE;
    }
    if (peer < 1 || peer >= k_rmp_max_peers) {
        return E_OK;
    }
    {
        // The lock covers the identity table and the number bitmap only. It is released before the
        // remaining cleanup, which calls into other parts.
        std::lock_guard<std::mutex> lk(mtx_);
        for (auto it = identities_.begin(); it != identities_.end(); ++it) {
            if (it->second.peer_id_ == peer) {
                identities_.erase(it);
                break;
            }
        }
        allocated_.clear(peer);
    }
    join_table_.erase(peer);
    // The source hash is the key to the repairer and the destination, so it is read before
    // remove_member below touches the record. A hash of 0 means there is no source to clean up.
    const uint64_t h = members_->member(peer).src_hash_;
    if (h != 0) {
        repairers_->remove_uuid(h);
        if (is_rup_listener_node()) {
            for (const auto& d : dests_) {
                if (sockaddr_hash(&d.first) == h) {
                    // The address is copied and the loop left right after the call, so neither the
                    // argument nor the iterator depends on an entry that remove_dest may erase.
                    const sockaddr_in a = d.first;
                    remove_dest(a);
                    break;
                }
            }
        }
    }
    members_->remove_member(peer);
    return E_OK;
}

bool rxp_node::is_member_connected(member_t peer) const {
    // The range is tested before the lookup, and peer 0 is never a member, so both give false
    // without asking the manager.
    return members_ && peer != 0 && peer < k_rmp_max_peers && members_->is_member_connected(peer);
}
bool rxp_node::is_my_receiver(member_t peer) const { return members_ && members_->is_member(peer); }
uint64_t rxp_node::get_blocked_member_min_ack() const { return members_ ? members_->get_sync_seq() : 0; }
uint64_t rxp_node::get_all_member_max_ack() const { return members_ ? members_->get_max_ack_seq() : 0; }
uint64_t rxp_node::get_all_member_min_ack() const { return members_ ? members_->get_min_ack_seq() : 0; }
uint64_t rxp_node::get_all_member_max_free() const { return members_ ? members_->get_free_seq() : 0; }
uint64_t rxp_node::get_deferred_seq() const { return members_ ? members_->get_gating_seq() : 0; }
uint8_t rxp_node::get_connected_member_count() const { return members_ ? members_->get_joined_count() : 0; }
uint32_t rxp_node::get_member_count() const { return members_ ? members_->get_member_count() : 0; }
uint64_t rxp_node::send_seq() const { return send_wnd_ ? send_wnd_->get_send_seq() : 0; }
uint64_t rxp_node::oob_ack_seq() const { return members_ ? members_->get_oob_ack_seq() : 0; }
uint64_t rxp_node::member_ack_seq(member_t peer) const { return members_ ? members_->member(peer).ack_seq_ : 0; }
uint32_t rxp_node::member_flow_size(member_t peer) const { return members_ ? members_->member(peer).flow_size_ : 0; }
uint32_t rxp_node::slow_recver_count(uint64_t seq) const { return members_ ? members_->get_slow_recver_count(seq) : 0; }

rmp_member_status rxp_node::member_set() const {
    // The cast is needed to lock the mutex from a const method. The lock is held while the status
    // is copied into the return value.
    std::lock_guard<std::mutex> lk(const_cast<std::mutex&>(mtx_));
    return members_ ? members_->member_status() : rmp_member_status{};
}

// ---- sender face callbacks --------------------------------------------------

void rxp_node::on_gating(uint64_t seq) { ack_output_(seq); }

bool rxp_node::get_repairer(const sockaddr_in* addr) { return repairers_ && repairers_->get_repairer(addr) != nullptr; }

void rxp_node::update_send_wnd_sync_seq(uint64_t seq) {
    // The position only moves forward, and the event goes out only on a real move. With the window
    // at 10, a seq of 7 or 10 does nothing, while 15 moves it and raises one event.
    if (send_wnd_ && seq > send_wnd_->get_send_seq()) {
        send_wnd_->set_send_seq(seq);
        rmp_send_seq_evt ev{seq};
        raise_event(RMP_EVT_SEND_SEQ, &ev, sizeof(ev));
    }
}

void rxp_node::on_ack_changed(member_t peer, uint64_t seq, bool oob) {
    rmp_ack_changed_evt ev;
    ev.peer_id_ = peer;
    ev.topic_id_ = topic_id_;
    ev.oob_ = oob ? 1 : 0;
    ev.seq_ = seq;
    raise_event(RMP_EVT_ACK_CHANGED, &ev, sizeof(ev));
}

void rxp_node::on_connect_status_changed(member_t peer, bool connected, bool oob, const sockaddr_in* addr) {
    if (connected && !oob) {
        SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] peerid[%u] login success, addr=%s\n", topic_id_, unsigned{peer},
                  convert_addr_to_string(addr).c_str());
    }
    rmp_member_evt ev;
    ev.peer_id_ = peer;
    ev.topic_id_ = topic_id_;
    ev.connected_ = connected ? 1 : 0;
    ev.oob_ = oob ? 1 : 0;
    ev.addr_ = convert_addr_to_string(addr);
    raise_event(RMP_EVT_CONNECT_STATUS, &ev, sizeof(ev));
}

void rxp_node::on_conn_test(const uint64_t* counts, uint32_t n) {
    rmp_conn_test_evt ev;
    // The event borrows the caller's array without copying it, so a handler that needs the counts
    // later must copy them.
    ev.missed_ = counts;
    // The end index is capped to fit its 8-bit field: 256 entries are reported as 255.
    ev.peer_end_ = static_cast<uint8_t>(std::min<uint32_t>(n, 255));
    raise_event(RMP_EVT_CONN_TEST, &ev, sizeof(ev));
    // A timeout of k_none turns removal off, and an interval of 0 would be a division by zero
    // below. The event above is raised in both cases.
    if (cfg_.recver_timeout_us_ == k_none || cfg_.conn_test_check_interval_us_ == 0) {
        return;
    }
    for (uint32_t p = 1; p < std::min<uint32_t>(n, k_rmp_max_peers); ++p) {
        const member_t peer = static_cast<member_t>(p);
        if (!members_->is_member(peer)) {
            continue;
        }
        // The product is compared by division so that it cannot overflow.
        if (counts[p] <= cfg_.recver_timeout_us_ / cfg_.conn_test_check_interval_us_) {
            // The quotient rounds down: with a timeout of 1000 and an interval of 300 it is 3, so
            // a member with three misses stays and one with four goes on to the handler.
            continue;
        }
        rmp_peer_timeout_evt te{peer, 1};
        // The handler decides: 0 lets the member be removed, anything else keeps it, and it is
        // asked again on the next call if the count is still too high. The 1 in the event sets
        // this case apart from timeout_member, which sends 0.
        if (raise_event(RMP_EVT_PEER_TIMEOUT, &te, sizeof(te)) == 0) {
            SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] member[%u] removed due to timeout\n", topic_id_, unsigned{peer});
            remove_member(peer);
        } else {
            SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] member[%u] recver_time_out_evt_handler return error\n", topic_id_,
                      unsigned{peer});
        }
    }
}

} // namespace nm_tarn_api
