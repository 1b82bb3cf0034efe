#pragma once
// Ring manager: several independent reader cursors on one single-writer ring
// (plain or growing). Readers read without locks; the ring's read index is
// moved by the writer, on demand, to the slowest reader less a history kept
// for rewinding, so a block is reused only when every reader has passed it.
// The manager also owns the wake-up list the writer signals after publishing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/err_code.h"
#include "common/sys_posix.h"
#include "data_struct/itc_channel.h"
#include "data_struct/itc_channel_de.h"
#include "data_struct/itc_ntf_list.h"

namespace nm_tarn_api {

class itc_reader;

class itc_mgr : public std::enable_shared_from_this<itc_mgr> {
    // Runs f on whichever ring this manager holds.
    template <class F>
    decltype(auto) on_ring(F&& f) const {
        return growing_ ? f(*de_) : f(*ch_);
    }

public:
    // 0: the read index moves only while a reader is attached; non-zero: it
    // also follows the writer (less the history) with no reader attached.
    enum seq_update_strategy : uint32_t {
        SEQ_UPDATE_WITH_READERS = 0,
        SEQ_UPDATE_ALWAYS = 1,
    };
    static constexpr uint64_t k_oldest_held = ~0ULL; // start / rewind to the oldest block still held

    explicit itc_mgr(std::shared_ptr<itc_channel> ring);
    explicit itc_mgr(std::shared_ptr<itc_channel_de> ring);
    itc_mgr(const itc_mgr&) = delete;
    itc_mgr& operator=(const itc_mgr&) = delete;

    // Null when start is below the ring's read index, or (wait false) while
    // the ring is not open; wait true spins until it is.
    std::shared_ptr<itc_reader> add_reader(uint64_t start, const std::string& name, bool wait);
    bool remove_reader(const std::shared_ptr<itc_reader>& reader);
    void remove_all_readers();
    uint32_t get_readers_count();
    // 63 while any reader is attached.
    error_code_t set_cur_idx(uint64_t index);
    uint64_t get_min_reader_seq();

    // Catch-up of the ring's read index; _nolock: the manager mutex is held.
    void writer_update_idx();
    void writer_update_idx_nolock();

    // Writer thread. A full ring first catches up with the readers, then a
    // growing ring grows.
    iovec* writer_get_one_blk() {
        iovec* v = on_ring([](auto& r) { return r.writer_get_one_blk(); });
        return v != nullptr ? v : writer_get_one_blk_slow();
    }
    iovec* writer_get_blks(uint64_t n, uint64_t& count);
    iovec* writer_get_the_blk(uint64_t index);
    void writer_blk_bytes_done(uint64_t n, bool notify) {
        on_ring([n](auto& r) { r.writer_blk_bytes_done(n, false); });
        if (notify) {
            notify_writer_done();
        }
    }
    void notify_writer_done() {
        if (ntf_dirty_.load(std::memory_order_relaxed)) {
            real_change_ntf();
        }
        itc_notify_all(active_ntf_);
    }
    void re_notify() { notify_writer_done(); }
    void writer_clear_ntf_cache() { real_change_ntf(); }
    error_code_t safe_write(const void* src, uint64_t len, bool notify, uint64_t& written);

    // Any thread; applied by the writer at its next notify_writer_done.
    bool add_ntf(const std::shared_ptr<itc_wakeup>& evt);
    bool remove_ntf(const std::shared_ptr<itc_wakeup>& evt);
    // Writer thread: applies the queued changes to the active list.
    void real_change_ntf();

    void set_seq_update_strategy(uint32_t strategy) { strategy_.store(strategy, std::memory_order_relaxed); }
    // Midpoint between seq and the oldest index one more write needs freed.
    uint64_t default_calc_deferred_seq(uint64_t seq) const;

    uint64_t get_blk_size() const {
        return on_ring([](auto& r) { return r.get_blk_size(); });
    }
    uint64_t get_blk_count() const {
        return on_ring([](auto& r) { return r.get_blk_count(); });
    }
    uint64_t writer_get_idx() const {
        return on_ring([](auto& r) { return r.writer_get_idx(); });
    }
    uint64_t reader_get_idx() const {
        return on_ring([](auto& r) { return r.reader_get_idx(); });
    }
    uint64_t get_writeable_blk_count() const {
        return on_ring([](auto& r) { return r.get_blk_count() + r.reader_get_idx() - r.writer_get_idx(); });
    }
    bool is_growing() const { return growing_; }

    void sync_unload();
    std::string dump();

private:
    friend class itc_reader;

    iovec* writer_get_one_blk_slow();
    uint64_t min_reader_seq_nolock() const;

    std::shared_ptr<itc_channel> ch_;
    std::shared_ptr<itc_channel_de> de_;
    bool growing_ = false;
    std::vector<std::shared_ptr<itc_reader>> readers_;
    std::mutex mgr_mtx_;
    std::mutex ntf_mtx_;
    std::mutex writer_mtx_;
    std::function<unsigned long(unsigned long)> deferred_;
    std::vector<std::pair<std::shared_ptr<itc_wakeup>, bool>> ntf_cache_; // {event, remove}
    std::atomic<bool> ntf_dirty_{false}; // cache not empty; lets the writer skip the mutex
    ntf_event_list active_ntf_;          // writer thread only
    std::atomic<uint32_t> strategy_{SEQ_UPDATE_WITH_READERS};
};

} // namespace nm_tarn_api
