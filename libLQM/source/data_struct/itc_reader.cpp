/*
 * Tracks a reader's position in a channel as an atomic sequence number and can move it back under
 * the manager's mutex, as far as the manager's own index allows. The two constructors differ in
 * the ring they take: the other ring pointer stays null and growing_ records the choice.
 */
#include "data_struct/itc_reader.h"

#include "common/smart_assert.h"
#include "data_struct/itc_mgr.h"

namespace nm_tarn_api {

itc_reader::itc_reader(uint64_t start, const std::string& name, std::shared_ptr<itc_mgr> mgr,
                       std::shared_ptr<itc_channel> ring)
    : seq_(start), ch_(std::move(ring)), growing_(false), mgr_(std::move(mgr)), name_(name) {
    SMART_ASSERT(mgr_ != nullptr && ch_ != nullptr);
}

itc_reader::itc_reader(uint64_t start, const std::string& name, std::shared_ptr<itc_mgr> mgr,
                       std::shared_ptr<itc_channel_de> ring)
    : seq_(start), de_(std::move(ring)), growing_(true), mgr_(std::move(mgr)), name_(name) {
    SMART_ASSERT(mgr_ != nullptr && de_ != nullptr);
}

bool itc_reader::try_read_back(uint64_t index) {
    // A position at or past the current one needs no move, so it succeeds without the lock. With
    // seq_ at 100, index 120 returns true at once, while 80 is checked against the manager's
    // index.
    if (index != itc_mgr::k_oldest_held && index >= seq_.load(std::memory_order_relaxed)) {
        return true;
    }
    std::lock_guard<std::mutex> lk(mgr_->mgr_mtx_);
    if (index == itc_mgr::k_oldest_held) {
        mgr_->writer_update_idx_nolock();
        seq_.store(mgr_->reader_get_idx(), std::memory_order_release);
        return true;
    }
    if (index < mgr_->reader_get_idx()) {
        return false; // the blocks may be reused already
    }
    seq_.store(index, std::memory_order_release);
    return true;
}

bool itc_reader::add_event(const std::shared_ptr<itc_wakeup>& evt) {
    evt_ = evt;
    return mgr_->add_ntf(evt);
}

bool itc_reader::remove_event(const std::shared_ptr<itc_wakeup>& evt) {
    evt_.reset();
    return mgr_->remove_ntf(evt);
}

void itc_reader::re_notify() { itc_notify_one(evt_); }

// The manager goes too, so add_event and remove_event must not follow; dump_mgr still answers,
// with an empty string.
void itc_reader::sync_unload() {
    seq_.store(0, std::memory_order_relaxed);
    name_.clear();
    ch_.reset();
    de_.reset();
    mgr_.reset();
    evt_.reset();
}

std::string itc_reader::dump() const {
    return "|" + name_ + ":" + std::to_string(seq_.load(std::memory_order_acquire));
}

std::string itc_reader::dump_mgr() const { return mgr_ ? mgr_->dump() : std::string(); }

} // namespace nm_tarn_api
