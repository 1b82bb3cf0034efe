#include "rmp/rmp_rx_topic.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/smart_utils.h"
#include "common/sys_posix.h"
#include "event_engine/events_engine.h"
#include "log/smart_log.h"
#include "rmp/rmp_configure.h"
#include "rmp/rmp_events.h"
#include "rmp/rmp_node.h"
#include "rmp/rxp_dual_channel.h"
#include "rmp/rxp_send_channel.h"
#include "utils/addr_utils.h"

namespace nm_tarn_api {

namespace {

constexpr uint64_t k_half_second_us = 500000;
constexpr uint64_t k_second_us = 1000000;
constexpr uint32_t k_backoff_cap_shift = 12; // 30 << 12 passes the cap
constexpr uint64_t k_nak_compress_every = 100000;

using detail::recv_wnd;

bool same_addr(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

uint64_t backoff_us(uint64_t retries) {
    return retries < k_backoff_cap_shift ? rmp_rx_topic::k_backoff_base_us << retries : rmp_rx_topic::k_backoff_cap_us;
}

// Once a second at most: true when the line may be written now.
bool once_a_second(uint64_t now, uint64_t& last, bool& ever) {
    if (ever && now < last + k_second_us) {
        return false;
    }
    ever = true;
    last = now;
    return true;
}

// The entries and repairer keys of an identity, also when its join table or
// user data are wrong (then joins_ok is false).
struct identity_parts {
    rmp_sender_identity_pack head_;
    const uint8_t* entries_ = nullptr;
    const uint8_t* repairers_ = nullptr;
    bool joins_ok_ = false;
    rmp_identity_view full_;
};

bool read_identity(const uint8_t* data, uint32_t len, identity_parts& p) {
    if (len < sizeof(rmp_sender_identity_pack)) {
        return false;
    }
    p.head_ = rmp_load<rmp_sender_identity_pack>(data);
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

void rmp_rx_topic::notifier::handle_ntf(uint64_t) { topic_->on_mock_ack(); }

rmp_rx_topic::rmp_rx_topic(rxp_recver_face& node) : recv_fn_(&rmp_rx_topic::on_connecting_recv), node_(node) {
    status_by_key_.max_load_factor(1.0f);
    status_by_key_.reserve(10);
}

rmp_rx_topic::~rmp_rx_topic() { close(); }

error_code_t rmp_rx_topic::init(const std::shared_ptr<events_engine>& engine, member_t peer_id, uint32_t topic_id,
                                uint64_t recv_seq, uint32_t cache_len, bool is_nonblocked, bool zero_fill) {
    const rmp_configure& cfg = node_.config();
    if (cache_len == 0 || cfg.oob_ring_blocks_ == 0 || !engine) {
        return E_BAD_ARG;
    }
    data_ring_ = std::shared_ptr<ring_t>(new (std::nothrow) ring_t(cache_len, zero_fill));
    oob_ring_ = std::shared_ptr<ring_t>(new (std::nothrow) ring_t(cfg.oob_ring_blocks_, zero_fill));
    wnd_.reset(new (std::nothrow) recv_wnd());
    cc_recver_.reset(new (std::nothrow) simple_congestion_ctrl_recver());
    const uint64_t mock_cap = round_up_power_of_2(cache_len);
    mock_acks_.reset(new (std::nothrow) uint64_t[mock_cap]());
    notifier_ = std::shared_ptr<notifier>(new (std::nothrow) notifier(this));
    data_ntf_ = std::shared_ptr<ntf_event>(new (std::nothrow) ntf_event());
    oob_ntf_ = std::shared_ptr<ntf_event>(new (std::nothrow) ntf_event());
    if (!data_ring_ || !oob_ring_ || !wnd_ || !cc_recver_ || !mock_acks_ || !notifier_ || !data_ntf_ || !oob_ntf_) {
        return E_NO_MEMORY;
    }
    mock_mask_ = mock_cap - 1;
    data_capacity_ = data_ring_->get_count();
    ack_pack_ = rmp_ack_pack();
    ack_pack_.flow_size_ = 0;
    topic_id_ = topic_id;
    my_id_ = peer_id;
    is_nonblocked_ = is_nonblocked ? 1 : 0;
    ack_pack_.head_.peer_ = static_cast<uint8_t>((peer_id << 1) | (ack_pack_.head_.peer_ & 1));
    ack_pack_.head_.topic_id_ = topic_id;
    error_code_t r = wnd_->init(data_ring_, my_id_, topic_id_, false);
    if (r != E_OK) {
        return r;
    }
    wnd_->set_begin_seq(recv_seq);
    publish_heads();
    data_ntf_->set_ntf_cb([this](unsigned long n) { return on_new_data_synced(n); });
    oob_ntf_->set_ntf_cb([this](unsigned long n) { return on_oob_data_synced(n); });
    if ((r = data_ntf_->open(engine, true)) != E_OK || (r = oob_ntf_->open(engine, true)) != E_OK ||
        (r = notifier_->open(engine, true)) != E_OK) {
        return r;
    }
    return E_OK;
}

uint32_t rmp_rx_topic::on_recvdata(const uint8_t* data, uint32_t len, const sockaddr_in* from, int sock) {
    if (data == nullptr || !wnd_) {
        return len;
    }
    adjust_peerid(from);
    (this->*recv_fn_)(data, len, from, sock);
    return len;
}

void rmp_rx_topic::adjust_peerid(const sockaddr_in* from) {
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
            cc_recver_->on_recv_data(len);
            const bool oob = rmp_peer_oob(v.head_.head_.peer_);
            if (!connected) {
                if (!oob && v.head_.member_status_.test(my_id_)) {
                    wnd_->cache_package(v, from);
                }
            } else if (oob) {
                process_oob_data_package(v, from);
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
    if (my_id_ == 0 || is_foreign(from)) {
        return;
    }
    if (!v.head_.member_status_.test(my_id_)) {
        raise_connect_status(false, from);
        return;
    }
    wnd_->push_package(v, from);
    if (!paused_.load(std::memory_order_relaxed) && !mock_mode_.load(std::memory_order_relaxed)) {
        on_new_data_synced(0);
    }
}

bool rmp_rx_topic::is_foreign(const sockaddr_in* from) {
    if (!has_data_sender_ || from == nullptr) {
        return false;
    }
    // A repairer's datagrams count as its sender's.
    const sockaddr_in& owner = cur_status_ != nullptr ? cur_status_->addr_ : *from;
    if (same_addr(owner, data_sender_)) {
        return false;
    }
    if (once_a_second(node_.now_us(), last_foreign_warn_, foreign_warned_)) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] data from a second sender dropped: addr=%s, joined=%s\n", topic_id_,
                  convert_addr_to_string(from).c_str(), convert_addr_to_string(&data_sender_).c_str());
    }
    return true;
}

bool rmp_rx_topic::answers_to(const sockaddr_in& addr) const {
    return !has_data_sender_ || same_addr(addr, data_sender_);
}

void rmp_rx_topic::raise_connect_status(bool connected, const sockaddr_in* from) {
    rmp_member_evt ev;
    ev.peer_id_ = my_id_;
    ev.topic_id_ = topic_id_;
    ev.connected_ = connected ? 1 : 0;
    ev.oob_ = 0;
    ev.addr_ = convert_addr_to_string(from);
    node_.raise_event(RMP_EVT_CONNECT_STATUS, &ev, sizeof(ev));
}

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
    s.peer_id_ = my_id_;
    it = senders_.emplace(*from, std::move(s)).first;
    if (recv_wnd::is_sentinel(wnd_->sync_no())) {
        SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] receiver side wait for seq peer id = %d, address = %s\n", topic_id_,
                  ack_pack_.head_.peer_ >> 1, addr.c_str());
        set_wait_join_seq(*from, true);
    }
    return &it->second;
}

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
    auto dual = std::shared_ptr<rxp_dual_channel>(new (std::nothrow) rxp_dual_channel());
    if (!dual || node == nullptr ||
        dual->open(node, node_.engine(), rxp_send_channel::k_proto_unicast, ":0", cfg, rxp_send_channel::k_proto_none,
                   "") != E_OK ||
        dual->rxp_send_channel::open(rxp_send_channel::k_proto_unicast, from, cfg) != E_OK) {
        if (dual) {
            dual->close();
        }
        return false;
    }
    s.channel_ = dual;
    s.dual_ = std::move(dual);
    return true;
}

void rmp_rx_topic::process_hb_package(const rmp_heart_beat_pack& hb, const sockaddr_in* from, int sock) {
    update_sender_info(from, sock);
    SMART_LOG(LOG_LEVEL_DEBUG, 0,
              "topic[%u] recv heart beat: max_ack_seq=%ju max_send_seq=%ju member_status=%s conn_status=%s\n",
              topic_id_, static_cast<uintmax_t>(hb.max_ack_seq_), static_cast<uintmax_t>(hb.max_send_seq_),
              hb.member_status_.to_string().c_str(), hb.conn_status_.to_string().c_str());
    if (!paused_.load(std::memory_order_relaxed) && hb.conn_status_.test(my_id_)) {
        const uint64_t sync = wnd_->sync_no();
        const std::string addr = convert_addr_to_string(from);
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
        uint64_t start = sync;
        if (sync == k_rmp_seq_from_ack) {
            start = hb.max_ack_seq_;
        } else if (sync == k_rmp_seq_from_send) {
            start = hb.max_send_seq_;
        }
        // A sender that names no position yet cannot be joined.
        if (!recv_wnd::is_sentinel(start) && from != nullptr) {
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
    send_ack();
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] send ack, seq = %ju, oob = %ju\n", topic_id_,
              static_cast<uintmax_t>(ack_pack_.ack_seq_), static_cast<uintmax_t>(ack_pack_.oob_ack_seq_));
    if (connected_ && !paused_.load(std::memory_order_relaxed) && !mock_mode_.load(std::memory_order_relaxed)) {
        on_new_data_synced(0);
    }
}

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

void rmp_rx_topic::process_sender_identity(const uint8_t* data, uint32_t len, const sockaddr_in* from, int sock) {
    identity_parts p;
    if (!read_identity(data, len, p)) {
        return;
    }
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] Sender: addr=%s\n", topic_id_, convert_addr_to_string(from).c_str());
    sender_info* s = update_sender_info(from, sock);
    if (s == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < p.head_.peer_count_; ++i) {
        const uuid_to_peerid e = rmp_load<uuid_to_peerid>(p.entries_ + i * sizeof(uuid_to_peerid));
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] recver peer id distribute[%u]: uuid=%jx peerid=%d\n", topic_id_, i,
                  static_cast<uintmax_t>(e.uuid_), e.peer_id_);
        if (e.uuid_ != s->local_uuid_) {
            continue;
        }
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
                    status_by_key_[rk] = st;
                }
            }
        }
        SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] get peerid=%d already send ack to join\n", topic_id_, s->peer_id_);
        send_sender_identity_ack(*from);
        send_ack();
        return;
    }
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
    if (ret != 0 || !it->second.wait_join_seq_) {
        return;
    }
    set_wait_join_seq(*from, false);
    if (ev.join_seq_ > join_seq_max_) {
        join_seq_max_ = ev.join_seq_;
    }
    if (!paused_.load(std::memory_order_relaxed) && recv_wnd::is_sentinel(wnd_->sync_no())) {
        SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] join into group from seq[%ju]\n", topic_id_,
                  static_cast<uintmax_t>(join_seq_max_));
        wnd_->set_begin_seq(join_seq_max_);
        publish_heads();
    }
}

void rmp_rx_topic::send_sender_identity_ack(const sockaddr_in& addr) {
    if (response_closed_.load(std::memory_order_relaxed)) {
        return;
    }
    const auto it = senders_.find(addr);
    if (it == senders_.end()) {
        return;
    }
    uint64_t user_len = 0;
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
    iovec parts[2];
    parts[0].iov_base = &pack;
    parts[0].iov_len = sizeof(pack);
    parts[1].iov_base = const_cast<uint8_t*>(user);
    parts[1].iov_len = static_cast<size_t>(user_len);
    it->second.channel_->send_to_dest(parts, user_len != 0 ? 2 : 1);
    SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] sever side handshake 2 or 4:uuid=%jx peerid=%d userdatalen=%ju\n",
              topic_id_, static_cast<uintmax_t>(pack.uuid_), it->second.peer_id_, static_cast<uintmax_t>(user_len));
}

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

void rmp_rx_topic::process_mock(const uint8_t* data, uint32_t len, const sockaddr_in* from) {
    rmp_mock_view v;
    const rmp_result r = rmp_view_mock(data, len, v);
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
    uint64_t r = v.head_.seq_;
    bool ring_full = false;
    while (!ring_full && w.next(item)) {
        if (r == s.oob_seq_) {
            if (item.peer_id_ == 0 || item.peer_id_ == my_id_) {
                SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] current oobdata seq=%ju\n", topic_id_,
                          static_cast<uintmax_t>(r));
                if (oob_ring_->full()) {
                    ring_full = true;
                    continue;
                }
                SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] push oobdata\n", topic_id_);
                char* blk = oob_ring_->block_at(oob_ring_->get_free_head_idx());
                rmp_oob_msg head;
                head.total_len_ = item.data_len_ + static_cast<uint32_t>(sizeof(rmp_oob_msg));
                head.data_len_ = item.data_len_;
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
            SMART_LOG(LOG_LEVEL_INFO, 0, "topic[%u] oobseq(%ju,%ju) not continual from %s\n", topic_id_,
                      static_cast<uintmax_t>(r), static_cast<uintmax_t>(s.oob_seq_),
                      convert_addr_to_string(from).c_str());
            return;
        }
        ++r;
    }
    if (w.bad()) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] package_error, len=%u\n", topic_id_, w.bad_len());
    }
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
    if (recv_wnd::is_sentinel(s.oob_seq_) || s.oob_seq_ < seq) {
        s.oob_seq_ = seq;
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "oob sync:topic[%u] seq=%ju src=%jx\n", topic_id_, static_cast<uintmax_t>(seq),
                  static_cast<uintmax_t>(s.local_uuid_));
    }
}

void rmp_rx_topic::handle_rsp_ack(uint64_t now, const sockaddr_in* from) {
    if (response_closed_.load(std::memory_order_relaxed)) {
        return;
    }
    const rmp_configure& cfg = node_.config();
    const uint64_t s = wnd_->sync_no();
    const bool real = !recv_wnd::is_sentinel(s);
    const uint64_t n = cfg.ack_rate_;
    bool send = now >= last_ack_time_ + k_half_second_us;
    if (!send && real && s >= last_ack_seq_ && s - last_ack_seq_ >= n) {
        send = true;
    }
    if (!send && real && from != nullptr) {
        const auto it = senders_.find(*from);
        if (it != senders_.end() && !recv_wnd::is_sentinel(it->second.oob_seq_) &&
            !recv_wnd::is_sentinel(it->second.oob_acked_seq_) && it->second.oob_seq_ >= it->second.oob_acked_seq_ &&
            it->second.oob_seq_ - it->second.oob_acked_seq_ >= n) {
            send = true;
        }
    }
    if (!send) {
        if (now < last_ack_time_ + cfg.ack_interval_us_) {
            return;
        }
        send = real && s > last_ack_seq_;
        for (auto i = senders_.begin(); !send && i != senders_.end(); ++i) {
            send = i->second.oob_acked_seq_ != i->second.oob_seq_;
        }
    }
    if (send) {
        handle_rsp_send_ack(now, s);
    }
}

void rmp_rx_topic::handle_rsp_send_ack(uint64_t now, uint64_t s) {
    send_ack();
    last_ack_time_ = now;
    last_ack_seq_ = s;
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] send ack hb, seq = %ju\n", topic_id_, static_cast<uintmax_t>(s));
}

void rmp_rx_topic::send_ack() {
    if (response_closed_.load(std::memory_order_relaxed)) {
        return;
    }
    ack_pack_.ack_seq_ = wnd_->sync_no();
    ack_pack_.max_free_seq_ = get_max_free_seq();
    ack_pack_.flow_size_ = max_recv_pps_.load(std::memory_order_relaxed);
    ack_pack_.state_ = rmp_ack_state(is_nonblocked_ != 0, connected_);
    for (auto& e : senders_) {
        sender_info& s = e.second;
        const std::string addr = convert_addr_to_string(&e.first);
        if (s.peer_id_ == 0) {
            send_sender_identity_ack(e.first);
            SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] receiver side send_id_ack(), address = %s\n", topic_id_,
                      addr.c_str());
            continue;
        }
        if (!answers_to(e.first)) {
            continue;
        }
        ack_pack_.head_.peer_ = rmp_peer_byte(s.peer_id_, false);
        ack_pack_.oob_ack_seq_ = s.oob_seq_;
        if (s.channel_->send_to_dest(&ack_pack_, sizeof(ack_pack_)) > 0) {
            last_ack_seq_ = ack_pack_.ack_seq_;
            s.oob_acked_seq_ = ack_pack_.oob_ack_seq_;
            SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u]receiver side send_ack peer id=%d,address=%s,seq=%ju,oob=%ju\n",
                      topic_id_, s.peer_id_, addr.c_str(), static_cast<uintmax_t>(ack_pack_.ack_seq_),
                      static_cast<uintmax_t>(ack_pack_.oob_ack_seq_));
        }
    }
}

void rmp_rx_topic::nak_scan(uint64_t now) {
    const bool found = wnd_->try_pop_nak(now);
    last_nak_scan_ = now;
    if (!found) {
        last_delay_check_ = now;
        last_gap_ = 0;
    } else if (wnd_->sync_no() != nak_sync_no_) {
        nak_sync_no_ = wnd_->sync_no();
        nak_retries_ = 0;
    }
}

void rmp_rx_topic::handle_rsp_nak(uint64_t now) {
    if (response_closed_.load(std::memory_order_relaxed) || paused_.load(std::memory_order_relaxed) ||
        mock_mode_.load(std::memory_order_relaxed) || !wnd_->need_send_nak(now)) {
        return;
    }
    if (now > last_nak_time_ + backoff_us(nak_retries_)) {
        send_nak();
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] send nak, seq = %ju\n", topic_id_,
                  static_cast<uintmax_t>(wnd_->sync_no()));
        last_nak_time_ = now;
        ++nak_retries_;
        return;
    }
    if (++nak_suppressed_ % k_nak_compress_every == 1) {
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] nak compress\n", topic_id_);
    }
}

void rmp_rx_topic::send_nak() {
    if (response_closed_.load(std::memory_order_relaxed)) {
        return;
    }
    uint8_t* buf = wnd_->nak_buf();
    const uint32_t pps = max_recv_pps_.load(std::memory_order_relaxed);
    std::memcpy(buf + offsetof(rmp_nak_pack, flow_size_), &pps, sizeof(pps));
    const uint32_t len = wnd_->nak_len();
    for (auto& e : senders_) {
        if (e.second.peer_id_ == 0 || !answers_to(e.first)) {
            continue;
        }
        buf[offsetof(rmp_common_head, peer_)] =
            static_cast<uint8_t>((e.second.peer_id_ << 1) | (buf[offsetof(rmp_common_head, peer_)] & 1));
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u]receiver side send_nak() peer id = %d, address = %s\n", topic_id_,
                  e.second.peer_id_, convert_addr_to_string(&e.first).c_str());
        e.second.channel_->send_to_dest(buf, static_cast<uint16_t>(len));
    }
    cc_recver_->on_packet_lost(node_.now_us());
}

void rmp_rx_topic::nak_delay_check(uint64_t now) {
    if (last_delay_check_ == 0) {
        last_delay_check_ = now;
        return;
    }
    if (now <= last_delay_check_ + k_second_us) {
        return;
    }
    const uint64_t sync = wnd_->sync_no();
    const uint64_t max = wnd_->max_seq();
    if (sync <= max) {
        const uint64_t gap = max - sync;
        if (gap > last_gap_ && now - last_nak_scan_ < k_second_us) {
            delay_nak_ = true;
            SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] delay nak\n", topic_id_);
        } else {
            delay_nak_ = false;
            SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] no delay nak\n", topic_id_);
        }
        last_gap_ = gap;
    }
    last_delay_check_ = now;
}

void rmp_rx_topic::check_sender_channel_time_out(uint64_t now) {
    const rmp_configure& cfg = node_.config();
    uint32_t alive = 0;
    std::vector<sockaddr_in> timed_out;
    std::vector<sockaddr_in> stale;
    for (const auto& e : senders_) {
        const uint64_t last = e.second.last_active_;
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
        if (node_.raise_event(RMP_EVT_SENDER_TIMEOUT, &ev, sizeof(ev)) != 0) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u]sender_time_out_evt_handler return error\n", topic_id_);
            continue;
        }
        if (remove_sender(a) == E_OK) {
            SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] sender removed due to timeout: addr=%s\n", topic_id_,
                      addr.c_str());
        }
    }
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

error_code_t rmp_rx_topic::remove_sender(const sockaddr_in& addr) {
    const auto it = senders_.find(addr);
    if (it == senders_.end()) {
        return E_NOT_OPEN;
    }
    if (it->second.dual_) {
        it->second.dual_->close();
    }
    senders_.erase(it);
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

int rmp_rx_topic::on_new_data_synced(unsigned long) {
    if (!connected_) {
        return 0;
    }
    if (!paused_.load(std::memory_order_relaxed) && !mock_mode_.load(std::memory_order_relaxed) &&
        wnd_->parse_cache_package()) {
        publish_heads();
        rmp_data_synced_evt ev;
        ev.peer_id_ = my_id_;
        ev.topic_id_ = topic_id_;
        ev.oob_ = false;
        ev.sender_key_ = 0;
        ev.seq_ = wnd_->sync_no();
        node_.raise_event(RMP_EVT_DATA_SYNCED, &ev, sizeof(ev));
    }
    if (handle_recved_data(node_.config().max_recv_per_pass_)) {
        data_ntf_->notify(1);
    }
    return 0;
}

bool rmp_rx_topic::handle_recved_data(uint32_t max) {
    rmp_recv_ctx ctx;
    ctx.topic_id_ = topic_id_;
    const uint64_t first = data_ring_->get_data_head_idx();
    const uint64_t end = data_ring_->get_free_head_idx();
    const uint64_t last = end - first > max ? first + max : end;
    uint64_t h = first;
    bool refused = false;
    for (; h < last; ++h) {
        uint8_t* msg = reinterpret_cast<uint8_t*>(data_ring_->block_at(h));
        const uint32_t total = rmp_load<uint32_t>(msg);
        ctx.seq_ = h;
        if (node_.on_data(msg, total, ctx) != total) {
            refused = true;
            break;
        }
    }
    // The head moves once for the run taken.
    data_ring_->set_data_head_idx(h);
    data_ntf_->set_dispatch_load(h - first);
    publish_heads();
    if (refused) {
        data_ntf_->set_renotify(k_renotify_ns);
        return false;
    }
    return h < end;
}

int rmp_rx_topic::on_oob_data_synced(unsigned long) {
    if (handle_oob_data(node_.config().max_oob_per_pass_)) {
        oob_ntf_->notify(1);
    }
    return 0;
}

bool rmp_rx_topic::handle_oob_data(uint32_t max) {
    for (uint32_t i = 0; i < max; ++i) {
        if (oob_ring_->empty()) {
            return false;
        }
        const uint8_t* blk = reinterpret_cast<const uint8_t*>(oob_ring_->get_data(oob_ring_->get_data_head_idx()));
        const rmp_oob_msg head = rmp_load<rmp_oob_msg>(blk);
        if (node_.on_oob_data(blk + sizeof(rmp_oob_msg), head.data_len_, topic_id_, head.peer_id_) != head.data_len_) {
            return true;
        }
        oob_ring_->inc_data_head_idx();
    }
    return !oob_ring_->empty();
}

void rmp_rx_topic::on_mock_ack() {
    const uint64_t tail = mock_tail_.load(std::memory_order_acquire);
    const uint64_t head = mock_head_.load(std::memory_order_relaxed);
    if (tail == head) {
        return;
    }
    notifier_->set_dispatch_load(tail - head);
    const uint64_t value = mock_acks_[(tail - 1) & mock_mask_];
    // Releases the slots to the writer only after the value is read.
    mock_head_.store(tail, std::memory_order_release);
    if (connected_) {
        wnd_->set_begin_seq(value);
        publish_heads();
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] update sync seq from mock ack[%ju]\n", topic_id_,
                  static_cast<uintmax_t>(value));
    }
    handle_rsp_ack(node_.now_us(), nullptr);
}

void rmp_rx_topic::publish_heads() {
    data_head_.store(data_ring_->get_data_head_idx(), std::memory_order_relaxed);
    free_head_.store(data_ring_->get_free_head_idx(), std::memory_order_relaxed);
}

int rmp_rx_topic::handle_timer(uint64_t now) {
    if (!wnd_) {
        return 0;
    }
    if (!response_closed_.load(std::memory_order_relaxed)) {
        handle_rsp_ack(now, nullptr);
        if (connected_ && !delay_nak_ && now > last_nak_scan_ + node_.config().nak_interval_us_) {
            nak_scan(now);
        }
        handle_rsp_nak(now);
    }
    nak_delay_check(now);
    if (now > last_timeout_check_ + k_second_us) {
        if (last_timeout_check_ != 0) {
            check_sender_channel_time_out(now);
        }
        last_timeout_check_ = now;
    }
    cc_recver_->tick(now);
    return 0;
}

void rmp_rx_topic::close() {
    const std::shared_ptr<events_engine>& ee = node_.engine();
    close_loop_ = ee ? ee->get_turn_count() : 0;
    if (data_ntf_) {
        data_ntf_->close();
    }
    if (oob_ntf_) {
        oob_ntf_->close();
    }
    if (notifier_) {
        notifier_->close();
    }
    for (auto& e : senders_) {
        if (e.second.dual_) {
            e.second.dual_->close();
        }
    }
    connected_ = false;
}

bool rmp_rx_topic::can_safe_free() const {
    if (!data_ntf_) {
        return true;
    }
    const std::shared_ptr<events_engine>& ee = data_ntf_->get_engine();
    if (!ee) {
        return false;
    }
    return ee->get_turn_count() > close_loop_;
}

void rmp_rx_topic::sync_unload() {
    if (notifier_) {
        notifier_->sync_unload();
    }
    if (data_ntf_) {
        data_ntf_->sync_unload();
    }
    if (oob_ntf_) {
        oob_ntf_->sync_unload();
    }
}

uint64_t rmp_rx_topic::get_local_uuid(int sock) {
    sockaddr_in local{};
    socklen_t n = sizeof(local);
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &n) != 0) {
        return 0;
    }
    return sockaddr_hash(&local);
}

void rmp_rx_topic::dump(std::stringstream& ss) const {
    if (data_ring_) {
        ss << "rw[" << data_ring_->get_data_head_idx() << "," << data_ring_->get_free_head_idx() << ")";
    }
    ss << ",conn_test_seq:" << conn_test_seq_;
    if (wnd_) {
        ss << ",lost_count:" << wnd_->lost_count() << ",redundant_count:" << wnd_->redundant_count();
    }
}

void rmp_rx_topic::set_max_recv_pps(uint32_t pps) {
    SMART_LOG(LOG_LEVEL_INFO, 0, "topic[%u] set max recv pps=%u\n", topic_id_, pps);
    max_recv_pps_.store(pps, std::memory_order_relaxed);
}

error_code_t rmp_rx_topic::set_recver_ack_seq(uint64_t seq) {
    if (!wnd_) {
        return E_NOT_OPEN;
    }
    SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] set recver join seq=%ju\n", topic_id_, static_cast<uintmax_t>(seq));
    wnd_->set_begin_seq(seq);
    publish_heads();
    for (auto& e : senders_) {
        e.second.wait_join_seq_ = false;
    }
    resume();
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "resume topic[%u] for join seq=%ju\n", topic_id_, static_cast<uintmax_t>(seq));
    return E_OK;
}

error_code_t rmp_rx_topic::set_mock_mode(bool on) {
    mock_mode_.store(on, std::memory_order_relaxed);
    if (!on && data_ntf_) {
        data_ntf_->notify(1);
    }
    return E_OK;
}

error_code_t rmp_rx_topic::set_mock_ack(uint64_t seq) {
    if (!mock_acks_) {
        return E_NOT_OPEN;
    }
    const uint64_t tail = mock_tail_.load(std::memory_order_relaxed);
    if (tail - mock_head_.load(std::memory_order_acquire) > mock_mask_) {
        return E_NO_FREE_BLOCK;
    }
    mock_acks_[tail & mock_mask_] = seq;
    mock_tail_.store(tail + 1, std::memory_order_release);
    notifier_->notify(1);
    return E_OK;
}

int64_t rmp_rx_topic::resume() {
    paused_.store(false, std::memory_order_relaxed);
    return data_ntf_ ? data_ntf_->notify(1) : 0;
}

uint64_t rmp_rx_topic::get_pending_data_count() const {
    return free_head_.load(std::memory_order_relaxed) - data_head_.load(std::memory_order_relaxed);
}

uint64_t rmp_rx_topic::get_max_free_seq() const { return data_head_.load(std::memory_order_relaxed) + data_capacity_; }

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
