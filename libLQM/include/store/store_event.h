#pragma once
// Engine handler that moves blocks between a ring and a block-file pool.
// Writing (io_type 1): a reader of the ring; every record published there
// becomes the pool block of the same sequence number. Reading (io_type 0): the
// ring's writer; pool blocks fill free ring blocks and are published. Turns of
// at most batch_count_ blocks run on the engine thread; the handler wakes
// itself through its own notification event while work remains.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/err_code.h"
#include "event_engine/event_base.h"
#include "store/smart_io.h"

namespace nm_tarn_api {

class events_engine;
class itc_mgr;
class itc_reader;
class ntf_event;

// What inner callback 3 receives when a pool operation of a turn fails.
struct store_error_info {
    int32_t code_;
    uint64_t current_idx_;
    const smart_io_context* ctx_;
};
static_assert(sizeof(store_error_info) == 24, "the callback length is the record's size");

class store_event : public event_base {
public:
    using inner_handler_t = std::function<int(uint16_t, void*, uint32_t)>;

    static constexpr uint16_t k_evt_written = 1; // after a writing turn: &current_idx_, 8
    static constexpr uint16_t k_evt_closed = 2;  // the engine's close step: null, 0
    static constexpr uint16_t k_evt_error = 3;   // a failed pool operation: &store_error_info, 24
    static constexpr uint64_t k_no_limit = ~0ULL;
    static constexpr uint32_t k_busy_bits = 5; // events value of a busy-polling turn

    store_event();
    ~store_event() override;

    void on_stopped(bool ok) override;
    void handle_events(uint32_t events) override;
    error_code_t close() override;
    void handle_internal_once() override;
    void sync_unload() override;
    int check_once() override;

    // 2 for a mode above 1, a missing engine or manager, or batch 0; 10 when an
    // object cannot be made; else the pool's or the event's own failure.
    error_code_t open(const std::shared_ptr<events_engine>& ee, const smart_io_context& ctx,
                      const std::shared_ptr<itc_mgr>& mgr, uint64_t start_idx, const std::string& reader_name,
                      uint32_t batch);
    // Any thread: the sequence number at which the handler stops.
    error_code_t set_max_index(uint64_t idx);
    // false for an empty callable (the previous one stays).
    bool reg_inner_event_handler(uint16_t key, inner_handler_t h);

    uint64_t get_pool_data_count() const;
    int64_t get_finish_seq() const;
    // The first 8 bytes of file 0's user data: blocks written when the handler
    // last caught up with its ring.
    uint64_t get_pool_record_data_count() const;
    void get_pool_info(smart_io_pool_info& out) const;
    // Through a temporary store opened with ctx (formatting included when ctx asks).
    error_code_t get_given_pool_data_count(const smart_io_context& ctx, uint64_t& count) const;
    error_code_t get_given_pool_record_data_count(const smart_io_context& ctx, uint64_t& count) const;

    int on_read_ntf(unsigned long);
    int on_write_ntf(unsigned long);

private:
    error_code_t real_open(const std::shared_ptr<events_engine>& ee, const smart_io_context& ctx, uint64_t start_idx);
    int handle_read_evt(uint32_t events);
    int handle_write_evt(uint32_t events);
    void on_finish_write();
    void on_error(error_code_t code);
    void call_inner(uint16_t key, void* data, uint32_t len);
    static uint64_t record_data_count(smart_io& io);
    static error_code_t with_given_pool(const smart_io_context& ctx, const std::function<void(smart_io&)>& take);

    std::function<int(uint32_t)> io_handler_;
    std::shared_ptr<ntf_event> ntf_;
    std::shared_ptr<itc_mgr> out_mgr_;
    std::shared_ptr<itc_reader> in_reader_;
    std::atomic<uint64_t> max_idx_{k_no_limit}; // set from any thread, read by the turns
    uint64_t current_idx_ = 0;
    uint32_t batch_count_ = 128;
    bool has_more_ = false;
    std::atomic<bool> closing_{false}; // a turn's close and an owner's close may race
    std::shared_ptr<smart_io> store_io_;
    std::map<uint16_t, inner_handler_t> inner_handlers_;
};

} // namespace nm_tarn_api
