#pragma once
// Index arithmetic and block hand-out shared by the plain and the growing ring.
//
// Indices are absolute 64-bit counters (slot = index & mask). The writer fills
// a block, then stores the writer index with release; readers load it with
// acquire before touching a block, and release blocks with a release store of
// the read index, which the writer loads with acquire before reusing them.
// Descriptors of consecutive indices lie one after another up to the wrap
// point, so every run handed out is a ready iovec array for sendmsg.
//
// The writer fills its own copy of the descriptors and, on publishing, stores
// into the shared array only what differs: a store of an unchanged length
// would still take the descriptor's line from a reader reading its neighbours,
// and the reader would then wait for it before the payload. What differs is
// told from a second private copy, of what the shared array holds: reading the
// shared line itself costs the writer a miss per message.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>

#include "common/err_code.h"
#include "common/sys_posix.h"
#include "data_struct/itc_ntf_list.h"
#include "data_struct/seqlock.h"
#include "memory/mem_mgr.h"

namespace nm_tarn_api {

// Descriptors left before the wrap point from absolute index i.
inline uint64_t itc_left_to_wrap(uint64_t i, uint64_t mask) { return (~i & mask) + 1; }
inline uint64_t itc_min(uint64_t a, uint64_t b) { return a < b ? a : b; }
// a * b; false when it does not fit in 64 bits.
inline bool itc_mul(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// The copying writer: one block taken from ring under mtx, filled and published.
template <class Ring>
error_code_t itc_copy_one(Ring& ring, std::mutex& mtx, const void* src, uint64_t len, bool notify, uint64_t& written) {
    if (src == nullptr || len == 0) {
        written = 0;
        return E_BAD_ARG;
    }
    std::lock_guard<std::mutex> lk(mtx);
    iovec* v = ring.writer_get_one_blk();
    if (v == nullptr) {
        return E_NO_FREE_BLOCK;
    }
    if (v->iov_len < len) {
        return E_DATA_TOO_LONG;
    }
    std::memcpy(v->iov_base, src, len);
    v->iov_len = len;
    ring.writer_blk_bytes_done(1, notify);
    written = len;
    return E_OK;
}

// Reader geometry of the plain ring: its own copies of the descriptor area
// start and of the mask (fixed while open). Taking the mask from the writer's
// line would be a second load there per poll, on a line the writer keeps
// taking back.
struct itc_fixed_geo {
    iovec* start_ = nullptr;
    uint64_t mask_ = 0;
};

// Geo is itc_fixed_geo (plain ring) or Seqlock<rb_sync_data> (growing ring).
template <class Geo>
class itc_ring_core {
    static constexpr bool k_growing = !std::is_same<Geo, itc_fixed_geo>::value;

public:
    iovec* writer_get_one_blk() {
        const uint64_t w = cur_.w_idx_.load(std::memory_order_relaxed);
        // The view of the read index is refreshed every fourth block, not only
        // when it shows the ring full: with a view up to a lap old the
        // hand-off ran 15-30% slower between distant cores, and a load on
        // every block put a miss on the writer's path each hand-off.
        if ((w & 3) == 0) {
            cur_.r_seen_ = cur_.r_idx_.load(std::memory_order_acquire);
        }
        if (w - cur_.r_seen_ > cur_.w_mask_ && writer_free(w, 1) == 0) {
            return nullptr;
        }
        iovec* v = cur_.w_start_ + (w & cur_.w_mask_);
        reset_len(v);
        return v;
    }

    // Up to n free descriptors from the writer index, not crossing the wrap.
    iovec* writer_get_blks(uint64_t n, uint64_t& count) {
        const uint64_t w = cur_.w_idx_.load(std::memory_order_relaxed);
        const uint64_t want = itc_min(n, itc_left_to_wrap(w, cur_.w_mask_));
        count = itc_min(want, writer_free(w, want));
        if (count == 0) {
            return nullptr;
        }
        iovec* v = cur_.w_start_ + (w & cur_.w_mask_);
        for (uint64_t i = 0; i < count; ++i) {
            reset_len(v + i);
        }
        return v;
    }

    // A not yet published slot at an absolute index, for filling ahead.
    iovec* writer_get_the_blk(uint64_t index) {
        const uint64_t w = cur_.w_idx_.load(std::memory_order_relaxed);
        if (index < w || writer_free(w, index - w + 1) <= index - w) {
            return nullptr;
        }
        iovec* v = cur_.w_start_ + (index & cur_.w_mask_);
        reset_len(v);
        return v;
    }

    void writer_blk_bytes_done(uint64_t n, bool notify) {
        if (n != 0) {
            const uint64_t w = cur_.w_idx_.load(std::memory_order_relaxed);
            const uint64_t m = itc_min(n, cur_.w_mask_ + 1);
            for (uint64_t i = 0; i < m; ++i) {
                const uint64_t slot = (w + i) & cur_.w_mask_;
                const iovec& mine = cur_.w_start_[slot];
                iovec& held = cur_.w_held_[slot];
                if (held.iov_len != mine.iov_len) {
                    held.iov_len = mine.iov_len;
                    cur_.w_shared_[slot].iov_len = mine.iov_len;
                }
                if (held.iov_base != mine.iov_base) {
                    held.iov_base = mine.iov_base;
                    cur_.w_shared_[slot].iov_base = mine.iov_base;
                }
            }
            // No prefetch of the next block for writing here: taking its line
            // ahead cost the hand-off more than half its throughput.
            cur_.w_idx_.store(w + n, std::memory_order_release);
        }
        if (notify) {
            evts_.notify_all();
        }
    }
    void re_notify() { evts_.notify_all(); }

    // The copying writer (2, 64, 65); written is left alone on 64 and 65.
    error_code_t safe_write(const void* src, uint64_t len, bool notify, uint64_t& written) {
        return itc_copy_one(*this, evts_.mutex(), src, len, notify, written);
    }

    iovec* reader_get_data(uint64_t& count) const {
        return reader_get_the_data(cur_.r_idx_.load(std::memory_order_relaxed), count);
    }

    // The run from index to the writer index or the wrap, whichever is nearer.
    iovec* reader_get_the_data(uint64_t index, uint64_t& count) const {
        const uint64_t r = cur_.r_idx_.load(std::memory_order_acquire);
        // Writer index before geometry: a block published after a growth step
        // is then always looked up in the new descriptor area.
        const uint64_t w = cur_.w_idx_.load(std::memory_order_acquire);
        if (index < r || index >= w) {
            count = 0;
            return nullptr;
        }
        uint64_t mask;
        iovec* start;
        load_geo(mask, start);
        count = itc_min(w - index, itc_left_to_wrap(index, mask));
        return start + (index & mask);
    }

    iovec* reader_get_the_blk(uint64_t index) const {
        uint64_t count;
        return reader_get_the_data(index, count);
    }

    void reader_blk_done(uint32_t n) {
        if (n != 0) {
            cur_.r_idx_.store(cur_.r_idx_.load(std::memory_order_relaxed) + n, std::memory_order_release);
        }
    }

    // Never backwards, never past the writer index.
    void reader_blk_done_to(uint64_t index) {
        const uint64_t r = cur_.r_idx_.load(std::memory_order_relaxed);
        const uint64_t to = itc_min(index, cur_.w_idx_.load(std::memory_order_acquire));
        if (to > r) {
            cur_.r_idx_.store(to, std::memory_order_release);
        }
    }
    void reader_close() {}

    bool is_inited() const { return inited_.load(std::memory_order_acquire); }
    bool empty() const { return get_unreaded_blk_cnt() == 0; }
    uint64_t writer_get_idx() const { return cur_.w_idx_.load(std::memory_order_acquire); }
    uint64_t reader_get_idx() const { return cur_.r_idx_.load(std::memory_order_acquire); }
    uint64_t get_unreaded_blk_cnt() const {
        // Read index first: loaded after it, the writer index can only be larger.
        const uint64_t r = cur_.r_idx_.load(std::memory_order_acquire);
        return cur_.w_idx_.load(std::memory_order_acquire) - r;
    }

    bool add_event(const std::shared_ptr<itc_wakeup>& evt) { return evts_.add(evt); }
    bool remove_event(const std::shared_ptr<itc_wakeup>& evt) { return evts_.remove(evt); }
    void sync_unload() { evts_.sync_unload(); }

protected:
    itc_ring_core() = default;
    ~itc_ring_core() = default;

    void reset_len(iovec* v) const {
        if (v->iov_len != blk_len_) {
            v->iov_len = blk_len_;
        }
    }

    // Makes the writer's two copies of n shared descriptors (the one it hands
    // out, and the one of what the shared array holds); false (rc set) leaves
    // everything as it was.
    bool writer_copy_open(iovec* shared, uint64_t n, uint64_t alignment, error_code_t& rc) {
        uint64_t bytes = 0;
        uint64_t both = 0;
        if (!itc_mul(n, sizeof(iovec), bytes) || !itc_mul(bytes, 2, both)) {
            rc = E_NO_MEMORY;
            return false;
        }
        auto area = std::make_unique<mem_mgr>();
        rc = area->open(both, alignment, false);
        if (rc != E_OK) {
            return false;
        }
        iovec* mine = static_cast<iovec*>(area->get_data());
        std::memcpy(mine, shared, bytes);
        std::memcpy(mine + n, shared, bytes);
        w_copy_ = std::move(area);
        cur_.w_start_ = mine;
        cur_.w_held_ = mine + n;
        cur_.w_shared_ = shared;
        return true;
    }
    void writer_copy_close() {
        w_copy_.reset();
        cur_.w_start_ = nullptr;
        cur_.w_held_ = nullptr;
        cur_.w_shared_ = nullptr;
    }

    void load_geo(uint64_t& mask, iovec*& start) const {
        if constexpr (k_growing) {
            rb_sync_data g;
            cur_.geo_.load(g);
            mask = g.mask_;
            start = g.start_;
        } else {
            mask = cur_.geo_.mask_;
            start = cur_.geo_.start_;
        }
    }

    // Free descriptors at writer index w; reloads the read index when the
    // last view shows fewer than want.
    uint64_t writer_free(uint64_t w, uint64_t want) {
        uint64_t n = cur_.r_seen_ + cur_.w_mask_ + 1 - w;
        if (n < want) {
            cur_.r_seen_ = cur_.r_idx_.load(std::memory_order_acquire);
            n = cur_.r_seen_ + cur_.w_mask_ + 1 - w;
        }
        return n;
    }

    void set_idx(uint64_t idx) {
        cur_.w_idx_.store(idx, std::memory_order_release);
        cur_.r_idx_.store(idx, std::memory_order_release);
        cur_.r_seen_ = idx;
    }

    // Writer half and reader half 128 bytes apart: the adjacent-line
    // prefetcher moves lines in pairs, so 64 bytes apart they still collide.
    struct alignas(128) cursor {
        std::atomic<uint64_t> w_idx_{0};
        iovec* w_start_ = nullptr;  // the writer's copy of the descriptors
        iovec* w_held_ = nullptr;   // the writer's record of what w_shared_ holds
        iovec* w_shared_ = nullptr; // the descriptors readers see
        uint64_t w_mask_ = 4095;
        uint64_t elem_size_ = 4096;
        uint64_t r_seen_ = 0; // writer's last view of the read index; spares a cross-core load per block

        alignas(128) std::atomic<uint64_t> r_idx_{0};
        Geo geo_;
    };

    std::atomic<bool> inited_{false};
    uint64_t blk_len_ = 0;
    cursor cur_;
    std::unique_ptr<mem_mgr> w_copy_;
    itc_ntf_list evts_;
};

} // namespace nm_tarn_api
