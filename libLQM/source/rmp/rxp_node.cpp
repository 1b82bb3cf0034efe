#include "rmp/rxp_node.h"

#include <algorithm>
#include <cstring>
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
#include "rmp/rmp_decode.h"
#include "rmp/rmp_encode.h"
#include "rmp/rmp_repairer.h"
#include "rmp/rmp_rx_topic.h"
#include "rmp/rmp_timer.h"
#include "rmp/rxp_dual_channel.h"
#include "rmp/rxp_send_channel.h"
#include "rmp/send_wnd.h"
#include "rmp/simple_congestion_ctrl_sender.h"
#include "utils/addr_utils.h"

namespace nm_tarn_api {

namespace {

constexpr uint64_t k_none = ~0ULL;
constexpr bool is_special(uint64_t seq) { return seq == k_rmp_seq_from_ack || seq == k_rmp_seq_from_send; }
uintmax_t ju(uint64_t v) { return static_cast<uintmax_t>(v); }

uint64_t group_key(const std::string& ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = ip_pton(ip.c_str());
    return sockaddr_hash(&a);
}

} // namespace

rxp_node::rxp_node(IRMP* channel) : rmp_node(channel) {
    ack_output_ = [](uint64_t) {};
    oob_handler_ = [](const uint8_t*, uint32_t len, uint32_t, uint64_t) { return len; };
}

rxp_node::~rxp_node() {
    if (oob_mgr_) {
        oob_mgr_->remove_all_readers();
    }
}

// ---- open and channels ------------------------------------------------------

error_code_t rxp_node::open(const std::shared_ptr<events_engine>& ee, uint32_t proto, uint32_t conn,
                            const std::string& addrs, uint32_t value, const rmp_configure* cfg) {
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
    const std::shared_ptr<events_engine>& chan_ee = is_multicast_sender() && cfg_.manager_ee ? cfg_.manager_ee : ee;
    for (const std::string& a : list) {
        if ((r = add_channel(proto, conn, a, chan_ee)) != E_OK) {
            return r;
        }
    }
    if (is_sender() && (r = open_sender_parts(value)) != E_OK) {
        return r;
    }
    if (is_receiver() && topic_id_ != ~0U &&
        (r = create_topic(topic_id_, cfg_.begin_recv_seq_, value, cfg_.is_nonblocked_ != 0, false)) != E_OK) {
        return r;
    }
    r = start_timer(ee);
    // The sockets read from now on; what came before the node was whole is dropped (peers repeat).
    open_done_.store(r == E_OK, std::memory_order_release);
    return r;
}

error_code_t rxp_node::open_sender_parts(uint32_t value) {
    send_wnd_.reset(new (std::nothrow) detail::send_wnd(*this));
    members_.reset(new (std::nothrow) detail::member_manager(*this));
    cc_.reset(new (std::nothrow) simple_congestion_ctrl_sender(cfg_));
    flow_.reset(new (std::nothrow) flow_controller(cfg_.max_send_pps_, cfg_.flow_slices_));
    oob_wnd_.reset(new (std::nothrow) detail::send_wnd(*this));
    repairers_.reset(new (std::nothrow) detail::repairer_manager(*this));
    oob_ring_.reset(new (std::nothrow) itc_channel());
    mock_ring_.reset(new (std::nothrow) itc_channel());
    if (!send_wnd_ || !members_ || !cc_ || !flow_ || !oob_wnd_ || !repairers_ || !oob_ring_ || !mock_ring_ ||
        oob_ring_->writer_open(std::max<uint64_t>(cfg_.oob_ring_blocks_, 2), k_oob_blk_size, true, 64) != E_OK ||
        mock_ring_->writer_open(std::max<uint32_t>(value, 2), k_oob_blk_size, false, 64) != E_OK) {
        return E_NO_MEMORY;
    }
    heart_beat_ = rmp_heart_beat_pack{};
    heart_beat_.head_.peer_ = rmp_peer_byte(my_id_, false);
    heart_beat_.head_.topic_id_ = topic_id_;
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

error_code_t rxp_node::add_dest(const std::shared_ptr<rxp_send_channel>& ch) {
    add_send_channel(ch);
    dests_[ch->socket().get_dest_addr()] = sender_info{ch, clock_us_};
    return E_OK;
}

error_code_t rxp_node::add_channel(uint32_t proto, uint32_t conn, const std::string& addr,
                                   const std::shared_ptr<events_engine>& ee) {
    if (addr.empty() || !ee) {
        return E_BAD_ARG;
    }
    const std::vector<std::string> parts = rmp_split_trimmed(addr, ',');
    auto dual = std::shared_ptr<rxp_dual_channel>(new (std::nothrow) rxp_dual_channel());
    if (!dual) {
        return E_NO_MEMORY;
    }
    error_code_t r = E_OK;
    if (proto == k_proto_rmp && conn == 1) {
        if (parts.size() < 2) {
            return E_BAD_ARG;
        }
        SMART_LOG(LOG_LEVEL_CHECK, 0, "add_channel WAIT address=%s\n", addr.c_str());
        if ((r = dual->open(this, ee, rxp_send_channel::k_proto_unicast, parts[1], cfg_, rxp_send_channel::k_proto_none,
                            "")) != E_OK) {
            return r;
        }
        auto send = std::shared_ptr<rxp_send_channel>(new (std::nothrow) rxp_send_channel(dual->get_sock_fd()));
        if (!send) {
            dual->close();
            return E_NO_MEMORY;
        }
        if ((r = send->open(rxp_send_channel::k_proto_multicast, addr, cfg_)) != E_OK) {
            dual->close();
            return r;
        }
        add_recv_channel(dual);
        return add_dest(send);
    }
    if (proto == k_proto_rmp && conn == 2) {
        std::string group;
        uint16_t gport = 0;
        if (parts.size() < 3 || rmp_parse_ip_port(parts[0], group, gport) != E_OK) {
            return E_BAD_ARG;
        }
        const uint64_t key = group_key(group, gport);
        std::shared_ptr<rxp_dual_channel> recv;
        auto g = groups_.find(key);
        if (g != groups_.end()) {
            recv = g->second;
            const std::string source = rmp_strip_port(parts[1]);
            const std::string& iface = parts[2];
            const bool with_source = !source.empty() && source != "0.0.0.0";
            int rc = 0;
            if (with_source) {
                ip_mreq_source m{};
                m.imr_multiaddr.s_addr = ip_pton(group.c_str());
                m.imr_sourceaddr.s_addr = ip_pton(source.c_str());
                m.imr_interface.s_addr = iface.empty() ? htonl(INADDR_ANY) : ip_pton(iface.c_str());
                rc = ::setsockopt(recv->get_sock_fd(), IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP, &m, sizeof(m));
            } else {
                ip_mreq m{};
                m.imr_multiaddr.s_addr = ip_pton(group.c_str());
                m.imr_interface.s_addr = iface.empty() ? htonl(INADDR_ANY) : ip_pton(iface.c_str());
                rc = ::setsockopt(recv->get_sock_fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m));
            }
            if (rc != 0) {
                return E_SYS_CALL;
            }
        } else {
            SMART_LOG(LOG_LEVEL_CHECK, 0, "add_channel FIND address=%s\n", addr.c_str());
            if ((r = dual->open(this, ee, rxp_send_channel::k_proto_multicast, addr, cfg_,
                                rxp_send_channel::k_proto_none, "")) != E_OK) {
                return r;
            }
            recv = dual;
            groups_[key] = dual;
            add_recv_channel(dual);
        }
        std::string ip;
        uint16_t port = 0;
        if (rmp_parse_ip_opt_port(parts[1], ip, port) != E_OK) {
            return E_BAD_ARG;
        }
        auto send = std::shared_ptr<rxp_send_channel>(new (std::nothrow) rxp_send_channel(recv->get_sock_fd()));
        if (!send) {
            return E_NO_MEMORY;
        }
        if ((r = send->open(rxp_send_channel::k_proto_unicast, parts[1], cfg_)) != E_OK) {
            return r;
        }
        // Without a port there is nowhere to answer; the topic answers from its own socket.
        return port != 0 ? add_dest(send) : E_OK;
    }
    if (proto == k_proto_rup && conn == 1) {
        std::string ip;
        uint16_t port = 0;
        if (addr.find(':') == std::string::npos || rmp_parse_ip_port(addr, ip, port) != E_OK) {
            return E_BAD_ARG;
        }
        SMART_LOG(LOG_LEVEL_CHECK, 0, "add_channel WAIT address=%s\n", addr.c_str());
        if ((r = dual->open(this, ee, rxp_send_channel::k_proto_unicast, addr, cfg_, rxp_send_channel::k_proto_none,
                            "")) != E_OK) {
            return r;
        }
        add_recv_channel(dual);
        return E_OK;
    }
    if (proto == k_proto_rup && conn == 2) {
        const std::string local = parts.size() > 1 && !parts[1].empty() ? parts[1] : std::string(":0");
        SMART_LOG(LOG_LEVEL_CHECK, 0, "add_channel FIND address=%s\n", addr.c_str());
        if ((r = dual->open(this, ee, rxp_send_channel::k_proto_unicast, local, cfg_, rxp_send_channel::k_proto_none,
                            "")) != E_OK) {
            return r;
        }
        auto send = std::shared_ptr<rxp_send_channel>(new (std::nothrow) rxp_send_channel(dual->get_sock_fd()));
        if (!send) {
            dual->close();
            return E_NO_MEMORY;
        }
        if ((r = send->open(rxp_send_channel::k_proto_unicast, parts[0], cfg_)) != E_OK) {
            dual->close();
            return r;
        }
        add_recv_channel(dual);
        return add_dest(send);
    }
    return E_BAD_ARG;
}

error_code_t rxp_node::join_multicast_group(const std::string& addr) {
    if (!(proto_type_ == k_proto_rmp && conn_type_ == 2)) {
        return E_WRONG_MODE;
    }
    return add_channel(k_proto_rmp, 2, addr, ee_);
}

error_code_t rxp_node::add_new_channel(const std::string& addr) {
    if (!(proto_type_ == k_proto_rup && conn_type_ == 2)) {
        return E_WRONG_MODE;
    }
    return add_channel(proto_type_, conn_type_, addr, ee_);
}

void rxp_node::update_sender_info(const sockaddr_in* from, int fd) {
    if (!is_rup_listener_node() || from == nullptr) {
        return;
    }
    auto it = dests_.find(*from);
    if (it != dests_.end()) {
        it->second.last_seen_ = clock_us_;
        return;
    }
    auto ch = std::shared_ptr<rxp_send_channel>(new (std::nothrow) rxp_send_channel(fd));
    if (!ch || ch->open(rxp_send_channel::k_proto_unicast, *from, cfg_) != E_OK) {
        return;
    }
    SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] rup add new recver: addr=%s\n", topic_id_,
              convert_addr_to_string(from).c_str());
    add_dest(ch);
    if (repairers_) {
        repairers_->add_channel(ch);
    }
}

void rxp_node::remove_dest(const sockaddr_in& addr) {
    auto it = dests_.find(addr);
    if (it == dests_.end()) {
        return;
    }
    SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] rup remove recver: addr=%s\n", topic_id_,
              convert_addr_to_string(&addr).c_str());
    const std::shared_ptr<rxp_send_channel> ch = it->second.channel_;
    send_channels_.erase(std::remove(send_channels_.begin(), send_channels_.end(), ch), send_channels_.end());
    dests_.erase(it);
    if (repairers_) {
        repairers_->remove_uuid(sockaddr_hash(&addr));
        if (detail::rmp_repairer* def = repairers_->default_repairer()) {
            def->remove_channel_by_uuid(sockaddr_hash(&addr));
        }
    }
}

// A rup listener's destination that no member owns and that has been silent
// for the peer time-out: otherwise data would go to it for good.
void rxp_node::check_stray_dests(uint64_t now) {
    if (!is_rup_listener_node() || !members_) {
        return;
    }
    std::vector<sockaddr_in> stale;
    for (const auto& d : dests_) {
        if (d.second.last_seen_ + cfg_.peer_timeout_us_ >= now) {
            continue;
        }
        const uint64_t h = sockaddr_hash(&d.first);
        bool owned = false;
        for (uint32_t p = 1; p < k_rmp_max_peers && !owned; ++p) {
            owned = members_->is_member(static_cast<member_t>(p)) &&
                    members_->member(static_cast<member_t>(p)).src_hash_ == h;
        }
        if (!owned) {
            stale.push_back(d.first);
        }
    }
    for (const sockaddr_in& a : stale) {
        remove_dest(a);
    }
}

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
        r = repairers_->init(mgr, oob_mgr_, my_id_, topic_id_);
    }
    if (r == E_OK) {
        send_ready_.store(true, std::memory_order_release);
    }
    return r;
}

// ---- close and unload -------------------------------------------------------

error_code_t rxp_node::close() {
    rmp_node::close();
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

// ---- dispatch ---------------------------------------------------------------

uint32_t rxp_node::on_recvdata(uint8_t* data, uint32_t length, const sockaddr_in* from, int fd) {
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
    last_recv_ = clock_us_ != 0 ? clock_us_ : 1;
    switch (head.type_) {
        case 0:
            return length;
        case ENPT_ODATA: {
            if (check_datagram(data, length, from) != rmp_result::taken) {
                return length;
            }
            const rmp_odata_head h = rmp_load<rmp_odata_head>(data);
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

void rxp_node::dispatch_to_topic(const uint8_t* data, uint32_t len, const sockaddr_in* from, int fd) {
    // A copy: the packed field cannot bind to find's reference.
    const uint32_t topic = rmp_load<rmp_common_head>(data).topic_id_;
    auto it = topics_.find(topic);
    if (it != topics_.end()) {
        it->second->on_recvdata(data, len, from, fd);
    }
}

void rxp_node::on_sender_identity(const uint8_t* data, uint32_t len, const sockaddr_in* from, int fd) {
    if (!is_receiver()) {
        return;
    }
    rmp_identity_view v;
    if (check_datagram(data, len, from) != rmp_result::taken || rmp_view_identity(data, len, v) != rmp_result::taken) {
        return;
    }
    update_sender_info(from, fd);
    rmp_user_data_evt ev;
    ev.data_ = v.user_data_;
    ev.len_ = v.user_data_len_;
    ev.peer_id_ = 0;
    ev.addr_ = convert_addr_to_string(from);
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
    if (n != 0 && n <= 0xFFFF) {
        iovec iov{buf.data(), n};
        send_to_dest(&iov, 1);
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "receiver sending userdata: length=%ju\n", ju(user_data_len_));
    }
}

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
    if (!members_->check_peer_src_matched(peer, from)) {
        return;
    }
    if (v.head_.head_.topic_id_ != topic_id_ && topic_id_ != ~0U && v.head_.head_.topic_id_ != 0) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] wrong topicid!addr=%s,in topic[%u]\n", topic_id_, addr.c_str(),
                  v.head_.head_.topic_id_);
    }
    update_sender_info(from, fd);
    const uint64_t uuid = v.head_.uuid_;
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] uuid=%jx peerid=%d from %s\n", topic_id_, ju(uuid), static_cast<int>(peer),
              addr.c_str());
    if (uuid == 0) {
        return;
    }
    std::unique_lock<std::mutex> lk(mtx_);
    auto it = identities_.find(uuid);
    if (peer == 0) {
        if (it != identities_.end()) {
            return;
        }
        member_t id = 0;
        for (uint32_t p = 1; p < k_rmp_max_peers; ++p) {
            if (!allocated_.test(static_cast<member_t>(p))) {
                id = static_cast<member_t>(p);
                break;
            }
        }
        if (id == 0) {
            return;
        }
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
        if (ret != 0) {
            return;
        }
        lk.lock();
        if (allocated_.test(id) || identities_.count(uuid) != 0) {
            return; // taken meanwhile by the handler
        }
        identities_[uuid] = identity_entry{0, id};
        lk.unlock();
        SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] peerid[%u] login allowed, addr=%s\n", topic_id_, unsigned{id},
                  addr.c_str());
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

void rxp_node::handle_ack(const rmp_ack_pack& ack, const sockaddr_in* from) {
    ++ack_count_;
    const member_t peer = rmp_peer_id(ack.head_.peer_);
    SMART_LOG(LOG_LEVEL_DEBUG, 0,
              "recv ack:peer_id=%u,topic=[%u],seq=%ju,oobseq=%ju,flowsize=%u,nonblocked=%u from %s\n", unsigned{peer},
              ack.head_.topic_id_, ju(ack.ack_seq_), ju(ack.oob_ack_seq_), ack.flow_size_, unsigned{ack.state_ & 0x0Fu},
              convert_addr_to_string(from).c_str());
    if (members_->handle_ack(ack, from)) {
        ack_output_(members_->get_gating_seq());
    }
    if (is_special(ack.ack_seq_)) {
        if (members_->is_member_connected(peer)) {
            join_table_[peer] = join_seq_item{peer, members_->member(peer).ack_seq_};
            identity_due_ = true;
        }
        return;
    }
    join_table_.erase(peer);
    cc_->on_recv_ack(clock_us_, ack);
}

void rxp_node::handle_nak(const rmp_nak_view& nak, const sockaddr_in* from) {
    ++nak_count_;
    if (nak.head_.nak_count_ == 0) {
        return;
    }
    if (rmp_peer_oob(nak.head_.head_.peer_)) {
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] recv oob nak:peer_id = %u\n", topic_id_,
                  unsigned{rmp_peer_id(nak.head_.head_.peer_)});
    } else {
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

// ---- members ----------------------------------------------------------------

error_code_t rxp_node::add_member(member_t peer, bool nonblocked) {
    if (!members_) {
        return E_WRONG_MODE;
    }
    if (peer < 1 || peer >= k_rmp_max_peers) {
        return E_OK;
    }
    {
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
    const uint64_t h = members_->member(peer).src_hash_;
    if (h != 0) {
        repairers_->remove_uuid(h);
        if (is_rup_listener_node()) {
            for (const auto& d : dests_) {
                if (sockaddr_hash(&d.first) == h) {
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
    std::lock_guard<std::mutex> lk(const_cast<std::mutex&>(mtx_));
    return members_ ? members_->member_status() : rmp_member_status{};
}

// ---- sender face callbacks --------------------------------------------------

void rxp_node::on_gating(uint64_t seq) { ack_output_(seq); }

bool rxp_node::get_repairer(const sockaddr_in* addr) { return repairers_ && repairers_->get_repairer(addr) != nullptr; }

void rxp_node::update_send_wnd_sync_seq(uint64_t seq) {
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
    ev.missed_ = counts;
    ev.peer_end_ = static_cast<uint8_t>(std::min<uint32_t>(n, 255));
    raise_event(RMP_EVT_CONN_TEST, &ev, sizeof(ev));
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
            continue;
        }
        rmp_peer_timeout_evt te{peer, 1};
        if (raise_event(RMP_EVT_PEER_TIMEOUT, &te, sizeof(te)) == 0) {
            SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] member[%u] removed due to timeout\n", topic_id_, unsigned{peer});
            remove_member(peer);
        } else {
            SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] member[%u] recver_time_out_evt_handler return error\n", topic_id_,
                      unsigned{peer});
        }
    }
}

// ---- heartbeat, identity and connection tests ------------------------------

void rxp_node::send_heart_beat(uint64_t t) {
    if (!members_) {
        return;
    }
    if (t != k_none) {
        if (last_heart_beat_ != 0 && t < last_heart_beat_ + k_heart_beat_us) {
            return;
        }
        last_heart_beat_ = t;
    }
    const bool engines = cfg_.extra_repairer_ && !cfg_.extra_repairer_->empty();
    heart_beat_.head_.topic_id_ = topic_id_;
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
        std::lock_guard<std::mutex> lk(mtx_);
        all_entries = identities_.size();
        for (const auto& e : identities_) {
            if (e.second.confirmed_ == 0) {
                entries.push_back(uuid_to_peerid{e.first, e.second.peer_id_});
            }
        }
    }
    std::vector<join_seq_item> joins;
    for (const auto& j : join_table_) {
        joins.push_back(j.second);
    }
    if (all_entries + joins.size() + repair_keys_.size() + 3 > 1024) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] identity too large: %zu, %zu, %zu\n", topic_id_, all_entries,
                  joins.size(), repair_keys_.size());
        return;
    }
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
    if (w + cfg_.ring_reserve_ < members_->get_gating_seq() + n) {
        return;
    }
    members_->update_ack_seq();
    const uint64_t g = members_->get_gating_seq();
    ack_output_(g);
    const uint64_t s = send_wnd_->get_send_seq();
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
        if (members_->get_joined_count() < 2) {
            return;
        }
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] peer=%u,timeout in KICK_MORE mode\n", topic_id_, unsigned{peer});
    } else {
        SMART_LOG(LOG_LEVEL_WARN, 0, "wrong kick_strategy\n");
        return;
    }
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
    if (!open_done_.load(std::memory_order_acquire)) {
        return;
    }
    const uint64_t now = clock_us_;
    // The sender's parts come into use with the send ring, which another thread may attach.
    if (is_sender() && send_ready()) {
        check_ring_full();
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
            send_heart_beat(k_none);
        }
        if (now >= last_oob_check_ + k_oob_check_us) {
            oob_check(now);
            last_oob_check_ = now;
        }
        cc_->tick(now);
        // The node's clock moves only here: a pass that waited for it runs again now.
        if (send_waiting_) {
            send_waiting_ = false;
            out_reader_->re_notify();
        }
    }
    if (now > last_second_check_ + k_second_us) {
        if (is_sender() && send_ready()) {
            check_timeout(now);
        }
        if (last_recv_ == 0) {
            last_recv_ = now;
        } else if (now > last_recv_ + cfg_.peer_timeout_us_) {
            SMART_LOG(LOG_LEVEL_INFO, 0, "topic[%u] no peer exist\n", topic_id_);
            rmp_peer_timeout_evt ev{0, 0};
            raise_event(RMP_EVT_PEER_TIMEOUT, &ev, sizeof(ev));
        }
        last_second_check_ = now;
    }
    for (auto& t : topics_) {
        t.second->handle_timer(now);
    }
}

// ---- sending pass ------------------------------------------------------------

bool rxp_node::handle_new_package(uint64_t limit) {
    limit_ = limit;
    send_waiting_ = false;
    if (!send_ready()) {
        return true;
    }
    check_ring_full();
    const uint64_t w = out_reader_->writer_get_idx();
    if (members_->get_member_count() == 0) {
        if (members_->get_min_ack_seq() < w || send_wnd_->get_send_seq() < w) {
            update_send_wnd_sync_seq(w);
            if (members_->update_ack_seq()) {
                ack_output_(members_->get_gating_seq());
            }
        }
        return true;
    }
    const uint64_t g = members_->get_gating_seq();
    if (send_wnd_->get_send_seq() < g) {
        update_send_wnd_sync_seq(g);
    }
    if (get_mock_mode() || topic_id_ == ~0U) {
        return true;
    }
    const uint64_t now = clock_us_;
    const uint32_t tokens = flow_->get_token(now);
    const uint64_t s = send_wnd_->get_send_seq();
    const uint64_t sync = members_->get_sync_seq();
    if (s > sync + cfg_.send_lag_warn_ && sync != k_none) {
        rmp_send_blocked_evt ev{sync, s, cfg_.slow_recver_lag_};
        raise_event(RMP_EVT_SEND_BLOCKED, &ev, sizeof(ev));
    }
    if (tokens == 0) {
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] odata no token\n", topic_id_);
        return wait_for_tick();
    }
    uint64_t n = std::min<uint64_t>(cfg_.max_send_per_pass_, tokens);
    n = std::min(n, detail::rmp_room(w, s));
    n = std::min(n, detail::rmp_room(std::min(limit, members_->get_free_seq()), s));
    // A batch never runs across the ring's end: a short run before it counts as a
    // small batch, else it would be left waiting for a batch size it cannot reach.
    const uint64_t blocks = send_wnd_->get_blk_count();
    n = std::min(n, blocks - (s & (blocks - 1)));
    if (n == 0) {
        // Nothing new, or the caller's limit: the next write or limit notifies.
        // The receivers' free space: it is looked at again at the next tick.
        return s >= w || s >= limit ? true : wait_for_tick();
    }
    uint32_t min_msgs = std::max<uint32_t>(cc_->get_min_msg_number(), 1);
    if (n < min_msgs) {
        if (now < last_send_pass_ + cfg_.min_send_interval_us_) {
            return wait_for_tick();
        }
        min_msgs = 1;
    }
    last_send_pass_ = now;
    if (n > 0) {
        const uint32_t prepared = send_wnd_->pop_rb_data(n, members_->member_status(), cc_->get_max_msg_number(),
                                                         cc_->get_max_msg_length(), min_msgs);
        uint32_t sent = 0;
        if (prepared != 0) {
            send_to_group(send_wnd_->iovecs(), send_wnd_->iov_counts(), prepared, sent);
        }
        if (sent == 0) {
            SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] have data but can not send\n", topic_id_);
        } else {
            sent = std::min(sent, prepared);
            uint32_t bytes = 0;
            for (uint32_t i = 0; i < sent; ++i) {
                bytes += send_wnd_->heads()[i].data_len_;
            }
            const uint64_t msgs = send_wnd_->advance(sent);
            cc_->on_send_data(bytes, sent);
            flow_->consume(static_cast<uint32_t>(std::min<uint64_t>(msgs, ~0U)));
            SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] cur_send_index=%ju\n", topic_id_, ju(send_wnd_->get_send_seq()));
            rmp_send_seq_evt ev{send_wnd_->get_send_seq()};
            raise_event(RMP_EVT_SEND_SEQ, &ev, sizeof(ev));
        }
    }
    const uint64_t pos = send_wnd_->get_send_seq();
    return pos < limit ? pos >= out_reader_->writer_get_idx() : true;
}

// ---- out-of-band and mock --------------------------------------------------

error_code_t rxp_node::send_oob_data(member_t peer, const uint8_t* data, uint64_t length) {
    if (!is_sender() || !oob_ring_) {
        return E_WRONG_MODE;
    }
    if (data == nullptr && length != 0) {
        return E_BAD_ARG;
    }
    iovec* blk = oob_ring_->writer_get_one_blk();
    if (blk == nullptr) {
        return E_NO_FREE_BLOCK;
    }
    // Compared without adding, so a length near 2^64 cannot wrap.
    if (length > blk->iov_len || blk->iov_len - length < sizeof(rmp_oob_msg)) {
        return E_DATA_TOO_LONG;
    }
    const size_t n =
        rmp_put_oob_msg(static_cast<uint8_t*>(blk->iov_base), blk->iov_len, peer, data, static_cast<uint32_t>(length));
    if (n == 0) {
        return E_DATA_TOO_LONG;
    }
    blk->iov_len = n;
    oob_ring_->writer_blk_bytes_done(1, true);
    return E_OK;
}

void rxp_node::release_oob() {
    if (oob_reader_ && members_) {
        const uint64_t ack = std::min(members_->get_oob_ack_seq(), oob_reader_->writer_get_idx());
        if (members_->get_member_count() != 0 && ack != k_none) {
            oob_reader_->reader_blk_done_to(ack);
        }
    }
}

void rxp_node::oob_step() {
    if (!oob_wnd_ || !members_) {
        return;
    }
    release_oob();
    if (members_->get_member_count() == 0) {
        return;
    }
    const uint64_t w = oob_reader_->writer_get_idx();
    const uint64_t s = oob_wnd_->get_send_seq();
    if (s >= w) {
        return;
    }
    const uint64_t n = std::min<uint64_t>(w - s, cfg_.max_oob_per_pass_);
    const uint32_t prepared =
        oob_wnd_->pop_rb_data(n, members_->member_status(), cc_->get_max_msg_number(), cc_->get_max_msg_length(), 1);
    uint32_t sent = 0;
    if (prepared != 0) {
        send_to_group(oob_wnd_->iovecs(), oob_wnd_->iov_counts(), prepared, sent);
    }
    if (sent == 0) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] have oob data but can not send\n", topic_id_);
    } else {
        oob_wnd_->advance(std::min(sent, prepared));
    }
    if (oob_wnd_->get_send_seq() < oob_reader_->writer_get_idx()) {
        oob_ntf_->set_renotify(50000);
    }
}

void rxp_node::oob_check(uint64_t now) {
    if (!oob_wnd_ || !members_) {
        return;
    }
    release_oob();
    const uint64_t acked = std::max(members_->get_oob_ack_seq() == k_none ? 0 : members_->get_oob_ack_seq(),
                                    oob_reader_->get_reader_seq());
    const uint64_t s = oob_wnd_->get_send_seq();
    if (acked < s && members_->get_member_count() != 0 && oob_wnd_->send_time(acked) + k_oob_resend_us < now) {
        oob_wnd_->set_send_seq(acked);
        oob_step();
    }
}

error_code_t rxp_node::set_mock_mode(bool on) {
    if (!is_sender()) {
        return E_WRONG_MODE;
    }
    if (get_mock_mode() == on) {
        return E_OK;
    }
    if (!on && send_wnd_ && members_ && send_wnd_->get_send_seq() < members_->get_sync_seq() &&
        members_->get_sync_seq() != k_none) {
        send_wnd_->set_send_seq(members_->get_sync_seq());
    }
    mock_mode_.store(on ? 1 : 0, std::memory_order_relaxed);
    if (out_reader_) {
        out_reader_->re_notify();
    }
    return E_OK;
}

error_code_t rxp_node::set_mock_data(const uint8_t* data, uint32_t length) {
    if (!is_sender()) {
        return E_WRONG_MODE;
    }
    if (!get_mock_mode()) {
        return E_WRONG_STATE;
    }
    if (!mock_ring_) {
        return E_NOT_OPEN;
    }
    iovec* blk = mock_ring_->writer_get_one_blk();
    if (blk == nullptr) {
        return E_NO_FREE_BLOCK;
    }
    if (length > blk->iov_len || (data == nullptr && length != 0)) {
        return E_DATA_TOO_LONG;
    }
    if (length != 0) {
        std::memcpy(blk->iov_base, data, length);
    }
    blk->iov_len = length;
    mock_ring_->writer_blk_bytes_done(1, true);
    return E_OK;
}

void rxp_node::mock_step() {
    if (!get_mock_mode() || !mock_ring_ || !members_) {
        return;
    }
    const uint64_t w = mock_ring_->writer_get_idx();
    const uint64_t r = mock_ring_->reader_get_idx();
    if (w <= r) {
        return;
    }
    mock_ring_->reader_blk_done_to(w - 1);
    uint64_t count = 0;
    iovec* blk = mock_ring_->reader_get_the_data(w - 1, count);
    if (blk != nullptr && blk->iov_len <= 0xFFFF - sizeof(rmp_mock_pack)) {
        rmp_mock_pack head;
        head.head_.peer_ = rmp_peer_byte(my_id_, false);
        head.head_.topic_id_ = topic_id_;
        head.member_status_ = members_->member_status();
        head.data_len_ = static_cast<uint16_t>(blk->iov_len);
        iovec parts[2] = {{&head, sizeof(head)}, {blk->iov_base, blk->iov_len}};
        send_to_group(parts, 2);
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
    if (out_reader_) {
        out_reader_->re_notify();
    }
    if (oob_reader_) {
        oob_reader_->re_notify();
    }
    return E_OK;
}

// ---- receiver side -------------------------------------------------------------

error_code_t rxp_node::create_topic(uint32_t topic, uint64_t begin_seq, uint32_t cache_len, bool nonblocked,
                                    bool flag) {
    if (!is_receiver()) {
        return E_WRONG_MODE;
    }
    if (topics_.count(topic) != 0) {
        return E_BAD_ARG;
    }
    SMART_LOG(LOG_LEVEL_CHECK, 0, "create_topic: topic[%u] begin_recv_seq=%ju,input_cache_len=%u,is_nonblocked=%d\n",
              topic, ju(begin_seq), cache_len, nonblocked ? 1 : 0);
    std::unique_ptr<rmp_rx_topic> t(new (std::nothrow) rmp_rx_topic(*this));
    if (!t) {
        return E_NO_MEMORY;
    }
    const error_code_t r = t->init(ee_, my_id_, topic, begin_seq, cache_len, nonblocked, flag);
    if (r != E_OK) {
        t->close();
        t->sync_unload();
        return r;
    }
    topics_[topic] = std::move(t);
    return E_OK;
}

rmp_rx_topic* rxp_node::get_topic(uint32_t topic) const {
    auto it = topics_.find(topic);
    return it != topics_.end() ? it->second.get() : nullptr;
}

void rxp_node::drop_topic(uint32_t topic) {
    auto it = topics_.find(topic);
    if (!is_receiver() || it == topics_.end()) {
        return;
    }
    SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] dropped\n", topic);
    it->second->close();
    retired_.push_back(std::move(it->second));
    topics_.erase(it);
}

uint64_t rxp_node::get_pending_data_count() const {
    uint64_t n = 0;
    if (is_receiver()) {
        for (const auto& t : topics_) {
            n += t.second->get_pending_data_count();
        }
    }
    return n;
}

error_code_t rxp_node::set_recver_ack_seq(uint32_t topic, uint64_t seq) {
    rmp_rx_topic* t = get_topic(topic);
    if (!is_receiver() || t == nullptr) {
        return E_WRONG_MODE;
    }
    SMART_LOG(LOG_LEVEL_INFO, 0, "topic[%u] seq=%ju\n", topic, ju(seq));
    return t->set_recver_ack_seq(seq);
}

void rxp_node::close_response() {
    for (auto& t : topics_) {
        t.second->close_response();
    }
}

void rxp_node::open_response() {
    for (auto& t : topics_) {
        t.second->open_response();
    }
}

error_code_t rxp_node::reg_oob_data_handler(oob_handler_t handler) {
    if (!handler) {
        return E_BAD_ARG;
    }
    oob_handler_ = std::move(handler);
    return E_OK;
}

uint32_t rxp_node::on_data(uint8_t* msg, uint32_t total_len, const rmp_recv_ctx& ctx) {
    return output_data(msg, total_len, &ctx);
}

uint32_t rxp_node::on_oob_data(const uint8_t* data, uint32_t len, uint32_t topic, uint64_t source) {
    return oob_handler_(data, len, topic, source);
}

const uint8_t* rxp_node::user_data(uint64_t& len) const {
    len = user_data_ ? user_data_len_ : 0;
    return len != 0 ? user_data_->data() : nullptr;
}

// ---- other ---------------------------------------------------------------------

error_code_t rxp_node::set_option(const char* key, const void* value, int length) {
    const error_code_t r = rmp_node::set_option(key, value, length);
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

std::string rxp_node::dump() const {
    std::ostringstream ss;
    if (out_reader_ && send_wnd_) {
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
