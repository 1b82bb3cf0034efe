/*
 * Tracks how far each peer has acknowledged the stream and derives from that how far the sender's
 * ring may be released. A peer is admitted by add_member, joins with its first acceptable ack, and
 * from then on its acks raise its own record. The update methods rescan the admitted members for
 * the lowest position and publish it through atomics and node_ callbacks. Each minimum remembers
 * the peer that holds it, so an ack from another peer can skip the rescan.
 */
#include "rmp/member_manager.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <string>

#include "common/smart_assert.h"
#include "data_struct/itc_reader.h"
#include "log/smart_log.h"
#include "rmp/rmp_configure.h"
#include "rmp/rxp_sender_face.h"
#include "utils/addr_utils.h"

namespace nm_tarn_api {
namespace detail {

namespace {

// These two values are requests for a starting point, not positions, so they must be kept out of
// minimum and maximum comparisons.
constexpr bool is_special(uint64_t seq) { return seq == k_rmp_seq_from_ack || seq == k_rmp_seq_from_send; }

intmax_t as_signed(uint64_t v) { return static_cast<intmax_t>(v); }

} // namespace

member_manager::member_manager(rxp_sender_face& node) : node_(node) {}

error_code_t member_manager::init(const std::shared_ptr<itc_reader>& reader, member_t, uint32_t) {
    reader_ = reader;
    // Without a reader all positions start at 0; with one they start where the reader stands.
    const uint64_t s = reader_ != nullptr ? reader_->get_reader_seq() : 0;
    sync_seq_.store(s, std::memory_order_relaxed);
    max_ack_seq_.store(s, std::memory_order_relaxed);
    set_gating(s);
    return E_OK;
}

void member_manager::sync_unload() { reader_.reset(); }

// A peer cannot have received more than was sent: with send_seq at 100, an ack of 120 counts as
// 100.
uint64_t member_manager::bounded(uint64_t seq) const { return std::min(seq, node_.send_seq()); }

void member_manager::add_member(member_t peer, bool nonblocked) {
    // Id 0 is not a valid peer because it serves as "nobody" in free_holder_ and in the result of
    // enum_check_out.
    SMART_ASSERT(peer >= 1 && peer < k_rmp_max_peers);
    member_info& m = members_[peer];
    m = member_info{};
    m.nonblocked_ = nonblocked ? 1 : 0;
    // The newcomer starts at the current group positions, so admitting it does not pull any
    // minimum back.
    m.ack_seq_ = get_sync_seq();
    m.oob_ack_seq_ = get_oob_ack_seq();
    m.test_ack_seq_ = node_.conn_test_seq();
    m.admit_time_ = node_.now_us();
    // Adding a peer that is already a member resets its record but must not count it twice.
    if (!member_status_.test(peer)) {
        member_count_.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // The bit is set after the record is filled, because the scans rely on members_ entries whose
    // bit is set.
    member_status_.set(peer);
    max_peer_id_ = std::max<uint8_t>(max_peer_id_, peer);
    SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] add member peer=%u\n", node_.topic_id(), unsigned{peer});
}

void member_manager::remove_member(member_t peer) {
    SMART_ASSERT(peer >= 1 && peer < k_rmp_max_peers);
    // Testing the bits first keeps the counts right when the peer was not a member or had not
    // joined.
    if (member_status_.test(peer)) {
        member_count_.fetch_sub(1, std::memory_order_relaxed);
        member_status_.clear(peer);
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (joined_status_.test(peer)) {
        joined_count_.fetch_sub(1, std::memory_order_relaxed);
        joined_status_.clear(peer);
    }
    members_[peer] = member_info{};
    if (peer == max_peer_id_) {
        uint8_t p = peer;
        // Walks down to the next lower member so that scans stay short: with members 2 and 5,
        // removing 5 leaves 2. It ends at 0 when nobody is left.
        while (p > 0 && !member_status_.test(--p)) {
        }
        max_peer_id_ = member_status_.test(p) ? p : 0;
    }
    // Only the peer that held a minimum can release it by leaving; for any other peer the rescan
    // would find the same values.
    if ((peer == min_holder_ || peer == sync_holder_) && update_ack_seq()) {
        node_.on_gating(get_gating_seq());
    }
    // The leaver may have held the maximum, so it is rebuilt from those who remain and may go
    // down.
    uint64_t mx = 0;
    for (uint32_t p = 0; p <= max_peer_id_; ++p) {
        if (member_status_.test(static_cast<member_t>(p)) && !is_special(members_[p].ack_seq_)) {
            mx = std::max(mx, members_[p].ack_seq_);
        }
    }
    max_ack_seq_.store(mx, std::memory_order_relaxed);
    update_free_seq();
    if (peer == oob_holder_) {
        update_oob_ack_seq();
    }
    SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] remove member peer=%u\n", node_.topic_id(), unsigned{peer});
}

bool member_manager::check_peer_src_matched(member_t peer, const sockaddr_in* from) const {
    if (peer >= k_rmp_max_peers) {
        return false;
    }
    const uint64_t rec = members_[peer].src_hash_;
    const uint64_t h = sockaddr_hash(from);
    // A zero hash means no source is recorded yet, so any address matches until
    // update_peer_src_addr stores the first one.
    if (rec == 0 || rec == h) {
        return true;
    }
    SMART_LOG(LOG_LEVEL_WARN, 0, "topic[%u] wrong package, src diff.addr=%jx,should=%jx\n", node_.topic_id(),
              static_cast<uintmax_t>(h), static_cast<uintmax_t>(rec));
    return false;
}

void member_manager::update_peer_src_addr(member_t peer, const sockaddr_in* from) {
    // The first recorded source stays until the record is reset by add_member or remove_member;
    // later addresses cannot replace it.
    if (peer >= k_rmp_max_peers || members_[peer].src_hash_ != 0) {
        return;
    }
    members_[peer].src_hash_ = sockaddr_hash(from);
    SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] peerid[%u] from %jx recorded\n", node_.topic_id(), unsigned{peer},
              static_cast<uintmax_t>(members_[peer].src_hash_));
}

void member_manager::set_last_recv_time(member_t peer, uint64_t now) {
    if (member_status_.test(peer)) {
        members_[peer].last_recv_time_ = now;
    }
}

// Returns true when update_ack_seq reported progress, either through a join or through this ack.
// Acks from peers that were not admitted change nothing. The join comes first because the later
// steps compare against the positions it sets.
bool member_manager::handle_ack(const rmp_ack_pack& ack, const sockaddr_in* from) {
    const member_t peer = rmp_peer_id(ack.head_.peer_);
    if (peer == 0 || !member_status_.test(peer)) {
        return false;
    }
    member_info& m = members_[peer];
    bool result = false;
    if (m.joined_ == 0) {
        if (!check_can_join(ack, from)) {
            return false;
        }
        result = member_join(ack, from);
        node_.request_identity();
    }
    // Joining is this side's decision; connected means the peer's own state confirms it, which may
    // come only with a later ack.
    if (m.connected_ == 0 && rmp_ack_joined(ack.state_)) {
        m.connected_ = 1;
        node_.on_connect_status_changed(peer, true, false, from);
        SMART_LOG(LOG_LEVEL_CHECK, 0,
                  "topic[%u] peerid[%u] nonblock[%u] login success:req seq[%jd],gating seq[%ju] oob[%ju] from %s\n",
                  node_.topic_id(), unsigned{peer}, unsigned{ack.state_ & 0x0Fu}, as_signed(ack.ack_seq_),
                  static_cast<uintmax_t>(get_gating_seq()), static_cast<uintmax_t>(m.oob_ack_seq_),
                  convert_addr_to_string(from).c_str());
    }
    if (m.oob_connected_ == 0 && m.connected_ != 0 && !is_special(ack.oob_ack_seq_)) {
        // The peer's first real number replaces the provisional one from member_join, even if it
        // is lower. The block runs once per record.
        m.oob_ack_seq_ = ack.oob_ack_seq_;
        m.oob_connected_ = 1;
        node_.on_connect_status_changed(peer, true, true, from);
        update_oob_ack_seq();
        SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] peerid[%u] nonblock[%u] oob login success: oob[%ju] from %s\n",
                  node_.topic_id(), unsigned{peer}, unsigned{ack.state_ & 0x0Fu},
                  static_cast<uintmax_t>(m.oob_ack_seq_), convert_addr_to_string(from).c_str());
    }
    m.flow_size_ = ack.flow_size_;
    // k_none marks a peer that has not reported a bound. Its first report may be the new lowest,
    // so the holder is cleared and all members are scanned.
    if (m.free_seq_ == k_none) {
        free_holder_ = 0;
        m.free_seq_ = ack.max_free_seq_;
        update_free_seq();
    } else if (ack.max_free_seq_ > m.free_seq_) {
        m.free_seq_ = ack.max_free_seq_;
        // Raising a bound that is not the lowest cannot change the minimum, so only the holder's
        // report needs a scan.
        if (free_holder_ == 0 || free_holder_ == peer) {
            update_free_seq();
        }
    }
    if (!is_special(ack.ack_seq_)) {
        const uint64_t a = bounded(ack.ack_seq_);
        // Repeated or late acks fail this test, so a position never moves back here.
        if (a > m.ack_seq_) {
            if (a > get_max_ack_seq()) {
                max_ack_seq_.store(a, std::memory_order_relaxed);
            }
            m.ack_seq_ = a;
            // With the slowest peer at 100, another going from 150 to 170 leaves the minimum at
            // 100, so no scan is needed.
            if (peer == min_holder_ || peer == sync_holder_) {
                result = update_ack_seq() || result;
            }
        }
    }
    if (!is_special(ack.oob_ack_seq_) && ack.oob_ack_seq_ > m.oob_ack_seq_) {
        m.oob_ack_seq_ = ack.oob_ack_seq_;
        if (peer == oob_holder_) {
            update_oob_ack_seq();
        }
    }
    return result;
}

// Tells whether the ring can still serve the requested position. If it lies behind the gate, the
// reader is asked to step back to it.
bool member_manager::check_rb_meet(const rmp_ack_pack* ack) {
    if (reader_ == nullptr || ack == nullptr) {
        return false;
    }
    if (ack->ack_seq_ != k_rmp_seq_from_ack && ack->ack_seq_ >= get_gating_seq()) {
        return true;
    }
    if (!reader_->try_read_back(ack->ack_seq_)) {
        return false;
    }
    // The gate follows the reader to its new place, so member_join starts from the restored range.
    set_gating(reader_->get_reader_seq());
    return true;
}

bool member_manager::check_can_join(const rmp_ack_pack& ack, const sockaddr_in* from) {
    // A joiner asking for 450 while the gate is at 500 needs the reader to step back; failing
    // that, a repairer must be available for its address, or the join is refused.
    if (check_rb_meet(&ack) || ack.ack_seq_ >= get_gating_seq()) {
        return true;
    }
    const member_t peer = rmp_peer_id(ack.head_.peer_);
    if (node_.get_repairer(from)) {
        SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] peerid[%u] need repaire:req seq[%jd], now seq[%jd] from %s\n",
                  node_.topic_id(), unsigned{peer}, as_signed(ack.ack_seq_), as_signed(get_gating_seq()),
                  convert_addr_to_string(from).c_str());
        return true;
    }
    // The heartbeat lists the peer as connected, which tells it the join failed.
    joined_status_.set(peer);
    node_.send_heart_beat(k_none);
    // The bit is set just for the heartbeat and joined_count_ is left alone, so the refused peer
    // is not taken for a joined one afterwards.
    joined_status_.clear(peer);
    SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] peerid[%u] login fail:req seq[%jd], now seq[%jd] from %s\n",
              node_.topic_id(), unsigned{peer}, as_signed(ack.ack_seq_), as_signed(get_sync_seq()),
              convert_addr_to_string(from).c_str());
    node_.on_connect_status_changed(peer, false, false, from);
    return false;
}

bool member_manager::member_join(const rmp_ack_pack& ack, const sockaddr_in* from) {
    const member_t peer = rmp_peer_id(ack.head_.peer_);
    member_info& m = members_[peer];
    m.joined_ = 1;
    joined_status_.set(peer);
    joined_count_.fetch_add(1, std::memory_order_relaxed);
    m.flow_size_ = ack.flow_size_;
    m.nonblocked_ = rmp_ack_nonblocked(ack.state_) ? 1 : 0;
    // Settles the starting point: the gate, the current send position, or the requested number
    // capped at what was sent.
    uint64_t start = ack.ack_seq_;
    if (start == k_rmp_seq_from_ack) {
        start = get_gating_seq();
    } else if (start == k_rmp_seq_from_send) {
        start = node_.send_seq();
    } else {
        start = bounded(start);
    }
    m.ack_seq_ = start;
    // Taking the group's value keeps the join from lowering the out-of-band minimum; handle_ack
    // puts in the peer's own number once it is connected.
    m.oob_ack_seq_ = get_oob_ack_seq();
    SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] peerid[%u] nonblock[%u] join:sync[%jd],oobsync[%ju] from %s\n",
              node_.topic_id(), unsigned{peer}, unsigned{m.nonblocked_}, as_signed(start),
              static_cast<uintmax_t>(m.oob_ack_seq_), convert_addr_to_string(from).c_str());
    // update_ack_seq only raises sync_seq_, so a blocking joiner that starts behind must lower it
    // here first. With sync at 500 and a start of 450, sync becomes 450 and this peer its holder.
    if (m.nonblocked_ == 0 && start < get_sync_seq()) {
        sync_seq_.store(start, std::memory_order_relaxed);
        sync_holder_ = peer;
    }
    if (start < get_min_ack_seq()) {
        min_ack_seq_.store(start, std::memory_order_relaxed);
        min_holder_ = peer;
    }
    if (start > get_max_ack_seq()) {
        max_ack_seq_.store(start, std::memory_order_relaxed);
    }
    return update_ack_seq();
}

// Recomputes the lowest ack of all members and of the blocking ones, then moves the gate and
// sync_seq_ forward. Blocking members hold back both, while a nonblocking one may be passed over
// when the ring is nearly full. Returns true when sync_seq_ rose or the gate followed the slowest
// member.
bool member_manager::update_ack_seq() {
    const uint32_t topic = node_.topic_id();
    if (get_member_count() == 0) {
        const uint64_t pos = node_.send_seq();
        // With no members and is_empty_delete set, everything sent counts as acknowledged;
        // otherwise the positions stay, so the data is kept.
        if (node_.is_empty_delete() && pos > get_sync_seq()) {
            sync_seq_.store(pos, std::memory_order_relaxed);
            min_ack_seq_.store(pos, std::memory_order_relaxed);
            max_ack_seq_.store(pos, std::memory_order_relaxed);
            set_gating(pos);
            node_.on_ack_changed(sync_holder_, pos, false);
            return true;
        }
        return false;
    }
    uint64_t all_min = k_none;
    // Stays at k_none when every member is nonblocking, which the steps below use to tell that
    // case apart.
    uint64_t block_min = k_none;
    for (uint32_t p = 0; p <= max_peer_id_; ++p) {
        if (!member_status_.test(static_cast<member_t>(p))) {
            continue;
        }
        // Members that have not joined yet take part too, so an admitted peer holds its place from
        // the start.
        const member_info& m = members_[p];
        if (m.ack_seq_ < all_min) {
            all_min = m.ack_seq_;
            min_holder_ = static_cast<member_t>(p);
        }
        if (m.nonblocked_ == 0 && m.ack_seq_ < block_min) {
            block_min = m.ack_seq_;
            sync_holder_ = static_cast<member_t>(p);
        }
    }
    min_ack_seq_.store(all_min, std::memory_order_relaxed);
    uint64_t gating = get_gating_seq();
    uint64_t all = all_min;
    bool gating_changed = false;
    bool slow_passed = false;
    if (reader_ != nullptr) {
        const uint64_t w = reader_->writer_get_idx();
        const uint64_t n = reader_->get_blk_count();
        const rmp_configure& cfg = node_.config();
        // True when the free part of the ring is down to the reserve. With 1024 blocks, a reserve
        // of 64 and the gate at 1000, it starts at w = 1960. Comparing sums avoids an unsigned
        // subtraction that could wrap.
        if (w + cfg.ring_reserve_ >= n + gating) {
            // Never past what the writer has published.
            uint64_t target = std::min({block_min, node_.max_can_send(), w});
            // Each pass gives up only a share of the ring: 25 percent of 1024 blocks moves a gate
            // at 1000 to 1256 at most.
            target = std::min(target, gating + n * cfg.nonblocked_advance_percent_ / 100);
            if (target > gating) {
                gating = target;
                set_gating(gating);
            }
            if (all_min < gating && all_min != block_min) {
                SMART_LOG(LOG_LEVEL_INFO, 0,
                          "topic[%u] some nonblocked too slow "
                          "allmin=%ju,gating=%ju,rw=[%ju,%ju),l=%ju,max_can_send=%ju,minseq=%ju\n",
                          topic, static_cast<uintmax_t>(all_min), static_cast<uintmax_t>(gating),
                          static_cast<uintmax_t>(block_min != k_none ? block_min : node_.send_seq()),
                          static_cast<uintmax_t>(w), static_cast<uintmax_t>(n),
                          static_cast<uintmax_t>(node_.max_can_send()), static_cast<uintmax_t>(block_min));
                // The slowest member loses what the gate jumped over: an ack of 1100 against a
                // gate of 1256 adds 156.
                skipped_count_ += gating - all_min;
                // If there are no blocking members, sync is taken from this value and so follows
                // the gate instead of the peer left behind.
                all = gating;
                slow_passed = true;
            }
        }
    }
    // The usual case, in which the gate simply follows the slowest member.
    if (!slow_passed && all_min > gating && all_min != k_none) {
        gating = all_min;
        set_gating(gating);
        gating_changed = true;
    }
    // Only blocking members decide sync; the overall value stands in when there are none.
    const uint64_t sync = block_min != k_none ? block_min : all;
    if (sync > get_sync_seq()) {
        sync_seq_.store(sync, std::memory_order_relaxed);
        node_.on_ack_changed(sync_holder_, sync, false);
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] sync=%ju,gating=%ju,allmin=%ju\n", topic, static_cast<uintmax_t>(sync),
                  static_cast<uintmax_t>(gating), static_cast<uintmax_t>(all_min));
        return true;
    }
    if (gating_changed) {
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] sync=%ju,gating=%ju,allmin=%ju\n", topic,
                  static_cast<uintmax_t>(get_sync_seq()), static_cast<uintmax_t>(gating),
                  static_cast<uintmax_t>(all_min));
    }
    return gating_changed;
}

// Nonblocking members count here as well, unlike in the sync calculation. The published value only
// rises; a scan that finds nothing higher may still change the holder.
bool member_manager::update_oob_ack_seq() {
    uint64_t lo = k_none;
    for (uint32_t p = 0; p <= max_peer_id_; ++p) {
        if (member_status_.test(static_cast<member_t>(p)) && members_[p].oob_ack_seq_ < lo) {
            lo = members_[p].oob_ack_seq_;
            oob_holder_ = static_cast<member_t>(p);
        }
    }
    if (lo != k_none && lo > get_oob_ack_seq()) {
        oob_ack_seq_.store(lo, std::memory_order_relaxed);
        node_.on_ack_changed(oob_holder_, lo, true);
        return true;
    }
    return false;
}

bool member_manager::update_free_seq() {
    uint64_t lo = k_none;
    bool any_blocking = false;
    for (uint32_t p = 0; p <= max_peer_id_; ++p) {
        const member_info& m = members_[p];
        // Nonblocking members and those not yet joined never limit the sender through this bound.
        if (!member_status_.test(static_cast<member_t>(p)) || m.joined_ == 0 || m.nonblocked_ != 0) {
            continue;
        }
        any_blocking = true;
        if (m.free_seq_ < lo) {
            lo = m.free_seq_;
            free_holder_ = static_cast<member_t>(p);
        }
    }
    if (lo == k_none && any_blocking) {
        return false; // no blocking member has reported yet: keep the bound
    }
    if (lo == k_none) {
        free_holder_ = 0; // nobody holds the sender back any more
    }
    // Tests for any difference, because the bound can also fall when a new blocking member reports
    // a lower one, or return to k_none when the last such member leaves.
    if (lo != get_free_seq()) {
        free_seq_.store(lo, std::memory_order_relaxed);
        return true;
    }
    return false;
}

void member_manager::on_recv_nak(const rmp_nak_pack& nak, const sockaddr_in*) {
    const member_t peer = rmp_peer_id(nak.head_.peer_);
    if (member_status_.test(peer)) {
        members_[peer].flow_size_ = nak.flow_size_;
    }
}

void member_manager::on_recv_test_ack(const rmp_conn_test_ack_pack& ack, uint64_t now, const sockaddr_in*) {
    const member_t peer = rmp_peer_id(ack.head_.peer_);
    if (!member_status_.test(peer)) {
        return;
    }
    member_info& m = members_[peer];
    m.last_recv_time_ = now;
    // An older reply still proves the peer is alive, so the time above is refreshed, but it does
    // not lower the test number.
    if (ack.test_seq_ > m.test_ack_seq_) {
        m.test_ack_seq_ = ack.test_seq_;
    }
}

void member_manager::check_conn_test_timeout(uint64_t test_seq) {
    uint64_t counts[k_rmp_max_peers] = {};
    for (uint32_t p = 0; p <= max_peer_id_; ++p) {
        if (!member_status_.test(static_cast<member_t>(p))) {
            continue;
        }
        member_info& m = members_[p];
        // Counts tests missed in a row: three calls without a matching reply give 3, and a reply
        // to the current test resets it to 0.
        m.test_miss_count_ = m.test_ack_seq_ == test_seq ? 0 : m.test_miss_count_ + 1;
        counts[p] = m.test_miss_count_;
    }
    // The array is indexed by peer id, so the length is the highest id plus one and ids without a
    // member read 0.
    node_.on_conn_test(counts, uint32_t{max_peer_id_} + 1);
}

// Returns the first timed-out member at or above the given id, or 0 if there is none, so a caller
// can continue the search from a later id.
member_t member_manager::enum_check_out(uint64_t now, member_t first) const {
    const uint64_t timeout = node_.config().peer_timeout_us_;
    for (uint32_t p = first; p <= max_peer_id_; ++p) {
        if (!member_status_.test(static_cast<member_t>(p))) {
            continue;
        }
        const member_info& m = members_[p];
        if (m.joined_ == 0 && m.last_recv_time_ != 0) {
            continue; // heard, still asking to join
        }
        // A peer never heard from is timed from its admission, so one that stays silent expires as
        // well.
        const uint64_t since = m.last_recv_time_ != 0 ? m.last_recv_time_ : m.admit_time_;
        // The first test guards the unsigned subtraction when the recorded time is later than now.
        if (now > since && now - since > timeout) {
            return static_cast<member_t>(p);
        }
    }
    return 0;
}

uint32_t member_manager::get_slow_recver_count(uint64_t seq) const {
    uint32_t n = 0;
    for (uint32_t p = 0; p <= max_peer_id_; ++p) {
        // A member exactly at seq has caught up and is not counted; admitted peers that have not
        // joined are.
        if (member_status_.test(static_cast<member_t>(p)) && members_[p].ack_seq_ < seq) {
            ++n;
        }
    }
    return n;
}

} // namespace detail
} // namespace nm_tarn_api
