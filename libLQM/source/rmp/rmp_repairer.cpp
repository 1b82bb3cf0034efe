/*
 * Sends lost sequences again. push_rdata queues the requests, and on_ntf serves them in turns: it
 * applies a waiting change of destination, drops what is below the acknowledged threshold, packs
 * runs of neighbouring sequences into datagrams and sends them within the flow limit. The messages
 * come from a data source, either a short-lived reader on the itc_mgr or a ring the user supplies
 * in answer to an event. queue_mtx_ guards the queue and the pending table, dest_mutex_ the change
 * of destination; where both are needed, dest_mutex_ is taken first.
 */
#include "rmp/rmp_repairer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "common/sys_posix.h"
#include "data_struct/itc_channel.h"
#include "data_struct/itc_mgr.h"
#include "data_struct/itc_reader.h"
#include "event_engine/ntf_event.h"
#include "log/smart_log.h"
#include "rmp/rmp_configure.h"
#include "rmp/rmp_events.h"
#include "rmp/rxp_send_channel.h"
#include "rmp/rxp_sender_face.h"
#include "utils/addr_utils.h"

namespace nm_tarn_api {
namespace detail {

namespace {

// Marks a pending entry as queued but not sent. Adding the resend time to it would wrap to a small
// number, so push_rdata compares with it before it adds.
constexpr uint64_t k_unsent = ~0ULL;

template <class T>
bool alloc(std::unique_ptr<T[]>& out, uint64_t n) {
    // The empty parentheses zero the array. The pending table needs that: tags are stored as seq +
    // 1, so 0 means an unused slot.
    out.reset(new (std::nothrow) T[n]());
    return out != nullptr;
}

uint64_t round_up_pow2(uint64_t v) {
    uint64_t p = 1;
    // Gives 8 for 5 and for 8, and 1 for 0. The test p != 0 ends the loop if the shift runs past
    // the top bit.
    while (p < v && p != 0) {
        p <<= 1;
    }
    return p;
}

} // namespace

error_code_t default_datasrc::init(const std::shared_ptr<itc_mgr>& mgr) {
    mgr_ = mgr;
    return E_OK;
}

const iovec* default_datasrc::get_data(uint64_t seq, uint64_t& count) {
    // Cleared first, so that having no reader yields a null pointer with a count of 0.
    count = 0;
    return reader_ != nullptr ? reader_->itc_get_the_data(seq, count) : nullptr;
}

void default_datasrc::update_datasrc(uint8_t, uint64_t first, uint64_t) {
    const uint32_t topic = node_.topic_id();
    if (mgr_ == nullptr) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] itc_mgr not set\n", topic);
        return;
    }
    if (reader_ == nullptr) {
        // A reader is first asked for at the wanted sequence; if none is given there, the oldest
        // one still held is tried.
        reader_ = mgr_->add_reader(first, "default_datasrc", false);
        if (reader_ == nullptr) {
            reader_ = mgr_->add_reader(itc_mgr::k_oldest_held, "default_datasrc", false);
        }
    } else if (reader_->get_reader_seq() > first && !reader_->try_read_back(first)) {
        reader_->try_read_back(itc_mgr::k_oldest_held);
    }
    if (reader_ == nullptr) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] add reader failed,itc[%ju,%ju],seq[%ju]\n", topic,
                  static_cast<uintmax_t>(mgr_->reader_get_idx()), static_cast<uintmax_t>(mgr_->writer_get_idx()),
                  static_cast<uintmax_t>(first));
        return;
    }
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] after add reader: seq=[%ju,%ju)\n", topic,
              static_cast<uintmax_t>(reader_->get_reader_seq()), static_cast<uintmax_t>(mgr_->writer_get_idx()));
}

void default_datasrc::set_repairer_data(const std::shared_ptr<itc_channel>&) {
    SMART_LOG(LOG_LEVEL_ERR, 0, "call default_datasrc::set_repairer_data() logic error!!!\n");
}

// The reader is given back after every turn, so the next update_datasrc adds a new one at the
// sequence needed then.
void default_datasrc::after_repair() {
    if (reader_ != nullptr && mgr_ != nullptr) {
        mgr_->remove_reader(reader_);
    }
    reader_.reset();
}

void default_datasrc::sync_unload() {
    // Must come before mgr_ is dropped, since handing the reader back goes through it.
    after_repair();
    mgr_.reset();
}

// True when the active ring cannot serve seq. A ring covering [100,200) serves 100 and 199, but
// not 99 or 200. The caller holds mtx_.
bool extra_datasrc::check_ex_rb(uint64_t seq) const {
    return active_ == nullptr || seq >= active_->writer_get_idx() || seq < active_->reader_get_idx();
}

const iovec* extra_datasrc::get_data(uint64_t seq, uint64_t& count) {
    std::lock_guard<std::mutex> lk(mtx_);
    count = 0;
    return active_ != nullptr ? active_->reader_get_the_data(seq, count) : nullptr;
}

void extra_datasrc::update_datasrc(uint8_t id, uint64_t first, uint64_t end) {
    bool ask = false;
    {
        std::lock_guard<std::mutex> lk(mtx_);
        // reload_ stays set until set_repairer_data is called, so an unanswered request does not
        // raise the event again on each turn.
        ask = check_ex_rb(first) && !reload_;
    }
    if (ask) {
        // mtx_ is free during this call because the handler may call set_repairer_data, which
        // locks it, and a std::mutex cannot be locked twice by one thread.
        reload_ex_rb(id, first, end); // the answer may come inside the event
    }
    std::lock_guard<std::mutex> lk(mtx_);
    if (offered_ != nullptr && active_ == nullptr) {
        active_ = offered_;
    }
}

void extra_datasrc::reload_ex_rb(uint8_t id, uint64_t first, uint64_t end) {
    {
        std::lock_guard<std::mutex> lk(mtx_);
        // Set before the event goes out. An answer given inside the event clears it, and setting
        // it afterwards would undo that answer.
        reload_ = true;
        active_.reset();
    }
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] repairer notify id[%u]:[%ju,%ju)\n", node_.topic_id(), unsigned{id},
              static_cast<uintmax_t>(first), static_cast<uintmax_t>(end));
    // The event lives on the stack, so a handler that works later must copy the range [begin_seq_,
    // end_seq_).
    rmp_extra_data_evt evt;
    evt.repairer_id_ = id;
    evt.begin_seq_ = first;
    evt.end_seq_ = end;
    node_.raise_event(RMP_EVT_EXTRA_DATA, &evt, sizeof(evt));
}

void extra_datasrc::set_repairer_data(const std::shared_ptr<itc_channel>& ring) {
    std::lock_guard<std::mutex> lk(mtx_);
    // Only offered_ is replaced. active_ stays as it is, so a ring that arrives during a turn does
    // not pull away the one being read. A null ring also ends the wait, and the next turn may ask
    // again.
    offered_ = ring;
    reload_ = false;
}

void extra_datasrc::sync_unload() {
    std::lock_guard<std::mutex> lk(mtx_);
    offered_.reset();
    active_.reset();
}

rmp_repairer::rmp_repairer(rxp_sender_face& node, std::mutex& dest_mutex) : node_(node), dest_mutex_(dest_mutex) {}

rmp_repairer::~rmp_repairer() {
    // The callback captured this, and the notifier is shared, so it could outlive the repairer.
    if (ntf_ != nullptr) {
        ntf_->set_ntf_cb(nullptr);
    }
}

error_code_t rmp_repairer::open_common(const std::shared_ptr<events_engine>& ee) {
    const rmp_configure& cfg = node_.config();
    flow_ctrl_.reset(new (std::nothrow) flow_controller(cfg.max_repair_pps_, cfg.flow_slices_));
    if (flow_ctrl_ == nullptr) {
        return E_NO_MEMORY;
    }
    // Without an engine there is no notifier, and notify_myself does nothing.
    if (ee == nullptr) {
        return E_OK;
    }
    ntf_ = std::make_shared<ntf_event>();
    ntf_->set_ntf_cb([this](unsigned long) {
        on_ntf();
        return 0;
    });
    return ntf_->open(ee, true);
}

error_code_t rmp_repairer::open(const std::shared_ptr<events_engine>& ee) {
    datasrc_.reset(new (std::nothrow) default_datasrc(node_));
    if (datasrc_ == nullptr) {
        return E_NO_MEMORY;
    }
    is_extra_ = false;
    // The default repairer sends through the node's own channels. The list is a copy, so channels
    // the node gains later need add_channel.
    channels_ = node_.send_channels();
    return open_common(ee);
}

error_code_t rmp_repairer::open(const std::shared_ptr<events_engine>& ee, uint8_t id) {
    datasrc_.reset(new (std::nothrow) extra_datasrc(node_));
    if (datasrc_ == nullptr) {
        return E_NO_MEMORY;
    }
    repairer_id_ = id;
    is_extra_ = true;
    // An extra repairer gets channels of its own on the same sockets, so setting its unicast
    // destination leaves the node's channels alone.
    for (const auto& ch : node_.send_channels()) {
        const error_code_t r = add_channel(ch, true);
        if (r != E_OK) {
            return r;
        }
    }
    return open_common(ee);
}

error_code_t rmp_repairer::init(const std::shared_ptr<itc_mgr>& mgr, member_t peer, uint32_t topic, bool oob) {
    set_peer_id(peer);
    oob_ = oob;
    if (mgr == nullptr) {
        return E_BAD_ARG;
    }
    uint64_t size = mgr->get_blk_count();
    // Slots are found with a mask, so the size must be a power of two: 8 & 7 is 0, but 6 & 5 is 4
    // and is rejected.
    if (size == 0 || (size & (size - 1)) != 0) {
        return E_BAD_ARG;
    }
    const uint64_t cap = node_.config().rdata_max_size_;
    // A limit of 0 means none. With 4096 blocks and a limit of 1000, the size becomes 1024, again
    // a power of two.
    if (cap != 0 && round_up_pow2(cap) < size) {
        size = round_up_pow2(cap);
        SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] rmp_repairer[%u] set rdata max size=%ju\n", node_.topic_id(),
                  unsigned{repairer_id_}, static_cast<uintmax_t>(size));
    }
    if (datasrc_ != nullptr) {
        datasrc_->init(mgr);
    }
    std::lock_guard<std::mutex> lk(queue_mtx_);
    // The 32 vectors per datagram are one head plus the 31 messages that pop_rdata allows at most;
    // raising that cap means raising this number.
    if (!alloc(pending_, size) || !alloc(queue_, size) || !alloc(heads_, k_max_datagrams) ||
        !alloc(iovecs_, std::min<uint64_t>(uint64_t{k_max_datagrams} * 32, size + k_max_datagrams)) ||
        !alloc(iov_counts_, k_max_datagrams)) {
        return E_NO_MEMORY;
    }
    // A turn takes at most the queue's sequences plus one head per datagram.
    pending_mask_ = size - 1;
    q_read_ = q_write_ = 0;
    // The fields that stay the same for each datagram are set once here; pop_rdata fills in only
    // the status, sequence and length.
    for (uint32_t i = 0; i < k_max_datagrams; ++i) {
        heads_[i] = rmp_odata_head{};
        heads_[i].head_.peer_ = rmp_peer_byte(0, oob);
        heads_[i].head_.topic_id_ = topic;
    }
    return E_OK;
}

int rmp_repairer::push_rdata(uint64_t seq, const rmp_member_status&, uint64_t now) {
    std::lock_guard<std::mutex> lk(queue_mtx_);
    // The two cursors only count up and are masked on access, so their difference is the fill
    // level. With 8 slots the mask is 7, and 8 queued entries count as full.
    if (queue_ == nullptr || q_write_ - q_read_ > pending_mask_) {
        return k_full;
    }
    // Sequences a whole table size apart share a slot: with 8 slots, 3 and 11 do. The later one
    // takes the slot over, after which 3 is no longer known and may be queued again.
    pending_entry& e = pending_[seq & pending_mask_];
    // Queued and unsent, or sent less than 100 us ago.
    if (e.tag == seq + 1 && (e.time == k_unsent || e.time + k_resend_after_us > now)) {
        return k_known;
    }
    e.tag = seq + 1;
    e.time = k_unsent;
    // An empty queue starts the maximum afresh; otherwise an old, higher sequence would stretch
    // the range pop_rdata asks the source for.
    if (q_write_ == q_read_ || max_queued_seq_ < seq) {
        max_queued_seq_ = seq;
    }
    queue_[q_write_ & pending_mask_] = seq;
    ++q_write_;
    return k_queued;
}

uint64_t rmp_repairer::queued() const {
    std::lock_guard<std::mutex> lk(queue_mtx_);
    return q_write_ - q_read_;
}

void rmp_repairer::notify_myself() {
    if (ntf_ != nullptr && queued() != 0) {
        ntf_->notify(1);
    }
}

void rmp_repairer::set_topic_id(uint32_t topic) {
    // There are no heads before init, which stamps the topic it is given.
    if (heads_ == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < k_max_datagrams; ++i) {
        heads_[i].head_.topic_id_ = topic;
    }
}

void rmp_repairer::set_dest_info(const sockaddr_in& dest) {
    // Takes effect at once, unlike change_dest, which leaves the switch to the next turn.
    dest_ = dest;
    for (const auto& ch : channels_) {
        ch->set_dest_info(dest);
    }
}

void rmp_repairer::change_dest(const sockaddr_in& dest) {
    std::lock_guard<std::mutex> lk(dest_mutex_);
    dest_ = dest;
    {
        std::lock_guard<std::mutex> q(queue_mtx_);
        // Requests queued up to here were meant for the old destination; on_ntf skips them when it
        // switches.
        dest_change_idx_ = q_write_;
    }
    dest_changed_ = true;
}

void rmp_repairer::set_repairer_data(const std::shared_ptr<itc_channel>& ring) {
    if (ring != nullptr) {
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] id[%u]user set_repairer_chan for peer[%u]:[%ju,%ju)\n",
                  node_.topic_id(), unsigned{repairer_id_}, unsigned{get_peer_id()},
                  static_cast<uintmax_t>(ring->reader_get_idx()), static_cast<uintmax_t>(ring->writer_get_idx()));
    }
    if (datasrc_ != nullptr) {
        datasrc_->set_repairer_data(ring);
    }
    // Requests may have been waiting in the queue for this ring, so a turn is started if there are
    // any.
    notify_myself();
}

error_code_t rmp_repairer::add_channel(const std::shared_ptr<rxp_send_channel>& ch, bool own_socket) {
    if (ch == nullptr) {
        return E_BAD_ARG;
    }
    // A shared channel is added as it is. Otherwise the socket is wrapped in a new unicast
    // channel, and a socket already in the list is left alone with E_OK.
    if (!own_socket) {
        channels_.push_back(ch);
        return E_OK;
    }
    for (const auto& c : channels_) {
        if (c->get_sock_fd() == ch->get_sock_fd()) {
            return E_OK;
        }
    }
    std::shared_ptr<rxp_send_channel> mine(new (std::nothrow) rxp_send_channel(ch->get_sock_fd()));
    if (mine == nullptr) {
        return E_NO_MEMORY;
    }
    // Opened with an empty address; the real destination comes from set_dest_info or from a turn
    // of on_ntf.
    const error_code_t r = mine->open(rxp_send_channel::k_proto_unicast, sockaddr_in{}, node_.config());
    if (r != E_OK) {
        return r;
    }
    channels_.push_back(mine);
    return E_OK;
}

void rmp_repairer::remove_channel_by_uuid(uint64_t key) {
    for (auto it = channels_.begin(); it != channels_.end(); ++it) {
        if (sockaddr_hash(&(*it)->socket().get_dest_addr()) == key) {
            // erase invalidates the iterator, so the loop must end here; only the first channel
            // with this destination hash goes.
            channels_.erase(it);
            return;
        }
    }
}

std::vector<uint64_t> rmp_repairer::get_sockaddr_hashes() const {
    std::vector<uint64_t> out;
    for (const auto& ch : channels_) {
        sockaddr_in a{};
        socklen_t n = sizeof(a);
        if (getsockname(ch->get_sock_fd(), reinterpret_cast<sockaddr*>(&a), &n) != 0) {
            // A failed lookup still adds an entry, the hash of a zeroed address, so the results
            // match the channels one for one.
            a = sockaddr_in{};
        }
        out.push_back(sockaddr_hash(&a));
    }
    return out;
}

void rmp_repairer::set_option(const char* name, const void* value, int length) {
    if (name == nullptr || value == nullptr) {
        return;
    }
    const std::string key(name);
    // Applied to the present channels only and not stored. Unknown names and values that are too
    // short change nothing.
    for (const auto& ch : channels_) {
        if (key == "loop_back" && length >= 1) {
            ch->apply_loop_back(*static_cast<const uint8_t*>(value) != 0);
        } else if (key == "multicast_ttl" && length >= 4) {
            uint32_t ttl = 0;
            std::memcpy(&ttl, value, sizeof(ttl));
            ch->apply_multicast_ttl(ttl);
        }
    }
}

void rmp_repairer::sync_unload() {
    // The notifier is shut down first because its callback uses the channels and the data source
    // released below.
    if (ntf_ != nullptr) {
        ntf_->close();
        ntf_->sync_unload();
    }
    channels_.clear();
    if (datasrc_ != nullptr) {
        datasrc_->sync_unload();
        datasrc_.reset();
    }
}

void rmp_repairer::on_ntf() {
    if (queue_ == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lk(dest_mutex_);
        if (dest_changed_) {
            const uint32_t topic = node_.topic_id();
            // A destination with neither address nor port means the repairer is done: everything
            // queued is dropped and the channels keep their old address.
            if (dest_.sin_addr.s_addr == 0 && dest_.sin_port == 0) {
                {
                    std::lock_guard<std::mutex> q(queue_mtx_);
                    q_read_ = q_write_;
                }
                dest_changed_ = false;
                SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] repairer[%u] finish\n", topic, unsigned{repairer_id_});
                return;
            }
            // The switch happens between turns, so the datagrams of one turn are not split over
            // two destinations.
            for (const auto& ch : channels_) {
                ch->set_dest_info(dest_);
            }
            {
                std::lock_guard<std::mutex> q(queue_mtx_);
                // With q_read_ at 10 and the change at 15, entries 10 to 14 are dropped. If
                // reading has already reached 17, max keeps it from going back.
                q_read_ = std::max(q_read_, dest_change_idx_);
            }
            SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] repairer[%u] change dest to:%s\n", topic, unsigned{repairer_id_},
                      convert_addr_to_string(&dest_).c_str());
            dest_changed_ = false;
        }
    }
    if (queued() == 0) {
        return;
    }
    send_repair_packets();
    if (datasrc_ != nullptr) {
        // Only after sending, because the vectors built by pop_rdata point at messages that belong
        // to the source.
        datasrc_->after_repair();
    }
    // A turn sends a limited number of datagrams; what is left gets a new wake-up instead of a
    // loop here.
    notify_myself();
}

void rmp_repairer::send_repair_packets() {
    uint64_t threshold;
    // Picks the sequence below which requests are out of date. It depends on whom this repairer
    // serves: the oob side, one member, all members (peer id 0), or the node's normal stream.
    if (oob_) {
        threshold = node_.oob_ack_seq();
    } else if (is_extra_ && get_peer_id() != 0) {
        threshold = node_.member_ack_seq(get_peer_id());
    } else if (is_extra_) {
        threshold = node_.all_member_min_ack();
    } else {
        threshold = node_.gating_seq();
    }
    const rmp_configure& cfg = node_.config();
    const uint32_t n = pop_rdata(node_.member_set(), threshold, cfg.max_msg_number_, cfg.max_msg_len_);
    if (n != 0) {
        send_rdata(n);
    }
}

uint32_t rmp_repairer::pop_rdata(const rmp_member_status& members, uint64_t threshold, uint32_t max_count,
                                 uint32_t max_len) {
    const uint32_t topic = node_.topic_id();
    const uint64_t now = node_.now_us();
    // Tokens count messages, not datagrams. With none left the queue is not touched, and the
    // requests wait for a later turn.
    uint32_t tokens = flow_ctrl_->get_token(now);
    if (tokens == 0) {
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] rdata no token\n", topic);
        return 0;
    }
    uint64_t first = 0;
    uint64_t end = 0;
    {
        std::lock_guard<std::mutex> lk(queue_mtx_);
        // Only the front is trimmed. With 5, 9, 6 queued and a threshold of 8, 5 is dropped and 9
        // ends the loop; 6 goes once it reaches the front.
        while (q_read_ != q_write_ && queue_[q_read_ & pending_mask_] < threshold) {
            const uint64_t s = queue_[q_read_ & pending_mask_];
            SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] rdata seq[%ju] < sync[%ju]\n", topic, static_cast<uintmax_t>(s),
                      static_cast<uintmax_t>(threshold));
            pending_entry& e = pending_[s & pending_mask_];
            // The slot may have passed to another sequence by now, whose time must not be changed.
            if (e.tag == s + 1) {
                e.time = now;
            }
            ++q_read_;
        }
        if (q_read_ == q_write_) {
            return 0;
        }
        first = queue_[q_read_ & pending_mask_];
        // The range reaches to the highest sequence queued and may contain sequences nobody asked
        // for.
        end = max_queued_seq_ + 1;
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] start RDATA:[%ju,%ju),pid=%u,myid=%u,extra=%u,size=%ju\n", topic,
                  static_cast<uintmax_t>(first), static_cast<uintmax_t>(end), unsigned{get_peer_id()},
                  unsigned{repairer_id_}, unsigned{is_extra_}, static_cast<uintmax_t>(q_write_ - q_read_));
    }
    datasrc_->update_datasrc(repairer_id_, first, end); // no lock: it may raise an event
    // One is taken off max_count for the head's own vector: 2 gives 1 message, 10 gives 9, and 100
    // is held to 31.
    const uint64_t per_datagram = std::min<uint64_t>(max_count > 2 ? max_count - 1 : 1, 31);
    std::lock_guard<std::mutex> lk(queue_mtx_);
    // A private cursor: q_read_ stays put until send_rdata knows what went out, so a failed send
    // loses no request.
    uint64_t idx = q_read_;
    uint64_t prev_end = 0;
    uint32_t i = 0;
    uint32_t vi = 0;
    while (i < k_max_datagrams && tokens > 0 && idx != q_write_) {
        const uint64_t j = queue_[idx & pending_mask_];
        uint64_t avail = 0;
        // A sequence behind the last datagram ends the turn. With 7, 8, 5 queued, [7,9) is sent
        // now and 5 becomes first of the next turn, which lets the source move back.
        const iovec* d = j >= prev_end ? datasrc_->get_data(j, avail) : nullptr;
        if (d == nullptr || avail == 0) {
            break;
        }
        rmp_odata_head& h = heads_[i];
        h.member_status_ = members;
        h.seq_ = j;
        // Points into heads_, so that array must not change until send_rdata is finished.
        iovecs_[vi] = iovec{&h, sizeof(rmp_odata_head)};
        uint64_t len = sizeof(rmp_odata_head);
        uint64_t k = 0;
        // The first message is taken whatever its length, or one over the limit would block the
        // queue. More follow only while the sequences are consecutive: 7, 8, 9, 12 gives one
        // datagram for [7,10) and another from 12. The condition tests k < avail before it reads
        // d[k], which keeps the read inside the source's run.
        do {
            iovecs_[vi + 1 + k] = d[k];
            len += d[k].iov_len;
            ++k;
            --tokens;
            ++idx;
        } while (idx != q_write_ && queue_[idx & pending_mask_] == j + k && k < avail && tokens > 0 &&
                 k < per_datagram && len + d[k].iov_len < max_len);
        h.data_len_ = static_cast<uint16_t>(len);
        // The count includes the head's vector; send_rdata takes it off again.
        iov_counts_[i] = static_cast<uint32_t>(k + 1);
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] total rdata len=%zu,seq=[%ju,%ju)\n", topic, static_cast<size_t>(len),
                  static_cast<uintmax_t>(j), static_cast<uintmax_t>(j + k));
        vi += static_cast<uint32_t>(k + 1);
        prev_end = j + k;
        ++i;
    }
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] allow num=%u len=%u total=%u\n", topic,
              static_cast<unsigned>(per_datagram), max_len, i);
    return i;
}

void rmp_repairer::send_rdata(uint32_t n) {
    const uint32_t topic = node_.topic_id();
    uint32_t sent = 0;
    for (const auto& ch : channels_) {
        uint32_t s = 0;
        ch->send_to_group(iovecs_.get(), iov_counts_.get(), n, s);
        // Each channel gets the same datagrams, and one counts as sent as soon as any channel took
        // it.
        sent = std::max(sent, s);
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] rmp_repairer send:%s\n", topic,
                  convert_addr_to_string(&ch->socket().get_dest_addr()).c_str());
    }
    if (sent == 0) {
        return; // the same sequences go next turn
    }
    uint64_t m = 0;
    for (uint32_t i = 0; i < std::min(sent, n); ++i) {
        // With vector counts 4, 3 and 2 and two datagrams sent, m is 3 + 2 = 5 messages.
        m += iov_counts_[i] - 1;
    }
    const uint64_t now = node_.now_us();
    {
        std::lock_guard<std::mutex> lk(queue_mtx_);
        // pop_rdata took its messages in queue order from q_read_, so the first m entries are the
        // ones sent. The second test stops the loop should the queue hold fewer by now.
        for (uint64_t k = 0; k < m && q_read_ != q_write_; ++k) {
            const uint64_t s = queue_[q_read_ & pending_mask_];
            pending_entry& e = pending_[s & pending_mask_];
            if (e.tag == s + 1) {
                // Starts the resend delay: until it has passed, push_rdata answers k_known for
                // this sequence.
                e.time = now;
            }
            ++q_read_;
        }
    }
    // Only messages that really went out are charged; pop_rdata counted down a local copy of the
    // tokens.
    flow_ctrl_->consume(static_cast<uint32_t>(m));
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] rmp_sender::send_rdata:%u\n", topic, static_cast<unsigned>(m));
}

} // namespace detail
} // namespace nm_tarn_api
