/*
 * Builds, connects and tears down a node that sends, receives or does both over multicast or
 * unicast sockets. The open path reads the configuration, sets the roles, adds one channel per
 * address, builds the sender parts or the first topic, and starts the timer last. A sender is
 * usable only after a second step, init_send_wnd, hands it the outgoing ring's reader and raises
 * send_ready_. Shutdown also has two steps: close stops the parts but keeps the objects, and
 * sync_unload then releases them in a fixed order. Receiving topics live in topics_, and those
 * being phased out wait in retired_ until they can be freed.
 */
#include "rmp/rxp_node.h"

#include <algorithm>
#include <new>
#include <sstream>

#include "data_struct/itc_channel.h"
#include "data_struct/itc_mgr.h"
#include "data_struct/itc_reader.h"
#include "event_engine/events_engine.h"
#include "event_engine/ntf_event.h"
#include "log/smart_log.h"
#include "rmp/member_manager.h"
#include "rmp/repairer_manager.h"
#include "rmp/rmp_address.h"
#include "rmp/rmp_repairer.h"
#include "rmp/rmp_rx_topic.h"
#include "rmp/rmp_timer.h"
#include "rmp/rxp_dual_channel.h"
#include "rmp/send_wnd.h"
#include "rmp/simple_congestion_ctrl_sender.h"
#include "source/rmp/rxp_node_detail.h"

namespace nm_tarn_api {

using rxp_node_detail::k_none;

// Both callbacks get harmless defaults, so they can be called without a null check before the user
// installs others. The out-of-band default returns the full length, as if it had consumed
// everything.
rxp_node::rxp_node(IRMP* channel) : rmp_node(channel) {
    ack_output_ = [](uint64_t) {};
    oob_handler_ = [](const uint8_t*, uint32_t len, uint32_t, uint64_t) { return len; };
}

rxp_node::~rxp_node() {
    // After sync_unload the manager is already null and this does nothing; it matters for a node
    // destroyed without being unloaded.
    if (oob_mgr_) {
        oob_mgr_->remove_all_readers();
    }
}

// ---- open ------------------------------------------------------------------

error_code_t rxp_node::open(const std::shared_ptr<events_engine>& ee, uint32_t proto, uint32_t conn,
                            const std::string& addrs, uint32_t value, const rmp_configure* cfg) {
    // Empty pieces are dropped, so "a;;b;" yields two addresses. A string with no address left is
    // refused before the base class is opened.
    std::vector<std::string> list;
    for (const std::string& a : rmp_split_trimmed(addrs, ';')) {
        if (!a.empty()) {
            list.push_back(a);
        }
    }
    if (list.empty()) {
        return E_BAD_ARG;
    }
    error_code_t r = rmp_node::open(ee, cfg);
    if (r != E_OK) {
        return r;
    }
    user_data_ = cfg_.user_data_;
    // The length is capped by the buffer's real size, so a configured 100 with a 40-byte buffer
    // becomes 40, and no buffer gives 0. Later copies rely on this bound.
    user_data_len_ = user_data_ ? std::min<uint64_t>(cfg_.user_data_len_, user_data_->size()) : 0;
    topic_id_ = cfg_.topic_id_;
    is_empty_delete_ = cfg_.is_empty_delete_;
    if (is_empty_delete_ == 0) {
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "is_empty_delete_= false\n");
    }
    set_roles(proto, conn);
    if (is_receiver() && cfg_.manager_ee) {
        SMART_LOG(LOG_LEVEL_ERR, 0, "config manager_ee in recver side not allowed\n");
        return E_BAD_ARG;
    }
    // Only a multicast sender may run its channels on the separate manager engine. Every other
    // node keeps them on the engine that also runs its timer.
    const std::shared_ptr<events_engine>& chan_ee = is_multicast_sender() && cfg_.manager_ee ? cfg_.manager_ee : ee;
    for (const std::string& a : list) {
        if ((r = add_channel(proto, conn, a, chan_ee)) != E_OK) {
            return r;
        }
    }
    // The meaning of value depends on the role: a sender takes it as the block count of the mock
    // ring, while a receiver passes it on to create_topic.
    if (is_sender() && (r = open_sender_parts(value)) != E_OK) {
        return r;
    }
    // A topic id of ~0U means none has been chosen yet. Such a receiver opens without a topic, and
    // dispatch finds nothing to deliver to until one is created.
    if (is_receiver() && topic_id_ != ~0U &&
        (r = create_topic(topic_id_, cfg_.begin_recv_seq_, value, cfg_.is_nonblocked_ != 0, false)) != E_OK) {
        return r;
    }
    r = start_timer(ee);
    // The sockets read from now on; what came before the node was whole is dropped (peers repeat).
    open_done_.store(r == E_OK, std::memory_order_release);
    return r;
}

// Creates what only a sender needs. The out-of-band path is complete on return because the node
// owns its ring; the main send window, the members and the repairers still wait for init_send_wnd.
error_code_t rxp_node::open_sender_parts(uint32_t value) {
    send_wnd_.reset(new (std::nothrow) detail::send_wnd(*this));
    members_.reset(new (std::nothrow) detail::member_manager(*this));
    cc_.reset(new (std::nothrow) simple_congestion_ctrl_sender(cfg_));
    flow_.reset(new (std::nothrow) flow_controller(cfg_.max_send_pps_, cfg_.flow_slices_));
    oob_wnd_.reset(new (std::nothrow) detail::send_wnd(*this));
    repairers_.reset(new (std::nothrow) detail::repairer_manager(*this));
    oob_ring_.reset(new (std::nothrow) itc_channel());
    mock_ring_.reset(new (std::nothrow) itc_channel());
    // One test covers all the nothrow allocations, and it must come before the rings are opened
    // through their pointers. Both rings get at least 2 blocks, so a value of 0 or 1 is raised to
    // 2.
    if (!send_wnd_ || !members_ || !cc_ || !flow_ || !oob_wnd_ || !repairers_ || !oob_ring_ || !mock_ring_ ||
        oob_ring_->writer_open(std::max<uint64_t>(cfg_.oob_ring_blocks_, 2), k_oob_blk_size, true, 64) != E_OK ||
        mock_ring_->writer_open(std::max<uint32_t>(value, 2), k_oob_blk_size, false, 64) != E_OK) {
        return E_NO_MEMORY;
    }
    heart_beat_ = rmp_heart_beat_pack{};
    heart_beat_.head_.peer_ = rmp_peer_byte(my_id_, false);
    heart_beat_.head_.topic_id_ = topic_id_;
    // ~0 stands for "no sequence yet" in both ack fields, since 0 is itself a possible sequence
    // number.
    heart_beat_.max_ack_seq_ = k_none;
    heart_beat_.oob_ack_seq_ = k_none;
    heart_beat_.max_send_seq_ = 0;
    oob_mgr_ = std::make_shared<itc_mgr>(oob_ring_);
    oob_reader_ = oob_mgr_->add_reader(0, "oob", false);
    oob_ntf_ = std::make_shared<ntf_event>();
    mock_ntf_ = std::make_shared<ntf_event>();
    if (!oob_reader_) {
        return E_NO_MEMORY;
    }
    // The callbacks hold a plain this pointer, so the notifiers must be closed and unloaded before
    // the node goes away; close and sync_unload do that.
    oob_ntf_->set_ntf_cb([this](unsigned long) {
        oob_step();
        return 0;
    });
    mock_ntf_->set_ntf_cb([this](unsigned long) {
        mock_step();
        return 0;
    });
    if (oob_ntf_->open(ee_, true) != E_OK || mock_ntf_->open(ee_, true) != E_OK) {
        return E_SYS_CALL;
    }
    // The notifiers join the rings only after they have opened on the engine, so a write to a ring
    // never signals one that is not open.
    oob_ring_->add_event(oob_ntf_);
    mock_ring_->add_event(mock_ntf_);
    if (oob_wnd_->init(oob_reader_, my_id_, topic_id_, true) != E_OK) {
        return E_REFUSED;
    }
    error_code_t r = repairers_->open(ee_);
    if (r != E_OK) {
        return r;
    }
    repair_keys_ = repairers_->get_sockaddr_hashes();
    return E_OK;
}

// Second half of a sender's start, called once the outgoing ring exists. It returns E_WRONG_MODE
// if open_sender_parts has not created the parts, and it stops at the first part that fails.
error_code_t rxp_node::init_send_wnd(const std::shared_ptr<itc_mgr>& mgr, const std::shared_ptr<itc_reader>& reader) {
    if (!send_wnd_ || !members_ || !repairers_) {
        return E_WRONG_MODE;
    }
    out_mgr_ = mgr;
    out_reader_ = reader;
    error_code_t r = send_wnd_->init(reader, my_id_, topic_id_, false);
    if (r == E_OK) {
        r = members_->init(reader, my_id_, topic_id_);
    }
    if (r == E_OK) {
        // The repairers get both managers, the outgoing one and the out-of-band one made in
        // open_sender_parts, so this cannot run before open.
        r = repairers_->init(mgr, oob_mgr_, my_id_, topic_id_);
    }
    if (r == E_OK) {
        // Raised last and with release order: a thread that sees the flag also sees the
        // initialised window, members and repairers. Feedback arriving earlier is dropped in the
        // dispatch code.
        send_ready_.store(true, std::memory_order_release);
    }
    return r;
}

// ---- close and unload -------------------------------------------------------

error_code_t rxp_node::close() {
    // The base class is closed first, then the parts. Retired topics are closed too, as they still
    // exist until on_new_loop or sync_unload removes them. No object is released here.
    rmp_node::close();
    if (repairers_) {
        repairers_->close();
    }
    for (const auto& n : {oob_ntf_, mock_ntf_}) {
        if (n) {
            n->close();
        }
    }
    for (auto& t : topics_) {
        t.second->close();
    }
    for (auto& t : retired_) {
        t->close();
    }
    return E_OK;
}

// Releases everything in order of dependence. The ready flag falls first so that feedback is
// refused, and users of the rings are detached before the rings, readers and managers are reset.
void rxp_node::sync_unload() {
    send_ready_.store(false, std::memory_order_release);
    if (repairers_) {
        repairers_->sync_unload();
    }
    rmp_node::sync_unload();
    user_data_.reset();
    if (members_) {
        members_->sync_unload();
    }
    if (oob_mgr_) {
        // Readers are detached while the manager still exists; the reset below only gives up this
        // node's reference.
        oob_mgr_->remove_all_readers();
    }
    for (const auto& n : {oob_ntf_, mock_ntf_}) {
        if (n) {
            n->sync_unload();
        }
    }
    oob_reader_.reset();
    oob_mgr_.reset();
    oob_ring_.reset();
    mock_ring_.reset();
    out_reader_.reset();
    out_mgr_.reset();
    if (send_wnd_) {
        send_wnd_->sync_unload();
    }
    if (oob_wnd_) {
        oob_wnd_->sync_unload();
    }
    for (auto& t : topics_) {
        t.second->sync_unload();
    }
    topics_.clear();
    for (auto& t : retired_) {
        t->sync_unload();
    }
    retired_.clear();
    dests_.clear();
    groups_.clear();
}

// Frees retired topics that report nothing uses them any more; the others are tried again on the
// next loop. The iterator comes from erase, because the erased one is no longer valid.
void rxp_node::on_new_loop() {
    for (auto it = retired_.begin(); it != retired_.end();) {
        if ((*it)->can_safe_free()) {
            (*it)->sync_unload();
            it = retired_.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- topic id -----------------------------------------------------------------

error_code_t rxp_node::set_topic_id(uint32_t topic) {
    if (!is_sender()) {
        return E_WRONG_MODE;
    }
    if (topic_id_ != ~0U) {
        return E_ALREADY_PRESENT;
    }
    topic_id_ = topic;
    cfg_.topic_id_ = topic;
    heart_beat_.head_.topic_id_ = topic;
    if (send_wnd_) {
        send_wnd_->set_topic_id(topic);
    }
    if (oob_wnd_) {
        oob_wnd_->set_topic_id(topic);
    }
    if (repairers_) {
        repairers_->set_topic_id(topic);
    }
    // The readers are notified only after the windows, repairers and heartbeat carry the new id,
    // so a wake-up caused here finds the same topic everywhere.
    if (out_reader_) {
        out_reader_->re_notify();
    }
    if (oob_reader_) {
        oob_reader_->re_notify();
    }
    return E_OK;
}

// ---- other ---------------------------------------------------------------------

error_code_t rxp_node::set_option(const char* key, const void* value, int length) {
    const error_code_t r = rmp_node::set_option(key, value, length);
    // The repairers see an option only if the base class accepted it, and their own result does
    // not change the return value.
    if (r == E_OK && repairers_) {
        repairers_->set_option(key, value, length);
    }
    return r;
}

error_code_t rxp_node::set_repairer_data(uint8_t id, const std::shared_ptr<itc_channel>& ring) {
    if (!is_sender() || !repairers_) {
        return E_WRONG_MODE;
    }
    std::shared_ptr<detail::rmp_repairer> r = repairers_->get_repairer(id);
    if (!r) {
        return E_BAD_ARG;
    }
    r->set_repairer_data(ring);
    return E_OK;
}

// Builds one line of state from whichever parts exist, so it also works on a receiver or a node
// only partly opened.
std::string rxp_node::dump() const {
    std::ostringstream ss;
    if (out_reader_ && send_wnd_) {
        // Blocks written but not yet taken by the send window: writer index 120 and send sequence
        // 100 print 20.
        ss << "with_cnt2:" << out_reader_->writer_get_idx() - send_wnd_->get_send_seq() << ",";
    }
    ss << "ack_count:" << ack_count_ << ",nak_count:" << nak_count_ << ",lost_seq_count:" << lost_seq_count_
       << ",passby_send_cnt:" << passby_send_cnt_ << ",conn_test_seq:" << conn_test_seq_;
    if (members_) {
        ss << ",ack_seq:" << members_->get_sync_seq() << ",all_ack:" << members_->get_min_ack_seq()
           << ",gating:" << members_->get_gating_seq() << ",free_seq:" << members_->get_free_seq()
           << ",oob_ack_seq:" << members_->get_oob_ack_seq() << ",member_info:" << members_->member_status().to_string()
           << ",connect_info:" << members_->joined_status().to_string() << ",ack_info:[";
        for (uint32_t p = 0; p <= members_->get_max_peer_id(); ++p) {
            const member_t peer = static_cast<member_t>(p);
            if (!members_->is_member(peer)) {
                continue;
            }
            const detail::member_info& m = members_->member(peer);
            ss << "memid=" << p << ",ack=" << m.ack_seq_ << ",canrecv=" << m.free_seq_ << ",connack=" << m.test_ack_seq_
               << ";";
        }
        ss << "],passby_ack_cnt:" << members_->get_skipped_count();
    }
    if (send_wnd_) {
        ss << ",send_idx:" << send_wnd_->get_send_seq();
        if (oob_wnd_) {
            ss << ",oob_send_idx:" << oob_wnd_->get_send_seq();
        }
    }
    // The repairers write into a string, not a stream, so the text is split here and the rest is
    // gathered in a second stream.
    std::string out = ss.str();
    if (repairers_) {
        repairers_->dump(out);
    }
    std::stringstream tail;
    tail << ",node_id:" << unsigned{my_id_} << ",tx_topic_id:" << topic_id_
         << ",mock_mode:" << (get_mock_mode() ? 1 : 0);
    if (!topics_.empty()) {
        tail << ",rx_topic_id:{";
        for (const auto& t : topics_) {
            tail << t.first << ":";
            t.second->dump(tail);
            tail << ",";
        }
        tail << "}";
    }
    for (const auto& ch : recv_channels_) {
        tail << ",dual:[" << ch->get_recv_datagrams() << "," << ch->get_recv_hits() << "," << ch->get_recv_calls()
             << "]";
    }
    return out + tail.str();
}

} // namespace nm_tarn_api
