/*
 * Takes a topic from first contact with a sender to a joined stream, then watches that sender's
 * heartbeats. An identity datagram brings the peer id, and one that doesn't list this receiver may
 * bring the sequence to start from. A heartbeat then places the receive window and switches
 * recv_fn_ to the connected path. The packets pass their address through update_sender_info, which
 * makes or refreshes the senders_ entry whose channel carries the handshake and test replies.
 * my_id_, paused_ and the window's sync_no together decide whether a heartbeat may join.
 */
#include "rmp/rmp_rx_topic.h"

#include <string>

#include "log/smart_log.h"
#include "rmp/rmp_events.h"
#include "rmp/rxp_send_channel.h"
#include "utils/addr_utils.h"

namespace nm_tarn_api {

using detail::recv_wnd;

namespace {

// The entries and repairer keys of an identity, also when its join table or
// user data are wrong (then joins_ok is false).
struct identity_parts {
    rmp_sender_identity_pack head_;
    const uint8_t* entries_ = nullptr;
    const uint8_t* repairers_ = nullptr;
    bool joins_ok_ = false;
    rmp_identity_view full_;
};

// True means that head_, entries_ and repairers_ can be read. A bad join table leaves joins_ok_
// false without failing the call, so the peer id can still be taken from such a datagram. The
// pointers lead into data and are good no longer than that buffer.
bool read_identity(const uint8_t* data, uint32_t len, identity_parts& p) {
    if (len < sizeof(rmp_sender_identity_pack)) {
        return false;
    }
    p.head_ = rmp_load<rmp_sender_identity_pack>(data);
    // Widened to 64 bits so that the size test can't wrap. Two peers and one repairer need 2 * 9 +
    // 1 * 8 = 26 bytes after the head.
    const uint64_t entries = 9ULL * p.head_.peer_count_;
    const uint64_t repairers = 8ULL * p.head_.repairer_count_;
    if (len < sizeof(rmp_sender_identity_pack) + entries + repairers) {
        return false;
    }
    p.entries_ = data + sizeof(rmp_sender_identity_pack);
    p.repairers_ = p.entries_ + entries;
    p.joins_ok_ = rmp_view_identity(data, len, p.full_) == rmp_result::taken;
    return true;
}

} // namespace

// Tries to join when the topic isn't paused and the sender's connection bits include my_id_. A
// refused join returns early without an ack; the other outcomes end in send_ack.
void rmp_rx_topic::process_hb_package(const rmp_heart_beat_pack& hb, const sockaddr_in* from, int sock) {
    update_sender_info(from, sock);
    SMART_LOG(LOG_LEVEL_DEBUG, 0,
              "topic[%u] recv heart beat: max_ack_seq=%ju max_send_seq=%ju member_status=%s conn_status=%s\n",
              topic_id_, static_cast<uintmax_t>(hb.max_ack_seq_), static_cast<uintmax_t>(hb.max_send_seq_),
              hb.member_status_.to_string().c_str(), hb.conn_status_.to_string().c_str());
    if (!paused_.load(std::memory_order_relaxed) && hb.conn_status_.test(my_id_)) {
        const uint64_t sync = wnd_->sync_no();
        const std::string addr = convert_addr_to_string(from);
        // A real position behind the sender's acknowledged one is refused: with max_ack_seq_ at
        // 150, a sync of 100 fails and 150 passes. Sentinels stand for a position still to be
        // chosen, so they aren't compared.
        if (!recv_wnd::is_sentinel(sync) && sync < hb.max_ack_seq_) {
            raise_connect_status(false, from);
            rmp_join_refused_evt ev;
            ev.topic_id_ = topic_id_;
            ev.sync_seq_ = sync;
            ev.max_ack_seq_ = hb.max_ack_seq_;
            node_.raise_event(RMP_EVT_HEART_BEAT, &ev, sizeof(ev));
            SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] cannot join sender[%s] because of req_seq[%ju] < act_seq[%ju]\n",
                      topic_id_, addr.c_str(), static_cast<uintmax_t>(sync), static_cast<uintmax_t>(hb.max_ack_seq_));
            return;
        }
        // A real position is kept, while two sentinels are replaced by the heartbeat's numbers.
        // With max_ack_seq_ 150 and max_send_seq_ 180, k_rmp_seq_from_ack starts at 150 and
        // k_rmp_seq_from_send at 180.
        uint64_t start = sync;
        if (sync == k_rmp_seq_from_ack) {
            start = hb.max_ack_seq_;
        } else if (sync == k_rmp_seq_from_send) {
            start = hb.max_send_seq_;
        }
        // A sender that names no position yet cannot be joined.
        if (!recv_wnd::is_sentinel(start) && from != nullptr) {
            // The window gets its real position before connected_ and recv_fn_ change, so the
            // connected path never starts from a sentinel.
            wnd_->set_begin_seq(start);
            publish_heads();
            SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] join sender[%s] from seq[%ju]\n", topic_id_, addr.c_str(),
                      static_cast<uintmax_t>(wnd_->sync_no()));
            update_sender_oob_info(from, hb.oob_ack_seq_);
            connected_ = true;
            recv_fn_ = &rmp_rx_topic::on_connected_recv;
            has_data_sender_ = true;
            data_sender_ = *from;
            raise_connect_status(true, from);
            SMART_LOG(LOG_LEVEL_CHECK, 0,
                      "topic[%u] join sender[%s] peer_id=[%u],send_id=[%u],data begin[%ju],oob[%ju]\n", topic_id_,
                      addr.c_str(), my_id_, rmp_peer_id(hb.head_.peer_), static_cast<uintmax_t>(wnd_->sync_no()),
                      static_cast<uintmax_t>(hb.oob_ack_seq_));
        }
    }
    // A heartbeat that led to no join is still answered, also while the topic is paused.
    send_ack();
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] send ack, seq = %ju, oob = %ju\n", topic_id_,
              static_cast<uintmax_t>(ack_pack_.ack_seq_), static_cast<uintmax_t>(ack_pack_.oob_ack_seq_));
    // connected_ may have been set a few lines above, so this also runs for the very heartbeat
    // that joined.
    if (connected_ && !paused_.load(std::memory_order_relaxed) && !mock_mode_.load(std::memory_order_relaxed)) {
        on_new_data_synced(0);
    }
}

// The tests go from worst to best: lost membership, then a sender that has moved past this
// receiver, and last a heartbeat that may raise the window's upper limit. Before a peer id is
// known (my_id_ is 0) nothing is judged. A null address skips the sender comparison.
void rmp_rx_topic::process_connected_hb(const rmp_heart_beat_pack& hb, const sockaddr_in* from, int sock) {
    update_sender_info(from, sock);
    SMART_LOG(LOG_LEVEL_DEBUG, 0,
              "topic[%u] recv heartbeat:max_ack=%ju max_send=%ju oob_ack=%ju oob_send=%ju memberst=%s connect=%s\n",
              topic_id_, static_cast<uintmax_t>(hb.max_ack_seq_), static_cast<uintmax_t>(hb.max_send_seq_),
              static_cast<uintmax_t>(hb.oob_ack_seq_), static_cast<uintmax_t>(hb.oob_send_seq_),
              hb.member_status_.to_string().c_str(), hb.conn_status_.to_string().c_str());
    // A second sender's positions say nothing about the stream taken.
    if (my_id_ == 0 || (from != nullptr && !answers_to(*from))) {
        return;
    }
    // Equal positions are fine: with sync at 150, a max_ack_seq_ of 150 passes and 151 reports a
    // lost connection. A sentinel in max_ack_seq_ is no position and isn't compared.
    const uint64_t sync = wnd_->sync_no();
    if (!hb.member_status_.test(my_id_)) {
        raise_connect_status(false, from);
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] recver leave group sender's member_status=%s,but my_id=%x\n", topic_id_,
                  hb.member_status_.to_string().c_str(), my_id_);
    } else if (!recv_wnd::is_sentinel(hb.max_ack_seq_) && hb.max_ack_seq_ > sync) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] async mode recver cannot catch up the sender:ack[%ju]>sync[%ju]\n",
                  topic_id_, static_cast<uintmax_t>(hb.max_ack_seq_), static_cast<uintmax_t>(sync));
        raise_connect_status(false, from);
    } else if (hb.conn_status_.test(my_id_)) {
        wnd_->raise_max_seq(hb.max_send_seq_);
        update_sender_oob_info(from, hb.oob_ack_seq_);
    }
}

// The outcome depends on whether the peer list names this receiver. If it does, the id is taken
// where none is held and both acks go out. If it doesn't, a sender with an id is checked for a
// join sequence while one is awaited, and a sender without an id gets an identity ack to ask for
// one.
void rmp_rx_topic::process_sender_identity(const uint8_t* data, uint32_t len, const sockaddr_in* from, int sock) {
    identity_parts p;
    if (!read_identity(data, len, p)) {
        return;
    }
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] Sender: addr=%s\n", topic_id_, convert_addr_to_string(from).c_str());
    // Null also stands for a null address, so from may be dereferenced after this test.
    sender_info* s = update_sender_info(from, sock);
    if (s == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < p.head_.peer_count_; ++i) {
        const uuid_to_peerid e = rmp_load<uuid_to_peerid>(p.entries_ + i * sizeof(uuid_to_peerid));
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] recver peer id distribute[%u]: uuid=%jx peerid=%d\n", topic_id_, i,
                  static_cast<uintmax_t>(e.uuid_), e.peer_id_);
        // local_uuid_ is the hash of the local address used towards this sender, worked out in
        // update_sender_info. It picks our own entry out of the list.
        if (e.uuid_ != s->local_uuid_) {
            continue;
        }
        // An id already held is kept, even when a repeated datagram lists another one.
        if (s->peer_id_ == 0) {
            s->peer_id_ = e.peer_id_;
            my_id_ = e.peer_id_;
            SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] handshake 3: uuid=%jx get peerid=%d\n", topic_id_,
                      static_cast<uintmax_t>(e.uuid_), e.peer_id_);
            const uint64_t key = sockaddr_hash(from);
            if (status_by_key_.find(key) == status_by_key_.end()) {
                sender_status st;
                st.peer_id_ = e.peer_id_;
                st.addr_ = *from;
                status_by_key_[key] = st;
                cur_status_ = nullptr; // the table may have rehashed
                for (uint8_t k = 0; k < p.head_.repairer_count_; ++k) {
                    const uint64_t rk = rmp_load<uint64_t>(p.repairers_ + 8u * k);
                    SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] handshake 3 repairer[%hhu]: uuid=%jx peerid=%d\n",
                              topic_id_, k, static_cast<uintmax_t>(rk), e.peer_id_);
                    // Repairers get a copy of the sender's status, its addr_ included. That lets
                    // remove_sender find and drop these keys together with the sender's own.
                    status_by_key_[rk] = st;
                }
            }
        }
        SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] get peerid=%d already send ack to join\n", topic_id_, s->peer_id_);
        // Both acks go out for repeated identities as well, so a lost answer is made good by the
        // next datagram.
        send_sender_identity_ack(*from);
        send_ack();
        return;
    }
    // Our uuid isn't in the list here. With an id in hand, the datagram matters only while the
    // join sequence is still awaited.
    if (s->peer_id_ != 0) {
        if (s->wait_join_seq_) {
            SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] join member already check join seq\n", topic_id_);
            on_sender_identity_with_join_seq(data, len, from);
        }
        return;
    }
    SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] not get peerid send identity ack to get peerid\n", topic_id_);
    send_sender_identity_ack(*from);
}

// Looks up the sequence offered to this peer id, puts it to the RMP_EVT_JOIN handler and, if that
// returns 0, ends the wait for this sender. Without a matching item the sender keeps waiting for a
// later identity.
void rmp_rx_topic::on_sender_identity_with_join_seq(const uint8_t* data, uint32_t len, const sockaddr_in* from) {
    const std::string addr = convert_addr_to_string(from);
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] addr=%s\n", topic_id_, addr.c_str());
    const auto it = senders_.find(*from);
    identity_parts p;
    if (it == senders_.end() || !read_identity(data, len, p)) {
        return;
    }
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] join_seq_len=%u\n", topic_id_, p.head_.join_count_);
    // The view holds the join table and the user data only when both fit the datagram exactly.
    if (!p.joins_ok_) {
        return;
    }
    const rmp_identity_view& v = p.full_;
    const member_t me = it->second.peer_id_;
    bool found = false;
    join_seq_item item;
    // found stops the loop before the next item is loaded, so item still holds the match
    // afterwards.
    for (uint32_t i = 0; i < v.head_.join_count_ && !found; ++i) {
        item = v.join(i);
        found = item.peer_id_ == me;
    }
    if (!found) {
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] self peer_id=%d not find\n", topic_id_, me);
        return;
    }
    rmp_join_seq_evt ev;
    ev.user_data_ = v.user_data_;
    ev.user_data_len_ = v.user_data_len_;
    ev.topic_id_ = topic_id_;
    ev.join_seq_ = item.join_seq_;
    ev.addr_ = addr;
    const int ret = node_.raise_event(RMP_EVT_JOIN, &ev, sizeof(ev));
    SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] recver_join_seq_handler addr=%s, join_seq=%ju, ret=%d\n", topic_id_,
              addr.c_str(), static_cast<uintmax_t>(ev.join_seq_), ret);
    // A non-zero return leaves the wait on, and a later identity raises the event again. The flag
    // is read afresh because the handler may have ended the wait itself.
    if (ret != 0 || !it->second.wait_join_seq_) {
        return;
    }
    // Comes before the paused_ test below, because clearing the last waiting sender calls resume.
    set_wait_join_seq(*from, false);
    // Senders may offer different sequences and the largest is kept: after 100 and 250 it is 250,
    // in whichever order they arrive.
    if (ev.join_seq_ > join_seq_max_) {
        join_seq_max_ = ev.join_seq_;
    }
    // A window that already has a real position isn't moved. While the topic is still paused for
    // other senders, the sentinel stays.
    if (!paused_.load(std::memory_order_relaxed) && recv_wnd::is_sentinel(wnd_->sync_no())) {
        SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] join into group from seq[%ju]\n", topic_id_,
                  static_cast<uintmax_t>(join_seq_max_));
        wnd_->set_begin_seq(join_seq_max_);
        publish_heads();
    }
}

// Serves two steps of the handshake: with peer id 0 it asks for an id, with a real one it confirms
// it. Nothing is sent once responses are closed or when the address isn't in senders_.
void rmp_rx_topic::send_sender_identity_ack(const sockaddr_in& addr) {
    if (response_closed_.load(std::memory_order_relaxed)) {
        return;
    }
    const auto it = senders_.find(addr);
    if (it == senders_.end()) {
        return;
    }
    uint64_t user_len = 0;
    // The length comes back through user_len. Without a buffer it is forced to 0, so the length in
    // the pack and the number of parts below agree.
    const uint8_t* user = node_.user_data(user_len);
    if (user == nullptr) {
        user_len = 0;
    }
    rmp_sender_identity_ack_pack pack;
    pack.head_.peer_ = rmp_peer_byte(it->second.peer_id_, false);
    pack.head_.topic_id_ = topic_id_;
    pack.uuid_ = it->second.local_uuid_;
    pack.nonblocked_ = is_nonblocked_;
    pack.user_data_len_ = user_len;
    // The user data is passed as a second part and not copied into pack. When there is none, just
    // the first part is sent.
    iovec parts[2];
    parts[0].iov_base = &pack;
    parts[0].iov_len = sizeof(pack);
    parts[1].iov_base = const_cast<uint8_t*>(user);
    parts[1].iov_len = static_cast<size_t>(user_len);
    it->second.channel_->send_to_dest(parts, user_len != 0 ? 2 : 1);
    SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] sever side handshake 2 or 4:uuid=%jx peerid=%d userdatalen=%ju\n",
              topic_id_, static_cast<uintmax_t>(pack.uuid_), it->second.peer_id_, static_cast<uintmax_t>(user_len));
}

// Echoes test_seq_ through the sender's own channel. The packet must carry our member bit, and the
// sender must be known and have a peer id; otherwise no ack goes out and conn_test_seq_ keeps its
// old value.
void rmp_rx_topic::process_conn_test_package(const rmp_conn_test_pack& p, const sockaddr_in* from, int sock) {
    update_sender_info(from, sock);
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "recv conn test:topic[%u] seq=%ju member_status=%s from %s\n", topic_id_,
              static_cast<uintmax_t>(p.test_seq_), p.member_status_.to_string().c_str(),
              convert_addr_to_string(from).c_str());
    if (!p.member_status_.test(my_id_) || response_closed_.load(std::memory_order_relaxed) || from == nullptr) {
        return;
    }
    const auto it = senders_.find(*from);
    if (it == senders_.end() || it->second.peer_id_ == 0) {
        return;
    }
    conn_test_seq_ = p.test_seq_;
    rmp_conn_test_ack_pack ack;
    ack.head_.peer_ = rmp_peer_byte(it->second.peer_id_, false);
    ack.head_.topic_id_ = topic_id_;
    ack.test_seq_ = p.test_seq_;
    const int r = it->second.channel_->send_to_dest(&ack, sizeof(ack));
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "send conn ack[ret=%d]:topic[%u] seq=%ju peerid=%u\n", r, topic_id_,
              static_cast<uintmax_t>(p.test_seq_), it->second.peer_id_);
}

// The wait is kept per sender, but the pause covers the whole topic. With two senders waiting,
// clearing the first leaves the topic paused and clearing the second calls resume. An address that
// isn't in senders_ changes nothing, paused_ included.
void rmp_rx_topic::set_wait_join_seq(const sockaddr_in& addr, bool on) {
    SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] addr[%s]:join seq status=%u\n", topic_id_,
              convert_addr_to_string(&addr).c_str(), on ? 1u : 0u);
    const auto it = senders_.find(addr);
    if (it == senders_.end()) {
        return;
    }
    it->second.wait_join_seq_ = on;
    if (on) {
        paused_.store(true, std::memory_order_relaxed);
        return;
    }
    for (const auto& s : senders_) {
        if (s.second.wait_join_seq_) {
            return;
        }
    }
    SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] resume\n", topic_id_);
    resume();
}

} // namespace nm_tarn_api
