#pragma once
// One reader cursor of a managed ring. Its sequence is the absolute index of
// the next block it reads; only its own thread moves it (the writer reads it
// under the manager mutex during a catch-up).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/sys_posix.h"
#include "data_struct/itc_channel.h"
#include "data_struct/itc_channel_de.h"

namespace nm_tarn_api {

class itc_mgr;
class itc_wakeup;

class itc_reader {
public:
    itc_reader(uint64_t start, const std::string& name, std::shared_ptr<itc_mgr> mgr,
               std::shared_ptr<itc_channel> ring);
    itc_reader(uint64_t start, const std::string& name, std::shared_ptr<itc_mgr> mgr,
               std::shared_ptr<itc_channel_de> ring);
    itc_reader(const itc_reader&) = delete;
    itc_reader& operator=(const itc_reader&) = delete;

    // The run from the sequence to the writer index or the wrap.
    iovec* get_unread_blk(uint64_t& count) const {
        return itc_get_the_data(seq_.load(std::memory_order_relaxed), count);
    }
    iovec* itc_get_the_data(uint64_t index, uint64_t& count) const {
        return growing_ ? de_->reader_get_the_data(index, count) : ch_->reader_get_the_data(index, count);
    }
    iovec* itc_get_the_blk(uint64_t index) const {
        return growing_ ? de_->reader_get_the_blk(index) : ch_->reader_get_the_blk(index);
    }
    // Release order: the writer may reuse what this reader has passed.
    void reader_blk_done(uint32_t n) {
        seq_.store(seq_.load(std::memory_order_relaxed) + n, std::memory_order_release);
    }
    void reader_blk_done_to(uint64_t index) {
        if (index > seq_.load(std::memory_order_relaxed)) {
            seq_.store(index, std::memory_order_release);
        }
    }
    uint64_t get_unread_blk_cnt() const {
        const uint64_t s = seq_.load(std::memory_order_relaxed);
        const uint64_t w = writer_get_idx();
        return w > s ? w - s : 0;
    }
    // Rewinds to index while the ring still holds it (all ones: the oldest held).
    bool try_read_back(uint64_t index);

    bool add_event(const std::shared_ptr<itc_wakeup>& evt);
    bool remove_event(const std::shared_ptr<itc_wakeup>& evt);
    void re_notify();

    void set_reader_seq(uint64_t seq) { seq_.store(seq, std::memory_order_release); }
    uint64_t get_reader_seq() const { return seq_.load(std::memory_order_acquire); }
    void set_reader_name(const std::string& name) { name_ = name; }
    const std::string& get_reader_name() const { return name_; }
    uint64_t get_blk_size() const { return growing_ ? de_->get_blk_size() : ch_->get_blk_size(); }
    uint64_t get_blk_count() const { return growing_ ? de_->get_blk_count() : ch_->get_blk_count(); }
    uint64_t writer_get_idx() const { return growing_ ? de_->writer_get_idx() : ch_->writer_get_idx(); }

    void sync_unload();
    // "|" name ":" sequence.
    std::string dump() const;
    std::string dump_mgr() const;

private:
    friend class itc_mgr;

    alignas(64) std::atomic<uint64_t> seq_;
    std::shared_ptr<itc_channel> ch_;
    std::shared_ptr<itc_channel_de> de_;
    bool growing_;
    std::shared_ptr<itc_mgr> mgr_;
    std::shared_ptr<itc_wakeup> evt_;
    std::string name_;
};

} // namespace nm_tarn_api
