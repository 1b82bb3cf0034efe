/*
 * Sorts each received datagram by type and carries out the sender's side of login and feedback.
 * Data, heartbeats and tests go to the topic named in the header, while identity answers, acks and
 * naks change the sender's members, repairers and congestion control. A receiver without a fixed
 * id asks for one with peer id 0 and a uuid; the sender picks an id, lets the user's event handler
 * decide, and confirms it when the same uuid returns with that id. Feedback is ignored until
 * init_send_wnd has raised the ready flag.
 */
#include "rmp/rxp_node.h"

#include <algorithm>
#include <cstddef>
#include <mutex>

#include "log/smart_log.h"
#include "rmp/member_manager.h"
#include "rmp/repairer_manager.h"
#include "rmp/rmp_decode.h"
#include "rmp/rmp_encode.h"
#include "rmp/rmp_rx_topic.h"
#include "rmp/simple_congestion_ctrl_sender.h"
#include "source/rmp/rxp_node_detail.h"
#include "utils/addr_utils.h"

namespace nm_tarn_api {

using rxp_node_detail::ju;

namespace {

// These two values in an ack's sequence field are markers, not positions in the stream, so they
// must not be treated as progress.
constexpr bool is_special(uint64_t seq) { return seq == k_rmp_seq_from_ack || seq == k_rmp_seq_from_send; }

} // namespace

// Entry point for a received datagram. It returns the full length on every path, also for dropped
// input, so the caller always sees the datagram as consumed.
uint32_t rxp_node::on_recvdata(uint8_t* data, uint32_t length, const sockaddr_in* from, int fd) {
    // Pairs with the release store at the end of open: once the flag reads true, the channels,
    // topics and sender parts built there are visible to this thread.
    if (!open_done_.load(std::memory_order_acquire)) {
        return length;
    }
    recv_bytes_ += length;
    if (length <= 6 || data[0] != k_rmp_version) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] wrong version!addr=%s\n", topic_id_,
                  convert_addr_to_string(from).c_str());
        return length;
    }
    const rmp_common_head head = rmp_load<rmp_common_head>(data);
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "recv data type=%u topic[%u] peerid=%u len=%u, addr=%s\n", unsigned{head.type_},
              head.topic_id_, unsigned{rmp_peer_id(head.peer_)}, length, convert_addr_to_string(from).c_str());
    // A clock still at 0 is stored as 1, so last_recv_ is nonzero once a datagram of the right
    // version has arrived.
    last_recv_ = clock_us_ != 0 ? clock_us_ : 1;
    switch (head.type_) {
        // Type 0 carries nothing to handle, but it has already counted as a sign of life through
        // last_recv_.
        case 0:
            return length;
        case ENPT_ODATA: {
            // The check comes before the data header is loaded, because up to here only the
            // version byte and a length above 6 are established.
            if (check_datagram(data, length, from) != rmp_result::taken) {
                return length;
            }
            const rmp_odata_head h = rmp_load<rmp_odata_head>(data);
            // drop_package decides by sequence number whether to discard the datagram, which then
            // looks like network loss to the topic.
            if (drop_package(h.seq_)) {
                SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] drop_pkg_seq=%ju\n", topic_id_, ju(h.seq_));
                return length;
            }
            dispatch_to_topic(data, length, from, fd);
            return length;
        }
        case ENPT_HEART_BEAT:
        case ENPT_MOCK_DATA:
        case ENPT_CONN_TEST:
            dispatch_to_topic(data, length, from, fd);
            return length;
        case ENPT_SENDER_IDENTIFY:
            on_sender_identity(data, length, from, fd);
            return length;
        case ENPT_NAK:
        case ENPT_ACK:
        case ENPT_CONN_TEST_ACK:
            on_feedback(head.type_, data, length, from, fd);
            return length;
        case ENPT_SENDER_IDENTIFY_ACK:
            on_sender_identity_ack(data, length, from, fd);
            return length;
        default:
            SMART_LOG(LOG_LEVEL_ERR, 0, "topic[%u] unsupported package type=%d from=%s\n", topic_id_,
                      static_cast<int>(head.type_), convert_addr_to_string(from).c_str());
            return length;
    }
}

// Hands the datagram to the topic with the header's id. An unknown topic is normal, for example
// when several share a group, so it is dropped without a log line.
void rxp_node::dispatch_to_topic(const uint8_t* data, uint32_t len, const sockaddr_in* from, int fd) {
    // A copy: the packed field cannot bind to find's reference.
    const uint32_t topic = rmp_load<rmp_common_head>(data).topic_id_;
    auto it = topics_.find(topic);
    if (it != topics_.end()) {
        it->second->on_recvdata(data, len, from, fd);
    }
}

// Receiver's side of the handshake. The user's data is reported first, whatever the topic; then
// the topic answers if it exists here, and otherwise the node does.
void rxp_node::on_sender_identity(const uint8_t* data, uint32_t len, const sockaddr_in* from, int fd) {
    if (!is_receiver()) {
        return;
    }
    rmp_identity_view v;
    if (check_datagram(data, len, from) != rmp_result::taken || rmp_view_identity(data, len, v) != rmp_result::taken) {
        return;
    }
    // On a rup listener this records the sender as a destination, which the answer at the end
    // needs in order to have somewhere to go.
    update_sender_info(from, fd);
    rmp_user_data_evt ev;
    ev.data_ = v.user_data_;
    ev.len_ = v.user_data_len_;
    ev.peer_id_ = 0;
    ev.addr_ = convert_addr_to_string(from);
    // The handler's result is not used here; the decision to accept or refuse is made on the
    // sender's side, in on_sender_identity_ack.
    raise_event(RMP_EVT_USER_DATA, &ev, sizeof(ev));
    SMART_LOG(LOG_LEVEL_DEBUG, 0,
              "topic[%u] ENPT_SENDER_IDENTIFY rxp_node receiver received userdata len=%ju from=%s\n", topic_id_,
              ju(v.user_data_len_), ev.addr_.c_str());
    const uint32_t topic = v.head_.head_.topic_id_;
    auto it = topics_.find(topic);
    if (it != topics_.end()) {
        it->second->on_recvdata(data, len, from, fd);
        return;
    }
    // No topic here: an answer full of zeros, which the sender ignores.
    rmp_sender_identity_ack_pack ack;
    ack.head_.peer_ = 0;
    ack.head_.topic_id_ = 0;
    ack.uuid_ = 0;
    ack.nonblocked_ = 0;
    ack.user_data_len_ = user_data_len_;
    std::vector<uint8_t> buf(sizeof(ack) + user_data_len_);
    const size_t n =
        rmp_put_identity_ack(buf.data(), buf.size(), ack, user_data_ ? user_data_->data() : nullptr, user_data_len_);
    // Nothing is sent if the encoder produced 0 bytes or more than 65535, the most a UDP length
    // field can express.
    if (n != 0 && n <= 0xFFFF) {
        iovec iov{buf.data(), n};
        send_to_dest(&iov, 1);
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "receiver sending userdata: length=%ju\n", ju(user_data_len_));
    }
}

// Sender's side of the handshake. Peer id 0 asks for an id; a nonzero one either confirms an id
// given earlier or belongs to a receiver with a fixed id, which logs in through its acks instead.
void rxp_node::on_sender_identity_ack(const uint8_t* data, uint32_t len, const sockaddr_in* from, int fd) {
    const std::string addr = convert_addr_to_string(from);
    if (!is_sender() || !members_) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] wrong identity ack from %s\n", topic_id_, addr.c_str());
        return;
    }
    if (!send_ready()) {
        return;
    }
    rmp_identity_ack_view v;
    if (check_datagram(data, len, from) != rmp_result::taken ||
        rmp_view_identity_ack(data, len, v) != rmp_result::taken) {
        return;
    }
    const member_t peer = rmp_peer_id(v.head_.head_.peer_);
    // An id in use must come from the address it is tied to, so the source is compared before
    // anything is changed.
    if (!members_->check_peer_src_matched(peer, from)) {
        return;
    }
    // A different topic is only logged here, whereas on_feedback stops at it. A sender without a
    // topic, and the answer with topic 0 from a receiver that has none, do not even log.
    if (v.head_.head_.topic_id_ != topic_id_ && topic_id_ != ~0U && v.head_.head_.topic_id_ != 0) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] wrong topicid!addr=%s,in topic[%u]\n", topic_id_, addr.c_str(),
                  v.head_.head_.topic_id_);
    }
    update_sender_info(from, fd);
    const uint64_t uuid = v.head_.uuid_;
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] uuid=%jx peerid=%d from %s\n", topic_id_, ju(uuid), static_cast<int>(peer),
              addr.c_str());
    // A receiver without the topic answers with uuid 0. Its address has been noted just above, but
    // it gets no id.
    if (uuid == 0) {
        return;
    }
    std::unique_lock<std::mutex> lk(mtx_);
    auto it = identities_.find(uuid);
    if (peer == 0) {
        // This uuid already has an id, so the request is a repeat and must not consume a second
        // one.
        if (it != identities_.end()) {
            return;
        }
        member_t id = 0;
        // Takes the lowest free id from 1 up: with 1 and 2 allocated the peer gets 3. If none is
        // free id stays 0 and the request is dropped, to be answered when the receiver asks again.
        for (uint32_t p = 1; p < k_rmp_max_peers; ++p) {
            if (!allocated_.test(static_cast<member_t>(p))) {
                id = static_cast<member_t>(p);
                break;
            }
        }
        if (id == 0) {
            return;
        }
        // The lock is released around the user's handler, which may call back into the node and
        // would otherwise block on mtx_. The id is not reserved meanwhile, hence the second check
        // below.
        lk.unlock();
        rmp_user_data_evt ev;
        ev.data_ = v.user_data_;
        ev.len_ = v.head_.user_data_len_;
        ev.peer_id_ = id;
        ev.addr_ = addr;
        const int ret = raise_event(RMP_EVT_USER_DATA, &ev, sizeof(ev));
        SMART_LOG(LOG_LEVEL_CHECK, 0,
                  "topic[%u] handshake 2: user_data_evt_handler uuid=%jx peerid=%d len=%ju ret=%d from %s\n", topic_id_,
                  ju(uuid), static_cast<int>(id), ju(v.head_.user_data_len_), ret, addr.c_str());
        // Any nonzero result refuses the peer. Nothing has been stored, so a later request raises
        // the event again.
        if (ret != 0) {
            return;
        }
        lk.lock();
        if (allocated_.test(id) || identities_.count(uuid) != 0) {
            return; // taken meanwhile by the handler
        }
        // The entry starts unconfirmed and turns confirmed once an answer arrives with both this
        // uuid and a nonzero peer id.
        identities_[uuid] = identity_entry{0, id};
        lk.unlock();
        SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] peerid[%u] login allowed, addr=%s\n", topic_id_, unsigned{id},
                  addr.c_str());
        // Runs after the lock is released. The source address is tied to the id only once the
        // member has been added.
        add_member(id, v.head_.nonblocked_ != 0);
        members_->update_peer_src_addr(id, from);
        identity_due_ = true;
        return;
    }
    if (it != identities_.end()) {
        if (it->second.confirmed_ == 0) {
            it->second.confirmed_ = 1;
            SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] handshake 4: uuid=%jx peerid=%d confirmed from %s\n", topic_id_,
                      ju(uuid), static_cast<int>(peer), addr.c_str());
        }
        return;
    }
    SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] fixed peerid: uuid=%jx peerid=%d recved from %s\n", topic_id_, ju(uuid),
              static_cast<int>(peer), addr.c_str());
}

// Common gate for acks, naks and connection test answers. Role, topic, peer id and readiness are
// tested in that order, before the members are touched.
void rxp_node::on_feedback(uint8_t type, const uint8_t* data, uint32_t len, const sockaddr_in* from, int fd) {
    const rmp_common_head head = rmp_load<rmp_common_head>(data);
    if (!is_sender() || !members_) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] wrong ack or nak from %s\n", topic_id_,
                  convert_addr_to_string(from).c_str());
        return;
    }
    if (head.topic_id_ != topic_id_) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] wrong topicid!addr=%s,in topic=%u\n", topic_id_,
                  convert_addr_to_string(from).c_str(), head.topic_id_);
        return;
    }
    const member_t peer = rmp_peer_id(head.peer_);
    if (peer == 0) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] wrong ack or nak, zero peerid!addr=%s\n", topic_id_,
                  convert_addr_to_string(from).c_str());
        return;
    }
    if (!send_ready()) {
        return;
    }
    // The lengths first: nothing of a short record is read.
    rmp_ack_pack ack;
    rmp_nak_view nak;
    rmp_conn_test_ack_pack test;
    // The parse result is kept and used only at the end: the sign of life and the login below do
    // not depend on it, but the record's contents are handled only if it was taken.
    rmp_result r = rmp_result::ignored;
    if (type == ENPT_ACK) {
        r = rmp_view_ack(data, len, ack);
    } else if (type == ENPT_NAK) {
        r = rmp_view_nak(data, len, nak);
    } else {
        r = rmp_view_conn_test_ack(data, len, test);
    }
    if (!members_->check_peer_src_matched(peer, from)) {
        return;
    }
    members_->set_last_recv_time(peer, clock_us_);
    // The first ack or nak from an unknown id counts as a login, and the user's handler may refuse
    // it with a nonzero result. A test answer never logs a peer in.
    if (!members_->is_member(peer) && (type == ENPT_ACK || type == ENPT_NAK)) {
        const std::string addr = convert_addr_to_string(from);
        rmp_login_evt ev;
        ev.peer_id_ = peer;
        ev.addr_ = addr;
        if (raise_event(RMP_EVT_LOGIN, &ev, sizeof(ev)) != 0) {
            SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] peerid[%u] login reject, addr=%s\n", topic_id_, unsigned{peer},
                      addr.c_str());
            return;
        }
        SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] peerid[%u] login allowed, addr=%s\n", topic_id_, unsigned{peer},
                  addr.c_str());
        // The flag is read from the raw bytes under a length check of its own, so a record too
        // short to hold it leaves the peer as blocking.
        bool nonblocked = false;
        if (type == ENPT_ACK && len >= sizeof(rmp_ack_pack)) {
            nonblocked = rmp_ack_nonblocked(data[offsetof(rmp_ack_pack, state_)]);
        } else if (type == ENPT_NAK && len >= sizeof(rmp_nak_pack)) {
            nonblocked = data[offsetof(rmp_nak_pack, nonblocked_)] != 0;
        }
        add_member(peer, nonblocked);
        members_->update_peer_src_addr(peer, from);
        members_->set_last_recv_time(peer, clock_us_);
        identity_due_ = true;
    }
    if (type == ENPT_ACK) {
        // Only acks renew the destination's time on a rup listener; naks and test answers do not.
        update_sender_info(from, fd);
        if (r == rmp_result::taken) {
            handle_ack(ack, from);
        }
    } else if (type == ENPT_NAK) {
        if (r == rmp_result::taken) {
            handle_nak(nak, from);
        }
    } else if (r == rmp_result::taken) {
        members_->on_recv_test_ack(test, clock_us_, from);
    }
}

// Applies an ack to the members first, then decides whether it is a join marker or real progress.
void rxp_node::handle_ack(const rmp_ack_pack& ack, const sockaddr_in* from) {
    ++ack_count_;
    const member_t peer = rmp_peer_id(ack.head_.peer_);
    SMART_LOG(LOG_LEVEL_DEBUG, 0,
              "recv ack:peer_id=%u,topic=[%u],seq=%ju,oobseq=%ju,flowsize=%u,nonblocked=%u from %s\n", unsigned{peer},
              ack.head_.topic_id_, ju(ack.ack_seq_), ju(ack.oob_ack_seq_), ack.flow_size_, unsigned{ack.state_ & 0x0Fu},
              convert_addr_to_string(from).c_str());
    // The output callback gets the gating sequence over the members, not this peer's own ack, and
    // runs only when the members report that the ack had an effect.
    if (members_->handle_ack(ack, from)) {
        ack_output_(members_->get_gating_seq());
    }
    // A marker from a connected member records where that member joins, using the ack_seq_ the
    // members hold for it. It stops here, since as a sequence number it would mislead congestion
    // control.
    if (is_special(ack.ack_seq_)) {
        if (members_->is_member_connected(peer)) {
            join_table_[peer] = join_seq_item{peer, members_->member(peer).ack_seq_};
            identity_due_ = true;
        }
        return;
    }
    // A real sequence number shows that the join is over, so the entry is removed before
    // congestion control sees the ack.
    join_table_.erase(peer);
    cc_->on_recv_ack(clock_us_, ack);
}

// Counts the loss and passes the nak to the repairers, the members and congestion control. An
// empty nak is counted but goes no further.
void rxp_node::handle_nak(const rmp_nak_view& nak, const sockaddr_in* from) {
    ++nak_count_;
    if (nak.head_.nak_count_ == 0) {
        return;
    }
    // Out-of-band data has a send window and sequence of its own, so its ranges must not move
    // nak_max_end_ or the loss count; the nak is still passed on below.
    if (rmp_peer_oob(nak.head_.head_.peer_)) {
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] recv oob nak:peer_id = %u\n", topic_id_,
                  unsigned{rmp_peer_id(nak.head_.head_.peer_)});
    } else {
        // Counts each lost sequence once, however many peers report it, by counting only what lies
        // above the highest end so far. Starting from 0, the range 10 to 20 adds 10; then 15 to 25
        // begins at 20 and adds 5; a repeat of 10 to 20 adds nothing. The end is exclusive.
        for (size_t i = 0; i < nak.head_.nak_count_; ++i) {
            const rmp_nak_range rg = nak.range(i);
            const uint64_t begin = rg.begin_seq_;
            const uint64_t end = rg.end_seq_;
            const uint64_t b = std::max(begin, nak_max_end_);
            if (end > b) {
                lost_seq_count_ += end - b;
                nak_max_end_ = end;
            }
        }
    }
    repairers_->on_recv_nak(nak, from);
    members_->on_recv_nak(nak.head_, from);
    cc_->on_recv_nak(clock_us_, nak.head_);
}

} // namespace nm_tarn_api
