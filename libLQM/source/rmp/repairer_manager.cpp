/*
 * Collects NAKs from receivers and, on a repeating timer, queues the requested messages for
 * resending. on_recv_nak files ranges by sender address under nak_mtx_; each tick adjusts the
 * sending rates, takes the filed ranges and splits them at a floor sequence. Ranges from the floor
 * upward go to the default repairer, older ones to a pool of extra repairers guarded by pool_mtx_.
 * If enough members lag, the requests of all receivers are merged and resent once for the group
 * instead. Call open before init, and sync_unload to stop the timer before the repairers are
 * released.
 */
#include "rmp/repairer_manager.h"

#include <algorithm>
#include <string>

#include "event_engine/timer_event.h"
#include "log/smart_log.h"
#include "rmp/flow_controller.h"
#include "rmp/rmp_configure.h"
#include "rmp/rmp_repairer.h"
#include "rmp/rxp_send_channel.h"
#include "rmp/rxp_sender_face.h"
#include "utils/addr_utils.h"

namespace nm_tarn_api {
namespace detail {

// Merges ranges that overlap or touch, relying on the set to hand them out by ascending first_:
// [1,5), [3,8), [8,10), [12,14) become [1,10) and [12,14). Without it, sequences named by several
// NAKs would be queued more than once.
void rmp_nak_list::tidy() {
    std::set<nak_pair> out;
    auto it = ranges_.begin();
    while (it != ranges_.end()) {
        nak_pair cur = *it++;
        while (it != ranges_.end() && it->first_ <= cur.end_) {
            cur.end_ = std::max(cur.end_, it->end_);
            ++it;
        }
        out.insert(out.end(), cur);
    }
    ranges_.swap(out);
}

repairer_manager::repairer_manager(rxp_sender_face& node) : node_(node) {
    extra_keys_.reserve(k_max_extra);
    extra_repairers_.reserve(k_max_extra);
}

repairer_manager::~repairer_manager() {
    if (repair_timer_ != nullptr) {
        // The callback captures this, and the timer is a shared object that may outlive the
        // manager.
        repair_timer_->set_timeout_cb(nullptr);
    }
}

std::shared_ptr<events_engine> repairer_manager::repair_engine(size_t id) const {
    const auto& engines = node_.config().extra_repairer_;
    if (engines == nullptr || engines->empty()) {
        return nullptr;
    }
    auto it = engines->begin();
    // Spreads repairers over the configured engines in map order: with 3 engines, id 4 gets the
    // entry at index 1.
    std::advance(it, static_cast<long>(id % engines->size()));
    return it->second;
}

std::shared_ptr<rmp_repairer> repairer_manager::new_extra(uint8_t id, const std::shared_ptr<events_engine>& ee) {
    // All repairers of this manager are built on the same dest_mutex_.
    auto rep = std::make_shared<rmp_repairer>(node_, dest_mutex_);
    if (rep->open(ee, id) != E_OK) {
        return nullptr;
    }
    return rep;
}

// Without an engine no repair timer is made, so filed NAKs are not served by ticks. Extra
// repairers opened here still need init before they have a ring manager.
error_code_t repairer_manager::open(const std::shared_ptr<events_engine>& ee) {
    const rmp_configure& cfg = node_.config();
    default_repairer_ = std::make_shared<rmp_repairer>(node_, dest_mutex_);
    error_code_t r = default_repairer_->open(ee);
    if (r != E_OK) {
        return r;
    }
    if (ee != nullptr) {
        repair_timer_ = std::make_shared<timer_event>();
        repair_timer_->set_timeout_cb([this](unsigned int) {
            on_timer();
            return 0;
        });
        // Splits the interval into seconds and nanoseconds: 1500000 us becomes 1 s and 500000000
        // ns.
        const uint64_t us = cfg.repair_interval_us_;
        r = repair_timer_->open(cfg.manager_ee != nullptr ? cfg.manager_ee : ee, timer_event::MONOTONIC,
                                static_cast<int64_t>(us / 1000000), static_cast<int64_t>(us % 1000000 * 1000), 0);
        if (r != E_OK) {
            return r;
        }
    }
    with_engines_ = cfg.extra_repairer_ != nullptr && !cfg.extra_repairer_->empty();
    // A multicast sender gets its first extra repairer up front, aimed at the destination of the
    // first send channel. try_multicast_repairer looks it up by index 0, so it has to enter the
    // pool before any repairer made for a single receiver.
    if (node_.is_multicast_sender() && with_engines_ && !node_.send_channels().empty()) {
        auto rep = new_extra(0, repair_engine(0));
        if (rep == nullptr) {
            return E_NO_MEMORY;
        }
        const sockaddr_in dest = node_.send_channels()[0]->socket().get_dest_addr();
        rep->set_dest_info(dest);
        std::lock_guard<std::mutex> lk(pool_mtx_);
        extra_keys_.push_back(sockaddr_hash(&dest));
        extra_repairers_.push_back(rep);
        SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] new extra default repairer with id[%u],dest=%s\n", node_.topic_id(),
                  0u, convert_addr_to_string(&dest).c_str());
    }
    return E_OK;
}

error_code_t repairer_manager::init(const std::shared_ptr<itc_mgr>& mgr, const std::shared_ptr<itc_mgr>&, member_t peer,
                                    uint32_t topic) {
    std::lock_guard<std::mutex> lk(pool_mtx_);
    // Kept because get_repairer creates further repairers later and has to initialise them with
    // the same manager.
    ring_mgr_ = mgr;
    for (const auto& rep : extra_repairers_) {
        const error_code_t r = rep->init(mgr, peer, topic, false);
        if (r != E_OK) {
            return r;
        }
    }
    return default_repairer_ != nullptr ? default_repairer_->init(mgr, peer, topic, false) : E_RMP_STATE_7;
}

void repairer_manager::on_recv_nak(const rmp_nak_view& nak, const sockaddr_in* from) {
    // NAKs for the out-of-band stream are not served here, and without a sender address there is
    // no key to file the ranges under.
    if (nak.head_.nak_count_ == 0 || rmp_peer_oob(nak.head_.head_.peer_) || from == nullptr) {
        return;
    }
    const member_t peer = rmp_peer_id(nak.head_.head_.peer_);
    const uint64_t max_can_send = node_.max_can_send();
    std::lock_guard<std::mutex> lk(nak_mtx_);
    auto it = nak_lists_.find(*from);
    if (it == nak_lists_.end()) {
        it = nak_lists_.emplace(*from, rmp_nak_list{}).first;
        it->second.peer_id_ = peer;
    }
    for (size_t i = 0; i < nak.head_.nak_count_; ++i) {
        const rmp_nak_range r = nak.range(i);
        // Cuts off what has not been made sendable yet: with max_can_send 100, [95,120) is filed
        // as [95,100) and [100,120) is dropped. A list can therefore exist with no ranges, which
        // the tick has to skip.
        const uint64_t e = std::min(r.end_seq_, max_can_send);
        if (r.begin_seq_ >= e) {
            continue;
        }
        // The set swallows an exact repeat of a range; ranges that merely overlap stay separate
        // until tidy.
        const bool added = it->second.ranges_.insert({r.begin_seq_, e}).second;
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] recv nak from peer %u [%ju,%ju),new=%d\n", node_.topic_id(),
                  unsigned{peer}, static_cast<uintmax_t>(r.begin_seq_), static_cast<uintmax_t>(e), added ? 1 : 0);
    }
}

std::shared_ptr<rmp_repairer> repairer_manager::get_repairer(uint8_t id) {
    std::lock_guard<std::mutex> lk(pool_mtx_);
    return id < extra_repairers_.size() ? extra_repairers_[id] : nullptr;
}

// Finds the extra repairer for a receiver in three steps: one already bound to the address, then a
// released one, then a new one. pool_mtx_ is held throughout, so two callers cannot claim the same
// slot. The caller must not hold it already, and must expect null when the pool is full or no
// repair engines are configured.
std::shared_ptr<rmp_repairer> repairer_manager::get_repairer(const sockaddr_in* addr) {
    const uint64_t key = sockaddr_hash(addr);
    // Key 0 marks a released slot, so an address that hashes to 0 cannot be given a repairer.
    if (key == 0) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lk(pool_mtx_);
    for (size_t i = 0; i < extra_keys_.size(); ++i) {
        if (extra_keys_[i] == key) {
            return extra_repairers_[i];
        }
    }
    // Runs only after the whole pool was searched for the key; otherwise a free slot in front of
    // the bound one would give the same receiver a second repairer.
    for (size_t i = 0; i < extra_keys_.size(); ++i) {
        if (extra_keys_[i] == 0) {
            extra_keys_[i] = key;
            extra_repairers_[i]->change_dest(*addr);
            SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] get extra repairer with id[%jd]addr:%s\n", node_.topic_id(),
                      static_cast<intmax_t>(i), convert_addr_to_string(addr).c_str());
            return extra_repairers_[i];
        }
    }
    if (extra_repairers_.size() >= k_max_extra || !with_engines_) {
        return nullptr;
    }
    const auto id = static_cast<uint8_t>(extra_repairers_.size());
    auto rep = new_extra(id, repair_engine(id));
    // Initialised with peer 0 because the receiver is not known here; handle_nak_list sets the
    // real id before it queues anything. A repairer that fails is not added, so the next request
    // tries again.
    if (rep == nullptr || rep->init(ring_mgr_, 0, node_.topic_id(), false) != E_OK) {
        return nullptr;
    }
    // Both vectors grow together, since a key and its repairer are matched by index alone.
    extra_keys_.push_back(key);
    extra_repairers_.push_back(rep);
    rep->set_dest_info(*addr);
    SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] new extra repairer with id[%u]addr:%s\n", node_.topic_id(), unsigned{id},
              convert_addr_to_string(addr).c_str());
    return rep;
}

// Forgets a receiver by address hash: its filed NAKs, its channel in the default repairer and its
// place in the pool. The two mutexes are taken one after the other and not nested, so no lock
// order arises between them.
void repairer_manager::remove_uuid(uint64_t key) {
    if (key == 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lk(nak_mtx_);
        // The map is keyed by address and not by hash, so the entry has to be searched for.
        for (auto it = nak_lists_.begin(); it != nak_lists_.end(); ++it) {
            if (sockaddr_hash(&it->first) == key) {
                nak_lists_.erase(it);
                break;
            }
        }
    }
    if (node_.is_rup_listener() && default_repairer_ != nullptr) {
        default_repairer_->remove_channel_by_uuid(key);
    }
    std::lock_guard<std::mutex> lk(pool_mtx_);
    for (size_t i = 0; i < extra_keys_.size(); ++i) {
        if (extra_keys_[i] == key) {
            // The repairer stays in the pool with a blank destination. Erasing it would shift the
            // later indexes, which serve as repairer ids; key 0 lets get_repairer hand it to
            // another receiver.
            extra_repairers_[i]->change_dest(sockaddr_in{});
            extra_keys_[i] = 0;
        }
    }
}

error_code_t repairer_manager::add_channel(const std::shared_ptr<rxp_send_channel>& ch) {
    // Only the default repairer works through added channels; the extra ones are given a single
    // destination address.
    if (default_repairer_ != nullptr) {
        default_repairer_->add_channel(ch, false);
    }
    return E_OK;
}

void repairer_manager::set_topic_id(uint32_t topic) {
    if (default_repairer_ != nullptr) {
        default_repairer_->set_topic_id(topic);
    }
    std::lock_guard<std::mutex> lk(pool_mtx_);
    for (const auto& rep : extra_repairers_) {
        rep->set_topic_id(topic);
    }
}

void repairer_manager::set_option(const char* name, const void* value, int length) {
    if (default_repairer_ != nullptr) {
        default_repairer_->set_option(name, value, length);
    }
    std::lock_guard<std::mutex> lk(pool_mtx_);
    for (const auto& rep : extra_repairers_) {
        rep->set_option(name, value, length);
    }
}

std::vector<uint64_t> repairer_manager::get_sockaddr_hashes() {
    std::vector<uint64_t> out;
    if (default_repairer_ != nullptr) {
        out = default_repairer_->get_sockaddr_hashes();
    }
    std::lock_guard<std::mutex> lk(pool_mtx_);
    for (const auto& rep : extra_repairers_) {
        const std::vector<uint64_t> h = rep->get_sockaddr_hashes();
        out.insert(out.end(), h.begin(), h.end());
    }
    return out;
}

void repairer_manager::dump(std::string& out) const {
    out += ",rm_info:[def=" + std::to_string(get_default_repair_count()) +
           ",mul=" + std::to_string(get_multicast_repair_count()) + ",ext=" + std::to_string(get_extra_repair_count()) +
           "]";
}

size_t repairer_manager::extra_count() {
    std::lock_guard<std::mutex> lk(pool_mtx_);
    return extra_repairers_.size();
}

size_t repairer_manager::pending_nak_lists() {
    std::lock_guard<std::mutex> lk(nak_mtx_);
    return nak_lists_.size();
}

// Rates are stepped before repairs are queued, so the repairs of this tick already meet the new
// capacity.
void repairer_manager::on_timer() {
    check_congestion_status();
    handle_nak_list();
}

void repairer_manager::check_congestion_status() {
    const rmp_configure& cfg = node_.config();
    flow_controller& fc = node_.send_flow();
    const uint32_t before = fc.get_capacity();
    const uint64_t send = node_.send_seq();
    uint64_t slow = 0;
    // The guard keeps the subtraction from wrapping while fewer than slow_recver_lag_ sequences
    // have been sent.
    if (send > cfg.slow_recver_lag_) {
        slow = node_.slow_recver_count(send - cfg.slow_recver_lag_);
    }
    const uint64_t members = node_.member_count();
    // With 20 members, 10 percent and a minimum of 2, two slow receivers give 200 >= 200 and slow
    // the sender down, while one does not. Multiplying instead of dividing loses no fraction. The
    // zero test matters when both limits are 0, as 0 >= 0 would otherwise cut the rate with no
    // slow receiver at all.
    const bool decrease =
        slow != 0 && slow >= cfg.min_slow_recver_count_ && slow * 100 >= members * uint64_t{cfg.slow_recver_percent_};
    // Each tick moves every flow one step, down or up; there is no neutral outcome, so capacity
    // climbs back as soon as the slow receivers recover.
    auto step = [decrease](flow_controller& f) { decrease ? f.decrease_capacity() : f.increase_capacity(); };
    step(fc);
    if (default_repairer_ != nullptr) {
        step(default_repairer_->flow());
    }
    {
        std::lock_guard<std::mutex> lk(pool_mtx_);
        for (const auto& rep : extra_repairers_) {
            step(rep->flow());
        }
    }
    const uint32_t after = fc.get_capacity();
    if (after != before) {
        if (decrease) {
            SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] decrease speed=%u\n", node_.topic_id(), after);
        } else {
            SMART_LOG(LOG_LEVEL_CHECK, 0, "topic[%u] increase speed=%u\n", node_.topic_id(), after);
        }
    }
}

// Gives the border between old and recent repairs: the gating sequence, but no more than
// repair_lag_limit_ behind the send sequence. With send 1000 and lag limit 50, gating 900 gives
// 950 and gating 980 gives 980. Comparing send with gating first keeps the unsigned difference
// from wrapping.
uint64_t repairer_manager::repair_floor() const {
    const uint64_t gating = node_.gating_seq();
    const uint64_t send = node_.send_seq();
    const uint64_t lag = node_.config().repair_lag_limit_;
    return send > gating && send - gating > lag ? send - lag : gating;
}

// Queues [b, e) one sequence at a time and returns false as soon as the queue is full. The
// remainder is not kept anywhere, so it is resent only if a receiver asks again. Results other
// than full or queued pass without being counted.
bool repairer_manager::queue_range(rmp_repairer& r, uint64_t b, uint64_t e, const rmp_member_status& members,
                                   std::atomic<uint64_t>& count) {
    const uint64_t now = node_.now_us();
    for (uint64_t s = b; s < e; ++s) {
        const int res = r.push_rdata(s, members, now);
        if (res == rmp_repairer::k_full) {
            return false;
        }
        if (res == rmp_repairer::k_queued) {
            count.fetch_add(1, std::memory_order_relaxed);
        }
    }
    return true;
}

// Works on a private copy of the lists, so on_recv_nak is not blocked while repairs are queued.
// The pool lock must not be held on entry because get_repairer takes it.
void repairer_manager::handle_nak_list() {
    std::map<sockaddr_in, rmp_nak_list, sockaddr_less> lists;
    {
        // Taken whole: the lists are empty afterwards whatever the queues take.
        std::lock_guard<std::mutex> lk(nak_mtx_);
        lists.swap(nak_lists_);
    }
    if (lists.empty() || default_repairer_ == nullptr) {
        return;
    }
    const rmp_configure& cfg = node_.config();
    const uint32_t topic = node_.topic_id();
    const uint64_t floor = repair_floor();
    // With 10 members and a margin of 3, a count of 7 or more below the floor selects group
    // repair; with 6 each receiver is served on its own.
    if (node_.is_multicast_sender() &&
        node_.slow_recver_count(floor) + uint64_t{cfg.multicast_repair_margin_} >= node_.member_count()) {
        try_multicast_repairer(lists, floor);
        return;
    }
    for (auto& [addr, list] : lists) {
        if (list.ranges_.empty()) {
            continue;
        }
        const member_t peer = list.peer_id_;
        rmp_member_status members;
        members.set(peer);
        const uint64_t sync = node_.member_ack_seq(peer);
        uint32_t flow = node_.member_flow_size(peer);
        flow = flow == 0 ? ~0U : flow; // a receiver that gave no rate
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] handle_nak_list peer[%u]:sync=%ju,gating=%ju,send=%ju,uuid=%jx\n",
                  topic, unsigned{peer}, static_cast<uintmax_t>(sync), static_cast<uintmax_t>(floor),
                  static_cast<uintmax_t>(node_.send_seq()), static_cast<uintmax_t>(sockaddr_hash(&addr)));
        list.tidy();
        for (const nak_pair& p : list.ranges_) {
            SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] handle_nak_list:[%ju,%ju)\n", topic,
                      static_cast<uintmax_t>(p.first_), static_cast<uintmax_t>(p.end_));
            // Drops what the receiver has already acknowledged. For [100,200) with sync 120 and
            // floor 150, the extra repairer gets [120,150) and the default one [150,200).
            const uint64_t start = std::max(p.first_, sync);
            if (start < floor) {
                const uint64_t old_end = std::min(p.end_, floor);
                auto rep = get_repairer(&addr);
                // Without an extra repairer the old part is left out of this tick, while the
                // recent part below is still queued.
                if (rep != nullptr && start < old_end) {
                    SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] peerid[%u] need_extra_repair[%ju,%ju),speed=%u\n", topic,
                              unsigned{peer}, static_cast<uintmax_t>(start), static_cast<uintmax_t>(old_end), flow);
                    rep->set_peer_id(peer);
                    // A receiver that gave no rate has the largest flow value, so max_repair_pps_
                    // decides.
                    rep->set_max_speed(std::min(flow, cfg.max_repair_pps_));
                    queue_range(*rep, start, old_end, members, extra_repair_count_);
                    rep->notify_myself();
                }
            }
            const uint64_t nb = std::max(p.first_, floor);
            if (nb < p.end_) {
                SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] peerid[%u] need_default_repair[%ju,%ju),speed=%u\n", topic,
                          unsigned{peer}, static_cast<uintmax_t>(nb), static_cast<uintmax_t>(p.end_), flow);
                queue_range(*default_repairer_, nb, p.end_, members, default_repair_count_);
                default_repairer_->notify_myself();
            }
        }
    }
}

// Serves all receivers with one pass over the union of their requests. Every member that asked for
// something is put into the set that goes with each queued sequence, whichever ranges it named
// itself.
void repairer_manager::try_multicast_repairer(std::map<sockaddr_in, rmp_nak_list, sockaddr_less>& lists,
                                              uint64_t floor) {
    const uint32_t topic = node_.topic_id();
    const uint64_t min_ack = node_.all_member_min_ack();
    rmp_member_status members;
    rmp_nak_list old_ranges;
    rmp_nak_list new_ranges;
    for (auto& [addr, list] : lists) {
        if (list.ranges_.empty()) {
            continue;
        }
        members.set(list.peer_id_);
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] handle_nak_list peer[%u]:sync=%ju,gating=%ju,send=%ju,uuid=%jx\n",
                  topic, unsigned{list.peer_id_}, static_cast<uintmax_t>(min_ack), static_cast<uintmax_t>(floor),
                  static_cast<uintmax_t>(node_.send_seq()), static_cast<uintmax_t>(sockaddr_hash(&addr)));
        for (const nak_pair& p : list.ranges_) {
            SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] handle_nak_list:[%ju,%ju)\n", topic,
                      static_cast<uintmax_t>(p.first_), static_cast<uintmax_t>(p.end_));
            // The lowest acknowledgement of all members is the bound, because a sequence one
            // member already has may still be needed by another. With min_ack 102 and floor 120,
            // requests [100,110) and [105,130) give old ranges [102,110) and [105,120) and the new
            // range [120,130); tidy joins the old ones into [102,120).
            const uint64_t s = std::max(min_ack, p.first_);
            if (s < floor && s < std::min(p.end_, floor)) {
                old_ranges.ranges_.insert({s, std::min(p.end_, floor)});
            }
            const uint64_t nb = std::max(p.first_, floor);
            if (nb < p.end_) {
                new_ranges.ranges_.insert({nb, p.end_});
            }
        }
        list.ranges_.clear();
    }
    old_ranges.tidy();
    new_ranges.tidy();
    auto r0 = get_repairer(uint8_t{0});
    if (!old_ranges.ranges_.empty() && r0 != nullptr) {
        for (const nak_pair& p : old_ranges.ranges_) {
            SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] multi need_extra_repair[%ju,%ju)\n", topic,
                      static_cast<uintmax_t>(p.first_), static_cast<uintmax_t>(p.end_));
            // Later ranges would meet the same full queue, so the loop ends; the repairer is still
            // notified of what was accepted.
            if (!queue_range(*r0, p.first_, p.end_, members, multicast_repair_count_)) {
                break;
            }
        }
        r0->notify_myself();
    }
    if (!new_ranges.ranges_.empty()) {
        for (const nak_pair& p : new_ranges.ranges_) {
            SMART_LOG(LOG_LEVEL_DEBUG, 0, "topic[%u] need_default_repair[%ju,%ju)\n", topic,
                      static_cast<uintmax_t>(p.first_), static_cast<uintmax_t>(p.end_));
            if (!queue_range(*default_repairer_, p.first_, p.end_, members, default_repair_count_)) {
                break;
            }
        }
        default_repairer_->notify_myself();
    }
}

// Stops the ticks only; the repairers stay usable until sync_unload.
void repairer_manager::close() {
    if (repair_timer_ != nullptr) {
        repair_timer_->close();
    }
}

// The timer goes first, so that no tick can reach a repairer being taken down. Calling it again
// does no harm, as the pointers are reset and the pool is cleared.
void repairer_manager::sync_unload() {
    if (repair_timer_ != nullptr) {
        repair_timer_->close();
        // A tick already polled in this engine turn must not reach a manager that is going away.
        repair_timer_->set_timeout_cb(nullptr);
        repair_timer_->sync_unload();
        repair_timer_.reset();
    }
    if (default_repairer_ != nullptr) {
        default_repairer_->sync_unload();
        default_repairer_.reset();
    }
    std::lock_guard<std::mutex> lk(pool_mtx_);
    for (const auto& rep : extra_repairers_) {
        rep->sync_unload();
    }
    extra_repairers_.clear();
    extra_keys_.clear();
}

} // namespace detail
} // namespace nm_tarn_api
