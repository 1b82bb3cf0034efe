/*
 * Routes each datagram of the topic by its type and by whether the topic is connected.
 * on_recvdata() looks up the sender's entry, then calls the handler that recv_fn_ points at. While
 * connecting, stream data is only cached; once connected it goes through the window, is delivered
 * and may trigger an ack. Out-of-band items are put in order per sender by oob_seq_ and copied to
 * their own ring. my_id_ and cur_status_ are rewritten for every packet, so they describe only the
 * latest one.
 */
#include "rmp/rmp_rx_topic.h"

#include <cstring>

#include "log/smart_log.h"
#include "rmp/rmp_events.h"
#include "source/rmp/rmp_rx_topic_detail.h"
#include "utils/addr_utils.h"

namespace nm_tarn_api {

using detail::recv_wnd;
using rmp_rx_topic_detail::once_a_second;
using rmp_rx_topic_detail::same_addr;

uint32_t rmp_rx_topic::on_recvdata(const uint8_t* data, uint32_t len, const sockaddr_in* from, int sock) {
    if (data == nullptr || !wnd_) {
        // len is returned on every path, for dropped packets too, so the result does not say
        // whether the data was used.
        return len;
    }
    // Must run before the handler, which tests my_id_ against the packet's member set.
    adjust_peerid(from);
    (this->*recv_fn_)(data, len, from, sock);
    return len;
}

void rmp_rx_topic::adjust_peerid(const sockaddr_in* from) {
    // Cleared first, so a packet from an unknown address cannot inherit the previous sender's id;
    // 0 then means no entry was found. cur_status_ points into the map and holds only while that
    // entry exists.
    my_id_ = 0;
    cur_status_ = nullptr;
    if (from != nullptr) {
        const auto it = status_by_key_.find(sockaddr_hash(from));
        if (it != status_by_key_.end()) {
            my_id_ = it->second.peer_id_;
            cur_status_ = &it->second;
        }
    }
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u]adjust_peerid address=%s and addr size=%zu, my_id_ = %d\n", topic_id_,
              convert_addr_to_string(from).c_str(), status_by_key_.size(), my_id_);
}

void rmp_rx_topic::warn_unknown(uint8_t type, const sockaddr_in* from) {
    SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] unknown package type=%u from=%s\n", topic_id_, type,
              convert_addr_to_string(from).c_str());
}

void rmp_rx_topic::on_connecting_recv(const uint8_t* data, uint32_t len, const sockaddr_in* from, int sock) {
    dispatch(data, len, from, sock, false);
}

void rmp_rx_topic::on_connected_recv(const uint8_t* data, uint32_t len, const sockaddr_in* from, int sock) {
    dispatch(data, len, from, sock, true);
    // Runs after the packet is handled, so the ack covers it. Passing the sender lets its
    // out-of-band progress alone make an ack due.
    if (!response_closed_.load(std::memory_order_relaxed)) {
        handle_rsp_ack(node_.now_us(), from);
    }
}

void rmp_rx_topic::dispatch(const uint8_t* data, uint32_t len, const sockaddr_in* from, int sock, bool connected) {
    rmp_common_head head;
    if (rmp_check_head(data, len, head) != rmp_result::taken) {
        return;
    }
    switch (head.type_) {
        case ENPT_ODATA: {
            rmp_odata_view v;
            if (rmp_view_odata(data, len, v) != rmp_result::taken) {
                return;
            }
            // Counts the whole datagram before the checks below, so data dropped later is
            // included.
            cc_recver_->on_recv_data(len);
            const bool oob = rmp_peer_oob(v.head_.head_.peer_);
            if (!connected) {
                // Until the topic is connected, out-of-band data and data not meant for this
                // member are dropped.
                if (!oob && v.head_.member_status_.test(my_id_)) {
                    wnd_->cache_package(v, from);
                }
            } else if (oob) {
                process_oob_data_package(v, from);
                // Called directly instead of through the event, so the items reach the node within
                // this call.
                if (!oob_ring_->empty()) {
                    on_oob_data_synced(0);
                }
            } else {
                process_data(v, from);
            }
            return;
        }
        case ENPT_HEART_BEAT: {
            rmp_heart_beat_pack hb;
            if (rmp_view_heart_beat(data, len, hb) == rmp_result::taken) {
                if (connected) {
                    process_connected_hb(hb, from, sock);
                } else {
                    process_hb_package(hb, from, sock);
                }
            }
            return;
        }
        case ENPT_MOCK_DATA:
            process_mock(data, len, from);
            return;
        case ENPT_SENDER_IDENTIFY:
            process_sender_identity(data, len, from, sock);
            return;
        case ENPT_CONN_TEST: {
            rmp_conn_test_pack p;
            if (rmp_view_conn_test(data, len, p) == rmp_result::taken) {
                process_conn_test_package(p, from, sock);
            }
            return;
        }
        default:
            warn_unknown(head.type_, from);
            return;
    }
}

void rmp_rx_topic::process_data(const rmp_odata_view& v, const sockaddr_in* from) {
    // An id of 0 means the address has no entry, and such data never reaches the window.
    if (my_id_ == 0 || is_foreign(from)) {
        return;
    }
    // A known sender that no longer lists this member is reported as a lost connection, and its
    // packet is dropped.
    if (!v.head_.member_status_.test(my_id_)) {
        raise_connect_status(false, from);
        return;
    }
    wnd_->push_package(v, from);
    // The packet is already in the window, so a pause delays only its delivery; resume() wakes the
    // data event to catch up.
    if (!paused_.load(std::memory_order_relaxed) && !mock_mode_.load(std::memory_order_relaxed)) {
        on_new_data_synced(0);
    }
}

bool rmp_rx_topic::is_foreign(const sockaddr_in* from) {
    // Until a data sender has been chosen, nobody counts as foreign.
    if (!has_data_sender_ || from == nullptr) {
        return false;
    }
    // A repairer's datagrams count as its sender's.
    const sockaddr_in& owner = cur_status_ != nullptr ? cur_status_->addr_ : *from;
    if (same_addr(owner, data_sender_)) {
        return false;
    }
    // Only the log line is limited to one a second; every foreign packet is still refused.
    if (once_a_second(node_.now_us(), last_foreign_warn_, foreign_warned_)) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] data from a second sender dropped: addr=%s, joined=%s\n", topic_id_,
                  convert_addr_to_string(from).c_str(), convert_addr_to_string(&data_sender_).c_str());
    }
    return true;
}

// Until a data sender is set, acks and NAKs may go to every sender; after that, only to the one at
// its address.
bool rmp_rx_topic::answers_to(const sockaddr_in& addr) const {
    return !has_data_sender_ || same_addr(addr, data_sender_);
}

void rmp_rx_topic::raise_connect_status(bool connected, const sockaddr_in* from) {
    // The event lives on the stack, so a listener must be done with the pointer when raise_event()
    // returns.
    rmp_member_evt ev;
    ev.peer_id_ = my_id_;
    ev.topic_id_ = topic_id_;
    ev.connected_ = connected ? 1 : 0;
    ev.oob_ = 0;
    ev.addr_ = convert_addr_to_string(from);
    node_.raise_event(RMP_EVT_CONNECT_STATUS, &ev, sizeof(ev));
}

void rmp_rx_topic::process_mock(const uint8_t* data, uint32_t len, const sockaddr_in* from) {
    rmp_mock_view v;
    const rmp_result r = rmp_view_mock(data, len, v);
    // The two length errors differ only in their log line; both drop the packet.
    if (r == rmp_result::mock_not_enough) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] wrong mock package len not enough from=%s\n", topic_id_,
                  convert_addr_to_string(from).c_str());
        return;
    }
    if (r != rmp_result::taken) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] wrong mock package len unequal from=%s\n", topic_id_,
                  convert_addr_to_string(from).c_str());
        return;
    }
    if (!v.head_.member_status_.test(my_id_)) {
        return;
    }
    rmp_mock_data_evt ev;
    ev.data_ = v.data_;
    ev.len_ = v.head_.data_len_;
    ev.topic_id_ = topic_id_;
    node_.raise_event(RMP_EVT_MOCK_DATA, &ev, sizeof(ev));
}

void rmp_rx_topic::process_oob_data_package(const rmp_odata_view& v, const sockaddr_in* from) {
    const auto it = from != nullptr ? senders_.find(*from) : senders_.end();
    if (it == senders_.end()) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] no sender info=%s\n", topic_id_, convert_addr_to_string(from).c_str());
        return;
    }
    sender_info& s = it->second;
    rmp_oob_walker w(v.payload_, v.payload_len_);
    rmp_oob_item item;
    // The header numbers the first item and each later one adds 1. With seq 10, three items and
    // oob_seq_ at 11, item 10 is skipped as old, 11 and 12 are taken and oob_seq_ ends at 13.
    uint64_t r = v.head_.seq_;
    bool ring_full = false;
    while (!ring_full && w.next(item)) {
        if (r == s.oob_seq_) {
            // Id 0 addresses every member. Items for others are not copied, yet they still advance
            // oob_seq_, or the next item would look like a gap.
            if (item.peer_id_ == 0 || item.peer_id_ == my_id_) {
                SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] current oobdata seq=%ju\n", topic_id_,
                          static_cast<uintmax_t>(r));
                if (oob_ring_->full()) {
                    // The item is left uncounted, so oob_seq_ still asks for it and the ack does
                    // not cover it. The loop condition then ends the walk.
                    ring_full = true;
                    continue;
                }
                SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] push oobdata\n", topic_id_);
                char* blk = oob_ring_->block_at(oob_ring_->get_free_head_idx());
                rmp_oob_msg head;
                head.total_len_ = item.data_len_ + static_cast<uint32_t>(sizeof(rmp_oob_msg));
                head.data_len_ = item.data_len_;
                // Carries the sender's key, not a member id; handle_oob_data() passes it on to the
                // node.
                head.peer_id_ = s.local_uuid_;
                std::memcpy(blk, &head, sizeof(head));
                std::memcpy(blk + sizeof(head), item.data_, item.data_len_);
                oob_ring_->inc_free_head_idx();
            } else {
                SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] passby oobdata seq=%ju\n", topic_id_,
                          static_cast<uintmax_t>(r));
            }
            s.oob_seq_ = r + 1;
        } else if (r < s.oob_seq_) {
            SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] oobseq small[%ju] than req[%ju] from %s\n", topic_id_,
                      static_cast<uintmax_t>(r), static_cast<uintmax_t>(s.oob_seq_),
                      convert_addr_to_string(from).c_str());
        } else {
            // Only the first item can land here, as later numbers rise together with oob_seq_. At
            // seq 15 with 12 expected, the rest lies even further ahead, so the packet is dropped
            // without an event.
            SMART_LOG(LOG_LEVEL_INFO, 0, "topic[%u] oobseq(%ju,%ju) not continual from %s\n", topic_id_,
                      static_cast<uintmax_t>(r), static_cast<uintmax_t>(s.oob_seq_),
                      convert_addr_to_string(from).c_str());
            return;
        }
        ++r;
    }
    // Items ahead of the broken one have been accepted and stay so.
    if (w.bad()) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] package_error, len=%u\n", topic_id_, w.bad_len());
    }
    // Also raised when all items were old or the ring was full, so seq_ gives the current position
    // and is no proof of new data.
    rmp_data_synced_evt ev;
    ev.peer_id_ = my_id_;
    ev.topic_id_ = topic_id_;
    ev.oob_ = true;
    ev.sender_key_ = s.local_uuid_;
    ev.seq_ = s.oob_seq_;
    node_.raise_event(RMP_EVT_DATA_SYNCED, &ev, sizeof(ev));
}

void rmp_rx_topic::update_sender_oob_info(const sockaddr_in* from, uint64_t seq) {
    const auto it = from != nullptr ? senders_.find(*from) : senders_.end();
    if (it == senders_.end() || recv_wnd::is_sentinel(seq)) {
        return;
    }
    sender_info& s = it->second;
    // Moves forward only: from 20, a seq of 25 is taken and 18 is ignored. A sentinel means no
    // position is known yet, so any real number replaces it.
    if (recv_wnd::is_sentinel(s.oob_seq_) || s.oob_seq_ < seq) {
        s.oob_seq_ = seq;
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "oob sync:topic[%u] seq=%ju src=%jx\n", topic_id_, static_cast<uintmax_t>(seq),
                  static_cast<uintmax_t>(s.local_uuid_));
    }
}

} // namespace nm_tarn_api
