#pragma once
// The socket channel with the send side of packages: a writer reserves a ring
// block, writes the package in place and commits it; the engine thread sends it
// straight from the ring. Packages go out exactly as written (never encoded).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "csp_channel/csp_channel.h"

namespace nm_tarn_api {

class itc_mgr;
class itc_reader;

class csp_channe_zub : public csp_channel {
public:
    // Every creator of the system opens channels with this input buffer.
    static constexpr uint32_t k_default_input_buffer = 32768;
    static constexpr uint32_t k_min_free_in_block = 128;
    // Longest package a reliable channel sends: 4,096 less the datagram head.
    static constexpr uint32_t k_max_reliable_pkg = 4096 - 33;

    csp_channe_zub();
    ~csp_channe_zub() override;

    // Writer thread (one at a time per channel). Null when not connected, no
    // output ring is attached, the ring is full, or its block is shorter than size.
    uint8_t* alloc_output_message_slot(uint32_t size, int flag = 0);
    // Writer thread: stamps src_seq_ and publishes the reserved block.
    bool inc_output_message_slot(int flag = 0);

    // Same as the socket channel's, remembering the input buffer's size. A
    // datagram channel attaches its pending ring before it returns: one that
    // cannot be attached closes it (its close step done) and fails the open.
    error_code_t open(const std::shared_ptr<events_engine>& engine, proto_type proto, conn_type conn,
                      const std::string& address, uint32_t buffer_size, const void* options = nullptr);
    // Same as the socket channel's; a first output channel is then published to writers.
    error_code_t set_output_mgr(const std::shared_ptr<itc_mgr>& mgr, const std::string& reader_name,
                                std::function<void(bool)> on_started = nullptr);
    error_code_t set_output_reader(const std::shared_ptr<itc_mgr>& mgr, const std::shared_ptr<itc_reader>& reader,
                                   std::function<void(bool)> on_started = nullptr);
    // Attached on the engine thread at the next connect, so the engine never
    // sees its output vectors change under it.
    void set_pending_output_mgr(const std::shared_ptr<itc_mgr>& mgr) { pending_mgr_ = mgr; }

    error_code_t close() override;
    void on_stopped(bool ok) override;
    void handle_internal_once() override;
    // After the engine thread has ended.
    void sync_unload() override;

    void set_business_mode(bool on) { business_mode_ = on; }
    bool is_business_mode() const { return business_mode_; }
    uint64_t get_send_count() const { return send_cnt_; }

protected:
    // Engine thread, on every connect: attaches a pending output ring; one that
    // cannot be attached closes the channel, the attach's result its close code.
    error_code_t attach_pending_output();
    uint32_t input_buffer_size() const { return in_buf_size_; }

private:
    void publish_first_output();
    void withdraw_output() { out_mgr_.store(nullptr, std::memory_order_release); }

    bool business_mode_ = false;
    uint32_t in_buf_size_ = k_default_input_buffer;
    uint64_t send_cnt_ = 0;      // writer thread (writers serialise among themselves)
    iovec* cur_blk_ = nullptr;   // writer thread
    itc_mgr* cur_mgr_ = nullptr; // writer thread: the ring cur_blk_ came from
    // The ring writers take blocks from; null from a close until the first
    // output channel is attached again, so no writer touches a ring that is
    // being reset for the next connection.
    std::atomic<itc_mgr*> out_mgr_{nullptr};
    std::vector<std::shared_ptr<itc_mgr>> held_mgrs_; // engine thread; keeps published rings alive
    std::shared_ptr<itc_mgr> pending_mgr_;
};

} // namespace nm_tarn_api
