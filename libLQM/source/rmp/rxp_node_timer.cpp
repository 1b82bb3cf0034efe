/*
 * Drives everything on the node that depends on time, and builds the heartbeat, identity and
 * connection test packets it sends. Each timer turn on a sender checks the ring, runs the tests,
 * announces itself, looks after out-of-band resends and wakes a waiting send pass. About once a
 * second it also looks for timed-out members and for silence from all peers. The receive topics
 * get their turn last. Nothing runs until the node is fully open.
 */
#include "rmp/rxp_node.h"

#include <mutex>
#include <vector>

#include "data_struct/itc_reader.h"
#include "log/smart_log.h"
#include "rmp/member_manager.h"
#include "rmp/rmp_encode.h"
#include "rmp/rmp_rx_topic.h"
#include "rmp/send_wnd.h"
#include "rmp/simple_congestion_ctrl_sender.h"
#include "source/rmp/rxp_node_detail.h"

namespace nm_tarn_api {

using rxp_node_detail::ju;
using rxp_node_detail::k_none;

// ---- heartbeat, identity and connection tests ------------------------------

void rxp_node::send_heart_beat(uint64_t t) {
    if (!members_) {
        return;
    }
    // A real time is held to one heartbeat per interval, with 0 meaning none was sent yet. k_none
    // skips the limit and leaves the stored time alone, for a caller that has set it already.
    if (t != k_none) {
        if (last_heart_beat_ != 0 && t < last_heart_beat_ + k_heart_beat_us) {
            return;
        }
        last_heart_beat_ = t;
    }
    const bool engines = cfg_.extra_repairer_ && !cfg_.extra_repairer_->empty();
    heart_beat_.head_.topic_id_ = topic_id_;
    // With extra repairers configured, the heartbeat carries 0 in place of the gating sequence.
    heart_beat_.max_ack_seq_ = engines ? 0 : members_->get_gating_seq();
    heart_beat_.max_send_seq_ = send_seq();
    heart_beat_.oob_ack_seq_ = members_->get_oob_ack_seq();
    heart_beat_.oob_send_seq_ = oob_wnd_ ? oob_wnd_->get_send_seq() : 0;
    heart_beat_.member_status_ = members_->member_status();
    heart_beat_.conn_status_ = members_->joined_status();
    const int ret = send_to_group(&heart_beat_, sizeof(heart_beat_));
    SMART_LOG(LOG_LEVEL_DEBUG, 0,
              "send[ret=%d]:topic[%u] max_ack=%ju max_send=%ju oob_ack=%ju oob_send=%ju memberst=%s connst=%s\n", ret,
              topic_id_, ju(heart_beat_.max_ack_seq_), ju(heart_beat_.max_send_seq_), ju(heart_beat_.oob_ack_seq_),
              ju(heart_beat_.oob_send_seq_), heart_beat_.member_status_.to_string().c_str(),
              heart_beat_.conn_status_.to_string().c_str());
}

void rxp_node::send_sender_identity() {
    std::vector<uuid_to_peerid> entries;
    size_t all_entries = 0;
    {
        // The entries are copied under the lock, so logging and sending happen without holding it.
        std::lock_guard<std::mutex> lk(mtx_);
        all_entries = identities_.size();
        for (const auto& e : identities_) {
            // Members that have confirmed their number need no further announcement, though they
            // still count towards the limit below.
            if (e.second.confirmed_ == 0) {
                entries.push_back(uuid_to_peerid{e.first, e.second.peer_id_});
            }
        }
    }
    std::vector<join_seq_item> joins;
    for (const auto& j : join_table_) {
        joins.push_back(j.second);
    }
    // The count includes confirmed entries: 1000 identities, 20 joins and 1 key make 1024 with the
    // fixed 3 and pass, and one more of any kind stops the whole packet.
    if (all_entries + joins.size() + repair_keys_.size() + 3 > 1024) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] identity too large: %zu, %zu, %zu\n", topic_id_, all_entries,
                  joins.size(), repair_keys_.size());
        return;
    }
    // The size covers the unconfirmed entries, 8 bytes for each repair key, the joins, 8 further
    // bytes and the user data. An oversized packet is dropped whole, never sent in part.
    const size_t need = sizeof(rmp_sender_identity_pack) + entries.size() * sizeof(uuid_to_peerid) +
                        repair_keys_.size() * 8 + joins.size() * sizeof(join_seq_item) + 8 + user_data_len_;
    // Every receive slot is 4,096 bytes: a longer identity would be cut and refused.
    if (need > k_max_identity) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] identity too large: %zu, %zu, %zu\n", topic_id_, entries.size(),
                  joins.size(), static_cast<size_t>(user_data_len_));
        return;
    }
    identity_buf_.resize(need);
    rmp_sender_identity_pack head;
    head.head_.peer_ = rmp_peer_byte(my_id_, false);
    head.head_.topic_id_ = topic_id_;
    const size_t n = rmp_put_identity(
        identity_buf_.data(), identity_buf_.size(), head, entries.data(), static_cast<uint32_t>(entries.size()),
        repair_keys_.data(), static_cast<uint8_t>(repair_keys_.size()), joins.data(),
        static_cast<uint32_t>(joins.size()), user_data_ ? user_data_->data() : nullptr, user_data_len_);
    // The encoder reports failure as 0 bytes, and then nothing is logged or sent.
    if (n == 0) {
        return;
    }
    for (const auto& e : entries) {
        SMART_LOG(LOG_LEVEL_INFO, 0,
                  "topic[%u] sever side handshake 1 or 3:uuid=%jx peerid=%d sequencenumber=%u sequencesize=%zu\n",
                  topic_id_, ju(e.uuid_), static_cast<int>(e.peer_id_), 0u, entries.size());
    }
    for (const auto& j : joins) {
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] send join_seq_item peerid=%d, join_seq=%ju\n", topic_id_,
                  static_cast<int>(j.peer_id_), ju(j.join_seq_));
    }
    if (user_data_len_ != 0) {
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] sender sending userdata: len=%ju\n", topic_id_, ju(user_data_len_));
    }
    send_to_group(identity_buf_.data(), static_cast<uint16_t>(n));
}

void rxp_node::send_conn_test() {
    rmp_conn_test_pack p;
    p.head_.peer_ = rmp_peer_byte(my_id_, false);
    p.head_.topic_id_ = topic_id_;
    p.member_status_ = members_->member_status();
    // The number stays the same until on_timer has judged it, so tests sent between two checks
    // share one sequence.
    p.test_seq_ = conn_test_seq_;
    const int ret = send_to_group(&p, sizeof(p));
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "send conn test[ret=%d]:topic=%u seq=%ju memberst=%s\n", ret, topic_id_,
              ju(conn_test_seq_), p.member_status_.to_string().c_str());
}

// ---- timer -------------------------------------------------------------------

void rxp_node::check_ring_full() {
    if (!send_ready() || !members_) {
        return;
    }
    const uint64_t w = out_reader_->writer_get_idx();
    const uint64_t n = out_reader_->get_blk_count();
    // The work below starts only when the writer comes within the reserve of a full ring. With
    // 1024 blocks, a reserve of 64 and gating at 1000, it starts once the write index reaches
    // 1960.
    if (w + cfg_.ring_reserve_ < members_->get_gating_seq() + n) {
        return;
    }
    // The acks are recomputed first, since the gating value used in the test may be out of date.
    members_->update_ack_seq();
    const uint64_t g = members_->get_gating_seq();
    ack_output_(g);
    const uint64_t s = send_wnd_->get_send_seq();
    // Messages under the new gating sequence can no longer be sent, so the window skips them and
    // counts them: from 990 to 1000 adds 10 to passby_send_cnt_.
    if (s < g) {
        passby_send_cnt_ += g - s;
        send_wnd_->set_send_seq(g);
        SMART_LOG(LOG_LEVEL_INFO, 0, "topic[%u] new sendidx=%ju,newgating=%ju\n", topic_id_, ju(g), ju(g));
    }
}

void rxp_node::timeout_member(member_t peer, uint64_t) {
    if (cfg_.kick_strategy_ == 0) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] peer=%u,timeout in KICK_CUSTOM mode\n", topic_id_, unsigned{peer});
    } else if (cfg_.kick_strategy_ == 1) {
        // In this mode the last joined member is left alone, however late it is, because removal
        // needs at least two joined.
        if (members_->get_joined_count() < 2) {
            return;
        }
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] peer=%u,timeout in KICK_MORE mode\n", topic_id_, unsigned{peer});
    } else {
        SMART_LOG(LOG_LEVEL_WARN, 0, "wrong kick_strategy\n");
        return;
    }
    // Both accepted modes ask the handler, and only a result of 0 removes the member. The 0 in the
    // event marks an ack timeout, not missed connection tests.
    rmp_peer_timeout_evt ev{peer, 0};
    if (raise_event(RMP_EVT_PEER_TIMEOUT, &ev, sizeof(ev)) == 0) {
        remove_member(peer);
    }
}

void rxp_node::check_timeout(uint64_t now) {
    if (!members_) {
        return;
    }
    member_t first = 1;
    // The search goes on behind the last peer found, so one the handler chose to keep does not
    // come up again in this round. If 3 and 7 are late, it restarts at 4 and then at 8.
    while (first < k_rmp_max_peers) {
        const member_t p = members_->enum_check_out(now, first);
        if (p == 0) {
            break;
        }
        timeout_member(p, now);
        first = static_cast<member_t>(p + 1);
    }
    check_stray_dests(now);
}

void rxp_node::on_timer() {
    // The acquire load makes what was set up before a releasing store of this flag visible here.
    if (!open_done_.load(std::memory_order_acquire)) {
        return;
    }
    const uint64_t now = clock_us_;
    // The sender's parts come into use with the send ring, which another thread may attach.
    if (is_sender() && send_ready()) {
        check_ring_full();
        // Each check needs a test sent since the previous one. The current sequence is judged
        // before it is raised, so the next test carries a fresh number.
        if (now >= last_test_check_ + cfg_.conn_test_check_interval_us_ && !tested_since_sent_) {
            members_->check_conn_test_timeout(conn_test_seq_);
            tested_since_sent_ = true;
            ++conn_test_seq_;
            last_test_check_ = now;
        }
        if (now >= last_test_sent_ + cfg_.conn_test_interval_us_) {
            send_conn_test();
            tested_since_sent_ = false;
            last_test_sent_ = now;
        }
        if (identity_due_ || last_heart_beat_ == 0 || now >= last_heart_beat_ + k_heart_beat_us) {
            identity_due_ = false;
            send_sender_identity();
            last_heart_beat_ = now;
            // The time was set to now just above, so passing now would be refused by the interval
            // test; k_none forces the heartbeat that goes with the identity.
            send_heart_beat(k_none);
        }
        if (now >= last_oob_check_ + k_oob_check_us) {
            oob_check(now);
            last_oob_check_ = now;
        }
        cc_->tick(now);
        // The node's clock moves only here: a pass that waited for it runs again now.
        if (send_waiting_) {
            // The flag is cleared before the wake-up, so a pass that has to wait again can set it
            // anew.
            send_waiting_ = false;
            out_reader_->re_notify();
        }
    }
    if (now > last_second_check_ + k_second_us) {
        if (is_sender() && send_ready()) {
            check_timeout(now);
        }
        // Having heard nothing yet, the node starts counting from now; counting from 0 would
        // report a timeout at once.
        if (last_recv_ == 0) {
            last_recv_ = now;
        } else if (now > last_recv_ + cfg_.peer_timeout_us_) {
            SMART_LOG(LOG_LEVEL_INFO, 0, "topic[%u] no peer exist\n", topic_id_);
            // Peer 0 stands for no single member. last_recv_ is not changed here, so the event
            // repeats at each later check while the silence lasts.
            rmp_peer_timeout_evt ev{0, 0};
            raise_event(RMP_EVT_PEER_TIMEOUT, &ev, sizeof(ev));
        }
        last_second_check_ = now;
    }
    // A topic must not be dropped from inside its own handle_timer, since drop_topic erases the
    // map entry this loop stands on.
    for (auto& t : topics_) {
        t.second->handle_timer(now);
    }
}

} // namespace nm_tarn_api
