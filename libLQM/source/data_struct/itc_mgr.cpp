/*
 * Connects one ring, either fixed (ch_) or growing (de_), with its readers and the events that
 * wake them. Each reader keeps its own sequence; the ring's read index follows the slowest, held
 * back by deferred_, and is moved when the writer runs short of blocks or asks for it. The
 * writer's path is to try the ring, move the read index, try again and, on a growing ring, extend
 * it. mgr_mtx_ guards the reader list and ntf_mtx_ the queued event changes, while active_ntf_ is
 * changed without a lock.
 */
#include "data_struct/itc_mgr.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include "common/smart_assert.h"
#include "data_struct/itc_reader.h"
#include "data_struct/seqlock.h"

namespace nm_tarn_api {

itc_mgr::itc_mgr(std::shared_ptr<itc_channel> ring) : ch_(std::move(ring)), growing_(false) {
    SMART_ASSERT(ch_ != nullptr);
    deferred_ = [this](unsigned long s) { return static_cast<unsigned long>(default_calc_deferred_seq(s)); };
}

itc_mgr::itc_mgr(std::shared_ptr<itc_channel_de> ring) : de_(std::move(ring)), growing_(true) {
    SMART_ASSERT(de_ != nullptr);
    deferred_ = [this](unsigned long s) { return static_cast<unsigned long>(default_calc_deferred_seq(s)); };
}

// Attaches a reader at index start, or at the oldest block still held for k_oldest_held. It waits
// for the writer to open the ring, or returns null at once if wait is false. The manager must
// already be owned by a shared_ptr, since shared_from_this() throws otherwise.
std::shared_ptr<itc_reader> itc_mgr::add_reader(uint64_t start, const std::string& name, bool wait) {
    while (!on_ring([](auto& r) { return r.is_inited(); })) {
        if (!wait) {
            return nullptr;
        }
        cpu_relax();
        std::this_thread::yield();
    }
    std::shared_ptr<itc_reader> rd = growing_ ? std::make_shared<itc_reader>(start, name, shared_from_this(), de_)
                                              : std::make_shared<itc_reader>(start, name, shared_from_this(), ch_);
    std::lock_guard<std::mutex> lk(mgr_mtx_);
    // The lock is held from here until the reader is in the list, so writer_update_idx() cannot
    // move the read index past its start in between.
    if (start == k_oldest_held) {
        writer_update_idx_nolock();
        rd->seq_.store(reader_get_idx(), std::memory_order_relaxed);
    } else if (start < reader_get_idx()) {
        return nullptr; // those blocks may be reused already
    }
    readers_.push_back(rd); // published to the writer's catch-up by the mutex
    return rd;
}

bool itc_mgr::remove_reader(const std::shared_ptr<itc_reader>& reader) {
    std::lock_guard<std::mutex> lk(mgr_mtx_);
    auto it = std::find(readers_.begin(), readers_.end(), reader);
    if (it == readers_.end()) {
        return false;
    }
    // If this was the slowest reader, its blocks become free at the next index update, not here.
    readers_.erase(it);
    return true;
}

void itc_mgr::remove_all_readers() {
    std::lock_guard<std::mutex> lk(mgr_mtx_);
    readers_.clear();
}

uint32_t itc_mgr::get_readers_count() {
    std::lock_guard<std::mutex> lk(mgr_mtx_);
    return static_cast<uint32_t>(readers_.size());
}

error_code_t itc_mgr::set_cur_idx(uint64_t index) {
    std::lock_guard<std::mutex> lk(mgr_mtx_);
    // Attached readers hold sequences of the old numbering, so the index may change only while
    // there are none.
    if (!readers_.empty()) {
        return E_READERS_ATTACHED;
    }
    on_ring([index](auto& r) { r.set_cur_idx(index); });
    return E_OK;
}

// Needs mgr_mtx_ held. The search starts from the writer index, which caps the result: with the
// writer at 20 and readers at 12 and 17 it gives 12. Without readers it gives the ring's current
// read index.
uint64_t itc_mgr::min_reader_seq_nolock() const {
    if (readers_.empty()) {
        return reader_get_idx();
    }
    uint64_t m = writer_get_idx();
    for (const auto& rd : readers_) {
        m = std::min<uint64_t>(m, rd->seq_.load(std::memory_order_acquire));
    }
    return m;
}

uint64_t itc_mgr::get_min_reader_seq() {
    std::lock_guard<std::mutex> lk(mgr_mtx_);
    return min_reader_seq_nolock();
}

void itc_mgr::writer_update_idx() {
    std::lock_guard<std::mutex> lk(mgr_mtx_);
    writer_update_idx_nolock();
}

void itc_mgr::writer_update_idx_nolock() {
    // Under this strategy a ring without readers keeps its unread blocks and may fill up.
    // Otherwise the target without readers is the writer index, and the blocks are given up
    // unread.
    if (readers_.empty() && strategy_.load(std::memory_order_relaxed) == SEQ_UPDATE_WITH_READERS) {
        return;
    }
    // Acquire loads of the sequences: a reader is done with what it has passed.
    uint64_t target = readers_.empty() ? writer_get_idx() : min_reader_seq_nolock();
    // The minimum means that deferred_ can delay the release of blocks but cannot release one that
    // a reader still needs.
    if (deferred_) {
        target = std::min<uint64_t>(target, deferred_(target));
    }
    // The read index moves forward only; a deferred target behind it changes nothing.
    if (reader_get_idx() < target) {
        on_ring([target](auto& r) { r.reader_blk_done_to(target); });
    }
}

// Keeps some blocks that readers have passed, so that a reader added later finds history. With 128
// blocks and both seq and writer at 1000 the result is 936, half a ring behind; as the ring fills,
// the distance shrinks to nothing.
uint64_t itc_mgr::default_calc_deferred_seq(uint64_t seq) const {
    const uint64_t w = writer_get_idx();
    const uint64_t n = get_blk_count();
    // Avoids an unsigned wrap in the subtraction below while the ring is still young.
    if (seq + w < n) {
        return 0;
    }
    // The added 1 keeps a full ring moving. With 8 blocks, read index 10, writer 18 and the
    // slowest reader at 11, this gives 11 and frees one block; without it the result would be 10
    // and the writer would stay stuck.
    return (seq + w - n + 1) / 2;
}

// Growth is the last resort: blocks that readers have finished with are reclaimed first, and the
// ring is extended only if there is still none.
iovec* itc_mgr::writer_get_one_blk_slow() {
    writer_update_idx();
    iovec* v = on_ring([](auto& r) { return r.writer_get_one_blk(); });
    if (v == nullptr && growing_ && de_->dynamic_extend() == E_OK) {
        v = de_->writer_get_one_blk();
    }
    return v;
}

// May return fewer than n blocks, so the caller has to look at count. A short run triggers a
// reclaim, but growth is tried only when the second attempt gives no block at all.
iovec* itc_mgr::writer_get_blks(uint64_t n, uint64_t& count) {
    iovec* v = on_ring([n, &count](auto& r) { return r.writer_get_blks(n, count); });
    if (v != nullptr && count >= n) {
        return v;
    }
    writer_update_idx();
    v = on_ring([n, &count](auto& r) { return r.writer_get_blks(n, count); });
    if (v == nullptr && growing_ && de_->dynamic_extend() == E_OK) {
        v = de_->writer_get_blks(n, count);
    }
    return v;
}

// Does not extend a growing ring: null means that the index is still unavailable after the
// reclaim.
iovec* itc_mgr::writer_get_the_blk(uint64_t index) {
    iovec* v = on_ring([index](auto& r) { return r.writer_get_the_blk(index); });
    if (v == nullptr) {
        writer_update_idx();
        v = on_ring([index](auto& r) { return r.writer_get_the_blk(index); });
    }
    return v;
}

error_code_t itc_mgr::safe_write(const void* src, uint64_t len, bool notify, uint64_t& written) {
    written = 0;
    return itc_copy_one(*this, writer_mtx_, src, len, notify, written);
}

bool itc_mgr::add_ntf(const std::shared_ptr<itc_wakeup>& evt) {
    {
        // The change is only queued; real_change_ntf() applies it to active_ntf_, which has no
        // lock of its own.
        std::lock_guard<std::mutex> lk(ntf_mtx_);
        ntf_cache_.emplace_back(evt, false);
        ntf_dirty_.store(true, std::memory_order_relaxed);
    }
    // Its reader looks at the ring at least once.
    itc_notify_one(evt);
    return true;
}

bool itc_mgr::remove_ntf(const std::shared_ptr<itc_wakeup>& evt) {
    std::lock_guard<std::mutex> lk(ntf_mtx_);
    ntf_cache_.emplace_back(evt, true);
    ntf_dirty_.store(true, std::memory_order_relaxed);
    return true;
}

// Applies the queued changes in the order they came, so an add followed by a remove leaves the
// event out, and the reverse leaves it in. A second add of the same event, a null event and the
// removal of an unknown one have no effect.
void itc_mgr::real_change_ntf() {
    std::vector<std::pair<std::shared_ptr<itc_wakeup>, bool>> changes;
    {
        std::lock_guard<std::mutex> lk(ntf_mtx_);
        changes.swap(ntf_cache_);
        // Cleared under the same lock as the swap, so a change queued afterwards raises the flag
        // again and is not lost.
        ntf_dirty_.store(false, std::memory_order_relaxed);
    }
    for (auto& c : changes) {
        auto it = std::find(active_ntf_.begin(), active_ntf_.end(), c.first);
        if (c.second) {
            if (it != active_ntf_.end()) {
                active_ntf_.erase(it);
            }
        } else if (it == active_ntf_.end() && c.first) {
            active_ntf_.push_back(std::move(c.first));
        }
    }
}

// Unloads the events first, then the readers and last the ring they read from. Afterwards both
// ring pointers are null, so the manager has no ring left to serve further calls.
void itc_mgr::sync_unload() {
    ntf_event_list cached;
    {
        std::lock_guard<std::mutex> lk(ntf_mtx_);
        for (auto& c : ntf_cache_) {
            if (c.first) {
                cached.push_back(std::move(c.first));
            }
        }
        ntf_cache_.clear();
        ntf_dirty_.store(false, std::memory_order_relaxed);
    }
    itc_sync_unload_all(cached);
    itc_sync_unload_all(active_ntf_);
    std::vector<std::shared_ptr<itc_reader>> readers;
    {
        std::lock_guard<std::mutex> lk(mgr_mtx_);
        // Taken out under the lock but unloaded after it is released, so a reader that calls back
        // into the manager does not block on mgr_mtx_.
        readers.swap(readers_);
    }
    for (auto& rd : readers) {
        rd->sync_unload();
    }
    readers.clear();
    if (ch_) {
        ch_->sync_unload();
        ch_.reset();
    }
    if (de_) {
        de_->sync_unload();
        de_.reset();
    }
    growing_ = false;
}

std::string itc_mgr::dump() {
    std::string out = "itc_mgr_readers:";
    uint64_t slowest;
    {
        std::lock_guard<std::mutex> lk(mgr_mtx_);
        for (const auto& rd : readers_) {
            out += rd->dump();
        }
        slowest = min_reader_seq_nolock();
    }
    const uint64_t w = writer_get_idx();
    const uint64_t cnt = get_blk_count();
    // The writer index is read after slowest, which was capped by an earlier value of it, so the
    // difference does not wrap while the writer moves forward. With 8 blocks, writer 40 and
    // slowest 32, unread is 8 and the text ends in full:8.
    const uint64_t unread = w - slowest;
    char buf[256];
    std::snprintf(buf, sizeof(buf),
                  "|with(%" PRIu64 ")|itc_info: block_cnt_size {%" PRIu64 ",%" PRIu64 "} w_r_idx {%" PRIu64 ",%" PRIu64
                  "}",
                  unread, cnt, get_blk_size(), w, slowest);
    out += buf;
    if (unread == cnt) {
        out += "full:" + std::to_string(cnt);
    }
    return out;
}

} // namespace nm_tarn_api
