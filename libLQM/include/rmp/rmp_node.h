#pragma once
// Base of a reliable node: its settings, sockets, timer and the handlers through
// which it reports to the channel's user. Everything runs on the engine thread
// that owns the node.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/err_code.h"
#include "common/sys_posix.h"
#include "rmp/rmp_configure.h"
#include "rmp/rmp_decode.h"
#include "rmp/rmp_events.h"

namespace nm_tarn_api {

class events_engine;
class rxp_send_channel;
class rxp_dual_channel;
namespace rmp_detail {
class timer;
}

class rmp_node {
public:
    // Delivered messages: returns the bytes used.
    using data_output_t = std::function<uint32_t(uint8_t* data, uint32_t length, const void* peer)>;

    static constexpr uint32_t k_proto_rup = 3;
    static constexpr uint32_t k_proto_rmp = 4;

    // channel may be null (no user behind the node).
    explicit rmp_node(IRMP* channel);
    virtual ~rmp_node();
    rmp_node(const rmp_node&) = delete;
    rmp_node& operator=(const rmp_node&) = delete;

    virtual error_code_t close();
    // "loop_back" (one byte) and "multicast_ttl" (u32); any other key changes nothing.
    virtual error_code_t set_option(const char* key, const void* value, int length);
    // Before each receive batch.
    virtual void on_new_loop() = 0;
    virtual uint32_t on_recvdata(uint8_t* data, uint32_t length, const sockaddr_in* from, int fd) = 0;
    virtual void on_timer() = 0;

    // The defaults, or a validated copy of cfg (2, and the defaults kept, when it
    // fails a rule); the timer is made, not started.
    error_code_t open(const std::shared_ptr<events_engine>& ee, const rmp_configure* cfg);
    // Where timers tick coarsely (Windows) a timer finer than the system's tick
    // asks for the fine resolution until close.
    error_code_t start_timer(const std::shared_ptr<events_engine>& ee);
    void sync_unload();

    // Ids 1..15 and 100 (the drop filter); another id is logged and changes nothing.
    error_code_t reg_event_handler(uint16_t event, rmp_event_handler_t handler);
    void set_data_output(data_output_t output) { data_output_ = std::move(output); }
    int raise_event(uint16_t event, void* record, uint32_t length);
    uint32_t output_data(uint8_t* data, uint32_t length, const void* peer) { return data_output_(data, length, peer); }
    // True when the debug filter drops the data datagram of that sequence.
    bool drop_package(uint64_t seq);

    // The checks made before dispatch, with their log lines: the head rules, then
    // the length rule of the datagram's type. Silent for type 0 and for ACKs and
    // NAKs of the wrong length.
    rmp_result check_datagram(const uint8_t* data, uint32_t length, const sockaddr_in* from) const;
    // A payload walk that ended at a bad message length.
    void warn_bad_payload(uint64_t seq, uint32_t len, bool oob, const sockaddr_in* from) const;

    // Through every sending channel in order: the largest result, -1 without one.
    int send_to_group(const void* data, uint16_t length);
    int send_to_group(iovec* parts, uint16_t count);
    // sent: the last channel's count.
    int send_to_group(iovec* parts, uint32_t* part_counts, uint32_t count, uint32_t& sent);
    int send_to_dest(iovec* parts, uint16_t count);

    // A receiving channel, also a sending one when it was opened with a send side.
    void add_recv_channel(const std::shared_ptr<rxp_dual_channel>& ch);
    void add_send_channel(const std::shared_ptr<rxp_send_channel>& ch);
    const std::vector<std::shared_ptr<rxp_dual_channel>>& get_recv_channels() const { return recv_channels_; }
    const std::vector<std::shared_ptr<rxp_send_channel>>& get_send_channels() const { return send_channels_; }

    void set_roles(uint32_t proto_type, uint32_t conn_type) {
        proto_type_ = proto_type;
        conn_type_ = conn_type;
    }
    bool is_multicast() const { return proto_type_ == k_proto_rmp; }
    const rmp_configure& get_config() const { return cfg_; }
    const std::shared_ptr<events_engine>& get_engine() const { return ee_; }
    const std::shared_ptr<rmp_detail::timer>& get_timer() const { return timer_; }
    IRMP* get_channel() const { return channel_; }
    uint64_t get_clock_us() const { return clock_us_; }
    void set_clock_us(uint64_t us) { clock_us_ = us; }
    uint64_t get_recv_bytes() const { return recv_bytes_; }
    void add_recv_bytes(uint64_t n) { recv_bytes_ += n; }
    member_t get_my_id() const { return my_id_; }
    uint32_t get_topic_id() const { return topic_id_; }

protected:
    void release_fine_timer();

    uint64_t recv_bytes_ = 0;
    member_t my_id_ = 0;
    uint32_t topic_id_ = ~0U;
    uint64_t clock_us_ = 0;
    std::mutex mtx_;
    rmp_configure cfg_;
    std::vector<std::shared_ptr<rxp_dual_channel>> recv_channels_;
    std::vector<std::shared_ptr<rxp_send_channel>> send_channels_;
    std::shared_ptr<rmp_detail::timer> timer_;
    std::shared_ptr<events_engine> ee_;
    uint32_t proto_type_ = 0;
    uint32_t conn_type_ = 0;
    IRMP* channel_;
    // The system's fine timer resolution is held from start_timer to close.
    bool fine_timer_ = false;
    std::array<rmp_event_handler_t, RMP_EVT_MAX + 1> handlers_;
    data_output_t data_output_;
    rmp_event_handler_t drop_filter_;
};

} // namespace nm_tarn_api
