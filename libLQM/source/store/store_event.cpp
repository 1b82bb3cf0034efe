/*
 * Moves records between an in-memory ring and a file pool, one batch per event. When writing,
 * in_reader_ supplies ring records for the pool; when reading, pool records fill blocks obtained
 * from out_mgr_. current_idx_ marks the next record in both directions, and a turn that leaves
 * work behind notifies ntf_ to run again. A failed transfer reaches the error handler and then
 * closes the store. Closing first stops the event monitors, and sync_unload later releases the
 * ring and the pool.
 */
#include "store/store_event.h"

#include <cstring>
#include <new>

#include "common/smart_assert.h"
#include "data_struct/itc_mgr.h"
#include "data_struct/itc_reader.h"
#include "event_engine/events_engine.h"
#include "event_engine/ntf_event.h"
#include "log/smart_log.h"
#include "source/store/smart_io_sys.h"

namespace nm_tarn_api {

namespace {

constexpr uint32_t k_count_len = 8; // the record data count at the start of file 0's user data
constexpr uint32_t k_store_pri = 2;

} // namespace

store_event::store_event() {
    kind_ = k_kind_store;
    pri_ = k_store_pri;
    // Each key starts with a handler that does nothing, so registering one is optional.
    for (uint16_t key : {k_evt_written, k_evt_closed, k_evt_error}) {
        inner_handlers_[key] = [](uint16_t, void*, uint32_t) { return 0; };
    }
}

store_event::~store_event() = default;

// The ring reader is added before real_open, which attaches the notification event to it. Both
// ring and pool start at start_idx. A batch of 0 is refused because no turn could then make
// progress.
error_code_t store_event::open(const std::shared_ptr<events_engine>& ee, const smart_io_context& ctx,
                               const std::shared_ptr<itc_mgr>& mgr, uint64_t start_idx, const std::string& reader_name,
                               uint32_t batch) {
    if (ctx.io_type > smart_io_context::k_io_write || !ee || !mgr || batch == 0) {
        return E_BAD_ARG;
    }
    if (ctx.io_type == smart_io_context::k_io_write) {
        in_reader_ = mgr->add_reader(start_idx, reader_name, false);
        if (!in_reader_) {
            return E_BAD_ARG;
        }
    } else {
        out_mgr_ = mgr;
    }
    batch_count_ = batch;
    const error_code_t rc = real_open(ee, ctx, start_idx);
    if (rc != E_OK && in_reader_) {
        // A reader left on the ring would hold its writer back for good.
        if (ntf_) {
            in_reader_->remove_event(ntf_);
        }
        mgr->remove_reader(in_reader_);
        in_reader_.reset();
    }
    return rc;
}

// Builds the pool access first and the notification event second, then hands this object to the
// engine. On an early return the members set so far stay in place, and open undoes the ring
// registration.
error_code_t store_event::real_open(const std::shared_ptr<events_engine>& ee, const smart_io_context& ctx,
                                    uint64_t start_idx) {
    if (ctx.io_type > smart_io_context::k_io_write) {
        return E_BAD_ARG;
    }
    std::shared_ptr<smart_io> io(new (std::nothrow) smart_io());
    if (!io) {
        return E_NO_MEMORY;
    }
    store_io_ = io;
    error_code_t rc = store_io_->init(ctx);
    if (rc != E_OK) {
        return rc;
    }
    current_idx_ = start_idx;
    std::shared_ptr<ntf_event> ntf(new (std::nothrow) ntf_event());
    if (!ntf) {
        return E_NO_MEMORY;
    }
    ntf_ = ntf;
    // Weak: the engine may hold the event after this handler is gone.
    std::weak_ptr<store_event> self = std::static_pointer_cast<store_event>(shared_from_this());
    const bool writing = ctx.io_type == smart_io_context::k_io_write;
    ntf_->set_ntf_cb([self, writing](unsigned long v) {
        std::shared_ptr<store_event> s = self.lock();
        if (!s) {
            return 0;
        }
        return writing ? s->on_write_ntf(v) : s->on_read_ntf(v);
    });
    rc = ntf_->open(ee, true);
    if (rc != E_OK) {
        return rc;
    }
    if (writing) {
        // Capturing this directly fits here because the handler is a member of the same object.
        io_handler_ = [this](uint32_t e) { return handle_write_evt(e); };
        SMART_ASSERT(in_reader_->add_event(ntf_));
    } else {
        io_handler_ = [this](uint32_t e) { return handle_read_evt(e); };
    }
    // The first notification starts a turn without waiting for outside activity, so records
    // already present are picked up.
    ntf_->notify(1);
    // Cleared, and the engine set, before monitoring starts: close does nothing while closing_ is
    // true or there is no engine.
    closing_.store(false, std::memory_order_relaxed);
    set_engine(ee);
    ee->start_evt_monitor(shared_from_this());
    return E_OK;
}

// The limit is exclusive: 100 stops after record 99. The notification wakes a store that went idle
// at the old limit, and the release store pairs with the acquire load in the handlers.
error_code_t store_event::set_max_index(uint64_t idx) {
    max_idx_.store(idx, std::memory_order_release);
    if (ntf_) {
        ntf_->notify(1);
    }
    return E_OK;
}

// An empty handler is refused and the registered one stays.
bool store_event::reg_inner_event_handler(uint16_t key, inner_handler_t h) {
    if (!h) {
        return false;
    }
    inner_handlers_[key] = std::move(h);
    return true;
}

void store_event::call_inner(uint16_t key, void* data, uint32_t len) {
    auto it = inner_handlers_.find(key);
    if (it != inner_handlers_.end() && it->second) {
        it->second(key, data, len);
    }
}

// Returns 0 on a failed read as well, so callers cannot tell that from a stored count of zero.
uint64_t store_event::record_data_count(smart_io& io) {
    uint8_t buf[k_count_len] = {};
    if (io.get_user_data(reinterpret_cast<char*>(buf), k_count_len, 0) != E_OK) {
        return 0;
    }
    return store_sys::get_le64(buf);
}

uint64_t store_event::get_pool_data_count() const { return store_io_ ? store_io_->get_pool_data_count() : 0; }

int64_t store_event::get_finish_seq() const { return store_io_ ? store_io_->get_finish_seq() : 0; }

uint64_t store_event::get_pool_record_data_count() const { return store_io_ ? record_data_count(*store_io_) : 0; }

void store_event::get_pool_info(smart_io_pool_info& out) const {
    SMART_ASSERT(store_io_);
    store_io_->get_pool_info(out);
}

// Opens a temporary pool object and runs take only if init succeeds. The object is destroyed on
// return, so take must not keep the reference; on failure the callers' count stays unchanged.
error_code_t store_event::with_given_pool(const smart_io_context& ctx, const std::function<void(smart_io&)>& take) {
    std::unique_ptr<smart_io> io(new (std::nothrow) smart_io());
    if (!io) {
        return E_NO_MEMORY;
    }
    const error_code_t rc = io->init(ctx);
    if (rc == E_OK) {
        take(*io);
    }
    return rc;
}

error_code_t store_event::get_given_pool_data_count(const smart_io_context& ctx, uint64_t& count) const {
    return with_given_pool(ctx, [&count](smart_io& io) { count = io.get_pool_data_count(); });
}

error_code_t store_event::get_given_pool_record_data_count(const smart_io_context& ctx, uint64_t& count) const {
    return with_given_pool(ctx, [&count](smart_io& io) { count = record_data_count(io); });
}

// Copies one batch from the ring to the pool, then either notifies itself again or records the
// count once it has caught up.
int store_event::handle_write_evt(uint32_t) {
    const uint64_t max = max_idx_.load(std::memory_order_acquire);
    if (current_idx_ >= max) {
        has_more_ = false;
    } else {
        uint64_t n = 0;
        const iovec* v = in_reader_->itc_get_the_data(current_idx_, n);
        if (v == nullptr || n == 0) {
            return 0;
        }
        // The ring may offer more than the limit allows: at index 95 with 10 records and a limit
        // of 100, 5 are taken. The batch size then caps this further.
        if (max != k_no_limit && current_idx_ + n > max) {
            n = max - current_idx_;
        }
        if (n > batch_count_) {
            n = batch_count_;
        }
        uint32_t written = 0;
        const error_code_t rc = store_io_->write_data(v, static_cast<uint32_t>(n), current_idx_, written, false);
        if (rc != E_OK) {
            on_error(rc);
            return rc;
        }
        current_idx_ += written;
        // Ring blocks are released after the write; doing it earlier would let the ring's writer
        // reuse records not yet stored.
        in_reader_->reader_blk_done_to(current_idx_);
        ntf_->set_dispatch_load(written);
        call_inner(k_evt_written, &current_idx_, sizeof(current_idx_));
        // The writer's index is read again after the write to include records published meanwhile.
        // At index 50 with limit 80 and writer at 60, the lower bound is 60 and more work remains.
        const uint64_t w = in_reader_->writer_get_idx();
        has_more_ = current_idx_ < (max < w ? max : w);
    }
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "handle_write_evt! current_idx_=%ju, w_idx=%ju, max_idx_=%ju\n",
              static_cast<uintmax_t>(current_idx_), static_cast<uintmax_t>(in_reader_->writer_get_idx()),
              static_cast<uintmax_t>(max));
    if (has_more_) {
        ntf_->notify(1);
    } else {
        on_finish_write();
    }
    return 0;
}

// Runs whenever the writer catches up or meets the limit, not just at the end. The last index plus
// one is the record count, stored little-endian where record_data_count reads it; the old value is
// fetched just for the log.
void store_event::on_finish_write() {
    const uint64_t old = record_data_count(*store_io_);
    const uint64_t now = static_cast<uint64_t>(store_io_->get_finish_seq() + 1);
    uint8_t buf[k_count_len];
    store_sys::put_le64(buf, now);
    store_io_->set_user_data(reinterpret_cast<const char*>(buf), k_count_len, 0);
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "origin:%ju new:%ju\n", static_cast<uintmax_t>(old), static_cast<uintmax_t>(now));
}

// Reads one batch straight into free ring blocks, without a buffer in between.
int store_event::handle_read_evt(uint32_t) {
    const uint64_t max = max_idx_.load(std::memory_order_acquire);
    if (current_idx_ >= max) {
        has_more_ = false;
        return 0;
    }
    uint64_t n = 0;
    const iovec* v = out_mgr_->writer_get_blks(batch_count_, n);
    if (v == nullptr || n == 0) {
        has_more_ = true; // the ring is full: try again next turn
        ntf_->notify(1);
        return 0;
    }
    if (max != k_no_limit && current_idx_ + n > max) {
        n = max - current_idx_;
    }
    uint32_t got = 0;
    const error_code_t rc = store_io_->read_data(v, static_cast<uint32_t>(n), current_idx_, got);
    if (rc != E_OK) {
        has_more_ = false;
        on_error(rc);
        return rc;
    }
    // The pool has no further whole block, so the store goes idle; a later notification, such as
    // the one from set_max_index, starts it again.
    if (got == 0) {
        has_more_ = false;
        return 0;
    }
    current_idx_ += got;
    // Publishes just the blocks actually filled, which may be fewer than the ring offered.
    out_mgr_->writer_blk_bytes_done(got, true);
    ntf_->set_dispatch_load(got);
    has_more_ = true;
    ntf_->notify(1);
    return 0;
}

void store_event::on_error(error_code_t code) {
    // The struct lives on the stack and points at the pool's own context, so a handler has to copy
    // what it needs before returning.
    store_error_info info{static_cast<int32_t>(code), current_idx_, &store_io_->get_io_context()};
    call_inner(k_evt_error, &info, sizeof(info));
}

// A failure closes the store here, and the notification event itself still gets 0.
int store_event::on_read_ntf(unsigned long) {
    if (handle_read_evt(1) != 0) {
        close();
    }
    return 0;
}

int store_event::on_write_ntf(unsigned long) {
    if (handle_write_evt(1) != 0) {
        close();
    }
    return 0;
}

void store_event::handle_events(uint32_t events) {
    if (io_handler_ && io_handler_(events) != 0) {
        close();
    }
}

// Returns 0 while more work is waiting, and 1 when the store is idle, not set up or has just been
// closed by an error.
int store_event::check_once() {
    if (!io_handler_) {
        return 1;
    }
    if (io_handler_(k_busy_bits) != 0) {
        close();
        return 1;
    }
    return has_more_ ? 0 : 1;
}

error_code_t store_event::close() {
    std::shared_ptr<events_engine> ee = get_engine_safe();
    // The exchange lets one caller through; repeated or concurrent calls return E_OK without
    // stopping the monitors twice.
    if (!ee || closing_.exchange(true, std::memory_order_acq_rel)) {
        return E_OK;
    }
    if (ntf_) {
        ee->stop_evt_monitor(ntf_);
    }
    ee->stop_evt_monitor(shared_from_this());
    return E_OK;
}

// The event is closed only after a successful stop, and with an engine still attached.
void store_event::on_stopped(bool ok) {
    if (ok && ee_) {
        ee_->close_evt(shared_from_this());
    }
}

void store_event::handle_internal_once() {
    drop_engine();
    // The closed handler runs before the base class takes its turn.
    call_inner(k_evt_closed, nullptr, 0);
    event_base::handle_internal_once();
}

// Releases the ring and pool references after the base class has unloaded. Afterwards the count
// getters return 0 and get_pool_info fails its assertion, since store_io_ is empty.
void store_event::sync_unload() {
    event_base::sync_unload();
    if (ntf_) {
        ntf_->sync_unload();
        ntf_.reset();
    }
    if (out_mgr_) {
        out_mgr_->sync_unload();
        out_mgr_.reset();
    }
    in_reader_.reset();
    store_io_.reset();
}

} // namespace nm_tarn_api
