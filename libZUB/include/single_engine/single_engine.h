#pragma once
// Owns one events engine and the one thread that turns it, and builds what runs
// on it: timers, notification events and package channels with their output ring.

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "csp_channel_api/csp_channel_api.h"

namespace nm_tarn_api {

class events_engine;
class timer_event;
class ntf_event;
class itc_mgr;

struct csp_info {
    uint32_t proto_type = tcp;
    uint32_t conn_type = static_cast<uint32_t>(nm_tarn_api::conn_type::connector);
    std::string address;
    uint32_t buffer_size = 32768;
    uint8_t flag = 0;
    const void* options = nullptr;
};

class single_engine {
public:
    static constexpr uint32_t k_buffer_size = 32768;
    static constexpr uint32_t k_min_block_size = 512;
    static constexpr uint32_t k_max_block_size = 10240;
    static constexpr uint32_t k_min_block_count = 1024;
    static constexpr uint32_t k_max_block_count = 409600;

    single_engine();
    explicit single_engine(std::shared_ptr<events_engine> engine);
    ~single_engine();
    single_engine(const single_engine&) = delete;
    single_engine& operator=(const single_engine&) = delete;

    void create_engine();
    // Ring geometry of channels built afterwards, clamped to 512..10,240 bytes and 1,024..409,600 blocks.
    void change_out_chan(uint32_t block_size, uint32_t block_count);

    // Once per object; false when already started or the thread cannot be made.
    bool start(int core, int timeout);
    // Any thread, the engine thread included: the loop ends after the current turn.
    void stop() { run_.store(false, std::memory_order_release); }
    // Other threads only.
    void join();
    bool try_join(uint32_t microseconds);
    void sync_unload();

    std::shared_ptr<timer_event> create_timer(uint32_t id, uint32_t interval_us, std::function<int(uint32_t)> cb);
    std::shared_ptr<ntf_event> create_event(std::function<int(unsigned long)> cb);

    static void reg_funs(const std::shared_ptr<csp_channel_api>& channel, const csp_handler_map_t& handlers);
    // Null when the channel cannot be opened or its output ring cannot be made (nothing is left
    // open). A channel up at its open (udp, ump, rup, rmp) attaches the ring there: a refused
    // attach makes the creator return null, the channel closed with its close notice. A TCP
    // channel attaches it when the connection comes up: a refused attach then closes the channel
    // without a connect notice (its close notice follows).
    std::shared_ptr<csp_channel_api> create_csp(const csp_info& info, const csp_handler_map_t& handlers);

    std::shared_ptr<csp_channel_api> create_tcp_listener_csp(const std::string& address, const csp_handler_map_t& h);
    std::shared_ptr<csp_channel_api> create_tcp_connector_csp(const std::string& address, const csp_handler_map_t& h);
    std::shared_ptr<csp_channel_api> create_udp_listener_csp(const std::string& address, const csp_handler_map_t& h);
    std::shared_ptr<csp_channel_api> create_udp_connector_csp(const std::string& address, const csp_handler_map_t& h);
    std::shared_ptr<csp_channel_api> create_ump_listener_csp(const std::string& address, const csp_handler_map_t& h);
    std::shared_ptr<csp_channel_api> create_ump_connector_csp(const std::string& address, const csp_handler_map_t& h);
    std::shared_ptr<csp_channel_api> create_rup_listener_csp(const std::string& address, const csp_handler_map_t& h);
    std::shared_ptr<csp_channel_api> create_rup_connector_csp(const std::string& address, const csp_handler_map_t& h);
    // Reliable multicast: cfg is an rmp_configure or null (the defaults). The
    // listener is the topic's sender; the connector a receiver whose peer_id_
    // becomes peer_id (0..127, else null).
    std::shared_ptr<csp_channel_api> create_rmp_listener_csp(const std::string& address, const csp_handler_map_t& h,
                                                             const void* cfg);
    std::shared_ptr<csp_channel_api> create_rmp_connector_csp(const std::string& address, const csp_handler_map_t& h,
                                                              int peer_id, const void* cfg);

    // Caller thread (never the engine thread): returns once the connection is up
    // with its output ring attached and the handlers installed, or null.
    std::shared_ptr<csp_channel_api> create_tcp_connector_csp_sync(const std::string& address,
                                                                   const csp_handler_map_t& handlers, int timeout);

    const std::shared_ptr<events_engine>& get_engine() const { return engine_; }
    uint32_t get_block_size() const { return block_size_; }
    uint32_t get_block_count() const { return block_count_; }

private:
    void run(int timeout);
    std::shared_ptr<itc_mgr> make_output_ring() const;
    std::shared_ptr<csp_channel_api> create_by(uint32_t proto, conn_type conn, const std::string& address,
                                               const csp_handler_map_t& h, const void* options = nullptr);

    std::thread thread_;
    std::promise<int> promise_;
    std::future<int> future_;
    std::atomic<bool> run_{false};
    std::atomic<bool> started_{false};
    std::shared_ptr<events_engine> engine_;
    uint32_t block_size_ = 1024;
    uint32_t block_count_ = 4096;
};

} // namespace nm_tarn_api
