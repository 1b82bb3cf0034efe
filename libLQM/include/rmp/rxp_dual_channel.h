#pragma once
// A socket of a reliable node that receives (unicast or multicast) and may also
// send. Reads up to 1,024 datagrams per system call into preallocated 4,096-byte
// slots and hands each to the node, in arrival order. Engine thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "common/sys_posix.h"
#include "event_engine/event_base.h"
#include "rmp/rxp_send_channel.h"

namespace nm_tarn_api {

class rmp_node;
class events_engine;

class rxp_dual_channel : public event_base, public rxp_send_channel {
public:
    static constexpr uint32_t k_slots = 1024;
    static constexpr uint32_t k_slot_size = 4096;

    rxp_dual_channel();
    ~rxp_dual_channel() override;

    // recv proto 2 "ip[:port]" or 5 "group:port,source[:port],iface"; send proto
    // 0 (none), 2 or 5 with its own text. 16 when the channel already has a descriptor.
    error_code_t open(rmp_node* node, const std::shared_ptr<events_engine>& ee, uint32_t recv_proto,
                      const std::string& recv_addr, const rmp_configure& cfg, uint32_t send_proto,
                      const std::string& send_addr);

    void handle_events(uint32_t bits) override;
    // Busy-polling step: 0 (keep polling) while the last receive filled every slot.
    int check_once() override;
    error_code_t close() override;
    void on_started(bool ok) override;
    void on_stopped(bool ok) override;
    void sync_unload() override;
    void handle_internal_once() override;

    bool is_full_batch() const { return full_batch_; }
    int get_last_result() const { return last_result_; }
    int get_last_errno() const { return last_errno_; }
    uint64_t get_recv_calls() const { return recv_calls_; }
    uint64_t get_recv_hits() const { return recv_hits_; }
    uint64_t get_recv_datagrams() const { return recv_datagrams_; }
    uint64_t get_truncated() const { return truncated_; }

private:
    error_code_t open_udp_recv(const std::string& addr, const rmp_configure& cfg);
    error_code_t open_ump_recv(const std::string& addr, const rmp_configure& cfg);
    error_code_t open_common(rmp_node* node, const std::shared_ptr<events_engine>& ee, const rmp_configure& cfg);
    // 0, or the status that ends the channel.
    int input_step(uint32_t bits);
    int internal_recv_();
    void on_recv_failure(int r);

    std::unique_ptr<uint8_t[]> staging_;
    iovec slots_[k_slots];
    uint32_t lens_[k_slots];
    sockaddr_in from_[k_slots];
    bool full_batch_ = false;
    int last_result_ = 0;
    int last_errno_ = 0;
    uint64_t recv_calls_ = 0;
    uint64_t recv_hits_ = 0;
    uint64_t recv_datagrams_ = 0;
    uint64_t truncated_ = 0;
    rmp_node* node_ = nullptr;
};

} // namespace nm_tarn_api
